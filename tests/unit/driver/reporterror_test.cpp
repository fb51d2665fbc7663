// The error report: the buffer and its writers, the masked command line,
// the report's layout as the sender receives it, the send decision, and the
// carried sender program itself (kept on disk, or posted to a loopback
// HTTPS server).
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "installer/driver/Feedback.h"
#include "unit/test_files.h"
#include "installer/driver/ReportError.h"
#include "common/base/Log.h"
#include "installer/driver/driver.h"

extern const unsigned char cadrelle_report_sender[];
extern const std::size_t cadrelle_report_sender_size;

namespace {

using testutil::slurp;
using testutil::spit;

bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// Waits until path exists (the sender runs detached).
bool waitFor(const std::string& path, int seconds = 20) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::vector<std::string> reportsKept() {
    std::vector<std::string> out;
    if (DIR* d = ::opendir("/var/log/orvik/install")) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n.compare(0, 13, "error-report-") == 0) out.push_back("/var/log/orvik/install/" + n);
        }
        ::closedir(d);
    }
    return out;
}

char* args[] = {const_cast<char*>("/usr/local/bin/cadrelle"),
                const_cast<char*>("--source"),
                const_cast<char*>("ftp://mirror:s3cret@example.com/pub"),
                const_cast<char*>("--proxy-password"),
                const_cast<char*>("hunter2"),
                const_cast<char*>("--install-component"),
                const_cast<char*>("web"),
                nullptr};

// Every test starts with an empty buffer, feedback enabled and offered, and a
// private /usr/local for the sender.
class ReportErrorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(0, ::mount("cadrelle-test", "/usr/local", "tmpfs", 0, "mode=0755"))
            << "needs the private mount namespace of nsrun.sh";
        driver::setArguments(7, args);
        ReportError::setBanner("5.3.1", "4b1e07a9d2c6");
        ReportError::setSourceUrl("https://user:pw@updates.example.com/");
        Log::open_file("/tmp/reporterror-test.log", true);
    }
    static void TearDownTestSuite() { ::umount("/usr/local"); }
    void SetUp() override {
        feedback::setAvailable(false);
        ReportError::send("");  // empties the buffer, sends nothing
        ASSERT_EQ(0, system("rm -rf /var/tessaline /var/log/orvik /tmp/standin"));
        ASSERT_EQ(0, ::mkdir("/tmp/standin", 0700));
        feedback::setEnabled(true);
        feedback::setAvailable(true);
        ReportError::setToInstall("");
        ReportError::setPackages("");
        unsetenv("CADRELLE_FEEDBACK_URL");
    }
    // A stand-in sender that records its arguments and the report.
    static void useStandIn() {
        ReportError::setSenderProgram(
            "#!/bin/sh\n"
            "cat > /tmp/standin/report.part\n"
            "for a in \"$@\"; do printf '[%s]' \"$a\"; done > /tmp/standin/args\n"
            "mv /tmp/standin/report.part /tmp/standin/report\n");
    }
};

TEST_F(ReportErrorTest, StreamLevelDecidesWhetherTextIsAlsoLogged) {
    ReportError::stream(-1) << "only-in-report " << 42 << std::endl;
    ReportError::stream(1) << "logged-and-reported";
    ReportError::stream(2) << "";
    EXPECT_EQ("only-in-report 42\nlogged-and-reported", ReportError::bufferText());
    const std::string log = slurp("/tmp/reporterror-test.log");
    EXPECT_EQ(std::string::npos, log.find("only-in-report"));
    EXPECT_NE(std::string::npos, log.find("logged-and-reported"));
    EXPECT_NE(std::string::npos, Log::summary().find("logged-and-reported"));
}

TEST_F(ReportErrorTest, CommandLineMasksSecretsWhateverTheSpelling) {
    struct {
        std::vector<std::string> in;
        std::vector<std::string> out;
    } cases[] = {
        {{"c", "--proxy-password", "pw", "x"}, {"c", "--proxy-password", "********", "x"}},
        {{"c", "--proxy-password=pw"}, {"c", "--proxy-password=********"}},
        {{"c", "--proxy-pass=pw"}, {"c", "--proxy-pass=********"}},
        {{"c", "--proxy-pa", "pw"}, {"c", "--proxy-pa", "********"}},
        {{"c", "--proxy-port", "3128"}, {"c", "--proxy-port", "3128"}},
        {{"c", "--proxy-user", "bob"}, {"c", "--proxy-user", "bob"}},
        {{"c", "--set-option", "db_pass=x=y"}, {"c", "--set-option", "db_pass=********"}},
        {{"c", "--set-option=db_pass=x"}, {"c", "--set-option=db_pass=********"}},
        {{"c", "--set-opt", "noequals"}, {"c", "--set-opt", "********"}},
        {{"c", "--source", "http://u:p@h/x"}, {"c", "--source", "http://********@h/x"}},
        {{"c", "--source=ftp://u@h:21/a@b"}, {"c", "--source=ftp://********@h:21/a@b"}},
        {{"c", "https://h/p?q=a@b"}, {"c", "https://h/p?q=a@b"}},
        {{"c", "a://x@y b://z@w"}, {"c", "a://********@y b://********@w"}},
        {{"c", "--proxy-password"}, {"c", "--proxy-password"}},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        for (const auto& a : c.in) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        EXPECT_EQ(c.out, ReportError::maskArguments(static_cast<int>(c.in.size()), argv.data()))
            << c.in[1];
    }

    EXPECT_EQ("/usr/local/bin/cadrelle --source ftp://********@example.com/pub "
              "--proxy-password ******** --install-component web ",
              ReportError::commandLine());
}

TEST_F(ReportErrorTest, ReportLayoutIsByteExactAsTheSenderReceivesIt) {
    useStandIn();
    ReportError::setToInstall("To install: web\n");
    ReportError::setPackages("pkg-a 1.0\n");
    ReportError::set_product_version("orvik", "18.0.52");
    ReportError::stream(-1) << "ERROR: " << std::endl << "Download failed" << std::endl;
    ReportError::send("Download failed");

    ASSERT_TRUE(waitFor("/tmp/standin/report"));
    EXPECT_EQ("Download failed\n"
              "Cadrelle 5.3.1 (revision 4b1e07a9d2c6)\n"
              "Command line: /usr/local/bin/cadrelle --source ftp://********@example.com/pub "
              "--proxy-password ******** --install-component web \n"
              "Source URL:   https://********@updates.example.com/\n"
              "To install: web\n"
              "==== Packages ======================\n"
              "pkg-a 1.0\n"
              "====================================\n"
              "\n"
              "ERROR: \n"
              "Download failed\n",
              slurp("/tmp/standin/report"));
    EXPECT_EQ("[install][--version][18.0.52]", slurp("/tmp/standin/args"));
    EXPECT_EQ("", ReportError::bufferText());

    struct stat st;
    ASSERT_EQ(0, ::stat(ReportError::SENDER_PATH, &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
}

TEST_F(ReportErrorTest, NothingIsSentWhenFeedbackForbidsItOrNothingWasCollected) {
    useStandIn();
    struct {
        const char* name;
        bool available;
        bool enabled;
        bool collect;
    } cases[] = {
        {"disabled", true, false, true},
        {"not offered by the catalog", false, true, true},
        {"empty buffer", true, true, false},
    };
    for (const auto& c : cases) {
        SetUp();
        feedback::setEnabled(c.enabled);
        feedback::setAvailable(c.available);
        if (c.collect) ReportError::stream(-1) << "details";
        ReportError::send("failed");
        EXPECT_EQ("", ReportError::bufferText()) << c.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_FALSE(exists("/tmp/standin/args")) << c.name;
    }
}

TEST_F(ReportErrorTest, VersionOnlyForTheFeedbackProductsOwnProduct) {
    useStandIn();
    ReportError::set_product_version("orvik", "");  // reset from earlier tests
    feedback::setProduct("sitebuilder");
    ReportError::set_product_version("orvik", "18.0.1");
    EXPECT_EQ("", ReportError::productVersion());
    ReportError::stream(-1) << "x";
    ReportError::send("s");
    ASSERT_TRUE(waitFor("/tmp/standin/report"));
    EXPECT_EQ("[install]", slurp("/tmp/standin/args"));

    ReportError::set_product_version("orvik-sitebuilder", "2.1 ;$(touch /tmp/standin/pwned)");
    EXPECT_EQ("2.1 ;$(touch /tmp/standin/pwned)", ReportError::productVersion());
    ASSERT_EQ(0, system("rm -f /tmp/standin/report /tmp/standin/args"));
    ReportError::stream(-1) << "y";
    ReportError::send("s");
    ASSERT_TRUE(waitFor("/tmp/standin/report"));
    EXPECT_EQ("[install][--version][2.1 ;$(touch /tmp/standin/pwned)]", slurp("/tmp/standin/args"));
    EXPECT_FALSE(exists("/tmp/standin/pwned"));
    ReportError::set_product_version("orvik-sitebuilder", "");
}

// The program carried inside the installer, run for real.
class CarriedSenderTest : public ReportErrorTest {
protected:
    void SetUp() override {
        ReportErrorTest::SetUp();
        // Back to the bytes the build embedded, after the stand-ins above.
        ReportError::setSenderProgram(
            std::string(reinterpret_cast<const char*>(cadrelle_report_sender),
                        cadrelle_report_sender_size));
    }
};

std::string sentReport() {
    ReportError::stream(-1) << "step output\n";
    const std::string report = ReportError::composeReport("Installation failed");
    ReportError::send("Installation failed");
    return report;
}

TEST_F(CarriedSenderTest, WithoutAddressTheReportIsKeptPrivatelyUnderTheLogDirectory) {
    ReportError::stream(-1) << "step output\n";
    const std::string expected = ReportError::composeReport("Installation failed");
    ReportError::send("Installation failed");
    for (int i = 0; i < 400 && reportsKept().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto kept = reportsKept();
    ASSERT_EQ(1u, kept.size());
    // The file appears before the sender has finished writing it.
    for (int i = 0; i < 100 && slurp(kept[0]) != expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(expected, slurp(kept[0]));
    struct stat st;
    ASSERT_EQ(0, ::stat(kept[0].c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ("#!/bin/sh\n", slurp(ReportError::SENDER_PATH).substr(0, 10));
}

// A loopback HTTPS server (python3's ssl) that records one POST and answers
// with the given status.
class HttpsServer {
public:
    explicit HttpsServer(int status) {
        EXPECT_EQ(0, system("cd /tmp/standin && openssl req -x509 -newkey rsa:2048 -nodes "
                            "-keyout key.pem -out cert.pem -days 1 -subj /CN=localhost "
                            "-addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1"));
        spit("/tmp/standin/server.py",
            "import http.server, ssl, sys\n"
            "status = int(sys.argv[1])\n"
            "class H(http.server.BaseHTTPRequestHandler):\n"
            "    def do_POST(self):\n"
            "        body = self.rfile.read(int(self.headers['Content-Length']))\n"
            "        open('/tmp/standin/headers', 'w').write(\n"
            "            'version=%s\\ncommand=%s\\n' % (self.headers.get('X-Product-Version'),\n"
            "                                          self.headers.get('X-Report-Command')))\n"
            "        open('/tmp/standin/body.part', 'wb').write(body)\n"
            "        self.send_response(status)\n"
            "        self.send_header('Content-Length', '0')\n"
            "        self.end_headers()\n"
            "        import os; os.rename('/tmp/standin/body.part', '/tmp/standin/body')\n"
            "    def log_message(self, *a): pass\n"
            "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
            "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
            "ctx.load_cert_chain('/tmp/standin/cert.pem', '/tmp/standin/key.pem')\n"
            "s.socket = ctx.wrap_socket(s.socket, server_side=True)\n"
            "open('/tmp/standin/port', 'w').write(str(s.server_address[1]))\n"
            "s.serve_forever()\n");
        pid_ = fork();
        if (pid_ == 0) {
            execlp("python3", "python3", "/tmp/standin/server.py", std::to_string(status).c_str(),
                   (char*)nullptr);
            _exit(127);
        }
        EXPECT_TRUE(waitFor("/tmp/standin/port"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        port = slurp("/tmp/standin/port");
        setenv("CURL_CA_BUNDLE", "/tmp/standin/cert.pem", 1);
    }
    ~HttpsServer() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        unsetenv("CURL_CA_BUNDLE");
    }
    std::string port;

private:
    pid_t pid_;
};

TEST_F(CarriedSenderTest, PostsTheReportOverHttpsAndKeepsNothing) {
    HttpsServer server(200);
    setenv("CADRELLE_FEEDBACK_URL", ("https://127.0.0.1:" + server.port + "/report").c_str(), 1);
    ReportError::set_product_version("orvik", "18.0.52");
    const std::string expected = sentReport();
    ASSERT_TRUE(waitFor("/tmp/standin/body"));
    EXPECT_EQ(expected, slurp("/tmp/standin/body"));
    EXPECT_EQ("version=18.0.52\ncommand=install\n", slurp("/tmp/standin/headers"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(reportsKept().empty());
    ReportError::set_product_version("orvik", "");
}

TEST_F(CarriedSenderTest, FailedPostOrPlainHttpAddressKeepsTheReport) {
    {
        HttpsServer server(500);
        setenv("CADRELLE_FEEDBACK_URL", ("https://127.0.0.1:" + server.port + "/r").c_str(), 1);
        const std::string expected = sentReport();
        ASSERT_TRUE(waitFor("/tmp/standin/body"));
        for (int i = 0; i < 200 && reportsKept().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(1u, reportsKept().size());
        EXPECT_EQ(expected, slurp(reportsKept()[0]));
    }
    ASSERT_EQ(0, system("rm -rf /var/log/orvik /tmp/standin/body"));
    // An http address would carry the report in clear: it is not used.
    HttpsServer server(200);
    setenv("CADRELLE_FEEDBACK_URL", ("http://127.0.0.1:" + server.port + "/r").c_str(), 1);
    sentReport();
    for (int i = 0; i < 200 && reportsKept().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1u, reportsKept().size());
    EXPECT_FALSE(exists("/tmp/standin/body"));
}

}  // namespace

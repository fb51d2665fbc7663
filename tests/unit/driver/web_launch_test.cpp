// The launch of the web server child from the backend's side: a real fork
// serving the login page on port 8447, its stop by SIGTERM (also from the
// holder's end), a port already taken, and the announcement of the URL with
// a recording stand-in xdg-open on PATH.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/base/Log.h"
#include "common/base/error.h"
#include "common/system/HostUtils.h"
#include "installer/driver/Reporter.h"
#include "installer/driver/WebServerLaunch.h"
#include "installer/options/Options.h"
#include "unit/test_files.h"

namespace {

// Tests that fork the real web server child and talk to it over loopback through an external curl
// process, so a pass covers the whole path from launch to HTTP answer. The tests share port 8447
// and process-wide state (options, reporter mode, log threshold, environment), which the fixture
// resets around each one. Each test must therefore release the port before it ends, or the next
// launch fails. The function below returns a listening socket that the caller closes, or -1.
int bound8447() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(8447);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Signal 0 delivers nothing and only checks that the process exists. An exited child that nobody
// has waited for still counts as alive, so a false result after a stop also shows that the child
// was reaped.
bool alive(pid_t pid) {
    return kill(pid, 0) == 0;
}

// Returns status line, headers and body together, because -i puts the headers in the output. With
// -s a refused connection prints nothing, so an empty string means that no server answered.
std::string curl(const std::string& url) {
    std::string out;
    FILE* p = popen(("curl -s -k -i --max-time 20 " + url).c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

class WebLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        Options& o = Options::instance();
        o.sslCert.clear();
        o.withoutSsl = true;
        o.openBrowser = true;
        Reporter::xmlOutput = false;
        Log::console_threshold = 0;
    }
    void TearDown() override {
        Log::console_threshold = 0;
        Reporter::xmlOutput = false;
        unsetenv("DISPLAY");
    }
};

TEST_F(WebLaunch, StartServeStop) {
    // Must be set before the launch, since the child gets the secret through the environment it
    // inherits.
    setenv("WEB_SECRET", "abcdefghijklmnopqrst", 1);
    pid_t pid = 0;
    driver::startWebServer(pid);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(getenv("WEB_SECRET"), nullptr) << "the backend keeps no secret once the child has it";
    const std::string page = curl("http://127.0.0.1:8447/summary.html");
    EXPECT_NE(page.find("HTTP/1.1 200 OK"), std::string::npos) << page;
    EXPECT_NE(page.find("name=\"password\""), std::string::npos);
    EXPECT_NE(curl("http://127.0.0.1:8447/summary.html?secret=abcdefghijklmnopqrst").find("303 See Other"),
              std::string::npos)
        << "the child took the secret";
    // Stopping resets pid to 0, so the number is copied first for the check that the process is
    // gone.
    const pid_t child = pid;
    EXPECT_TRUE(driver::stopWebServer(pid));
    EXPECT_EQ(pid, 0);
    EXPECT_FALSE(alive(child));
    EXPECT_EQ(curl("http://127.0.0.1:8447/"), "") << "nothing listens any more";

    // The holder's end stops the child too.
    pid_t held;
    {
        // The inner scope exists to run the holder's destructor, which has to stop the child; held
        // is declared outside so that the pid outlives it.
        driver::WebServerPid holder;
        driver::startWebServer(holder.pid());
        held = holder.pid();
        EXPECT_TRUE(alive(held));
    }
    EXPECT_FALSE(alive(held));
}

TEST_F(WebLaunch, PortTaken) {
    // The socket has to be listening before the launch and stay open until the checks are done,
    // otherwise the child could take the port.
    int s = bound8447();
    ASSERT_GE(s, 0);
    pid_t pid = 0;
    try {
        driver::startWebServer(pid);
        ADD_FAILURE() << "started on a taken port";
        // Reached only if the launch wrongly succeeds: the stray child is stopped so that it does
        // not keep the port from later tests.
        driver::stopWebServer(pid);
    } catch (const error& e) {
        // Position 0 means the message begins with this text; details may follow it.
        EXPECT_EQ(e.message().find("Can't start build-in web-server"), 0u) << e.message();
    }
    EXPECT_EQ(pid, 0);
    close(s);
}

TEST_F(WebLaunch, Announcement) {
    // A recording stand-in xdg-open first on PATH.
    const std::string bin = "/tmp/xdg-bin";
    mkdir(bin.c_str(), 0755);
    const std::string record = bin + "/record";
    {
        std::ofstream f(bin + "/xdg-open");
        // Appending makes a second call visible as an extra line, and the failing exit status
        // shows that the announcement does not depend on the opener succeeding.
        f << "#!/bin/sh\necho \"$@\" >> " << record << "\nexit 3\n";
    }
    chmod((bin + "/xdg-open").c_str(), 0755);
    // Copied into a string because the setenv below may invalidate the pointer; the copy also
    // restores PATH at the end.
    const std::string path = std::getenv("PATH");
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    // Inside the test namespace there is no name and no address beside
    // loopback: the address then names localhost rather than nothing.
    std::string host = get_host_name();
    if (host.empty()) host = "localhost";

    // In the rows below, opened is true only where there is a display, the browser is on and XML
    // is off.
    struct Case {
        const char* label;
        bool https, display, browser, xml;
        bool opened;
    };
    const Case cases[] = {
        {"http, a display, browser on", false, true, true, false, true},
        {"https, a display, browser on", true, true, true, false, true},
        {"no display", true, false, true, false, false},
        {"--disable-browser", false, true, false, false, false},
        {"XML output", true, false, true, true, false},
    };
    for (const Case& c : cases) {
        // Without this, a URL recorded by an earlier row would count as this row's.
        unlink(record.c_str());
        Options& o = Options::instance();
        o.withoutSsl = !c.https;
        o.sslCert = c.https ? "/root/.cadrelle/cadrelle.pem" : "";
        o.openBrowser = c.browser;
        Reporter::xmlOutput = c.xml;
        if (c.display)
            setenv("DISPLAY", ":0", 1);
        else
            unsetenv("DISPLAY");
        // Set back to 0 for each row, so the -1 expected below must come from this row's
        // announcement and not from the previous one.
        Log::console_threshold = 0;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        driver::announceWebInterfaceUrl();
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(Log::console_threshold, -1) << c.label;
        const std::string url = std::string(c.https ? "https://" : "http://") + host + ":8447/";
        if (c.xml) {
            EXPECT_NE(out.find("status=\"ok\""), std::string::npos) << c.label << out;
            EXPECT_EQ(out.find(url), std::string::npos) << c.label;
            EXPECT_EQ(err.find(url), std::string::npos) << c.label;
        } else {
            // The two streams are joined, so the text may arrive on either.
            EXPECT_NE((out + err).find("Web interface is now started.\n  Please visit " + url + " in your browser."),
                      std::string::npos)
                << c.label << out << err;
        }
        const std::string opened = testutil::slurp(record);
        EXPECT_EQ(opened, c.opened ? url + "\n" : "") << c.label;
    }
    setenv("PATH", path.c_str(), 1);
}

}  // namespace

// The downloader against real loopback servers: HTTP, HTTPS, FTP and a proxy.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/base/Log.h"
#include "common/system/Progress.h"
#include "common/base/error.h"
#include "installer/download/CurlDownloader.h"
#include "installer/download/Downloader.h"
#include "unit/download_servers.h"

namespace {

using testsrv::slurp;

// Records the waits between tries instead of sleeping, and the retry
// texts as the downloader shows them.
struct WaitRecorder {
    std::vector<unsigned> seconds;
    Downloader::wait_fn previous;
    WaitRecorder() {
        previous = Downloader::setWaitFunction([this](unsigned s) { seconds.push_back(s); });
    }
    ~WaitRecorder() { Downloader::setWaitFunction(previous); }
    unsigned total() const {
        unsigned t = 0;
        for (unsigned s : seconds) t += s;
        return t;
    }
};

struct TextRecorder : ProgressValueObserver {
    Downloader::progress_ptr value;
    std::vector<std::string> texts;
    void update() override { texts.push_back(value->getText()); }
};

std::string bytes(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
    return s;
}

class Servers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsrv::run("rm -rf /tmp/dl && mkdir -p /tmp/dl");
        http = new testsrv::HttpServer("/tmp/dl/http");
        ftp = new testsrv::FtpServer("/tmp/dl/ftp");
        http->put("pub/file.bin", bytes(300000, 'a'));
        http->put("pub/small.txt", "hello\n");
        http->put("big.bin", bytes(1 << 20, 'b'));
        http->put("two-mib.bin", std::string(2 << 20, 'z'));
        http->put("slow.bin", bytes(1 << 20, 'c'));
        ftp->put("file.bin", bytes(100000, 'f'));
    }
    static void TearDownTestSuite() {
        delete http;
        delete ftp;
        http = nullptr;
        ftp = nullptr;
    }
    void SetUp() override {
        Downloader::setTries(3);
        Downloader::setProxy("", 3128);
        Downloader::setProxyAuth("", "");
        Progress::resetSignal();
        http->clearLog();
        testsrv::run("rm -rf /tmp/dl/out && mkdir -p /tmp/dl/out");
    }
    // A downloader of one file from the HTTP server.
    static std::unique_ptr<Downloader> make(const std::string& relative, const std::string& target = "/tmp/dl/out/f",
                                            const std::string& source = "") {
        auto d = createDownloader(target, relative);
        d->addSource(source.empty() ? http->url() : source);
        return d;
    }
    static size_t requestsFor(const std::string& path) {
        auto all = http->requests();
        return std::count_if(all.begin(), all.end(),
                             [&](const std::string& l) { return l.find(" " + path + " ") != std::string::npos; });
    }

    static testsrv::HttpServer* http;
    static testsrv::FtpServer* ftp;
};
testsrv::HttpServer* Servers::http = nullptr;
testsrv::FtpServer* Servers::ftp = nullptr;

TEST_F(Servers, PlainDownloadOnceOnly) {
    auto d = make("pub/file.bin", "/tmp/dl/out/new/dirs/file.bin");
    ASSERT_TRUE(testsrv::exists("/tmp/dl/out/new/dirs"));  // made by the constructor
    d->download();
    EXPECT_EQ(slurp("/tmp/dl/out/new/dirs/file.bin"), slurp(http->root + "/pub/file.bin"));
    EXPECT_EQ(static_cast<CurlDownloader*>(d.get())->state(), CurlDownloader::DONE);
    EXPECT_EQ(d->byteProgress()->getValue(), 300000u);
    EXPECT_EQ(d->byteProgress()->getMax(), 300000u);
    EXPECT_EQ(d->retryProgress()->getValue(), 0u);
    EXPECT_EQ(d->retryProgress()->getMax(), 3u);

    // A second call does nothing: no request, the file is not touched.
    testsrv::run("rm /tmp/dl/out/new/dirs/file.bin");
    d->download();
    EXPECT_FALSE(testsrv::exists("/tmp/dl/out/new/dirs/file.bin"));
    EXPECT_EQ(requestsFor("/pub/file.bin"), 1u);
}

TEST_F(Servers, OnlyTheFirstSourceIsAsked) {
    auto d = createDownloader("/tmp/dl/out/f", "small.txt");
    d->addSource(http->url("pub"));  // a slash is added
    d->addSource(http->url("other/"));
    EXPECT_EQ(d->sources()[0], http->url("pub/"));
    d->download();
    EXPECT_EQ(slurp("/tmp/dl/out/f"), "hello\n");
    EXPECT_EQ(http->requests().size(), 1u);
}

TEST_F(Servers, NoSourceFailsBeforeTheTargetIsCreated) {
    auto d = createDownloader("/tmp/dl/out/nosrc", "x");
    try {
        d->download();
        FAIL();
    } catch (const error& e) {
        EXPECT_EQ(e.message(), "Unable to retrieve packages because you did not specify from where to download "
                               "packages.\n");
        EXPECT_EQ(std::vector<int>({e.eclass, e.rep, e.sys, e.supp}), std::vector<int>({3, 1, 1, 3}));
    }
    EXPECT_FALSE(testsrv::exists("/tmp/dl/out/nosrc"));
}

TEST_F(Servers, FinalStatusesAreNotRetried) {
    WaitRecorder waits;
    for (int status : {401, 402, 403, 404, 418}) {
        http->clearLog();
        const std::string rel = "_/status/" + std::to_string(status) + "/x";
        auto d = make(rel);
        try {
            d->download();
            FAIL() << status;
        } catch (const http_error& e) {
            EXPECT_EQ(e.status, status);
            EXPECT_EQ(e.url, http->url(rel));
            EXPECT_EQ(std::vector<int>({e.eclass, e.rep, e.sys, e.supp}), std::vector<int>({1, 2, 1, 2}));
            EXPECT_EQ(e.message().rfind("Failed to download the file " + http->url(rel) + ":\n", 0), 0u)
                << e.message();
        }
        EXPECT_EQ(http->requests().size(), 1u) << status;
        EXPECT_EQ(static_cast<CurlDownloader*>(d.get())->state(), CurlDownloader::FAILED);
    }
    EXPECT_TRUE(waits.seconds.empty());
}

TEST_F(Servers, RetryTable) {
    struct Case {
        int tries;
        unsigned requests;
        unsigned waited;  // seconds: 3, 7, 15, 15, ...
    } cases[] = {{3, 4, 3 + 7 + 15}, {1, 2, 3}, {5, 6, 3 + 7 + 15 + 15 + 15}};
    for (const Case& c : cases) {
        http->clearLog();
        WaitRecorder waits;
        Downloader::setTries(c.tries);
        auto d = make("_/status/500/x");
        try {
            d->download();
            FAIL();
        } catch (const http_error& e) {
            EXPECT_EQ(e.status, 500);
            EXPECT_EQ(e.eclass, 1);
        }
        EXPECT_EQ(http->requests().size(), c.requests) << c.tries;
        EXPECT_EQ(waits.total(), c.waited) << c.tries;
        EXPECT_EQ(waits.seconds, std::vector<unsigned>(c.waited, 1u));  // one second at a time
        EXPECT_EQ(d->retryProgress()->getValue(), static_cast<unsigned long>(c.tries));
        // The last failure's text stays on the retry line.
        EXPECT_NE(d->retryProgress()->getText().find("500"), std::string::npos);
    }
}

TEST_F(Servers, RetryTextsCountDown) {
    WaitRecorder waits;
    Downloader::setTries(2);
    auto d = make("_/status/503/x");
    auto rec = std::make_shared<TextRecorder>();
    rec->value = d->retryProgress();
    d->retryProgress()->addObserver(rec);
    EXPECT_THROW(d->download(), http_error);

    const std::string why = "The requested URL returned error: 503";
    std::vector<std::string> expected;
    for (int n = 3; n >= 1; --n) expected.push_back(why + ". Will retry in " + std::to_string(n) + " second(s)...");
    expected.push_back("");  // retry 1 starts
    for (int n = 7; n >= 1; --n) expected.push_back(why + ". Will retry in " + std::to_string(n) + " second(s)...");
    expected.push_back("");  // retry 2 starts
    expected.push_back(why);  // given up
    EXPECT_EQ(rec->texts, expected);
}

TEST_F(Servers, InterruptedTransferIsRetriedFromAnEmptyFile) {
    WaitRecorder waits;
    auto d = make("_/interrupt-once/pub/file.bin");
    d->download();
    EXPECT_EQ(slurp("/tmp/dl/out/f"), slurp(http->root + "/pub/file.bin"));
    EXPECT_EQ(waits.total(), 3u);
    EXPECT_EQ(d->retryProgress()->getValue(), 1u);

    Downloader::setTries(1);
    auto broken = make("_/interrupt/pub/file.bin", "/tmp/dl/out/g");
    try {
        broken->download();
        FAIL();
    } catch (const http_error& e) {
        EXPECT_EQ(e.status, 200);  // the status line came, the body did not
    }
    // The target holds only the last try's part, not two tries appended.
    EXPECT_EQ(slurp("/tmp/dl/out/g").size(), 150000u);
}

TEST_F(Servers, ConnectionRefused) {
    WaitRecorder waits;
    Downloader::setTries(1);
    auto d = make("x", "/tmp/dl/out/f", "http://127.0.0.1:" + std::to_string(testsrv::freePort()) + "/");
    try {
        d->download();
        FAIL();
    } catch (const http_error& e) {
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(e.eclass, 1);
    }
}

TEST_F(Servers, Ftp) {
    WaitRecorder waits;
    auto d = make("file.bin", "/tmp/dl/out/ftp.bin", ftp->url());
    d->download();
    EXPECT_EQ(slurp("/tmp/dl/out/ftp.bin"), slurp(ftp->root + "/file.bin"));

    // With a login.
    auto login = make("file.bin", "/tmp/dl/out/ftp2.bin", ftp->url());
    login->setAuth("ftpuser", "ftppass");
    login->download();
    EXPECT_EQ(slurp("/tmp/dl/out/ftp2.bin"), slurp(ftp->root + "/file.bin"));

    Downloader::setTries(2);
    auto missing = make("missing.bin", "/tmp/dl/out/none", ftp->url());
    try {
        missing->download();
        FAIL();
    } catch (const http_error& e) {
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(std::vector<int>({e.eclass, e.rep, e.sys, e.supp}), std::vector<int>({1, 2, 1, 2}));
    }
    EXPECT_EQ(waits.total(), 3u + 7u);
}

TEST_F(Servers, HttpAuthentication) {
    auto without = make("_/auth/pub/small.txt");
    EXPECT_THROW(without->download(), http_error);

    auto with = make("_/auth/pub/small.txt", "/tmp/dl/out/g");
    with->setAuth("user", "secret");
    with->download();
    EXPECT_EQ(slurp("/tmp/dl/out/g"), "hello\n");
    EXPECT_NE(http->requests().back().find(" 200 user"), std::string::npos);
}

TEST_F(Servers, RedirectsStayWithinTheAllowedProtocols) {
    WaitRecorder waits;
    Downloader::setTries(1);
    auto ok = make("_/redirect?to=" + http->url("pub/small.txt"));
    ok->download();
    EXPECT_EQ(slurp("/tmp/dl/out/f"), "hello\n");

    // One hop only.
    const std::string hop2 = http->url("_/redirect?to=" + http->url("pub/small.txt"));
    auto twice = make("_/redirect?to=" + hop2, "/tmp/dl/out/g");
    EXPECT_THROW(twice->download(), http_error);

    // A mirror cannot send the downloader to a local file.
    testsrv::spit("/tmp/dl/secret.txt", "local secret\n");
    auto file = make("_/redirect?to=file:///tmp/dl/secret.txt", "/tmp/dl/out/h");
    EXPECT_THROW(file->download(), http_error);
    EXPECT_EQ(slurp("/tmp/dl/out/h").find("local secret"), std::string::npos);
}

TEST_F(Servers, CredentialsInTheUrlNeverReachTheLogOrTheError) {
    const std::string log = "/tmp/dl/cred.log";
    Log::open_file(log, true);
    const int saved = Log::file_threshold;
    Log::file_threshold = 3;
    WaitRecorder waits;
    Downloader::setTries(1);
    auto d = make("_/status/500/x", "/tmp/dl/out/f",
                  "http://agent:hunter2@127.0.0.1:" + std::to_string(http->port) + "/");
    try {
        d->download();
        FAIL();
    } catch (const http_error& e) {
        EXPECT_EQ(e.message().find("hunter2"), std::string::npos) << e.message();
        EXPECT_EQ(e.url.find("hunter2"), std::string::npos);
        EXPECT_NE(e.url.find("***@127.0.0.1"), std::string::npos);
    }
    Log::file_threshold = saved;
    EXPECT_NE(http->requests().back().find(" agent"), std::string::npos);  // the server got them
    const std::string text = slurp(log);
    EXPECT_NE(text.find("CurlDownloader: save url 'http://***@127.0.0.1"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
}

TEST_F(Servers, DownloadUrl) {
    std::vector<char> body = downloadUrl(http->url("pub/small.txt"));
    EXPECT_EQ(std::string(body.begin(), body.end()), "hello\n");

    // No failure on an HTTP error: the page is the answer.
    body = downloadUrl(http->url("_/status/404/x"));
    EXPECT_EQ(std::string(body.begin(), body.end()), "status page\n");

    auto expectError = [](const std::string& url, const std::string& text, std::vector<int> cls) {
        try {
            downloadUrl(url);
            ADD_FAILURE() << url;
        } catch (const error& e) {
            EXPECT_NE(e.message().find(text), std::string::npos) << e.message();
            EXPECT_EQ(std::vector<int>({e.eclass, e.rep, e.sys, e.supp}), cls) << url;
        }
    };
    expectError(http->url("two-mib.bin"), "insufficient amount of free disk space", {4, 1, 1, 2});
    expectError("http://127.0.0.1:" + std::to_string(testsrv::freePort()) + "/x", "Failed to download the file",
                {4, 1, 1, 2});
    expectError("", "An internal error occured", {3, 1, 1, 3});
}

TEST_F(Servers, UnmakeableTargetDirectory) {
    testsrv::spit("/tmp/dl/out/plain", "a file, not a directory");
    try {
        createDownloader("/tmp/dl/out/plain/sub/f", "x");
        FAIL();
    } catch (const error& e) {
        EXPECT_EQ(e.lines.back(), "Unable to create the directory /tmp/dl/out/plain/sub.");
        EXPECT_EQ(e.message().rfind("Unable to create the directory /tmp/dl/out/plain/sub.\n", 0), 0u);
        EXPECT_EQ(e.eclass, 4);
    }
}

// The target directory is walked once while it stays the directory that
// was checked: removed, it is made again; replaced by one that another user
// could change, or by another user's link, it is refused as on first use.
TEST_F(Servers, TargetDirectoryIsCheckedAgainOnceItChanged) {
    const std::string dir = "/tmp/dl/out/kept";
    make("pub/small.txt", dir + "/a")->download();
    testsrv::run("rm -rf " + dir);
    make("pub/small.txt", dir + "/b")->download();
    EXPECT_EQ(slurp(dir + "/b"), "hello\n");

    struct Case {
        const char* label;
        std::string replace;
        const char* why;
    } cases[] = {
        {"another user's directory", "mkdir -m 0777 " + dir + " && chown nobody " + dir,
         "can be changed by users other than root"},
        {"another user's link",
         "mkdir -p /tmp/dl/elsewhere && ln -s /tmp/dl/elsewhere " + dir + " && chown -h nobody " + dir,
         "is a link made by another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testsrv::run("rm -rf " + dir);
        make("pub/small.txt", dir + "/c")->download();
        testsrv::run("rm -rf " + dir + " && " + c.replace);
        try {
            make("pub/small.txt", dir + "/d");
            ADD_FAILURE() << "not refused";
        } catch (const error& e) {
            EXPECT_NE(e.message().find(c.why), std::string::npos) << e.message();
        }
        EXPECT_FALSE(testsrv::exists("/tmp/dl/elsewhere/d"));
    }
}

TEST_F(Servers, SigintMidTransferEndsWithUserCanceled) {
    struct sigaction sa {}, old{};
    sa.sa_handler = [](int sig) { Progress::signalReceived(sig); };
    ::sigaction(SIGINT, &sa, &old);
    std::thread killer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::kill(::getpid(), SIGINT);
    });
    auto d = make("_/slow/slow.bin");  // about five seconds in full
    const auto start = std::chrono::steady_clock::now();
    try {
        d->download();
        ADD_FAILURE() << "not canceled";
    } catch (const error& e) {
        EXPECT_EQ(e.message(), "Interrupted by user\n");
        EXPECT_EQ(std::vector<int>({e.eclass, e.rep, e.sys, e.supp}), std::vector<int>({2, 2, 2, 1}));
    }
    killer.join();
    ::sigaction(SIGINT, &old, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_LT(slurp("/tmp/dl/out/f").size(), size_t(1) << 20);
    EXPECT_EQ(Progress::state(), 3);
    Progress::resetSignal();
}

TEST_F(Servers, FullDiskIsReportedWithoutRetry) {
    if (!testsrv::inTestNamespace()) GTEST_SKIP() << "needs the test namespace";
    testsrv::run("mkdir -p /tmp/dl/full");
    ASSERT_EQ(::mount("tiny", "/tmp/dl/full", "tmpfs", 0, "size=64k"), 0);
    WaitRecorder waits;
    auto d = make("big.bin", "/tmp/dl/full/big.bin");
    try {
        d->download();
        ADD_FAILURE();
    } catch (const error& e) {
        EXPECT_EQ(e.message(),
                  "File could not be downloaded, probably due to insufficient amount of free disk space.\n\n");
        EXPECT_EQ(std::vector<int>({e.eclass, e.rep, e.sys, e.supp}), std::vector<int>({4, 1, 1, 2}));
    }
    EXPECT_TRUE(waits.seconds.empty());
    EXPECT_EQ(requestsFor("/big.bin"), 1u);
    ::umount("/tmp/dl/full");
}

// Catalog data has bounds: a server that sends without end, or drips bytes
// just above the low-speed limit, is cut off instead of holding the run (and
// the install lock). Without bounds (packages) the same transfers would run.
TEST_F(Servers, BoundsCutEndlessAndDrippingTransfers) {
    WaitRecorder waits;
    Downloader::Limits limits;
    limits.maxBytes = 1 << 20;
    limits.maxSeconds = 3;
    struct Case {
        std::string label, path, why;
    };
    const std::vector<Case> cases = {
        {"announced size beyond the bound", "_/zeros/" + std::to_string(8 << 20), "larger than 1048576 bytes"},
        {"endless body without a size", "_/endless", "larger than 1048576 bytes"},
        {"1,000 bytes a second", "_/drip/1000000", "longer than 3 seconds"},
    };
    for (const Case& c : cases) {
        auto d = make(c.path);
        d->setLimits(limits);
        const auto start = std::chrono::steady_clock::now();
        try {
            d->download();
            ADD_FAILURE() << c.label << ": no error";
        } catch (const error& e) {
            EXPECT_NE(e.message().find(c.why), std::string::npos) << c.label << ": " << e.message();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << c.label;
        EXPECT_LT(slurp("/tmp/dl/out/f").size(), size_t(2) << 20) << c.label;
        EXPECT_TRUE(waits.seconds.empty()) << c.label << ": a bound is final, no retry";
    }
    auto whole = make("big.bin");
    limits.maxBytes = 2 << 20;
    whole->setLimits(limits);
    EXPECT_NO_THROW(whole->download());
}

class TlsServers : public Servers {
protected:
    static void SetUpTestSuite() {
        Servers::SetUpTestSuite();
        testsrv::run("mkdir -p /tmp/dl/tls");
        testsrv::makeCertificate("/tmp/dl/tls/cert.pem", "/tmp/dl/tls/key.pem");
        https = new testsrv::HttpServer("/tmp/dl/https", "/tmp/dl/tls/cert.pem", "/tmp/dl/tls/key.pem");
        https->put("secure.txt", "over tls\n");
    }
    static void TearDownTestSuite() {
        delete https;
        https = nullptr;
        Servers::TearDownTestSuite();
    }
    static testsrv::HttpServer* https;
};
testsrv::HttpServer* TlsServers::https = nullptr;

TEST_F(TlsServers, SelfSignedServerIsRefused) {
    WaitRecorder waits;
    Downloader::setTries(1);
    auto d = make("secure.txt", "/tmp/dl/out/s", https->url());
    try {
        d->download();
        FAIL();
    } catch (const http_error& e) {
        EXPECT_NE(e.message().find("certificate"), std::string::npos) << e.message();
    }
    EXPECT_EQ(slurp("/tmp/dl/out/s"), "");
}

TEST_F(TlsServers, TrustedServerIsVerifiedAndUsed) {
    if (!testsrv::inTestNamespace()) GTEST_SKIP() << "changes the CA bundle: only inside the test namespace";
    const std::string bundle = "/etc/ssl/certs/ca-certificates.crt";
    const std::string saved = slurp(bundle);
    testsrv::spit(bundle, saved + slurp("/tmp/dl/tls/cert.pem"));
    auto d = make("secure.txt", "/tmp/dl/out/s", https->url());
    EXPECT_NO_THROW(d->download());
    testsrv::spit(bundle, saved);
    EXPECT_EQ(slurp("/tmp/dl/out/s"), "over tls\n");
}

// An HTTPS source is never redirected to plain HTTP: whoever can answer for
// the HTTPS server must not be able to hand the download to an unverified
// one. HTTPS to HTTPS is still followed.
TEST_F(TlsServers, RedirectsFromHttpsStayOnHttps) {
    if (!testsrv::inTestNamespace()) GTEST_SKIP() << "changes the CA bundle: only inside the test namespace";
    const std::string bundle = "/etc/ssl/certs/ca-certificates.crt";
    const std::string saved = slurp(bundle);
    testsrv::spit(bundle, saved + slurp("/tmp/dl/tls/cert.pem"));
    WaitRecorder waits;
    Downloader::setTries(1);
    auto down = make("_/redirect?to=" + http->url("pub/small.txt"), "/tmp/dl/out/r", https->url());
    EXPECT_THROW(down->download(), http_error);
    auto up = make("_/redirect?to=" + https->url("secure.txt"), "/tmp/dl/out/s", https->url());
    EXPECT_NO_THROW(up->download());
    testsrv::spit(bundle, saved);
    EXPECT_EQ(requestsFor("/pub/small.txt"), 0u);
    EXPECT_EQ(slurp("/tmp/dl/out/r"), "");
    EXPECT_EQ(slurp("/tmp/dl/out/s"), "over tls\n");
}

class ProxyServers : public Servers {
protected:
    static void SetUpTestSuite() {
        Servers::SetUpTestSuite();
        proxy = new testsrv::Proxy("/tmp/dl/proxy", "puser", "ppass");
    }
    static void TearDownTestSuite() {
        delete proxy;
        proxy = nullptr;
        Servers::TearDownTestSuite();
    }
    static testsrv::Proxy* proxy;
};
testsrv::Proxy* ProxyServers::proxy = nullptr;

TEST_F(ProxyServers, ProxyWithCredentials) {
    WaitRecorder waits;
    Downloader::setTries(1);
    Downloader::setProxy("127.0.0.1", proxy->port);

    Downloader::setProxyAuth("", "");  // no user: no proxy credentials sent
    auto none = make("pub/small.txt", "/tmp/dl/out/a");
    try {
        none->download();
        FAIL();
    } catch (const http_error& e) {
        EXPECT_EQ(e.status, 407);
    }
    Downloader::setProxyAuth("puser", "wrong");
    auto wrong = make("pub/small.txt", "/tmp/dl/out/b");
    EXPECT_THROW(wrong->download(), http_error);
    EXPECT_EQ(requestsFor("/pub/small.txt"), 0u);

    Downloader::setProxyAuth("puser", "ppass");
    auto right = make("pub/small.txt", "/tmp/dl/out/c");
    right->download();
    EXPECT_EQ(slurp("/tmp/dl/out/c"), "hello\n");
    EXPECT_EQ(requestsFor("/pub/small.txt"), 1u);
    EXPECT_NE(slurp(proxy->log).find("GET http://127.0.0.1:" + std::to_string(http->port) + "/pub/small.txt"),
              std::string::npos);
}

// The one test that waits for real: 3 + 7 + 15 seconds between four tries.
TEST_F(Servers, SlowRealRetryWaits) {
    auto d = make("_/status/500/x");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(d->download(), http_error);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::seconds(25));
    EXPECT_LT(waited, std::chrono::seconds(40));
    EXPECT_EQ(http->requests().size(), 4u);
}

}  // namespace

// The file fetcher over a local directory and over a loopback HTTP server.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <boost/format.hpp>

#include "common/base/Messages.h"
#include "common/base/error.h"
#include "common/base/md5.h"
#include "installer/download/Downloader.h"
#include "installer/download/FileFetcher.h"
#include "unit/download_servers.h"

namespace {

using testsrv::exists;
using testsrv::slurp;
using testsrv::spit;

std::vector<int> classOf(const error& e) { return {e.eclass, e.rep, e.sys, e.supp}; }

class FetcherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsrv::run("rm -rf /tmp/ff && mkdir -p /tmp/ff");
        http = new testsrv::HttpServer("/tmp/ff/http");
        http->put("products.inf3", "<catalog/>\n");
        http->put("pool/pkg-1.0.rpm", std::string(50000, 'p'));
        http->put("builds/x/inf/build.inf3", "<build/>\n");
        http->put("a:b*.xml", "odd name\n");
    }
    static void TearDownTestSuite() {
        delete http;
        http = nullptr;
    }
    void SetUp() override {
        previousWait = Downloader::setWaitFunction([](unsigned) {});
        Downloader::setTries(1);
        http->clearLog();
        testsrv::run("rm -rf /tmp/ff/target /tmp/ff/local && mkdir -p /tmp/ff/local/sub");
        spit("/tmp/ff/local/products.inf3", "<local/>\n");
        spit("/tmp/ff/local/sub/f.txt", "sub\n");
    }
    void TearDown() override {
        Downloader::setWaitFunction(previousWait);
        Downloader::setTries(3);
    }
    FileFetcher remote() { return FileFetcher(http->url("products.inf3"), "/tmp/ff/target"); }
    size_t requests() const { return http->requests().size(); }

    static testsrv::HttpServer* http;
    Downloader::wait_fn previousWait;
};
testsrv::HttpServer* FetcherTest::http = nullptr;

TEST_F(FetcherTest, Construction) {
    FileFetcher f(http->url("products.inf3"), "/tmp/ff/target");
    EXPECT_EQ(f.getSourceUrls(), std::vector<std::string>{http->url()});
    EXPECT_EQ(f.getMainSourceUrl(), http->url("products.inf3"));
    EXPECT_EQ(f.getTargetDir(), "/tmp/ff/target/");
    EXPECT_EQ(f.getSubdirOffset(), "");
    f.setSubdirOffset("");
    f.setSubdirOffset("a");
    f.setSubdirOffset("b/");
    EXPECT_EQ(f.getSubdirOffset(), "a/b/");
}

TEST_F(FetcherTest, LocalSourceIsReadInPlace) {
    FileFetcher f("/tmp/ff/local/products.inf3", "/tmp/ff/target");
    EXPECT_EQ(f.getFile("products.inf3"), "/tmp/ff/local/products.inf3");
    EXPECT_EQ(f.getFile("products.inf3", md5_file("/tmp/ff/local/products.inf3"), "ignored"),
              "/tmp/ff/local/products.inf3");
    f.setSubdirOffset("sub");
    EXPECT_EQ(f.getFile("f.txt"), "/tmp/ff/local/sub/f.txt");
    EXPECT_FALSE(exists("/tmp/ff/target"));  // nothing copied

    try {
        f.getFile("missing.txt");
        FAIL();
    } catch (const error& e) {
        EXPECT_EQ(e.message(), "The file /tmp/ff/local/sub/missing.txt was not found.\n");
        EXPECT_EQ(classOf(e), std::vector<int>({4, 2, 1, 1}));
    }
    try {
        f.getFile("f.txt", std::string(32, '0'));
        FAIL();
    } catch (const error& e) {
        EXPECT_NE(e.message().find("/tmp/ff/local/sub/f.txt"), std::string::npos);
        EXPECT_EQ(classOf(e), std::vector<int>({4, 1, 1, 2}));
    }
}

TEST_F(FetcherTest, RemoteDownloadAndReuse) {
    FileFetcher f = remote();
    auto total = std::make_shared<ProgressValue<unsigned long>>(0, 0);
    f.observeProgress(total);

    const std::string sum = md5_file(http->root + "/pool/pkg-1.0.rpm");
    EXPECT_EQ(f.getFile("pool/pkg-1.0.rpm", sum), "/tmp/ff/target/pool/pkg-1.0.rpm");
    EXPECT_EQ(slurp("/tmp/ff/target/pool/pkg-1.0.rpm"), slurp(http->root + "/pool/pkg-1.0.rpm"));
    EXPECT_FALSE(exists("/tmp/ff/target/pool/pkg-1.0.rpm.tmp"));
    EXPECT_EQ(requests(), 1u);

    // A correct copy is reused without a request, and still counts as a file.
    EXPECT_EQ(f.getFile("pool/pkg-1.0.rpm", sum), "/tmp/ff/target/pool/pkg-1.0.rpm");
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(total->getValue(), 2u);
    EXPECT_EQ(total->getText(), "pool/pkg-1.0.rpm");

    // Without an MD5 the file is always fetched again.
    f.getFile("pool/pkg-1.0.rpm");
    EXPECT_EQ(requests(), 2u);
    // An upper-case digest never matches the computed lower-case one.
    std::string upper = sum;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_THROW(f.getFile("pool/pkg-1.0.rpm", upper), error);
    EXPECT_EQ(requests(), 3u);
}

TEST_F(FetcherTest, WrongMd5KeepsTheGoodCopy) {
    FileFetcher f = remote();
    testsrv::run("mkdir -p /tmp/ff/target/pool");
    spit("/tmp/ff/target/pool/pkg-1.0.rpm", "older good copy");
    try {
        f.getFile("pool/pkg-1.0.rpm", std::string(32, 'a'));
        FAIL();
    } catch (const error& e) {
        EXPECT_EQ(e.message(), "The MD5 checksum of the /tmp/ff/target/pool/pkg-1.0.rpm.tmp file does not match "
                               "the value specified in the configuration file.\n");
        EXPECT_EQ(classOf(e), std::vector<int>({4, 1, 1, 2}));
    }
    EXPECT_EQ(slurp("/tmp/ff/target/pool/pkg-1.0.rpm"), "older good copy");
    EXPECT_EQ(slurp("/tmp/ff/target/pool/pkg-1.0.rpm.tmp"), std::string(50000, 'p'));
}

TEST_F(FetcherTest, FailedDownloadKeepsTheGoodCopy) {
    FileFetcher f = remote();
    testsrv::run("mkdir -p /tmp/ff/target/gone");
    spit("/tmp/ff/target/gone/file", "good");
    try {
        f.getFile("gone/file");  // 404 on the server
        FAIL();
    } catch (const http_error& e) {
        EXPECT_EQ(e.status, 404);
    }
    EXPECT_EQ(slurp("/tmp/ff/target/gone/file"), "good");

    // The same with a server error after the retries.
    testsrv::run("mkdir -p /tmp/ff/target/_/status/500");
    spit("/tmp/ff/target/_/status/500/file", "good too");
    EXPECT_THROW(f.getFile("_/status/500/file"), http_error);
    EXPECT_EQ(slurp("/tmp/ff/target/_/status/500/file"), "good too");
}

TEST_F(FetcherTest, LocalNameIsSanitisedButTheUrlIsNot) {
    FileFetcher f = remote();
    EXPECT_EQ(f.getFile("a:b*.xml"), "/tmp/ff/target/a_b_.xml");
    EXPECT_EQ(slurp("/tmp/ff/target/a_b_.xml"), "odd name\n");
    EXPECT_NE(http->requests().back().find("GET /a:b*.xml 200"), std::string::npos) << http->requests().back();
    EXPECT_EQ(f.getFile("products.inf3", "", "x<y>|z?.inf3"), "/tmp/ff/target/x_y__z_.inf3");

    EXPECT_EQ(f.getFile("products.inf3", "", "cache/copy.inf3"), "/tmp/ff/target/cache/copy.inf3");
}

TEST_F(FetcherTest, CopyWithOffset) {
    FileFetcher base = remote();
    FileFetcher copy(base);
    copy.setSubdirOffset("builds/x");
    EXPECT_EQ(base.getSubdirOffset(), "");
    EXPECT_EQ(copy.getFile("inf/build.inf3"), "/tmp/ff/target/builds/x/inf/build.inf3");
    EXPECT_NE(http->requests().back().find("GET /builds/x/inf/build.inf3 200"), std::string::npos);

    // The copy counts its files on a line of its own.
    auto baseTotal = std::make_shared<ProgressValue<unsigned long>>(0, 0);
    base.observeProgress(baseTotal);
    copy.getFile("inf/build.inf3");
    EXPECT_EQ(baseTotal->getValue(), 0u);
}

TEST_F(FetcherTest, PathsLeavingTheSourceAreRefused) {
    const std::vector<std::string> bad = {"../products.inf3", "a/../../etc/passwd", "/etc/passwd", "..", "x/.."};
    FileFetcher f = remote();
    FileFetcher local("/tmp/ff/local/products.inf3", "/tmp/ff/target");
    for (const std::string& path : bad) {
        for (FileFetcher* ff : {&f, &local}) {
            try {
                ff->getFile(path);
                ADD_FAILURE() << path;
            } catch (const error& e) {
                EXPECT_EQ(e.message(), (boost::format(msg(msgkey::err_unsafe_path)) % path).str() + "\n");
                EXPECT_EQ(classOf(e), std::vector<int>({1, 1, 1, 2}));
            }
        }
        EXPECT_THROW(f.getFile("products.inf3", "", path), error) << path;
        EXPECT_THROW(FileFetcher(f).setSubdirOffset(path), error) << path;
    }
    EXPECT_EQ(requests(), 0u);
    EXPECT_FALSE(exists("/tmp/ff/target"));

    // Names that merely contain dots are fine.
    EXPECT_NO_THROW(FileFetcher::checkConfined("a..b/.hidden/..x/c.."));
}

TEST_F(FetcherTest, BeyondTheFileTotalNothingIsFetched) {
    FileFetcher f = remote();
    auto total = std::make_shared<ProgressValue<unsigned long>>(0, 1);
    f.observeProgress(total);
    f.getFile("products.inf3");
    try {
        f.getFile("products.inf3");
        FAIL();
    } catch (const error& e) {
        EXPECT_EQ(e.eclass, 3);
    }
    EXPECT_EQ(requests(), 1u);
}

}  // namespace

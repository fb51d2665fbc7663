#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "common/base/Log.h"
#include "installer/download/SourceUrl.h"
#include "unit/download_servers.h"

namespace {

class SourceUrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = "/tmp/srcurl";
        testsrv::run("rm -rf " + base + " && mkdir -p " + base + "/mirror " + base + "/rel/dir");
        testsrv::spit(base + "/mirror/products.inf3", "<x/>");
        ASSERT_EQ(::chdir(base.c_str()), 0);
    }
    std::string base;
};

TEST_F(SourceUrlTest, Normalisation) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"file:///tmp/srcurl/mirror", "/tmp/srcurl/mirror/"},
        {"file://rel/dir", "/tmp/srcurl/rel/dir/"},
        {"/tmp/srcurl/mirror", "/tmp/srcurl/mirror/"},
        {"/tmp/srcurl/mirror/products.inf3", "/tmp/srcurl/mirror/products.inf3"},
        {"/tmp/srcurl/missing", "/tmp/srcurl/missing"},
        {"rel/dir", "/tmp/srcurl/rel/dir/"},
        {"mirror/products", "http://mirror/products/"},
        {"http://host/dir/products.inf3", "http://host/dir/products.inf3"},
        {"http://host.inf3", "http://host.inf3/"},
        {"http://host", "http://host/"},
        {"http://", ""},
        {"ftp://host/pub", "ftp://host/pub/"},
        {"https://host/x", "https://host/x/"},
        {"C:\\dist", "C:\\dist"},
    };
    for (const Case& c : cases) EXPECT_EQ(SourceUrl(c.in).str(), c.out) << c.in;

    SourceUrl assigned;
    assigned = "http://host/a";
    EXPECT_EQ(assigned.str(), "http://host/a/");
    EXPECT_FALSE(assigned.isLocal());
    assigned = "/tmp/srcurl/mirror";
    EXPECT_TRUE(assigned.isLocal());
}

TEST_F(SourceUrlTest, SplitFunctions) {
    EXPECT_EQ(url_dir_with_slash("/srv/mirror/products.inf3"), "/srv/mirror/");
    EXPECT_EQ(url_dir_with_slash("products.inf3"), "/");
    EXPECT_EQ(url_dir_with_slash("http://host/dir/"), "http://host/dir/");
    EXPECT_EQ(url_file_name("/srv/mirror/products.inf3"), "products.inf3");
    EXPECT_EQ(url_file_name("http://host/dir/"), "");
    EXPECT_EQ(url_file_name("products.inf3"), "products.inf3");
}

TEST_F(SourceUrlTest, CredentialsAreMaskedInTheLog) {
    const std::string log = base + "/log.txt";
    Log::open_file(log, true);
    SourceUrl url("http://admin:s3cr%40t@mirror.example/pub");
    EXPECT_EQ(url.str(), "http://admin:s3cr%40t@mirror.example/pub/");  // the location itself keeps them
    const std::string text = testsrv::slurp(log);
    EXPECT_NE(text.find("SourceUrl: fixed url is http://***@mirror.example/pub/"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cr"), std::string::npos) << text;
    EXPECT_EQ(text.find("admin"), std::string::npos) << text;
}

TEST(MaskUrlCredentials, Forms) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"http://u:p@h/x", "http://***@h/x"},
        {"ftp://token@h", "ftp://***@h"},
        {"https://u:p@ss@h:8080/a@b", "https://***@h:8080/a@b"},
        {"Failed to download the file http://u:p@h/f:\nerror", "Failed to download the file http://***@h/f:\nerror"},
        {"http://h/a@b", "http://h/a@b"},
        {"mail me at a@b", "mail me at a@b"},
        {"two: http://a:b@h1/ and ftp://c:d@h2/", "two: http://***@h1/ and ftp://***@h2/"},
    };
    for (const Case& c : cases) EXPECT_EQ(mask_url_credentials(c.in), c.out) << c.in;
}

}  // namespace

// Pieces of the entry that the black-box tests cannot see from outside: the
// proxy settings in the environment and the download layer, the exit codes
// of the two exit paths, and the log file names.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "installer/download/Downloader.h"
#include "installer/driver/Reporter.h"
#include "installer/driver/driver.h"

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "<unset>";
}

TEST(DriverProxy, EnvironmentOfTheCallerIsNeverOverridden) {
    // The settings are process-wide, so one test walks through the sequence.
    unsetenv("FTP_PROXY");
    setenv("HTTP_PROXY", "caller:1", 1);
    unsetenv("HTTP_PROXY_AUTH");
    driver::applyProxy(Downloader::Proxy{"proxy.example", 8080, "bob", "pw"});
    EXPECT_EQ("caller:1", env("HTTP_PROXY"));
    EXPECT_EQ("<unset>", env("FTP_PROXY"));
    EXPECT_EQ("<unset>", env("HTTP_PROXY_AUTH"));
    EXPECT_EQ("proxy.example", Downloader::proxy().host);
    EXPECT_EQ(8080, Downloader::proxy().port);
    EXPECT_EQ("bob", Downloader::proxy().user);

    // Cleared settings leave the caller's environment alone too.
    driver::applyProxy(Downloader::Proxy{"", 3128, "", ""});
    EXPECT_EQ("caller:1", env("HTTP_PROXY"));
    EXPECT_EQ("", Downloader::proxy().host);
    EXPECT_EQ("", Downloader::proxy().user);
    unsetenv("HTTP_PROXY");
}

TEST(DriverProxy, OwnEnvironmentFollowsTheSettings) {
    unsetenv("FTP_PROXY");
    unsetenv("HTTP_PROXY");
    unsetenv("HTTP_PROXY_AUTH");
    driver::applyProxy(Downloader::Proxy{"p", 3128, "u", "secret"});
    EXPECT_EQ("p:3128", env("FTP_PROXY"));
    EXPECT_EQ("p:3128", env("HTTP_PROXY"));
    EXPECT_EQ("u:secret", env("HTTP_PROXY_AUTH"));
    EXPECT_EQ("secret", Downloader::proxy().password);

    // Written by this process before: replaced.
    driver::applyProxy(Downloader::Proxy{"q", 81, "", ""});
    EXPECT_EQ("q:81", env("HTTP_PROXY"));
    EXPECT_EQ("<unset>", env("HTTP_PROXY_AUTH"));
    EXPECT_EQ("", Downloader::proxy().user);

    driver::applyProxy(Downloader::Proxy{"", 3128, "", ""});
    EXPECT_EQ("<unset>", env("FTP_PROXY"));
    EXPECT_EQ("<unset>", env("HTTP_PROXY"));
    EXPECT_EQ("", Downloader::proxy().host);
    EXPECT_EQ(0, Downloader::proxy().port);
}

TEST(DriverExit, FailureExitCodeDependsOnTheOutputMode) {
    static char prog[] = "cadrelle";
    static char* argv[] = {prog, nullptr};
    driver::setArguments(1, argv);
    struct {
        bool xml;
        bool success;
        int code;
    } cases[] = {{false, true, 0}, {false, false, 1}, {true, true, 0}, {true, false, 0}};
    for (const auto& c : cases) {
        Reporter::xmlOutput = c.xml;
        try {
            if (c.success)
                driver::exitWithSuccess();
            else
                driver::exitWithError();
            ADD_FAILURE() << "the exit path returned";
        } catch (const driver::SystemExit& e) {
            EXPECT_EQ(c.code, e.code) << "xml=" << c.xml << " success=" << c.success;
        }
    }
    Reporter::xmlOutput = false;
}

TEST(DriverLogFile, NamesFromTheStartTime) {
    setenv("TZ", "UTC", 1);
    tzset();
    const std::time_t t = 1700000000;  // 2023-11-14 22:13:20 UTC
    EXPECT_EQ("cadrelle3.log", driver::logFileName(t, false));
    EXPECT_EQ("cadrelle3_2023-11-14_2213.log", driver::logFileName(t, true));
}

}  // namespace

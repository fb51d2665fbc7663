/*
 * Checks how a catalog feed becomes a map of extensions and how its failures are reported. The
 * parsing tests feed canned JSON through a stub downloader into loadFeed, so they need no network.
 * The later tests check the curl downloader's URL building and argument checks, then run it
 * against a loopback HTTP server. A bad item is logged and skipped, while an unusable feed or a
 * failed transfer throws an error whose class, codes and message are compared.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/base/Log.h"
#include "common/base/error.h"
#include "installer/download/Downloader.h"
#include "installer/download/ExtCatalog.h"
#include "unit/download_servers.h"

namespace {

using ExtCatalog::feed_t;

// Returns a fixed body in place of a transfer and keeps the arguments of the last download call,
// so a test can see what loadFeed passed on.
struct FixedFeed : ExtCatalog::IFeedDownloader {
    std::string body, platform, version;
    explicit FixedFeed(const std::string& b) : body(b) {}
    std::string download(const std::string& p, const std::string& v) override {
        platform = p;
        version = v;
        return body;
    }
};

// Pastes its arguments into the JSON unescaped, so they must hold no quotes or backslashes. The
// extra text follows the last member and has to bring its own leading comma, as in ,"extra":[1,2].
std::string item(const std::string& code, const std::string& name, const std::string& extra = "") {
    return "{\"code\":\"" + code + "\",\"name\":\"" + name +
           "\",\"version\":\"1.0\",\"release\":\"2\",\"download_url\":\"https://ext/" + code + ".zip\"" + extra +
           "}";
}

TEST(ExtCatalogFeed, ItemsDuplicatesAndSkips) {
    // The directory has to exist before the log file is opened in it.
    testsrv::run("mkdir -p /tmp/ext");
    Log::open_file("/tmp/ext/log", true);
    const std::string body =
        "[" + item("wp", "WordPress old") + "," +
        "{\"code\":\"norel\",\"name\":\"n\",\"version\":\"1\",\"download_url\":\"u\"}," +
        item("zz", "Zed", ",\"extra\":[1,2]") + "," + item("wp", "WordPress") + "," +
        "{\"code\":\"num\",\"name\":\"Num\",\"version\":1.5,\"release\":3,\"download_url\":\"u\"}," +
        item("../../x", "climber") + "," + "\"just text\"" + "]";
    auto dl = std::make_shared<FixedFeed>(body);
    feed_t feed = ExtCatalog::loadFeed(dl, "unix", "17.0");
    EXPECT_EQ(dl->platform, "unix");
    EXPECT_EQ(dl->version, "17.0");

    // Seven elements leave three entries: the two wp items share a key, norel has no release,
    // ../../x is refused for its code, and the bare string is not an object. The assertion stops
    // the test here, before entries are looked up by key.
    ASSERT_EQ(feed.size(), 3u);
    EXPECT_EQ(feed.begin()->first, "num");  // ordered by code
    EXPECT_EQ(feed["wp"].name, "WordPress");  // the later item wins
    EXPECT_EQ(feed["wp"].downloadUrl, "https://ext/wp.zip");
    EXPECT_EQ(feed["zz"].release, "2");
    // The feed gave these two as JSON numbers, 1.5 and 3; they are kept as text.
    EXPECT_EQ(feed["num"].version, "1.5");
    EXPECT_EQ(feed["num"].release, "3");
    EXPECT_EQ(feed.count("norel"), 0u);

    const std::string log = testsrv::slurp("/tmp/ext/log");
    EXPECT_NE(log.find("Downloading Extensions Catalog feed..."), std::string::npos);
    EXPECT_NE(log.find("Failed to parse Extensions Catalog feed item: No such node (release)."), std::string::npos)
        << log;
    EXPECT_NE(log.find("Failed to parse Extensions Catalog feed item: code '../../x'"), std::string::npos) << log;
}

TEST(ExtCatalogFeed, EmptyAndBrokenFeeds) {
    EXPECT_TRUE(ExtCatalog::loadFeed(std::make_shared<FixedFeed>("[]"), "unix", "1").empty());
    // Unlike the valid empty list above, these are no JSON at all, no text, and a list cut short.
    for (const char* body : {"<html>404 Not Found</html>", "", "[{"}) {
        try {
            ExtCatalog::loadFeed(std::make_shared<FixedFeed>(body), "unix", "1");
            ADD_FAILURE() << body;
        } catch (const error& e) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(e.message().rfind("Failed to parse Extensions Catalog feed: ", 0), 0u) << e.message();
            EXPECT_EQ(std::vector<int>({e.eclass, e.rep, e.sys, e.supp}), std::vector<int>({4, 1, 1, 2}));
        }
    }
    EXPECT_THROW(ExtCatalog::loadFeed(nullptr, "unix", "1"), error);
}

// The JSON reader recurses once per level: deep nesting is refused before
// it would exhaust the stack.
TEST(ExtCatalogFeed, DeepNestingIsRefusedBeforeParsing) {
    std::string objects;
    // Each level is five bytes, about a million in total. Nothing is closed, so the body is
    // malformed too, yet the error expected below is the one about depth.
    for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
    // The last body has 34 opening brackets, just past the limit of 32, so a short feed is refused
    // as well.
    for (const std::string& body : {std::string(1000000, '['), objects, "[" + std::string(33, '[')}) {
        try {
            ExtCatalog::loadFeed(std::make_shared<FixedFeed>(body), "unix", "1");
            ADD_FAILURE() << body.substr(0, 40);
        } catch (const error& e) {
            EXPECT_EQ(e.message(),
                      "Failed to parse Extensions Catalog feed: lists and objects nested deeper than 32 levels.\n");
        }
    }
    // Brackets inside strings are text, not nesting.
    const std::string quoted = "[" + item("q", std::string(100, '[')) + "]";
    EXPECT_EQ(ExtCatalog::loadFeed(std::make_shared<FixedFeed>(quoted), "unix", "1").size(), 1u);
}

TEST(ExtCatalogFeed, RequestUrlAndInternalErrors) {
    ExtCatalog::CurlFeedDownloader d("http://cat.example/feed");
    EXPECT_EQ(d.feedUrl("unix", "17.0"), "http://cat.example/feed?platform=unix&version=17.0&cd-compatible");
    // A catalog value cannot add parameters of its own.
    EXPECT_EQ(d.feedUrl("unix", "1&admin=1#x"),
              "http://cat.example/feed?platform=unix&version=1%26admin%3D1%23x&cd-compatible");

    // Passes only if the call throws an error of class 3, which tells a caller's mistake from the
    // class 4 used for feed and transfer failures.
    auto internal = [](const std::function<void()>& f) {
        try {
            f();
            ADD_FAILURE();
        } catch (const error& e) {
            EXPECT_EQ(e.eclass, 3);
        }
    };
    internal([] { ExtCatalog::CurlFeedDownloader(""); });
    internal([&] { d.download("", "1"); });
    internal([&] { d.download("unix", ""); });
}

TEST(ExtCatalogFeed, OverHttp) {
    testsrv::run("rm -rf /tmp/ext/http && mkdir -p /tmp/ext/http");
    testsrv::HttpServer http("/tmp/ext/http");
    http.put("feed", "[" + item("wp", "WordPress") + "]");

    auto dl = ExtCatalog::createFeedDownloader(http.url("feed"));
    feed_t feed = ExtCatalog::loadFeed(dl, "unix", "17.0");
    ASSERT_EQ(feed.size(), 1u);
    EXPECT_EQ(feed["wp"].version, "1.0");
    // The server's latest request shows that the query reached it whole and was answered with 200.
    EXPECT_NE(http.requests().back().find("GET /feed?platform=unix&version=17.0&cd-compatible 200"),
              std::string::npos);

    // An HTTP error page arrives as a body and fails as a feed that is not JSON.
    auto missing = ExtCatalog::createFeedDownloader(http.url("_/status/404/feed"));
    try {
        ExtCatalog::loadFeed(missing, "unix", "17.0");
        FAIL();
    } catch (const error& e) {
        EXPECT_EQ(e.message().rfind("Failed to parse Extensions Catalog feed", 0), 0u) << e.message();
    }

    // A body without end, or one that drips above the low-speed limit, is
    // cut off at the bounds of catalog data.
    const Downloader::Limits saved = Downloader::catalogLimits();
    // The limits are shared state reached by reference, so the saved copy must be put back after
    // the loop. For that reason the loop records failures with ADD_FAILURE, since FAIL would
    // return before the restore.
    Downloader::catalogLimits() = Downloader::Limits{1 << 20, 3};
    for (const auto& c : std::vector<std::pair<std::string, std::string>>{
             {"_/endless", "the feed is larger than 1048576 bytes"},
             {"_/drip/1000000", "the download took longer than 3 seconds"}}) {
        const auto start = std::chrono::steady_clock::now();
        try {
            // Calling download directly keeps the parser out, so the message comes from the
            // transfer limit: 1 << 20 is the 1048576 bytes of the first case.
            ExtCatalog::createFeedDownloader(http.url(c.first))->download("unix", "17.0");
            ADD_FAILURE() << c.first;
        } catch (const error& e) {
            EXPECT_NE(e.message().find(c.second), std::string::npos) << e.message();
            EXPECT_EQ(std::vector<int>({e.eclass, e.rep, e.sys, e.supp}), std::vector<int>({4, 1, 1, 2}));
        }
        // Leaves five seconds of slack over the three-second limit, while still catching a
        // transfer that is not cut off.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << c.first;
    }
    Downloader::catalogLimits() = saved;

    auto refused = ExtCatalog::createFeedDownloader("http://127.0.0.1:" + std::to_string(testsrv::freePort()) + "/f");
    try {
        refused->download("unix", "1");
        FAIL();
    } catch (const error& e) {
        // The expected prefix stops before the port, which is picked at run time.
        EXPECT_EQ(e.message().rfind("Failed to download Extension Catalog feed by the URL http://127.0.0.1:", 0), 0u)
            << e.message();
        EXPECT_EQ(std::vector<int>({e.eclass, e.rep, e.sys, e.supp}), std::vector<int>({4, 1, 1, 2}));
    }
}

}  // namespace

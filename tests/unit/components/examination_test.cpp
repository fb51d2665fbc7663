// The examination programs: which ones a selection calls for, and real
// /bin/sh scripts fetched from a local directory (and one HTTP mirror) and
// run: their exit codes as results, catalog paths and option texts that
// must not reach outside their quoting, one failing entry among others, the
// critical rule, and a termination request in the middle of a run.
#include <glob.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/system/Progress.h"
#include "common/system/fileops.h"
#include "installer/components/ComponentsExamine.h"
#include "installer/download/Downloader.h"
#include "installer/download/FileFetcher.h"
#include "unit/components/components_support.h"
#include "unit/download_servers.h"

using comptest::component;
using comptest::LogCapture;
using comptest::ProductFixture;
using testutil::slurp;
using testutil::spit;

namespace {

const std::string kRoot = "/tmp/exam";
const std::string kSource = kRoot + "/src/";
const std::string kBase = "builds/a/";

Component::examine_t ex(const std::string& scope, const std::string& name, const std::string& script = "s.sh",
                        const std::string& launcher = "", const std::string& options = "",
                        const std::string& base = kBase) {
    return Component::examine_t{scope, name, script, launcher, options, base};
}

// A script in the source, mode 0644 as a mirror would hold it.
void script(const std::string& path, const std::string& body) {
    const std::string full = kSource + path;
    fileops::create_directory(fileops::dirname(full));
    spit(full, "#!/bin/sh\n" + body + "\n");
    ::chmod(full.c_str(), 0644);
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

std::vector<std::string> names(const examine_entries_t& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name + "@" + e.context);
    return out;
}

std::map<std::string, ExamineResult> byName(const examine_results_t& results) {
    std::map<std::string, ExamineResult> out;
    for (const auto& r : results) out[r.name] = r;
    return out;
}

std::vector<std::string> leftoverPrivateDirs() {
    std::vector<std::string> out;
    glob_t g;
    if (::glob((fileops::temp_directory() + "cadrelle-examine.*").c_str(), 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i) out.push_back(g.gl_pathv[i]);
        ::globfree(&g);
    }
    return out;
}

class Examination : public ::testing::Test {
protected:
    void SetUp() override {
        testsrv::run("rm -rf " + kRoot + " && mkdir -p " + kSource);
        Progress::resetSignal();
    }
    void TearDown() override { Progress::resetSignal(); }

    // One product whose single component is installed fresh and carries the
    // examinations.
    ComponentsExamine examine(const std::vector<Component::examine_t>& own) {
        auto c = component(product, "base", CdComponent::MODE_INSTALL, REQ_INSTALL);
        c->getExamines() = own;
        manager.addNode(c);
        return ComponentsExamine(&manager, &fetcher);
    }

    LogCapture log;
    ProductFixture product{"orvik"};
    ComponentManager manager;
    FileFetcher fetcher{kSource, kRoot + "/target"};
};

}  // namespace

// Build examinations by the release's update mode, once per build;
// component examinations by the component's install mode; removed
// components bring their build's only; the base directory plays no part in
// telling two examinations apart; unknown scope words are dropped.
TEST_F(Examination, CollectingBySelection) {
    ProductFixture current("orvik");  // release up to date: build mode "update"
    current.build->examine_entries = {ex("pre_install", "b-install"), ex("pre_upgrade", "b-upgrade"),
                                      ex("pre_update", "b-update"),   ex("pre_any", "b-any"),
                                      ex("post_any", "b-post"),       ex("Pre_any", "b-badcase"),
                                      ex("during", "b-unknown")};
    auto fresh = component(current, "fresh", CdComponent::MODE_INSTALL, REQ_INSTALL);
    fresh->getExamines() = {ex("pre_install", "c-install"), ex("pre_any", "c-any"),
                            ex("pre_upgrade", "c-upgrade"), ex("post_install", "c-post"),
                            ex("pre_any", "b-any", "s.sh", "", "", "elsewhere/")};
    auto upgraded = component(current, "upgraded", CdComponent::MODE_UPGRADE, REQ_INSTALL);
    upgraded->getExamines() = {ex("pre_upgrade", "u-upgrade"), ex("pre_install", "u-install")};
    auto untouched = component(current, "untouched", CdComponent::MODE_UP2DATE, REQ_LEAVE);
    untouched->getExamines() = {ex("pre_any", "untouched-own")};

    ProductFixture other("loomsite");
    other.release->update_mode = Release::UM_UPGRADE;  // build mode "upgrade"
    other.build->examine_entries = {ex("pre_upgrade", "o-upgrade"), ex("pre_update", "o-update")};
    auto removed = component(other, "removed", CdComponent::MODE_UP2DATE, REQ_REMOVE);
    removed->getExamines() = {ex("pre_any", "removed-own")};

    ProductFixture idle("idle");
    idle.build->examine_entries = {ex("pre_any", "idle-build")};
    auto left = component(idle, "left", CdComponent::MODE_UP2DATE, REQ_LEAVE);

    for (const auto& node : {fresh, upgraded, untouched, removed, left}) manager.addNode(node);
    const ComponentsExamine x(&manager, &fetcher);

    EXPECT_EQ(names(x.getPreEntries()),
              (std::vector<std::string>{"b-update@orvik 1.0", "b-any@orvik 1.0", "c-install@fresh",
                                        "c-any@fresh", "u-upgrade@upgraded", "o-upgrade@loomsite 1.0"}));
    EXPECT_EQ(names(x.getPostEntries()), (std::vector<std::string>{"b-post@orvik 1.0", "c-post@fresh"}));
    EXPECT_TRUE(
        log.has("Examination added: c-install, context=fresh, script=builds/a/s.sh, launcher=~empty, "
                "options=~empty"));
}

TEST_F(Examination, ModeTables) {
    EXPECT_EQ(ComponentsExamine::modeOfReleaseUpdate(Release::UM_INSTALL), ComponentsExamine::MODE_INSTALL);
    EXPECT_EQ(ComponentsExamine::modeOfReleaseUpdate(Release::UM_UPDATE), ComponentsExamine::MODE_UPGRADE);
    EXPECT_EQ(ComponentsExamine::modeOfReleaseUpdate(Release::UM_UPGRADE), ComponentsExamine::MODE_UPGRADE);
    EXPECT_EQ(ComponentsExamine::modeOfReleaseUpdate(Release::UM_UP2DATE), ComponentsExamine::MODE_UPDATE);
    EXPECT_EQ(ComponentsExamine::modeOfReleaseUpdate(0), ComponentsExamine::MODE_NONE);
    bool post = true;
    EXPECT_FALSE(ComponentsExamine::scopeAccepts("pre_any", ComponentsExamine::MODE_NONE, &post));
    EXPECT_TRUE(ComponentsExamine::scopeAccepts("pre_any", ComponentsExamine::MODE_UPDATE, &post));
    EXPECT_FALSE(post);
    EXPECT_TRUE(ComponentsExamine::scopeAccepts("post_update", ComponentsExamine::MODE_UPDATE, &post));
    EXPECT_TRUE(post);
    EXPECT_FALSE(ComponentsExamine::scopeAccepts("post_update", ComponentsExamine::MODE_UPGRADE, &post));
}

// Real scripts: exit codes, output and error texts, launchers, arguments
// that stay arguments, paths kept inside the source, and failures that stay
// with their entry.
TEST_F(Examination, RunningScripts) {
    script("builds/a/pass.sh", "exit 0");
    script("builds/a/warn.sh", "echo out text; echo 'err line   ' >&2; echo second >&2; exit 1");
    script("builds/a/crit.sh", "echo broken >&2; exit 2");
    script("builds/a/three.sh", "exit 3");
    script("builds/a/killed.sh", "kill -9 $$");
    script("builds/a/interrupted.sh", "kill -INT $$");
    script("builds/a/args.sh", "printf '%s\\n' \"$@\" > " + kRoot + "/args; echo \"$0\" > " + kRoot +
                                   "/self; stat -c %a_%U \"$(dirname \"$0\")/../..\" > " + kRoot +
                                   "/privdir; exit 1");
    // Runs only through its launcher, which hands on its arguments.
    spit(kSource + "builds/a/plain.txt", "exit 1\n");
    script("builds/a/tools/run.sh", "printf '%s\\n' \"$@\" > " + kRoot + "/launched; exec /bin/sh \"$@\"");
    script("outside.sh", "touch " + kRoot + "/outside-ran; exit 1");
    script("root.sh", "exit 1");
    const std::string hostile =
        "; touch " + kRoot + "/pwned \"two words\" '$(touch " + kRoot + "/pwned2)' `id`";

    ComponentsExamine x = examine({
        ex("pre_any", "pass", "pass.sh"),
        ex("pre_any", "warn", "warn.sh"),
        ex("pre_any", "crit", "crit.sh"),
        ex("pre_any", "three", "three.sh"),
        ex("pre_any", "killed", "killed.sh"),
        ex("pre_any", "interrupted", "interrupted.sh"),
        ex("pre_any", "missing", "nothere.sh"),
        ex("pre_any", "args", "args.sh", "", hostile),
        ex("pre_any", "launched", "plain.txt", "tools/run.sh", "x y"),
        ex("pre_any", "dotdot", "../../outside.sh"),
        ex("pre_any", "absolute launcher", "pass.sh", "/bin/sh"),
        ex("pre_any", "absolute script", "/tmp/exam/src/outside.sh"),
        ex("pre_any", "bad options", "pass.sh", "", "\"a\"b"),
        ex("pre_any", "at root", "root.sh", "", "", "/"),
    });
    EXPECT_FALSE(x.doPreExamine());
    const auto results = byName(x.getPreResults());

    EXPECT_EQ(results.count("pass"), 0u);
    EXPECT_EQ(results.at("warn").output, "out text\n");
    EXPECT_EQ(results.at("warn").error, "err line   \nsecond\n");
    EXPECT_FALSE(results.at("warn").critical);
    EXPECT_TRUE(results.at("crit").critical);
    EXPECT_EQ(results.at("crit").error, "broken\n");
    EXPECT_FALSE(results.at("three").critical);
    EXPECT_FALSE(results.at("killed").critical);
    EXPECT_TRUE(log.has("killed.sh'] with code 9\n"));
    // SIGINT's raw status is 2: critical like an exit code of 2.
    EXPECT_TRUE(results.at("interrupted").critical);
    EXPECT_TRUE(log.has("interrupted.sh'] with code 2\n"));
    EXPECT_TRUE(log.has("crit.sh'] with code 2\n Output:\n~empty\n Error:\nbroken\n"));
    EXPECT_FALSE(results.at("at root").critical);
    EXPECT_TRUE(results.at("at root").error.empty());

    // Launch failures: not critical, the catalog text, then the reason.
    EXPECT_EQ(results.at("missing").error.rfind("Failed to launch the checking script 'nothere.sh'.\n", 0),
              0u)
        << results.at("missing").error;
    EXPECT_NE(results.at("missing").error.find("was not found"), std::string::npos);
    for (const char* refused : {"dotdot", "absolute launcher", "absolute script"}) {
        SCOPED_TRACE(refused);
        const ExamineResult& r = results.at(refused);
        EXPECT_FALSE(r.critical);
        EXPECT_EQ(r.error.rfind("Failed to launch the checking script '", 0), 0u);
        EXPECT_NE(r.error.find("leads outside its directory"), std::string::npos) << r.error;
    }
    EXPECT_NE(results.at("bad options").error.find("separate the values with white spaces"),
              std::string::npos);
    EXPECT_FALSE(exists(kRoot + "/outside-ran"));

    // The option text arrives as words, and none of it ran.
    EXPECT_EQ(slurp(kRoot + "/args"),
              ";\ntouch\n" + kRoot + "/pwned\ntwo words\n$(touch " + kRoot + "/pwned2)\n`id`\n");
    EXPECT_FALSE(exists(kRoot + "/pwned"));
    EXPECT_FALSE(exists(kRoot + "/pwned2"));
    // The launcher gets the script's copy, then the options.
    const std::string launched = slurp(kRoot + "/launched");
    EXPECT_NE(launched.find("/builds/a/plain.txt\nx\ny\n"), std::string::npos) << launched;

    // Programs ran from a private copy in a root-only directory that is gone
    // now; the source's files kept their mode.
    const std::string self = slurp(kRoot + "/self");
    EXPECT_EQ(self.rfind(fileops::temp_directory() + "cadrelle-examine.", 0), 0u) << self;
    EXPECT_EQ(slurp(kRoot + "/privdir"), "700_root\n");
    EXPECT_TRUE(leftoverPrivateDirs().empty());
    struct stat sb;
    ASSERT_EQ(::stat((kSource + "builds/a/args.sh").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0644u);

    // Results keep the list's order.
    std::vector<std::string> order;
    for (const auto& r : x.getPreResults()) order.push_back(r.name);
    EXPECT_EQ(order, (std::vector<std::string>{"warn", "crit", "three", "killed", "interrupted", "missing",
                                               "args", "launched", "dotdot", "absolute launcher",
                                               "absolute script", "bad options", "at root"}));
}

// Only exit code 2 blocks: doPreExamine answers false on any result, the
// critical check only on a critical one; a second run replaces the results.
TEST_F(Examination, CriticalRule) {
    script("builds/a/warn.sh", "exit 1");
    script("builds/a/crit.sh", "exit 2");
    script("builds/a/pass.sh", "exit 0");
    struct Case {
        std::vector<std::string> scripts;
        bool anyAnswer, criticalAnswer;
    } cases[] = {
        {{"pass.sh"}, true, true},
        {{"warn.sh", "pass.sh"}, false, true},
        {{"warn.sh", "crit.sh"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scripts.front() + " " + c.scripts.back());
        ComponentManager cm;
        auto comp = component(product, "base", CdComponent::MODE_INSTALL, REQ_INSTALL);
        for (const auto& s : c.scripts) {
            comp->getExamines().push_back(ex("pre_install", "pre " + s, s));
            comp->getExamines().push_back(ex("post_install", "post " + s, s));
        }
        cm.addNode(comp);
        ComponentsExamine x(&cm, &fetcher);
        EXPECT_EQ(x.doPreExamine(), c.anyAnswer);
        EXPECT_EQ(x.doPreExamineAndCheckForCriticalIssues(), c.criticalAnswer);
        EXPECT_EQ(ComponentsExamine::hasCriticalIssues(x.getPreResults()), !c.criticalAnswer);
        EXPECT_EQ(x.doPostExamine(), c.anyAnswer);
        EXPECT_EQ(x.getPostResults().size(), x.getPreResults().size());
    }
    EXPECT_TRUE(log.has("Launching component and product checkers..."));
}

TEST_F(Examination, EmptyListsAndMissingFetcher) {
    ComponentsExamine none(&manager, &fetcher);
    EXPECT_TRUE(none.doPreExamine());
    EXPECT_TRUE(none.doPreExamineAndCheckForCriticalIssues());
    EXPECT_TRUE(none.doPostExamine());
    EXPECT_TRUE(log.has("ComponentsExamine::doPreExamine: no components for examination"));
    EXPECT_TRUE(
        log.has("ComponentsExamine::doPreExamineAndCheckForCriticalIssues: no components for examination"));
    EXPECT_TRUE(log.has("ComponentsExamine::doPostExamine: no components for examination"));

    script("builds/a/s.sh", "exit 1");
    auto c = component(product, "base", CdComponent::MODE_INSTALL, REQ_INSTALL);
    c->getExamines() = {ex("pre_any", "s")};
    manager.addNode(c);
    ComponentsExamine noFetcher(&manager, nullptr);
    const auto e = comptest::caught([&] { noFetcher.doPreExamine(); });
    EXPECT_EQ(e.eclass, error::C_INTERNAL);
    EXPECT_NE(e.message().find("Try of use NULL pointer"), std::string::npos);
}

// A termination request while a program runs: the program gets SIGTERM and
// is recorded, no further program starts, and the run ends with the user's
// cancel.
TEST_F(Examination, TerminationStopsTheRun) {
    script("builds/a/slow.sh", "touch " + kRoot + "/slow-started; exec sleep 30");
    script("builds/a/next.sh", "touch " + kRoot + "/next-ran; exit 1");
    ComponentsExamine x = examine({ex("pre_any", "slow", "slow.sh"), ex("pre_any", "next", "next.sh")});

    std::atomic<bool> done{false};
    std::thread requester([&] {
        while (!done && !exists(kRoot + "/slow-started"))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Progress::signalReceived(SIGINT);
    });
    const auto started = std::chrono::steady_clock::now();
    const error e = comptest::caught([&] { x.doPreExamine(); });
    done = true;
    requester.join();

    EXPECT_TRUE(e.canceled());
    EXPECT_NE(e.message().find("Interrupted by user"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ASSERT_EQ(x.getPreResults().size(), 1u);
    EXPECT_EQ(x.getPreResults()[0].name, "slow");
    EXPECT_FALSE(x.getPreResults()[0].critical);
    EXPECT_TRUE(log.has("slow.sh'] with code 15\n"));
    EXPECT_FALSE(exists(kRoot + "/next-ran"));
    EXPECT_TRUE(leftoverPrivateDirs().empty());
}

// From a mirror the scripts are downloaded first. A file in the way of one
// download makes the file layer throw its own exception: that entry is
// recorded as not launched and the next one still runs.
TEST_F(Examination, RemoteSourceAndAThrowingEntry) {
    testsrv::HttpServer http(kRoot + "/http");
    http.put("builds/a/warn.sh", "#!/bin/sh\necho remote >&2\nexit 1\n");
    http.put("builds/a/blocked.sh", "#!/bin/sh\nexit 1\n");
    // A non-empty directory where the download has to go.
    fileops::create_directory(kRoot + "/dl/builds/a/blocked.sh/inside");
    const auto previousWait = Downloader::setWaitFunction([](unsigned) {});
    Downloader::setTries(1);

    FileFetcher remote(http.url("products.inf3"), kRoot + "/dl");
    auto c = component(product, "base", CdComponent::MODE_INSTALL, REQ_INSTALL);
    c->getExamines() = {ex("pre_any", "blocked", "blocked.sh"), ex("pre_any", "warn", "warn.sh")};
    manager.addNode(c);
    ComponentsExamine x(&manager, &remote);
    EXPECT_FALSE(x.doPreExamine());
    Downloader::setWaitFunction(previousWait);
    Downloader::setTries(3);

    const auto results = byName(x.getPreResults());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results.at("blocked").error.rfind("Failed to launch the checking script 'blocked.sh'.\n", 0),
              0u)
        << results.at("blocked").error;
    EXPECT_FALSE(results.at("blocked").critical);
    EXPECT_EQ(results.at("warn").error, "remote\n");
    EXPECT_TRUE(exists(kRoot + "/dl/builds/a/warn.sh"));
}

TEST(ExamineFormatter, Text) {
    ExamineResultFormatter f;
    EXPECT_EQ(f.format({}), "");
    EXPECT_EQ(f.formatLine("  x \t\r\v\f"), "    x");
    const examine_results_t results = {
        {"quiet", "output is not shown\n", "", false},
        {"loud", "", "first   \nsecond\t\n", true},
        {"launch", "", "Failed to launch the checking script 'x.sh'.\nwhy\n", false},
    };
    EXPECT_EQ(f.format(results),
              "quiet\n"
              "loud\n  first\n  second\n"
              "launch\n  Failed to launch the checking script 'x.sh'.\n  why\n");
}

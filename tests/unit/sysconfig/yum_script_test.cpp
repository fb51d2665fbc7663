// The carried yum script, run under python3 against a stand-in of yum's
// Python interface (tests/fixtures/sysconfig/fakeyum) that answers from a
// scenario and records every call. yum itself is not available on a Debian
// machine; the script's contract (options, exit codes, outputs, conflict
// removal, retries) is what these tests hold it to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "installer/sysconfig/YumScript.h"
#include "unit/package_model_support.h"

namespace {

using pmtest::lines_of;
using pmtest::slurp;
using pmtest::spit;

const std::string kDir = "/tmp/yum_script_test";

// The system's Python 3 (a version manager's shim on PATH costs seconds per
// start).
std::string python3() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

std::string fakeYum() { return std::string(CADRELLE_SOURCE_DIR) + "/tests/fixtures/sysconfig/fakeyum"; }

struct Result {
    int code = -1;
    std::string out, err, log, record;
    bool recorded(const std::string& piece) const { return record.find(piece) != std::string::npos; }
    int count(const std::string& piece) const {
        int n = 0;
        for (std::string::size_type at = 0; (at = record.find(piece, at)) != std::string::npos; ++at) ++n;
        return n;
    }
};

// Writes the carried script, runs it with the scenario and the arguments
// (a "LOG" argument stands for the log file) and collects what it left.
Result runScript(const std::string& scenario, const std::string& args, const std::string& logBefore = "") {
    pmtest::run("rm -rf " + kDir + " && mkdir -p " + kDir);
    if (!logBefore.empty()) spit(kDir + "/log", logBefore);
    const std::string script = kDir + "/yum_install";
    yum_script::writeTo(script);
    spit(kDir + "/scenario.json", scenario.empty() ? "{}" : scenario);
    std::string a = args;
    for (std::string::size_type at; (at = a.find("LOG")) != std::string::npos;) a.replace(at, 3, kDir + "/log");
    int status = 0;
    pmtest::run("cd " + kDir + " && PYTHONDONTWRITEBYTECODE=1 FAKEYUM_SCENARIO=scenario.json FAKEYUM_RECORD=record PYTHONPATH=" + fakeYum() +
                    " " + python3() + " " + script + " " + a + " >out 2>err",
                &status);
    Result r;
    r.code = status;
    r.out = slurp(kDir + "/out");
    r.err = slurp(kDir + "/err");
    r.log = slurp(kDir + "/log");
    r.record = slurp(kDir + "/record");
    return r;
}

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

}  // namespace

TEST(YumScript, CarriedAndWrittenOwnerOnly) {
    const std::string text = yum_script::text();
    EXPECT_EQ(text.rfind("#!/usr/bin/python -Estt\n", 0), 0u);
    pmtest::run("rm -rf " + kDir + " && mkdir -p " + kDir);
    yum_script::writeTo(kDir + "/sub/yum_install");
    struct stat st;
    ASSERT_EQ(::stat((kDir + "/sub/yum_install").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(slurp(kDir + "/sub/yum_install"), text);
    // Valid for the Python 3 here and, where one is installed, Python 2.
    spit(kDir + "/check.py", text);
    int rc = 0;
    pmtest::run(python3() + " -m py_compile " + kDir + "/check.py", &rc);
    EXPECT_EQ(rc, 0);
    pmtest::run("python2.7 -c pass >/dev/null 2>&1", &rc);
    if (rc == 0) {
        pmtest::run("python2.7 -m py_compile " + kDir + "/check.py", &rc);
        EXPECT_EQ(rc, 0) << "python2.7";
    }
}

// Exit codes: 0 success, 2 no enabled repository, 1 any other failure.
// A usage error must not exit 0 (an empty successful resolution) nor 2.
TEST(YumScript, ExitCodesAndOptionContract) {
    struct Case {
        const char* label;
        const char* scenario;
        const char* args;
        int code;
    } cases[] = {
        {"set-up only", "", "", 0},
        {"help", "", "--help", 0},
        {"unknown option", "", "--bogus", 1},
        {"tries not a number", "", "-s -t many", 1},
        {"missing option argument", "", "-s -i", 1},
        {"no enabled repository", R"({"repos": {"off": false}})", "-s -i a", 2},
        {"unknown package", R"({"available": []})", "-s -i nosuch", 1},
        {"unknown -e repository", "", "-e nosuch", 1},
    };
    for (const Case& c : cases) {
        Result r = runScript(c.scenario, c.args);
        EXPECT_EQ(r.code, c.code) << c.label << "\n" << r.err;
    }
}

TEST(YumScript, NoEnabledRepositoryIsCheckedBeforeTheRunsOwn) {
    // A repository disabled in its file does not count, even when -e names it.
    Result r = runScript(R"({"repos": {"cadrelle-1": false}})", "-l LOG -e cadrelle-1 -s -i a");
    EXPECT_EQ(r.code, 2);
    const std::string text = "There are no enabled Yum repositories, installation is not possible.";
    EXPECT_TRUE(has(r.log, text)) << r.log;
    EXPECT_TRUE(has(r.err, text));
    EXPECT_FALSE(r.recorded("enableRepo"));

    // With one enabled repository the run's own are enabled and nothing else
    // happens without a mode.
    r = runScript(R"({"repos": {"base": true, "cadrelle-1": false}})", "-e cadrelle-1");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.recorded(R"({"event": "enableRepo", "repo": "cadrelle-1"})"));
    EXPECT_FALSE(r.recorded("buildTransaction"));
}

TEST(YumScript, ResolveModeLists) {
    // No packages: two empty groups after yum's own output.
    Result r = runScript("", "-s");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "\n\n");

    // Installs and updates with "+", erasures with "-", in yum's order;
    // packages after the options are installs too; "@" splits off the arch
    // at the last "@".
    r = runScript(R"({"available": ["a", "b@x", "c", "up"], "installed": ["up", "gone"]})",
                  "-s -i a@i686 -i b@x@x86_64 -r gone -i up c");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "+ a\n+ b@x\n+ up\n+ c\n- gone\n");
    EXPECT_TRUE(r.recorded(R"({"arch": "i686", "event": "install", "name": "a"})"));
    EXPECT_TRUE(r.recorded(R"({"arch": "x86_64", "event": "install", "name": "b@x"})"));
    EXPECT_TRUE(r.recorded(R"({"arch": null, "event": "install", "name": "c"})"));
    EXPECT_TRUE(r.recorded(R"({"arch": null, "event": "remove", "name": "gone"})"));

    // -o takes the lists instead of standard output.
    r = runScript(R"({"available": ["a"]})", "-s -o " + kDir + "/resolved -i a");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(slurp(kDir + "/resolved"), "+ a\n\n");
    EXPECT_FALSE(has(r.out, "+ a"));
}

TEST(YumScript, ConflictsAreResolvedByRemovingWhatIsNotToBeInstalled) {
    // Whether yum names the packages of a problem or only says so in its
    // message, the installed side of the conflict goes.
    for (const char* named : {"true", "false"}) {
        Result r = runScript(std::string(R"({"available": ["a", "new"], "installed": ["old"],
                                             "conflicts": [["new", "old"]], "problem_packages": )") +
                                 named + "}",
                             "-s -l LOG -i a -i new");
        EXPECT_EQ(r.code, 0) << named << "\n" << r.err;
        EXPECT_EQ(r.out, "+ a\n+ new\n- old\n") << named;
        EXPECT_TRUE(has(r.log, "Attempt to remove 'new' to resolve conflict has failed")) << r.log;
        EXPECT_TRUE(has(r.log, "Attempt to remove 'old' to resolve conflict has succeeded")) << r.log;
    }

    // Both sides among the packages to install: five passes, then failure.
    Result r = runScript(R"({"available": ["a", "b"], "conflicts": [["a", "b"]], "problem_packages": true})",
                         "-s -l LOG -i a -i b");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.count("buildTransaction"), 6);
    EXPECT_TRUE(has(r.err, "Failed to solve dependencies:\na conflicts with b")) << r.err;
    EXPECT_FALSE(has(r.err, "Traceback"));
    EXPECT_TRUE(has(r.log, "Traceback")) << r.log;
    EXPECT_FALSE(has(r.out, "+ a"));
}

TEST(YumScript, MarkingRetriesMetadataFailures) {
    Result r = runScript(R"({"available": ["a"], "mark_failures": 2})", "-s --tries=3 -l LOG -i a");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "+ a\n\n");
    EXPECT_EQ(r.count(R"("event": "install")"), 3);
    EXPECT_TRUE(has(r.log, "Failed to install a:"));
    EXPECT_TRUE(has(r.log, "Error while downloading packages metainfo: Cannot retrieve repository metadata "
                           "(repomd.xml). Trying again."));

    r = runScript(R"({"available": ["a"], "mark_failures": 2})", "-s -t 2 -l LOG -i a");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.count(R"("event": "install")"), 2);
    EXPECT_TRUE(has(r.log, "Number of retries is exceeded.")) << r.log;
    EXPECT_TRUE(has(r.err, "YumBaseError: Cannot retrieve repository metadata")) << r.err;
}

TEST(YumScript, PerformMode) {
    struct Case {
        const char* label;
        const char* scenario;
        const char* args;
        int code;
        int transactions;
        const char* logged;
    } cases[] = {
        {"success", R"({"available": ["a"]})", "-p -l LOG -i a", 0, 1, ""},
        {"nothing to mark", R"({"installed": []})", "-p -l LOG -r absent", 0, 0, ""},
        {"download failure retried", R"({"available": ["a"], "perform_failures": ["download_pkgs", ""]})",
         "-p -l LOG -i a", 0, 2,
         "Error while preparing to install packages: failure in phase download_pkgs. Trying again."},
        {"retries spent", R"({"available": ["a"], "perform_failures": ["download", "download"]})",
         "-p -t 2 -l LOG -i a", 1, 2, "Number of retries is exceeded."},
        {"failure while installing is not retried",
         R"({"available": ["a"], "perform_failures": ["transaction", ""]})", "-p -l LOG -i a", 1, 1,
         "Fatal error during packages installation: failure in phase transaction"},
        {"scriptlet errors", R"({"available": ["a"], "return_code": 1})", "-p -l LOG -i a", 1, 1, ""},
    };
    for (const Case& c : cases) {
        Result r = runScript(c.scenario, c.args);
        EXPECT_EQ(r.code, c.code) << c.label << "\n" << r.err;
        EXPECT_EQ(r.count("processTransaction"), c.transactions) << c.label;
        EXPECT_TRUE(has(r.log, c.logged)) << c.label << "\n" << r.log;
    }

    // One line per package step; yum's repeated report of a step is left out.
    Result r = runScript(R"({"available": ["a", "b"], "installed": ["b", "c"]})", "-p -i a -i b -r c");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Installing: a.x86_64 [1/3]\nUpdating: b.x86_64 [2/3]\nErasing: c.x86_64 [3/3]\n");

    r = runScript(R"({"available": ["a"], "return_code": 1})", "-p -i a");
    EXPECT_TRUE(has(r.err, "Scriptlet or other non-fatal errors occurred during transaction.")) << r.err;
}

// Log lines go to the -l file and standard error; debug lines only to the
// file, unless -v sends them where log lines go.
TEST(YumScript, LogAndDebugLines) {
    const std::string scenario = R"({"available": ["a"]})";
    const std::string debug = "processTransaction event: 40 (Running Transaction)";

    Result r = runScript(scenario, "-p -l LOG -i a");
    EXPECT_TRUE(has(r.log, debug)) << r.log;
    EXPECT_FALSE(has(r.err, debug));

    r = runScript(scenario, "-p -v -l LOG -i a");
    EXPECT_TRUE(has(r.log, debug));
    EXPECT_TRUE(has(r.err, debug));

    r = runScript(scenario, "-p -v -i a");
    EXPECT_TRUE(has(r.err, debug));

    // The log file is the installer's own: appended to, not replaced.
    r = runScript(R"({"repos": {}})", "-l LOG", "earlier\n");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.log.rfind("earlier\nThere are no enabled Yum repositories", 0), 0u) << r.log;
}

// The Options object: defaults, the order of its five sources, the
// conflict-guarding setters, release tiers, the environment, the
// process-wide instance, secrets in logs and relaunch command lines.
#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>

#include "common/base/StringUtils.h"
#include "installer/driver/driver.h"
#include "unit/options_test_helpers.h"

using namespace optest;

namespace {

// Checks how an Options object comes to hold its values and what it reveals about them. A
// default-constructed object gives the bare defaults and is then driven through its setters, while
// one built from an argument vector works through its sources, so files and environment variables
// must be in place before it is constructed. The later tests cover masked and relaunch command
// lines, the last of them by letting a real shell start a script. Environment, files, driver
// arguments and the process-wide instance outlive a single object, so tests that touch them depend
// on a reset.
class OptionsObject : public OptionsTest {};

// These are the values that other sources start from. No tier has been chosen yet, so
// releaseTiersDefault is true beside the three built-in tiers.
TEST_F(OptionsObject, DefaultsOnly) {
    Options o;
    EXPECT_EQ(o.workMode, 0);
    EXPECT_EQ(o.action, 0);
    // Both sides go through SourceUrl, so the check holds whatever form str() gives the address.
    EXPECT_EQ(o.source.str(), SourceUrl(Options::defaultSource()).str());
    EXPECT_EQ(o.target, "/root/tessaline");
    EXPECT_EQ(o.releaseTiers, (std::list<std::string>{"stable", "release", "current"}));
    EXPECT_TRUE(o.releaseTiersDefault);
    EXPECT_EQ(o.proxy.host, "");
    EXPECT_EQ(o.proxy.port, 3128);
    EXPECT_TRUE(o.useOrvikUpdates);
    EXPECT_TRUE(o.openBrowser);
    EXPECT_EQ(o.downloadTries, 3);
    EXPECT_GT(o.terminalWidth, 0u);
    EXPECT_FALSE(o.debug);
}

TEST_F(OptionsObject, NoArgumentsIsTheConsoleWizard) {
    Argv a{};
    Options o(a.argc(), a.argv());
    EXPECT_EQ(o.workMode, 0);
    EXPECT_EQ(o.action, 0);
    EXPECT_TRUE(o.command.empty());
}

// Later sources override earlier ones field by field:
// defaults < rc file < environment < settings file < command line.
TEST_F(OptionsObject, SourcesApplyInOrder) {
    // A row describes any mix of sources plus one check; a file or variable that a row does not
    // give is not written at all.
    struct Case {
        const char* what;
        std::string rc;                                     // rc file text
        std::vector<std::pair<const char*, const char*>> env;
        std::string ini;                                    // options.ini text
        std::vector<std::string> args;
        // A predicate rather than an expected value, because the rows look at different fields.
        std::function<bool(const Options&)> check;
    } cases[] = {
        {"rc over default", "TARGET=/rc\n", {}, "", {}, [](const Options& o) { return o.target == "/rc"; }},
        {"command line over rc", "TARGET=/rc\n", {}, "", {"--target=/cli"},
         [](const Options& o) { return o.target == "/cli"; }},
        {"env debug over rc no", "DEBUG=no\n", {{"ORVIK_INSTALLER_DEBUG", ""}}, "", {},
         [](const Options& o) { return o.debug; }},
        {"absent env leaves rc yes", "DEBUG=yes\n", {}, "", {}, [](const Options& o) { return o.debug; }},
        {"rc password, env password wins", "PROXY_PASSWORD=rc\n", {{"CADRELLE_PROXY_PASSWORD", "env"}}, "", {},
         [](const Options& o) { return o.proxy.password == "env"; }},
        {"command-line password wins over env", "", {{"CADRELLE_PROXY_PASSWORD", "env"}}, "",
         {"--proxy-password=cli"}, [](const Options& o) { return o.proxy.password == "cli"; }},
        {"env start page, then service-mode", "", {{"CD_WEB_UI_DEFAULT_PAGE_OVERRIDE", "summary"}}, "",
         {"--service-mode=components"}, [](const Options& o) { return o.webUiDefaultPage == "components"; }},
        {"env start page alone", "", {{"CD_WEB_UI_DEFAULT_PAGE_OVERRIDE", "summary"}}, "", {},
         [](const Options& o) { return o.webUiDefaultPage == "summary"; }},
        {"status cookie", "", {{"CADRELLE_STATUS_COOKIE", "c00k1e"}}, "", {},
         [](const Options& o) { return o.statusCookie == "c00k1e"; }},
        {"settings file, set-option replaces same name", "", {}, "[orvik]\na=file\nb=file\n",
         {"--set-option", "a=cli"},
         [](const Options& o) {
             // Settings merge by name: the command line replaces a with cli, while b keeps its
             // value from the file.
             return o.productSettings.at("orvik").at("a") == "cli" && o.productSettings.at("orvik").at("b") == "file";
         }},
        {"rc tiers beat WEB_SECRET", "RELEASE_TIERS_FILTER=beta\n", {{"WEB_SECRET", "s"}}, "", {},
         [](const Options& o) { return o.releaseTiers == std::list<std::string>{"beta"}; }},
        {"WEB_SECRET narrows default tiers", "", {{"WEB_SECRET", "s"}}, "", {},
         [](const Options& o) { return o.releaseTiers == std::list<std::string>{"stable", "release"}; }},
        {"command-line tier beats WEB_SECRET", "", {{"WEB_SECRET", "s"}}, "", {"--tier=rc"},
         [](const Options& o) { return o.releaseTiers == std::list<std::string>{"rc"}; }},
        {"empty WEB_SECRET leaves default tiers", "", {{"WEB_SECRET", ""}}, "", {},
         [](const Options& o) { return o.releaseTiersDefault && o.releaseTiers.size() == 3; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs a fresh start because files are written only when the row has text for
        // them. Without the reset, the rc file with the beta tier would still be there in the next
        // row, and its WEB_SECRET would not get to narrow the default tiers.
        SetUp();
        if (!c.rc.empty()) writeFile(rcPath(), c.rc);
        if (!c.ini.empty()) writeFile(Options::componentSettingsPath(), c.ini);
        // The final 1 makes setenv replace a value that the test run may have inherited.
        for (const auto& e : c.env) setenv(e.first, e.second, 1);
        Argv a(c.args);
        // The constructor reads the sources itself, so nothing may be written after this point.
        Options o(a.argc(), a.argv());
        EXPECT_TRUE(c.check(o));
    }
}

// The password is handed over in the environment and removed during construction, so programs
// started afterwards do not inherit it.
TEST_F(OptionsObject, ProxyPasswordLeavesTheEnvironment) {
    setenv(Options::PROXY_PASSWORD_ENV, "handed-over", 1);
    Argv a{};
    Options o(a.argc(), a.argv());
    EXPECT_EQ(o.proxy.password, "handed-over");
    EXPECT_EQ(getenv(Options::PROXY_PASSWORD_ENV), nullptr);
}

// A mode may be set again to the same number, but a different one raises an error that names both
// the refused option and the one that set the mode before.
TEST_F(OptionsObject, SetWorkMode) {
    Options o;
    o.setWorkMode("console-interface", 0);
    o.setWorkMode("web-interface", 2);  // mode 0 counts as not set
    EXPECT_EQ(o.workMode, 2);
    // errorOf returns the text of the error thrown by the call, which ends in a line end, or an
    // empty text when nothing is thrown.
    EXPECT_EQ(errorOf([&] { o.setWorkMode("version", 5); }),
              rcfile::text(msgkey::err_cmd_override, "version", "web-interface") + "\n");

    Options m;
    m.setWorkMode("mirror-os", 3);
    m.setWorkMode("mirror-os", 3);
    EXPECT_EQ(m.workMode, 3);
    // Caught by hand because errorOf gives only the text, and the classification numbers are
    // checked here as well.
    try {
        m.setWorkMode("web-interface", 2);
        FAIL();
    } catch (const error& e) {
        EXPECT_EQ(e.eclass, 2);
        EXPECT_EQ(e.rep, 1);
        EXPECT_EQ(e.sys, 1);
        EXPECT_EQ(e.supp, 2);
    }
}

// Actions 8 and 9 may be combined in either order and 8 remains; other differing actions conflict.
// The remembered option is the first setter: after a=9 and b=8 the action is 8, yet c=7 is
// reported against a, not b.
TEST_F(OptionsObject, SetActionDryRunWinsAndConflictsNameTheSetterMemory) {
    struct Case {
        std::vector<std::pair<const char*, int>> calls;
        // Looked at only in rows without a conflict.
        int action;
        std::string conflict;  // "" none, else "this|previous"
    } cases[] = {
        {{{"a", 9}, {"b", 8}}, 8, ""},
        {{{"a", 8}, {"b", 9}}, 8, ""},
        {{{"a", 8}, {"b", 9}, {"c", 9}}, 8, ""},
        {{{"a", 4}, {"b", 4}}, 4, ""},
        {{{"a", 4}, {"b", 7}}, 0, "b|a"},
        {{{"a", 9}, {"b", 8}, {"c", 7}}, 0, "c|a"},
    };
    for (const auto& c : cases) {
        Options o;
        std::string m = errorOf([&] {
            // The loop runs inside errorOf, so the first refused call ends the row and its later
            // calls are not made.
            for (const auto& call : c.calls) o.setAction(call.first, call.second);
        });
        // Setting an action also selects working mode 1. This holds for the conflict rows too,
        // since their first call has already succeeded.
        EXPECT_EQ(o.workMode, 1);
        if (c.conflict.empty()) {
            EXPECT_EQ(m, "");
            EXPECT_EQ(o.action, c.action);
        } else {
            // The part before the bar is the refused option and the part after it the earlier one:
            // "b|a" has its bar at 1 and gives b and a.
            auto bar = c.conflict.find('|');
            EXPECT_EQ(m, rcfile::text(msgkey::err_cmd_override, c.conflict.substr(0, bar), c.conflict.substr(bar + 1)) + "\n");
        }
    }
    // An action also names the working mode's setter for a later conflict.
    Options o;
    o.setAction("show-releases", 4);
    EXPECT_EQ(errorOf([&] { o.setWorkMode("web-interface", 2); }),
              rcfile::text(msgkey::err_cmd_override, "web-interface", "show-releases") + "\n");
}

// Mode and setter name are kept per product, so install-everything for the unnamed product does
// not clash with the upgrade mode for p.
TEST_F(OptionsObject, SetProductModePerProduct) {
    Options o;
    o.setProductMode("", "install-everything", 1);
    o.setProductMode("", "install-everything", 1);
    o.setProductMode("p", "upgrade-installed-components", 3);
    EXPECT_EQ(o.productRequests[""].mode, 1u);
    EXPECT_EQ(o.productRequests["p"].mode, 3u);
    // The earlier option named here is the one used for p, which shows that setter names are not
    // shared between products.
    EXPECT_EQ(errorOf([&] { o.setProductMode("p", "installation-type", 4); }),
              rcfile::text(msgkey::err_cmd_override, "installation-type", "upgrade-installed-components") + "\n");
    // A lookup of a missing product makes an empty request.
    EXPECT_EQ(o.productRequests["new"].mode, 0u);
    EXPECT_TRUE(o.productRequests["new"].componentsToAdd.empty());
}

// The kind decides which fields are completed or dropped. Kind 0 without a product gets orvik,
// kind 1 discards the release given with it, and kind 2 keeps the release and leaves the product
// unnamed.
TEST_F(OptionsObject, ReleaseRequests) {
    Options o;
    o.addReleaseRequest("x", 0, "", "");
    o.addReleaseRequest("x", 1, "loomsite", "ignored");
    o.addReleaseRequest("x", 2, "", "rel-1");
    ASSERT_EQ(o.releaseRequests.size(), 3u);
    // Requests are walked in the order they were added.
    auto it = o.releaseRequests.begin();
    EXPECT_EQ(it->productId, "orvik");
    EXPECT_EQ(it->kind, 0);
    ++it;
    EXPECT_EQ(it->productId, "loomsite");
    EXPECT_EQ(it->releaseId, "");
    ++it;
    EXPECT_EQ(it->productId, "");
    EXPECT_EQ(it->releaseId, "rel-1");
    // Product ids are compared exactly, so Orvik with a capital is not found. The unnamed product
    // counts as selected because of the third request.
    EXPECT_TRUE(o.isProdIDSelected("orvik"));
    EXPECT_TRUE(o.isProdIDSelected(""));
    EXPECT_FALSE(o.isProdIDSelected("Orvik"));
}

// The text is cut at commas and nothing else is tidied: blanks stay in the names, and neighbouring
// commas leave an empty name, so "stable,,current" gives three entries.
TEST_F(OptionsObject, ReleaseTierSplitting) {
    struct Case {
        const char* text;
        std::list<std::string> tiers;
    } cases[] = {
        {"", {}},
        {"stable", {"stable"}},
        {"stable,,current", {"stable", "", "current"}},
        {"a,", {"a", ""}},
        {",a", {"", "a"}},
        {" a , b", {" a ", " b"}},
    };
    for (const auto& c : cases) {
        Options o;
        o.setReleaseTiers(c.text);
        EXPECT_EQ(o.releaseTiers, c.tiers) << c.text;
        // Setting tiers clears the default flag whatever the resulting list looks like.
        EXPECT_FALSE(o.releaseTiersDefault);
    }
    Options o;
    // Takes a ready-made list, so no splitting happens, but the default flag is cleared in the
    // same way.
    o.setReleaseTierList({"x", "y"});
    EXPECT_EQ(o.releaseTiers, (std::list<std::string>{"x", "y"}));
    EXPECT_FALSE(o.releaseTiersDefault);
}

// A background run needs action 9, XML output and noDaemon off, all at once. The steps change one
// condition at a time.
TEST_F(OptionsObject, BackgroundRun) {
    Options o;
    o.action = 9;
    EXPECT_FALSE(o.isBackgroundRun());
    o.xmlOutput = true;
    EXPECT_TRUE(o.isBackgroundRun());
    o.noDaemon = true;
    EXPECT_FALSE(o.isBackgroundRun());
    // Put back so that the next check can fail only because of the action.
    o.noDaemon = false;
    o.action = 8;
    EXPECT_FALSE(o.isBackgroundRun());
}

// A completion request needs working mode 8, the completion option among the parsed ones, and
// debug off.
TEST_F(OptionsObject, CompletionRequest) {
    namespace po = boost::program_options;
    Options o;
    o.workMode = 8;
    EXPECT_FALSE(o.isCompletionRequest());
    // Inserted straight into the map without running the parser; the final false marks the value
    // as given rather than defaulted.
    o.parsedOptions.insert({"completion", po::variable_value(boost::any(true), false)});
    EXPECT_TRUE(o.isCompletionRequest());
    o.debug = true;
    EXPECT_FALSE(o.isCompletionRequest());
    o.debug = false;
    o.workMode = 9;
    EXPECT_FALSE(o.isCompletionRequest());
}

// Values may be stored as a list or as a single string, and both come back as a flat list. Each
// stored value is split at commas: "a,b" and "c" become a, b, c.
TEST_F(OptionsObject, CollectListOptionSplitsEveryValue) {
    namespace po = boost::program_options;
    po::variables_map vm;
    vm.insert({"components", po::variable_value(boost::any(std::vector<std::string>{"a,b", "c"}), false)});
    vm.insert({"preset", po::variable_value(boost::any(std::string("Full")), false)});
    EXPECT_EQ(collectListOption(vm, "components"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(collectListOption(vm, "preset"), (std::vector<std::string>{"Full"}));
    // An option that was not given yields an empty list instead of an error.
    EXPECT_TRUE(collectListOption(vm, "with").empty());
}

// The only test in this program that calls Options::instance(): the object
// is made once per process.
TEST_F(OptionsObject, FailedConstructionLeavesDefaultsOnlyInstance) {
    // The rc file and --target both name a directory, so the default target seen later proves that
    // neither value survived the failed construction.
    writeFile(rcPath(), "TARGET=/rc\n");
    Argv a{"--show-releases", "--no-such-option", "--target=/cli"};
    // instance() takes no parameters and finds its command line through the driver.
    driver::setArguments(a.argc(), a.argv());
    // Keeps anything printed by the failing construction out of the test output; the captured text
    // is dropped.
    testing::internal::CaptureStderr();
    EXPECT_THROW(Options::instance(), error);
    testing::internal::GetCapturedStderr();
    // The second call does not throw again: it returns an object with defaults, and further calls
    // return that same object.
    Options& o = Options::instance();
    EXPECT_EQ(&o, &Options::instance());
    EXPECT_EQ(o.workMode, 0);
    EXPECT_EQ(o.action, 0);
    EXPECT_EQ(o.target, "/root/tessaline");
    EXPECT_EQ(o.source.str(), SourceUrl(Options::defaultSource()).str());
    EXPECT_EQ(o.releaseTiers.size(), 3u);
    // The driver's arguments are process-wide, so they are cleared for the tests that follow.
    driver::setArguments(0, nullptr);
}

// Secret options are recognised by shortened names too. The password is masked whole, even if the
// next word looks like an option, while a setting keeps its name: pass=secret becomes pass= and
// the mask. A setting without an equals sign is masked entirely, because there is no name to tell
// apart. Ordinary options and stray words pass through unchanged.
TEST_F(OptionsObject, MaskedArguments) {
    const std::string M = Options::SECRET_MASK;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> masked;
    } cases[] = {
        {{"--proxy-password", "pw"}, {"--proxy-password", M}},
        {{"--proxy-password=pw"}, {"--proxy-password=" + M}},
        {{"--proxy-pass=pw", "--debug"}, {"--proxy-pass=" + M, "--debug"}},
        {{"--proxy-pa", "pw"}, {"--proxy-pa", M}},
        {{"--proxy-password", "--looks-like-an-option"}, {"--proxy-password", M}},
        {{"--proxy-p", "pw"}, {"--proxy-p", M}},  // ambiguous: refused, still masked
        {{"--proxy-port", "8080", "--proxy-user", "bob"}, {"--proxy-port", "8080", "--proxy-user", "bob"}},
        {{"--set-option", "pass=secret"}, {"--set-option", "pass=" + M}},
        {{"--set-option=pass=secret"}, {"--set-option=pass=" + M}},
        {{"--set-opt", "token"}, {"--set-opt", M}},
        {{"--debug", "stray", "--proxy-pass", "pw"}, {"--debug", "stray", "--proxy-pass", M}},
        // The command grammar: the settings option takes several words.
        {{"install", "--options", "a=1", "b=2", "--debug", "--proxy-password", "pw"},
         {"install", "--options", "a=" + M, "b=" + M, "--debug", "--proxy-password", M}},
        {{"install", "--opt=a=1", "b=2"}, {"install", "--opt=a=" + M, "b=" + M}},
        {{"install", "--proxy-pass=pw", "--target", "t"}, {"install", "--proxy-pass=" + M, "--target", "t"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Argv a(c.args);
        // Rows omit the program name, so withProgram adds it to the expected side.
        EXPECT_EQ(Options::maskedArguments(a.argc(), a.argv()), withProgram(c.masked));
    }
    Argv a{"--proxy-pass", "pw", "--debug"};
    // A blank follows every word, including the last.
    EXPECT_EQ(startUpCommandLine(a), "cadrelle --proxy-pass " + M + " --debug ");
}

// The password option goes together with its value, in both the joined and the two-word form; in
// "--proxy-pa --x" the second word is the value and goes too. Everything else keeps its order, and
// settings are passed on unmasked because the new process needs them.
TEST_F(OptionsObject, RelaunchArgumentsLeaveThePasswordOut) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> kept;
    } cases[] = {
        {{"--proxy-password", "pw", "--debug"}, {"--debug"}},
        {{"--debug", "--proxy-pass=pw"}, {"--debug"}},
        {{"--debug", "stray", "--proxy-password", "pw", "x"}, {"--debug", "stray", "x"}},
        {{"--proxy-pa", "--x", "--proxy-host=h"}, {"--proxy-host=h"}},
        {{"--set-option", "a=1", "--proxy-port=1"}, {"--set-option", "a=1", "--proxy-port=1"}},
        {{"install", "--proxy-password", "pw", "--options", "a=1"}, {"install", "--options", "a=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Argv a(c.args);
        EXPECT_EQ(Options::relaunchArguments(a.argc(), a.argv()), withProgram(c.kept));
    }
}

// Secrets given on the command line, in the rc file, in the environment
// and in the settings file never reach the log file.
TEST_F(OptionsObject, SecretsStayOutOfTheLogFile) {
    // Created before anything is logged, so the text read at the end covers the start-up line as
    // well as the construction.
    DebugLogFile log("/tmp/options-secrets.log");

    // Every secret in this test contains s3cret, so a single search of the log covers all the
    // sources.
    writeFile(rcPath(), "PROXY_USER=bob\nPROXY_PASSWORD=\"rc-s3cret\"\n");
    writeFile(Options::componentSettingsPath(), "[orvik]\npass=\"ini-s3cret\"\n");
    setenv(Options::PROXY_PASSWORD_ENV, "env-s3cret", 1);
    // --select-product-id applies to the settings after it: pass goes to the default product
    // orvik, token to p.
    Argv a{"--proxy-pass=cli-s3cret", "--set-option", "pass=opt-s3cret", "--select-product-id=p",
           "--set-option=token=tok-s3cret", "--debug"};
    // What the start-up writes first: the masked command line.
    Log(1) << "Command line arguments: " << startUpCommandLine(a);
    Options o(a.argc(), a.argv());

    // The object holds the real values; masking concerns only what is written to the log.
    EXPECT_EQ(o.proxy.password, "cli-s3cret");
    EXPECT_EQ(o.productSettings["orvik"]["pass"], "opt-s3cret");
    EXPECT_EQ(o.productSettings["p"]["token"], "tok-s3cret");

    const std::string text = log.text();
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    // These checks also make sure the lines were logged at all, since an empty log would pass the
    // search above.
    EXPECT_NE(text.find("--proxy-pass=********"), std::string::npos) << text;
    EXPECT_NE(text.find("--set-option pass=********"), std::string::npos) << text;
    EXPECT_NE(text.find("'PROXY_PASSWORD' = '********'"), std::string::npos) << text;
    EXPECT_NE(text.find("'PROXY_USER' = 'bob'"), std::string::npos) << text;
    EXPECT_NE(text.find("read options.ini: 'pass' = '********'"), std::string::npos) << text;
}

// Runs the line through /bin/sh -c in dir; the program it starts records
// its argument vector (NUL-separated) and the handed-over password.
std::vector<std::string> runRelaunch(const std::string& line, const std::string& dir) {
    pid_t pid = fork();
    if (pid == 0) {
        // The script writes its output files by relative name, so the working directory decides
        // where they land.
        if (chdir(dir.c_str()) != 0) _exit(126);
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        // _exit ends the child without running the test program's exit handlers or flushing its
        // copied output buffers a second time.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string raw = slurp(dir + "/argv.out");
    std::vector<std::string> out;
    std::string::size_type start = 0, nul;
    // Each argument ends with a NUL, so empty arguments survive: a, NUL, NUL, b, NUL is read as a,
    // an empty word and b.
    while ((nul = raw.find('\0', start)) != std::string::npos) {
        out.push_back(raw.substr(start, nul - start));
        start = nul + 1;
    }
    return out;
}

TEST_F(OptionsObject, RelaunchCommandLineGivesTheSameArgumentVector) {
    const std::string dir = "/tmp/relaunch dir-é 'q'";
    fileops::create_directory(dir);
    // The program path needs quoting as much as its arguments do: blanks, quotes, non-ASCII
    // letters and a command substitution.
    const std::string program = dir + "/installer ü$(touch p)";
    // printf repeats its format for each argument, so each one is followed by a NUL. The form
    // ${NAME-unset} prints unset only if the variable does not exist, not if it is empty.
    writeFile(program,
              "#!/bin/sh\n"
              "printf '%s\\0' \"$0\" \"$@\" > argv.out\n"
              "printf '%s' \"${CADRELLE_PROXY_PASSWORD-unset}\" > env.out\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);

    // Words that a shell would alter if they were not quoted, among them substitutions, globs, a
    // tilde, a line end and bytes that are not valid UTF-8.
    const std::vector<std::string> args = {
        "--target", "it's here", "--notify-email=$(touch x)", "--source", "/tmp/dir-ü/файл",
        "--proxy-pass=pw-s3cret", "--set-option", "pass=`touch y`", "--proxy-password", "pw2-s3cret",
        "a\"b\\c", "tab\there", "new\nline", "!hist", "*", "~", "", "--ext-catalog-url=${HOME}",
        std::string("\xff\xfe raw bytes")};
    Argv a(args, program);
    driver::setArguments(a.argc(), a.argv());

    std::vector<std::string> expected = {program};
    // Both password forms disappear: the joined one and the separate value are recognised by
    // s3cret, the bare option by its name.
    for (const auto& s : args)
        if (s.find("s3cret") == std::string::npos && s != "--proxy-password") expected.push_back(s);

    const std::string line = commandLineText();
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.back(), ' ');
    EXPECT_EQ(runRelaunch(line, dir), expected);
    // Without a handoff the started program gets no password, neither in its arguments nor in its
    // environment.
    EXPECT_EQ(slurp(dir + "/env.out"), "unset");

    const std::string daemon = webDaemonCommandLine();
    EXPECT_EQ(daemon, line + " --web-interface --with-ssl --disable-browser");
    {
        // Puts the password into the environment for the length of this block; the check after the
        // block shows that it is removed again.
        ProxyPasswordHandoff handoff("pw2-s3cret");
        std::vector<std::string> withDaemon = expected;
        for (const char* s : {"--web-interface", "--with-ssl", "--disable-browser"}) withDaemon.push_back(s);
        EXPECT_EQ(runRelaunch(daemon, dir), withDaemon);
        EXPECT_EQ(slurp(dir + "/env.out"), "pw2-s3cret");
    }
    EXPECT_EQ(getenv(Options::PROXY_PASSWORD_ENV), nullptr);

    // These files would appear if the shell had run one of the touch commands hidden in the
    // program path and arguments.
    for (const char* f : {"x", "y", "p"}) {
        EXPECT_FALSE(fileops::exists(dir + "/" + f)) << f;
        EXPECT_FALSE(fileops::exists(std::string("/tmp/") + f)) << f;
    }
    driver::setArguments(0, nullptr);
}

}  // namespace

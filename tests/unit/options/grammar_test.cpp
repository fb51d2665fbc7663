// The command grammar: command words and their actions, option kinds and
// where they are stored, the conflict and dependency checks, the help of a
// command at each detail level and its completion list (compared byte for
// byte with the files under tests/fixtures/grammar), the usage printers and
// the masking of secrets given with the grammar's options.
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include <boost/program_options/errors.hpp>

#include "common/system/Opsys.h"
#include "installer/options/CommandDescription.h"
#include "installer/driver/driver.h"
#include "installer/options/Usage.h"
#include "unit/options_test_helpers.h"

using namespace optest;
namespace po = boost::program_options;

namespace {

// The trailing slash is part of the value because fixture names are appended to it directly, both
// for reading and for rewriting.
const std::string kFixtures = std::string(CADRELLE_SOURCE_DIR) + "/tests/fixtures/grammar/";

// The help shows the detected system as the default of the override
// options; the fixtures were made with this one. Detection runs once per
// process, so the values are put in place before it first runs.
void pinDetectedSystem() {
    // Set only at the end, after the check has passed. The first test of the process does the work
    // and later ones return at once; after a failed check the flag stays false, so the next test
    // checks and reports again.
    static bool pinned = false;
    if (pinned) return;
    Opsys::override_name = "Linux";
    Opsys::override_vendor = "Debian";
    Opsys::override_version = "12.5";
    Opsys::override_arch = "x86_64";
    Opsys::override_environment = "";
    Opsys os;
    // A fatal assertion leaves only this function, not the test that called it. It compares what
    // detection reports with the pinned vendor: had detection already run, the assignments above
    // would have come too late to show here.
    ASSERT_EQ(os->vendor, "Debian") << "the system was detected before the test could pin it";
    pinned = true;
}

// Base of the TEST_F cases below. GrammarOverrides at the end is a plain TEST on purpose: its
// child process must hand its own values to the detection, which this pinning would forestall.
class Grammar : public OptionsTest {
protected:
    void SetUp() override {
        // Pinning goes ahead of the base set-up so that nothing run there or in a test body can
        // trigger the detection first.
        pinDetectedSystem();
        OptionsTest::SetUp();
    }
};

// The message of whatever the parse raises: an error's message, the option
// library's what() text; "" when nothing is raised.
std::string failureOf(const std::vector<std::string>& args) {
    Argv a(args);
    try {
        Options o(a.argc(), a.argv());
    } catch (const error& e) {
        // The prefixes let a test tell who refused the line: "error: " marks the program's own
        // error class, "po: " the option library's. An exception of another type passes through
        // and fails the test.
        return "error: " + e.message();
    } catch (const po::error& e) {
        // Caught by reference, so what() is that of the derived library exception, with the
        // option's name filled in.
        return std::string("po: ") + e.what();
    }
    return "";
}

// What the help request of the command line prints at a terminal width of
// 80 columns.
std::string helpOutput(const std::vector<std::string>& args, unsigned width = 80) {
    Argv a(args);
    Options o(a.argc(), a.argv());
    // Set after the parse so that the layout depends on the argument and not on the terminal the
    // tests happen to run in.
    o.terminalWidth = width;
    std::ostringstream out;
    // The two help modes have separate printers. In any other mode a failure is recorded and the
    // empty text is returned; ADD_FAILURE is used because a fatal assertion cannot stand in a
    // function that returns a value.
    if (o.workMode == Options::MODE_COMMAND_HELP) o.printCommandHelp(out);
    else if (o.workMode == Options::MODE_COMMAND_LIST) printCommandList(out);
    else ADD_FAILURE() << "not a help request: working mode " << o.workMode;
    return out.str();
}

// Each row is one whole command line and the state it must leave behind. A dry run swaps the
// install action for ACT_DRY_RUN and leaves the status prefix empty; a line with --help stays at
// action 0 and kind 0 even though its command word is install.
TEST_F(Grammar, CommandsSetTheirModeOrAction) {
    struct Case {
        std::vector<std::string> args;
        int workMode;
        // 0 means the parse chose no action, as for list and upgrade, which still run unattended.
        int action;
        // Install, update and upgrade have the kinds 1, 2 and 3; add and remove share 4, and the
        // other words leave 0.
        int commandKind;
        std::string statusPrefix;
    } cases[] = {
        {{"version"}, Options::MODE_VERSION, 0, 0, ""},
        {{"help"}, Options::MODE_COMMAND_LIST, 0, 0, ""},
        {{"help", "install"}, Options::MODE_COMMAND_HELP, 0, 0, ""},
        {{"help", "install", "list"}, Options::MODE_COMMAND_LIST, 0, 0, ""},
        {{"list-all"}, Options::MODE_UNATTENDED, Options::ACT_LIST_ALL_RELEASES, 0, ""},
        {{"list"}, Options::MODE_UNATTENDED, 0, 0, ""},
        {{"list", "--components", "--options"}, Options::MODE_UNATTENDED, 0, 0, ""},
        {{"install"}, Options::MODE_UNATTENDED, Options::ACT_INSTALL, 1, "install_"},
        {{"install", "--dry-run"}, Options::MODE_UNATTENDED, Options::ACT_DRY_RUN, 1, ""},
        {{"install", "--preset", "Full", "--without", "horde"}, Options::MODE_UNATTENDED, Options::ACT_INSTALL, 1,
         "install_"},
        {{"upgrade", "orvik"}, Options::MODE_UNATTENDED, 0, 3, ""},
        {{"update"}, Options::MODE_UNATTENDED, Options::ACT_INSTALL, 2, ""},
        {{"update", "--dry-run"}, Options::MODE_UNATTENDED, Options::ACT_DRY_RUN, 2, ""},
        {{"add", "--components", "a"}, Options::MODE_UNATTENDED, Options::ACT_INSTALL, 4, "install_"},
        {{"remove", "--components", "a"}, Options::MODE_UNATTENDED, Options::ACT_INSTALL, 4, "install_"},
        {{"remove", "--components", "a", "--dry-run"}, Options::MODE_UNATTENDED, Options::ACT_DRY_RUN, 4, ""},
        {{"install", "--help", "--debug"}, Options::MODE_COMMAND_HELP, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Argv a(c.args);
        Options o(a.argc(), a.argv());
        // The word itself is kept in each mode, so "install --help" still records "install".
        EXPECT_EQ(o.command, c.args[0]);
        EXPECT_TRUE(o.strict);
        EXPECT_EQ(o.workMode, c.workMode);
        EXPECT_EQ(o.action, c.action);
        EXPECT_EQ(o.commandKind, c.commandKind);
        EXPECT_EQ(o.statusPrefix, c.statusPrefix);
    }
}

TEST_F(Grammar, SelectorsAndListValuesAreStoredNotInterpreted) {
    {
        Argv a{"install", "orvik", "21.4.7", "--with", "a,b", "c", "--preset", "Full", "--options", "x=1,y=2", "z=3"};
        Options o(a.argc(), a.argv());
        // Both free words are kept in the order given. Nothing decides yet that "orvik" might be a
        // product and "21.4.7" a release, hence the two empty fields checked next.
        EXPECT_EQ(o.selectors, (std::list<std::string>{"orvik", "21.4.7"}));
        EXPECT_TRUE(o.productId.empty());
        EXPECT_TRUE(o.releaseRequests.empty());
        // The option takes words up to the next option, and collectListOption then splits them at
        // commas: "a,b" and "c" become a, b, c.
        EXPECT_EQ(collectListOption(o.parsedOptions, "with"), (std::vector<std::string>{"a", "b", "c"}));
        // The settings words reach the selectors' step unsplit.
        EXPECT_EQ(o.parsedOptions["options"].as<std::vector<std::string>>(),
                  (std::vector<std::string>{"x=1,y=2", "z=3"}));
        EXPECT_EQ(o.parsedOptions["preset"].as<std::string>(), "Full");
    }
    // Three spellings of one list: several words after one option, the option repeated, and a
    // comma list. Each must give a, b.
    for (const auto& args : {std::vector<std::string>{"add", "--components", "a", "b"},
                             std::vector<std::string>{"add", "--components", "a", "--components", "b"},
                             std::vector<std::string>{"add", "--components", "a,b"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Argv a(args);
        Options o(a.argc(), a.argv());
        EXPECT_EQ(collectListOption(o.parsedOptions, "components"), (std::vector<std::string>{"a", "b"}));
    }
    {
        // The selector option also takes named values.
        Argv a{"install", "--selector", "21.4.7", "stable"};
        Options o(a.argc(), a.argv());
        // The second word after --selector joins the first in the same list that free words fill.
        EXPECT_EQ(o.selectors, (std::list<std::string>{"21.4.7", "stable"}));
    }
}

TEST_F(Grammar, OptionsReachTheirFields) {
    Argv a{"update", "--source", "/srv/mirror/", "--target", "/var/dl", "--tries", "7", "--ext-catalog-url",
           "http://ext/", "--proxy-host", "ph", "--proxy-port", "8080", "--proxy-user", "pu",
           "--proxy-password", "pp", "--repatch", "--skip-components-check", "--skip-gpg-check",
           "--skip-cleanup", "--disable-self-upgrade", "--xml", "--debug", "--truncate-log",
           "--separate-logs", "--email", "root@example.com", "--override-os-vendor", "CentOS",
           "--override-environment", "kn", "-v2"};
    Options o(a.argc(), a.argv());
    // The expected value goes through SourceUrl as well, so the check does not depend on the form
    // that class gives a path.
    EXPECT_EQ(o.source.str(), SourceUrl("/srv/mirror/").str());
    EXPECT_EQ(o.target, "/var/dl");
    EXPECT_EQ(o.downloadTries, 7);
    EXPECT_EQ(o.extCatalogUrl, "http://ext/");
    EXPECT_EQ(o.proxy.host, "ph");
    EXPECT_EQ(o.proxy.port, 8080);
    EXPECT_EQ(o.proxy.user, "pu");
    EXPECT_EQ(o.proxy.password, "pp");
    EXPECT_TRUE(o.reinstallPatch);
    EXPECT_TRUE(o.skipComponentsCheck);
    EXPECT_TRUE(o.skipGpgCheck);
    EXPECT_TRUE(o.skipCleanup);
    EXPECT_TRUE(o.disableSelfUpgrade);
    EXPECT_TRUE(o.xmlOutput);
    EXPECT_TRUE(o.debug);
    EXPECT_TRUE(o.truncateLog);
    EXPECT_TRUE(o.separateLogs);
    EXPECT_EQ(o.notifyEmail, "root@example.com");
    EXPECT_EQ(o.osOverride[Options::OS_VENDOR], "CentOS");
    EXPECT_EQ(o.osOverride[Options::OS_ENVIRONMENT], "kn");
    // The name pinned for the detection lives in Opsys and does not appear here; this array holds
    // just what was given as a setting.
    EXPECT_EQ(o.osOverride[Options::OS_NAME], "");
    // The level is attached to the short option: "-v2" gives 2.
    EXPECT_EQ(o.verbosity, 2u);

    // For list, --options is a plain switch; for install the same name takes setting words such as
    // "x=1". The command word decides which description applies.
    Argv l{"list", "--components", "--options"};
    Options listing(l.argc(), l.argv());
    EXPECT_TRUE(listing.showOptions);
}

// A switch can only turn a setting on: what the rc file or the environment
// set stays in force when the switch is absent, and so do the rc file's
// values of absent options with a value.
TEST_F(Grammar, AbsentOptionsKeepEarlierSettings) {
    // The file has to exist before Options is constructed, since its values must already be in
    // force when the command line is applied on top.
    writeFile(rcPath(),
              "SKIP_EXAMINE=yes\nTRUNCATE_LOG=yes\nDEBUG=yes\nDOWNLOAD_RETRY_COUNT=5\nTARGET=/rc\n"
              "OVERRIDE_OS_ARCH=i686\nPROXY_PORT=1080\n");
    Argv a{"install", "--separate-logs"};
    Options o(a.argc(), a.argv());
    EXPECT_TRUE(o.skipComponentsCheck);
    EXPECT_TRUE(o.truncateLog);
    EXPECT_TRUE(o.debug);
    // This one comes from the command line and stands beside the rc file's switches without
    // resetting them.
    EXPECT_TRUE(o.separateLogs);
    // Named in neither place, so it shows that the switches above are on because of the file and
    // not by default.
    EXPECT_FALSE(o.skipGpgCheck);
    // DOWNLOAD_RETRY_COUNT fills the same field as --tries. The default is 3, so 5 can only be the
    // file's value.
    EXPECT_EQ(o.downloadTries, 5);
    EXPECT_EQ(o.target, "/rc");
    EXPECT_EQ(o.proxy.port, 1080);
    EXPECT_EQ(o.osOverride[Options::OS_ARCH], "i686");
}

// With --help nothing of the line is stored: the help is all it does.
TEST_F(Grammar, HelpOptionStoresNothing) {
    // "--tries 0" is in the line on purpose: a parse that stored it would raise the positive
    // integer error, as RejectedCommandLines shows for update. Here the constructor must succeed.
    Argv a{"install", "orvik", "--help", "--debug", "--xml", "--target", "/x", "--tries", "0", "-v2"};
    Options o(a.argc(), a.argv());
    EXPECT_EQ(o.workMode, Options::MODE_COMMAND_HELP);
    EXPECT_EQ(o.action, 0);
    EXPECT_FALSE(o.debug);
    EXPECT_FALSE(o.xmlOutput);
    // Target and tries are compared with their defaults, not with "/x" and "0" from the line.
    EXPECT_EQ(o.target, "/root/tessaline");
    EXPECT_EQ(o.downloadTries, 3);
    EXPECT_TRUE(o.selectors.empty());
    EXPECT_EQ(o.verbosity, 2u);  // the level of the help is taken
    // The command word is kept as well, because the help has to know which command it describes.
    EXPECT_EQ(o.command, "install");
}

TEST_F(Grammar, ConflictsAndDependencies) {
    // The check fixes the order of the two names, not the command line: the first two cases give
    // the options in opposite order and expect this same text.
    const std::string conflict = "po: " + rcfile::text(msgkey::err_opt_conflict, "preset", "components");
    // The wording is spelled out once here. The other expectations are built from the message
    // table and would follow a changed text without noticing.
    EXPECT_EQ(conflict, "po: Options '--preset' and '--components' cannot be specified together");
    struct Case {
        std::vector<std::string> args;
        std::string failure;
    } cases[] = {
        {{"install", "--preset", "Full", "--components", "a"}, conflict},
        {{"install", "--components", "a", "--preset", "Full"}, conflict},
        {{"install", "--preset", "Full", "--without", "horde"}, ""},
        {{"install", "--preset", "Full", "--with", "a", "--without", "b"}, ""},
        {{"install", "--with", "a"}, "po: " + rcfile::text(msgkey::err_opt_requires, "with", "preset")},
        {{"install", "--without", "a"}, "po: " + rcfile::text(msgkey::err_opt_requires, "without", "preset")},
        {{"install", "--components", "a", "--options", "x=1"}, ""},
        {{"list", "--presets", "--components"}, "po: " + rcfile::text(msgkey::err_opt_conflict, "presets", "components")},
        {{"list", "--presets", "--options"}, "po: " + rcfile::text(msgkey::err_opt_conflict, "presets", "options")},
        {{"list", "--components", "--options"}, ""},
        {{"list", "--presets"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(failureOf(c.args), c.failure);
    }
    // Defaulted values do not count as given.
    po::variables_map vm;
    // The second argument of variable_value is the "defaulted" flag. So "a" is in the map but
    // counts as not given, while "b" counts as given.
    vm.insert({"a", po::variable_value(boost::any(false), true)});
    vm.insert({"b", po::variable_value(boost::any(true), false)});
    EXPECT_NO_THROW(checkConflictingOptions(vm, "a", "b"));
    // The dependency binds only when its first option was given; "a" was not, so it demands
    // nothing.
    EXPECT_NO_THROW(checkOptionDependency(vm, "a", "b"));
    // Here "b" was given and needs "a". Being present with a default value is not enough, and the
    // next line shows the same for a name the map does not hold.
    EXPECT_THROW(checkOptionDependency(vm, "b", "a"), po::error);
    EXPECT_THROW(checkOptionDependency(vm, "b", "missing"), po::error);
}

TEST_F(Grammar, RejectedCommandLines) {
    const std::string unknownFoo = "error: " + rcfile::text(msgkey::err_opt_unknown_command, "foo") + "\n";
    // The command word is judged first: --debug after it changes nothing in the message.
    EXPECT_EQ(failureOf({"foo", "--debug"}), unknownFoo);
    // Command words are matched with regard to case, so "Install" is as unknown as "foo".
    EXPECT_EQ(failureOf({"Install"}), "error: " + rcfile::text(msgkey::err_opt_unknown_command, "Install") + "\n");
    // 0 is a number to the option library, so the program's own range check refuses it. "--tries
    // x" in the table below fails earlier, inside the library.
    EXPECT_EQ(failureOf({"update", "--tries", "0"}),
              "error: Incorrect argument for the option --tries: it must be a positive integer.\n");
    // What the option library refuses comes with its own text.
    struct Case {
        std::vector<std::string> args;
        // A piece of the library's message, enough to recognise the reason without fixing its
        // whole wording.
        const char* fragment;
    } cases[] = {
        {{"add"}, "'--components' is required"},
        {{"remove", "--dry-run"}, "'--components' is required"},
        {{"version", "1"}, "too many positional options"},
        {{"list-all", "x"}, "too many positional options"},
        {{"install", "-v", "-v"}, "'--verbose' cannot be specified more than once"},
        {{"install", "--preset", "a", "--preset", "b"}, "cannot be specified more than once"},
        {{"update", "--tries", "x"}, "the argument ('x') for option '--tries' is invalid"},
        {{"update", "--no-such"}, "unrecognised option '--no-such'"},
        {{"version", "--xml"}, "unrecognised option '--xml'"},
        {{"list", "--dry-run"}, "unrecognised option '--dry-run'"},
        {{"install", "--proxy-p", "x"}, "ambiguous"},
        {{"install", "--target"}, "the required argument for option '--target' is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const std::string failure = failureOf(c.args);
        // Only the prefix is compared here, to prove that the library and not the program's own
        // checks refused the line. "--proxy-p", for example, could stand for --proxy-port or
        // --proxy-password, so the library calls it ambiguous.
        EXPECT_EQ(failure.compare(0, 4, "po: "), 0) << failure;
        EXPECT_NE(failure.find(c.fragment), std::string::npos) << failure;
    }
    // An option before the command word is the option syntax's.
    EXPECT_EQ(failureOf({"--debug", "install"}), "error: " + msg(msgkey::err_unkn_arg) + "install\n\n");
}

TEST_F(Grammar, AFailedParseLeavesTheDefaults) {
    Argv a{"install", "--debug", "--preset", "Full", "--components", "a"};
    // The line must be handed over before instance() is called, since instance() parses what the
    // driver holds.
    driver::setArguments(a.argc(), a.argv());
    EXPECT_THROW(Options::instance(), po::error);
    // The second call must not throw again. It yields an object in its default state, with nothing
    // left of the --debug or the command word that stood before the conflict.
    Options& o = Options::instance();
    EXPECT_EQ(o.workMode, 0);
    EXPECT_EQ(o.action, 0);
    EXPECT_FALSE(o.debug);
    EXPECT_TRUE(o.command.empty());
    // The driver was given pointers that belong to the local argument object. They are taken back
    // before it goes out of scope, so that no later test can parse through them.
    driver::setArguments(0, nullptr);
}

TEST_F(Grammar, ParseCommandNeedsACommandWord) {
    // Calls parseCommand directly on a default object, since the constructor would route such
    // lines to the option syntax and not reach this check.
    Options o;
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--debug"}}) {
        Argv a(args);
        try {
            o.parseCommand(a.argc(), a.argv());
            ADD_FAILURE() << "no error";
        } catch (const error& e) {
            EXPECT_EQ(e.eclass, 3);
            // The message names the source location, unlike the errors above that address the
            // user's command line.
            EXPECT_NE(e.message().find("installer/options/Options"), std::string::npos) << e.message();
        }
    }
}

TEST_F(Grammar, ParsePositiveInt) {
    // parsePositiveInt throws the error its caller passes in, so each option can word its own
    // complaint. The text and class set up here are looked for again in the catch block below.
    error failure(2, 1, 1, 2);
    failure << "bad";
    struct Case {
        const char* text;
        // 0 can serve as the mark for "refused" because the function accepts only values from 1
        // up. The table covers the edges: 2147483647 is the largest int and passes, one more is
        // refused and not wrapped, and blanks on either side are refused.
        int value;  // 0: refused
    } cases[] = {{"1", 1}, {"42", 42}, {"+5", 5}, {"007", 7}, {"2147483647", 2147483647}, {"0", 0}, {"-3", 0},
                 {"", 0}, {"x", 0}, {"3x", 0}, {" 3", 0}, {"3 ", 0}, {"2147483648", 0}, {"1.5", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.value) {
            EXPECT_EQ(parsePositiveInt(c.text, failure), c.value);
            continue;
        }
        try {
            parsePositiveInt(c.text, failure);
            ADD_FAILURE() << "accepted";
        } catch (const error& e) {
            EXPECT_EQ(e.message(), "bad\n");
            EXPECT_EQ(e.eclass, 2);
        }
    }
}

// ---- the printers ----

struct Golden {
    std::vector<std::string> args;
    // File name relative to kFixtures.
    const char* fixture;
};

// The plain "help" row goes through the command list printer, the others through printCommandHelp.
// Completion lists are taken at level 2 for each command, and install also at level 0 to hold the
// shorter list.
const Golden kGoldens[] = {
    {{"help"}, "commands.txt"},
    {{"help", "install"}, "help_install_v0.txt"},
    {{"help", "install", "-v"}, "help_install_v1.txt"},
    {{"help", "install", "-v2"}, "help_install_v2.txt"},
    {{"help", "update"}, "help_update.txt"},
    {{"help", "version", "-v2"}, "help_version_v2.txt"},
    {{"install", "--help", "--completion"}, "completion_install_v0.txt"},
    {{"help", "version", "-v2", "-c"}, "completion_version.txt"},
    {{"help", "help", "-v2", "-c"}, "completion_help.txt"},
    {{"help", "list-all", "-v2", "-c"}, "completion_list-all.txt"},
    {{"help", "list", "-v2", "-c"}, "completion_list.txt"},
    {{"help", "install", "-v2", "-c"}, "completion_install.txt"},
    {{"help", "upgrade", "-v2", "-c"}, "completion_upgrade.txt"},
    {{"help", "update", "-v2", "-c"}, "completion_update.txt"},
    {{"help", "add", "-v2", "-c"}, "completion_add.txt"},
    {{"help", "remove", "-v2", "-c"}, "completion_remove.txt"},
};

TEST_F(Grammar, HelpMatchesTheFixtures) {
    // The mere presence of the variable counts, whatever its value. With it set, the run
    // regenerates the fixtures.
    const bool update = std::getenv("GRAMMAR_WRITE_FIXTURES") != nullptr;
    for (const auto& g : kGoldens) {
        SCOPED_TRACE(g.fixture);
        const std::string text = helpOutput(g.args);
        // The file is rewritten before it is read back, so in this mode the comparison below only
        // shows that the writing worked. Judge the result by the difference in the fixture files,
        // then run again without the variable.
        if (update) writeFile(kFixtures + g.fixture, text);
        EXPECT_EQ(text, slurp(kFixtures + g.fixture));
    }
}

// The same help through each way of asking for it.
TEST_F(Grammar, HelpRequestsOfOneCommandAgree) {
    EXPECT_EQ(helpOutput({"install", "--help"}), helpOutput({"help", "install"}));
    EXPECT_EQ(helpOutput({"install", "--help", "--verbose=2"}), helpOutput({"help", "install", "-v2"}));
    EXPECT_EQ(helpOutput({"help", "install", "--completion"}), helpOutput({"install", "--help", "-c"}));
    // A second word after "help" turns the request into the general command list, even when both
    // words are commands.
    EXPECT_EQ(helpOutput({"help", "install", "list"}), helpOutput({"help"}));
    EXPECT_EQ(helpOutput({"help", "--help", "-v2"}), helpOutput({"help", "help", "-v2"}));
}

TEST_F(Grammar, HelpOfEachLevelCarriesItsGroups) {
    struct Case {
        std::vector<std::string> args;
        // Group titles and options that must appear at this level, followed by those that must
        // not. Visibility depends on command and level together: "Patching options:" shows at -v
        // for add but only at -v2 for upgrade, and --command is absent from add at -v2 yet shown
        // for install at -v100.
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {{"help", "list-all"}, {"Usage: installer list-all \n", "To see the full"}, {"options:\n"}},
        {{"help", "list-all", "-v"},
         {"Download options:", "Proxy options:", "General options:"},
         {"Options to disable behavior aspects:", "Patching options:", "--skip-gpg-check"}},
        {{"help", "list", "-v2"}, {"Options to disable behavior aspects:", "--ext-catalog-url"}, {"Patching"}},
        {{"help", "add", "-v"}, {"Patching options:", "--repatch"}, {"--skip-patch", "--completion"}},
        {{"help", "add", "-v2"}, {"--skip-patch", "--completion", "-v [ --verbose ] [=arg(=1)]"}, {"--command"}},
        {{"help", "upgrade", "-v"}, {"--skip-components-check"}, {"Patching options:"}},
        {{"help", "upgrade", "-v2"}, {"Patching options:", "--skip-patch"}, {}},
        {{"help", "install", "-v100"}, {"--command arg", "--selector arg"}, {}},
        {{"help", "version"}, {"General options:\n  --help", "To see the full"}, {"--debug"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const std::string text = helpOutput(c.args);
        for (const auto& s : c.present) EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
        for (const auto& s : c.absent) EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
    }
}

// The option groups take the width of the terminal; the description above
// them keeps its own line breaks.
TEST_F(Grammar, HelpFollowsTheTerminalWidth) {
    for (unsigned width : {60u, 80u, 132u}) {
        SCOPED_TRACE(width);
        const std::string text = helpOutput({"help", "install", "-v2"}, width);
        // The description in front is cut off, as its fixed lines need not obey the width. If the
        // title were absent, substr would throw and fail the test.
        const std::string groups = text.substr(text.find("Command options:"));
        std::istringstream in(groups);
        size_t longest = 0;
        for (std::string line; std::getline(in, line);) longest = std::max(longest, line.size());
        EXPECT_LE(longest, width);
        // The lower bound shows that the text really uses the room it gets: at width 80 the
        // longest line must have 66 to 80 characters. A layout fixed at 60 columns would pass the
        // upper bound alone.
        EXPECT_GT(longest, width - 15);
    }
    EXPECT_NE(helpOutput({"help", "install", "-v"}, 60), helpOutput({"help", "install", "-v"}, 132));
}

TEST_F(Grammar, HelpOfAWordThatIsNoCommand) {
    Argv a{"help", "foo"};
    Options o(a.argc(), a.argv());
    // The parse accepts the unknown word as a help request; the error comes only when the help is
    // printed.
    EXPECT_EQ(o.workMode, Options::MODE_COMMAND_HELP);
    std::ostringstream out;
    EXPECT_EQ(errorOf([&] { o.printCommandHelp(out); }), rcfile::text(msgkey::err_opt_unknown_command, "foo") + "\n");
    // The error must be raised before the first output, so that no half-written help precedes it.
    EXPECT_EQ(out.str(), "");
}

TEST_F(Grammar, CompletionRequestNeedsNoDebug) {
    Argv a{"install", "--help", "--completion"};
    Options o(a.argc(), a.argv());
    EXPECT_TRUE(o.isCompletionRequest());
    Argv b{"install", "--help", "--completion", "--debug"};
    Options withDebug(b.argc(), b.argv());
    EXPECT_TRUE(withDebug.isCompletionRequest());  // the debug switch is not stored with --help
    Argv d{"help", "install", "--completion", "--debug"};
    Options helpDebug(d.argc(), d.argv());
    // With the help command the line's options are stored, so --debug takes effect and the request
    // no longer counts as one for completion. Compare the case before, where --help kept it from
    // being stored.
    EXPECT_FALSE(helpDebug.isCompletionRequest());
}

TEST_F(Grammar, UsagePrinters) {
    std::ostringstream usage;
    printUsage(usage);
    // The loop fixes both the set of sections and their order. They are joined without separators,
    // so each message has to bring its own line ends.
    std::string expected;
    for (const char* key : {"usage_header", "usage_install", "usage_remove", "usage_upgrade", "usage_selectors",
                            "usage_list", "usage_feedback", "usage_download", "usage_proxy", "usage_override",
                            "usage_no_warn", "usage_automation", "usage_web", "usage_console", "usage_obsolete",
                            "usage_deprecated", "usage_logging", "usage_help", "usage_end"})
        expected += Messages().getMessage(key);
    EXPECT_EQ(usage.str(), expected);
    const std::string end = msg(msgkey::usage_end);
    EXPECT_EQ(usage.str().compare(usage.str().size() - end.size(), end.size(), end), 0);
    // Three line ends in a row would be two blank lines; where two sections meet there may be one
    // at most.
    EXPECT_EQ(usage.str().find("\n\n\n"), std::string::npos);

    std::ostringstream list;
    printCommandList(list);
    EXPECT_EQ(list.str(), msg(msgkey::usage_commands));
    // The same text must be reachable by its name and by its key.
    EXPECT_STREQ(usageText("usage_opt_help"), msg(msgkey::usage_opt_help).c_str());
}

// ---- secrets given with the grammar's options ----

TEST_F(Grammar, SecretsAreMaskedByTheOptionTheyBelongTo) {
    const std::string M = Options::SECRET_MASK;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> masked;
        // What a relaunch passes on. The proxy password goes together with its option, while the
        // setting words of --options stay in clear, so those rows leave this empty.
        std::vector<std::string> relaunch;  // empty: the arguments unchanged
    } cases[] = {
        {{"install", "--proxy-pa", "pw", "--debug"}, {"install", "--proxy-pa", M, "--debug"}, {"install", "--debug"}},
        {{"install", "--proxy-passw=pw"}, {"install", "--proxy-passw=" + M}, {"install"}},
        {{"update", "orvik", "--proxy-password", "-pw-", "--proxy-port", "1"},
         {"update", "orvik", "--proxy-password", M, "--proxy-port", "1"},
         {"update", "orvik", "--proxy-port", "1"}},
        {{"install", "--op", "a=1", "b", "--opt=c=3", "--components", "x"},
         {"install", "--op", "a=" + M, M, "--opt=c=" + M, "--components", "x"},
         {}},
        {{"install", "--options", "pass=a=b", "orvik"}, {"install", "--options", "pass=" + M, M}, {}},
        // A word after a switch of the same name is no secret.
        {{"list", "--options", "--components", "orvik"}, {"list", "--options", "--components", "orvik"}, {}},
        {{"list", "--opt", "orvik"}, {"list", "--opt", "orvik"}, {}},
        // Equal words are told apart by their place.
        {{"install", "pw", "--proxy-password", "pw", "pw"}, {"install", "pw", "--proxy-password", M, "pw"},
         {"install", "pw", "pw"}},
        // Unknown options do not stop the parser from finding the rest.
        {{"install", "--bogus", "--proxy-password", "pw"}, {"install", "--bogus", "--proxy-password", M},
         {"install", "--bogus"}},
        // Lines the parser cannot take apart are judged by the spelling.
        {{"install", "--proxy-p", "pw"}, {"install", "--proxy-p", M}, {}},
        {{"frobnicate", "--options", "a=1", "--proxy-password=pw"},
         {"frobnicate", "--options", "a=" + M, "--proxy-password=" + M},
         {"frobnicate", "--options", "a=1"}},
    };
    // Masking keeps the name and hides what follows the first equals sign, so "pass=a=b" becomes
    // "pass=" and the mask. A word without one, like "b" after --op, is hidden whole, because it
    // still belongs to the option.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Argv a(c.args);
        EXPECT_EQ(Options::maskedArguments(a.argc(), a.argv()), withProgram(c.masked));
        EXPECT_EQ(Options::relaunchArguments(a.argc(), a.argv()),
                  withProgram(c.relaunch.empty() ? c.args : c.relaunch));
    }
}

TEST_F(Grammar, SecretsStayOutOfTheLogFile) {
    // Opened ahead of the first log line, so that the start-up line and whatever the parse logs
    // are both covered.
    DebugLogFile log("/tmp/grammar-secrets.log");
    // The three values share the piece "s3cret", so one search finds a leak of any of them. The
    // options are abbreviated to show that masking does not need their full names.
    Argv a{"install", "--proxy-passwo", "cli-s3cret", "--op", "pass=opt-s3cret", "token=tok-s3cret", "--debug"};
    Log(1) << "Command line arguments: " << startUpCommandLine(a);
    Options o(a.argc(), a.argv());
    // Masking concerns the log alone; the parsed options still hold the real password.
    EXPECT_EQ(o.proxy.password, "cli-s3cret");
    const std::string text = log.text();
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    // Proves that the command line was logged at all. Without it, an empty log would satisfy the
    // search above.
    EXPECT_NE(text.find("--op pass=******** token=********"), std::string::npos) << text;
}

// ---- the override options and the detected system ----

// The parse leaves the system detection alone; the start-up hands the
// override options of the command line to it, as those of the rc file.
// Detection runs once per process: the check runs in a fresh copy of this
// program that runs only it.
TEST(GrammarOverrides, ReachTheDetectedSystem) {
    // The same test body serves both processes. The variable is set only in the child, which takes
    // this branch and reports through its exit code.
    if (std::getenv("GRAMMAR_OVERRIDE_CHILD")) {
        Argv a{"install", "--override-os-vendor", "Zedvendor", "--override-os-arch", "zarch"};
        Options o(a.argc(), a.argv());
        // Has to come before Opsys is first used: the detection reads the overrides once, and
        // later changes would not reach it.
        driver::takeOverSettings(o);
        Opsys os;
        // _exit ends the child here, before the test framework can finish and replace the code.
        // The parent reads 0 as a match and 3 as a mismatch.
        _exit(os->vendor == "Zedvendor" && os->arch == "zarch" ? 0 : 3);
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Set after the fork, so the parent's environment stays as it was.
        setenv("GRAMMAR_OVERRIDE_CHILD", "1", 1);
        // Starting the program anew resets its static state. A fork alone would inherit a
        // detection that an earlier test had already run. The filter keeps the child to this one
        // test.
        execl("/proc/self/exe", "grammar_test", "--gtest_filter=GrammarOverrides.ReachTheDetectedSystem",
              static_cast<char*>(nullptr));
        // Reached only when execl fails. Without it the child would carry on as a second copy of
        // the test run; 127 sets this case apart from a mismatch.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit code means something only after a normal exit, so a child killed by a signal fails
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

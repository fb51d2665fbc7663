// The legacy option syntax through the whole Options construction: working
// modes, actions, component requests, conflicts, fields and flags,
// deprecated options, errors and the checks after parsing.
#include <functional>

#include "common/base/StringUtils.h"
#include "unit/options_test_helpers.h"

using namespace optest;

namespace {

// Builds Options from legacy command lines and compares the fields, or the text of the thrown
// error, with expected values. The tests mostly walk a local table: each row becomes an Argv, its
// argc and argv go to the Options constructor, and a trace names the arguments of a failing row.
// Rejected command lines are observed through errorOf, through parseError, which also captures
// stderr, or in a catch block. Options also reads and writes environment variables, which outlive
// the object, so the order of blocks matters where a test sets or clears them.
class Legacy : public OptionsTest {
protected:
    // Parses with the scanner's own diagnostics kept off the test output.
    std::string parseError(const std::vector<std::string>& args) {
        // The Argv is a named object because Options is given its argc and argv, which have to
        // stay alive throughout the parse.
        Argv a(args);
        // googletest allows one stderr capture at a time, so this start needs the matching get
        // below. errorOf hands the error back as a string instead of letting it propagate, so
        // control reaches that second call even when the parse is rejected.
        testing::internal::CaptureStderr();
        std::string m = errorOf([&] { Options o(a.argc(), a.argv()); });
        stderrText = testing::internal::GetCapturedStderr();
        return m;
    }
    // Diagnostics of the latest parseError call; each call overwrites it, so read it before
    // parsing again.
    std::string stderrText;
};

// A plain copy of a release request that tables can write as {"orvik", 1, ""}. In the rows below,
// kind 0 comes from --select-release-latest, kind 1 from --select-release-current or from options
// that add a request by themselves, and kind 2 from --select-release-id, the kind that carries a
// release id.
struct RR {
    std::string product;
    int kind;
    std::string release;
};

// Keeps order and duplicates, so comparing the result with an expected vector also checks the
// sequence in which the options added their requests.
std::vector<RR> requests(const Options& o) {
    std::vector<RR> out;
    for (const auto& r : o.releaseRequests) out.push_back({r.productId, r.kind, r.releaseId});
    return out;
}

// Lives in the same namespace as RR so that the vector comparison inside EXPECT_EQ finds it by
// argument-dependent lookup.
bool operator==(const RR& a, const RR& b) {
    return a.product == b.product && a.kind == b.kind && a.release == b.release;
}
// googletest uses this to print the requests when a comparison fails; without it the elements
// would appear as raw bytes.
std::ostream& operator<<(std::ostream& os, const RR& r) {
    return os << "(" << r.product << "," << r.kind << "," << r.release << ")";
}

// Covers options that pick a working mode without starting an action, so action has to stay 0 in
// each row. An empty command line gives mode 0, the same as --console-interface, and
// --query-status is the row that also sets a status prefix.
TEST_F(Legacy, WorkingModeOptions) {
    struct Case {
        std::vector<std::string> args;
        int mode;
        std::string prefix;
    } cases[] = {
        {{}, 0, ""},
        {{"--console-interface"}, 0, ""},
        {{"--web-interface", "--without-ssl"}, 2, ""},
        {{"--select-release-id=r1", "--mirror-os=centos7"}, 3, ""},
        {{"--service-mode"}, 4, ""},
        {{"--version"}, 5, ""},
        {{"-v"}, 5, ""},
        {{"--print-version-of-this-binary"}, 6, ""},
        {{"--help-options"}, 7, ""},
        {{"--usage"}, 9, ""},
        {{"--help"}, 9, ""},
        {{"-h"}, 9, ""},
        {{"--query-status"}, 10, "query_"},
        {{"--set-user-interaction-mode=textUI"}, 0, ""},
        {{"--set-user-interaction-mode", "webUI", "--without-ssl"}, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // googletest runs SetUp once per test, before the loop, so it is repeated here to prepare
        // the fixture anew for each row.
        SetUp();
        Argv a(c.args);
        Options o(a.argc(), a.argv());
        EXPECT_EQ(o.workMode, c.mode);
        EXPECT_EQ(o.action, 0);
        EXPECT_EQ(o.statusPrefix, c.prefix);
        // The expectation is derived from the first argument: it is true for the two
        // --set-user-interaction-mode rows and false for --web-interface, although that also
        // reaches mode 2. The size test comes first because the empty row has no args[0].
        EXPECT_EQ(o.interactionModeSet, c.args.size() && c.args[0].find("interaction") != std::string::npos);
    }
}

// An action option switches workMode to 1 by itself. The update check and the release listings
// also queue a current-release request for the default product orvik, or for the product chosen by
// an earlier --select-product-id; the other actions here queue none.
TEST_F(Legacy, ActionOptions) {
    struct Case {
        std::vector<std::string> args;
        int action;
        std::vector<RR> requests;
    } cases[] = {
        {{"--check-updates"}, 1, {{"orvik", 1, ""}}},
        {{"--show-all-releases"}, 2, {{"orvik", 1, ""}}},
        {{"--show-os-list"}, 3, {}},
        {{"--show-releases"}, 4, {{"orvik", 1, ""}}},
        {{"--select-product-id=loomsite", "--show-releases"}, 4, {{"loomsite", 1, ""}}},
        {{"--show-installation-types"}, 6, {}},
        {{"--show-components"}, 7, {}},
        {{"--show-packages"}, 8, {}},
        {{"--enable-feedback"}, 10, {}},
        {{"--disable-feedback"}, 11, {}},
        {{"--set-feedback-product=orvik-pro"}, 12, {}},
        {{"--set-feedback-group-id", "g-17"}, 13, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Argv a(c.args);
        Options o(a.argc(), a.argv());
        EXPECT_EQ(o.workMode, 1);
        EXPECT_EQ(o.action, c.action);
        EXPECT_EQ(requests(o), c.requests);
        // Both feedback fields are checked in each row, so an option that wrote its value into the
        // wrong field, or into both, would be noticed.
        EXPECT_EQ(o.feedbackProduct, c.action == 12 ? "orvik-pro" : "");
        EXPECT_EQ(o.feedbackGroupId, c.action == 13 ? "g-17" : "");
    }
}

// Component options share action 9 and differ in the mode of the product request: 1 installs
// everything, 2 removes everything, 3 upgrades or includes a class, 4 takes an installation type
// and 5 names single components. Removing adds a current-release request, while installing alone
// does not. The status prefix is install_ for modes 1 and 5, even when mode 5 only removes.
TEST_F(Legacy, ComponentRequestOptions) {
    struct Case {
        std::vector<std::string> args;
        std::string product;  // key of the product request
        unsigned mode;
        std::list<std::string> add, remove, classes;
        std::string instType;
        std::string prefix;
        std::vector<RR> requests;
    } cases[] = {
        {{"--installation-type=Full"}, "", 4, {}, {}, {}, "Full", "", {}},
        {{"--install-component=a", "--install-component", "b"}, "", 5, {"a", "b"}, {}, {}, "", "install_", {}},
        {{"--install-everything"}, "", 1, {}, {}, {}, "", "install_", {}},
        {{"--upgrade-installed-components"}, "", 3, {}, {}, {}, "", "", {}},
        {{"--include-components-from-class=web"}, "", 3, {}, {}, {"web"}, "", "", {}},
        {{"--remove-component=x"}, "", 5, {}, {"x"}, {}, "", "install_", {{"orvik", 1, ""}}},
        {{"--remove-everything"}, "", 2, {}, {}, {}, "", "", {{"orvik", 1, ""}}},
        {{"--select-product-id=loomsite", "--install-component=a", "--remove-component=b"},
         "loomsite", 5, {"a"}, {"b"}, {}, "", "install_", {{"loomsite", 1, ""}}},
        // select-product-id applies to the options after it only; release
        // requests name the default product where component requests do not.
        {{"--install-component=a", "--select-product-id=p", "--select-release-latest"},
         "", 5, {"a"}, {}, {}, "", "install_", {{"p", 0, ""}}},
        {{"--install-component=a", "--select-release-current", "--select-release-id=r9"},
         "", 5, {"a"}, {}, {}, "", "install_", {{"orvik", 1, ""}, {"", 2, "r9"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        SetUp();
        Argv a(c.args);
        Options o(a.argc(), a.argv());
        EXPECT_EQ(o.workMode, 1);
        EXPECT_EQ(o.action, 9);
        // Options for the same product have to merge into one request: --install-component=a
        // followed by --install-component b gives a single entry whose list is a, b. The checks on
        // size and key are fatal because at() below would throw on a missing key.
        ASSERT_EQ(o.productRequests.size(), 1u);
        ASSERT_EQ(o.productRequests.count(c.product), 1u);
        const auto& r = o.productRequests.at(c.product);
        EXPECT_EQ(r.mode, c.mode);
        EXPECT_EQ(r.componentsToAdd, c.add);
        EXPECT_EQ(r.componentsToRemove, c.remove);
        EXPECT_EQ(r.componentClasses, c.classes);
        EXPECT_EQ(r.installationType, c.instType);
        EXPECT_EQ(o.statusPrefix, c.prefix);
        EXPECT_EQ(requests(o), c.requests);
        // The separate flag has to agree with mode 2 and stay false for removals of single
        // components.
        EXPECT_EQ(o.removeEverything, c.mode == 2);
    }
}

// Packages are removed through their own list, so action 9 can occur with productRequests empty.
// Code that handles action 9 cannot assume that a product request exists.
TEST_F(Legacy, RemovePackageNeedsNoProductRequest) {
    Argv a{"--remove-package=httpd", "--remove-package", "php"};
    Options o(a.argc(), a.argv());
    EXPECT_EQ(o.action, 9);
    EXPECT_EQ(o.removePackages, (std::list<std::string>{"httpd", "php"}));
    EXPECT_TRUE(o.productRequests.empty());
    // Each --remove-package queues its own release request and equal ones are not merged, hence
    // two identical entries for httpd and php.
    EXPECT_EQ(requests(o), (std::vector<RR>{{"orvik", 1, ""}, {"orvik", 1, ""}}));
}

// Whether two options clash can depend on their order: --show-releases then --web-interface is
// rejected, while the reverse is accepted and ends in mode 1, action 4. Repeating the same option
// is allowed. Component modes clash per product, so a --select-product-id between
// --install-everything and --upgrade-installed-components makes the pair valid. In rejected rows
// mode and action are fillers that are not compared.
TEST_F(Legacy, ConflictsNameBothOptions) {
    struct Case {
        std::vector<std::string> args;
        const char* option;    // empty: accepted
        const char* previous;
        int mode, action;
    } cases[] = {
        {{"--show-releases", "--web-interface"}, "web-interface", "show-releases", 0, 0},
        {{"--web-interface", "--show-releases"}, "", "", 1, 4},
        {{"--console-interface", "--web-interface", "--without-ssl"}, "", "", 2, 0},
        {{"--web-interface", "--console-interface"}, "console-interface", "web-interface", 0, 0},
        {{"--version", "--help"}, "help", "version", 0, 0},
        {{"-v", "-h"}, "h", "v", 0, 0},
        {{"--check-updates", "--show-releases"}, "show-releases", "check-updates", 0, 0},
        {{"--show-releases", "--show-releases"}, "", "", 1, 4},
        {{"--show-packages", "--install-component=a"}, "", "", 1, 8},
        {{"--install-component=a", "--show-packages"}, "", "", 1, 8},
        {{"--show-packages", "--show-components"}, "show-components", "show-packages", 0, 0},
        {{"--select-release-id=A", "--mirror-os=x", "--mirror-os=y"}, "", "", 3, 0},
        {{"--install-everything", "--upgrade-installed-components"},
         "upgrade-installed-components", "install-everything", 0, 0},
        {{"--install-everything", "--select-product-id=p", "--upgrade-installed-components"}, "", "", 1, 9},
        {{"--install-component=a", "--installation-type=Full"}, "installation-type", "install-component", 0, 0},
        {{"--service-mode", "--web-interface"}, "web-interface", "service-mode", 0, 0},
        {{"--web-interface", "--set-user-interaction-mode=webUI", "--without-ssl"}, "", "", 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Argv a(c.args);
        // An empty option name marks an accepted row. Otherwise the message names the refused
        // option first and the earlier one second, without dashes and as typed: -v -h yields h,
        // then v.
        if (*c.option) {
            std::string m = errorOf([&] { Options o(a.argc(), a.argv()); });
            EXPECT_EQ(m, rcfile::text(msgkey::err_cmd_override, c.option, c.previous) + "\n");
        } else {
            Options o(a.argc(), a.argv());
            // These values show which option prevailed. With --show-packages and
            // --install-component=a the action is 8 in either order, not the 9 that the component
            // option gives alone.
            EXPECT_EQ(o.workMode, c.mode);
            EXPECT_EQ(o.action, c.action);
        }
    }
}

// Spells the message out in full, because the table test above builds its expectation from the
// same catalog and would not notice a changed text or swapped placeholders there.
TEST_F(Legacy, ConflictMessageInEnglish) {
    Argv a{"--show-releases", "--web-interface"};
    EXPECT_EQ(errorOf([&] { Options o(a.argc(), a.argv()); }),
              "A wrong combination of options was specified.\n"
              "The options web-interface and show-releases cannot be used together.\n"
              "Refer to the installer's help page for details (run Orvik Installer with the --help-options option).\n");
}

TEST_F(Legacy, SavedArgumentsKeepTheirOrder) {
    // The scanner moves stray words behind the options; the saved
    // arguments that relaunches are built from must not change.
    Argv a{"--debug", "stray", "--skip-patch", "other"};
    // Stray words are gathered and reported together, one per line in their original order, and
    // not just the first one found.
    EXPECT_EQ(errorOf([&] { Options o(a.argc(), a.argv()); }), msg(msgkey::err_unkn_arg) + "stray\nother\n\n");
    // Read after the parse on purpose: if the scanner had permuted this array in place,
    // --skip-patch would now stand before stray.
    EXPECT_STREQ(a.argv()[1], "--debug");
    EXPECT_STREQ(a.argv()[2], "stray");
    EXPECT_STREQ(a.argv()[3], "--skip-patch");
    EXPECT_STREQ(a.argv()[4], "other");
}

// --mirror-os attaches to the nearest --select-release-id before it, so the order of arguments
// carries meaning. With no release id before it the option is an error, as ParseErrors shows.
TEST_F(Legacy, MirrorOsCollectsPairsForTheLastRelease) {
    Argv a{"--select-release-id=A", "--mirror-os=x", "--mirror-os=y", "--select-release-id=B", "--mirror-os=z"};
    Options o(a.argc(), a.argv());
    using P = std::pair<std::string, std::string>;
    // x and y follow A, and z follows B, which gives three pairs although only two release ids
    // were selected.
    EXPECT_EQ(o.mirrorBuilds, (std::list<P>{{"A", "x"}, {"A", "y"}, {"B", "z"}}));
    EXPECT_EQ(o.selectedReleaseIds, (std::list<std::string>{"A", "B"}));
}

// Each row's check looks only at the fields its options should change. Some edge cases are fixed
// here: a proxy port that is not a number becomes 0 without an error, --proxy-pass works as an
// abbreviation of --proxy-password, and --with-ssl undoes an earlier --without-ssl. A --set-option
// value is stored under the product selected before it, or under orvik, with its quotes and a
// trailing # note removed.
TEST_F(Legacy, FieldAndFlagOptions) {
    struct Case {
        std::vector<std::string> args;
        std::function<bool(const Options&)> check;
    } cases[] = {
        {{"--source=/nonexistent/mirror/"}, [](const Options& o) { return o.source.str() == SourceUrl("/nonexistent/mirror/").str(); }},
        {{"--target", "/srv/dl"}, [](const Options& o) { return o.target == "/srv/dl"; }},
        {{"--proxy-host=px", "--proxy-port=8080", "--proxy-user=u", "--proxy-password=pw"},
         [](const Options& o) {
             return o.proxy.host == "px" && o.proxy.port == 8080 && o.proxy.user == "u" && o.proxy.password == "pw";
         }},
        {{"--proxy-port=word"}, [](const Options& o) { return o.proxy.port == 0; }},
        {{"--proxy-pass=abbrev"}, [](const Options& o) { return o.proxy.password == "abbrev"; }},
        {{"--notify-email=a@b"}, [](const Options& o) { return o.notifyEmail == "a@b"; }},
        {{"--ext-catalog-url=http://e/"}, [](const Options& o) { return o.extCatalogUrl == "http://e/"; }},
        {{"--download-retry-count=5"}, [](const Options& o) { return o.downloadTries == 5; }},
        {{"--branch=beta,,rc"}, [](const Options& o) {
             // Splitting at commas keeps empty parts, so beta,,rc yields three entries with an
             // empty one in the middle. Naming tiers also clears the default marker.
             return o.releaseTiers == std::list<std::string>{"beta", "", "rc"} && !o.releaseTiersDefault;
         }},
        {{"--tier=stable"}, [](const Options& o) { return o.releaseTiers == std::list<std::string>{"stable"}; }},
        {{"--skip-branch-filter"}, [](const Options& o) { return o.releaseTiers.empty() && !o.releaseTiersDefault; }},
        {{"--all-versions"}, [](const Options& o) { return o.releaseTiers.empty(); }},
        {{"--override-os-name=Ubuntu", "--override-os-vendor=v", "--override-os-version=22.04",
          "--override-os-arch=aarch64", "--override-environment=kn"},
         [](const Options& o) {
             // One array holds the overrides, indexed by the enumerators; giving each option a
             // different value exposes a mix-up of two slots.
             return o.osOverride[Options::OS_NAME] == "Ubuntu" &&
                    o.osOverride[Options::OS_VENDOR] == "v" &&
                    o.osOverride[Options::OS_VERSION] == "22.04" &&
                    o.osOverride[Options::OS_ARCH] == "aarch64" &&
                    o.osOverride[Options::OS_ENVIRONMENT] == "kn";
         }},
        {{"--disable-orvik-sys-updates"}, [](const Options& o) { return !o.useOrvikUpdates; }},
        {{"--force-remove-packages-tree"}, [](const Options& o) { return o.forceRemovePackagesTree; }},
        {{"--enable-xml-output"}, [](const Options& o) { return o.xmlOutput; }},
        {{"--without-ssl"}, [](const Options& o) { return o.withoutSsl; }},
        {{"--without-ssl", "--with-ssl"}, [](const Options& o) { return !o.withoutSsl; }},
        {{"--disable-browser"}, [](const Options& o) { return !o.openBrowser; }},
        {{"--reinstall-patch"}, [](const Options& o) { return o.reinstallPatch; }},
        {{"--skip-patch"}, [](const Options& o) { return o.skipPatch; }},
        {{"--skip-gpg-check"}, [](const Options& o) { return o.skipGpgCheck; }},
        {{"--no-clear"}, [](const Options& o) { return o.noClear; }},
        {{"--truncate-log", "--separate-logs"}, [](const Options& o) { return o.truncateLog && o.separateLogs; }},
        {{"--no-daemon"}, [](const Options& o) { return o.noDaemon; }},
        {{"--skip-components-check"}, [](const Options& o) { return o.skipComponentsCheck; }},
        {{"--skip-cleanup"}, [](const Options& o) { return o.skipCleanup; }},
        {{"--disable-self-upgrade"}, [](const Options& o) { return o.disableSelfUpgrade; }},
        {{"--debug"}, [](const Options& o) { return o.debug; }},
        {{"--show-hidden-components"}, [](const Options& o) { return o.showHiddenComponents; }},
        {{"--ssl-cert=/etc/passwd", "--web-interface"}, [](const Options& o) { return o.sslCert == "/etc/passwd"; }},
        {{"--set-option", "pass=secret"},
         [](const Options& o) { return o.productSettings.at("orvik").at("pass") == "secret"; }},
        {{"--select-product-id=p", "--set-option=title=\"two words\" # note"},
         [](const Options& o) { return o.productSettings.at("p").at("title") == "two words"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        SetUp();
        Argv a(c.args);
        Options o(a.argc(), a.argv());
        // The check yields only a bool, so a failure does not show the actual field values; the
        // trace with the arguments identifies the row.
        EXPECT_TRUE(c.check(o));
    }
}

// Old scripts have to keep working: a deprecated option draws a warning, has no other effect on
// the mode, and parsing goes on with the next argument.
TEST_F(Legacy, DeprecatedOptionsWarnAndDropTheirArgument) {
    const char* names[] = {"source-type", "add-source", "show-additional-source-types",
                           "show-additional-sources", "install-system-only", "allow-kernel-install",
                           "disable-major-updates", "upgrade-system-packages", "no-space-check"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // Just these two names are followed by a separate argument. If the parser did not consume
        // it, the word dropped would be left over as a stray word and the constructor would throw.
        const bool takesArgument = std::string(name) == "source-type" || std::string(name) == "add-source";
        std::vector<std::string> args = {std::string("--") + name};
        if (takesArgument) args.push_back("dropped");
        // Placed last so that o.debug shows the parser went on past the deprecated option and its
        // argument.
        args.push_back("--debug");
        Argv a(args);
        testing::internal::CaptureStderr();
        Options o(a.argc(), a.argv());
        std::string err = testing::internal::GetCapturedStderr();
        // Equality on the whole output means exactly one warning and nothing else on stderr.
        EXPECT_EQ(err, rcfile::text(msgkey::warn_deprecated_option, std::string("--") + name) + "\n");
        // Checks the dashes and quotes around the name independently of the catalog, which
        // supplied the expected text in the comparison above.
        EXPECT_NE(err.find(std::string("'--") + name + "'"), std::string::npos) << err;
        EXPECT_TRUE(o.debug);
        EXPECT_EQ(o.workMode, 0);
    }
}

// A literal copy of the wording, for the same reason as ConflictMessageInEnglish: the loop above
// takes its expectation from the catalog itself.
TEST_F(Legacy, DeprecatedWarningHasTheCatalogText) {
    Argv a{"--no-space-check"};
    testing::internal::CaptureStderr();
    Options o(a.argc(), a.argv());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: Command line option '--no-space-check' is deprecated and will be ignored.\n");
}

// The first argument decides the syntax. In --debug install the word install is a stray word,
// although it could be a command in first place. After a bare -- the rest counts as words, so
// --skip-patch is reported there and not applied. A retry count of 0 is refused just like one that
// is not a number.
TEST_F(Legacy, ParseErrors) {
    // Four different scanner failures share this message: an unknown long or short option, an
    // ambiguous abbreviation and a missing argument. Only the scanner's stderr output can tell
    // them apart.
    const std::string unknown = msg(msgkey::err_unkn_option) + "\n";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--no-such-option"}, unknown},
        {{"--show"}, unknown},  // ambiguous abbreviation
        {{"--target"}, unknown},  // missing argument
        {{"-x"}, unknown},
        {{"--debug", "file.txt", "--skip-patch"}, msg(msgkey::err_unkn_arg) + "file.txt\n\n"},
        {{"a", "--debug", "b"}, ""},  // a command word: not the legacy syntax
        {{"--debug", "install"}, msg(msgkey::err_unkn_arg) + "install\n\n"},
        {{"--service-mode", "update"}, msg(msgkey::err_unkn_arg) + "update\n\n"},
        {{"--debug", "--", "--skip-patch"}, msg(msgkey::err_unkn_arg) + "--skip-patch\n\n"},
        {{"--mirror-os=x"}, msg(msgkey::err_mirror_order) + "\n"},
        {{"--download-retry-count=0"}, rcfile::text(msgkey::err_retry_arg, "--download-retry-count") + "\n"},
        {{"--download-retry-count=x"}, rcfile::text(msgkey::err_retry_arg, "--download-retry-count") + "\n"},
        {{"--set-user-interaction-mode=GUI"}, "Invalid argument for option --set-user-interaction-mode=GUI\n"},
        {{"--set-option", "novalue"}, rcfile::text(msgkey::err_rc_line, "novalue") + "\n"},
        {{"--set-option", "   "}, rcfile::text(msgkey::err_rc_line, "   ") + "\n"},
        {{"--set-option", "v=\"open"}, msg(msgkey::err_noquote_closed) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::string m = parseError(c.args);
        // An empty expectation here means that some error is required but its wording is left
        // open, unlike ValidationRules, where an empty message marks a valid command line.
        if (c.message.empty()) EXPECT_NE(m, "");  // the grammar's own answer
        else EXPECT_EQ(m, c.message);
    }
}

// The thrown message for an unknown option does not contain its name, so the returned text is
// ignored and the name is looked for in the captured stderr.
TEST_F(Legacy, ScannerPrintsItsOwnDiagnostic) {
    parseError({"--no-such-option"});
    EXPECT_NE(stderrText.find("no-such-option"), std::string::npos) << stderrText;
}

// An empty id is reported with eclass 3, whereas the option mistakes in ValidationRules carry
// eclass 2, so the two kinds can be told apart by class.
TEST_F(Legacy, EmptyReleaseIdIsAnInternalError) {
    Argv a{"--select-release-id="};
    try {
        Options o(a.argc(), a.argv());
        // FAIL records a failure and returns from the test; by default it does not throw, so the
        // handler below does not mistake it for the expected error.
        FAIL() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(e.eclass, 3);
        EXPECT_EQ(e.supp, 3);
        // The match stops before the line number, so edits that move the check within its source
        // do not break this test.
        EXPECT_NE(e.message().find("installer/options/Options, line "), std::string::npos) << e.message();
    }
}

// The page chosen by --service-mode is both stored in Options and exported to the environment. The
// three blocks share that environment, so each one starts with what the block before left behind,
// unless it is cleared.
TEST_F(Legacy, ServiceModeAndWebSecret) {
    {
        // The value is translated, not copied: update becomes the page update_components, while
        // components in the next block keeps its name.
        Argv a{"--service-mode=update"};
        Options o(a.argc(), a.argv());
        EXPECT_EQ(o.workMode, 4);
        EXPECT_EQ(o.webUiDefaultPage, "update_components");
        EXPECT_EQ(get_env("CD_WEB_UI_DEFAULT_PAGE_OVERRIDE"), "update_components");
    }
    {
        // In the daemon started with WEB_SECRET the copied option is inert.
        setenv("WEB_SECRET", "abcdefghijklmnopqrst", 1);
        Argv a{"--service-mode=components", "--web-interface", "--with-ssl", "--disable-browser",
               "--ssl-cert=/etc/passwd"};
        Options o(a.argc(), a.argv());
        // Without WEB_SECRET this pair would be refused as a conflict between web-interface and
        // service-mode. Here --web-interface sets the mode, and the service option still supplies
        // the default page.
        EXPECT_EQ(o.workMode, 2);
        EXPECT_EQ(o.webUiDefaultPage, "components");
        EXPECT_EQ(get_env("CD_WEB_UI_DEFAULT_PAGE_OVERRIDE"), "components");
    }
    {
        // The block above left components in this variable. It has to be removed first, or the
        // final check for an empty value would see the old page.
        unsetenv("CD_WEB_UI_DEFAULT_PAGE_OVERRIDE");
        Argv a{"--service-mode=other"};
        // Has to happen before Options is constructed, because the previous block's secret is
        // still set and would change how --service-mode is treated.
        unsetenv("WEB_SECRET");
        Options o(a.argc(), a.argv());
        // A value that names no known page is not an error; it leaves both the field and the
        // variable empty.
        EXPECT_EQ(o.webUiDefaultPage, "");
        EXPECT_EQ(get_env("CD_WEB_UI_DEFAULT_PAGE_OVERRIDE"), "");
    }
}

// These rules look at combinations once parsing is done. --show-options needs --show-components,
// --interactive-uninstall needs --remove-everything, and a certificate path has to exist;
// /etc/passwd merely serves as a file present on Unix systems. The rep value is 2 for the missing
// file and 1 for the other errors; in valid rows it is not compared.
TEST_F(Legacy, ValidationRules) {
    struct Case {
        std::vector<std::string> args;
        std::string message;  // empty: valid
        int rep;
    } cases[] = {
        {{"--show-options"}, msg(msgkey::err_opt_show_options_wo_components), 1},
        {{"--show-options", "--web-interface", "--without-ssl"}, msg(msgkey::err_opt_show_options_wo_components), 1},
        {{"--show-options", "--show-components"}, "", 0},
        {{"--web-interface", "--ssl-cert=/no/such.pem"}, rcfile::text(msgkey::err_misfile, "/no/such.pem"), 2},
        {{"--web-interface", "--ssl-cert=/etc/passwd"}, "", 0},
        {{"--reinstall-patch", "--skip-patch"}, msg(msgkey::err_opt_repatch_skip_patch_conflict), 1},
        {{"--interactive-uninstall"}, msg(msgkey::err_opt_int_uninst_wo_rm_everything), 1},
        {{"--interactive-uninstall", "--remove-everything"}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Argv a(c.args);
        try {
            Options o(a.argc(), a.argv());
            // Reached only when nothing was thrown, so a row that expects an error fails here
            // instead of passing silently.
            EXPECT_EQ(c.message, "");
        } catch (const error& e) {
            // Also catches the opposite case: if a valid row throws, its empty message plus a
            // newline will not match the error text.
            EXPECT_EQ(e.message(), c.message + "\n");
            EXPECT_EQ(e.eclass, 2);
            EXPECT_EQ(e.rep, c.rep);
        }
    }
}

TEST_F(Legacy, WebModeLeavesTheCertificateToTheWebArea) {
    // Options only carry what was asked; the driver has the web area make the
    // self-signed certificate when none is configured.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--web-interface"}, {"--web-interface", "--without-ssl"}}) {
        Argv a(args);
        Options o(a.argc(), a.argv());
        EXPECT_EQ(o.sslCert, "");
        // Constructing Options must not create the file as a side effect, with or without SSL.
        EXPECT_FALSE(fileops::exists(home() + "/.cadrelle/cadrelle.pem"));
    }
}

// Carries only the id, the one member resolveVersion has to read from a release it finds in this
// test.
struct FakeRelease {
    std::string id;
};
// Shares no base class with a real catalog: resolveVersion accepts it because it offers a suitable
// findRelease.
struct FakeCatalog {
    // Knows a single pair, orvik with 18.0. For anything else it returns null, which drives the
    // error for a version that the product does not have.
    std::shared_ptr<FakeRelease> findRelease(const std::string& product, const std::string& version) const {
        if (product == "orvik" && version == "18.0") return std::make_shared<FakeRelease>(FakeRelease{"orvik-18"});
        return nullptr;
    }
};

// Takes one Options object through the stages in turn, which also shows that a failed call leaves
// it fit for another attempt.
TEST_F(Legacy, ResolveVersion) {
    FakeCatalog catalog;
    Options o;
    // With no version set there is nothing to look up, so the call succeeds and releaseId stays
    // empty even though no product is set.
    o.resolveVersion(catalog);
    EXPECT_EQ(o.releaseId, "");

    // A version alone is ambiguous between products, so the lookup is refused until productId is
    // filled in.
    o.version = "18.0";
    EXPECT_EQ(errorOf([&] { o.resolveVersion(catalog); }),
              rcfile::text(msgkey::err_opt_version_requires_prod_id, "18.0") + "\n");
    // The product is now set but the catalog returns null for loomsite 18.0, so the error names
    // both the version and the product.
    o.productId = "loomsite";
    EXPECT_EQ(errorOf([&] { o.resolveVersion(catalog); }),
              rcfile::text(msgkey::err_opt_no_rel_for_version_in_prod_id, "18.0", "loomsite") + "\n");
    // The same version now matches, and the id of the release found, orvik-18, is stored in
    // releaseId.
    o.productId = "orvik";
    o.resolveVersion(catalog);
    EXPECT_EQ(o.releaseId, "orvik-18");
}

}  // namespace

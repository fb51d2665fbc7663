// Selector words of the command grammar read against a loaded catalog: the
// classification with its no-match, ambiguity and only-one errors, and what
// each command decides from them (action, release and product requests,
// tier filter), with and without installed products and an rc file tier
// filter.
#include <sstream>

#include "unit/catalog_support.h"
#include "installer/driver/DriverHelpers.h"
#include "unit/options_test_helpers.h"
#include "unit/file_environment.h"

using namespace cattest;
using namespace optest;

namespace {

// The registration happens in the initializer of this constant, so it is done while static objects
// are set up, before main starts any test.
const auto* const kLogEnv = testutil::addFileEnvironment(__FILE__, new LogEnvironment);

// Two products. "5.1" is both a tier and a version of loomsite; the release
// without tags is in the tier "stable".
std::string writeSelectorCatalog() {
    // The index names two product files, and each product has one key package with several
    // releases given as ID, version and tags. ID and version differ on purpose in loomsite-5.0,
    // whose version is 5.0.2, so a lookup that mixes the two up shows in the results. Many
    // expected strings below depend on these IDs, versions and tags.
    return writeCatalog(
        "/tmp/selectors-catalog",
        {{"products.inf3", indexOf({"<product id=\"orvik\" name=\"Orvik\" reference=\"orvik.inf3\"/>",
                                    "<product id=\"loomsite\" name=\"LoomSite\" reference=\"loomsite.inf3\"/>"})},
         {"orvik.inf3", productFile("orvik-core", {{"orvik-21.4.7", "21.4.7", "tags=\"stable\""},
                                                   {"orvik-21.5.0", "21.5.0", "tags=\"release\""},
                                                   {"orvik-22.0.1", "22.0.1", "tags=\"testing\""}})},
         {"loomsite.inf3", productFile("loomsite-core", {{"loomsite-5.0", "5.0.2", ""},
                                                         {"loomsite-5.1", "5.1", "tags=\"beta,5.1\""}})}});
}

// Everything the selectors decide, in one line.
std::string decisions(const Options& o) {
    // The action, the request kind and the mode are printed as numbers, so renumbering their
    // constants changes the expected strings even when the behaviour stays the same.
    std::ostringstream out;
    out << "action=" << o.action << " product=" << o.productId << " requests=[";
    // Empty fields keep their colons: a request without a release ID prints as "orvik:1:", and one
    // without a product as ":2:orvik-22.0.1".
    for (const auto& r : o.releaseRequests) out << " " << r.productId << ":" << r.kind << ":" << r.releaseId;
    out << " ] modes=[";
    // This list need not follow the order of the release requests: with both products installed,
    // update prints orvik before loomsite above, but loomsite before orvik here.
    for (const auto& p : o.productRequests) {
        out << " " << p.first << ":" << p.second.mode << ":" << p.second.installationType;
        for (const auto& c : p.second.componentsToAdd) out << " +" << c;
        for (const auto& c : p.second.componentsToRemove) out << " -" << c;
        // A class name can contain an equals sign itself, so the class "aspect=panel" prints as
        // "class=aspect=panel".
        for (const auto& c : p.second.componentClasses) out << " class=" << c;
    }
    out << " ] selected=[";
    for (const auto& id : o.selectedReleaseIds) out << " " << id;
    out << " ] tiers=[";
    for (const auto& t : o.releaseTiers) out << " " << t;
    // The mark tells the default tiers apart from the same tiers chosen by a selector or an rc
    // file; the tier names alone would look alike.
    out << " ]" << (o.releaseTiersDefault ? " default" : "");
    return out.str();
}

// One command line with its expected result. The arguments start at the command word, because Argv
// puts the program name in front.
struct Case {
    std::vector<std::string> args;
    std::vector<std::string> installed;  // "package version" of installed key packages
    std::string expected;                // decisions(), or "ERROR: " and the message
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of Case. Without it a failing case would be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) {
    for (const auto& a : c.args) os << a << " ";
    os << "| installed:";
    for (const auto& i : c.installed) os << " " << i;
    return os;
}

// Serves both the table-driven cases and the single tests. GetParam may be called only from
// TEST_P, so the TEST_F tests pass their arguments to run() directly. The base class clears the rc
// files and environment values before and after each test, which keeps the tests independent of
// their order.
class SelectorsTest : public OptionsTest, public ::testing::WithParamInterface<Case> {
protected:
    // GoogleTest calls this once for each instantiation and once for the plain TEST_F suite, so
    // the catalog is written again at the start of each group. The tests only read it from there.
    static void SetUpTestSuite() { dir_ = writeSelectorCatalog(); }

    // Runs the command line against the catalog with the given packages
    // installed and returns what came of it.
    std::string run(const std::vector<std::string>& args, const std::vector<std::string>& installed) {
        // Each run loads its own catalog, because the installed state is recorded in the catalog
        // object and would otherwise carry over from one run to the next.
        std::unique_ptr<BuildManager> catalog = loadLocal(dir_);
        HandRepository repo;
        for (const std::string& p : installed) {
            // The entry is cut at the first blank: "orvik-core 21.4.7" gives the package
            // "orvik-core" and the version "21.4.7". The blank is required; without it find
            // returns npos, npos + 1 wraps to 0, and the whole text would serve as both name and
            // version.
            const auto blank = p.find(' ');
            repo.add(p.substr(0, blank), p.substr(blank + 1));
        }
        // This has to come before interpretSelectors, since several commands choose their product
        // by what is installed. Upgrade with "22.0.1", for example, finds a release only when
        // exactly one product is installed.
        catalog->calculateReleasesState(&repo.repository, testOs());
        Argv argv(args);
        try {
            // The parse is inside the try block together with the selector step, so an error from
            // either one comes back as text in the same form.
            Options o(argv.argc(), argv.argv());
            o.interpretSelectors(*catalog);
            return decisions(o);
        } catch (const error& e) {
            std::string m = e.message();
            // One trailing newline is dropped so that the expected messages can be written without
            // it; line breaks inside a message stay.
            if (!m.empty() && m.back() == '\n') m.pop_back();
            return "ERROR: " + m;
        }
    }

    static std::string dir_;
};

// Empty until SetUpTestSuite fills it, so run() must not be used before the suite has started.
std::string SelectorsTest::dir_;

// These two are std::string rather than character pointers, so that the cases can append them to a
// literal with +.
const std::string kUseList = "Use either 'list' or 'list-all' command to list known entities.";
const std::string kOnlyOne = "Only one of them can be selected.";
// Both versions exist in the catalog: 21.4.7 belongs to orvik-21.4.7 and 5.0.2 to loomsite-5.0. An
// installed product in these cases therefore always matches a release on offer.
const char* const kOrvik = "orvik-core 21.4.7";
const char* const kLoom = "loomsite-core 5.0.2";

TEST_P(SelectorsTest, CommandLine) {
    const Case& c = GetParam();
    EXPECT_EQ(c.expected, run(c.args, c.installed));
}

// A word has to match exactly one kind of thing: "5.1" fails because it is a tag and also the
// version of loomsite-5.1. At most one product, one release ID and one version are accepted, and
// an ID and a version clash even when both name the same release. Tiers may be repeated, as in
// "testing stable". A tier does not choose the product either: "beta" still gives orvik.
INSTANTIATE_TEST_SUITE_P(
    Classification, SelectorsTest,
    ::testing::Values(
        Case{{"list", "nosuch"}, {},
             "ERROR: Selector 'nosuch' does not match any product ID, release ID, release tier, or release version. " +
                 kUseList},
        // Case matters: the tier is "stable", not "Stable".
        Case{{"list", "Stable"}, {},
             "ERROR: Selector 'Stable' does not match any product ID, release ID, release tier, or release version. " +
                 kUseList},
        Case{{"list", "5.1"}, {}, "ERROR: Selector '5.1' is ambiguous. " + kUseList},
        Case{{"list", "orvik", "loomsite"}, {},
             "ERROR: Cannot select multiple products at once: orvik, loomsite. " + kOnlyOne},
        Case{{"list", "orvik-21.4.7", "orvik-21.5.0"}, {},
             "ERROR: Cannot select multiple release IDs at once: orvik-21.4.7, orvik-21.5.0. " + kOnlyOne},
        Case{{"list", "orvik", "21.4.7", "22.0.1"}, {},
             "ERROR: Cannot select multiple versions at once: 21.4.7, 22.0.1. " + kOnlyOne},
        Case{{"list", "orvik-21.4.7", "21.4.7"}, {},
             "ERROR: Cannot select release ID 'orvik-21.4.7' and version '21.4.7' at once. " + kOnlyOne},
        // The untagged loomsite release makes "stable" a tier of loomsite too;
        // "beta" is loomsite's only.
        Case{{"list", "beta"}, {},
             "action=4 product=orvik requests=[ orvik:1: ] modes=[ ] selected=[ ] tiers=[ beta ]"},
        Case{{"list", "testing", "stable"}, {},
             "action=4 product=orvik requests=[ orvik:1: ] modes=[ ] selected=[ ] tiers=[ testing stable ]"}));

// The action follows how much is selected: 5 for a bare list, 4 once a product or tier is given, 7
// for an exact release and 6 when --presets is added to it. A version counts only within a named
// product, so "21.4.7" fails alone and also with loomsite. A release ID is enough by itself, and
// list then leaves the product empty. The tier "all" leaves an empty filter that no longer counts
// as the default.
INSTANTIATE_TEST_SUITE_P(
    List, SelectorsTest,
    ::testing::Values(
        Case{{"list"}, {}, "action=5 product= requests=[ ] modes=[ ] selected=[ ] tiers=[ stable release current ] default"},
        Case{{"list", "orvik"}, {},
             "action=4 product=orvik requests=[ orvik:1: ] modes=[ ] selected=[ ] tiers=[ stable release current ] default"},
        Case{{"list", "loomsite"}, {},
             "action=4 product=loomsite requests=[ loomsite:1: ] modes=[ ] selected=[ ] tiers=[ stable release current ] "
             "default"},
        Case{{"list", "stable"}, {},
             "action=4 product=orvik requests=[ orvik:1: ] modes=[ ] selected=[ ] tiers=[ stable ]"},
        Case{{"list", "loomsite", "stable"}, {},
             "action=4 product=loomsite requests=[ loomsite:1: ] modes=[ ] selected=[ ] tiers=[ stable ]"},
        // "all" is a tier even though no release carries it: no filter.
        Case{{"list", "all"}, {}, "action=4 product=orvik requests=[ orvik:1: ] modes=[ ] selected=[ ] tiers=[ ]"},
        Case{{"list", "orvik", "21.4.7"}, {},
             "action=7 product=orvik requests=[ orvik:2:orvik-21.4.7 ] modes=[ ] selected=[ orvik-21.4.7 ] tiers=[ "
             "stable release current ] default"},
        Case{{"list", "orvik-22.0.1"}, {},
             "action=7 product= requests=[ :2:orvik-22.0.1 ] modes=[ ] selected=[ orvik-22.0.1 ] tiers=[ stable "
             "release current ] default"},
        Case{{"list", "orvik", "21.4.7", "--presets"}, {},
             "action=6 product=orvik requests=[ orvik:2:orvik-21.4.7 ] modes=[ ] selected=[ orvik-21.4.7 ] tiers=[ "
             "stable release current ] default"},
        Case{{"list", "--presets"}, {},
             "ERROR: Options --presets, --components, and --options require exact release to be specified either "
             "as release ID or product ID and version"},
        Case{{"list", "orvik", "--components"}, {},
             "ERROR: Options --presets, --components, and --options require exact release to be specified either "
             "as release ID or product ID and version"},
        Case{{"list", "21.4.7"}, {},
             "ERROR: A product ID must be specified along with the version '21.4.7' to specify a release"},
        Case{{"list", "loomsite", "21.4.7"}, {},
             "ERROR: Cannot find the release with version '21.4.7' in the product 'loomsite'"}));

// Without a product, install takes orvik, but a bare version is refused instead of being looked up
// there. Repeated and comma-separated --components add up: "web,mail" and "dns" give three
// components, with mode 5 and no installation type. Otherwise the mode is 4 with the preset, or
// Custom when none is named, and --with and --without are recorded beside it. The version 5.0.2 is
// turned into the ID loomsite-5.0. With --dry-run the action is 8 instead of 9.
INSTANTIATE_TEST_SUITE_P(
    Install, SelectorsTest,
    ::testing::Values(
        Case{{"install"}, {},
             "action=9 product=orvik requests=[ orvik:0: ] modes=[ orvik:4:Custom ] selected=[ ] tiers=[ stable "
             "release current ] default"},
        Case{{"install", "21.4.7"}, {},
             "ERROR: A product ID must be specified along with the version '21.4.7' to specify a release"},
        Case{{"install", "loomsite", "5.0.2", "--components", "web,mail", "--components", "dns"}, {},
             "action=9 product=loomsite requests=[ loomsite:2:loomsite-5.0 ] modes=[ loomsite:5: +web +mail +dns ] "
             "selected=[ loomsite-5.0 ] tiers=[ stable release current ] default"},
        // A release id alone installs that release's product, not the
        // default product.
        Case{{"install", "loomsite-5.1"}, {},
             "action=9 product=loomsite requests=[ loomsite:2:loomsite-5.1 ] modes=[ loomsite:4:Custom ] "
             "selected=[ loomsite-5.1 ] tiers=[ stable release current ] default"},
        Case{{"install", "orvik-21.5.0", "--preset", "Full", "--with", "a,b", "--without", "c"}, {},
             "action=9 product=orvik requests=[ orvik:2:orvik-21.5.0 ] modes=[ orvik:4:Full +a +b -c ] selected=[ "
             "orvik-21.5.0 ] tiers=[ stable release current ] default"},
        Case{{"install", "testing", "--dry-run"}, {},
             "action=8 product=orvik requests=[ orvik:0: ] modes=[ orvik:4:Custom ] selected=[ ] tiers=[ testing ]"}));

// When nothing tells upgrade what to move to, it lists instead: alone it decides the same as a
// bare list, and with only a product the same as "list orvik". A tier, a release ID or a version
// that can be resolved turns it into action 9, or 8 with --dry-run. The product of the request is
// then taken from the release or from what is installed, while the product field stays empty. A
// named product goes before the installed one, so loomsite with 21.4.7 fails although orvik is
// installed.
INSTANTIATE_TEST_SUITE_P(
    Upgrade, SelectorsTest,
    ::testing::Values(
        Case{{"upgrade"}, {kOrvik, kLoom},
             "action=5 product= requests=[ ] modes=[ ] selected=[ ] tiers=[ stable release current ] default"},
        Case{{"upgrade", "release"}, {kOrvik},
             "action=9 product= requests=[ orvik:0: ] modes=[ orvik:3: ] selected=[ ] tiers=[ release ]"},
        Case{{"upgrade", "orvik"}, {kOrvik},
             "action=4 product=orvik requests=[ orvik:1: ] modes=[ ] selected=[ ] tiers=[ stable release current ] "
             "default"},
        Case{{"upgrade", "orvik-22.0.1", "--dry-run"}, {kOrvik},
             "action=8 product= requests=[ orvik:2:orvik-22.0.1 ] modes=[ orvik:3: ] selected=[ orvik-22.0.1 ] "
             "tiers=[ stable release current ] default"},
        // Exactly one product installed stands in for the product id.
        Case{{"upgrade", "22.0.1"}, {kOrvik},
             "action=9 product= requests=[ orvik:2:orvik-22.0.1 ] modes=[ orvik:3: ] selected=[ orvik-22.0.1 ] "
             "tiers=[ stable release current ] default"},
        // With none or several installed the version names no release.
        Case{{"upgrade", "22.0.1"}, {},
             "action=5 product= requests=[ ] modes=[ ] selected=[ ] tiers=[ stable release current ] default"},
        Case{{"upgrade", "22.0.1"}, {kOrvik, kLoom},
             "action=5 product= requests=[ ] modes=[ ] selected=[ ] tiers=[ stable release current ] default"},
        Case{{"upgrade", "loomsite", "21.4.7"}, {kOrvik},
             "ERROR: Cannot find the release with version '21.4.7' in the product 'loomsite'"}));

// Update without a selector covers each installed product, while add and remove change a single
// one and ask for its ID when two are installed. The product field is filled only when one product
// is meant. With --panel-only the update is limited to orvik and to one component class, even if
// loomsite is installed too. Tiers and release IDs are refused, and so is "all", because it counts
// as a tier.
INSTANTIATE_TEST_SUITE_P(
    UpdateAddRemove, SelectorsTest,
    ::testing::Values(
        Case{{"update"}, {}, "ERROR: No products are installed yet. Use the 'install' command to install one first."},
        Case{{"update"}, {kOrvik, kLoom},
             "action=9 product= requests=[ orvik:1: loomsite:1: ] modes=[ loomsite:3: orvik:3: ] selected=[ ] "
             "tiers=[ stable release current ] default"},
        Case{{"update"}, {kLoom},
             "action=9 product=loomsite requests=[ loomsite:1: ] modes=[ loomsite:3: ] selected=[ ] tiers=[ stable "
             "release current ] default"},
        Case{{"update", "--panel-only"}, {kOrvik, kLoom},
             "action=9 product=orvik requests=[ orvik:1: ] modes=[ orvik:3: class=aspect=panel ] selected=[ ] "
             "tiers=[ stable release current ] default"},
        Case{{"update", "--panel-only", "loomsite"}, {kLoom},
             "ERROR: The --panel-only option requires the product ID selector to be 'orvik', specified: 'loomsite'"},
        Case{{"update", "stable"}, {kOrvik}, "ERROR: Only the product ID selector is allowed for the 'update' command."},
        Case{{"update", "orvik-21.4.7"}, {kOrvik},
             "ERROR: Only the product ID selector is allowed for the 'update' command."},
        Case{{"add", "--components", "x"}, {kOrvik, kLoom},
             "ERROR: Specify a product to change by adding the product ID selector to the command line. The "
             "following products are currently installed: orvik, loomsite."},
        Case{{"add", "--components", "x"}, {}, "ERROR: No products are installed yet. Use the 'install' command to "
                                               "install one first."},
        Case{{"remove", "--components", "x,y"}, {kLoom},
             "action=9 product=loomsite requests=[ loomsite:1: ] modes=[ loomsite:5: -x -y ] selected=[ ] tiers=[ "
             "stable release current ] default"},
        Case{{"add", "orvik", "--components", "x"}, {kOrvik, kLoom},
             "action=9 product=orvik requests=[ orvik:1: ] modes=[ orvik:5: +x ] selected=[ ] tiers=[ stable release "
             "current ] default"},
        Case{{"remove", "all", "--components", "x"}, {kOrvik},
             "ERROR: Only the product ID selector is allowed for the 'remove' command."}));

// The list-all and version commands take no selectors; their tiers stay.
TEST_F(SelectorsTest, CommandsWithoutStepKeepTheirAction) {
    EXPECT_EQ("action=2 product= requests=[ ] modes=[ ] selected=[ ] tiers=[ stable release current ] default",
              run({"list-all"}, {}));
}

// The legacy syntax has no selectors and no command: nothing changes, and
// the checks that the legacy parse already ran are not repeated.
TEST_F(SelectorsTest, LegacySyntaxChangesNothing) {
    // The product stays empty here although there is a request for orvik; "list orvik" sets both.
    EXPECT_EQ("action=4 product= requests=[ orvik:1: ] modes=[ ] selected=[ ] tiers=[ stable release current ] default",
              run({"--show-releases"}, {}));
}

// --options values are taken whole: a comma stays inside the value.
TEST_F(SelectorsTest, InstallSettingsAreNotSplitAtCommas) {
    // The steps of run() are repeated by hand because decisions() does not print the product
    // settings.
    std::unique_ptr<BuildManager> catalog = loadLocal(dir_);
    HandRepository repo;
    catalog->calculateReleasesState(&repo.repository, testOs());
    // Each word is cut at its first equals sign: "a=1,b=2" becomes the key "a" with the value
    // "1,b=2", so two settings result and not three.
    Argv argv({"install", "loomsite", "--options", "a=1,b=2", "c=3"});
    Options o(argv.argc(), argv.argv());
    o.interpretSelectors(*catalog);
    // The size is asserted first because operator[] would add an empty entry if loomsite were
    // absent.
    ASSERT_EQ(1u, o.productSettings.size());
    // The extra parentheses keep the preprocessor from taking the commas inside the braces as
    // separators of macro arguments.
    EXPECT_EQ((std::map<std::string, std::string>{{"a", "1,b=2"}, {"c", "3"}}), o.productSettings["loomsite"]);
}

// A tier filter from the rc file counts as chosen: list without selectors
// lists orvik's releases, and update, add and remove refuse to run.
TEST_F(SelectorsTest, RcFileTierFilter) {
    // The file has to exist before run() builds the Options. The fixture removes it again after
    // the test.
    writeFile(rcPath(), "RELEASE_TIERS_FILTER=\"testing\"\n");
    EXPECT_EQ("action=4 product=orvik requests=[ orvik:1: ] modes=[ ] selected=[ ] tiers=[ testing ]",
              run({"list"}, {}));
    // With the default tiers the same command line only lists releases, with action 4; the filter
    // from the file turns it into an upgrade with action 9.
    EXPECT_EQ("action=9 product=orvik requests=[ orvik:0: ] modes=[ orvik:3: ] selected=[ ] tiers=[ testing ]",
              run({"upgrade", "orvik"}, {kOrvik}));
    // No tier stands on these command lines, yet the message is the one that "update stable" gets.
    for (const char* command : {"update", "add", "remove"}) {
        std::vector<std::string> args{command};
        if (std::string(command) != "update") args.insert(args.end(), {"--components", "x"});
        EXPECT_EQ(std::string("ERROR: Only the product ID selector is allowed for the '") + command + "' command.",
                  run(args, {kOrvik}))
            << command;
    }
}

// WEB_SECRET narrows the default tiers once a command's selectors are read,
// but never tiers that a selector chose.
TEST_F(SelectorsTest, WebSecretTiersAfterSelectors) {
    // The fixture unsets the variable after the test. The default tiers lose "current" and also
    // their default mark, while the chosen tier "testing" in the second check stays as it is.
    setenv("WEB_SECRET", "s", 1);
    EXPECT_EQ("action=4 product=orvik requests=[ orvik:1: ] modes=[ ] selected=[ ] tiers=[ stable release ]",
              run({"list", "orvik"}, {}));
    EXPECT_EQ("action=4 product=orvik requests=[ orvik:1: ] modes=[ ] selected=[ ] tiers=[ testing ]",
              run({"list", "testing"}, {}));
}

// The legacy checks run for commands too, after the command's step.
TEST_F(SelectorsTest, ValidationRunsAfterTheStep) {
    // The same conflicting options give two different errors. With orvik installed the update step
    // succeeds and the option check fails afterwards; with nothing installed the step itself fails
    // first and its error is the one reported.
    EXPECT_EQ("ERROR: Options --reinstall-patch (or --repatch) and --skip-patch are mutually exclusive",
              run({"update", "--repatch", "--skip-patch"}, {kOrvik}));
    EXPECT_EQ("ERROR: No products are installed yet. Use the 'install' command to install one first.",
              run({"update", "--repatch", "--skip-patch"}, {}));
}


// The release each request stands for, and the errors of a current-release
// request for a product that is not installed, or whose installed version
// the source no longer offers.
TEST_F(SelectorsTest, RequestedReleases) {
    std::unique_ptr<BuildManager> catalog = loadLocal(dir_);
    HandRepository repo;
    repo.add("orvik-core", "21.4.7");
    // Version 5.0.9 lies between the two loomsite releases, 5.0.2 and 5.1, and equals neither, so
    // the product is installed but has no matching release.
    repo.add("loomsite-core", "5.0.9");
    catalog->calculateReleasesState(&repo.repository, testOs());
    Options::ReleaseRequest latest{"orvik", Options::ReleaseRequest::LATEST, ""};
    Options::ReleaseRequest current{"orvik", Options::ReleaseRequest::CURRENT, ""};
    Options::ReleaseRequest byId{"loomsite", Options::ReleaseRequest::BY_ID, "loomsite-5.1"};
    // The result is a release tagged "testing" because no tier filter has been applied to this
    // catalog.
    EXPECT_EQ("orvik-22.0.1", driver::requestedReleaseId(latest, *catalog));
    EXPECT_EQ("orvik-21.4.7", driver::requestedReleaseId(current, *catalog));
    EXPECT_EQ("loomsite-5.1", driver::requestedReleaseId(byId, *catalog));

    Options::ReleaseRequest gone{"loomsite", Options::ReleaseRequest::CURRENT, ""};
    EXPECT_EQ("2/1/1/2: The currently installed version of the product with ID 'loomsite' is no longer available "
              "from the installation source.\nPlease upgrade to the next available product version to receive "
              "software updates.",
              outcome([&] { driver::requestedReleaseId(gone, *catalog); }));
    HandRepository nothing;
    // Calculating again on the same catalog replaces the earlier state, so the request that gave
    // orvik-21.4.7 above now fails as not installed.
    catalog->calculateReleasesState(&nothing.repository, testOs());
    EXPECT_EQ("2/1/1/2: The product 'orvik' is not installed yet.",
              outcome([&] { driver::requestedReleaseId(current, *catalog); }));
    // Only the seven characters of the code prefix are compared, which leaves the message text
    // free to change.
    EXPECT_EQ("3/1/1/3", outcome([] { driver::selectRequestedReleases(nullptr); }).substr(0, 7));

    // Installed in a version newer than every release: none is available
    // over it, and the run has dropped them all. Still installed.
    HandRepository newer;
    newer.add("loomsite-core", "9.0.0");
    catalog->calculateReleasesState(&newer.repository, testOs());
    // The removal relies on the state calculated just before it, and it changes the catalog
    // itself, so this part has to stay last in the test.
    catalog->removeNotActualReleases();
    EXPECT_EQ("2/1/1/2: The currently installed version of the product with ID 'loomsite' is no longer available "
              "from the installation source.\nPlease upgrade to the next available product version to receive "
              "software updates.",
              outcome([&] { driver::requestedReleaseId(gone, *catalog); }));
}

}  // namespace

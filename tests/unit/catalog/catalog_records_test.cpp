// The catalog records: which build fits a system and which is best, the
// addon windows, release states and update modes against installed packages
// (hand-made and from a real dpkg database), names, marks, tags and the hide
// test; the build configuration sources and the build file guard.
#include <signal.h>

#include <set>

#include "unit/catalog_support.h"
#include "unit/download_servers.h"
#include "unit/file_environment.h"
#include "installer/catalog/Addon.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/BuildList.h"
#include "installer/options/Options.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/ProductInf3FileGuard.h"
#include "installer/catalog/Release.h"
#include "installer/catalog/SourceConfig.h"
#include "common/base/Messages.h"
#include "common/system/Progress.h"
#include "common/base/md5.h"

using namespace cattest;

namespace {

// The pointer itself is not used again; holding it at namespace scope makes the registration run
// during static initialization, before the test bodies start.
const auto* const kLogEnv = testutil::addFileEnvironment(__FILE__, new LogEnvironment);
// Prefix only. The tests compare it with rfind(kInternal, 0), which is 0 just when the message
// starts with this text, so whatever follows it may vary.
const std::string kInternal = "3/1/1/3: An internal error occured in Orvik Installer ";

// The default keys form two ordered lists: core-a and core-b first, core-old after them. The probe
// tests and the state table depend on that order. The name is derived from the id, so "orvik"
// becomes "orvik name".
std::shared_ptr<Product> product(const std::string& id = "orvik",
                                   std::vector<Product::names_t> keys = {{"core-a", "core-b"}, {"core-old"}}) {
    std::shared_ptr<Product> p(new Product(id, id + " name", false));
    p->keypackages() = keys;
    return p;
}

// The default limits are so low that they refuse no version used here, so a test sets them only
// when it is about them. The id is "r-" plus the version and the name "R " plus the version, which
// shows in a message which of the two was printed. The default product is evaluated per call, so
// two releases made this way do not share a Product object.
std::shared_ptr<Release> release(const std::string& version, const std::string& allowed = "0.1",
                                   const std::string& update_from = "0.1.2",
                                   std::shared_ptr<Product> prod = product()) {
    return std::shared_ptr<Release>(new Release(prod, "r-" + version, "R " + version, "", version, allowed, update_from));
}

// The build starts without a parent release. Selection tests use config as a label, to tell which
// of several otherwise equal builds was returned.
std::shared_ptr<Build> build(const std::string& vendor, const std::string& version, const std::string& arch,
                               const std::string& env = "", const std::string& config = "c.inf3",
                               const std::string& deprecated = "") {
    return std::shared_ptr<Build>(
        new Build(std::shared_ptr<Release>(), "Linux", vendor, version, arch, "", env, config, deprecated));
}

// Goes through the stream operator, so the table's failure messages show the same text that
// PrintAndParent checks.
std::string printed(const Build& b) {
    std::ostringstream os;
    os << b;
    return os.str();
}

}  // namespace

// ---------------------------------------------------------------- builds

TEST(CatalogBuild, FitsOsTable) {
    // Each row varies one thing. Version 12.5 fits a build for 12, yet Ubuntu 22.04 does not fit
    // one for 22. An i686 system takes an i386 build, but i586 does not take i686, nor x86_64 take
    // i386. An empty vendor in the build is no wildcard: it fits only the system whose vendor is
    // empty too.
    struct Row {
        Opsys system;
        std::shared_ptr<Build> build;
        bool fits;
    } rows[] = {
        {Opsys("Linux", "Debian", "12.5", "x86_64", ""), build("Debian", "12", "x86_64"), true},
        {Opsys("Linux", "Debian", "12.5", "x86_64", ""), build("Debian", "11", "x86_64"), false},
        {Opsys("Linux", "CentOS", "7.9", "x86_64", ""), build("CentOS", "7", "x86_64"), true},
        {Opsys("Linux", "Ubuntu", "22.04", "x86_64", ""), build("Ubuntu", "22", "x86_64"), false},
        {Opsys("Linux", "CentOS", "7.9", "i686", ""), build("CentOS", "7", "i386"), true},
        {Opsys("Linux", "CentOS", "7.9", "i586", ""), build("CentOS", "7", "i586"), true},
        {Opsys("Linux", "CentOS", "7.9", "i586", ""), build("CentOS", "7", "i686"), false},
        {Opsys("Linux", "CentOS", "7.9", "x86_64", ""), build("CentOS", "7", "i386"), false},
        {Opsys("Linux", "Debian", "12", "x86_64", ""), build("", "12", "x86_64"), false},
        {Opsys("Linux", "", "12", "x86_64", ""), build("", "12", "x86_64"), true},
        // The environment decides only between fitting builds.
        {Opsys("Linux", "Debian", "12", "x86_64", ""), build("Debian", "12", "x86_64", "kn"), true},
        {Opsys("Linux", "Debian", "12", "x86_64", "kn"), build("Debian", "12", "x86_64"), true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.build->fitsOs(r.system), r.fits) << printed(*r.build) << " on " << r.system->vendor << " "
                                                     << r.system->version << " " << r.system->arch;
}

// The blocks go from no exact match, through several, to none that fits. An exact match needs both
// the version and the environment to agree with the system.
TEST(CatalogBuild, BestBuildChoice) {
    const Opsys deb("Linux", "Debian", "12.5", "x86_64", "");
    {
        // Neither has the exact version: the first in catalog order.
        BuildList list;
        // Build "a" is for 11 and does not fit 12.5, so it is passed over. Both others fit by
        // major version alone, and "b" wins by position although its environment "kn" differs from
        // the system's empty one.
        list.push_back(build("Debian", "11", "x86_64", "", "a"));
        list.push_back(build("Debian", "12", "x86_64", "kn", "b"));
        list.push_back(build("Debian", "12", "x86_64", "", "c"));
        EXPECT_EQ(list.getBestBuild(deb)->config, "b");
    }
    {
        // The last exact match wins.
        BuildList list;
        // "a" fits by major version and comes first, but "b" and "c" are exact; a later exact
        // match replaces an earlier one, which leaves "c".
        list.push_back(build("Debian", "12", "x86_64", "", "a"));
        list.push_back(build("Debian", "12.5", "x86_64", "", "b"));
        list.push_back(build("Debian", "12.5", "x86_64", "", "c"));
        EXPECT_EQ(list.getBestBuild(deb)->config, "c");
    }
    {
        // Exact version with another environment is not exact.
        BuildList list;
        list.push_back(build("Debian", "12", "x86_64", "", "a"));
        // The version is equal to the system's, but "kn" against an empty environment makes this
        // an ordinary fitting build. With no exact match left, catalog order decides and "a" is
        // taken.
        list.push_back(build("Debian", "12.5", "x86_64", "kn", "b"));
        EXPECT_EQ(list.getBestBuild(deb)->config, "a");
    }
    const Opsys centos("Linux", "CentOS", "7.9", "x86_64", "");
    // Both orders are tried because position must not matter here: a search that stopped at the
    // first fitting build would return "major" on the second pass.
    for (bool exactFirst : {true, false}) {
        BuildList list;
        list.push_back(build("CentOS", exactFirst ? "7.9" : "7", "x86_64", "", exactFirst ? "exact" : "major"));
        list.push_back(build("CentOS", exactFirst ? "7" : "7.9", "x86_64", "", exactFirst ? "major" : "exact"));
        EXPECT_EQ(list.getBestBuild(centos)->config, "exact") << exactFirst;
    }
    // With no fitting build the result is a null pointer, not an error, so callers have to test
    // it. The log names the rejected build, which is the only trace of why nothing was chosen.
    BuildList none;
    none.push_back(build("CentOS", "7", "x86_64"));
    LogMark mark;
    EXPECT_FALSE(none.getBestBuild(deb));
    EXPECT_TRUE(mark.has("DEBUG: BuildList::getBestBuild for "));
    EXPECT_TRUE(mark.has("DEBUG: build for Linux CentOS 7 x86_64 (c.inf3) is not compatible"));
}

TEST(CatalogBuild, PrintAndParent) {
    // Empty parts drop out together with their decoration: no environment means no "under", and no
    // config means no parentheses.
    EXPECT_EQ(printed(*build("Debian", "12", "x86_64", "", "")), "build for Linux Debian 12 x86_64");
    EXPECT_EQ(printed(*build("CentOS", "7", "x86_64", "kn", "orvik/x.inf3")),
              "build for Linux CentOS 7 x86_64 under kn (orvik/x.inf3)");

    std::shared_ptr<Build> b = build("Debian", "12", "x86_64", "", "addon.inf3");
    std::shared_ptr<Release> first = release("17.0");
    std::shared_ptr<Release> second = release("17.8");
    // With the name empty the log has to fall back to the id, so the expected line reads "from R
    // 17.0" but "to r-17.8".
    second->name.clear();
    {
        // Setting the first parent replaces nothing and must not log a change. The second mark
        // below is separate, so that the change line can only come from the second call.
        LogMark mark;
        b->setParent(first);
        EXPECT_FALSE(mark.has("change parent"));
        EXPECT_EQ(b->getParent(), first);
    }
    LogMark mark;
    b->setParent(second);
    EXPECT_TRUE(mark.has("DEBUG: Build (addon?) build for Linux Debian 12 x86_64 (addon.inf3) change parent from R 17.0 "
                         "to r-17.8"));
    EXPECT_EQ(b->getParent(), second);

    // The parent reference does not keep the release alive.
    second.reset();
    EXPECT_FALSE(b->getParent());
}

// The flag is parsed from text by an exact, case-sensitive comparison. Any other spelling, such as
// "True" or "yes", leaves the build in normal use.
TEST(CatalogBuild, DeprecatedOnlyForExactTrue) {
    EXPECT_TRUE(build("Debian", "12", "x86_64", "", "c", "true")->deprecated);
    EXPECT_FALSE(build("Debian", "12", "x86_64", "", "c", "True")->deprecated);
    EXPECT_FALSE(build("Debian", "12", "x86_64", "", "c", "yes")->deprecated);

    // The best build is returned even when deprecated, but it is not usable.
    std::shared_ptr<Release> r = release("16.0");
    r->addBuild(build("Debian", "12", "x86_64", "", "dep.inf3", "true"));
    // Selection does not filter out deprecated builds. Code that wants to offer the release has to
    // ask hasUsableBuild as well, since a non-null best build is not enough.
    EXPECT_EQ(r->SelectBestBuild(testOs())->config, "dep.inf3");
    EXPECT_FALSE(r->hasUsableBuild(testOs()));
    r->addBuild(build("Debian", "12.5", "x86_64", "", "good.inf3"));
    EXPECT_TRUE(r->hasUsableBuild(testOs()));
    // A release with no builds at all answers false instead of raising an error.
    EXPECT_FALSE(release("1.0")->hasUsableBuild(testOs()));
}

// The lookup compares the whole last path component of config. "build.inf3" occurs in two
// directories and yields the one added first; "deb12/build.inf3" carries a directory and "build"
// lacks the extension, so both give null.
TEST(CatalogBuild, FindByFileNameAndIncompatibility) {
    std::shared_ptr<Release> r = release("17.0");
    r->addBuild(build("Debian", "11", "x86_64", "", "orvik/deb11/build.inf3"));
    r->addBuild(build("Debian", "12", "x86_64", "", "orvik/deb12/build.inf3"));
    r->addBuild(build("Debian", "12", "x86_64", "", "top.inf3"));
    EXPECT_EQ(r->findBuildByFileName("build.inf3")->config, "orvik/deb11/build.inf3");
    EXPECT_EQ(r->findBuildByFileName("top.inf3")->config, "top.inf3");
    EXPECT_FALSE(r->findBuildByFileName("deb12/build.inf3"));
    EXPECT_FALSE(r->findBuildByFileName("build"));

    std::shared_ptr<Product> a = product("a");
    // Incompatibility is read from one side only: "a" lists "b", and "b" lists nothing. To learn
    // whether two releases clash, a caller has to ask in both directions.
    a->incompatible_with = {"b"};
    std::shared_ptr<Release> ra = release("1.0", "0.1", "0.1.2", a);
    std::shared_ptr<Release> rb = release("1.0", "0.1", "0.1.2", product("b"));
    EXPECT_TRUE(ra->isIncompatibleWith(*rb));
    EXPECT_FALSE(rb->isIncompatibleWith(*ra));
}

// ---------------------------------------------------------------- addons

TEST(CatalogAddon, CompatibilityWindow) {
    // The two windows for "orvik" are tried in the order they were added, and one fitting window
    // is enough. The "loomsite" entry stands first to show that an entry for another product
    // neither matches nor ends the search.
    Addon addon("mailkit", "Mail Kit", "1.0", false);
    addon.addCompatible("loomsite", "1.0", "9.0");
    addon.addCompatible("orvik", "17.0", "17.8");
    addon.addCompatible("orvik", "12.0", "12.5");
    // Both bounds are inclusive, as 17.0 and 17.8 show. Version 12.5 is too low for the first
    // window, which is logged, and then fits the second, 12.0 to 12.5; hence a "too low" line in a
    // row that applies. Version 11.0 lies below both windows.
    struct {
        std::string version;
        bool applies;
        std::string line;
    } rows[] = {
        {"17.0", true, "DEBUG: Addon::applicableTo: merge addon mailkit because it fit for release R 17.0"},
        {"17.8", true, "merge addon mailkit"},
        {"17.9", false, "DEBUG: Addon::applicableTo: version too high for mailkit"},
        {"12.5", true, "DEBUG: Addon::applicableTo: version too low for mailkit"},
        {"11.0", false, "DEBUG: Addon::applicableTo: version too low for mailkit"},
    };
    for (const auto& row : rows) {
        LogMark mark;
        std::shared_ptr<Release> r = release(row.version);
        EXPECT_EQ(addon.applicableTo(r.get()), row.applies) << row.version;
        EXPECT_TRUE(mark.has(row.line)) << row.version << "\n" << mark.text();
        // The 17.0 to 17.8 window is added before the other one for this product, so its line
        // appears in every row, even where the second window decides.
        EXPECT_TRUE(mark.has("Addon::applicableTo: release " + row.version + ", addon applicable from 17.0 to 17.8"));
        // Entries of other products are passed over without a line.
        EXPECT_FALSE(mark.has("applicable from 1.0 to 9.0"));
    }
    // An addon whose entries all name other products simply does not apply. That differs from the
    // next case, where there is no entry at all and the call fails with an internal error.
    std::shared_ptr<Release> other = release("5.0", "0.1", "0.1.2", product("vav"));
    EXPECT_FALSE(addon.applicableTo(other.get()));

    Addon empty("x", "X", "1.0", true);
    EXPECT_EQ(outcome([&] { empty.applicableTo(release("1.0").get()); }).rfind(kInternal, 0), 0u);
}

TEST(CatalogAddon, BadCompatibilityVersion) {
    Addon addon("mailkit", "Mail Kit", "1.0", false);
    // The empty lower bound leaves two spaces between "from" and "to" in the message. The check
    // below ties the text to the place right after the first ": ", and it cannot pass when both
    // searches fail, because npos + 2 wraps round to 1.
    const std::string result = outcome([&] { addon.addCompatible("orvik", "", "17.8"); });
    EXPECT_EQ(result.find("Wrong addon's compat info: orvik  from  to 17.8\n"), result.find(": ") + 2) << result;
    // The versions are checked before the entry is stored, so a refused call leaves the list as it
    // was.
    EXPECT_TRUE(addon.compatible.empty());
    LogMark mark;
    addon.addCompatible("orvik", "17.0", "17.8");
    EXPECT_TRUE(mark.has("DEBUG: Addon::addCompatible: prod_id=orvik, from=17.0, to=17.8"));
    ASSERT_EQ(addon.compatible.size(), 1u);
    EXPECT_EQ(addon.compatible[0].to_version.toString(), "17.8");
}

// ---------------------------------------------------------------- state

namespace {

// One installed system and one release, with what calculateState must work out from them. For a
// row in state 1 modeName holds the expected error text, and an empty modeName or logLine means
// that check is skipped.
struct StateRow {
    std::vector<std::pair<std::string, std::string>> installed;  // package, Debian version
    std::string version, allowed, update_from;
    // In this table 1 is a release that cannot be installed over what is there, being too old or
    // too new for it, and 2 is one that can be used.
    int state;
    // 0 is kept when no mode was worked out, which goes with state 1. The others are 1 install, 2
    // update, 3 upgrade and 4 up2date.
    int mode;
    std::string modeName;  // or the error's message
    std::string actionName;
    std::string installedVersion;
    std::string logLine;
};

}  // namespace

// The limits are inclusive: with allowed at 12.5, an installed 12.0.18 is refused and 12.5 passes.
// With 17.0.17 installed, update_from 17.0 gives "update" and 17.5 gives "upgrade", though the
// action is named "upgrade" for both. The package revision is dropped before comparing, so
// 17.8.11-3 counts as 17.8.11 and is up to date.
TEST(CatalogReleaseState, Table) {
    const StateRow rows[] = {
        {{{"core-a", "17.8.11-2"}}, "17.5.3", "11.0", "0.1.2", 1, 0,
         "3/1/1/3: release R 17.5.3: update mode is not calculated.", "", "17.8.11",
         "Release r-17.5.3 too old: 17.8.11 is installed."},
        {{{"core-a", "12.0.18-1"}}, "17.8.11", "12.5", "0.1.2", 1, 0, "", "", "12.0.18",
         "Release r-17.8.11 not fit because too new: upgrade are allowed only begins from 12.5 version"},
        {{{"core-a", "12.5-1"}}, "17.8.11", "12.5", "0.1.2", 2, 2, "update", "upgrade", "12.5",
         "Release r-17.8.11 is actual"},
        {{{"core-b", "17.0.17-1"}}, "17.8.11", "12.5", "17.0", 2, 2, "update", "upgrade", "17.0.17", ""},
        {{{"core-a", "17.0.17-1"}}, "17.8.11", "12.5", "17.5", 2, 3, "upgrade", "upgrade", "17.0.17", ""},
        {{{"core-a", "17.0-1"}}, "17.8.11", "12.5", "17.0", 2, 2, "update", "upgrade", "17.0", ""},
        {{}, "17.8.11", "12.5", "0.1.2", 2, 1, "install", "install", "", "Release r-17.8.11 no previously installed"},
        {{{"core-a", "17.8.11-3"}}, "17.8.11", "12.5", "0.1.2", 2, 4, "up2date", "up2date", "17.8.11",
         "Release r-17.8.11 is currently installed"},
        // Only a package of the second list is installed.
        {{{"core-old", "9.1-4"}, {"unrelated", "1.0-1"}}, "17.8.11", "9.0", "0.1.2", 2, 2, "update", "upgrade", "9.1",
         ""},
        // The first installed name of the first list decides.
        {{{"core-b", "17.0-1"}, {"core-old", "9.1-4"}}, "17.8.11", "9.0", "0.1.2", 2, 2, "update", "upgrade", "17.0",
         ""},
    };
    for (const StateRow& row : rows) {
        // A fresh repository per row, since packages left over from an earlier row could be found
        // first and change the installed version.
        HandRepository repo;
        for (const auto& p : row.installed) repo.add(p.first, p.second);
        std::shared_ptr<Release> r = release(row.version, row.allowed, row.update_from);
        // A fitting build is needed in every row; without one the release would end in state 1 for
        // that reason and the versions would not decide.
        r->addBuild(build("Debian", "12", "x86_64"));
        LogMark mark;
        r->calculateState(&repo.repository, testOs());
        const std::string where = row.version + " over " + (row.installed.empty() ? "-" : row.installed[0].second);
        EXPECT_EQ(r->state, row.state) << where;
        EXPECT_EQ(r->update_mode, row.mode) << where;
        EXPECT_EQ(r->installed_version, row.installedVersion) << where;
        // The mode getters may be called only in state 2. In state 1 they raise an error, so the
        // other branch catches it and compares its text.
        if (row.state == 2) {
            EXPECT_EQ(r->getUpdateModeName(), row.modeName) << where;
            EXPECT_EQ(r->getActionName(), row.actionName) << where;
            EXPECT_EQ(r->getUpdateMode(), row.mode);
        } else if (!row.modeName.empty()) {
            EXPECT_EQ(outcome([&] { r->getUpdateModeName(); }), row.modeName) << where;
        }
        if (!row.logLine.empty()) EXPECT_TRUE(mark.has(row.logLine)) << where << "\n" << mark.text();
    }
}

TEST(CatalogReleaseState, NoBuildForSystemAndRecalculation) {
    HandRepository repo;
    std::shared_ptr<Release> r = release("17.8.11");
    // The only build is for CentOS, which does not fit the Debian test system, so the release is
    // unavailable even though nothing is installed.
    r->addBuild(build("CentOS", "7", "x86_64"));
    LogMark mark;
    r->calculateState(&repo.repository, testOs());
    EXPECT_EQ(r->state, 1);
    EXPECT_TRUE(mark.has("Release r-17.8.11 contains no any build for this OS"));
    EXPECT_FALSE(r->isAvailable());
    // isAvailable answers in this state, but getUpdateMode fails; callers have to ask the first
    // before the second.
    EXPECT_EQ(outcome([&] { r->getUpdateMode(); }).rfind(kInternal, 0), 0u);

    // Worked out again after an installation: the mode follows the repository.
    std::shared_ptr<Release> s = release("17.8.11");
    s->addBuild(build("Debian", "12", "x86_64"));
    s->calculateState(&repo.repository, testOs());
    EXPECT_EQ(s->update_mode, 1);
    repo.add("core-a", "17.8.11-1");
    s->calculateState(&repo.repository, testOs());
    EXPECT_EQ(s->update_mode, 4);
    EXPECT_TRUE(s->isCurrent());
}

TEST(CatalogReleaseState, QueriesBeforeStateAndBadModes) {
    std::shared_ptr<Release> r = release("17.8.11");
    // Even plain queries depend on calculateState having run. Before that they raise this error
    // instead of giving a default answer.
    const std::string unchecked = "3/1/1/3: release R 17.8.11 installation state not checked yet";
    EXPECT_EQ(outcome([&] { r->isAvailable(); }), unchecked);
    EXPECT_EQ(outcome([&] { r->isCurrent(); }), unchecked);
    EXPECT_EQ(outcome([&] { r->getDisplayTag(); }), unchecked);
    EXPECT_EQ(outcome([&] { r->markMinorUpdate(); }), unchecked);
    // The fields are written directly to get past the state check. 7 lies outside the modes 0 to
    // 4, so both name getters must report the value rather than return some text.
    r->state = 2;
    r->update_mode = 7;
    EXPECT_EQ(outcome([&] { r->getUpdateModeName(); }), "3/1/1/3: release R 17.8.11: update mode have invalid value: 7");
    EXPECT_EQ(outcome([&] { r->getActionName(); }), "3/1/1/3: release R 17.8.11: update mode have invalid value: 7");
}

// A product whose catalog names no key packages (a catalog made of a single
// build file) is not installed, whatever the system holds.
TEST(CatalogReleaseState, ProductWithoutKeyPackagesIsNotInstalled) {
    HandRepository repo;
    repo.add("core-a", "17.8.11-1");
    // Two shapes of missing key packages: no lists, and an empty first list followed by one that
    // names core-a. The second must also give "not installed", although core-a is in the
    // repository, so an empty first list settles the answer.
    for (auto keys : {std::vector<Product::names_t>{}, std::vector<Product::names_t>{{}, {"core-a"}}}) {
        std::shared_ptr<Release> r = release("17.8.11", "0.1", "0.1.2", product("single", keys));
        r->addBuild(build("Debian", "12", "x86_64"));
        r->calculateState(&repo.repository, testOs());
        EXPECT_EQ(r->installed_version, "");
        EXPECT_EQ(r->update_mode, Release::UM_INSTALL);
        EXPECT_EQ(r->prod()->detectInstalledVersion(Product::GetPkgVerDirectlyFromSystem(&repo.repository)), "");
    }
    // A null repository is a caller's error here and is not taken to mean that nothing is
    // installed.
    EXPECT_EQ(outcome([] { release("1.0")->calculate_current_release(nullptr); }).rfind(kInternal, 0), 0u);
}

TEST(CatalogReleaseState, MarksGradesAndTexts) {
    HandRepository repo;
    repo.add("core-a", "17.8.11-1");
    // With 17.8.11-1 in the repository this release is the installed one, and 18.0 is an update
    // over it. Both get the same caution and tag, so the differences below come from the state
    // alone.
    std::shared_ptr<Release> current = release("17.8.11");
    std::shared_ptr<Release> newer = release("18.0");
    for (auto& r : {current, newer}) {
        r->addBuild(build("Debian", "12", "x86_64"));
        r->caution = "Back up first.";
        r->display_tag = "release";
        r->calculateState(&repo.repository, testOs());
    }
    // For the installed release the fixed text replaces its own tag, and the caution is withheld.
    EXPECT_EQ(current->getDisplayTag(), "currently installed");
    EXPECT_EQ(current->getCaution(), "");
    EXPECT_EQ(newer->getDisplayTag(), "release");
    EXPECT_EQ(newer->getCaution(), "Back up first.");
    // An empty tag falls back to "stable" for a release that is not installed.
    newer->display_tag.clear();
    EXPECT_EQ(newer->getDisplayTag(), "stable");

    // Update marks and missing components belong to the installed release. On another release the
    // mark calls return false, the component is dropped and the grade stays 0.
    EXPECT_FALSE(newer->markMinorUpdate());
    EXPECT_FALSE(newer->markMajorUpdate());
    newer->addNotInstalledComponent("mail");
    EXPECT_EQ(newer->getUpdateGrade(), 0);
    EXPECT_TRUE(newer->not_installed_components.empty());

    EXPECT_EQ(current->getUpdateGrade(), 0);
    // A mark turns the up-to-date release into one with something to do: mode and action are then
    // both named "update". The grade goes from 0 to 1 with the minor mark and to 2 with the major
    // one.
    EXPECT_TRUE(current->markMinorUpdate());
    EXPECT_EQ(current->getUpdateGrade(), 1);
    EXPECT_EQ(current->getUpdateModeName(), "update");
    EXPECT_EQ(current->getActionName(), "update");
    EXPECT_TRUE(current->markMajorUpdate());
    EXPECT_EQ(current->getUpdateGrade(), 2);
    current->addNotInstalledComponent("mail");
    EXPECT_EQ(current->not_installed_components, std::vector<std::string>{"mail"});
}

TEST(CatalogReleaseState, DetailsUrlPlaceholders) {
    std::shared_ptr<Release> r = release("1.0");
    // Only the complete "[LOCALE]" is replaced, at each place it occurs. "[LOCALE/" has no closing
    // bracket and stays, and in "[x[LOCALE]" just the inner part is replaced, giving "[xpt-BR".
    // The underscore of pt_BR becomes a hyphen.
    r->details_url = "https://x.example/[LOCALE]/notes[NOTE]/[LOCALE/[x[LOCALE]";
    Messages().setLocale("pt_BR");
    const std::string brazil = r->getDetailsUrl();
    Messages().setLocale("ar");
    const std::string arabic = r->getDetailsUrl();
    // The locale is shared state that outlives this test, so it is put back before the results are
    // compared.
    Messages().setLocale("en_US");
    EXPECT_EQ(brazil, "https://x.example/pt-BR/notes[NOTE]/[LOCALE/[xpt-BR");
    EXPECT_EQ(arabic, "https://x.example/ar/notes[NOTE]/[LOCALE/[xar");
    // The replacement works on a copy. Otherwise the second call, under "ar", would have found no
    // placeholder left.
    EXPECT_EQ(r->details_url, "https://x.example/[LOCALE]/notes[NOTE]/[LOCALE/[x[LOCALE]");
}

// ---------------------------------------------------------------- tags

TEST(CatalogReleaseTags, ParseContainsAndText) {
    ReleaseTags tags;
    // A release without tags of its own counts as "stable". Queries are trimmed and matched
    // without regard to case.
    EXPECT_TRUE(tags.contains("stable"));
    EXPECT_TRUE(tags.contains(" STABLE "));
    EXPECT_FALSE(tags.contains("beta"));
    EXPECT_EQ(tags.toString(), "stable");

    tags.parse(" Stable , Beta ");
    EXPECT_TRUE(tags.contains("stable"));
    EXPECT_TRUE(tags.contains("BETA"));
    EXPECT_FALSE(tags.contains("release"));
    // The set has no order: compare the names, not the text.
    const std::string text = tags.toString();
    std::set<std::string> names;
    // Splits the text at the commas. The last piece has no comma after it, so it is inserted
    // before the loop ends.
    for (std::size_t start = 0;;) {
        std::size_t comma = text.find(',', start);
        names.insert(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    EXPECT_EQ(names, (std::set<std::string>{"stable", "beta"}));
    // The set would hide a repeated name or a stray separator character; comparing the length as
    // well rules those out.
    EXPECT_EQ(text.size(), std::string("stable,beta").size());

    // parse replaces the earlier tags and does not bring back the default. Empty text yields one
    // empty name, so the release no longer counts as "stable".
    tags.parse("");
    EXPECT_FALSE(tags.contains("stable"));
    EXPECT_TRUE(tags.contains(""));
    EXPECT_EQ(tags.toString(), "");

    tags.parse("Beta, beta ,BETA");
    EXPECT_EQ(tags.names().size(), 1u);
    EXPECT_EQ(tags.toString(), "beta");

    // An empty piece between two commas is kept as a name of its own, the same rule that gives one
    // empty name for empty text.
    tags.parse("a,,b");
    EXPECT_EQ(tags.names(), (std::unordered_set<std::string>{"a", "", "b"}));
}

TEST(CatalogReleaseTags, HideTest) {
    HandRepository repo;

    // Takes the repository by reference, so the result follows what is in it at the time of the
    // call; the last case relies on that. The build is added before calculateState because the
    // state depends on it. Tags of "-" skip parse, which leaves the automatic "stable" in place.
    auto make = [&](unsigned policy, const std::string& tags) {
        std::shared_ptr<Release> r = release("2.0");
        r->addBuild(build("Debian", "12", "x86_64"));
        r->hide_policy = policy;
        if (tags != "-") r->tags.parse(tags);
        r->calculateState(&repo.repository, testOs());
        return r;
    };
    struct Row {
        unsigned policy;
        std::string tags;  // "-": none
        std::list<std::string> tiers;
        int action;
        bool cli, web, query;
    } rows[] = {
        // web and filtered: hidden on the web while a tier filter is in force
        {2 | 256, "-", {"stable", "release", "current"}, 0, true, false, true},
        {2 | 256, "-", {}, 0, true, true, true},
        {2 | 256, "-", {"stable"}, Options::ACT_LIST_ALL_RELEASES, true, true, true},
        {2 | 512, "-", {}, 0, true, false, true},
        {2 | 512, "-", {"stable"}, 0, true, true, true},
        // all and autoassigned: only releases without tags of their own
        {15 | 1024, "-", {"stable"}, 0, false, false, false},
        {15 | 1024, "beta", {"stable"}, 0, true, true, true},
        {15 | 1024, "-", {}, 0, false, false, false},
        // context words alone hide nothing
        {15, "-", {"stable"}, 0, true, true, true},
        {4 | 1792, "beta", {}, 0, true, true, false},
    };
    for (const Row& row : rows) {
        // Listing all releases switches the tier filter off even when tiers are given. That is why
        // the third row, with {"stable"}, is shown on the web while the first is hidden.
        const bool filtered = !row.tiers.empty() && row.action != Options::ACT_LIST_ALL_RELEASES;
        std::shared_ptr<Release> r = make(row.policy, row.tags);
        EXPECT_EQ(r->isShownIn(Release::HIDE_CLI, filtered), row.cli) << row.policy << " " << row.tags;
        EXPECT_EQ(r->isShownIn(Release::HIDE_WEB, filtered), row.web) << row.policy << " " << row.tags;
        EXPECT_EQ(r->isShownIn(Release::HIDE_QUERY, filtered), row.query) << row.policy << " " << row.tags;
    }
    // The installed release is always shown.
    repo.add("core-a", "2.0-1");
    std::shared_ptr<Release> installed = make(15 | 1792, "-");
    EXPECT_TRUE(installed->isShownIn(Release::HIDE_WEB, false));
}

// ---------------------------------------------------------------- probe

TEST(CatalogProduct, DetectInstalledVersion) {
    // Stands in for the package system and records the order of the questions. An empty answer
    // means "not installed". The log is mutable because the call operator is const.
    struct Answers : Product::GetSystemPackage {
        std::map<std::string, std::string> versions;
        mutable std::vector<std::string> asked;
        std::string operator()(const std::string& name) const override {
            asked.push_back(name);
            auto it = versions.find(name);
            return it == versions.end() ? std::string() : it->second;
        }
    } source;
    std::shared_ptr<Product> p = product();
    EXPECT_EQ(p->detectInstalledVersion(source), "");
    // With nothing installed the probe goes through both lists in order before it gives up.
    EXPECT_EQ(source.asked, (std::vector<std::string>{"core-a", "core-b", "core-old"}));
    source.versions = {{"core-old", "9.1"}};
    EXPECT_EQ(p->detectInstalledVersion(source), "9.1");
    source.versions = {{"core-old", "9.1"}, {"core-b", "17.0"}};
    // The record still holds the names from the two earlier probes, so it is emptied before the
    // one whose questions are compared.
    source.asked.clear();
    EXPECT_EQ(p->detectInstalledVersion(source), "17.0");
    // The probe stops at the first name that has a version: core-b answers 17.0, so core-old is
    // not asked although it is installed too.
    EXPECT_EQ(source.asked, (std::vector<std::string>{"core-a", "core-b"}));
}

// The probe through the repository asks the system's package database: a
// real dummy package installed into a dpkg database of the test's own.
TEST(CatalogProduct, ProbeThroughDpkgDatabase) {
    DpkgDatabase dpkg("/tmp/catalog-records-dpkg");
    // The version has an epoch and a revision. The probe keeps the epoch and drops the revision,
    // so "1:9.1-4" comes back as "1:9.1".
    dpkg.install("core-old", "1:9.1-4");
    Repository repo;
    // A repository without a system source knows nothing of the dpkg database, so the installed
    // package is found only once the SourceSysDeb below exists.
    EXPECT_EQ(product()->detectInstalledVersion(Product::GetPkgVerDirectlyFromSystem(&repo)), "");
    {
        SourceSysDeb system(&repo);
        EXPECT_EQ(product()->detectInstalledVersion(Product::GetPkgVerDirectlyFromSystem(&repo)), "1:9.1");
    }
    // The probe takes a null repository as "nothing installed", unlike calculate_current_release,
    // which fails on it.
    EXPECT_EQ(product()->detectInstalledVersion(Product::GetPkgVerDirectlyFromSystem(nullptr)), "");
}

// ---------------------------------------------------------------- sources

TEST(CatalogSourceConfig, PackagesUntilFullInformation) {
    Repository repo;
    repo.addIgnorePattern("ignored");
    // The test owns the packages while the repository lists plain pointers to them, so they have
    // to outlive their time in that list.
    std::unique_ptr<Package> kept(new DebPackage("boot-tools", "1.0-1"));
    kept->setFileName("boot-tools_1.0-1_all.deb");
    std::unique_ptr<Package> refused(new DebPackage("ignored-tools", "1.0-1"));
    refused->setFileName("ignored-tools_1.0-1_all.deb");
    {
        SourceConfig config(&repo);
        // The source registers itself with the repository when it is built and leaves it when
        // destroyed, as the empty source list after the block confirms.
        EXPECT_EQ(repo.getSources().count(&config), 1u);
        config.addPackage(kept.get());
        config.addPackage(refused.get());
        EXPECT_EQ(kept->getSource(), &config);
        // The package matching the ignore pattern is refused without an error, so a caller cannot
        // tell from addPackage alone that it was left out.
        EXPECT_EQ(repo.getPackages(), Repository::pkglist_t{kept.get()});
        repo.getBriefInfo();
        EXPECT_EQ(repo.getPackages(), Repository::pkglist_t{kept.get()});
        // Packages from the configuration are placeholders. Brief information leaves them alone;
        // full information takes them out of the list and marks them replaced.
        repo.getFullInfo();
        EXPECT_TRUE(repo.getPackages().empty());
        EXPECT_EQ(kept->getType(), Package::T_REPLACED);
    }
    EXPECT_TRUE(repo.getSources().empty());
}

TEST(CatalogSourceConfig, LazyAddonKeepsAWeakReference) {
    Repository repo;
    std::shared_ptr<Build> b = build("Debian", "12", "x86_64", "", "addons/backupkit.inf3");
    SourceConfigLazyAddon lazy(&repo, b);
    // The lookup goes through the base pointer, because code that holds a plain Source has to
    // recognise a lazy addon by dynamic_cast.
    Source* asSource = &lazy;
    const SourceConfigLazyAddon* found = dynamic_cast<const SourceConfigLazyAddon*>(asSource);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->getAddonBuild().lock(), b);
    // This was the last strong reference. The source does not keep the build alive, so its users
    // must check the result of lock().
    b.reset();
    EXPECT_TRUE(found->getAddonBuild().expired());
}

// ---------------------------------------------------------------- guard

namespace {

// The relative path of a build file is resolved beside products.inf3 on the server and repeated
// under the target directory for the local copy.
FileFetcher httpFetcher(const testsrv::HttpServer& server) {
    return FileFetcher(server.url("products.inf3"), "/tmp/guard/target");
}

// Matches from the start of the request line, and the blank after the path keeps a longer path
// with the same beginning from being counted.
std::size_t requestsFor(const testsrv::HttpServer& server, const std::string& path) {
    std::size_t n = 0;
    for (const std::string& line : server.requests())
        if (line.find("GET /" + path + " ") == 0) ++n;
    return n;
}

}  // namespace

// One test in order: the build-changed mark is process-wide and only ever
// goes from false to true.
TEST(CatalogGuard, ChangeCheckAtTheEndOfTheRun) {
    testsrv::HttpServer server("/tmp/guard/http");
    server.put("orvik/deb12/17.8.inf3", "<build/>\n");
    server.put("orvik/deb12/18.0.inf3", "<build>18.0</build>\n");
    const std::string rel = "orvik/deb12/17.8.inf3";

    // Unchanged: one line at the information level, no mark.
    {
        LogMark mark;
        {
            // The constructor downloads the file and takes its digest; the destructor downloads it
            // again and compares. The inner block ends the guard's life while the log mark can
            // still be read.
            ProductInf3FileGuard guard(httpFetcher(server), rel);
            EXPECT_EQ(guard.getLocalPath(), "/tmp/guard/target/orvik/deb12/17.8.inf3");
            EXPECT_EQ(guard.getDigest(), md5_file(guard.getLocalPath()));
            EXPECT_EQ(guard.getDigest().size(), 32u);
        }
        EXPECT_TRUE(mark.has("ProductInf3FileGuard destroyed. Build didn't change"));
        EXPECT_FALSE(mark.has("A new product build is available"));
        EXPECT_FALSE(ProductInf3FileGuard::buildChanged());
        // One request from the constructor and one from the destructor.
        EXPECT_EQ(requestsFor(server, rel), 2u);
    }

    // A stop request or an unwinding error: no second download.
    {
        server.clearLog();
        {
            ProductInf3FileGuard guard(httpFetcher(server), rel);
            // The content differs from what the guard fetched, so a check that did run would also
            // set the process-wide mark and show up in buildChanged below.
            server.put(rel, "<build>changed while stopping</build>\n");
            Progress::signalReceived(SIGINT);
        }
        // Reset only after the guard is gone: its destructor has to see the signal, and later
        // guards must not.
        Progress::resetSignal();
        EXPECT_EQ(requestsFor(server, rel), 1u);
        server.clearLog();
        try {
            // The exception leaves the block while the guard is alive, so its destructor runs
            // during unwinding and has to skip the download, which leaves the one request made by
            // the constructor.
            ProductInf3FileGuard guard(httpFetcher(server), rel);
            server.put(rel, "<build>changed while unwinding</build>\n");
            throw std::runtime_error("failed step");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(requestsFor(server, rel), 1u);
        EXPECT_FALSE(ProductInf3FileGuard::buildChanged());
    }

    // An unreachable source at the end: logged, nothing else happens.
    {
        LogMark mark;
        std::unique_ptr<ProductInf3FileGuard> guard(new ProductInf3FileGuard(httpFetcher(server), rel));
        // The file is removed between the two fetches, so the constructor succeeds and just the
        // closing check fails. The failure is logged and must not count as a change.
        sh("rm -f " + shell_quote(server.root + "/" + rel));
        guard.reset();
        EXPECT_TRUE(mark.has("Error during checking for build updates at download site: "));
        EXPECT_FALSE(ProductInf3FileGuard::buildChanged());
    }

    // Two guards: the first finds its file replaced, the second does not;
    // both report "changed", the warning comes once.
    {
        // Puts back the file that the previous block removed. This block has to come last, because
        // it sets the mark and the earlier checks need it to be false.
        server.put(rel, "<build>one</build>\n");
        LogMark mark;
        {
            std::unique_ptr<ProductInf3FileGuard> first(new ProductInf3FileGuard(httpFetcher(server), rel));
            std::unique_ptr<ProductInf3FileGuard> second(
                new ProductInf3FileGuard(httpFetcher(server), "orvik/deb12/18.0.inf3"));
            server.put(rel, "<build>two</build>\n");
            // The first guard is ended by hand, so that it finds "two" in place of "one" and sets
            // the mark before the second runs. The second guard's own file is the same as before,
            // yet it reports a change because the mark is shared.
            first.reset();
            EXPECT_TRUE(ProductInf3FileGuard::buildChanged());
        }
        EXPECT_EQ(mark.count("Warning: A new product build is available at the server."), 1u);
        EXPECT_EQ(mark.count("ProductInf3FileGuard destroyed. Build changed"), 2u);
    }
}

// The user watched the build file arrive; the check's second fetch draws
// no download line on the console.
TEST(CatalogGuard, SecondFetchStaysOffTheConsole) {
    testsrv::HttpServer server("/tmp/guard/quiet");
    server.put("orvik/deb12/17.8.inf3", "<build/>\n");
    // These log settings are static and shared by the whole process, so the old threshold is kept
    // and restored before the results are checked.
    const int threshold = Log::console_threshold;
    Log::console_threshold = 0;
    Log::console_progress = true;
    testing::internal::CaptureStderr();
    std::unique_ptr<ProductInf3FileGuard> guard(new ProductInf3FileGuard(httpFetcher(server), "orvik/deb12/17.8.inf3"));
    const std::string first = testing::internal::GetCapturedStderr();
    // A second capture keeps the output of the destructor's fetch apart from that of the
    // constructor's.
    testing::internal::CaptureStderr();
    guard.reset();
    const std::string second = testing::internal::GetCapturedStderr();
    Log::console_progress = false;
    Log::console_threshold = threshold;
    EXPECT_NE(first.find("Downloading file orvik/deb12/17.8.inf3: "), std::string::npos) << first;
    EXPECT_EQ(second.find("Downloading file"), std::string::npos) << second;
    // Two requests prove that the second fetch took place; without this a skipped check would look
    // just as quiet.
    EXPECT_EQ(requestsFor(server, "orvik/deb12/17.8.inf3"), 2u);
}

TEST(CatalogGuard, ConstructionFailures) {
    sh("mkdir -p /tmp/guard/local");
    // With a plain path as source the files are used where they lie, so the errors below name
    // /tmp/guard/local and not the target directory.
    FileFetcher local("/tmp/guard/local/products.inf3", "/tmp/guard/target");
    EXPECT_EQ(outcome([&] { ProductInf3FileGuard g(local, "missing.inf3"); }),
              "4/2/1/1: The file /tmp/guard/local/missing.inf3 was not found.");
    // A file that exists but cannot be read: the digest cannot be taken.
    spit("/tmp/guard/local/secret.inf3", "<build/>");
    sh("chmod 000 /tmp/guard/local/secret.inf3");
    // Permissions do not stop root from reading the file. In that case the digest would succeed,
    // so the check is made only when the file reads as empty.
    if (slurp("/tmp/guard/local/secret.inf3").empty()) {
        EXPECT_EQ(outcome([&] { ProductInf3FileGuard g(local, "secret.inf3"); }),
                  "4/1/1/2: Unable to calculate the MD5 checksum for the file /tmp/guard/local/secret.inf3.");
    }
    // Only the error code is compared. It differs from the one for a missing file, so a path
    // leading out of the directory is refused as such and not merely reported as not found.
    EXPECT_EQ(outcome([&] { ProductInf3FileGuard g(local, "../escape.inf3"); }).substr(0, 8), "1/1/1/2:");
}

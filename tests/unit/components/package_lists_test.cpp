// Package lists of the final selection: what a component to install or to
// remove contributes, skips of what the system already has, key packages,
// removers, the additional lists and the bootstrapper packages.
#include <memory>
#include <string>
#include <vector>

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include "common/base/Messages.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "installer/components/AvailablePackageSource.h"
#include "unit/components/components_support.h"

using namespace comptest;

namespace {

// Modes are set by hand in these tests, since the installed-state check is not run here.
enum { M_INS = CdComponent::MODE_INSTALL, M_UPG = CdComponent::MODE_UPGRADE, M_UTD = CdComponent::MODE_UP2DATE };

// Has no answer for any name, so the choice of packages rests on the catalog's repository and the
// components' own lists.
class NoPackageManager : public AvailablePackageSource {
public:
    Package* getAvailablePackage(const std::string&) override { return nullptr; }
};

// A catalog with its repository: build packages, installed packages and
// components, all kept for the test's life.
struct Catalog {
    ProductFixture p{"P"};
    Repository repository;
    ComponentManager cm;
    NoPackageManager packageManager;
    // Holding pointers keeps each package at its address while the vector grows; the repository,
    // the components and the tests all refer to packages by raw pointer.
    std::vector<std::unique_ptr<Package>> packages;

    // Type and architecture are set before the package goes into the repository, so it is complete
    // by the time it can be looked up.
    Package* add(const std::string& name, const std::string& version, Package::type_t type,
                 const std::string& arch = "x86_64", bool rpm = false) {
        packages.push_back(rpm ? std::make_unique<RPMPackage>(name, version)
                               : std::make_unique<Package>(name, version));
        Package* pkg = packages.back().get();
        pkg->setType(type);
        pkg->setArch(arch);
        repository.addPackage(pkg, nullptr);
        return pkg;
    }
    // The default here is newer than the one for installed packages, so the same name made by both
    // helpers with defaults is an upgrade from 1.0 to 2.0.
    Package* build(const std::string& name, const std::string& version = "2.0") {
        return add(name, version, Package::T_BUILD);
    }
    Package* installed(const std::string& name, const std::string& version = "1.0") {
        return add(name, version, Package::T_SYSTEM);
    }
    // Pass root as false for a component that goes into a group; the group is then added to the
    // manager, and the component must not appear in the tree a second time.
    std::shared_ptr<CdComponent> component(const std::string& name, int mode, request_mode_t request,
                                           std::vector<Package*> own, bool root = true) {
        auto c = comptest::component(p, name, mode, request);
        c->getPackages().assign(own.begin(), own.end());
        if (root) cm.addNode(c);
        return c;
    }
    // Starts from an empty list on each call. A test of appending to an existing list has to call
    // the manager directly.
    std::vector<std::string> list() {
        cpkgs_t out;
        cm.getPackagesToInstall(out, repository, &packageManager);
        return names(out);
    }
    static std::vector<std::string> names(const cpkgs_t& out) {
        std::vector<std::string> n;
        for (const Package* p : out) n.push_back(p->getName());
        return n;
    }
};

TEST(PackagesToInstall, InstalledSameOrNewerIsSkipped) {
    Catalog k;
    // core is installed in the same version and lib in a newer one, 1.1 against 1.0, so both are
    // skipped. shared and fresh are not installed.
    Package* core = k.build("core", "2.0");
    Package* lib = k.build("lib", "1.0");
    Package* shared = k.build("shared", "1.0");
    k.installed("core", "2.0");
    k.installed("lib", "1.1");
    Package* fresh = k.build("fresh", "1.0");
    // shared is listed by both components and must come out once, at the place of the first. idle
    // is left as it is, so its package does not appear at all.
    k.component("a", M_UPG, REQ_INSTALL, {core, lib, shared});
    k.component("b", M_INS, REQ_INSTALL, {shared, fresh});
    k.component("idle", M_INS, REQ_LEAVE, {k.build("idle-pkg")});

    std::vector<std::pair<std::shared_ptr<Release>, std::string>> scheduled;
    // Has to be set before the list is made, because it is called while packages are being added.
    k.cm.setPackageScheduled(
        [&](const std::shared_ptr<Release>& r, const std::string& name) { scheduled.emplace_back(r, name); });
    LogCapture log;
    EXPECT_EQ(k.list(), (std::vector<std::string>{"shared", "fresh"}));
    EXPECT_TRUE(log.has("  skip package 'core-2.0.x86_64' from component a - same or newer version of this package "
                        "is already installed (in system core-2.0.x86_64)\n"))
        << log.text();
    EXPECT_TRUE(log.has("  skip package 'lib-1.0.x86_64' from component a"));
    EXPECT_TRUE(log.has("Following packages will be installed: shared-1.0.x86_64 fresh-1.0.x86_64 \n"));
    // Two calls for two packages: the skipped core and lib are not announced, and neither is
    // shared a second time. Checked before the list is made again below.
    ASSERT_EQ(scheduled.size(), 2u);
    EXPECT_EQ(scheduled[0].first, k.p.release);
    EXPECT_EQ(scheduled[1].second, "fresh");

    // Appending again adds nothing twice.
    cpkgs_t out = {shared};
    // The list already holds shared, so only fresh is added behind it.
    k.cm.getPackagesToInstall(out, k.repository, &k.packageManager);
    EXPECT_EQ(Catalog::names(out), (std::vector<std::string>{"shared", "fresh"}));
}

TEST(PackagesToInstall, NothingSelectedListsEmpty) {
    Catalog k;
    // The component is current and not requested, so nothing is selected. The log still gets its
    // heading, with "(empty)" in place of names, and its closing line.
    k.component("idle", M_UTD, REQ_LEAVE, {k.build("x")});
    LogCapture log;
    EXPECT_TRUE(k.list().empty());
    EXPECT_TRUE(log.has("Following packages will be installed: (empty)\n"));
    EXPECT_TRUE(log.has(" ----------------\n"));
}

TEST(PackagesToInstall, MissingFromTheBuildHeaders) {
    Catalog k;
    Package stray("stray", "1.0");  // listed by the catalog, unknown to the repository
    k.component("a", M_INS, REQ_INSTALL, {&stray});
    LogCapture log;
    // An unknown package stops the whole listing with an error; it is not skipped. The expected
    // text is built from the same message template, so a change of wording does not break the
    // test.
    const error e = caught([&] { k.list(); });
    EXPECT_EQ(classOf(e), "1/1/1/3");
    EXPECT_EQ(e.message(), (boost::format(msg(msgkey::err_misheaders)) % ".inf3" % ".hdr.gz").str() + "\n");
    EXPECT_TRUE(log.has("Package stray-1.0 from inf3 file not found in build headers (hdr.gz) file.\n"));
}

TEST(PackagesToInstall, ArchitectureChangeWarning) {
    // Only i386 to i686 is warned about: the step to x86_64 and an unchanged architecture pass
    // without a word.
    const struct {
        const char* from;
        const char* to;
        bool warned;
    } cases[] = {{"i386", "i686", true}, {"i686", "x86_64", false}, {"i586", "i586", false}};
    for (const auto& c : cases) {
        Catalog k;
        // Installed as 1.0 in the old architecture against 2.0 in the build, so the package is
        // listed whether or not a warning is given.
        k.add("tool", "1.0", Package::T_SYSTEM, c.from, true);
        Package* tool = k.add("tool", "2.0", Package::T_BUILD, c.to, true);
        k.component("a", M_UPG, REQ_INSTALL, {tool});
        LogCapture log;
        EXPECT_EQ(k.list(), (std::vector<std::string>{"tool"}));
        // Comparing with the flag checks both ways: the warning has to be there for the first row
        // and absent for the others.
        EXPECT_EQ(log.has("Warning: The package architecture will be changed during upgrade: Trying to upgrade "
                          "tool-1.0." +
                          std::string(c.from) + " to tool-2.0." + c.to + "\n"),
                  c.warned)
            << c.from << " to " << c.to;
    }
}

TEST(PackagesToInstall, RemoversForRemovedComponentsAndRmpackages) {
    Catalog k;
    Package* old1 = k.build("old1");
    Package* old2 = k.build("old2");
    // Only old1 is on the system. That old2 gets a remover as well shows that a removed
    // component's packages are not checked for being installed.
    k.installed("old1");
    k.component("gone", M_UTD, REQ_REMOVE, {old1, old2});
    auto fresh = k.component("fresh", M_INS, REQ_INSTALL, {k.build("fresh")});
    // These are names and not packages. Only legacy-tool is installed, so it alone gets a remover,
    // which follows the component's own package in the list.
    fresh->getRmPackages() = {"legacy-tool", "never-installed"};
    k.installed("legacy-tool");
    // Removers stand for every package of a removed component, installed or
    // not, and for rmpackages only when installed.
    EXPECT_EQ(k.list(), (std::vector<std::string>{"dummy_obsoleter_old1", "dummy_obsoleter_old2", "fresh",
                                                  "dummy_obsoleter_legacy-tool"}));
}

TEST(PackagesToInstall, RadioGroupMemberReplacedThroughDependencies) {
    Catalog k;
    Package* mysql = k.build("mysql-server");
    Package* maria = k.build("mariadb-server");
    // Both components stay out of the tree here because the radio group below brings them in.
    auto oldDb = k.component("mysql", M_UTD, REQ_REMOVE, {mysql}, false);
    auto newDb = k.component("mariadb", M_INS, REQ_INSTALL, {maria}, false);
    k.cm.addNode(radio(k.p, "db", {oldDb, newDb}));
    LogCapture log;
    // Without the group, removing mysql would have listed dummy_obsoleter_mysql-server. As another
    // member of the same group is being installed, the removal is left to that member's packages.
    EXPECT_EQ(k.list(), (std::vector<std::string>{"mariadb-server"}));
    EXPECT_TRUE(log.has("  Skip packages of component mysql as it is part of radio group and packages should be "
                        "removed via package dependencies (of packages from component mariadb)\n"));
}

TEST(PackagesToInstall, KeyPackagesOfTheMatchingSection) {
    // Sections with provides are tried first and used if they match; otherwise the first section
    // without provides is taken, whether or not its packages are installed. In the second row k3
    // and httpd are both upgraded, the latter as the provider of web. In the third the installed
    // httpd is also forbidden, so the choice falls back to k1.
    const struct {
        const char* label;
        std::vector<Component::keypackages_t> sections;
        std::vector<std::string> expected;
    } cases[] = {
        {"no section has provides: the first one's key packages",
         {{{"k1", "k2"}, {}, {}}, {{"k3"}, {}, {}}},
         {"main", "k1", "k2"}},
        {"the matching section with provides",
         {{{"k1"}, {}, {}}, {{"k3"}, {}, {"web"}}},
         {"main", "k3", "httpd"}},
        {"a provides section that does not match is passed over",
         {{{"k1"}, {}, {}}, {{"k3"}, {"httpd"}, {"web"}}},
         {"main", "k1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Catalog k;
        Package* main = k.build("main");
        for (const char* name : {"k1", "k2", "k3"}) k.build(name);
        // Needed for the second section to match at all, since its key package must be installed.
        // The build has k3 2.0 against this 1.0, so it is still listed.
        k.installed("k3");
        Package* httpd = k.installed("httpd", "2.4");
        httpd->addProvide("web");
        // The provider is listed only because the build has something newer than the installed
        // 2.4.
        k.build("httpd", "2.6");
        // A copy, because the sections are moved into the component and the table is const.
        Component::keypackages_list_t sections(c.sections.begin(), c.sections.end());
        auto comp = std::make_shared<CdComponent>(k.p.build, "c", "C", "", std::move(sections));
        comp->setInstallMode(M_UPG);
        setRequest(*comp, REQ_INSTALL);
        comp->getPackages().push_back(main);
        k.cm.addNode(comp);
        EXPECT_EQ(k.list(), c.expected);
    }
}

TEST(PackagesToInstall, AdditionalListsRemoversLast) {
    Catalog k;
    Package* extra = k.build("extra");
    k.installed("obsolete-tool");
    // extra stands last here but comes out first, as removers are moved behind ordinary packages.
    // The remover for absent-tool disappears because nothing of that name is installed.
    k.cm.getAdditionalPackages() = {k.repository.addRemoverFor("obsolete-tool"),
                                    k.repository.addRemoverFor("absent-tool"), extra};
    Package* security = k.build("libssl", "3.1");
    k.installed("libssl", "3.0");
    // Packages marked for upgrade form a second list, which comes after the first one and its
    // removers. libssl passes because 3.1 is newer than the installed 3.0.
    k.cm.markAdditionalPackagesForUpgrade({security});
    EXPECT_EQ(k.list(), (std::vector<std::string>{"extra", "dummy_obsoleter_obsolete-tool", "libssl"}));
}

TEST(BootstrapperPackages, ComponentsThenTheProductBuildOnce) {
    Catalog k;
    Package* stage = k.build("stage-helper");
    Package* buildLevel = k.build("build-helper");
    Package* current = k.build("have-it", "1.0");
    k.installed("have-it", "1.0");
    // have-it is installed in the same version, so of the two packages of the product build only
    // build-helper may come out.
    k.p.build->bootstrapper_packages = {buildLevel, current};
    // Current and not requested, it adds no packages of its own, yet the skip line for have-it is
    // logged under its name.
    k.component("base", M_UTD, REQ_LEAVE, {});
    auto a = k.component("a", M_INS, REQ_INSTALL, {});
    // The same package is given to a and b, so it must be listed once. It comes before the product
    // build's packages although base is first in the tree.
    a->getBootstrapperPackages() = {stage};
    auto b = k.component("b", M_INS, REQ_INSTALL, {});
    b->getBootstrapperPackages() = {stage};
    k.component("idle", M_INS, REQ_LEAVE, {});

    LogCapture log;
    cpkgs_t out;
    k.cm.getBootstrapperPackagesToInstall(out, k.repository);
    EXPECT_EQ(Catalog::names(out), (std::vector<std::string>{"stage-helper", "build-helper"}));
    const std::string text = log.text();
    EXPECT_NE(text.find("\nGetting bootstrapper packages to installation list:\n"), std::string::npos);
    EXPECT_NE(text.find("from component base - same or newer version"), std::string::npos) << text;
    // The first and the last match are at the same place, so the line is not repeated although two
    // components of P are being installed.
    EXPECT_EQ(text.find("selected product with id P"), text.rfind("selected product with id P"));
    EXPECT_NE(text.find("Following bootstrapper packages will be installed: stage-helper-2.0.x86_64 "
                        "build-helper-2.0.x86_64 \n"),
              std::string::npos);
    EXPECT_NE(text.find(" ---------------- \n"), std::string::npos);
}

}  // namespace

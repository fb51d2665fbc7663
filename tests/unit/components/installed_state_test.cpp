// The installed-state check: scenarios of key-package sections, own
// packages, installed packages, what the repositories and the package
// manager offer, and the install mode, versions and build times that come
// out; the best-package choice and the key-section match.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "installer/catalog/SourceConfig.h"
#include "installer/components/AvailablePackageSource.h"
#include "unit/components/components_support.h"

using namespace comptest;

namespace {

// Short names keep each row of the scenario table readable.
enum { M_INS = CdComponent::MODE_INSTALL, M_UPG = CdComponent::MODE_UPGRADE, M_UTD = CdComponent::MODE_UP2DATE,
       M_ERR = CdComponent::MODE_ERROR };

// Packages written "name-version@buildtime" (the build time optional).
class Packages {
public:
    // Splits at the last dash, so names may contain dashes themselves: "legacy-core-1.0" gives
    // "legacy-core" and "1.0". "core-2.0@200" gives "core", "2.0" and build time 200. Without an
    // '@' the whole text is name and version, and no build time is set. A spec needs a dash:
    // without one, the full text would become both the name and the version.
    Package* make(const std::string& spec, Package::type_t type) {
        const std::size_t at = spec.find('@');
        const std::string nv = spec.substr(0, at);
        const std::size_t dash = nv.rfind('-');
        auto p = std::make_unique<Package>(nv.substr(0, dash), nv.substr(dash + 1));
        p->setType(type);
        if (at != std::string::npos) p->setBuildTime(std::stoull(spec.substr(at + 1)));
        owned_.push_back(std::move(p));
        return owned_.back().get();
    }

private:
    // Held by pointer so that the addresses given out by make stay valid when the vector grows;
    // components and repositories in the tests keep those raw pointers.
    std::vector<std::unique_ptr<Package>> owned_;
};

// The package manager's answers, by the whole name asked.
class FakeConfigurator : public AvailablePackageSource {
public:
    // The name is recorded before the lookup, so questions without an answer are seen too. The
    // lookup uses find because operator[] would add a null entry for each unknown name.
    Package* getAvailablePackage(const std::string& name) override {
        asked.push_back(name);
        auto it = answers.find(name);
        return it == answers.end() ? nullptr : it->second;
    }
    std::map<std::string, Package*> answers;
    std::vector<std::string> asked;
};

// The three lists stand in the order the table writes them: {{"core"}, {"legacy-core"}, {}} needs
// core, forbids legacy-core and asks for no provide.
struct Section {
    std::vector<std::string> key, nokey, provide;
};

// The four lists are the input and the last five fields the expected outcome of one check. An
// empty version or a time of 0 means that none was found.
struct Scenario {
    const char* label;
    std::vector<Section> sections;
    std::vector<std::string> own;        // the build's packages of the component
    std::vector<std::string> installed;  // on the system
    std::vector<std::string> offered;    // in the update repositories
    int mode;
    const char* installedVersion;
    const char* availableVersion;
    std::int64_t availableTime;
};

TEST(CheckInstalled, ModesFromSectionsAndPackages) {
    // Some rows show how the parts combine. With lib 1.4 installed against 1.5 in the build, the
    // mode is upgrade although both reported versions are core's 2.0. An installed legacy-core
    // makes its section fail, so core counts as not installed, unless a second section without
    // that ban matches. Without sections the build packages decide: a is installed and b is
    // missing, which makes an upgrade, with the later build time of the two, 20.
    const Scenario scenarios[] = {
        {"current key package and build packages", {{{"core"}, {}, {}}}, {"core-2.0@200", "lib-1.5@150"},
         {"core-2.0", "lib-1.5"}, {}, M_UTD, "2.0", "2.0", 200},
        {"one build package older", {{{"core"}, {}, {}}}, {"core-2.0@200", "lib-1.5@150"}, {"core-2.0", "lib-1.4"},
         {}, M_UPG, "2.0", "2.0", 200},
        {"key package older than offered", {{{"core"}, {}, {}}}, {}, {"core-1.0"}, {"core-2.0@300"}, M_UPG, "1.0",
         "2.0", 300},
        {"not installed, offered", {{{"core"}, {}, {}}}, {"core-2.0@200"}, {}, {}, M_INS, "", "2.0", 200},
        {"installed negative key package", {{{"core"}, {"legacy-core"}, {}}}, {"core-2.0@200"},
         {"legacy-core-1.0", "core-2.0"}, {}, M_INS, "", "2.0", 200},
        {"negative key package only blocks its section", {{{"core"}, {"legacy-core"}, {}}, {{"core"}, {}, {}}},
         {"core-2.0@200"}, {"legacy-core-1.0", "core-2.0"}, {}, M_UTD, "2.0", "2.0", 200},
        {"nothing installed, nothing offered", {{{"core"}, {}, {}}}, {}, {}, {}, M_ERR, "", "", 0},
        {"no sections, no packages", {}, {}, {}, {}, M_ERR, "", "", 0},
        {"no sections, build packages decide", {}, {"a-1.0@10", "b-1.0@20"}, {"a-1.0"}, {}, M_UPG, "1.0", "1.0",
         20},
        {"provide without provider", {{{}, {}, {"webserver"}}}, {"core-1.0@5"}, {}, {}, M_ERR, "", "", 0},
        {"prefixed key package", {{{"repo/core"}, {}, {}}}, {"core-2.0@200"}, {"core-2.0"}, {}, M_UTD, "2.0", "2.0",
         200},
    };
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.label);
        // Product, packages and repository are new for each row, since a package left from an
        // earlier row would change what counts as installed or offered.
        ProductFixture p("P");
        Packages pkgs;
        Repository repository;
        Component::keypackages_list_t sections;
        for (const auto& sec : s.sections) {
            // The section is added empty and then filled through back(), which keeps each list
            // tied to its field by name.
            sections.emplace_back();
            sections.back().keypackage = sec.key;
            sections.back().nokeypackage = sec.nokey;
            sections.back().keyprovide = sec.provide;
        }
        CdComponent c(p.build, "comp", "Component", "", std::move(sections));
        // A build package has to be known in two places: in the component's own list and in the
        // repository that the check searches.
        for (const auto& spec : s.own) {
            Package* own = pkgs.make(spec, Package::T_BUILD);
            c.getPackages().push_back(own);
            repository.addPackage(own, nullptr);
        }
        // The package type is what tells the two lists apart in the one repository: T_SYSTEM
        // counts as installed, T_UPDATE as offered.
        for (const auto& spec : s.installed) repository.addPackage(pkgs.make(spec, Package::T_SYSTEM), nullptr);
        for (const auto& spec : s.offered) repository.addPackage(pkgs.make(spec, Package::T_UPDATE), nullptr);

        // With no package manager to ask, the result rests on the repository and the component's
        // own packages alone.
        c.checkInstalled(repository, nullptr);
        EXPECT_EQ(c.getInstallMode(), s.mode);
        EXPECT_EQ(c.getInstalledVersion(), s.installedVersion);
        EXPECT_EQ(c.getAvailableVersion(), s.availableVersion);
        EXPECT_EQ(c.getAvailableBuildTime(), s.availableTime);
    }
}

TEST(CheckInstalled, MissedBasePackagesLogAndReleaseNotes) {
    ProductFixture p("P");
    Packages pkgs;
    Repository repository;
    Component::keypackages_list_t sections(1);
    // Both names must be installed for the section to match, but the build will list only core.
    // That gap is what makes extra the missed package.
    sections[0].keypackage = {"core", "extra"};
    auto c = std::make_shared<CdComponent>(p.build, "comp", "Component", "", std::move(sections));
    Package* core = pkgs.make("core-2.0@200", Package::T_BUILD);
    c->getPackages().push_back(core);
    repository.addPackage(core, nullptr);
    // core is older than the build's 2.0, which decides the mode. extra has build time 50, so the
    // reported installed time can be told apart from it.
    Package* coreInstalled = pkgs.make("core-1.0@100", Package::T_SYSTEM);
    Package* extraInstalled = pkgs.make("extra-1.0@50", Package::T_SYSTEM);
    repository.addPackage(coreInstalled, nullptr);
    repository.addPackage(extraInstalled, nullptr);

    // Capturing starts after the setup, so the text holds what the checks write.
    LogCapture log;
    c->checkInstalled(repository, nullptr);
    // The section matches because core and extra are both installed, and core 1.0 is older than
    // the available 2.0, which gives an upgrade. The log shows this mode as 2.
    EXPECT_EQ(c->getInstallMode(), M_UPG);
    EXPECT_EQ(c->getInstalledBuildTime(), 100);
    EXPECT_EQ(c->getInstalledVersion(), "1.0");
    // The installed key package the build does not list joins the component.
    EXPECT_EQ(c->getPackages(), (std::list<Package*>{core, extraInstalled}));
    EXPECT_TRUE(p.release->major_update);
    // Taken before the later checks run, so the lines below must stem from the first one.
    const std::string text = log.text();
    for (const char* line : {"Check installation state for component P/comp:\n",
                             " test positive keypackages set:  'core' 'extra'\n",
                             "  In system installed core-1.0\n", "  Following package is available: core-2.0\n",
                             "adding missed base package extra-1.0 to component comp Component\n",
                             " by keypackages: is_comp_available=true, is_comp_installed_latest=false, "
                             "is_comp_installed=true, avbl_time=200, inst_ver=1.0, avail_ver=2.0\n",
                             "Component P/comp: mode=2\n",
                             "Component P/comp: mode upgrade,  installed_buildtime=100,  available_buildtime=200\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    // Checked again, an unavailable component keeps its mode and times.
    c->setInstallMode(M_ERR);
    c->checkInstalled(repository, nullptr);
    EXPECT_EQ(c->getInstallMode(), M_ERR);
    EXPECT_EQ(c->getAvailableBuildTime(), 200);

    // A component that is not installed is noted by its installed release.
    CdComponent fresh(p.build, "fresh", "Fresh", "", Component::keypackages_list_t());
    // This package is only in the component's own list and not in the repository, which is enough
    // to make the component available for installation.
    fresh.getPackages().push_back(pkgs.make("fresh-1.0", Package::T_BUILD));
    fresh.checkInstalled(repository, nullptr);
    EXPECT_EQ(fresh.getInstallMode(), M_INS);
    // The release collects plain component names, without the product in front. comp is missing
    // from the list because it was found installed.
    EXPECT_EQ(p.release->not_installed_components, (std::vector<std::string>{"fresh"}));
}

TEST(CheckInstalled, KeyProvidesAndThePackageManagersAnswer) {
    ProductFixture p("P");
    Packages pkgs;
    Repository repository;
    Package* httpd = pkgs.make("httpd-2.4", Package::T_SYSTEM);
    // The section below names only the capability, so the check has to go from "webserver" to the
    // installed httpd and then look for a newer package by that name.
    httpd->addProvide("webserver");
    repository.addPackage(httpd, nullptr);
    FakeConfigurator configurator;
    configurator.answers["httpd"] = pkgs.make("httpd-2.6", Package::T_UPDATE);

    Component::keypackages_list_t sections(1);
    sections[0].keyprovide = {"webserver"};
    // The component has no packages of its own and the repository holds only the installed 2.4, so
    // the version 2.6 can have come only from the package manager.
    CdComponent web(p.build, "web", "Web", "", std::move(sections));
    web.checkInstalled(repository, &configurator);
    EXPECT_EQ(web.getInstallMode(), M_UPG);
    EXPECT_EQ(web.getAvailableVersion(), "2.6");
    // The same section matches when asked directly, since its provider is installed; whether a
    // newer version exists plays no part in that.
    EXPECT_TRUE(web.matchesKeySection(repository, web.getKeyPackages()[0]));

    // On a FreeBSD build with a package manager, plain key package names
    // are checked for installation only.
    p.build->os_vendor = "FreeBSD";
    Component::keypackages_list_t bsd(1);
    bsd[0].keypackage = {"httpd"};
    CdComponent port(p.build, "port", "Port", "", std::move(bsd));
    // Drops the names recorded while checking web, so that the next expectation speaks of port
    // alone.
    configurator.asked.clear();
    port.checkInstalled(repository, &configurator);
    EXPECT_TRUE(configurator.asked.empty());
    // Up to date although the package manager holds an answer of 2.6 for httpd: on this platform
    // it is not asked, so nothing newer is found.
    EXPECT_EQ(port.getInstallMode(), M_UTD);

    // A provider that is not installed is a programming error.
    Package* offered = pkgs.make("nginx-1.0", Package::T_UPDATE);
    offered->addProvide("proxy");
    repository.addPackage(offered, nullptr);
    Component::keypackages_list_t proxy(1);
    proxy[0].keyprovide = {"proxy"};
    CdComponent broken(p.build, "broken", "Broken", "", std::move(proxy));
    EXPECT_TRUE(isInternal(caught([&] { broken.checkInstalled(repository, nullptr); })));
    EXPECT_TRUE(isInternal(caught([&] { broken.matchesKeySection(repository, broken.getKeyPackages()[0]); })));
}

TEST(BestPackage, HighestVersionEarlierOnTies) {
    ProductFixture p("P");
    Packages pkgs;
    Repository repository;
    CdComponent c(p.build, "c", "C", "", Component::keypackages_list_t());
    // Equal names and versions in two places: the component's own list and the repository. Only
    // the pointer tells which one was chosen.
    Package* own = pkgs.make("lib-1.0", Package::T_BUILD);
    Package* same = pkgs.make("lib-1.0", Package::T_UPDATE);
    c.getPackages().push_back(own);
    repository.addPackage(same, nullptr);
    FakeConfigurator configurator;
    // At equal versions the component's own package wins over the repository's.
    EXPECT_EQ(c.findBestPackage("lib", repository, nullptr, false), own);
    // The prefix is cut off for the search by name, which still finds lib, while the package
    // manager is asked with the whole name. It has no answer yet, so the own package stays the
    // best.
    EXPECT_EQ(c.findBestPackage("prefix/lib", repository, &configurator, false), own);
    EXPECT_EQ(configurator.asked, (std::vector<std::string>{"prefix/lib"}));
    Package* newer = pkgs.make("lib-1.1", Package::T_UPDATE);
    configurator.answers["lib"] = newer;
    // 1.1 beats both copies of 1.0, so the package manager's answer counts like any other
    // candidate once it is newer.
    EXPECT_EQ(c.findBestPackage("lib", repository, &configurator, false), newer);
    // A name that none of the sources knows gives null and no error, so callers have to test the
    // result.
    EXPECT_EQ(c.findBestPackage("none", repository, &configurator, true), nullptr);
}

TEST(BestPackage, LazyAddonsKeepToTheirOwnBuild) {
    ProductFixture p("P");
    ProductFixture addonA("A");
    ProductFixture addonB("B");
    Packages pkgs;
    Repository repository;
    // Both addons feed the same repository, each source bound to its own build. That binding is
    // what the lazy lookup goes by.
    SourceConfigLazyAddon sourceA(&repository, addonA.build);
    SourceConfigLazyAddon sourceB(&repository, addonB.build);
    // B's mod is newer on purpose: a choice by version alone would take it, so getting 1.0 for A
    // proves that the build was respected.
    Package* fromA = pkgs.make("mod-1.0", Package::T_BUILD);
    Package* fromB = pkgs.make("mod-2.0", Package::T_BUILD);
    Package* plain = pkgs.make("tool-1.0", Package::T_UPDATE);
    sourceA.addPackage(fromA);
    sourceB.addPackage(fromB);
    // Added without a source, so it belongs to no addon and stays visible to every lazy lookup
    // below.
    repository.addPackage(plain, nullptr);

    CdComponent ofA(p.build, "mod", "Mod", "", Component::keypackages_list_t());
    ofA.setLazyBuild(addonA.build);
    // mod-2.0 is in the repository too but came through B's source, so it is no candidate for a
    // component of addon A.
    EXPECT_EQ(ofA.findLatestLazy(repository, "mod"), fromA);
    EXPECT_EQ(ofA.findLatestLazy(repository, "tool"), plain);
    EXPECT_EQ(ofA.findBestPackage("mod", repository, nullptr, false), fromB);  // not lazy: the newest
    CdComponent noAddon(p.build, "mod", "Mod", "", Component::keypackages_list_t());
    // A component without a lazy build may use neither addon's mod, so the lookup finds nothing,
    // although two packages of that name exist.
    EXPECT_EQ(noAddon.findLatestLazy(repository, "mod"), nullptr);
    EXPECT_EQ(noAddon.findLatestLazy(repository, "tool"), plain);
}

TEST(KeySection, MatchesWhatIsInstalled) {
    ProductFixture p("P");
    Packages pkgs;
    Repository repository;
    Package* a = pkgs.make("a-1", Package::T_SYSTEM);
    a->addProvide("cap");
    repository.addPackage(a, nullptr);
    repository.addPackage(pkgs.make("old-1", Package::T_SYSTEM), nullptr);
    // The component has no sections or packages itself; the match is judged from the section
    // passed in and what the repository holds as installed.
    CdComponent c(p.build, "c", "C", "", Component::keypackages_list_t());
    // A section matches when all its key packages are installed, none of the forbidden ones is,
    // and its provides have a provider. "x/a" finds a because the prefix is dropped, and "gone"
    // does no harm because it is not installed. {"a", "b"} fails on b alone.
    const struct {
        Section section;
        bool matches;
    } cases[] = {
        {{{"a"}, {}, {}}, true},          {{{"x/a"}, {"gone"}, {"cap"}}, true}, {{{"a"}, {"old"}, {}}, false},
        {{{"a", "b"}, {}, {}}, false},    {{{}, {}, {"nothing"}}, false},
    };
    for (const auto& k : cases) {
        Component::keypackages_t section;
        section.keypackage = k.section.key;
        section.nokeypackage = k.section.nokey;
        section.keyprovide = k.section.provide;
        EXPECT_EQ(c.matchesKeySection(repository, section), k.matches);
    }
}

}  // namespace

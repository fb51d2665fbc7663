// The group search and the bookkeeping after each group, on repositories of
// package records: which groups a resolved list falls into, in which order,
// and what the repository holds afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/base/Messages.h"
#include "installer/install/InstallGroups.h"
#include "installer/install/Installer.h"
#include "unit/error_support.h"
#include "unit/resolver_support.h"

using install_groups::ResolverSettings;

namespace {

ResolverSettings settings() {
    ResolverSettings s;
    s.osArch = "x86_64";
    return s;
}

// Runs the group search over the list until every package is installed, the
// way the installer does, and returns the groups (each sorted, since the
// order inside one transaction does not matter).
std::vector<names> groupsOf(Scenario& s, const cpkgs_t& list) {
    Repository tiny;
    install_groups::buildTinyRepository(tiny, list, s.repo);
    cpkgs_t work;
    for (const Package* p : list)
        if (!isRequirerPackage(p) && p->getType() != Package::T_SYSTEM) work.push_back(p);
    std::vector<names> out;
    while (install_groups::hasNotSystemInstalled(work)) {
        cpkgs_t group;
        install_groups::prepareInstallStep(group, work, tiny, settings());
        names g = printed(group);
        std::sort(g.begin(), g.end());
        out.push_back(g);
        install_groups::updateSystemRepository(s.repo, group);
        if (out.size() > list.size()) {
            ADD_FAILURE() << "the group search does not advance";
            break;
        }
    }
    return out;
}

// The packages of the scenario's builds: what an installation would install.
cpkgs_t buildPackages(Scenario& s) {
    cpkgs_t out;
    for (const Package* p : s.repo.getPackages())
        if (p->getType() == Package::T_BUILD) out.push_back(p);
    return out;
}

cpkgs_t pkgs(Scenario& s, const names& printedForms) {
    cpkgs_t out;
    for (const std::string& p : printedForms) out.push_back(s.pkg(p));
    return out;
}

}  // namespace

// Every shape the group search meets, each checked by the whole sequence of
// groups it yields.
TEST(InstallGroups, ShapesFallIntoTheSmallestInstallableGroups) {
    struct Case {
        const char* label;
        void (*fill)(Scenario&);
        names list;
        std::vector<names> groups;
    };
    const Case cases[] = {
        {"needs only installed packages: a group of one",
         [](Scenario& s) {
             s.installed({Rec("lib", "1-1")});
             s.build({Rec("app", "1-1").req("lib"), Rec("tool", "1-1")});
         },
         {"app-1-1.x86_64", "tool-1-1.x86_64"},
         {{"app-1-1.x86_64"}, {"tool-1-1.x86_64"}}},
        {"a chain goes in from its end",
         [](Scenario& s) {
             s.build({Rec("a", "1-1").req("b"), Rec("b", "1-1").req("c"), Rec("c", "1-1").req("d"),
                      Rec("d", "1-1")});
         },
         {"a-1-1.x86_64", "b-1-1.x86_64", "c-1-1.x86_64", "d-1-1.x86_64"},
         {{"d-1-1.x86_64"}, {"c-1-1.x86_64"}, {"b-1-1.x86_64"}, {"a-1-1.x86_64"}}},
        {"two packages that need each other go together",
         [](Scenario& s) { s.build({Rec("a", "1-1").req("b"), Rec("b", "1-1").req("a")}); },
         {"a-1-1.x86_64", "b-1-1.x86_64"},
         {{"a-1-1.x86_64", "b-1-1.x86_64"}}},
        {"a cycle that needs a leaf: the leaf first, then the whole cycle",
         [](Scenario& s) {
             s.build({Rec("a", "1-1").req("b"), Rec("b", "1-1").req("c"), Rec("c", "1-1").req("a").req("leaf"),
                      Rec("leaf", "1-1")});
         },
         {"a-1-1.x86_64", "b-1-1.x86_64", "c-1-1.x86_64", "leaf-1-1.x86_64"},
         {{"leaf-1-1.x86_64"}, {"a-1-1.x86_64", "b-1-1.x86_64", "c-1-1.x86_64"}}},
        {"the two architectures of one version go together",
         [](Scenario& s) {
             s.build({Rec("multi", "1-1"), Rec("multi", "1-1", "i686"), Rec("app", "1-1").req("multi")});
         },
         {"app-1-1.x86_64", "multi-1-1.x86_64", "multi-1-1.i686"},
         {{"multi-1-1.i686", "multi-1-1.x86_64"}, {"app-1-1.x86_64"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scenario s;
        c.fill(s);
        s.link();
        EXPECT_EQ(groupsOf(s, pkgs(s, c.list)), c.groups);
    }
}

// A requirer stands for a component's need during resolution; it is no
// package to install and must not steer the group search.
TEST(InstallGroups, RequirersStayOutOfTheTinyRepository) {
    Scenario s;
    s.build({Rec("app", "1-1").req("lib"), Rec("lib", "1-1")});
    s.link();
    const Package* requirer = s.repo.addRequirerFor("comp", "app", false);
    ASSERT_TRUE(isRequirerPackage(requirer));
    ASSERT_FALSE(isRequirerPackage(s.repo.addRemoverFor("gone")));
    cpkgs_t list{requirer, s.pkg("app-1-1.x86_64"), s.pkg("lib-1-1.x86_64")};

    Repository tiny;
    install_groups::buildTinyRepository(tiny, list, s.repo);
    EXPECT_EQ(std::count(tiny.getPackages().begin(), tiny.getPackages().end(), requirer), 0);
    EXPECT_EQ(tiny.size(), 2u);
    EXPECT_EQ(groupsOf(s, list), (std::vector<names>{{"lib-1-1.x86_64"}, {"app-1-1.x86_64"}}));
}

// Each try settles one requirement on the newest "lib" and the other on
// lib-999, which alone provides it: two versions of one name, so the older
// is blacklisted and the next try takes the next older one. With more than
// a hundred versions to go through, the search gives up after the
// hundredth try with a dependency error.
TEST(InstallGroups, AnUnsettledStepGivesUpAfterOneHundredTries) {
    LogCapture log;
    Scenario s;
    s.build({Rec("app", "1-1").req("cap1").req("cap2"), Rec("lib", "999-1").prov("cap2")});
    for (int v = 1; v <= 120; ++v) s.build({Rec("lib", std::to_string(v) + "-1").prov("cap1")});
    s.link();
    cpkgs_t all(s.repo.getPackages().begin(), s.repo.getPackages().end());
    cpkgs_t list{s.pkg("app-1-1.x86_64")};
    Repository tiny;
    install_groups::buildTinyRepository(tiny, all, s.repo);
    cpkgs_t group;
    error e = testutil::caught([&] { install_groups::prepareInstallStep(group, list, tiny, settings()); });
    EXPECT_EQ(e.message(), msg(msgkey::err_prep_group) + "\n");
    EXPECT_EQ(e.eclass, error::C_DEPENDENCIES);
    EXPECT_EQ(log.count("In prepareInstallGroup: resolver failed, will try again now"), 99u);
}

TEST(InstallGroups, ASearchOverAnInstalledListIsAnInternalError) {
    Scenario s;
    s.installed({Rec("lib", "1-1")});
    s.link();
    cpkgs_t list{s.pkg("lib-1-1.x86_64")};
    Repository tiny;
    cpkgs_t group;
    error e = testutil::caught([&] { install_groups::prepareInstallStep(group, list, tiny, settings()); });
    EXPECT_EQ(e.eclass, error::C_INTERNAL);
    EXPECT_NE(e.message().find("i != installList.end()"), std::string::npos);
}

// After a group: what it obsoletes or upgrades leaves the repository, a
// newer installed package of the same name and unrelated ones stay, a
// remover takes its package away.
TEST(InstallGroups, BookkeepingDropsWhatTheGroupReplaced) {
    Scenario s;
    s.installed({Rec("old-name", "1-1"), Rec("lib", "1-1"), Rec("newer", "3-1"), Rec("other", "1-1"),
                 Rec("doomed", "1-1")});
    s.build({Rec("new-name", "2-1").obs("old-name"), Rec("lib", "2-1"), Rec("newer", "2-1")});
    s.link();
    const Package* remover = s.repo.addRemoverFor("doomed");
    s.repo.resolve();
    cpkgs_t group{s.pkg("new-name-2-1.x86_64"), s.pkg("lib-2-1.x86_64"), s.pkg("newer-2-1.x86_64"), remover};
    install_groups::updateSystemRepository(s.repo, group);

    names left;
    for (const Package* p : s.repo.getPackages()) {
        std::ostringstream os;
        os << p->getTypeLetter() << " " << p;
        left.push_back(os.str());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (names{"s dummy_obsoleter_doomed-0.0", "s lib-2-1.x86_64", "s new-name-2-1.x86_64",
                           "s newer-2-1.x86_64", "s newer-3-1.x86_64", "s other-1-1.x86_64"}));
}

// The search that keeps earlier steps' resolutions yields the groups of the
// plain search, step for step, on every shape and on a random tangle of
// alternatives, conflicts, obsoletes, upgrades and cycles; on a long chain
// it resolves each package once instead of once per step.
TEST(InstallGroups, KeptResolutionsGiveThePlainGroups) {
    // Requirements among the listed packages (cycles of every length come
    // up), virtual names, obsoletes of an installed package and upgrades of
    // installed ones; no conflicts and one provider per virtual name, which
    // keeps the tangles solvable.
    auto fill = [](Scenario& s, unsigned seed) {
        std::srand(seed);
        const int n = 40;
        s.installed({Rec("base", "1-1"), Rec("old", "1-1"), Rec("p3", "0.9-1"), Rec("p7", "0.9-1")});
        for (int i = 0; i < n; ++i) {
            Rec r("p" + std::to_string(i), "1-1");
            for (int k = 0; k < 3; ++k) {
                const int dice = std::rand() % 10;
                const std::string other = "p" + std::to_string(std::rand() % n);
                if (dice < 4) r.req(other);
                else if (dice < 7) r.req("cap" + std::to_string(std::rand() % 5));
                else if (dice == 8 && i % 7 == 0) r.obs("old");
                else r.req("base");
            }
            s.build({r});
        }
        // Every virtual name has a listed provider.
        s.build({Rec("caps", "1-1").prov("cap0").prov("cap1").prov("cap2").prov("cap3").prov("cap4")});
    };
    std::size_t groupsSeen = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<names> plain, kept;
        for (bool reuse : {false, true}) {
            Scenario s;
            fill(s, seed);
            s.link();
            cpkgs_t list = buildPackages(s);
            Repository tiny;
            install_groups::buildTinyRepository(tiny, list, s.repo);
            install_groups::GroupSearch search(tiny, list, settings(), reuse);
            std::vector<names>& out = reuse ? kept : plain;
            std::string failure;
            try {
                while (install_groups::hasNotSystemInstalled(list) && out.size() <= list.size()) {
                    cpkgs_t group;
                    search.prepareInstallStep(group);
                    out.push_back(printed(group));
                    install_groups::updateSystemRepository(s.repo, group);
                }
            } catch (const error& e) {
                out.push_back({"error: " + e.message()});
            }
        }
        EXPECT_EQ(kept, plain);
        groupsSeen += plain.size();
    }
    // The tangles come apart into many groups, some of them cycles, and
    // solve to the end.
    EXPECT_GT(groupsSeen, 12u * 20u);

    Scenario s;
    for (int i = 0; i < 30; ++i)
        s.build({Rec("c" + std::to_string(i), "1-1").req(i + 1 < 30 ? "c" + std::to_string(i + 1) : "base")});
    s.installed({Rec("base", "1-1")});
    s.link();
    cpkgs_t list = buildPackages(s);
    Repository tiny;
    install_groups::buildTinyRepository(tiny, list, s.repo);
    install_groups::GroupSearch search(tiny, list, settings());
    while (install_groups::hasNotSystemInstalled(list)) {
        cpkgs_t group;
        search.prepareInstallStep(group);
        install_groups::updateSystemRepository(s.repo, group);
    }
    // The plain search resolves 30 + 29 + ... + 1 = 465 times. Kept, each
    // package is resolved once, and again only when the package it needs or
    // the one after that was installed: under three times per package.
    EXPECT_LT(search.stats().resolvers, 3u * 30u);
    EXPECT_EQ(search.stats().resolvers + search.stats().reused, 465u);
}

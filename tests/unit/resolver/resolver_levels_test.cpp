// Comparison levels 2 to 4 between two providers of different names:
// installed state and pending removals, conflicts, unmet requirements,
// preferred names, trial resolutions; and the trial-based choice between two
// conflicting packages.
#include <gtest/gtest.h>

#include <functional>

#include "unit/resolver_support.h"

namespace {

struct LevelCase {
    const char* what;
    std::function<void(Scenario&)> fill;  // "app" requires "svc"
    bool force;
    bool withRemover;                      // the start list holds a remover for "liba"
    const char* chosen;                    // printed form of the provider taken
    const char* rejected;                  // and of the other one
    const char* logLine;                   // the deciding line
};

}  // namespace

TEST(ResolverLevels, ProvidersOfDifferentNamesAreTold) {
    PkgManager::addPreferredPackage("pref-a");
    const LevelCase cases[] = {
        {"installed provider",
         [](Scenario& s) {
             s.installed({Rec("liba", "1-1").prov("svc")});
             s.update({Rec("libb", "1-1").prov("svc")});
         },
         false, false, "liba-1-1.x86_64", "libb-1-1.x86_64", "      select currBest: it has some version already installed."},
        {"installed provider about to be removed",
         [](Scenario& s) {
             s.installed({Rec("liba", "1-1").prov("svc")});
             s.update({Rec("libb", "1-1").prov("svc")});
         },
         false, true, "libb-1-1.x86_64", "liba-1-1.x86_64", "      reject currBest: currBest is obsoleted and installed."},
        {"conflict with an installed package",
         [](Scenario& s) {
             s.installed({Rec("other", "1-1")});
             s.update({Rec("liba", "1-1").prov("svc").conf("other"), Rec("libb", "1-1").prov("svc")});
         },
         false, false, "libb-1-1.x86_64", "liba-1-1.x86_64", "      reject currBest: currBest conflicts with system or necessary package."},
        {"nothing more to install",
         [](Scenario& s) {
             s.update({Rec("liba", "1-1").prov("svc").req("dep"), Rec("libb", "1-1").prov("svc"), Rec("dep", "1-1")});
         },
         false, false, "libb-1-1.x86_64", "liba-1-1.x86_64", "      reject currBest: we can install currTest without any packages."},
        {"requirements met by installed packages",
         [](Scenario& s) {
             s.installed({Rec("dep", "1-1")});
             s.update({Rec("liba", "1-1").prov("svc").req("dep"), Rec("libb", "1-1").prov("svc").req("more"),
                       Rec("more", "1-1")});
         },
         false, false, "liba-1-1.x86_64", "libb-1-1.x86_64", "      select currBest: we can install it without any packages."},
        {"preferred name",
         [](Scenario& s) { s.update({Rec("plain-b", "1-1").prov("svc"), Rec("pref-a", "1-1").prov("svc")}); },
         false, false, "pref-a-1-1.x86_64", "plain-b-1-1.x86_64", "      reject currBest: currTest is a preferred package."},
        {"smaller branch",
         [](Scenario& s) {
             s.update({Rec("liba", "1-1").prov("svc").req("d1"), Rec("libb", "1-1").prov("svc").req("d3"),
                       Rec("d1", "1-1").req("d2"), Rec("d2", "1-1"), Rec("d3", "1-1")});
         },
         false, false, "libb-1-1.x86_64", "liba-1-1.x86_64", "      reject currBest: more packages to install."},
        {"failing branch",
         [](Scenario& s) {
             s.update({Rec("liba", "1-1").prov("svc").req("ghost"), Rec("libb", "1-1").prov("svc").req("d3"),
                       Rec("d3", "1-1")});
         },
         false, false, "libb-1-1.x86_64", "liba-1-1.x86_64", "      reject currBest by resolving of branch error."},
        {"branch that removes less",
         [](Scenario& s) {
             // liba needs k, whose upgrade breaks an installed package.
             s.installed({Rec("k", "1-1"), Rec("user", "1-1").req("k = 1-1")});
             s.update({Rec("liba", "1-1").prov("svc").req("kapi"), Rec("k", "2-1").prov("kapi"),
                       Rec("libb", "1-1").prov("svc").req("m"), Rec("m", "1-1")});
         },
         true, false, "libb-1-1.x86_64", "liba-1-1.x86_64", "      reject currBest: more packages to remove."},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario s;
        s.build({Rec("app", "1-1").req("svc")});
        c.fill(s);
        s.link();
        cpkgs_t list{s.pkg("app-1-1.x86_64")};
        if (c.withRemover) list.push_back(s.repo.addRemoverFor("liba"));
        PkgManager pm(&s.repo, &list, c.force);
        pm.os_arch = "x86_64";
        LogCapture log;
        ASSERT_EQ(error_of([&] { pm.findNecessaryPackages(false); }), "");
        const names got = printed(list);
        EXPECT_NE(std::find(got.begin(), got.end(), c.chosen), got.end());
        EXPECT_EQ(std::find(got.begin(), got.end(), c.rejected), got.end());
        EXPECT_TRUE(log.has(c.logLine)) << log.text();
        EXPECT_TRUE(log.has("selectBestResolvers: can't resolve 'svc' on this level (1)"));
    }
}

// Level 4 plays each choice through on a trial one log depth deeper; the
// trial's blacklisting and removers stay with it.
TEST(ResolverLevels, BranchTrialsLeaveTheParentAlone) {
    Scenario s;
    s.installed({Rec("k", "1-1"), Rec("user", "1-1").req("k = 1-1")});
    s.build({Rec("app", "1-1").req("svc")});
    s.update({Rec("liba", "1-1").prov("svc").req("kapi"), Rec("k", "2-1").prov("kapi"),
              Rec("libb", "1-1").prov("svc").req("m"), Rec("m", "1-1")});
    s.link();
    const std::size_t size = s.repo.size();
    cpkgs_t list{s.pkg("app-1-1.x86_64")};
    PkgManager pm(&s.repo, &list, true);
    pm.os_arch = "x86_64";
    LogCapture log;
    pm.findNecessaryPackages(false);
    EXPECT_EQ(printed(list), (names{"app-1-1.x86_64", "libb-1-1.x86_64", "m-1-1.x86_64"}));
    EXPECT_EQ(s.repo.size(), size);  // the trial's remover for user is not the repository's
    EXPECT_EQ(s.repo.findRemover("user"), nullptr);
    EXPECT_TRUE(pm.getBlackList().empty());
    EXPECT_TRUE(log.has("] #Find directly required packages for liba-1-1.x86_64\n"));
    EXPECT_TRUE(log.has("] #addRemoverFor: add package for obsolete user\n"));
    EXPECT_EQ(Log::nesting_depth, 0);
    EXPECT_EQ(pm.getStats().trials, 2u);
}

// Two conflicting packages, neither requested: each is blacklisted on a
// trial of its own and the outcomes decide.
TEST(ResolverLevels, ConflictingPackagesAreSettledByTrials) {
    Scenario s;
    s.build({Rec("app", "1-1").req("a")});
    s.update({Rec("a", "1-1"), Rec("b", "1-1").conf("a"), Rec("c", "1-1").req("d"), Rec("d", "1-1")});
    s.link();
    cpkgs_t list{s.pkg("app-1-1.x86_64")};
    PkgManager pm(&s.repo, &list, false);
    pm.os_arch = "x86_64";
    pm.findNecessaryPackages(false);
    const Package* a = s.pkg("a-1-1.x86_64");
    const Package* b = s.pkg("b-1-1.x86_64");
    ASSERT_FALSE(pm.isRequested(a));
    LogCapture log;
    // a is listed: blacklisting it inside a trial, where every listed
    // package counts as requested, fails; blacklisting b does not.
    EXPECT_EQ(pm.selectBlackPackage(a, b, ReasonPtr(new ReasonClash(a, b))), 1);
    EXPECT_TRUE(log.has("selectBlackPackage: a-1-1.x86_64 or b-1-1.x86_64: select with pre-resolving"));
    EXPECT_TRUE(log.has("] #Resolving fake2 ends with error: Unable to install the \"a-1-1.x86_64\" package.\n"));
    EXPECT_TRUE(log.has("  selectBlackPackage: resolving with b-1-1.x86_64 ends with error."));

    // Neither listed: both trials succeed with equal counts, the identity
    // order decides.
    const Package* c = s.pkg("c-1-1.x86_64");
    EXPECT_EQ(pm.selectBlackPackage(b, c, ReasonPtr(new ReasonClash(b, c))), 0);
    EXPECT_TRUE(log.has("  selectBlackPackage: compare by index."));
    EXPECT_TRUE(pm.getBlackList().empty());
}

TEST(ResolverLevels, UnmetRequirementsAndConflictsOfACandidate) {
    Scenario s;
    s.installed({Rec("sys", "1-1")});
    s.build({Rec("app", "1-1").req("lib")});
    s.update({Rec("lib", "1-1").req("sys").req("extra").req("nobody"), Rec("extra", "1-1"),
              Rec("x", "1-1").conf("lib"), Rec("y", "1-1").conf("sys"), Rec("z", "1-1")});
    s.link();
    cpkgs_t list{s.pkg("app-1-1.x86_64"), s.pkg("lib-1-1.x86_64")};
    PkgManager pm(&s.repo, &list, false);
    // sys is installed, extra not listed, nobody without a provider.
    EXPECT_EQ(pm.countUnmetRequires(s.pkg("lib-1-1.x86_64")), 2);
    list.push_back(s.pkg("extra-1-1.x86_64"));
    EXPECT_EQ(pm.countUnmetRequires(s.pkg("lib-1-1.x86_64")), 1);
    EXPECT_TRUE(pm.conflictsWithInstalledOrNecessary(s.pkg("x-1-1.x86_64")));  // with a listed package
    EXPECT_TRUE(pm.conflictsWithInstalledOrNecessary(s.pkg("y-1-1.x86_64")));  // with an installed one
    EXPECT_FALSE(pm.conflictsWithInstalledOrNecessary(s.pkg("z-1-1.x86_64")));
}

// The resolver's passes and restarts, deferred requirements, the necessary
// list and the package counts, on scenario repositories.
#include <gtest/gtest.h>

#include <csignal>

#include "common/system/Progress.h"
#include "unit/resolver_support.h"

namespace {

// A store that reports a fixed size, which bounds the passes.
class SizedStore : public RepositoryStore {
public:
    SizedStore(Repository* r, std::size_t n) : RepositoryStore(r), n_(n) {}
    // The pass limit is taken from this number, while the packages still come from the repository
    // given to the base class. A test can thus fix the limit without changing what can be
    // resolved.
    std::size_t size() override { return n_; }

private:
    std::size_t n_;
};

// The resolver takes over the returned pointer and with it the store, so the caller keeps nothing
// to free.
std::unique_ptr<ResolverStore> sized(Repository& r, std::size_t n) {
    return std::unique_ptr<ResolverStore>(new SizedStore(&r, n));
}

}  // namespace

TEST(ResolverPasses, PassLimitFollowsTheRepositoryButIsAtLeastThree) {
    // Two packages lie below the minimum and give 3. Five hundred give 500, so the limit is not
    // capped at that size.
    for (int n : {2, 500}) {
        Scenario s;
        for (int i = 0; i < n; ++i) s.update({Rec("p" + std::to_string(i), "1-1")});
        cpkgs_t list{s.repo.getPackages()[0]};
        PkgManager pm(&s.repo, &list, false);
        EXPECT_EQ(pm.passLimit(), n < 3 ? 3u : static_cast<std::size_t>(n)) << n;
    }
}

TEST(ResolverPasses, ResolvesTheRequirementsOfEveryListedPackageAndListsTheResult) {
    Scenario s;
    s.build({Rec("app", "1.0-1").req("libx").req("liby >= 2")});
    // liby meets "liby >= 2" through its provide of version 2.1. base is needed by libx and not by
    // app, so it is found only if the packages appended on the way are resolved too.
    s.update({Rec("libx", "1.0-1").req("base"), Rec("liby", "2.1-1").prov("liby = 2.1"), Rec("base", "1-1")});
    s.link();
    cpkgs_t list{s.pkg("app-1.0-1.x86_64")};
    PkgManager pm(&s.repo, &list, false);
    pm.os_arch = "x86_64";
    LogCapture log;
    pm.findNecessaryPackages(false);
    // The list is input and result in one. The direct requirements of app come first, in the order
    // it states them, and base follows when libx has its turn.
    EXPECT_EQ(printed(list), (names{"app-1.0-1.x86_64", "libx-1.0-1.x86_64", "liby-2.1-1.x86_64", "base-1-1.x86_64"}));
    EXPECT_TRUE(log.has("PkgManager: start resolving packages"));
    EXPECT_TRUE(log.has("findNecessaryPackages(): start pass 0"));
    EXPECT_FALSE(log.has("start pass 1"));
    EXPECT_TRUE(log.has("=== Package resolving sucessfuly ends ===\n"));
    // The letter tells the source: app was added as a build package (b), base as an update package
    // (u).
    EXPECT_TRUE(log.has(" (b) app-1.0-1.x86_64.rpm\n"));
    EXPECT_TRUE(log.has(" (u) base-1-1.x86_64.rpm\n"));
    EXPECT_TRUE(pm.getDeferredList().empty());
}

// lib-3 and lib-2 each need something nobody provides: each restart
// blacklists one of them, and lib-1 serves on the third pass.
TEST(ResolverPasses, TwoRestartsThenSuccessWithinThreePasses) {
    for (bool oneMoreBad : {false, true}) {
        Scenario s;
        s.build({Rec("app", "1-1").req("lib")});
        if (oneMoreBad) s.update({Rec("lib", "4-1").req("nope4")});
        s.update({Rec("lib", "3-1").req("nope3"), Rec("lib", "2-1").req("nope2"), Rec("lib", "1-1")});
        s.link();
        cpkgs_t list{s.pkg("app-1-1.x86_64")};
        // The store reports 3 although the repository holds four or five packages. A limit taken
        // from the real size would leave room for a fourth pass, and with lib-4 added that pass
        // would reach lib-1 and succeed.
        PkgManager pm(sized(s.repo, 3), &list, false);
        pm.os_arch = "x86_64";
        ASSERT_EQ(pm.passLimit(), 3u);
        LogCapture log;
        int eclass = 0;
        const std::string failure = error_of([&] { pm.findNecessaryPackages(false); }, &eclass);
        // error_of gives an empty string when nothing was thrown. Passes 0 and 1 use up lib-3 and
        // lib-2, and pass 2 settles on lib-1, which makes two restarts.
        if (!oneMoreBad) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(printed(list), (names{"app-1-1.x86_64", "lib-1-1.x86_64"}));
            EXPECT_EQ(log.count("Unhappy caught; try to resolve again."), 2u);
            EXPECT_TRUE(log.has("findNecessaryPackages(): start pass 2"));
            EXPECT_TRUE(log.has("=== Package resolving sucessfuly ends ==="));
            // The blacklist survives the restarts.
            EXPECT_EQ(restest::black_names(pm).size(), 2u);
        } else {
            EXPECT_EQ(eclass, error::C_DEPENDENCIES);
            EXPECT_EQ(failure, "Unable to install the selected components because of package dependency problems.\n");
            // lib-4, lib-3 and lib-2 use up the three passes. The third failure is caught and
            // logged like the others, and then the limit ends the resolution before lib-1 is ever
            // tried.
            EXPECT_EQ(log.count("Unhappy caught; try to resolve again."), 3u);
            EXPECT_TRUE(log.has("passCount is reached passLimit"));
            EXPECT_FALSE(log.has("start pass 3"));
        }
    }
}

TEST(ResolverPasses, EmptyStartListIsAnInternalFailure) {
    Scenario s;
    s.update({Rec("a", "1-1")});
    cpkgs_t list;
    // The resolver can be built on an empty list, and other tests do so to call single steps. It
    // is findNecessaryPackages that refuses it, with the internal class and not as a dependency
    // problem.
    PkgManager pm(&s.repo, &list, false);
    int eclass = 0;
    EXPECT_EQ(error_of([&] { pm.findNecessaryPackages(false); }, &eclass),
              "start packages list for resolver is empty\n");
    EXPECT_EQ(eclass, error::C_INTERNAL);
}

// The predicted package (appended by the caller after the start list was
// taken) is the only one resolved on the first pass; a restart resolves the
// whole start list and appends the predicted package again.
TEST(ResolverPasses, PredictiveModeResolvesOnlyTheLastPackageOnTheFirstPass) {
    Scenario s;
    s.build({Rec("a", "1-1").req("liba"), Rec("p", "1-1").req("libp")});
    s.update({Rec("liba", "1-1"), Rec("libp", "2-1").req("nope"), Rec("libp", "1-1")});
    s.link();
    cpkgs_t list{s.pkg("a-1-1.x86_64")};
    PkgManager pm(&s.repo, &list, false);
    pm.os_arch = "x86_64";
    // This must come after the resolver is built. Had p been in the list by then, it would belong
    // to the start list and there would be no predicted package.
    list.push_back(s.pkg("p-1-1.x86_64"));
    LogCapture log;
    pm.findNecessaryPackages(true);
    // The first pass takes libp-2-1 for p, fails on its "nope" and blacklists it. The second pass
    // resolves a and p together and takes libp-1-1. p stays right behind the start list, before
    // the packages found for both.
    EXPECT_EQ(printed(list), (names{"a-1-1.x86_64", "p-1-1.x86_64", "liba-1-1.x86_64", "libp-1-1.x86_64"}));
    const std::size_t restart = log.at("Unhappy caught");
    ASSERT_NE(restart, std::string::npos);
    const std::size_t firstA = log.at("Find directly required packages for a-1-1.x86_64");
    const std::size_t firstP = log.at("Find directly required packages for p-1-1.x86_64");
    // Together these two show the order: p was looked at before the restart, a not until after it.
    EXPECT_LT(firstP, restart);
    EXPECT_GT(firstA, restart);
}

TEST(ResolverPasses, PredictedPackageBlacklistedEndsWithNoChance) {
    Scenario s;
    s.build({Rec("a", "1-1"), Rec("p", "1-1").req("nope")});
    s.link();
    cpkgs_t list{s.pkg("a-1-1.x86_64")};
    PkgManager pm(&s.repo, &list, false);
    pm.os_arch = "x86_64";
    // p is not in the start list, so blacklisting it does not end the resolution on the spot, as
    // it would for a requested package. The pass ends as a restart, and only then is the
    // blacklisted prediction noticed and given up, with the general message.
    list.push_back(s.pkg("p-1-1.x86_64"));
    LogCapture log;
    int eclass = 0;
    EXPECT_EQ(error_of([&] { pm.findNecessaryPackages(true); }, &eclass),
              "Unable to install the selected components because of package dependency problems.\n");
    EXPECT_EQ(eclass, error::C_DEPENDENCIES);
    EXPECT_TRUE(log.has("Can't find solution with predictionally for package p-1-1.x86_64: it was added to blacklist"));
    // The failure leaves both packages in the caller's list, the predicted one included.
    EXPECT_EQ(printed(list), (names{"a-1-1.x86_64", "p-1-1.x86_64"}));
}

TEST(ResolverPasses, TerminationRequestStopsThePasses) {
    Scenario s;
    // app has no requirements and would resolve at once, so an error here can come from the signal
    // alone.
    s.build({Rec("app", "1-1")});
    s.link();
    cpkgs_t list{s.pkg("app-1-1.x86_64")};
    PkgManager pm(&s.repo, &list, false);
    Progress::signalReceived(SIGINT);
    int eclass = 0;
    const std::string text = error_of([&] { pm.findNecessaryPackages(false); }, &eclass);
    // The signal state is static, so it is reset before the checks; left set, it would stop the
    // resolutions of the tests that follow.
    Progress::resetSignal();
    EXPECT_EQ(text, "Interrupted by user\n");
    EXPECT_EQ(eclass, error::C_USER);
}

// ---------------------------------------------------------------- deferral

namespace {

// app requires an "mta" that two packages of other names provide.
struct MtaCase {
    const char* postfixProvide;
    const char* eximProvide;
    // The counts must not go above 2: the requirements are named dep0, dep1 and so on, and
    // fill_mta installs just these two.
    int postfixRequires;
    int eximRequires;
    const char* chosen;  // null: nothing can be chosen
};

// A count of 2 gives the requirements dep0 and dep1, a count of 1 gives dep0. The field chosen is
// not read here, so tests that state the result themselves leave it null.
void fill_mta(Scenario& s, const MtaCase& c) {
    Rec postfix("postfix", "3-1");
    postfix.prov(c.postfixProvide);
    for (int i = 0; i < c.postfixRequires; ++i) postfix.req("dep" + std::to_string(i));
    Rec exim("exim", "4-1");
    exim.prov(c.eximProvide);
    for (int i = 0; i < c.eximRequires; ++i) exim.req("dep" + std::to_string(i));
    s.build({Rec("app", "1-1").req("mta")});
    s.update({postfix, exim});
    // Installed requirements: levels 2 (nothing unmet) and 4 (one package
    // either way) cannot tell the two apart.
    s.installed({Rec("dep0", "1-1"), Rec("dep1", "1-1")});
    s.link();
}

}  // namespace

// Level 1 cannot tell two providers of different names apart: the
// requirement is deferred; when levels 2 to 4 tie too, the deferred pass
// settles it on level 5, by the version of the satisfying provide, then by
// the number of requirements.
TEST(ResolverDeferral, UndecidedRequirementIsDeferredAndSettledLater) {
    // Postfix has one requirement more than exim in all three cases, so it would lose on that
    // count. In the last two it wins all the same, which shows that the provide version is
    // compared first: 2 against 1, then 1 against none.
    const MtaCase cases[] = {
        {"mta", "mta", 2, 1, "exim-4-1.x86_64"},        // fewer requirements
        {"mta = 2", "mta = 1", 2, 1, "postfix-3-1.x86_64"},  // higher provide version
        {"mta = 1", "mta", 1, 0, "postfix-3-1.x86_64"},  // a versioned provide wins over none
    };
    for (const MtaCase& c : cases) {
        Scenario s;
        fill_mta(s, c);
        cpkgs_t list{s.pkg("app-1-1.x86_64")};
        PkgManager pm(&s.repo, &list, false);
        pm.os_arch = "x86_64";
        LogCapture log;
        pm.findNecessaryPackages(false);
        // Index 1 is read below. app stands at index 0, so the first package chosen for it comes
        // right behind.
        ASSERT_GE(list.size(), 2u);
        EXPECT_EQ(printed(list)[1], c.chosen) << c.postfixProvide;
        EXPECT_TRUE(log.has("selectBestResolvers: can't resolve 'mta' on this level (1)"));
        // Levels 1 to 4 have to fail for the choice to fall on level 5, and this line shows that
        // the last of them was tried and did not decide.
        EXPECT_TRUE(log.has("selectBestResolvers: can't resolve 'mta' on this level (4)"));
        EXPECT_TRUE(log.has("Will try to resolve it later, put to deffered list"));
        EXPECT_TRUE(log.has("Resolve deffered dependencies."));
        EXPECT_TRUE(pm.getDeferredList().empty());
    }
}

// One call settles at most one deferred requirement: the first that the
// lowest possible level decides.
TEST(ResolverDeferral, OneDeferredRequirementPerCall) {
    Scenario s;
    fill_mta(s, {"mta", "mta", 2, 1, nullptr});
    s.build({Rec("web", "1-1").req("httpd")});
    s.update({Rec("apache", "1-1").prov("httpd")});
    // fill_mta has linked already, but web and apache were added after that, so the scenario is
    // linked once more.
    s.link();
    const Package* app = s.pkg("app-1-1.x86_64");
    const Package* web = s.pkg("web-1-1.x86_64");
    cpkgs_t list{app, web};
    PkgManager pm(&s.repo, &list, false);
    pm.os_arch = "x86_64";
    // "mta" is deferred first on purpose. If the order of the list decided, it would also be
    // settled first.
    pm.addDeferred(s.require(app, "mta"));
    pm.addDeferred(s.require(web, "httpd"));
    // "httpd" has the one provider apache and is decided on a low level, while "mta" ties up to
    // level 4. The call therefore takes "httpd" and leaves "mta" where it is.
    pm.resolveDefferedDependencies();
    ASSERT_EQ(pm.getDeferredList().size(), 1u);
    EXPECT_EQ(pm.getDeferredList().front()->toString(), "mta");
    EXPECT_EQ(printed(list), (names{"app-1-1.x86_64", "web-1-1.x86_64", "apache-1-1.x86_64"}));
    // With "mta" alone in the list, the levels go up to 5, where exim wins with one requirement
    // against the two of postfix.
    pm.resolveDefferedDependencies();
    EXPECT_TRUE(pm.getDeferredList().empty());
    EXPECT_EQ(printed(list), (names{"app-1-1.x86_64", "web-1-1.x86_64", "apache-1-1.x86_64", "exim-4-1.x86_64"}));
    pm.resolveDefferedDependencies();  // nothing left: no effect
    EXPECT_EQ(list.size(), 4u);
}

// A tie on level 5 never breaks: the requirement's package is blacklisted,
// and a requested one ends the resolution with its explanation.
TEST(ResolverDeferral, TieOnTheLastLevelBlacklistsTheRequirer) {
    Scenario s;
    // Both provide "mta" without a version and both need just dep0, so neither of the level 5
    // comparisons tells them apart.
    fill_mta(s, {"mta", "mta", 1, 1, nullptr});
    cpkgs_t list{s.pkg("app-1-1.x86_64")};
    PkgManager pm(&s.repo, &list, false);
    pm.os_arch = "x86_64";
    LogCapture log;
    int eclass = 0;
    EXPECT_EQ(error_of([&] { pm.findNecessaryPackages(false); }, &eclass),
              "Unable to install the \"app-1-1.x86_64\" package.\n");
    EXPECT_EQ(eclass, error::C_DEPENDENCIES);
    EXPECT_TRUE(log.has("      packages are equal on this level"));
    EXPECT_TRUE(log.has("selectBestResolvers(): Can't find solution for 'mta' of app-1-1.x86_64."));
    // The report reads as if there were no provider, although there are two; the log lines checked
    // above are what tells a tie from a missing provider.
    EXPECT_EQ(restest::reports(pm),
              (names{"app-1-1.x86_64: No suitable solutions were found\nfor the \"mta\" dependency.\n"}));
}

TEST(ResolverDeferral, ARequirementOfADeferredNameIsNotDeferredTwice) {
    Scenario s;
    s.build({Rec("app", "1-1").req("mta").req("mta >= 1")});
    s.link();
    const Package* app = s.pkg("app-1-1.x86_64");
    cpkgs_t list{app};
    PkgManager pm(&s.repo, &list, false);
    LogCapture log;
    pm.addDeferred(s.require(app, "mta"));
    pm.addDeferred(s.require(app, "mta >= 1"));
    // The two requirements differ in their version condition but share the name, and the name is
    // what counts. The first one added stays, here the one without a version.
    ASSERT_EQ(pm.getDeferredList().size(), 1u);
    EXPECT_EQ(pm.getDeferredList().front()->toString(), "mta");
    EXPECT_TRUE(log.has(" is already in deffered list, skip"));
}

// The group preparation resolves on level 5: a requirement is decided at
// once or its package is blacklisted at once, never deferred.
TEST(ResolverDeferral, LevelFiveDecidesAtOnceOrBlacklistsAtOnce) {
    {
        Scenario s;
        fill_mta(s, {"mta", "mta", 2, 1, nullptr});
        cpkgs_t list;
        PkgManager pm(&s.repo, &list, false);
        pm.os_arch = "x86_64";
        // The caller sets the level itself. Starting at 5 skips the levels that could put the
        // requirement off.
        pm.level = 5;
        pm.addInstallList({s.pkg("app-1-1.x86_64")});
        pm.findRequiredFor(s.pkg("app-1-1.x86_64"));
        // findRequiredFor appends what the package needs and not the package itself, so app is
        // missing here.
        EXPECT_EQ(printed(list), (names{"exim-4-1.x86_64"}));
        EXPECT_TRUE(pm.getDeferredList().empty());
    }
    {
        Scenario s;
        fill_mta(s, {"mta", "mta", 1, 1, nullptr});
        cpkgs_t list;
        PkgManager pm(&s.repo, &list, false);
        pm.os_arch = "x86_64";
        pm.level = 5;
        // app is not in the start list, so blacklisting it asks for another try with unhappy. For
        // a requested package it would be the final error.
        EXPECT_THROW(pm.findRequiredFor(s.pkg("app-1-1.x86_64")), PkgManager::unhappy);
        EXPECT_EQ(restest::black_names(pm), (names{"app-1-1.x86_64"}));
        EXPECT_TRUE(pm.getDeferredList().empty());
        // The tie is found before anything is appended, so the failed call leaves the list empty.
        EXPECT_TRUE(list.empty());
    }
}

// The group preparation's loop: the caller empties the list and the
// settled requirements between its tries and keeps the blacklist.
TEST(ResolverDeferral, GroupPreparationTriesAgainWithTheBlacklistKept) {
    Scenario s;
    s.build({Rec("app", "1-1").req("liba").req("libold")});
    s.update({Rec("lib", "2-1").prov("liba"), Rec("lib", "1-1").prov("liba").prov("libold"),
              Rec("other", "1-1").prov("libold")});
    s.link();
    const Package* app = s.pkg("app-1-1.x86_64");
    cpkgs_t list;
    PkgManager pm(&s.repo, &list, false);
    pm.os_arch = "x86_64";
    pm.level = 5;
    pm.addInstallList({app});
    // This counts failed tries, since the break leaves the loop before the increment: 1 means that
    // the second try succeeded. The bound of 100 merely keeps a faulty run from looping forever.
    int tries = 0;
    for (; tries < 100; ++tries) {
        // Without this, lib-2-1 from the failed try would still be listed. The settled
        // requirements have to go with it, because they were settled by the packages just dropped.
        list.clear();
        pm.resolved.clear();
        try {
            pm.findRequiredFor(app);
            break;
        } catch (PkgManager::unhappy&) {
        }
    }
    EXPECT_EQ(tries, 1);
    // The first try ends with lib-1-1 blacklisted, since it cannot stand beside the newer lib-2-1
    // already listed for "liba". The second try then has other-1-1 left as the provider of
    // "libold".
    EXPECT_EQ(printed(list), (names{"lib-2-1.x86_64", "other-1-1.x86_64"}));
    EXPECT_EQ(restest::black_names(pm), (names{"lib-1-1.x86_64"}));
}

// ---------------------------------------------------------------- the list

TEST(ResolverList, AppendingKeepsOneRecordPerNameVersionAndArch) {
    Scenario s;
    s.update({Rec("foo", "1-1"), Rec("foo", "1-1", "i686")});
    s.update({Rec("foo", "1-1")});  // the same package from a second source
    s.link();
    cpkgs_t twins = s.all("foo-1-1.x86_64");
    ASSERT_EQ(twins.size(), 2u);
    cpkgs_t list;
    PkgManager pm(&s.repo, &list, false);
    LogCapture log;
    EXPECT_TRUE(pm.appendNecessaryPackage(twins[0]));
    // False means skipped, with no exception: the package is in the list already. The next append
    // gets the twin, a different object, and is skipped by its name, version and architecture.
    EXPECT_FALSE(pm.appendNecessaryPackage(twins[0]));
    EXPECT_TRUE(log.has(" is already in list, skip."));
    EXPECT_FALSE(pm.appendNecessaryPackage(twins[1]));
    EXPECT_TRUE(log.has(" skipped, same name-ver-arch is already in list."));
    // The same name and version for another architecture is a package of its own and gets its own
    // entry.
    EXPECT_TRUE(pm.appendNecessaryPackage(s.pkg("foo-1-1.i686")));
    EXPECT_EQ(printed(list), (names{"foo-1-1.x86_64", "foo-1-1.i686"}));
    // Skipping a duplicate is not a conflict. Another version of the name would have put one of
    // the two on the blacklist.
    EXPECT_TRUE(pm.getBlackList().empty());
}

// Another version of a listed name: the lower of the two is blacklisted and
// the resolution restarts, whichever of them comes second.
TEST(ResolverList, AnotherVersionOfAListedNameBlacklistsTheLowerOne) {
    for (bool newerListed : {false, true}) {
        Scenario s;
        s.update({Rec("foo", "1-1"), Rec("foo", "2-1")});
        s.link();
        const Package* v1 = s.pkg("foo-1-1.x86_64");
        const Package* v2 = s.pkg("foo-2-1.x86_64");
        cpkgs_t list;
        PkgManager pm(&s.repo, &list, false);
        // The package is pushed after the resolver is built, so it is listed but not requested.
        list.push_back(newerListed ? v2 : v1);
        LogCapture log;
        EXPECT_THROW(pm.appendNecessaryPackage(newerListed ? v1 : v2), PkgManager::unhappy);
        // foo-1-1 goes in both rounds, once as the package being added and once as the one already
        // listed. This must hold before begin() is used below.
        ASSERT_EQ(restest::black_names(pm), (names{"foo-1-1.x86_64"}));
        EXPECT_EQ(pm.getBlackList().begin()->second->text(),
                  "foo-1-1.x86_64 is conflicting with newly installed foo-2-1.x86_64");
        EXPECT_TRUE(log.has(std::string(" - there is another package '") +
                            (newerListed ? "foo-2-1.x86_64" : "foo-1-1.x86_64") + "' with same name in necessaryList"));
        EXPECT_TRUE(log.has("appendBlackPackage: throw unhappy exception"));
        // The refused package is not added, and a listed one that was blacklisted is not taken out
        // either; clearing the list is left to the restart.
        EXPECT_EQ(list.size(), 1u);
    }
}

// A conflict with a listed package: a requested package stays and the other
// one goes; two requested ones cannot both stay.
TEST(ResolverList, ConflictWithAListedPackage) {
    Scenario s;
    s.update({Rec("a", "1-1"), Rec("b", "1-1").conf("a")});
    s.link();
    const Package* a = s.pkg("a-1-1.x86_64");
    const Package* b = s.pkg("b-1-1.x86_64");
    {
        // a is in the list when the resolver is built, which makes it requested. The conflict is
        // declared by b, the package being added.
        cpkgs_t list{a};
        PkgManager pm(&s.repo, &list, false);
        LogCapture log;
        EXPECT_THROW(pm.appendNecessaryPackage(b), PkgManager::unhappy);
        EXPECT_TRUE(log.has(" - conflicts with a-1-1.x86_64 which is already in necessaryList"));
        EXPECT_TRUE(log.has("  selectBlackPackage: package a-1-1.x86_64 is requested to install"));
        EXPECT_TRUE(log.has("appendNecessaryPackage(): add to black list b-1-1.x86_64 by selectBlackPackage()."));
        EXPECT_EQ(restest::black_names(pm), (names{"b-1-1.x86_64"}));
        EXPECT_EQ(pm.getBlackList().begin()->second->text(),
                  "b-1-1.x86_64 is conflicting with newly installed a-1-1.x86_64");
    }
    {
        // Both are in the list at construction and so both count as requested. b is then taken out
        // again, or the append would skip it as already listed and never get to the conflict.
        cpkgs_t list{a, b};
        PkgManager pm(&s.repo, &list, false);
        list.pop_back();
        LogCapture log;
        EXPECT_EQ(error_of([&] { pm.appendNecessaryPackage(b); }), "Unable to install the \"a-1-1.x86_64\" package.\n");
        EXPECT_TRUE(log.has("selectBlackPackage: both packages is requested to be installed"));
        EXPECT_TRUE(log.has("Can't select which of conflicting packages add to blacklist: a-1-1.x86_64 or "
                            "b-1-1.x86_64: adding them both."));
    }
    {
        // Neither requested: one of them goes, and the pass restarts.
        cpkgs_t list;
        PkgManager pm(&s.repo, &list, false);
        list.push_back(a);
        EXPECT_THROW(pm.appendNecessaryPackage(b), PkgManager::unhappy);
        // The check is on the number alone and leaves open which of the two goes.
        EXPECT_EQ(pm.getBlackList().size(), 1u);
    }
}

// The first listed entry that matters decides: a conflict before another
// version of the name, or the other way round.
TEST(ResolverList, TheWalkFollowsTheListOrder) {
    Scenario s;
    s.update({Rec("c", "1-1"), Rec("foo", "1-1"), Rec("foo", "2-1").conf("c")});
    s.link();
    const Package* c = s.pkg("c-1-1.x86_64");
    const Package* foo1 = s.pkg("foo-1-1.x86_64");
    const Package* foo2 = s.pkg("foo-2-1.x86_64");
    {
        // c comes first, so the conflict is met before the older foo. c is requested and stays,
        // and foo-2-1 is blacklisted although it is the newer foo.
        cpkgs_t list{c, foo1};
        PkgManager pm(&s.repo, &list, false);
        EXPECT_THROW(pm.appendNecessaryPackage(foo2), PkgManager::unhappy);
        EXPECT_EQ(restest::black_names(pm), (names{"foo-2-1.x86_64"}));
    }
    {
        // Here the older foo is met first and gives way to the newer one. It is requested, yet
        // this ends in a restart and not in an error, because a newer package of the same name
        // replaces it.
        cpkgs_t list{foo1, c};
        PkgManager pm(&s.repo, &list, false);
        LogCapture log;
        EXPECT_THROW(pm.appendNecessaryPackage(foo2), PkgManager::unhappy);
        EXPECT_EQ(restest::black_names(pm), (names{"foo-1-1.x86_64"}));
        EXPECT_TRUE(log.has("Allow to replace build packagefoo-1-1.x86_64\n  with newer package foo-2-1.x86_64"));
    }
}

TEST(ResolverList, CountsByKindWithRemoversInTheFirstGroup) {
    Scenario s;
    s.installed({Rec("up", "1-1"), Rec("inst", "1-1")});
    s.update({Rec("up", "2-1").size(1024)});
    s.build({Rec("nb", "1-1").size(2048)});
    s.link();
    cpkgs_t list;
    PkgManager pm(&s.repo, &list, false);
    // The list is filled after construction, since the remover has to come from the resolver's own
    // store. inst-1-1 is the installed package itself, so it must not count as an install, an
    // upgrade or a removal.
    list = {s.pkg("nb-1-1.x86_64"), s.pkg("up-2-1.x86_64"), pm.getStore().addRemoverFor("gone"),
            s.pkg("inst-1-1.x86_64")};
    PkgManager::PackageCounts counts;
    // A wrong starting value: the total must come out as 1 and not 100, so countPackages has to
    // reset the counts before it adds.
    counts.total.installCount = 99;
    pm.countPackages(counts);
    auto group = [](const PkgManager::PackageCounts::Group& g) {
        return std::vector<long>{g.installCount, g.upgradeCount, g.removeCount, static_cast<long>(g.sizeBytes)};
    };
    // up-2-1 counts as an upgrade because up-1-1 is installed. The remover is the one removal and
    // adds no bytes, so the size is the 1024 of up alone.
    EXPECT_EQ(group(counts.update), (std::vector<long>{0, 1, 1, 1024}));
    EXPECT_EQ(group(counts.build), (std::vector<long>{1, 0, 0, 2048}));
    // The total is the sum of the two groups: 1024 + 2048 = 3072 bytes.
    EXPECT_EQ(group(counts.total), (std::vector<long>{1, 1, 1, 3072}));
    EXPECT_EQ(counts.build.sizeBytes / 1024 + counts.update.sizeBytes / 1024, 3);
}

// The blacklist: twins and dependants follow a blacklisted package, the
// restart that follows, requested packages that cannot be installed, and a
// requested package that a newer one of its name replaces.
#include <gtest/gtest.h>

#include "unit/resolver_support.h"

namespace {

ReasonPtr clash(const Package* a, const Package* b) { return ReasonPtr(new ReasonClash(a, b)); }

}  // namespace

// foo-1.0.x86_64 from two sources and foo-1.0.i686: blacklisting one
// x86_64 record takes the other along, not the i686 one.
TEST(ResolverBlacklist, TwinsOfTheSameNameVersionAndArchFollow) {
    Scenario s;
    s.update({Rec("foo", "1.0-1"), Rec("foo", "1.0-1", "i686"), Rec("bar", "1-1")});
    s.update({Rec("foo", "1.0-1")});
    s.link();
    const cpkgs_t twins = s.all("foo-1.0-1.x86_64");
    ASSERT_EQ(twins.size(), 2u);
    cpkgs_t list;
    PkgManager pm(&s.repo, &list, false);
    LogCapture log;
    EXPECT_THROW(pm.appendBlackPackage(twins[1], clash(s.pkg("bar-1-1.x86_64"), twins[1])), PkgManager::unhappy);
    EXPECT_EQ(black_names(pm), (names{"foo-1.0-1.x86_64", "foo-1.0-1.x86_64"}));
    EXPECT_EQ(log.count("Black list package foo-1.0-1.x86_64 too (same name,ver,arch)"), 1u);
    EXPECT_EQ(log.count("Migrating foo-1.0-1.x86_64 to blacklist "), 2u);
    // Each twin's reason names it first and the partner second.
    for (const auto& e : pm.getBlackList()) {
        auto* c = dynamic_cast<const ReasonClash*>(e.second.get());
        ASSERT_TRUE(c);
        EXPECT_EQ(c->first, e.first);
        EXPECT_EQ(c->second, s.pkg("bar-1-1.x86_64"));
    }
    // Blacklisting it again changes nothing and does not restart.
    pm.appendBlackPackage(twins[0], clash(twins[0], s.pkg("bar-1-1.x86_64")));
    EXPECT_TRUE(log.has(" DEBUG: something wrong happened. foo-1.0-1.x86_64 is already in black list!"));
}

// b requires libx from a-1 and a-2; c requires b. Losing a-1 leaves b;
// losing a-2 too takes b and then c along.
TEST(ResolverBlacklist, RequirersThatLoseTheirLastProviderFollow) {
    Scenario s;
    s.update({Rec("a", "1-1").prov("libx"), Rec("a", "2-1").prov("libx"), Rec("b", "1-1").req("libx"),
              Rec("c", "1-1").req("b")});
    s.link();
    cpkgs_t list;
    PkgManager pm(&s.repo, &list, false);
    EXPECT_THROW(pm.appendBlackPackage(s.pkg("a-1-1.x86_64"), ReasonPtr(new ReasonReport({"x"}))), PkgManager::unhappy);
    EXPECT_EQ(black_names(pm), (names{"a-1-1.x86_64"}));
    LogCapture log;
    EXPECT_THROW(pm.appendBlackPackage(s.pkg("a-2-1.x86_64"), ReasonPtr(new ReasonReport({"x"}))), PkgManager::unhappy);
    EXPECT_EQ(black_names(pm), (names{"a-1-1.x86_64", "a-2-1.x86_64", "b-1-1.x86_64", "c-1-1.x86_64"}));
    EXPECT_TRUE(log.has("Add package b-1-1.x86_64 to black list because its dependency 'libx' resolved only by "
                        "black-listed package a-2-1.x86_64."));
    EXPECT_TRUE(log.has("Add package c-1-1.x86_64 to black list because its dependency 'b' resolved only by "
                        "black-listed package b-1-1.x86_64."));
    EXPECT_EQ(pm.getBlackList().find(s.pkg("b-1-1.x86_64"))->second->text(), "dependency 'libx' is unresolved");
    EXPECT_EQ(pm.getBlackList().find(s.pkg("c-1-1.x86_64"))->second->text(), "dependency 'b' is unresolved");
}

// A record the name lookups do not list (a remover made after the names
// were indexed) is still blacklisted itself, so the restart has an effect.
TEST(ResolverBlacklist, ARecordUnknownToTheNameIndexIsBlacklistedToo) {
    Scenario s;
    s.installed({Rec("a", "1-1")});
    s.link();
    s.repo.equalRangeByName(s.pkg("a-1-1.x86_64")->getName());
    cpkgs_t list;
    PkgManager pm(&s.repo, &list, true);
    const Package* remover = pm.getStore().addRemoverFor("a");
    ASSERT_TRUE(pm.getStore().byName(remover->getName()).empty());
    EXPECT_THROW(pm.appendBlackPackage(remover, ReasonPtr(new ReasonReport({"x"}))), PkgManager::unhappy);
    EXPECT_TRUE(pm.isBlack(remover, true));
}

TEST(ResolverBlacklist, ReplacedPackagesCountAsBlacklisted) {
    Scenario s;
    s.add(Package::T_REPLACED, {Rec("old", "1-1")});
    s.link();
    cpkgs_t list;
    PkgManager pm(&s.repo, &list, false);
    LogCapture log;
    EXPECT_TRUE(pm.isBlack(s.pkg("old-1-1.x86_64"), false));
    EXPECT_TRUE(log.has(" [black REMOVED] old-1-1.x86_64"));
    EXPECT_TRUE(pm.getBlackList().empty());
}

// Packages the repository found with a requirement nobody provides: all go
// on the blacklist at once, and a requested one ends the resolution with
// its explanation in the reports.
TEST(ResolverBlacklist, UnresolvedPackagesAndARequestedOne) {
    Scenario s;
    s.update({Rec("orphan", "1-1").req("nothing")});
    s.build({Rec("app", "1-1").req("libfoo.so.1")});
    s.link();
    cpkgs_t list{s.pkg("app-1-1.x86_64")};
    PkgManager pm(&s.repo, &list, false);
    LogCapture log;
    int eclass = 0;
    EXPECT_EQ(error_of([&] { pm.blackUnresolvedPackages(); }, &eclass),
              "Unable to install the \"app-1-1.x86_64\" package.\n");
    EXPECT_EQ(eclass, error::C_DEPENDENCIES);
    EXPECT_EQ(black_names(pm), (names{"orphan-1-1.x86_64", "app-1-1.x86_64"}));
    EXPECT_TRUE(log.has("Add packages with unresolved deps to blacklist"));
    EXPECT_TRUE(log.has("The requested package \"app\" could not be installed: dependency 'libfoo.so.1' is unresolved"));
    EXPECT_TRUE(log.has("    ---- start dependency problems explanation -----"));
    EXPECT_TRUE(log.has("    ---- end dependency problems explanation -----"));
    EXPECT_EQ(restest::reports(pm),
              (names{"app-1-1.x86_64: No suitable solutions were found\nfor the \"libfoo.so.1\" dependency.\n",
                     "The dependency for \"libfoo.so.1\" required\n by the \"app-1-1.x86_64\" package could not be "
                     "resolved.\n"}));
}

// No restart can help a requirement whose package is a dummy or is
// blacklisted already.
TEST(ResolverBlacklist, RequirementWithoutSolutionOfADummyOrBlacklistedMaster) {
    Scenario s;
    s.build({Rec("app", "1-1").req("ghost")});
    s.link();
    const Package* app = s.pkg("app-1-1.x86_64");
    cpkgs_t list;
    PkgManager pm(&s.repo, &list, false);
    std::ostringstream dummy;
    dummy << Dependency::dummyMaster();
    DependencyPtr scratch(new DependencyLogical("ghost for upgrade_mode_solution"));
    int eclass = 0;
    EXPECT_EQ(error_of([&] { pm.selectBestResolvers(scratch, 1, true); }, &eclass),
              "Can't find solution for 'ghost for upgrade_mode_solution' of " + dummy.str() + ".\n");
    EXPECT_EQ(eclass, error::C_DEPENDENCIES);
    EXPECT_TRUE(pm.getBlackList().empty());

    pm.addBlackPackage(app, ReasonPtr(new ReasonReport({"x"})));
    LogCapture log;
    EXPECT_EQ(error_of([&] { pm.blackListMasterAndThrowUnhappy(s.require(app, "ghost")); }),
              "Can't find solution for 'ghost' of app-1-1.x86_64.\n");
    EXPECT_TRUE(log.has("Add app-1-1.x86_64 to black list"));
}

TEST(ResolverBlacklist, NewerPackageThatIsNotBlacklisted) {
    Scenario s;
    s.update({Rec("foo", "1-1"), Rec("foo", "3-1"), Rec("foo", "2-1")});
    s.link();
    const Package* v1 = s.pkg("foo-1-1.x86_64");
    cpkgs_t list;
    PkgManager pm(&s.repo, &list, false);
    EXPECT_EQ(pm.findNewerNonBlackPackage(v1), s.pkg("foo-3-1.x86_64"));
    EXPECT_EQ(pm.findNewerNonBlackPackage(s.pkg("foo-3-1.x86_64")), nullptr);
    pm.addBlackPackage(s.pkg("foo-3-1.x86_64"), ReasonPtr(new ReasonReport({"x"})));
    EXPECT_EQ(pm.findNewerNonBlackPackage(v1), s.pkg("foo-2-1.x86_64"));
    pm.addBlackPackage(s.pkg("foo-2-1.x86_64"), ReasonPtr(new ReasonReport({"x"})));
    EXPECT_EQ(pm.findNewerNonBlackPackage(v1), nullptr);
}

// A requested package that a newer package of its name displaces stays on
// the blacklist without an error; the newer one is appended beside it.
TEST(ResolverBlacklist, RequestedPackageReplacedByANewerOne) {
    Scenario s;
    s.build({Rec("app", "1-1").req("foo >= 2"), Rec("foo", "1-1"), Rec("foo", "2-1")});
    s.link();
    cpkgs_t list{s.pkg("app-1-1.x86_64"), s.pkg("foo-1-1.x86_64")};
    PkgManager pm(&s.repo, &list, false);
    pm.os_arch = "x86_64";
    LogCapture log;
    pm.findNecessaryPackages(false);
    EXPECT_EQ(printed(list), (names{"app-1-1.x86_64", "foo-1-1.x86_64", "foo-2-1.x86_64"}));
    EXPECT_EQ(black_names(pm), (names{"foo-1-1.x86_64"}));
    EXPECT_TRUE(log.has("The requested package \"foo\" could not be installed: foo-1-1.x86_64 is conflicting with "
                        "newly installed foo-2-1.x86_64"));
    EXPECT_TRUE(log.has("Allow to replace build packagefoo-1-1.x86_64\n  with newer package foo-2-1.x86_64"));
    EXPECT_EQ(log.count("Unhappy caught; try to resolve again."), 1u);
    EXPECT_TRUE(log.has(" DEBUG: something wrong happened. foo-1-1.x86_64 is already in black list!"));
    EXPECT_TRUE(pm.getReports().empty());
}

// The other ways a requested package meets the blacklist.
TEST(ResolverBlacklist, RequestedPackageOnTheBlacklist) {
    Scenario s;
    s.build({Rec("foo", "2-1"), Rec("foo", "1-1"), Rec("bar", "1-1")});
    s.link();
    const Package* foo2 = s.pkg("foo-2-1.x86_64");
    const Package* foo1 = s.pkg("foo-1-1.x86_64");
    const Package* bar = s.pkg("bar-1-1.x86_64");
    {
        // Clashing with an older version of its own name: not a replacement.
        cpkgs_t list{foo2};
        PkgManager pm(&s.repo, &list, false);
        EXPECT_EQ(error_of([&] { pm.addBlackPackage(foo2, clash(foo2, foo1)); }),
                  "Unable to install the \"foo-2-1.x86_64\" package.\n");
        EXPECT_EQ(restest::reports(pm),
                  (names{"Packages \"foo-2-1.x86_64\" and \"foo-1-1.x86_64\" cannot be installed at the same time\n.\n"}));
    }
    {
        // A clash that names the package as its own partner cannot happen.
        cpkgs_t list{foo2};
        PkgManager pm(&s.repo, &list, false);
        int eclass = 0;
        EXPECT_EQ(error_of([&] { pm.addBlackPackage(foo2, clash(bar, foo2)); }, &eclass)
                      .rfind("An internal error occured in Orvik Installer ", 0),
                  0u);
        EXPECT_EQ(eclass, error::C_INTERNAL);
    }
    {
        // Requested through the install list.
        cpkgs_t list;
        PkgManager pm(&s.repo, &list, false);
        pm.addInstallList({bar});
        EXPECT_TRUE(pm.isRequested(bar));
        EXPECT_FALSE(pm.isRequested(foo1));
        EXPECT_EQ(error_of([&] { pm.addBlackPackage(bar, ReasonPtr(new ReasonReport({"one", "two"}))); }),
                  "Unable to install the \"bar-1-1.x86_64\" package.\n");
        EXPECT_EQ(restest::reports(pm), (names{"one", "two"}));
    }
}

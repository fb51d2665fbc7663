// The indirect checks of a package and their mode solutions: installed
// packages that rely on the version being replaced, obsoleted packages,
// conflicts both ways, other architectures, and removal as the last resort.
#include <gtest/gtest.h>

#include "unit/resolver_support.h"

namespace {

// Result of one resolution. The list is filled in after a failure too and then holds whatever had
// been gathered, so the tests compare it only when the error is empty.
struct Outcome {
    names list;
    std::string error;
};

// Runs a whole resolution on a fresh manager and turns a thrown error into text, empty on success.
// With force, installed packages that stand in the way may be removed.
Outcome resolve(Scenario& s, const std::vector<std::string>& start, bool force) {
    cpkgs_t list;
    // The order is kept: the expected lists begin with the start packages as given here, followed
    // by what the resolution added.
    for (const std::string& p : start) list.push_back(s.pkg(p));
    PkgManager pm(&s.repo, &list, force);
    pm.os_arch = "x86_64";
    Outcome r;
    // If blackUnresolvedPackages throws, the search is skipped and that error is the one reported.
    r.error = error_of([&] {
        pm.blackUnresolvedPackages();
        pm.findNecessaryPackages(false);
    });
    r.list = printed(list);
    return r;
}

// foo 1.0 is installed and provides libfoo.so.1, which the installed bar
// needs; foo 2.0 provides libfoo.so.2 only.
void hardwired(Scenario& s, bool newerBar, bool obsoleter) {
    s.installed({Rec("foo", "1.0-1").prov("libfoo.so.1"), Rec("bar", "1.0-1").req("libfoo.so.1")});
    s.update({Rec("foo", "2.0-1").prov("libfoo.so.2")});
    // The newer bar needs libfoo.so.2, which foo 2.0 provides, so upgrading both leaves nothing
    // unmet.
    if (newerBar) s.update({Rec("bar", "2.0-1").req("libfoo.so.2")});
    if (obsoleter) s.update({Rec("bar-ng", "1.0-1").obs("bar")});
    s.link();
}

}  // namespace

// Each variant starts from foo 2.0 alone and differs in the way out: a newer bar, an obsoleter, a
// forced removal, or an error.
TEST(ResolverIndirect, UpgradeThatBreaksAnInstalledPackage) {
    const std::string detected =
        "Hardwired package detected: dependency 'libfoo.so.1' of package bar-1.0-1.x86_64 is resolved by old "
        "foo-1.0-1.x86_64 but not resolved by necessary foo-2.0-1.x86_64";
    {
        SCOPED_TRACE("a newer bar that no longer needs it");
        Scenario s;
        hardwired(s, true, false);
        LogCapture log;
        // foo 2.0 displaces foo 1.0 and with it libfoo.so.1, so bar 1.0 would lose its provider.
        // No listed package requires bar; bar 2.0 joins the list only through this indirect check.
        const Outcome r = resolve(s, {"foo-2.0-1.x86_64"}, false);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.list, (names{"foo-2.0-1.x86_64", "bar-2.0-1.x86_64"}));
        EXPECT_TRUE(log.has(detected));
        EXPECT_TRUE(log.has("  newer non-blacklisted found: bar-2.0-1.x86_64"));
        EXPECT_TRUE(log.has("Upgrade mode solution: select from packages:"));
        // The solution is phrased as a made-up requirement, bar >= 2.0-1, and goes through the
        // same selectBestResolvers as an ordinary one.
        EXPECT_TRUE(log.has("selectBestResolvers: resolve 'bar >= 2.0-1 for upgrade_mode_solution' from "));
    }
    {
        SCOPED_TRACE("an obsoleter takes its place");
        Scenario s;
        hardwired(s, false, true);
        const Outcome r = resolve(s, {"foo-2.0-1.x86_64"}, false);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.list, (names{"foo-2.0-1.x86_64", "bar-ng-1.0-1.x86_64"}));
    }
    {
        SCOPED_TRACE("nothing else: removed with force");
        Scenario s;
        hardwired(s, false, false);
        LogCapture log;
        // Removal is expressed as a package: the generated dummy_obsoleter_bar joins the list. The
        // log shows that the search for a replacement was tried and found nothing.
        const Outcome r = resolve(s, {"foo-2.0-1.x86_64"}, true);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.list, (names{"foo-2.0-1.x86_64", "dummy_obsoleter_bar-0.0"}));
        EXPECT_TRUE(log.has("   try search replace mode solution. select from:\n"));
        EXPECT_TRUE(log.has("<nothing>, return false"));
    }
    {
        SCOPED_TRACE("nothing else: the administrator is told what to remove");
        Scenario s;
        hardwired(s, false, false);
        LogCapture log;
        const Outcome r = resolve(s, {"foo-2.0-1.x86_64"}, false);
        // The error names only the package to remove. The chain of causes, from the lost
        // libfoo.so.1 up to foo 2.0, goes to the log.
        EXPECT_EQ(r.error,
                  "Unable to proceed with the installation until the package bar-1.0-1.x86_64 is removed from the "
                  "system.\n");
        EXPECT_TRUE(log.has(
            "A dependency problem is found: an older version of required package foo-2.0-1.x86_64 is installed "
            "(foo-1.0-1.x86_64) . After upgrade procedure the dependency 'libfoo.so.1' of package bar-1.0-1.x86_64 "
            "will be unresolved. Try to add to removable list bar\n"));
        EXPECT_TRUE(log.has("Failed to check whether it is necessary to upgrade bar-1.0-1.x86_64 along with upgrade "
                            "of foo-1.0-1.x86_64 by foo-2.0-1.x86_64\n"));
        EXPECT_TRUE(log.has("Problem occured during searching indirect dependencies for package foo-2.0-1.x86_64\n"));
    }
}

// The "Unresolved ..." lines are written once per process, however many
// resolutions meet the problem.
TEST(ResolverIndirect, UnresolvedLinesOncePerProcess) {
    Scenario s;
    // The conflicts run both ways: newer declares one against blocker, and grumpy declares one
    // against newer. Neither installed package has an upgrade or an obsoleter on offer, so force
    // has to remove both.
    s.installed({Rec("blocker", "1-1"), Rec("grumpy", "1-1").conf("newer")});
    s.update({Rec("newer", "1-1").conf("blocker")});
    s.link();
    // One capture spans the three runs and the fresh scenario, so the counts below are totals.
    LogCapture log;
    // Each run has a new manager but the same repository. The list must come out the same each
    // time, with one remover per package, although the removers of the first run are still there.
    for (int i = 0; i < 3; ++i) {
        const Outcome r = resolve(s, {"newer-1-1.x86_64"}, true);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.list, (names{"newer-1-1.x86_64", "dummy_obsoleter_blocker-0.0",
                                 "dummy_obsoleter_grumpy-0.0"}));
    }
    // A count of one holds only while no earlier test in the process has written the same line, so
    // a new test that provokes such a conflict needs other package names.
    EXPECT_EQ(log.count("Unresolved conflict: necessary package newer-1-1.x86_64 conflicts with blocker-1-1.x86_64. "
                        "There is no upgrade solution or obsoleter for blocker, adding to removable list blocker\n"),
              1u);
    EXPECT_EQ(log.count("Unresolved conflict: the other package grumpy-1-1.x86_64 conflicts with necessary package "
                        "newer-1-1.x86_64. There is no upgrade or obsoleter solution, add to removable list grumpy\n"),
              1u);
    // Three hits, one per run, show that the conflict is found anew each time and only the report
    // is held back.
    EXPECT_EQ(log.count("Found conflict with blocker-1-1.x86_64"), 3u);

    // Without force nothing may be removed. (A fresh repository: the one
    // above keeps its removers, which now count as obsoleters.)
    Scenario fresh;
    fresh.installed({Rec("blocker", "1-1")});
    fresh.update({Rec("newer", "1-1").conf("blocker")});
    fresh.link();
    const Outcome refused = resolve(fresh, {"newer-1-1.x86_64"}, false);
    EXPECT_EQ(refused.error,
              "Unable to proceed with the installation until the package blocker-1-1.x86_64 is removed from the "
              "system.\n");
    // Without force the text is a different one from the "Unresolved conflict" line, so the runs
    // above have not used it up although the package names are the same.
    EXPECT_TRUE(log.has("A dependency problem is found: required package newer-1-1.x86_64 conflicts with "
                        "blocker-1-1.x86_64. No upgrade or obsolete solution was found for blocker. Try to add blocker "
                        "to removable list.\n"));
    EXPECT_TRUE(log.has("Problem occured during searching conflicts for package newer-1-1.x86_64 \n"));
}

TEST(ResolverIndirect, ConflictsSolvedByUpgradeOrObsoleter) {
    Scenario s;
    // Two conflicts with two cures: svc conflicts with legacy, which has no newer version but is
    // obsoleted by modern, and old-tool 1-1 conflicts with svc while its 2-1 does not.
    s.installed({Rec("old-tool", "1-1").conf("svc"), Rec("legacy", "1-1")});
    s.update({Rec("svc", "1-1").conf("legacy"), Rec("old-tool", "2-1"), Rec("modern", "1-1").obs("legacy")});
    s.link();
    const Outcome r = resolve(s, {"svc-1-1.x86_64"}, false);
    EXPECT_EQ(r.error, "");
    // The order shows the sequence of the checks: the conflict declared by svc is settled before
    // the one declared against it.
    EXPECT_EQ(r.list, (names{"svc-1-1.x86_64", "modern-1-1.x86_64", "old-tool-2-1.x86_64"}));
}

// A package that provides and conflicts with one virtual name (a time
// daemon: "Provides: time-daemon", "Conflicts: time-daemon") upgrades: it
// never conflicts with itself nor with the installed version it replaces.
// A package of another name that provides the name still conflicts.
TEST(ResolverIndirect, SelfConflictThroughAVirtualNameUpgrades) {
    struct Case {
        const char* label;
        bool rival;  // another package, installed, provides the name too
        bool force;
        names list;
        std::string error;
    } cases[] = {
        {"upgrade", false, false, {"foo-2.0-1.x86_64"}, ""},
        {"upgrade with force-remove: nothing removed", false, true, {"foo-2.0-1.x86_64"}, ""},
        {"another provider still conflicts", true, false, {"foo-2.0-1.x86_64"},
         "Unable to proceed with the installation until the package rival-1.0-1.x86_64 is removed from the "
         "system.\n"},
        {"another provider removed with force", true, true, {"foo-2.0-1.x86_64", "dummy_obsoleter_rival-0.0"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scenario s;
        s.installed({Rec("foo", "1.0-1").prov("virt").conf("virt")});
        if (c.rival) s.installed({Rec("rival", "1.0-1").prov("virt")});
        // virt now has up to three providers: foo 2.0 itself, foo 1.0 and rival. Only rival may
        // count as a conflict; if foo 1.0 did, the upgrade would be refused, or with force a
        // remover for foo would join the list.
        s.update({Rec("foo", "2.0-1").prov("virt").conf("virt")});
        s.link();
        const Outcome r = resolve(s, {"foo-2.0-1.x86_64"}, c.force);
        EXPECT_EQ(r.error, c.error);
        if (c.error.empty()) EXPECT_EQ(r.list, c.list);
    }
}

TEST(ResolverIndirect, OtherArchitecturesFollowAnUpgrade) {
    Scenario s;
    s.installed({Rec("foo", "1.0-1", "x86_64"), Rec("foo", "1.0-1", "i686")});
    s.update({Rec("foo", "2.0-1", "x86_64"), Rec("foo", "2.0-1", "i686")});
    s.link();
    LogCapture log;
    // Only the x86_64 package is asked for and no requirement links the two, so the i686 one can
    // come only from the architecture check.
    const Outcome r = resolve(s, {"foo-2.0-1.x86_64"}, false);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.list, (names{"foo-2.0-1.x86_64", "foo-2.0-1.i686"}));
    EXPECT_TRUE(log.has("  find indirect arch deps for foo-2.0-1.x86_64"));

    // Without the other architecture on offer nothing is added.
    Scenario t;
    t.installed({Rec("foo", "1.0-1", "x86_64"), Rec("foo", "1.0-1", "i686")});
    t.update({Rec("foo", "2.0-1", "x86_64")});
    t.link();
    EXPECT_EQ(resolve(t, {"foo-2.0-1.x86_64"}, false).list, (names{"foo-2.0-1.x86_64"}));
}

// A package that obsoletes an installed one: the installed packages that
// needed it are fixed, unless a listed obsoleter takes care of them.
TEST(ResolverIndirect, ObsoletedPackagesAndTheirRequirers) {
    {
        SCOPED_TRACE("the requirer goes too");
        Scenario s;
        s.installed({Rec("old", "1-1"), Rec("req", "1-1").req("old")});
        s.update({Rec("new", "1-1").obs("old"), Rec("req-ng", "1-1").obs("req")});
        s.link();
        LogCapture log;
        // Both obsoleters are on the start list, so when the requirers of old are examined, req is
        // already taken care of and no mode solution is started for it.
        const Outcome r = resolve(s, {"new-1-1.x86_64", "req-ng-1-1.x86_64"}, false);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.list, (names{"new-1-1.x86_64", "req-ng-1-1.x86_64"}));
        EXPECT_TRUE(log.has("    fix all requires for old-1-1.x86_64\n"));
        EXPECT_TRUE(log.has("      There is obsoleter req-ng-1-1.x86_64 for req-1-1.x86_64 in necessaryList\n"));
        EXPECT_TRUE(log.has("      so no need to fix req-1-1.x86_64\n"));
        EXPECT_FALSE(log.has("fix obsoleted requires"));
    }
    {
        SCOPED_TRACE("a newer requirer that does without it");
        Scenario s;
        s.installed({Rec("old", "1-1"), Rec("req", "1-1").req("old")});
        s.update({Rec("new", "1-1").obs("old"), Rec("req", "2-1")});
        s.link();
        LogCapture log;
        const Outcome r = resolve(s, {"new-1-1.x86_64"}, false);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.list, (names{"new-1-1.x86_64", "req-2-1.x86_64"}));
        EXPECT_TRUE(log.has("We also need to install req-2-1.x86_64 because new-1-1.x86_64 obsoletes old-1-1.x86_64 "
                            "which is needed for req-1-1.x86_64\n"));
    }
    {
        SCOPED_TRACE("nothing else");
        Scenario s;
        // These names differ from those in the blocks above. The "Unresolved ..." lines are
        // written once per process, so the line expected here must not have been written before.
        s.installed({Rec("old2", "1-1"), Rec("req2", "1-1").req("old2")});
        s.update({Rec("new2", "1-1").obs("old2")});
        s.link();
        LogCapture log;
        const Outcome r = resolve(s, {"new2-1-1.x86_64"}, false);
        EXPECT_EQ(r.error,
                  "Unable to proceed with the installation until the package req2-1-1.x86_64 is removed from the "
                  "system.\n");
        EXPECT_TRUE(log.has("Unresolved obsoletes: necessary package new2-1-1.x86_64 obsoletes package "
                            "old2-1-1.x86_64. After installation of necessary package we will have the dependency "
                            "'old2' of package req2-1-1.x86_64 unresolved, add to removable req2\n"));
    }
}

// A requested package is never removed by a mode solution.
TEST(ResolverIndirect, RequestedPackagesAreNotRemoved) {
    Scenario s;
    s.installed({Rec("keep", "1-1")});
    s.update({Rec("svc", "1-1").conf("keep")});
    s.link();
    // Force would allow a remover for keep, as it did for blocker above. Being on the start list
    // protects it: both packages stay listed, no dummy_obsoleter is added, and the conflict raises
    // no error.
    const Outcome r = resolve(s, {"svc-1-1.x86_64", "keep-1-1.x86_64"}, true);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.list, (names{"svc-1-1.x86_64", "keep-1-1.x86_64"}));
}

// Apart from equal names, the compatible pairs are of the form i?86 over the full length: i686x
// fails on its extra character and x686 on its first. noarch gets no special treatment, so it does
// not match i686.
TEST(ResolverIndirect, CompatibleArchitectures) {
    const struct {
        const char *a, *b;
        bool compatible;
    } cases[] = {
        {"i386", "i686", true},    {"i586", "i486", true},    {"x86_64", "x86_64", true},
        {"i686", "x86_64", false}, {"i686x", "i686", false},  {"x686", "i686", false},
        {"noarch", "i686", false}, {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(PkgManager::archCompatible(c.a, c.b), c.compatible) << c.a << " " << c.b;
}

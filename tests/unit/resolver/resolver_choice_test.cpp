// Choosing among the resolvers of a requirement: packages of one name by
// priority (requested, version, kind, architecture, source), packages of
// different names by the list test and level 5, and the requirements that
// are settled without a choice.
#include <gtest/gtest.h>

#include "unit/resolver_support.h"

namespace {

// One candidate of the name "lib".
struct Candidate {
    Package::type_t kind;
    const char* version;
    const char* arch;
    int source;  // 0 none, 1 local, 2 remote
};

// Both candidates satisfy the unversioned requirement on "lib", so only their ranking decides.
struct PriorityCase {
    const char* what;
    Candidate a, b;
    const char* osArch;
    bool aRequested;
    const char* chosen;    // printed form; "" when resolver 0 wins
    const char* logLine;   // a line the decision writes
};

// Adds the candidate with a call of its own, so that a and b can differ in kind and source. Source
// 0 passes a null source, while 1 and 2 differ only in the flag given to s.source.
void add_candidate(Scenario& s, const Candidate& c) {
    const Source* src = c.source ? s.source(c.source == 2) : nullptr;
    s.add(c.kind, {Rec("lib", c.version, c.arch)}, src);
}

}  // namespace

// Each row resolves app's requirement on "lib" between two candidates. It checks the package added
// and also the log line naming the criterion, since the right package could win for another
// reason.
TEST(ResolverChoice, PackagesOfOneNameByPriority) {
    const Package::type_t u = Package::T_UPDATE, S = Package::T_SYSTEM, b = Package::T_BUILD;
    // The rows pin the order of the criteria too. Installed 1.0-1 beats update 2.0-1 by kind
    // although its version is older, while a build 2.0-1 beats installed 1.0-1. In the i386 row
    // the remote source of a does not help it, because the architecture is compared first.
    const PriorityCase cases[] = {
        {"newer version", {u, "1.0-1", "x86_64", 0}, {u, "2.0-1", "x86_64", 0}, "x86_64", false,
         "lib-2.0-1.x86_64 ~u", "currBest by cmpPriority (version (2))"},
        {"installed beats update", {S, "1.0-1", "x86_64", 0}, {u, "2.0-1", "x86_64", 0}, "x86_64", false,
         "lib-1.0-1.x86_64 ~s", "currBest by cmpPriority (dir priority (1))"},
        {"build package: newer first", {S, "1.0-1", "x86_64", 0}, {b, "2.0-1", "x86_64", 0}, "x86_64", false,
         "lib-2.0-1.x86_64 ~b", "currBest by cmpPriority (requested version)"},
        {"installed beats a build of its version", {b, "1.0-1", "x86_64", 1}, {S, "1.0-1", "x86_64", 0}, "x86_64",
         false, "lib-1.0-1.x86_64 ~s", "reject currBest by cmpPriority (dir priority (1))"},
        {"update beats thirdparty", {Package::T_THIRDPARTY, "2.0-1", "x86_64", 0}, {u, "1.0-1", "x86_64", 0},
         "x86_64", false, "lib-1.0-1.x86_64 ~u", "reject currBest by cmpPriority (dir priority (1))"},
        {"requested first", {u, "1.0-1", "x86_64", 0}, {u, "2.0-1", "x86_64", 0}, "x86_64", true,
         "lib-1.0-1.x86_64 ~u", "currBest by cmpPriority (requested)"},
        {"system arch", {u, "1.0-1", "i686", 0}, {u, "1.0-1", "x86_64", 0}, "x86_64", false, "lib-1.0-1.x86_64 ~u",
         "currBest by cmpPriority (arch priority (3))"},
        {"i386 reads as i686", {u, "1.0-1", "x86_64", 2}, {u, "1.0-1", "i686", 0}, "i386", false, "lib-1.0-1.i686 ~u",
         "currBest by cmpPriority (arch priority (3))"},
        {"newer x86 arch", {u, "1.0-1", "i586", 0}, {u, "1.0-1", "i686", 0}, "x86_64", false, "lib-1.0-1.i686 ~u",
         "currBest by cmpPriority (arch priority (3))"},
        {"powerpc: source decides", {u, "1.0-1", "i586", 2}, {u, "1.0-1", "i686", 1}, "powerpc", false,
         "lib-1.0-1.i586 ~u", "by cmpPriority (source downloadable)"},
        {"powerpc, no sources: index", {u, "1.0-1", "i586", 0}, {u, "1.0-1", "i686", 0}, "powerpc", false, "",
         "      select currBest by index."},
        {"equal records: index", {u, "1.0-1", "x86_64", 1}, {u, "1.0-1", "x86_64", 1}, "x86_64", false, "",
         "      reject currBest by index."},
    };
    for (const PriorityCase& c : cases) {
        Scenario s;
        s.build({Rec("app", "1-1").req("lib")});
        add_candidate(s, c.a);
        add_candidate(s, c.b);
        s.link();
        const Package* app = s.pkg("app-1-1.x86_64");
        // The list is both input and output: the manager gets its address and appends what it
        // chooses, so app stays at index 0 and the choice is expected at index 1.
        cpkgs_t list{app};
        // With a listed up front, index 1 is a itself and the resolution adds nothing. The name is
        // enough to find it, as the two versions differ in the row that sets aRequested.
        if (c.aRequested) list.push_back(s.pkg(std::string("lib-") + c.a.version + "." + c.a.arch));
        PkgManager pm(&s.repo, &list, false);
        // Must be set before resolving: comparing architectures without it ends in an internal
        // error, as the next test shows.
        pm.os_arch = c.osArch;
        LogCapture log;
        pm.findNecessaryPackages(false);
        std::string expected = c.chosen;
        // On a tie by index resolver 0 wins. It is read from the linked requirement, so the row
        // need not assume which candidate comes first.
        const Package* first = s.require(app, "lib")->getResolver(0)->getMaster();
        if (expected.empty()) expected = printed({first})[0] + " ~" + first->getTypeLetter();
        // Index 1 is read next, so another size must stop the test here. Two entries also mean
        // that the losing candidate was not added.
        ASSERT_EQ(list.size(), 2u) << c.what;
        // The type letter is needed because printed names can be equal: a build and an installed
        // lib-1.0-1.x86_64 differ only in ~b and ~s.
        EXPECT_EQ(printed(list)[1] + " ~" + list[1]->getTypeLetter(), expected) << c.what;
        EXPECT_TRUE(log.has(c.logLine)) << c.what;
    }
}

TEST(ResolverChoice, PriorityFailuresStopTheResolution) {
    {
        // Two architectures and no system architecture to prefer.
        Scenario s;
        s.build({Rec("app", "1-1").req("lib")});
        // Kind and version are the same, so the comparison gets as far as the architecture, and
        // os_arch is left unset below.
        s.update({Rec("lib", "1-1", "i686"), Rec("lib", "1-1", "x86_64")});
        s.link();
        cpkgs_t list{s.pkg("app-1-1.x86_64")};
        PkgManager pm(&s.repo, &list, false);
        int eclass = 0;
        EXPECT_EQ(error_of([&] { pm.findNecessaryPackages(false); }, &eclass),
                  "os_arch is not defined in packages resolver\n");
        EXPECT_EQ(eclass, error::C_INTERNAL);
    }
    {
        // A dummy package among the candidates of one name.
        Scenario s;
        s.build({Rec("app", "1-1").req("lib")});
        s.update({Rec("lib", "2-1")});
        s.add(Package::T_DUMMY, {Rec("lib", "1-1")});
        s.link();
        cpkgs_t list{s.pkg("app-1-1.x86_64")};
        PkgManager pm(&s.repo, &list, false);
        pm.os_arch = "x86_64";
        int eclass = 0;
        // rfind from position 0 returns 0 only when the text starts with this phrase, so the rest
        // of the message stays open.
        EXPECT_EQ(error_of([&] { pm.findNecessaryPackages(false); }, &eclass).rfind("An internal error occured", 0), 0u);
        EXPECT_EQ(eclass, error::C_INTERNAL);
    }
}

// Different names: the one already listed wins on every level; otherwise
// level 1 leaves the requirement undecided at the first tie, without looking
// at later candidates.
TEST(ResolverChoice, DifferentNamesOnLevelOne) {
    Scenario s;
    s.build({Rec("app", "1-1").req("mta")});
    s.update({Rec("postfix", "1-1").prov("mta"), Rec("exim", "1-1").prov("mta"), Rec("sendmail", "1-1").prov("mta")});
    s.link();
    const Package* app = s.pkg("app-1-1.x86_64");
    const DependencyPtr mta = s.require(app, "mta");
    {
        cpkgs_t list{app};
        PkgManager pm(&s.repo, &list, false);
        LogCapture log;
        EXPECT_FALSE(pm.selectBestResolvers(mta, 1, false));
        EXPECT_EQ(list.size(), 1u);
        // Of the three providers one is held as currBest and two comparisons end equal; no second
        // provider is tried as currBest after that.
        EXPECT_EQ(log.count("  currBest: "), 1u);
        EXPECT_EQ(log.count("      packages are equal on this level"), 2u);
        EXPECT_TRUE(log.has("selectBestResolvers: can't resolve 'mta' on this level (1)"));
    }
    {
        cpkgs_t list{app};
        PkgManager pm(&s.repo, &list, false);
        // Pushed after the manager was built, so exim is listed without having been on the start
        // list.
        list.push_back(s.pkg("exim-1-1.x86_64"));
        LogCapture log;
        EXPECT_TRUE(pm.selectBestResolvers(mta, 1, false));
        EXPECT_EQ(printed(list), (names{"app-1-1.x86_64", "exim-1-1.x86_64"}));
        // exim appears in both roles: as currTest it displaces the provider held so far, then as
        // currBest it wins. The list still has a single exim entry.
        EXPECT_TRUE(log.has("      reject currBest: currTest is already in necessaryList."));
        EXPECT_TRUE(log.has("      select currBest: it is already in necessaryList."));
    }
}

// Comparisons that contradict each other leave no candidate: a-2 beats a-1
// by version, b beats a-2 by fewer requirements, a-1 beats b the same way.
TEST(ResolverChoice, ContradictingComparisonsChooseNothing) {
    Scenario s;
    s.build({Rec("app", "1-1").req("x")});
    // The candidates carry 1, 3 and 2 requirements, so b beats a-2 by 2 to 3 and a-1 beats b by 1
    // to 2, which closes the circle. base, more and most are on offer so that no candidate has a
    // requirement without a provider.
    s.update({Rec("a", "1-1").prov("x").req("base"),
              Rec("a", "2-1").prov("x").req("base").req("more").req("most"),
              Rec("b", "1-1").prov("x").req("base").req("more"), Rec("base", "1-1"), Rec("more", "1-1"),
              Rec("most", "1-1")});
    s.link();
    const Package* app = s.pkg("app-1-1.x86_64");
    cpkgs_t list{app};
    PkgManager pm(&s.repo, &list, false);
    pm.os_arch = "x86_64";
    EXPECT_FALSE(pm.selectBestResolvers(s.require(app, "x"), 5, false));
    EXPECT_EQ(list.size(), 1u);
    EXPECT_TRUE(pm.resolved.empty());
    // In a resolution the requirement then fails on the last level.
    EXPECT_EQ(error_of([&] { pm.findNecessaryPackages(false); }), "Unable to install the \"app-1-1.x86_64\" package.\n");
}

TEST(ResolverChoice, RequirementsSettledWithoutAChoice) {
    Scenario s;
    s.build({Rec("app", "1-1").req("lib")});
    s.update({Rec("lib", "1-1")});
    s.link();
    const Package* app = s.pkg("app-1-1.x86_64");
    const DependencyPtr lib = s.require(app, "lib");
    cpkgs_t list{app};
    PkgManager pm(&s.repo, &list, false);
    pm.os_arch = "x86_64";
    {
        // A requirement on rpm itself with nothing to choose from.
        DependencyPtr rpmlib(new DependencyLogical("rpmlib(PayloadIsXz) <= 5.2-1", app));
        // True with an empty black list: unlike "lib" in the next test, this requirement without a
        // resolver does not count against app.
        EXPECT_TRUE(pm.selectBestResolvers(rpmlib, 1, false));
        EXPECT_TRUE(pm.getBlackList().empty());
    }
    {
        // Settled once in a pass: not looked at again, unless forced.
        LogCapture log;
        EXPECT_TRUE(pm.selectBestResolvers(lib, 1, false));
        EXPECT_TRUE(pm.selectBestResolvers(lib, 1, false));
        EXPECT_TRUE(log.has("selectBestResolvers: resolve 'lib': is already resolved, skipped."));
        EXPECT_EQ(log.count("selectBestResolvers: resolve 'lib' from app-1-1.x86_64.rpm ~b on level 1:"), 1u);
        // The last argument bypasses the skip: the level 1 header is logged a second time, yet lib
        // is not added to the list again.
        EXPECT_TRUE(pm.selectBestResolvers(lib, 1, true));
        EXPECT_EQ(log.count("selectBestResolvers: resolve 'lib' from app-1-1.x86_64.rpm ~b on level 1:"), 2u);
        EXPECT_EQ(printed(list), (names{"app-1-1.x86_64", "lib-1-1.x86_64"}));
    }
}

// Every resolver blacklisted: the requirement's package follows, and the
// pass restarts; a package of kind 'z' counts as blacklisted.
TEST(ResolverChoice, NoUsableResolverBlacklistsTheRequirer) {
    Scenario s;
    // Both packages need lib, but only the one whose requirement is examined gets blacklisted, so
    // app is absent from the names below.
    s.build({Rec("app", "1-1").req("lib"), Rec("tool", "1-1").req("lib")});
    s.update({Rec("lib", "2-1")});
    // The kind alone rules this package out. It has no entry in the black list, which is why the
    // log calls it REMOVED and the names below hold only lib-2-1 and tool.
    s.add(Package::T_REPLACED, {Rec("lib", "1-1")});
    s.link();
    const Package* tool = s.pkg("tool-1-1.x86_64");
    cpkgs_t list;
    PkgManager pm(&s.repo, &list, false);
    pm.os_arch = "x86_64";
    pm.addBlackPackage(s.pkg("lib-2-1.x86_64"), ReasonPtr(new ReasonReport({"gone"})));
    LogCapture log;
    EXPECT_THROW(pm.selectBestResolvers(s.require(tool, "lib"), 1, false), PkgManager::unhappy);
    EXPECT_TRUE(log.has(" [black REMOVED] lib-1-1.x86_64"));
    EXPECT_TRUE(log.has(" [black blacklisted] lib-2-1.x86_64"));
    EXPECT_TRUE(log.has("Add tool-1-1.x86_64 to black list"));
    EXPECT_EQ(restest::black_names(pm), (names{"tool-1-1.x86_64", "lib-2-1.x86_64"}));
    // Reads the reason recorded for tool, which is the first entry of the black list as the names
    // above confirm.
    EXPECT_EQ(pm.getBlackList().begin()->second->text(), "dependency 'lib' is unresolved");
    EXPECT_TRUE(list.empty());
}

// Problem reports of the resolver, its function trace in the debug log and
// its trial resolutions.
#include <gtest/gtest.h>

#include "common/resolver/FunctionTrace.h"
#include "unit/resolver_support.h"

TEST(ResolverReport, ReasonsDescribeThemselves) {
    Scenario s;
    s.update({Rec("foo", "1.0-1"), Rec("bar", "2.0-1")});
    // The first argument is the package that loses and the second the one it clashes with;
    // swapping them would swap the two names in the sentence. The blacklist tests compare the same
    // wording.
    EXPECT_EQ(ReasonClash(s.pkg("foo-1.0-1.x86_64"), s.pkg("bar-2.0-1.x86_64")).text(),
              "foo-1.0-1.x86_64 is conflicting with newly installed bar-2.0-1.x86_64");
    EXPECT_EQ(ReasonUnresolved(DependencyPtr(new DependencyLogical("libfoo >= 2"))).text(),
              "dependency 'libfoo >= 2' is unresolved");
    // text() puts a semicolon after each line, the last one included, so {"a", "b"} gives "a;b;"
    // and not "a;b".
    EXPECT_EQ(ReasonReport({"a", "b"}).text(), "a;b;");
}

// a needs b's provide and b needs a's: both are explained once, every
// provider of a lost requirement is named.
TEST(ResolverReport, ExplanationFollowsProvidersAndVisitsEachPackageOnce) {
    Scenario s;
    s.update({Rec("a", "1-1").req("libb"), Rec("b", "1-1").prov("libb").req("a")});
    s.link();
    const Package* a = s.pkg("a-1-1.x86_64");
    const Package* b = s.pkg("b-1-1.x86_64");
    cpkgs_t list;
    // The start list is empty, so neither a nor b counts as requested. Blacklisting a requested
    // package raises an error, which would end the test before any explanation is asked for.
    PkgManager pm(&s.repo, &list, false);
    pm.addBlackPackage(a, ReasonPtr(new ReasonUnresolved(s.require(a, "libb"))));
    pm.addBlackPackage(b, ReasonPtr(new ReasonUnresolved(s.require(b, "a"))));
    LogCapture log;
    std::set<const Package*> visited;
    // The walk starts at a, whose entry holds the requirement "libb". Its provider b has an entry
    // too, holding "a", and that leads back to a. The visited set stops the walk there: two
    // packages, one search line for each, two reports.
    pm.explainProblem(a, visited);
    EXPECT_EQ(visited.size(), 2u);
    EXPECT_EQ(log.count("Searching problems for the \"a\" package."), 1u);
    EXPECT_EQ(log.count("Searching problems for the \"b\" package."), 1u);
    EXPECT_TRUE(log.has("    The \"b-1-1.x86_64\" package resolves \"libb\"."));
    EXPECT_TRUE(log.has("    The \"a-1-1.x86_64\" package resolves \"a\"."));
    EXPECT_EQ(restest::reports(pm),
              (names{"a-1-1.x86_64: No suitable solutions were found\nfor the \"libb\" dependency.\n",
                     "b-1-1.x86_64: No suitable solutions were found\nfor the \"a\" dependency.\n"}));
    // A package with no entry has no explanation.
    Scenario other;
    // This package belongs to another scenario, so pm has no blacklist entry for it. The visited
    // set is reused on purpose: c is not in it yet, so the search really looks c up.
    other.update({Rec("c", "1-1")});
    pm.explainProblem(other.pkg("c-1-1.x86_64"), visited);
    EXPECT_TRUE(log.has("There is no explanation for the \"c\" package."));
    // A missing explanation is logged but adds no report, so the count stays at the two from the
    // walk above.
    EXPECT_EQ(pm.getReports().size(), 2u);
}

TEST(ResolverReport, ClashTexts) {
    Scenario s;
    // The two foo versions lead to the downgrade text, and plain and other share nothing that
    // could explain a clash. Of the paths of x and y, /usr/bin/x alone occurs in both, with
    // different second values, so the search has to get past the unshared paths on either side to
    // find it.
    s.update({Rec("foo", "1.0-1"), Rec("foo", "2.0-1"), Rec("plain", "1-1"), Rec("other", "1-1"),
              Rec("x", "1-1").file("/usr/bin/a", "00112233445566778899aabbccddeeff")
                  .file("/usr/bin/x", "0123456789abcdef0123456789abcdef"),
              Rec("y", "1-1").file("/usr/share/y", "ffeeddccbbaa99887766554433221100")
                  .file("/usr/lib/z", "ffeeddccbbaa99887766554433221100")
                  .file("/usr/bin/x", "fedcba9876543210fedcba9876543210")});
    s.link();
    cpkgs_t list;
    PkgManager pm(&s.repo, &list, false);
    // The pair goes to selectReasons in this order. The names in the text follow it, while the
    // file named for x and y is the same both ways round.
    struct Case {
        const char* first;
        const char* second;
        const char* text;
    } cases[] = {
        {"foo-1.0-1.x86_64", "foo-2.0-1.x86_64",
         "Unable to downgrade the 'foo' package to version 1.0-1:\n  version 2.0-1 is currently installed.\n"},
        {"plain-1-1.x86_64", "other-1-1.x86_64",
         "Packages \"plain-1-1.x86_64\" and \"other-1-1.x86_64\" cannot be installed at the same time\n.\n"},
        {"x-1-1.x86_64", "y-1-1.x86_64",
         "Packages \"x-1-1.x86_64\" and \"y-1-1.x86_64\" cannot be installed at the same time\n"
         "because of the conflict with the file \"/usr/bin/x\"\n"},
        {"y-1-1.x86_64", "x-1-1.x86_64",
         "Packages \"y-1-1.x86_64\" and \"x-1-1.x86_64\" cannot be installed at the same time\n"
         "because of the conflict with the file \"/usr/bin/x\"\n"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // The reports pile up in the one pm across the cases, so the check compares with the size
        // before the call instead of a fixed number.
        const std::size_t before = pm.getReports().size();
        pm.selectReasons(s.pkg(c.first), s.pkg(c.second));
        // This must hold before back() is used below, because back() on an empty list is undefined
        // behaviour.
        ASSERT_EQ(pm.getReports().size(), before + 1);
        EXPECT_EQ(pm.getReports().back(), c.text) << c.first;
        EXPECT_TRUE(log.has(c.text)) << c.first;
    }
}

// A declared conflict, and why each side was chosen: the listed packages
// that need it and not the other.
TEST(ResolverReport, DeclaredConflictWithTheReasonsOfTheChoice) {
    Scenario s;
    // r2 needs both sides, so it shows up under foo and again under bar, once for each
    // requirement. r3 needs bar but is not in the list below, so the expected texts leave it out.
    s.update({Rec("foo", "1-1").conf("bar"), Rec("bar", "1-1"), Rec("r1", "1-1").req("foo"),
              Rec("r2", "1-1").req("bar").req("foo"), Rec("r3", "1-1").req("bar")});
    s.link();
    cpkgs_t list{s.pkg("r1-1-1.x86_64"), s.pkg("r2-1-1.x86_64")};
    PkgManager pm(&s.repo, &list, false);
    // The conflict is declared on foo alone. Its sentence is therefore the same in both rounds,
    // while the heading and the two blocks of reasons follow the order of the arguments.
    for (bool reversed : {false, true}) {
        const Package* first = s.pkg(reversed ? "bar-1-1.x86_64" : "foo-1-1.x86_64");
        const Package* second = s.pkg(reversed ? "foo-1-1.x86_64" : "bar-1-1.x86_64");
        pm.selectReasons(first, second);
        const std::string conflict = "because \"foo-1-1.x86_64\" conflicts with \"bar\".\n";
        const std::string forFoo =
            "The package \"foo-1-1.x86_64\" was chosen because of the following dependencies:\n"
            "    \"foo\" from \"r1-1-1.x86_64\"\n"
            "    \"foo\" from \"r2-1-1.x86_64\"\n";
        const std::string forBar =
            "The package \"bar-1-1.x86_64\" was chosen because of the following dependencies:\n"
            "    \"bar\" from \"r2-1-1.x86_64\"\n";
        const std::string head = reversed
                                     ? "Packages \"bar-1-1.x86_64\" and \"foo-1-1.x86_64\" cannot be installed at the same time\n"
                                     : "Packages \"foo-1-1.x86_64\" and \"bar-1-1.x86_64\" cannot be installed at the same time\n";
        // The second round adds its report behind the one of the first, hence back().
        EXPECT_EQ(pm.getReports().back(), head + conflict + (reversed ? forBar + forFoo : forFoo + forBar));
    }
}

// A requested package that loses its provider to a file conflict: the
// report names the requirement, the provider and the file.
TEST(ResolverReport, FileConflictEndToEnd) {
    Scenario s;
    s.build({Rec("x", "1-1").file("/usr/bin/a", "00112233445566778899aabbccddeeff")
                 .file("/usr/bin/x", "0123456789abcdef0123456789abcdef"),
             Rec("app", "1-1").req("y")});
    s.update({Rec("y", "1-1").file("/usr/lib/z", "ffeeddccbbaa99887766554433221100")
                  .file("/usr/bin/x", "fedcba9876543210fedcba9876543210")});
    s.link();
    // Both x and app are requested. When y is picked for app, it clashes with the listed x over
    // /usr/bin/x, and as x is requested, y goes to the blacklist. The restart then finds no
    // provider of "y", so app itself is blacklisted, and that ends the resolution.
    cpkgs_t list{s.pkg("x-1-1.x86_64"), s.pkg("app-1-1.x86_64")};
    PkgManager pm(&s.repo, &list, false);
    pm.os_arch = "x86_64";
    LogCapture log;
    // The error names the requested package alone. That y was lost to a file of x can be read from
    // the reports.
    EXPECT_EQ(error_of([&] { pm.findNecessaryPackages(false); }), "Unable to install the \"app-1-1.x86_64\" package.\n");
    // Each step that lets the error pass says where it came from.
    EXPECT_TRUE(log.has("Could not add package y-1-1.x86_64to the list of required packages.\n"));
    EXPECT_TRUE(log.has("Problem occured during searching directly resolved dependencies for 'y' of package "
                        "app-1-1.x86_64 \n"));
    // The order is that of the explanation: first the requirement that app lost, then why its
    // provider y was unusable. y comes first in the second text because it is the blacklisted one
    // of the pair.
    EXPECT_EQ(restest::reports(pm),
              (names{"app-1-1.x86_64: No suitable solutions were found\nfor the \"y\" dependency.\n",
                     "Packages \"y-1-1.x86_64\" and \"x-1-1.x86_64\" cannot be installed at the same time\n"
                     "because of the conflict with the file \"/usr/bin/x\"\n"}));
    const std::string report = pm.getReport();
    // With more than one entry the report numbers them and adds a newline after each. The entries
    // already end in a newline, which gives the blank line after each of them.
    EXPECT_EQ(report,
              "\n\nThe following could cause the installation failure:\n"
              "1) app-1-1.x86_64: No suitable solutions were found\nfor the \"y\" dependency.\n\n"
              "2) Packages \"y-1-1.x86_64\" and \"x-1-1.x86_64\" cannot be installed at the same time\n"
              "because of the conflict with the file \"/usr/bin/x\"\n\n");
}

TEST(ResolverReport, ReportShowsThreeEntriesAndPointsToTheLog) {
    // One entry is printed without a number, three are the most that are shown in full, and five
    // go over that limit, so the last two are left to the log.
    for (int n : {1, 3, 5}) {
        Scenario s;
        s.update({Rec("p", "1-1")});
        cpkgs_t list;
        PkgManager pm(&s.repo, &list, false);
        std::list<std::string> lines;
        for (int k = 1; k <= n; ++k) lines.push_back("problem " + std::to_string(k));
        const Package* p = s.pkg("p-1-1.x86_64");
        // The text() of this reason would join the lines with semicolons. explainProblem turns
        // them into separate reports instead, so n lines give n entries to number.
        pm.addBlackPackage(p, ReasonPtr(new ReasonReport(lines)));
        std::set<const Package*> visited;
        pm.explainProblem(p, visited);
        LogCapture log;
        const std::string report = pm.getReport();
        std::string expected = "\n\nThe following could cause the installation failure:\n";
        if (n == 1) expected += "problem 1\n";
        if (n == 3) expected += "1) problem 1\n2) problem 2\n3) problem 3\n";
        if (n == 5)
            expected += "1) problem 1\n2) problem 2\n3) problem 3\nThere were also other problems encountered. For "
                        "details,\nrefer to the log file: " +
                        Log::file_path() + ".\n\n";
        EXPECT_EQ(report, expected) << n;
        EXPECT_TRUE(log.has("\n\nThe following could cause the installation failure:\n"));
        if (n == 5) {
            // The entries cut from the message are still logged under their running number. The
            // log form has no space after the bracket, unlike the "1) " of the message.
            EXPECT_TRUE(log.has("4)problem 4\n"));
            EXPECT_TRUE(log.has("5)problem 5\n"));
        }
    }
}

// ---------------------------------------------------------------- trace

TEST(ResolverTrace, OperationsAreFramedInTheDebugLog) {
    Scenario s;
    s.build({Rec("app", "1-1").req("lib")});
    s.update({Rec("lib", "1-1")});
    s.link();
    {
        // Each block has its own list and resolver. A resolution appends lib to the list, and a
        // blacklist lives on in its resolver, so sharing either would change what the next block
        // sees.
        cpkgs_t list{s.pkg("app-1-1.x86_64")};
        PkgManager pm(&s.repo, &list, false);
        LogCapture log;
        pm.findNecessaryPackages(false);
        EXPECT_TRUE(log.has("DEBUG: function entry [findNecessaryPackages]\n"));
        EXPECT_TRUE(log.has("DEBUG: function return [findNecessaryPackages]\n"));
        EXPECT_TRUE(log.has("DEBUG: function entry [findRequiredFor app-1-1.x86_64]\n"));
        EXPECT_TRUE(log.has("DEBUG: function entry [selectBestResolvers: resolve 'lib']\n"));
        EXPECT_TRUE(log.has("DEBUG: function entry [appendNecessaryPackage: lib-1-1.x86_64 ~u]\n"));
        EXPECT_TRUE(log.has("DEBUG: function entry [resolveDefferedDependencies]\n"));
        // Equal counts mean that each frame entered was left by a normal return; a frame left by
        // an exception would make the entries outnumber the returns.
        EXPECT_EQ(log.count("DEBUG: function entry ["), log.count("DEBUG: function return ["));
    }
    {
        // A failing resolution: the frames it leaves say so.
        cpkgs_t list{s.pkg("app-1-1.x86_64")};
        PkgManager pm(&s.repo, &list, false);
        // lib is the one provider app has. With lib blacklisted, app finds no candidate and is
        // blacklisted in turn, and since app is requested, that call leaves with an error, which
        // is why addBlackPackage is among the frames checked below.
        pm.addBlackPackage(s.pkg("lib-1-1.x86_64"), ReasonPtr(new ReasonReport({"x"})));
        LogCapture log;
        EXPECT_THROW(pm.findNecessaryPackages(false), error);
        EXPECT_TRUE(log.has("DEBUG: function exception [findNecessaryPackages]\n"));
        EXPECT_TRUE(log.has("DEBUG: function exception [addBlackPackage app-1-1.x86_64]\n"));
        EXPECT_EQ(log.count("DEBUG: function entry ["),
                  log.count("DEBUG: function return [") + log.count("DEBUG: function exception ["));
    }
    {
        // Without debug lines nothing is written or even built.
        Log::file_threshold = 2;
        cpkgs_t list{s.pkg("app-1-1.x86_64")};
        PkgManager pm(&s.repo, &list, false);
        // The log file already holds the output of earlier blocks, trace lines included.
        // Remembering its size lets the test look at nothing but what this run appends.
        const std::size_t before = restest::slurp(Log::file_path()).size();
        pm.findNecessaryPackages(false);
        const std::string text = restest::slurp(Log::file_path()).substr(before);
        // The threshold is static state shared with the other tests, so it goes back to 3 as soon
        // as the text has been read.
        Log::file_threshold = 3;
        EXPECT_EQ(text.find("DEBUG: function"), std::string::npos);
        // This line is not a debug line and must still arrive. It shows that the run did write to
        // the file, so the missing trace comes from the threshold.
        EXPECT_NE(text.find("=== Package resolving sucessfuly ends ==="), std::string::npos);
    }
}

// ---------------------------------------------------------------- trials

TEST(ResolverTrial, TrialStartsFromTheParentAndChangesNothingOfIt) {
    Scenario s;
    s.build({Rec("app", "1-1").req("lib")});
    s.update({Rec("lib", "2-1").req("nope"), Rec("lib", "1-1"), Rec("bad", "1-1")});
    s.link();
    const Package* app = s.pkg("app-1-1.x86_64");
    cpkgs_t list{app};
    PkgManager pm(&s.repo, &list, true);
    pm.os_arch = "x86_64";
    // This happens before makeTrial, so the entry has to turn up in the trial. os_arch and the
    // force-remove flag, the third constructor argument, are set before it for the same reason.
    pm.addBlackPackage(s.pkg("bad-1-1.x86_64"), ReasonPtr(new ReasonReport({"x"})));
    const std::size_t repoSize = s.repo.size();

    std::unique_ptr<PkgManager::Trial> trial = pm.makeTrial({app});
    PkgManager& t = *trial->resolver;
    EXPECT_EQ(restest::black_names(t), (names{"bad-1-1.x86_64"}));
    EXPECT_EQ(t.os_arch, "x86_64");
    EXPECT_TRUE(t.isForceRemoveTree());
    EXPECT_EQ(t.level, 1);
    EXPECT_TRUE(t.isRequested(app));
    // app counts as requested although the install list is empty, so the two must not be taken for
    // the same thing.
    EXPECT_TRUE(t.getInstallList().empty());

    const Package* remover = t.getStore().addRemoverFor("lib");
    EXPECT_TRUE(isRemoverPackage(remover));
    // The remover was added through the trial's store, and the repository shared with the parent
    // must not grow by it.
    EXPECT_EQ(s.repo.size(), repoSize);

    // lib-2-1 is picked first, but nobody provides its "nope", so it is blacklisted and the second
    // pass takes lib-1-1. The trial thus blacklists a package of its own, which gives the checks
    // on the parent below something to catch.
    PkgManager::TrialOutcome outcome = PkgManager::runTrial(*trial, false);
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(printed(trial->list), (names{"app-1-1.x86_64", "lib-1-1.x86_64"}));
    // lib comes from the update packages and app from the build packages, so each group counts
    // one. The remover made above was not put on the list.
    EXPECT_EQ(outcome.counts.update.installCount, 1);
    EXPECT_EQ(outcome.counts.build.installCount, 1);
    // The trial's blacklisting stays with it.
    EXPECT_EQ(restest::black_names(pm), (names{"bad-1-1.x86_64"}));
    EXPECT_EQ(printed(list), (names{"app-1-1.x86_64"}));
}

// A class-5 failure is the trial's outcome; every other error passes
// through, and the log depth comes back either way.
TEST(ResolverTrial, OutcomesAndErrorsThatPassThrough) {
    Scenario s;
    // Nobody provides "ghost", so app fails as a dependency problem without any comparison. "lib"
    // comes in two architectures, which tool's resolution has to compare, and that needs os_arch.
    s.build({Rec("app", "1-1").req("ghost"), Rec("tool", "1-1").req("lib")});
    s.update({Rec("lib", "1-1", "i686"), Rec("lib", "1-1", "x86_64")});
    s.link();
    cpkgs_t list{s.pkg("app-1-1.x86_64")};
    PkgManager pm(&s.repo, &list, false);  // no os_arch: comparing archs fails
    LogCapture log;
    {
        auto trial = pm.makeTrial({s.pkg("app-1-1.x86_64")});
        // The object raises the log depth for this block and lowers it again when the block ends,
        // so the check of the depth has to stand behind the closing brace.
        LogNesting deeper;
        PkgManager::TrialOutcome outcome = PkgManager::runTrial(*trial, true);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_EQ(outcome.errorText, "Unable to install the \"app-1-1.x86_64\" package.\n");
    }
    EXPECT_EQ(Log::nesting_depth, 0);
    // A line written at a raised depth has a "#" between its prefix and its text.
    EXPECT_TRUE(log.has("] #DEBUG: function entry [findNecessaryPackages]\n"));
    {
        auto trial = pm.makeTrial({s.pkg("tool-1-1.x86_64")});
        int eclass = 0;
        EXPECT_EQ(error_of([&] {
                      // It lives inside the lambda, so it is destroyed while the error unwinds,
                      // before error_of catches it. The check of the depth below therefore covers
                      // the way out by exception.
                      LogNesting deeper;
                      PkgManager::runTrial(*trial, false);
                  },
                          &eclass),
                  "os_arch is not defined in packages resolver\n");
        // The class is what decides: this one is not a dependency failure, so runTrial throws
        // instead of returning an outcome with succeeded set to false.
        EXPECT_EQ(eclass, error::C_INTERNAL);
    }
    EXPECT_EQ(Log::nesting_depth, 0);
    // The first trial blacklisted app, and the parent must know nothing of it.
    EXPECT_TRUE(pm.getBlackList().empty());
}

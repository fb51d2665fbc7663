// The repository: duplicate modes, lazily rebuilt caches, requirement
// resolution with its rules, obsoletes and conflicts (files included),
// dummies, downloads, termination, the statistics dump, and how relation
// building grows with the size of a real Debian index.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/Log.h"
#include "common/packages/PackageSource.h"
#include "common/packages/PackagesProgress.h"
#include "common/system/Progress.h"
#include "common/packages/Repository.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "unit/package_model_support.h"

namespace {

// A source that feeds records given as text.
class TextSource : public Source {
public:
    // Passing the repository to the base constructor is all the registration a source needs: the
    // download test only builds its two sources, and getBriefInfo then reads both of them. The
    // texts default to empty, so a source can also serve as a mere owner mark for packages.
    TextSource(Repository* r, std::string brief = "", std::string full = "", bool remote = false)
        : Source(r), brief_(std::move(brief)), full_(std::move(full)), remote_(remote) {}
    bool isRemote() const override { return remote_; }
    // Nothing is fetched. The name is noted so that a test can check which source was asked for
    // which package.
    void downloadPackage(const Package* p) override { downloaded.push_back(p->getName()); }
    std::vector<std::string> downloaded;

protected:
    void doGetBrief() override { feed(brief_, Repository::DUPS_ADD); }
    void doGetFull() override { feed(full_, Repository::DUPS_SAME_SOURCE); }

private:
    // Passes itself along as the source, so the packages read here point back to this object. That
    // is how downloadPackages later finds the right source for each of them.
    void feed(const std::string& text, Repository::dups_mode_t mode) {
        auto f = pmtest::memfile(text);
        repository->addFromCache(f.get(), Package::T_UPDATE, mode, this);
    }
    std::string brief_, full_;
    bool remote_;
};

// The defaults append build packages without a source. Calling it with an empty text adds no
// package but still marks the caches dirty, and several tests use it for just that.
void load(Repository& repo, const std::string& records, Package::type_t type = Package::T_BUILD,
          Repository::dups_mode_t dups = Repository::DUPS_ADD, const Source* source = nullptr) {
    auto f = pmtest::memfile(records);
    repo.addFromCache(f.get(), type, dups, source);
}

// A record: "name version arch" followed by dependency lines.
std::string rec(const std::string& name, const std::string& version, const std::string& arch = "x86_64",
                const std::string& lines = "") {
    // The X: line closes a record, so the extra lines must each end in a newline or X: would stick
    // to the last of them. For example, rec("foo", "1.0") gives F:foo-1.0.x86_64.rpm, N:foo,
    // V:1.0, A:x86_64 and X:, followed by a blank line.
    return "F:" + name + "-" + version + "." + arch + ".rpm\nN:" + name + "\nV:" + version + "\nA:" + arch + "\n" +
           lines + "X:\n\n";
}

// Walks the package list itself instead of asking the repository's lookups, so it leaves the
// caches as they are. The first match in list order wins. The version is compared as text, so
// "1.00" would not find a package listed as "1.0", and an empty version accepts any.
Package* find(Repository& repo, const std::string& name, const std::string& version = "") {
    for (Package* p : repo.getPackages()) {
        if (p->getName() == name && (version.empty() || p->getVersion().toString() == version)) return p;
    }
    return nullptr;
}

// Turns a range of relation pairs into the printed names of their second halves. Sorting makes the
// result independent of the order in which the pairs were linked. Duplicates are kept on purpose,
// since one test counts a pair that is stored twice.
std::vector<std::string> names_of(Repository::relation_range_t r) {
    std::vector<std::string> out;
    for (auto it = r.first; it != r.second; ++it) {
        std::ostringstream os;
        os << it->second;
        out.push_back(os.str());
    }
    std::sort(out.begin(), out.end());
    return out;
}

using pmtest::caught;

// The stop signal is state shared by the whole process. Resetting it in a destructor also covers a
// test that leaves early through a failed ASSERT; otherwise the next test would start with a
// termination pending.
struct StopGuard {
    ~StopGuard() { Progress::resetSignal(); }
};

}  // namespace

// ---------------------------------------------------------------- filling

TEST(Repository, DuplicateModes) {
    const std::string listing =
        rec("foo", "1.0-1", "x86_64", "P:foo = 1.0-1\n") + rec("bar", "2.0", "noarch", "P:bar = 2.0\n");
    struct Case {
        // As the table shows, mode 0 appends every record and mode 1 keeps the known package. Mode
        // 2 replaces a package of the same source but appends one from another source, mode 3
        // replaces whatever the source, and an unlisted value such as 9 acts like mode 3.
        int mode;
        bool sameSource;
        std::size_t size;
        bool replaced;
    } cases[] = {
        {0, true, 4, false},  {1, true, 2, false}, {2, true, 2, true},
        {2, false, 4, false}, {3, false, 2, true}, {9, false, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.sameSource ? " same source" : " other source"));
        Repository repo;
        TextSource first(&repo), second(&repo);
        load(repo, listing, Package::T_SYSTEM, 0, &first);
        // A copy of the pointers, taken before the second load, because replacing swaps the
        // entries of the list itself.
        const std::vector<Package*> before = repo.getPackages();
        load(repo, listing, Package::T_SYSTEM, c.mode, c.sameSource ? &first : &second);
        ASSERT_EQ(repo.size(), c.size);
        // The size alone cannot tell keeping from replacing, as both leave two packages. Equal
        // pointers prove that the known objects are still the listed ones.
        if (c.size == 2 && !c.replaced) {
            EXPECT_EQ(repo.getPackages(), before);
        }
        if (c.replaced) {
            for (std::size_t i = 0; i < 2; ++i) {
                Package* now = repo.getPackages()[i];
                // The new package takes the known one's place; the known
                // object stays alive and shares the new dependency lists.
                EXPECT_NE(now, before[i]);
                EXPECT_STREQ(now->getName(), before[i]->getName());
                ASSERT_EQ(before[i]->getProvides().size(), 1u);
                // This compares the addresses of the relation objects, not their text, so it fails
                // if the lists were copied.
                EXPECT_EQ(before[i]->getProvides()[0], now->getProvides()[0]);
                EXPECT_EQ(now->getSource(), c.sameSource ? &first : &second);
            }
        }
    }
}

// A duplicate needs the same name, an equal version and the same arch. Versions are compared by
// value, so 1.00 replaces 1.0. The search covers only what was listed before the stream began,
// which is why two equal records in one stream both stay.
TEST(Repository, DuplicatesAreLookedForAmongPackagesKnownBefore) {
    struct Case {
        const char* why;
        std::string known, stream;
        std::size_t size;
    } cases[] = {
        {"a record repeated within one stream is appended", "", rec("foo", "1.0") + rec("foo", "1.0"), 2},
        {"another arch is no duplicate", rec("foo", "1.0"), rec("foo", "1.0", "i686"), 2},
        {"another version is no duplicate", rec("foo", "1.0"), rec("foo", "1.1"), 2},
        {"an equal version is a duplicate", rec("foo", "1.0"), rec("foo", "1.00"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Repository repo;
        load(repo, c.known, Package::T_SYSTEM, 0);
        load(repo, c.stream, Package::T_SYSTEM, Repository::DUPS_REPLACE);
        EXPECT_EQ(repo.size(), c.size);
    }
}

TEST(Repository, AddPackageAndIgnorePatterns) {
    pmtest::LogCapture log;
    // Made before the sources, whose destructors look at the listed packages.
    std::unique_ptr<Package> p(new Package("foo", "1.0"));
    std::unique_ptr<Package> dbg(new Package("foo-debuginfo", "1.0"));
    Repository repo;
    TextSource s1(&repo), s2(&repo);
    EXPECT_TRUE(repo.addPackage(p.get(), &s1));
    // A package object can be listed once only. The refused second call must also leave the first
    // source in place, which the check of getSource below confirms.
    EXPECT_FALSE(repo.addPackage(p.get(), &s2));
    EXPECT_EQ(repo.size(), 1u);
    EXPECT_EQ(p->getSource(), &s1);

    repo.addIgnorePattern("debuginfo");
    // The file name is set by hand because a package built from a name and a version has none from
    // a record, and the expected log line prints it.
    dbg->setFileName("foo-debuginfo-1.0.x86_64.rpm");
    EXPECT_FALSE(repo.addPackage(dbg.get(), &s1));
    EXPECT_EQ(repo.size(), 1u);
    EXPECT_TRUE(log.has("Repository::addPackage: foo-debuginfo-1.0.x86_64.rpm is match with ignore pattern, skip."));
    repo.removeReplacedPackages();  // nothing to drop
    EXPECT_EQ(repo.size(), 1u);
}

// Four packages go in. Dropping the replaced one leaves three, and dropping what is not installed
// then leaves sys and sys2. They were loaded first and last, so the final checks also show that
// removal keeps the list order.
TEST(Repository, RemoveNonSystemAndReplacedPackages) {
    Repository repo;
    load(repo, rec("sys", "1.0"), Package::T_SYSTEM);
    load(repo, rec("bld", "1.0") + rec("upd", "1.0"), Package::T_BUILD);
    load(repo, rec("sys2", "1.0"), Package::T_SYSTEM);
    find(repo, "upd")->setType(Package::T_REPLACED);
    repo.removeReplacedPackages();
    ASSERT_EQ(repo.size(), 3u);
    repo.removeNonSystemPackages();
    ASSERT_EQ(repo.size(), 2u);
    EXPECT_STREQ(repo.getPackages()[0]->getName(), "sys");
    EXPECT_STREQ(repo.getPackages()[1]->getName(), "sys2");
}

// ---------------------------------------------------------------- caches

TEST(Repository, CacheDirtiness) {
    // Flags in the order names, provides, requires, obsoletes, conflicts.
    struct Case {
        const char* op;
        std::function<void(Repository&, Package*)> run;
        // One character for each cache, 1 meaning dirty after the operation. For example, 01000
        // for addRequirerFor says that only the provides cache has to be rebuilt, while the other
        // four stay clean.
        std::string dirty;
    } cases[] = {
        {"addPackage", [](Repository& r, Package* p) { r.addPackage(p, nullptr); }, "11111"},
        {"addFromCache", [](Repository& r, Package*) { load(r, rec("more", "1.0")); }, "11111"},
        {"removeNonSystemPackages", [](Repository& r, Package*) { r.removeNonSystemPackages(); }, "11111"},
        {"removeReplacedPackages", [](Repository& r, Package*) { r.removeReplacedPackages(); }, "00000"},
        {"addRequirerFor", [](Repository& r, Package*) { r.addRequirerFor("comp", "base", true); }, "01000"},
        {"addRemoverFor", [](Repository& r, Package*) { r.addRemoverFor("base"); }, "00000"},
        {"lookups", [](Repository& r, Package*) { r.findNewest("base"); r.findNewestProvider("base"); }, "00000"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.op);
        // Declared before the repository and therefore destroyed after it, so the listed pointer
        // stays valid for the repository's whole life.
        std::unique_ptr<Package> extra(new Package("extra", "1.0"));
        Repository repo;
        // Adding up the five flags gives 5 only if all of them are set: a new repository starts
        // with every cache dirty, so the first lookup of each kind has to build its data.
        EXPECT_EQ(repo.isNamesDirty() + repo.isProvidesDirty() + repo.isRequiresDirty() + repo.isObsoletesDirty() +
                      repo.isConflictsDirty(),
                  5);
        // Both packages are installed ones, so removeNonSystemPackages finds nothing to drop in
        // this test. Its row still expects 11111, which shows that the call marks the caches dirty
        // even when the list does not change.
        load(repo, rec("base", "1.0", "x86_64", "P:base = 1.0\n") + rec("user", "1.0", "x86_64", "R:base\n"),
             Package::T_SYSTEM);
        // These four calls together leave all five caches clean, so any flag set afterwards comes
        // from the operation under test. Without them the dirty flags of the load would hide the
        // effect.
        repo.equalRangeByName(StringPool::intern("base"));
        repo.resolve();
        repo.getObsoletersOf(repo.getPackages()[0]);
        repo.getConflictsOf(repo.getPackages()[0]);
        c.run(repo, extra.get());
        std::string flags;
        for (bool d : {repo.isNamesDirty(), repo.isProvidesDirty(), repo.isRequiresDirty(), repo.isObsoletesDirty(),
                       repo.isConflictsDirty()})
            flags += d ? '1' : '0';
        EXPECT_EQ(flags, c.dirty);
    }
}

TEST(Repository, CachesAreRebuiltOnlyWhenDirty) {
    Repository repo;
    load(repo, rec("foo", "1.0"), Package::T_SYSTEM);
    // findInstalled, findExact and equalRangeByName are given the interned name in these tests,
    // while findNewest and findBest are called with plain text.
    const char* foo = StringPool::intern("foo");
    EXPECT_NE(repo.findInstalled(foo), nullptr);
    // A dropped package stays in the clean names cache until something
    // marks it dirty.
    repo.getPackages()[0]->setType(Package::T_REPLACED);
    repo.removeReplacedPackages();
    EXPECT_EQ(repo.size(), 0u);
    // The list is empty, yet the lookup still answers from the old cache. Code that drops replaced
    // packages cannot expect lookups by name to notice it at once.
    EXPECT_NE(repo.findNewest("foo"), nullptr);
    load(repo, "");
    EXPECT_EQ(repo.findNewest("foo"), nullptr);
}

// ---------------------------------------------------------------- lookups

TEST(Repository, LookupsByName) {
    Repository repo;
    load(repo, rec("foo", "1.0") + rec("foo", "1.2"), Package::T_SYSTEM);
    load(repo, rec("foo", "2.0") + rec("foo", "1.5") + rec("foo", "1.2", "i686") + rec("bar", "1"), Package::T_BUILD);
    const char* foo = StringPool::intern("foo");

    // Versions 1.0 and 1.2 are both installed, and the newer one is returned. The build packages
    // 1.5 and 2.0 do not count here, though findNewest on the next line does consider them.
    EXPECT_EQ(repo.findInstalled(foo)->getVersion().toString(), "1.2");
    EXPECT_EQ(repo.findNewest("foo")->getVersion().toString(), "2.0");
    EXPECT_EQ(repo.findNewest("nothing"), nullptr);
    struct Below2 : Package::Predicate {
        bool operator()(const Package* p) const override { return p->getVersion() < Version("2.0"); }
    };
    // The newest package that the predicate accepts: of 1.0, 1.2, 1.5 and 2.0 the last is refused,
    // which leaves 1.5.
    EXPECT_EQ(repo.findBest("foo", Below2())->getVersion().toString(), "1.5");
    // Version 1.2 is listed for two archs, so only the arch can tell the packages apart. An arch
    // that is not listed gives null, with no fallback to another one.
    Package* exact = repo.findExact(foo, Version("1.2"), "i686");
    ASSERT_NE(exact, nullptr);
    EXPECT_STREQ(exact->getArch(), "i686");
    EXPECT_EQ(repo.findExact(foo, Version("1.2"), "ppc64"), nullptr);
    // The answer is the newest package of that name, not the next one up: from 1.2 it goes to 2.0
    // and passes over 1.5. Starting from the newest gives null.
    EXPECT_EQ(repo.findNewerThan(repo.findInstalled(foo))->getVersion().toString(), "2.0");
    EXPECT_EQ(repo.findNewerThan(repo.findNewest("foo")), nullptr);
    auto range = repo.equalRangeByName(foo);
    // All versions, archs and types share the one name entry: two installed packages and three
    // build packages make five, and bar is left out.
    EXPECT_EQ(std::distance(range.first, range.second), 5);
    EXPECT_EQ(repo.getPkgVersionFromSystemDirectly("foo"), "");
}

// The package version decides, not the version of the provide: b 3.0 wins over c 2.0 although c
// provides libfoo = 5. The name must match in full, so d 9.0 with libfoo-extra is no candidate.
// The argument is taken as a bare name, so "libfoo >= 1" finds nothing.
TEST(Repository, FindNewestProvider) {
    Repository repo;
    load(repo,
         rec("a", "1.0", "x86_64", "P:libfoo = 1\n") + rec("b", "3.0", "x86_64", "P:libfoo\n") +
             rec("c", "2.0", "x86_64", "P:libfoo = 5\n") + rec("d", "9.0", "x86_64", "P:libfoo-extra\n"));
    const Package* p = repo.findNewestProvider("libfoo");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->getName(), "b");
    EXPECT_EQ(repo.findNewestProvider("libfoo >= 1"), nullptr);
    EXPECT_EQ(repo.findNewestProvider("libbar"), nullptr);
}

// ---------------------------------------------------------------- requires

TEST(Repository, RequirementResolutionRules) {
    pmtest::LogCapture log;
    Repository repo;
    load(repo,
         rec("selfish", "1.0", "x86_64", "R:thing\nR:other\nP:thing\n") + rec("thingmaker", "1.0", "x86_64", "P:thing\n") +
             rec("other", "1.0", "x86_64", "P:other = 1.0\n") +
             rec("foo", "1.0", "x86_64", "R:foo-api\n") + rec("foo", "2.0", "x86_64", "P:foo-api\n") +
             rec("picky", "1.0", "x86_64", "R:other >= 2.0\n") +
             rec("script", "1.0", "x86_64", "R:/bin/sh\n") +
             rec("shell", "1.0", "x86_64", "P:/bin/sh\nm:33261\n5:\n") +
             rec("twice", "1.0", "x86_64", "R:other\nR:other = 1.0\n"));
    load(repo, rec("oldsys", "1.0", "x86_64", "R:vanished\n"), Package::T_SYSTEM);
    repo.resolve();

    // A requirement its own package provides is dropped and links nothing,
    // even though another package provides it too.
    Package* selfish = find(repo, "selfish");
    // Resolving changes the package itself: two requirements were read, and only the one on other
    // is left in its list.
    ASSERT_EQ(selfish->getRequires().size(), 1u);
    EXPECT_EQ(selfish->getRequires()[0]->toString(), "other");
    EXPECT_EQ(names_of(repo.getRequiredPackages(selfish)), std::vector<std::string>{"other-1.0.x86_64"});

    const Repository::unresolved_t& u = repo.getUnresolved();
    // Gives the text of the recorded gap, or "-" when the package has no entry. The map holds one
    // relation for each package, not a list of them.
    auto entry = [&](const std::string& name, const std::string& version = "") -> std::string {
        auto it = u.find(find(repo, name, version));
        return it == u.end() ? "-" : it->second->toString();
    };
    // Provided only by another version of itself: unresolved.
    EXPECT_EQ(entry("foo", "1.0"), "foo-api");
    // The name is provided, but at version 1.0, which does not satisfy >= 2.0. A provider of the
    // wrong version counts as none.
    EXPECT_EQ(entry("picky"), "other >= 2.0");
    EXPECT_EQ(entry("script"), "-");
    // A path is resolved like any other name: the file that shell lists under P: satisfies the
    // requirement on /bin/sh.
    EXPECT_EQ(names_of(repo.getRequiredPackages(find(repo, "script"))), std::vector<std::string>{"shell-1.0.x86_64"});
    // An installed package's gap is logged, not recorded.
    EXPECT_EQ(entry("oldsys"), "-");
    EXPECT_TRUE(log.has("Warning: unresolved requires 'vanished' from oldsys-1.0.x86_64"));
    EXPECT_TRUE(log.has("Warning: unresolved requires 'foo-api' from foo-1.0.x86_64"));

    // Two requirements on one package: the forward map holds the pair twice,
    // the backward map once.
    Package* twice = find(repo, "twice");
    EXPECT_EQ(names_of(repo.getRequiredPackages(twice)),
              (std::vector<std::string>{"other-1.0.x86_64", "other-1.0.x86_64"}));
    // The range starts from other and lists who needs it. Here twice appears a single time
    // although it has two requirements on the package, and selfish is there through the
    // requirement that it kept.
    EXPECT_EQ(names_of(repo.getRequirersOf(find(repo, "other"))),
              (std::vector<std::string>{"selfish-1.0.x86_64", "twice-1.0.x86_64"}));
    // The requirement knows its providers.
    ASSERT_EQ(twice->getRequires()[0]->resolversCount(), 1u);
    // A resolver is the matching provides relation, not a package. Its master is the package that
    // owns it.
    EXPECT_EQ(twice->getRequires()[0]->getResolver(0)->getMaster(), find(repo, "other"));
}

TEST(Repository, UnresolvedEntriesStay) {
    Repository repo;
    load(repo, rec("needy", "1.0", "x86_64", "R:later\nR:never\n"));
    repo.resolve();
    Package* needy = find(repo, "needy");
    ASSERT_EQ(repo.getUnresolved().count(needy), 1u);
    // Both requirements are open, but only the first in the record's order is kept, so never does
    // not show up here.
    EXPECT_EQ(repo.getUnresolved().at(needy)->toString(), "later");
    // Loading more records marks the relations dirty, so the next resolve links again instead of
    // returning at once.
    load(repo, rec("latecomer", "1.0", "x86_64", "P:later\n"));
    repo.resolve();
    // The first gap found stays recorded although it is filled now.
    EXPECT_EQ(repo.getUnresolved().at(needy)->toString(), "later");
    // The link to the new provider does exist. An entry in the unresolved map therefore does not
    // prove that the requirement is still open; the count of resolvers does.
    EXPECT_EQ(needy->getRequires()[0]->resolversCount(), 1u);
}

// ---------------------------------------------------------------- obsoletes, conflicts

TEST(Repository, ObsoletesAndDeclaredConflicts) {
    Repository repo;
    load(repo, rec("old", "1.0", "x86_64", "P:old = 1.0\n") + rec("old", "2.0", "x86_64", "P:old = 2.0\n") +
                   rec("new", "1.0", "x86_64", "P:new\nO:old < 2.0\nO:new\n") +
                   rec("self", "1.0", "x86_64", "P:self = 1.0\nC:self\n") +
                   rec("rival", "1.0", "x86_64", "P:rival\nC:old >= 2.0\n"));
    Package* old1 = find(repo, "old", "1.0");
    Package* newp = find(repo, "new");
    // Obsoletes match by version; a package never obsoletes its own name.
    EXPECT_EQ(names_of(repo.getObsoletedBy(newp)), std::vector<std::string>{"old-1.0.x86_64"});
    EXPECT_EQ(repo.getFirstObsoleter(old1), newp);
    // The obsoletes line says old < 2.0, so version 2.0 itself lies just outside the range and has
    // no obsoleter.
    EXPECT_EQ(repo.getFirstObsoleter(find(repo, "old", "2.0")), nullptr);
    // A declared conflict with its own name is a conflict with itself.
    Package* self = find(repo, "self");
    EXPECT_TRUE(repo.isConflicting(self, self));
    Package* rival = find(repo, "rival");
    EXPECT_EQ(names_of(repo.getConflictsOf(rival)), std::vector<std::string>{"old-2.0.x86_64"});
    EXPECT_EQ(names_of(repo.getConflictersOf(find(repo, "old", "2.0"))), std::vector<std::string>{"rival-1.0.x86_64"});
    // A declared conflict has a direction. Only rival declares it, so asking from the side of old
    // gives false, and callers that need either direction must ask twice. File conflicts behave
    // differently, as the next test shows.
    EXPECT_FALSE(repo.isConflicting(find(repo, "old", "2.0"), rival));
}

TEST(Repository, FileConflicts) {
    const std::string md5a = "0123456789abcdef0123456789abcdef";
    const std::string md5b = "fedcba9876543210fedcba9876543210";
    // The 5: line holds a digest for a regular file and the target for a link, so one helper
    // serves both. A directory gets an empty text.
    auto file = [](const std::string& path, int mode, const std::string& text) {
        return "P:" + path + "\nm:" + std::to_string(mode) + "\n5:" + text + "\n";
    };
    struct Side {
        std::string name, version, arch, files;
    };
    // A shared path is a conflict only if the contents differ. Packages of the same name are then
    // let off when they differ in arch alone or in version alone, but not when both differ:
    // a-1.x86_64 against a-2.i686 conflicts, against a-1.i686 or a-2.x86_64 it does not.
    struct Case {
        const char* why;
        Side a, b;
        bool conflict;
    } cases[] = {
        {"different packages, different digests", {"a", "1", "x86_64", file("/usr/bin/x", 33261, md5a)},
         {"b", "1", "x86_64", file("/usr/bin/x", 33261, md5b)}, true},
        {"different packages, same digest", {"a", "1", "x86_64", file("/usr/bin/x", 33261, md5a)},
         {"b", "1", "x86_64", file("/usr/bin/x", 33261, md5a)}, false},
        {"same version for two archs", {"a", "1", "x86_64", file("/usr/lib/x", 33188, md5a)},
         {"a", "1", "i686", file("/usr/lib/x", 33188, md5b)}, false},
        {"two versions, same arch", {"a", "1", "x86_64", file("/usr/lib/x", 33188, md5a)},
         {"a", "2", "x86_64", file("/usr/lib/x", 33188, md5b)}, false},
        {"two versions, two archs", {"a", "1", "x86_64", file("/usr/lib/x", 33188, md5a)},
         {"a", "2", "i686", file("/usr/lib/x", 33188, md5b)}, true},
        {"shared directory", {"a", "1", "x86_64", file("/usr/share/x", 16877, "")},
         {"b", "1", "x86_64", file("/usr/share/x", 16877, "")}, false},
        {"links to different targets", {"a", "1", "x86_64", file("/usr/bin/y", 41471, "x")},
         {"b", "1", "x86_64", file("/usr/bin/y", 41471, "z")}, true},
        {"links to the same target", {"a", "1", "x86_64", file("/usr/bin/y", 41471, "x")},
         {"b", "1", "x86_64", file("/usr/bin/y", 41471, "x")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Repository repo;
        load(repo, rec(c.a.name, c.a.version, c.a.arch, c.a.files) + rec(c.b.name, c.b.version, c.b.arch, c.b.files));
        const Package* a = repo.getPackages()[0];
        const Package* b = repo.getPackages()[1];
        // Found from either side after one rebuild, and kept single.
        EXPECT_EQ(repo.isConflicting(a, b), c.conflict);
        EXPECT_EQ(repo.isConflicting(b, a), c.conflict);
        auto range = repo.getConflictsOf(a);
        // A conflict over a file holds both ways but must be stored once for each direction. A
        // count of two would mean that the pair was added again when the scan met it from the
        // other package.
        EXPECT_EQ(std::distance(range.first, range.second), c.conflict ? 1 : 0);
        range = repo.getConflictersOf(a);
        EXPECT_EQ(std::distance(range.first, range.second), c.conflict ? 1 : 0);
    }
}

// ---------------------------------------------------------------- dummies

TEST(Repository, Removers) {
    pmtest::LogCapture log;
    Repository repo;
    load(repo, rec("victim", "1.0", "x86_64", "P:victim = 1.0\n") + rec("victim", "2.0", "noarch", "P:victim = 2.0\n"),
         Package::T_SYSTEM);
    // With the maps already clean, a later result for the remover can only come from addRemoverFor
    // entering its pairs directly. Were they still dirty, the next query would rebuild them and
    // hide the difference.
    repo.getObsoletersOf(repo.getPackages()[0]);  // obsoletes maps clean
    repo.findNewest("victim");                    // names cache clean
    Package* r = repo.addRemoverFor("victim");
    // One remover for each name: asking again returns the first object, so the size checked below
    // grows from two to three and not to four.
    EXPECT_EQ(repo.addRemoverFor("victim"), r);
    EXPECT_STREQ(r->getName(), "dummy_obsoleter_victim");
    EXPECT_EQ(r->getVersion().toString(), "0.0");
    EXPECT_EQ(r->getFileName(), "dummy_remover_for_victim");
    EXPECT_EQ(r->getType(), Package::T_DUMMY);
    EXPECT_TRUE(isRemoverPackage(r));
    EXPECT_EQ(repo.size(), 3u);
    // Every version of the name, at once, without a rebuild.
    EXPECT_FALSE(repo.isObsoletesDirty());
    EXPECT_EQ(names_of(repo.getObsoletedBy(r)), (std::vector<std::string>{"victim-1.0.x86_64", "victim-2.0.noarch"}));
    EXPECT_TRUE(log.has("addRemoverFor: add package for obsolete victim"));
    // Not found by name until the names cache is rebuilt for another reason.
    EXPECT_EQ(repo.findNewest("dummy_obsoleter_victim"), nullptr);
    // The removers map outlives removeNonSystemPackages.
    repo.removeNonSystemPackages();
    // The remover was dropped from the list because it is not an installed package. The second
    // request finds it in the map and returns it without listing it again, so the size stays at
    // the two victims.
    EXPECT_EQ(repo.addRemoverFor("victim"), r);
    EXPECT_EQ(repo.size(), 2u);
}

TEST(Repository, Requirers) {
    Repository repo;
    load(repo, rec("lib", "1:2.0-3") + rec("lib", "1.5"));
    // Requirers are not shared as removers are: three calls make three packages, and with the two
    // lib packages the size is five.
    Package* v = repo.addRequirerFor("web", "lib", true);
    Package* plain = repo.addRequirerFor("web", "lib", false);
    Package* missing = repo.addRequirerFor("web", "nolib", true);
    EXPECT_NE(v, plain);
    EXPECT_STREQ(v->getName(), "dummy_requirer_lib");
    EXPECT_EQ(v->getVersion().toString(), "1.2.3");
    EXPECT_EQ(v->getFileName(), "dummy_package_of_comp_web_for_require_lib");
    EXPECT_EQ(v->getType(), Package::T_DUMMY);
    // When a version is asked for, the newest listed package supplies it. The epoch counts first,
    // so 1:2.0-3 beats 1.5.
    EXPECT_EQ(v->getRequires()[0]->toString(), "lib = 1:2.0-3");
    EXPECT_EQ(plain->getRequires()[0]->toString(), "lib");
    // A version was asked for here too, but no package is named nolib, so the requirement falls
    // back to the bare name.
    EXPECT_EQ(missing->getRequires()[0]->toString(), "nolib");
    EXPECT_FALSE(isRemoverPackage(v));
    EXPECT_EQ(repo.size(), 5u);
    repo.resolve();
    // Requirements are matched against provides, never against package names. The lib records have
    // no P: line, so even the exact version links nothing.
    EXPECT_EQ(names_of(repo.getRequiredPackages(v)), std::vector<std::string>{});  // lib provides nothing
}

// ---------------------------------------------------------------- sources

namespace {
class RecordingProgress : public PackagesProgress {
public:
    void start() override {}
    // Keeps each report as "stage:package", for instance "1:r1", so that the number and the name
    // are checked together.
    void set_progress(int stage, const std::string& package) override {
        calls.push_back(std::to_string(stage) + ":" + package);
    }
    std::vector<std::string> calls;
};
}  // namespace

TEST(Repository, DownloadPackagesThroughRemoteSources) {
    std::unique_ptr<Package> orphan(new Package("orphan", "1.0"));
    Repository repo;
    TextSource remote(&repo, rec("r1", "1.0") + rec("r2", "1.0"), "", true);
    TextSource local(&repo, rec("l1", "1.0"), "", false);
    repo.getBriefInfo();
    ASSERT_EQ(repo.size(), 3u);
    cpkgs_t list(repo.getPackages().begin(), repo.getPackages().end());
    // A package without a source goes into the list as well. It must be passed over and not stop
    // the other downloads.
    list.push_back(orphan.get());
    RecordingProgress progress;
    repo.downloadPackages(list, &progress);
    std::sort(remote.downloaded.begin(), remote.downloaded.end());
    EXPECT_EQ(remote.downloaded, (std::vector<std::string>{"r1", "r2"}));
    EXPECT_TRUE(local.downloaded.empty());
    std::sort(progress.calls.begin(), progress.calls.end());
    EXPECT_EQ(progress.calls, (std::vector<std::string>{"1:r1", "1:r2"}));
    {
        ProgressShm shm;
        const ProgressRecord& r = *shm.record();
        EXPECT_EQ(r.stage, Progress::DOWNLOAD);
        // The list holds four packages, but the one from the local source and the one without a
        // source are not counted as steps.
        EXPECT_EQ(r.step_n, 2);
        EXPECT_STREQ(r.step_id, "download");
        EXPECT_STREQ(r.step_title, "Downloading file r2");
    }

    // A pending termination stops before the first package.
    StopGuard guard;
    // The first call left r1 and r2 here. Without clearing them the final check could not show
    // that the second call downloaded nothing.
    remote.downloaded.clear();
    Progress::signalReceived(SIGINT);
    error e = caught([&] { repo.downloadPackages(list, nullptr); });
    EXPECT_EQ(e.message(), "Interrupted by user\n");
    EXPECT_TRUE(remote.downloaded.empty());
}

// ---------------------------------------------------------------- termination

TEST(Repository, TerminationStopsLongReadsAndLeavesCachesDirty) {
    StopGuard guard;
    {
        Repository repo;
        load(repo, rec("before", "1.0"));
        // The signal is raised before the load, so reading has to notice it by itself. Neither a
        // nor b may end up in the list, not even the record read first.
        Progress::signalReceived(SIGINT);
        error e = caught([&] { load(repo, rec("a", "1.0") + rec("b", "1.0")); });
        EXPECT_EQ(e.eclass, error::C_USER);
        EXPECT_EQ(repo.size(), 1u);  // what was there stays
        Progress::resetSignal();
    }
    // An interrupted rebuild is not taken for a complete one.
    Repository repo;
    load(repo, rec("base", "1.0", "x86_64", "P:base\n") + rec("user", "1.0", "x86_64", "R:base\nO:base\nC:base\n"));
    // Each round interrupts a different rebuild: the requires, the obsoletes, then the conflicts.
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        // Cleaning the provides first makes sure that the interruption hits the rebuild chosen for
        // this round and not the provides that it depends on.
        repo.findProviders(repo.getPackages()[0]->getProvides()[0]);  // provides clean
        Progress::signalReceived(SIGINT);
        error e = caught([&] {
            if (which == 0) repo.resolve();
            if (which == 1) repo.getObsoletersOf(repo.getPackages()[0]);
            if (which == 2) repo.getConflictersOf(repo.getPackages()[0]);
        });
        EXPECT_EQ(e.message(), "Interrupted by user\n");
        Progress::resetSignal();
        Package* base = repo.getPackages()[0];
        // With the signal reset, each query must rebuild and find its pair. If the interrupted run
        // had cleared its dirty flag, the half-built map would be taken as finished and the range
        // would come back short.
        EXPECT_EQ(names_of(repo.getRequirersOf(base)), std::vector<std::string>{"user-1.0.x86_64"});
        EXPECT_EQ(names_of(repo.getObsoletersOf(base)), std::vector<std::string>{"user-1.0.x86_64"});
        EXPECT_EQ(names_of(repo.getConflictersOf(base)), std::vector<std::string>{"user-1.0.x86_64"});
        load(repo, "");  // all dirty again for the next round
    }
}

// ---------------------------------------------------------------- dumpStat

TEST(Repository, DumpStatWritesAFreshFile) {
    Repository repo;
    load(repo, rec("foo", "1:2.0-3"), Package::T_SYSTEM);
    load(repo, rec("bar", "1.0", "noarch"), Package::T_BUILD);
    const std::string path = repo.dumpStat("after/resolve");
    ASSERT_FALSE(path.empty());
    // A tag cannot lead the file out of the temporary directory.
    EXPECT_EQ(path.rfind("/tmp/rezuz3_package_names_after_resolve", 0), 0u) << path;
    struct stat st;
    // lstat does not follow a symbolic link, so a link in place of the file would fail the check
    // for a regular file. The mode 0600 lets only the owner read the dump.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ostringstream expected;
    // One line for each package in list order: the address of the object, its full name with the
    // epoch, and a mark for the type, ~s for an installed package and ~b for a build package.
    expected << static_cast<const void*>(repo.getPackages()[0]) << " foo-1:2.0-3.x86_64 ~s\n"
             << static_cast<const void*>(repo.getPackages()[1]) << " bar-1.0.noarch ~b\n";
    EXPECT_EQ(pmtest::slurp(path), expected.str());
    // Every dump is a new file.
    const std::string second = repo.dumpStat("after/resolve");
    EXPECT_NE(second, path);
    EXPECT_EQ(pmtest::slurp(second), expected.str());
}

// ---------------------------------------------------------------- Debian index

namespace {

const std::string kIndexDir = "/tmp/repository_index";

// The machine's Debian index converted by the bench script, once per run.
bool converted_index() {
    // The static initializer runs once for the process, so later calls reuse the result, a failure
    // included, and the slow conversion is not repeated.
    static int state = [] {
        if (!pmtest::have_tool("python3") || !pmtest::have_tool("apt-cache")) return 0;
        // Starts as a failure, so the conversion counts as done only when the run reports 0. The
        // output file must exist as well.
        int rc = 1;
        pmtest::run("python3 " + std::string(CADRELLE_SOURCE_DIR) + "/bench/convert_debian_index.py --no-files --out " +
                        kIndexDir + " 2>/dev/null",
                    &rc);
        struct stat st;
        return rc == 0 && ::stat((kIndexDir + "/index.choice.cache").c_str(), &st) == 0 ? 1 : 0;
    }();
    return state == 1;
}

// Cuts the text after each "\nX:\n", which is four characters long, hence end + 4. In
// "F:a\nX:\n\nF:b\nX:\n" the first record ends at offset 7; the blank line that follows would open
// the second record and is stripped. Text after the last X: line is dropped.
std::vector<std::string> records_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find("\nX:\n", pos);
        if (end == std::string::npos) break;
        std::string r = text.substr(pos, end + 4 - pos);
        while (!r.empty() && r[0] == '\n') r.erase(0, 1);
        out.push_back(r);
        pos = end + 4;
    }
    return out;
}

// Searches with the leading newline so that N: is found only at the start of a line. The record
// must have such a line, and not as its first; here F: comes before it.
std::string record_name(const std::string& r) {
    std::size_t n = r.find("\nN:");
    return r.substr(n + 3, r.find('\n', n + 3) - n - 3);
}

// A subset that stresses the relation build: the packages that the index
// requires most often (the hubs: libc6, libstdc++6, libgcc-s1, ...), then
// packages that each require at least three of the eight busiest hubs,
// sampled evenly over the index. The hubs' requirers grow with the subset,
// which is where a quadratic relation build chokes (libc6 alone has over
// 20,000 direct requirers in the whole index).
std::vector<std::string> subset(const std::vector<std::string>& all, std::size_t n, std::string* topHub) {
    // A set for each package, so a package that names the same dependency several times, say with
    // two version bounds, adds only one to that dependency's count.
    std::vector<std::set<std::string>> deps(all.size());
    std::map<std::string, std::size_t> required;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string& r = all[i];
        for (std::size_t at = r.find("\nR:"); at != std::string::npos; at = r.find("\nR:", at + 1)) {
            std::string dep = r.substr(at + 3, r.find('\n', at + 3) - at - 3);
            // Keeps the name and drops any version condition: "libc6 >= 2.3" becomes "libc6".
            // Without a space, find gives npos and substr keeps the whole text.
            deps[i].insert(dep.substr(0, dep.find(' ')));
        }
        for (const std::string& d : deps[i]) required[d]++;
    }
    std::vector<std::pair<std::size_t, std::string>> ranked;
    for (const auto& kv : required) ranked.emplace_back(kv.second, kv.first);
    // Sorting through reverse iterators puts the highest count first. Equal counts fall back to
    // the name, so the ranking is the same on every call for the same index.
    std::sort(ranked.rbegin(), ranked.rend());
    *topHub = ranked.empty() ? "" : ranked[0].second;
    std::set<std::string> hubs, busiest;
    for (std::size_t i = 0; i < ranked.size() && hubs.size() < 100; ++i) {
        hubs.insert(ranked[i].second);
        if (busiest.size() < 8) busiest.insert(ranked[i].second);
    }
    std::vector<std::string> out, heavy;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // A hub is a required name, not necessarily a package. Names that no record carries add
        // nothing, so the hubs actually taken can be fewer than 100.
        if (hubs.count(record_name(all[i]))) {
            out.push_back(all[i]);
            continue;
        }
        std::size_t k = 0;
        for (const std::string& d : deps[i]) k += busiest.count(d);
        if (k >= 3) heavy.push_back(all[i]);
    }
    // The sizes are unsigned, so the comparison has to come first; a plain subtraction would wrap
    // to a huge number once the hubs alone exceed n.
    const std::size_t want = n > out.size() ? n - out.size() : 0;
    // With 9,000 heavy packages and 3,000 wanted, the stride is 3 and the picks are 0, 3, 6 and so
    // on over the whole index. Taking the first 3,000 would favour one end of it.
    const double stride = want ? static_cast<double>(heavy.size()) / want : 1;
    for (std::size_t k = 0; k < want && static_cast<std::size_t>(k * stride) < heavy.size(); ++k)
        out.push_back(heavy[static_cast<std::size_t>(k * stride)]);
    return out;
}

struct Built {
    // Larger than any real run, so the first run always replaces it.
    double seconds = 1e9;  // linking the requirements, the records already read
    std::size_t packages = 0, requirePairs = 0, requirersOfHub = 0;
};

std::string joined(const std::vector<std::string>& records) {
    std::string text;
    // Each record already ends with its X: line. The added newline restores the blank line between
    // records.
    for (const std::string& r : records) text += r + "\n";
    return text;
}

// One run: reads the records, then times the requirement linking; keeps the
// run if it was the fastest so far.
void build_once(const std::string& text, const std::string& hub, Built& best) {
    // A new repository for every run, since a second resolve on the same one would find the caches
    // clean and measure nothing.
    Repository repo;
    auto f = pmtest::memfile(text);
    repo.addFromCache(f.get(), Package::T_UPDATE, Repository::DUPS_ADD, nullptr);
    // Builds the names cache before the clock starts, so its cost is not counted as linking.
    repo.findNewest(hub);
    auto t0 = std::chrono::steady_clock::now();
    repo.resolve();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s >= best.seconds) return;
    best.seconds = s;
    best.packages = repo.size();
    best.requirePairs = 0;
    for (const Package* p : repo.getPackages()) {
        auto r = repo.getRequiredPackages(p);
        best.requirePairs += std::distance(r.first, r.second);
    }
    const Package* h = repo.findNewest(hub);
    // If no package bears the hub's name, the empty default range makes the count 0 and avoids a
    // query with a null package.
    auto r = h ? repo.getRequirersOf(h) : Repository::relation_range_t();
    best.requirersOfHub = std::distance(r.first, r.second);
}

}  // namespace

TEST(RepositoryScale, RelationsGrowNearLinearlyOnTheDebianIndex) {
    if (!converted_index()) GTEST_SKIP() << "no Debian package index on this machine";
    // Thousands of unresolved-requirement warnings: keep them out of the way.
    struct Quiet {
        // The old thresholds are saved as the object is made and put back by its destructor, which
        // also runs when the test is skipped or an ASSERT leaves it early.
        int console = Log::console_threshold, summary = Log::summary_threshold, file = Log::file_threshold;
        Quiet() { Log::console_threshold = Log::summary_threshold = Log::file_threshold = -1; }
        ~Quiet() { Log::console_threshold = console, Log::summary_threshold = summary, Log::file_threshold = file; }
    } quiet;
    std::vector<std::string> all = records_of(pmtest::slurp(kIndexDir + "/index.choice.cache"));
    std::string hub;
    // Both calls rank the same full index, so they set the same hub and the two sizes can be
    // compared by its requirers.
    std::vector<std::string> big = subset(all, 4000, &hub), small = subset(all, 1000, &hub);
    if (big.size() < 4000u) {
        GTEST_SKIP() << "the package index holds too few packages (" << all.size() << ")";
    }
    ASSERT_EQ(small.size(), 1000u);

    // The best of five runs of each, taken in turns so that both sizes meet
    // the same load on the machine.
    const std::string smallText = joined(small), bigText = joined(big);
    Built s, b;
    for (int round = 0; round < 5; ++round) {
        // Taking the fastest run filters out delays from other work on the machine, which can only
        // make a run slower.
        build_once(smallText, hub, s);
        build_once(bigText, hub, b);
    }
    ASSERT_EQ(b.packages, 4000u);
    // The subsets really exercise a hub with many requirers ...
    EXPECT_GT(b.requirersOfHub, 3 * s.requirersOfHub);
    // An absolute floor beside the relative one: growing more than threefold from a handful of
    // requirers would prove little about a busy hub.
    EXPECT_GT(b.requirersOfHub, 3000u);
    // ... and the relations grow with them.
    EXPECT_GT(b.requirePairs, 3 * s.requirePairs);
    // Linking four times the packages takes about three to four times as
    // long; a build that scans a hub's requirers for every new pair takes
    // eight times as long or more on these subsets, and sixteen-fold in the
    // limit.
    const double ratio = b.seconds / std::max(s.seconds, 1e-6);
    RecordProperty("ratio", std::to_string(ratio));
    std::printf("1000 packages: %.4f s, 4000 packages: %.4f s, ratio %.2f, %s requirers %zu\n", s.seconds,
                b.seconds, ratio, hub.c_str(), b.requirersOfHub);
    // The limit lies between the roughly fourfold time of a linear build and the eightfold time of
    // a quadratic one, with room for noise on the linear side.
    EXPECT_LT(ratio, 5.5);
}

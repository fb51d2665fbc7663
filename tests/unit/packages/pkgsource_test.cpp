// Package sources: the base's registration and two-pass loading, and the
// installed-package sources against a fixture dpkg database (DPKG_ADMINDIR)
// and a private rpm database (%_dbpath in a private HOME), never the
// machine's own.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/packages/PackageSource.h"
#include "common/system/Progress.h"
#include "common/packages/Repository.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "unit/package_model_support.h"

namespace {

using pmtest::caught;

// Builds one cache record as addFromCache reads it, with name and version repeated in the file
// name: rec("a-b1", "1.0") starts with "F:a-b1-1.0.rpm" and "N:a-b1". The bare "X:" line closes
// the record, so text appended after it begins a new one.
std::string rec(const std::string& name, const std::string& version) {
    return "F:" + name + "-" + version + ".rpm\nN:" + name + "\nV:" + version + "\nA:noarch\nP:" + name + "\nX:\n";
}

// Counts its passes; a pass can be made to fail after adding a package.
class CountingSource : public Source {
public:
    CountingSource(Repository* r, std::string name) : Source(r), name_(std::move(name)) {}
    // Both counters go up before a pass does its work, so a pass that throws is counted too. The
    // brief count also goes into the package name: the first pass of source "a" adds a-b1 and the
    // second a-b2, which lets a test see which pass a package came from.
    int briefs = 0, fulls = 0;
    // failBrief breaks the input after one complete record, so that package is already added when
    // the error comes. failFull throws without adding anything.
    bool failBrief = false, failFull = false;
    // Not owned, and null means no logging. Two sources can share one journal, which puts their
    // passes in a single order.
    std::vector<std::string>* journal = nullptr;

protected:
    void doGetBrief() override {
        ++briefs;
        if (journal) journal->push_back(name_ + ":brief");
        auto f = pmtest::memfile(rec(name_ + "-b" + std::to_string(briefs), "1.0") + (failBrief ? "N:broken\n" : ""));
        // Passing this marks the package as belonging to the source, which is what later lets
        // removePackages and the destructor find it. The stream is only lent here; f closes it
        // when the pass ends, also when addFromCache throws.
        repository->addFromCache(f.get(), Package::T_UPDATE, Repository::DUPS_ADD, this);
    }
    void doGetFull() override {
        ++fulls;
        if (journal) journal->push_back(name_ + ":full");
        if (failFull) throw error(4, 1, 1, 2) << "full pass failed";
    }

private:
    std::string name_;
};

// Keeps the repository's order, and the tests compare against it, so an expected list is also a
// statement about where packages were inserted.
std::vector<std::string> names(const Repository& repo) {
    std::vector<std::string> out;
    for (const Package* p : repo.getPackages()) out.push_back(p->getName());
    return out;
}

// Sets an environment variable for the life of the holder.
class EnvVar {
public:
    // Keeps the name pointer without copying the text, so the name must outlive the holder; the
    // callers pass string literals.
    EnvVar(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        // The old value has to be copied before setenv runs, because the pointer from getenv may
        // no longer be valid afterwards.
        if (had_) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Separates a variable that was unset from one that was set but empty, and puts back whichever
    // it was. Holders can therefore be nested, as long as they are destroyed in reverse order of
    // creation.
    ~EnvVar() {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    std::string old_;
};

// Reports false for any stat failure, not just for a missing file.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// ---------------------------------------------------------------- Source

TEST(Source, RegistrationAndDroppingPackages) {
    Repository repo;
    // The test keeps ownership of this package. It is declared after the repository, so it is
    // destroyed before it, as are the sources below.
    std::unique_ptr<Package> loose(new Package("loose", "1.0"));
    repo.addPackage(loose.get(), nullptr);
    // Constructing a source is enough to register it. The sources are held by pointer so that each
    // can be destroyed while the repository is still in use.
    auto a = std::make_unique<CountingSource>(&repo, "a");
    auto b = std::make_unique<CountingSource>(&repo, "b");
    EXPECT_EQ(repo.getSources().size(), 2u);
    EXPECT_EQ(a->getPriority(), 500);
    a->getBrief();
    b->getBrief();
    a->getBrief();  // once
    // The name a-b1 shows that the second getBrief on a ran no pass; another pass would have added
    // a-b2.
    EXPECT_EQ(names(repo), (std::vector<std::string>{"loose", "a-b1", "b-b1"}));
    // Destroying a source removes exactly its packages; packages without a
    // source stay.
    a.reset();
    EXPECT_EQ(repo.getSources().size(), 1u);
    EXPECT_EQ(names(repo), (std::vector<std::string>{"loose", "b-b1"}));
    b->removePackages();
    EXPECT_EQ(names(repo), std::vector<std::string>{"loose"});
    EXPECT_EQ(repo.getPackages()[0]->getType(), Package::T_NOTCLASSIFIED);

    std::ostringstream os;
    os << *b;
    std::ostringstream address;
    // The address changes from run to run, so the expected text is made by streaming the same
    // pointer.
    address << static_cast<const void*>(b.get());
    EXPECT_EQ(os.str(), "Package_source_" + address.str());
    // A search with rfind limited to position 0 can match only at the start, so this is a prefix
    // test. The same idiom is used further down for file names and messages.
    EXPECT_EQ(os.str().rfind("Package_source_0x", 0), 0u);
    b.reset();
    EXPECT_TRUE(repo.getSources().empty());
}

TEST(Source, TwoPassLoading) {
    Repository repo;
    std::vector<std::string> journal;
    CountingSource a(&repo, "a"), b(&repo, "b");
    a.journal = b.journal = &journal;
    // getFull on a fresh source runs the brief pass first; then nothing.
    a.getFull();
    a.getFull();
    EXPECT_EQ(a.briefs, 1);
    EXPECT_EQ(a.fulls, 1);
    EXPECT_TRUE(a.isBriefLoaded() && a.isFullLoaded());
    // Source a has finished both passes by now, so the repository-wide calls have work left only
    // for b.
    repo.getBriefInfo();
    repo.getFullInfo();
    EXPECT_EQ(b.briefs, 1);
    EXPECT_EQ(b.fulls, 1);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "b:brief"), 1);
    // Vector iterators compare by position, so this checks that the brief entry comes earlier. A
    // missing "b:full" would give end() and still pass; the count of b.fulls above rules that out.
    EXPECT_LT(std::find(journal.begin(), journal.end(), "b:brief"), std::find(journal.begin(), journal.end(), "b:full"));

    // reload: the packages go, the brief pass runs again, the full pass is
    // due again.
    a.reload();
    EXPECT_EQ(a.briefs, 2);
    EXPECT_TRUE(a.isBriefLoaded());
    EXPECT_FALSE(a.isFullLoaded());
    // The reloaded package is appended, so a moves behind b, and its name carries the number of
    // the second pass.
    EXPECT_EQ(names(repo), (std::vector<std::string>{"b-b1", "a-b2"}));
}

// A pass counts as loaded only once it has returned normally. Traced through the counters:
// getBrief fails (briefs 1), the first getFull repeats the brief pass and then fails (briefs 2,
// fulls 1), and the last getFull runs just the full pass (briefs 2, fulls 2).
TEST(Source, FailingPassesRunAgain) {
    Repository repo;
    CountingSource s(&repo, "s");
    s.failBrief = true;
    error e = caught([&] { s.getBrief(); });
    EXPECT_EQ(e.eclass, error::C_REPOSITORY);  // the malformed record
    EXPECT_FALSE(s.isBriefLoaded());
    EXPECT_EQ(names(repo), std::vector<std::string>{"s-b1"});  // kept
    s.failBrief = false;
    s.failFull = true;
    caught([&] { s.getFull(); });
    EXPECT_TRUE(s.isBriefLoaded());
    EXPECT_FALSE(s.isFullLoaded());
    s.failFull = false;
    s.getFull();
    EXPECT_EQ(s.briefs, 2);
    EXPECT_EQ(s.fulls, 2);
    EXPECT_TRUE(s.isFullLoaded());
}

// ---------------------------------------------------------------- dpkg

namespace {

const std::string kDpkg = "/tmp/pkgsource_dpkg";

// Each stanza covers one case: alpha has an epoch, a revision and a versioned provide; multi has
// two plain provides; gone has left only its configuration files and must not be listed; plain has
// no Provides field at all.
const char* const kStatus = R"(Package: alpha
Status: install ok installed
Priority: optional
Maintainer: F <f@example.invalid>
Architecture: amd64
Version: 1:2.30-1ubuntu4
Provides: alpha-api (= 2), virt-alpha
Description: a

Package: multi
Status: install ok installed
Maintainer: F <f@example.invalid>
Architecture: all
Version: 0.9
Provides: a, b
Description: m

Package: gone
Status: deinstall ok config-files
Maintainer: F <f@example.invalid>
Architecture: amd64
Version: 1.0-1
Description: g

Package: plain
Status: install ok installed
Maintainer: F <f@example.invalid>
Architecture: amd64
Version: 0.5
Description: p
)";

// States the listing once took by their wanted action; the installed state
// decides now.
const char* const kStatusMore = R"(
Package: held
Status: hold ok installed
Maintainer: F <f@example.invalid>
Architecture: all
Version: 3.0-1
Description: h

Package: halfway
Status: install ok unpacked
Maintainer: F <f@example.invalid>
Architecture: amd64
Version: 2.0
Description: u

Package: waiting
Status: install ok triggers-pending
Maintainer: F <f@example.invalid>
Architecture: amd64
Version: 4.1-2
Triggers-Pending: /usr/share/fixture
Description: t
)";

// Lays out a minimal dpkg database and returns its path for use as DPKG_ADMINDIR. Each caller
// passes its own name, so the tests do not overwrite one another's status file.
std::string admindir(const std::string& name, const std::string& status) {
    const std::string dir = kDpkg + "/" + name;
    pmtest::run("mkdir -p " + dir + "/info " + dir + "/updates");
    pmtest::spit(dir + "/status", status);
    return dir;
}

// What the listing once was: dpkg-query through two awk filters.
std::string awk_pipeline() {
    // The first awk prints from an "s:install ok" line to the closing "X:" and drops the "s:" line
    // itself. The second splits the provides on ", ": "P:, a, b" has the fields "P:", "a" and "b"
    // and becomes "P:a" and "P:b". A line "P:, " with nothing behind it prints nothing, so such a
    // package ends up without any P: line.
    return pmtest::run(std::string(SourceSysDeb::listCommand()) +
                       "| awk '/^s:install ok/,/^X:/ { if (!/^s:/) print $0 }'| awk -F ', ' '/^P:, / { for (i=2; "
                       "i<=NF && $i; i++) print \"P:\" $i; next } 1'");
}

std::string filtered_listing() {
    // The child process inherits the environment, so an EnvVar for DPKG_ADMINDIR must be alive at
    // this point for the fixture database to be read.
    FILE* in = ::popen(SourceSysDeb::listCommand(), "r");
    auto out = pmtest::memfile("");
    SourceSysDeb::filterListing(in, out.get());
    ::pclose(in);
    // The stream was just written to, so it must be repositioned before it is read, both to start
    // at the beginning and because C requires it between output and input.
    std::rewind(out.get());
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out.get())) > 0) text.append(buf, n);
    return text;
}

}  // namespace

TEST(SourceSysDeb, RecordsMatchTheFormerPipeline) {
    if (!pmtest::have_tool("dpkg-query")) GTEST_SKIP() << "no dpkg-query";
    // Uses kStatus alone, since the two filters agree only there. With kStatusMore the awk version
    // would keep halfway, whose line starts with "install ok", and lose held, whose line starts
    // with "hold ok".
    EnvVar admin("DPKG_ADMINDIR", admindir("plain", kStatus));
    const std::string before = awk_pipeline();
    // Without this, two empty listings would compare equal and the test would pass having checked
    // nothing.
    ASSERT_NE(before.find("N:alpha"), std::string::npos);
    EXPECT_EQ(filtered_listing(), before);
    EXPECT_NE(before.find("P:a\nP:b\nX:"), std::string::npos);
    // The architecture is followed directly by the end of the record: no provides means no P:
    // line, not an empty one.
    EXPECT_NE(before.find("N:plain\nV:0.5\nA:amd64\nX:"), std::string::npos);
    EXPECT_EQ(before.find("N:gone"), std::string::npos);
}

TEST(SourceSysDeb, BriefPassReadsInstalledPackages) {
    if (!pmtest::have_tool("dpkg-query")) GTEST_SKIP() << "no dpkg-query";
    // kStatusMore begins with a newline, which supplies the blank line that separates the stanzas
    // of plain and held.
    EnvVar admin("DPKG_ADMINDIR", admindir("more", std::string(kStatus) + kStatusMore));
    pmtest::LogCapture log;
    Repository repo;
    SourceSysDeb deb(&repo);
    repo.getBriefInfo();
    repo.getFullInfo();  // adds nothing on Debian systems
    EXPECT_TRUE(deb.isFullLoaded());
    std::vector<std::string> got = names(repo);
    // The order is alphabetical, not that of the status file. gone and halfway are absent because
    // neither is in an installed state, while waiting counts as installed although its triggers
    // are still pending.
    EXPECT_EQ(got, (std::vector<std::string>{"alpha", "held", "multi", "plain", "waiting"}));
    for (const Package* p : repo.getPackages()) {
        EXPECT_NE(dynamic_cast<const DebPackage*>(p), nullptr);
        EXPECT_EQ(p->getType(), Package::T_SYSTEM);
        EXPECT_EQ(p->getSource(), &deb);
        // The listing names no archive, so the file name is made up from the package name alone,
        // without version or architecture.
        EXPECT_EQ(p->getFileName(), std::string(p->getName()) + "_installed.deb");
        EXPECT_TRUE(p->getRequires().empty());
    }
    // Lookup goes by interned string, so the name has to pass through the pool first.
    const Package* alpha = repo.findInstalled(StringPool::intern("alpha"));
    ASSERT_NE(alpha, nullptr);
    // The package keeps epoch and revision, unlike the version probe, which cuts the revision off.
    EXPECT_EQ(alpha->getVersion().toString(), "1:2.30-1ubuntu4");
    EXPECT_STREQ(alpha->getArch(), "amd64");
    EXPECT_EQ(alpha->getProvides().size(), 2u);
    const Package* multi = repo.findInstalled(StringPool::intern("multi"));
    ASSERT_EQ(multi->getProvides().size(), 2u);
    EXPECT_EQ(multi->getProvides()[0]->toString(), "a");
    EXPECT_EQ(multi->getProvides()[1]->toString(), "b");
    EXPECT_TRUE(repo.findInstalled(StringPool::intern("plain"))->getProvides().empty());
    EXPECT_TRUE(log.has("DebRepository: readSystemPackagesBrief: execute dpkg-query --show"));
    EXPECT_TRUE(log.has("Checking for installed packages... "));
    // A holder opened only now still sees the step, because the record lives in shared memory and
    // not in the object that wrote it.
    ProgressShm shm;
    EXPECT_STREQ(shm.record()->step_id, "check_system_packages");
}

TEST(SourceSysDeb, FailingDpkgQueryIsAnError) {
    if (!pmtest::have_tool("dpkg-query")) GTEST_SKIP() << "no dpkg-query";
    // A damaged status file: dpkg-query stops with an error after printing
    // the packages before the damage.
    EnvVar admin("DPKG_ADMINDIR",
                 admindir("corrupt", std::string(kStatus) + "\nPackage: bad\nStatus: bogus ok installed\n"
                                                            "Version: 1\nArchitecture: all\n"));
    Repository repo;
    SourceSysDeb deb(&repo);
    // The second round shows that a failure is not remembered as a finished pass: getBrief runs
    // the query again and reports the same error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        error e = caught([&] { deb.getBrief(); });
        EXPECT_EQ(e.message(),
                  "Unable to retrieve the information about the packages installed in the system:\n"
                  "Failed to read output from the dpkg-query utility.\n"
                  "dpkg-query command failed\n");
        EXPECT_EQ(e.eclass, error::C_SYSTEM);
        EXPECT_EQ(e.rep, 2);
        EXPECT_EQ(e.sys, 2);
        EXPECT_EQ(e.supp, 2);
        EXPECT_FALSE(deb.isBriefLoaded());
        // Stricter than the plain cache pass in FailingPassesRunAgain, which keeps what it read
        // before the error. Here the packages printed before the damage must not show up, since a
        // partial list would look like a complete one.
        EXPECT_EQ(repo.size(), 0u) << "a failed listing passed for the installed set";
    }
}

TEST(SourceSysDeb, InstalledStatus) {
    // The last of the three words decides and the wanted action in front does not matter:
    // "deinstall ok installed" is still installed. A missing or an additional word makes the
    // status not installed.
    struct Case {
        const char* status;
        bool installed;
    } cases[] = {
        {"install ok installed", true},      {"hold ok installed", true},
        {"deinstall ok installed", true},    {"install ok triggers-pending", true},
        {"install ok triggers-awaited", true}, {"install ok unpacked", false},
        {"install ok half-configured", false}, {"deinstall ok config-files", false},
        {"purge ok not-installed", false},   {"install ok", false},
        {"install ok installed extra", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(SourceSysDeb::isInstalledStatus(c.status), c.installed) << c.status;
}

TEST(SourceSysDeb, VersionProbe) {
    if (!pmtest::have_tool("dpkg-query")) GTEST_SKIP() << "no dpkg-query";
    // The directory serves twice, as the dpkg database and as the working directory during the
    // probes.
    const std::string dir = admindir("probe", std::string(kStatus) + kStatusMore);
    EnvVar admin("DPKG_ADMINDIR", dir);
    Repository repo;
    SourceSysDeb deb(&repo);
    pmtest::LogCapture log;
    // An empty version stands for not installed, which includes halfway, as it is merely unpacked.
    // Names with a leading dash must not act as options, and names with shell syntax must be taken
    // literally.
    struct Case {
        const char* name;
        const char* version;
    } cases[] = {
        {"alpha", "1:2.30"},  // the epoch stays, the revision goes
        {"held", "3.0"},      {"plain", "0.5"},     {"waiting", "4.1"}, {"gone", ""},
        {"halfway", ""},      {"missing", ""},      {"-alpha", ""},     {"--version", ""},
        {"alpha; touch pwned", ""}, {"$(touch pwned)", ""}, {"a' b", ""},
    };
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // The touch commands in the table use a relative path, so a file they made would land in this
    // directory, where the check after the loop looks for it.
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    // No pass has been run on this source, so the probe has to ask dpkg-query itself and cannot
    // rely on loaded packages.
    for (const Case& c : cases) EXPECT_EQ(deb.getPkgVersionFromSystemDirectly(c.name), c.version) << c.name;
    EXPECT_FALSE(exists(dir + "/pwned")) << "a name ran a command";
    // The working directory belongs to the whole process, so it has to be put back for the tests
    // that follow.
    ASSERT_EQ(::chdir(cwd), 0);
    // Asked through the repository, the question reaches the registered source and gets the same
    // answer.
    EXPECT_EQ(repo.getPkgVersionFromSystemDirectly("held"), "3.0");
    EXPECT_TRUE(log.has("DEBUG: SourceSysDeb::getPkgVersionFromSystemDirectly alpha version 1:2.30 installed in system"));
    EXPECT_TRUE(log.has("DEBUG: SourceSysDeb::getPkgVersionFromSystemDirectly gone not installed in system"));
}

// ---------------------------------------------------------------- rpm

namespace {

const std::string kRpm = "/tmp/pkgsource_rpm";

// rpm expands %{_target_cpu} before the shell runs the install script, so each build writes its
// own architecture into /opt/twin/arch. That is how one spec gives two packages with the same path
// but different contents.
const char* const kTwinSpec = R"(Name: twin
Version: 3.1
Release: 1
Summary: Installed for two architectures
License: MIT
%description
Twin fixture.
%install
mkdir -p %{buildroot}/opt/twin
printf '%{_target_cpu}\n' > %{buildroot}/opt/twin/arch
%files
/opt/twin/arch
)";

// A private rpm database with alpha 1.2-3, beta 2:2.5-1.el9 and twin 3.1-1
// for x86_64 and i686 (the same file with other contents in each), selected
// by a .rpmmacros in a private HOME.
bool rpm_database() {
    // The static initializer runs the setup once per process, on the first call. Later calls reuse
    // the result, so after a failed setup every rpm test is skipped without another try.
    static int ok = [] {
        if (!pmtest::have_tool("rpmbuild") || !pmtest::have_tool("rpm")) return 0;
        int rc = 1;
        // Starts from an empty tree, so nothing from an earlier run can stay in the database. The
        // exit status comes back through rc and is checked after each step that builds or
        // installs.
        pmtest::run("rm -rf " + kRpm + " && mkdir -p " + kRpm + "/home " + kRpm + "/twin/SPECS && " +
                        pmtest::fixture("make_rpm_cache_fixture.sh") + " " + kRpm + " " + kRpm + "/b " + kRpm +
                        "/f >/dev/null 2>&1",
                    &rc);
        if (rc != 0) return 0;
        pmtest::spit(kRpm + "/twin/SPECS/twin.spec", kTwinSpec);
        for (const char* arch : {"x86_64", "i686"}) {
            pmtest::run("rpmbuild --quiet -bb --target " + std::string(arch) + " --define '_topdir " + kRpm +
                            "/twin' --define '_build_id_links none' --define 'debug_package %{nil}' " + kRpm +
                            "/twin/SPECS/twin.spec >/dev/null 2>&1",
                        &rc);
            if (rc != 0) return 0;
        }
        // With --justdb the packages are only recorded and no file is put on the machine.
        // --ignorearch admits the build for the foreign architecture, and --replacefiles is needed
        // because both twins own /opt/twin/arch with different contents.
        pmtest::run("rpm --dbpath " + kRpm + "/db -i --justdb --nodeps --noscripts --ignorearch --replacefiles " +
                        kRpm + "/twin/RPMS/*/twin-*.rpm >/dev/null 2>&1",
                    &rc);
        if (rc != 0) return 0;
        pmtest::spit(kRpm + "/home/.rpmmacros", "%_dbpath " + kRpm + "/db\n");
        // A database that cannot be read.
        pmtest::run("mkdir -p " + kRpm + "/broken/db " + kRpm + "/broken/home && echo garbage > " + kRpm +
                    "/broken/db/rpmdb.sqlite");
        // The unreadable database has a home of its own, so a test switches databases just by
        // changing HOME.
        pmtest::spit(kRpm + "/broken/home/.rpmmacros", "%_dbpath " + kRpm + "/broken/db\n");
        return 1;
    }();
    return ok == 1;
}

// Collects the names in /tmp that start with the listing's temporary file prefix. If /tmp cannot
// be opened the result is empty, which looks the same as no leftovers.
std::vector<std::string> leftover_temp_files() {
    std::vector<std::string> out;
    if (DIR* d = ::opendir("/tmp")) {
        while (dirent* e = ::readdir(d)) {
            if (std::string(e->d_name).rfind("cadrelle_system_packages", 0) == 0) out.push_back(e->d_name);
        }
        ::closedir(d);
    }
    return out;
}

}  // namespace

TEST(SourceSysRPM, BriefThenFullListing) {
    if (!rpm_database()) GTEST_SKIP() << "rpmbuild could not make the private database";
    EnvVar home("HOME", kRpm + "/home");
    Repository repo;
    SourceSysRPM rpm(&repo);
    rpm.getBrief();
    ASSERT_EQ(repo.size(), 4u);
    // Copies the pointers, so the brief objects can still be compared and read after the full
    // listing has taken their places in the repository.
    const std::vector<Package*> brief = repo.getPackages();
    for (const Package* p : brief) {
        EXPECT_EQ(p->getFileName().rfind("system_installed_brief_", 0), 0u);
        EXPECT_TRUE(p->getRequires().empty());
    }

    // The full listing replaces every brief record in place.
    rpm.getFull();
    ASSERT_EQ(repo.size(), 4u);
    EXPECT_TRUE(leftover_temp_files().empty());
    std::vector<std::string> files;
    // Each slot must hold a new object for the same name and architecture. The architecture
    // matters for twin, whose two records share a name and a version.
    for (std::size_t i = 0; i < 4; ++i) {
        const Package* p = repo.getPackages()[i];
        EXPECT_NE(p, brief[i]);
        EXPECT_STREQ(p->getName(), brief[i]->getName());
        EXPECT_STREQ(p->getArch(), brief[i]->getArch());
        EXPECT_EQ(p->getType(), Package::T_SYSTEM);
        EXPECT_EQ(p->getSource(), &rpm);
        files.push_back(p->getFileName());
    }
    // Sorted so that the check does not depend on the order in which rpm lists its database. The
    // epoch of beta, 2, does not appear in its file name.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"system_installed_alpha-1.2-3.noarch.rpm",
                                               "system_installed_beta-2.5-1.el9.noarch.rpm",
                                               "system_installed_twin-3.1-1.i686.rpm",
                                               "system_installed_twin-3.1-1.x86_64.rpm"}));
    const Package* alpha = repo.findInstalled(StringPool::intern("alpha"));
    ASSERT_NE(alpha, nullptr);
    std::vector<std::string> req;
    for (const auto& r : alpha->getRequires()) req.push_back(r->toString());
    EXPECT_NE(std::find(req.begin(), req.end(), "beta >= 2:2.0"), req.end());
    std::size_t fileProvides = 0;
    // isFile yields true or false, so adding it up counts the provides that are file paths.
    for (const auto& d : alpha->getProvides()) fileProvides += d->isFile();
    EXPECT_GE(fileProvides, 3u);
    EXPECT_EQ(repo.findInstalled(StringPool::intern("beta"))->getVersion().toString(), "2:2.5-1.el9");

    // The brief objects received the full lists too.
    EXPECT_EQ(brief[0]->getProvides().size(), repo.getPackages()[0]->getProvides().size());

    // Requirements link up; the twins share a file without conflicting.
    repo.resolve();
    // The result is a pair of iterators over the entries for beta, and second in an entry is the
    // package that requires it. There is one entry: alpha needs beta >= 2:2.0, which 2:2.5-1.el9
    // satisfies.
    auto requirers = repo.getRequirersOf(repo.findInstalled(StringPool::intern("beta")));
    ASSERT_EQ(std::distance(requirers.first, requirers.second), 1);
    EXPECT_EQ(requirers.first->second, alpha);
    std::vector<const Package*> twins;
    for (const Package* p : repo.getPackages()) {
        if (std::string(p->getName()) == "twin") twins.push_back(p);
    }
    ASSERT_EQ(twins.size(), 2u);
    EXPECT_FALSE(repo.isConflicting(twins[0], twins[1]));

    // A second getFull runs nothing.
    const std::vector<Package*> full = repo.getPackages();
    rpm.getFull();
    // Compares pointers, so a listing that ran again and built equal packages would still fail
    // here.
    EXPECT_EQ(repo.getPackages(), full);
}

TEST(SourceSysRPM, FailingListings) {
    if (!rpm_database()) GTEST_SKIP() << "rpmbuild could not make the private database";
    EnvVar home("HOME", kRpm + "/broken/home");
    Repository repo;
    SourceSysRPM rpm(&repo);
    error e = caught([&] { rpm.getBrief(); });
    // Only the beginning of the message is compared, because what follows "Error " depends on how
    // rpm failed.
    EXPECT_EQ(e.message().rfind("Unable to retrieve the information about the packages installed in the system:\n"
                                "Failed to read output from the rpm utility.\nError ",
                                0),
              0u)
        << e.message();
    EXPECT_EQ(e.eclass, error::C_SYSTEM);
    EXPECT_FALSE(rpm.isBriefLoaded());

    // The full listing on its own (the brief one marked done by a reload
    // against the good database).
    {
        // The inner holder points HOME to the good database for the reload alone. When the block
        // ends it restores the broken home, so the getFull below has its brief pass done and fails
        // in the full one.
        EnvVar good("HOME", kRpm + "/home");
        rpm.reload();
    }
    error f = caught([&] { rpm.getFull(); });
    EXPECT_EQ(f.message().rfind("Unable to retrieve the detailed information about the packages installed in the "
                                "system:\n",
                                0),
              0u)
        << f.message();
    EXPECT_EQ(f.eclass, error::C_SYSTEM);
    EXPECT_FALSE(rpm.isFullLoaded());
    // The temporary file has to go on the error path as well, not only after a successful listing.
    EXPECT_TRUE(leftover_temp_files().empty());
    EXPECT_EQ(repo.size(), 4u);  // the brief records stay
}

TEST(SourceSysRPM, VersionProbe) {
    if (!rpm_database()) GTEST_SKIP() << "rpmbuild could not make the private database";
    EnvVar home("HOME", kRpm + "/home");
    Repository repo;
    SourceSysRPM rpm(&repo);
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // As in the dpkg probe, the touch commands would leave their file in the working directory, so
    // the probes run where the check can find it.
    ASSERT_EQ(::chdir(kRpm.c_str()), 0);
    struct Case {
        const char* name;
        const char* version;
    } cases[] = {
        {"alpha", "1.2"}, {"beta", "2.5"},  // bare version: no epoch, no release
        {"twin", ""},                       // installed for two architectures
        {"missing", ""},  {"-a", ""},       {"--version", ""},
        {"alpha; touch pwned", ""},         {"$(touch pwned)", ""},
    };
    // For beta, 2:2.5-1.el9 comes back as 2.5. The dpkg probe differs by keeping the epoch, so the
    // two results are not in the same form.
    for (const Case& c : cases) EXPECT_EQ(rpm.getPkgVersionFromSystemDirectly(c.name), c.version) << c.name;
    EXPECT_FALSE(exists(kRpm + "/pwned")) << "a name ran a command";
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(repo.getPkgVersionFromSystemDirectly("alpha"), "1.2");
}

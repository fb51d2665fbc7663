// Local sources: a directory of RPM files built with rpmbuild, read through
// find and rpm (file names with blanks and shell characters included), and a
// file of package cache records standing for the installed system.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "installer/sources/SourceDirectory.h"
#include "installer/sources/SourceSysCache.h"
#include "unit/package_model_support.h"

namespace {

using pmtest::caught;
using pmtest::run;
using pmtest::slurp;
using pmtest::spit;

// Root of what these tests write. The rpmbuild tree below it outlives a single test, while SetUp
// renews repo and cache.
const std::string kDir = "/tmp/local_sources_test";

// Builds name-version-release.noarch.rpm (version may carry an epoch) that
// requires the given capability; returns its path, "" when rpmbuild fails.
std::string buildRpm(const std::string& name, const std::string& epoch, const std::string& version,
                     const std::string& release, const std::string& requires) {
    const std::string top = kDir + "/rpmbuild";
    run("mkdir -p " + top + "/SPECS");
    // The Epoch line is written only for a non-empty epoch, so alpha gets a package without one
    // and beta one with epoch 2.
    spit(top + "/SPECS/" + name + ".spec", "Name: " + name + "\n" + (epoch.empty() ? "" : "Epoch: " + epoch + "\n") +
                                              "Version: " + version + "\nRelease: " + release +
                                              "\nSummary: test\nLicense: none\nBuildArch: noarch\nRequires: " +
                                              requires + "\n%description\ntest\n%files\n");
    int rc = 0;
    // _topdir keeps the whole build below kDir instead of the user's own rpmbuild directory. The
    // output is dropped, so the exit status in rc is the only sign of failure.
    run("rpmbuild --quiet -bb --define '_topdir " + top + "' --define '_build_id_links none' " + top + "/SPECS/" +
            name + ".spec >/dev/null 2>&1",
        &rc);
    // An RPM file name leaves the epoch out: beta, built with epoch 2, version 2.5 and release
    // 1.el9, ends up as beta-2.5-1.el9.noarch.rpm.
    std::string path = top + "/RPMS/noarch/" + name + "-" + version + "-" + release + ".noarch.rpm";
    return rc == 0 ? path : std::string();
}

// Turns each package into one comparable line: its printed name, its type letter and its file
// name. A package with an epoch shows it before the version, as in "b-1:2.0-1.noarch s
// b-2.0-1.noarch.rpm". The order is that of the repository, so callers sort where that order is
// not fixed.
std::vector<std::string> listing(const Repository& repo) {
    std::vector<std::string> out;
    for (const Package* p : repo.getPackages()) {
        std::ostringstream os;
        os << *p << " " << p->getTypeLetter() << " " << p->getFileName();
        out.push_back(os.str());
    }
    return out;
}

class LocalSources : public ::testing::Test {
protected:
    // Leaves the rpmbuild directory alone, because the packages in it are built only once and
    // later tests copy them from there.
    void SetUp() override { run("rm -rf " + kDir + "/repo " + kDir + "/cache && mkdir -p " + kDir + "/repo"); }

    // alpha and beta once per test program.
    static bool packagesBuilt() {
        // The static makes the lambda run at the first call only. Its answer is kept, so after a
        // failed build the other tests skip too, without trying again.
        static bool ok = [] {
            if (!pmtest::have_tool("rpmbuild") || !pmtest::have_tool("rpm")) return false;
            run("rm -rf " + kDir);
            alpha() = buildRpm("alpha", "", "1.2", "3", "libfoo >= 2");
            beta() = buildRpm("beta", "2", "2.5", "1.el9", "alpha");
            return !alpha().empty() && !beta().empty();
        }();
        return ok;
    }
    // The path lives in a function-local static handed out by reference: packagesBuilt assigns
    // through it and the tests read it. It is empty before the build and after a failed one.
    static std::string& alpha() {
        static std::string path;
        return path;
    }
    static std::string& beta() {
        static std::string path;
        return path;
    }
};

}  // namespace

TEST_F(LocalSources, DirectoryOfRpmFiles) {
    if (!packagesBuilt()) GTEST_SKIP() << "rpmbuild could not make the packages";
    const std::string repoDir = kDir + "/repo/with blank";
    // Were the name shell text, the substitutions would change the path and
    // rpm would not find the file. (rpm itself strips quotes from the names
    // it is given, so the name holds none.)
    const std::string odd = repoDir + "/sub/beta $(echo x) `echo y`;&.rpm";
    // Single quotes carry the blank in repoDir through the shell. The readme.txt must not turn up
    // in the listing, which shows that files are picked by their ending.
    run("mkdir -p '" + repoDir + "/sub' && cp " + alpha() + " '" + repoDir + "/alpha.rpm' && echo text > '" +
        repoDir + "/readme.txt'");
    // Written through spit and not with cp, so that the odd name needs no quoting in a shell
    // command.
    spit(odd, slurp(beta()));

    pmtest::LogCapture log;
    Repository repo;
    SourceDirectory source(&repo, repoDir);
    source.getBrief();
    std::vector<std::string> got = listing(repo);
    // find promises no order for the files it reports, so the lines are sorted before the
    // comparison.
    std::sort(got.begin(), got.end());
    // The file name expected is the full path that was read, not the name rpmbuild gave the
    // package. The letter is u here, whereas packages from the cache file below carry s.
    EXPECT_EQ(got, (std::vector<std::string>{"alpha-1.2-3.noarch u " + repoDir + "/alpha.rpm",
                                             "beta-2:2.5-1.el9.noarch u " + odd}));
    for (const Package* p : repo.getPackages()) {
        EXPECT_EQ(p->getSource(), &source);
        EXPECT_NE(dynamic_cast<const RPMPackage*>(p), nullptr);
    }
    EXPECT_TRUE(log.has("Reading a list of packages from the directory " + repoDir));

    // The full pass reads each file's header.
    source.getFull();
    EXPECT_TRUE(log.has("Reading the information about the packages from the " + repoDir + " directory..."));
    std::vector<std::string> requires;
    // Each dependency becomes "package:capability". The whole list is compared, so the rpmlib()
    // requirements that rpmbuild adds by itself must not appear, and neither may a second copy of
    // a dependency.
    for (const Package* p : repo.getPackages())
        for (const DependencyPtr& d : p->getRequires()) requires.push_back(p->getName() + (":" + d->toString()));
    std::sort(requires.begin(), requires.end());
    EXPECT_EQ(requires, (std::vector<std::string>{"alpha:libfoo >= 2", "beta:alpha"}));
}

TEST_F(LocalSources, DirectoryFailures) {
    if (!packagesBuilt()) GTEST_SKIP() << "rpmbuild could not make the packages";
    // No RPM files: nothing, and no error.
    Repository repo;
    SourceDirectory empty(&repo, kDir + "/repo");
    empty.getBrief();
    EXPECT_EQ(repo.size(), 0u);

    // The missing directory is reported by getBrief, as an error of class 4 whose text ends in a
    // newline.
    error e = caught([&] { SourceDirectory(&repo, kDir + "/nowhere").getBrief(); });
    EXPECT_EQ(e.message(), "The directory " + kDir + "/nowhere was not found.\n");
    EXPECT_EQ(e.eclass, 4);

    // A file that is no package stops the pass with its name; the packages
    // read before it stay.
    run("mkdir -p " + kDir + "/repo/a " + kDir + "/repo/b && cp " + alpha() + " " + kDir + "/repo/a/alpha.rpm");
    spit(kDir + "/repo/b/broken.rpm", "not a package\n");
    Repository other;
    SourceDirectory broken(&other, kDir + "/repo");
    e = caught([&] { broken.getBrief(); });
    EXPECT_EQ(e.message(), "Failed to read the " + kDir + "/repo/b/broken.rpm package file.\n");
    EXPECT_EQ(e.eclass, 4);
    // find may reach either subdirectory first: with a before b, alpha is already in the
    // repository when broken.rpm fails, otherwise nothing is. Both 0 and 1 are therefore right.
    EXPECT_LE(other.size(), 1u);
}

TEST_F(LocalSources, CacheFile) {
    const std::string path = kDir + "/cache";
    // A record runs from its F: line to X:, and the line starting with # adds no package. The
    // second record has E:1, which is why it is listed as b-1:2.0-1 although its file name shows
    // no epoch.
    const std::string records =
        "# installed\nF:a-1.0-1.x86_64.rpm\nN:a\nV:1.0\nL:1\nA:x86_64\nX:\n\nF:b-2.0-1.noarch.rpm\nN:b\nE:1\nV:2.0\nL:1\n"
        "A:noarch\nP:b\nX:\n";
    // Both cases expect two packages: a record cut off before its X: raises the error and is not
    // added, but the two complete ones before it stay.
    struct Case {
        const char* label;
        const char* tail;  // appended to the records
        const char* error;
        std::size_t packages;
    } cases[] = {
        {"ends after X", "", "", 2},
        {"ends inside a record", "F:c-1.rpm\nN:c\n", "Failed to read a description of packages from the file ", 2},
    };
    for (const Case& c : cases) {
        spit(path, records + c.tail);
        pmtest::LogCapture log;
        Repository repo;
        SourceSysCache source(&repo, path);
        // An empty error text marks the case that must succeed. Otherwise the expected message is
        // the text, the path and a closing ".\n".
        if (*c.error) {
            error e = caught([&] { source.getBrief(); });
            EXPECT_EQ(e.message(), c.error + path + ".\n") << c.label;
            EXPECT_EQ(e.eclass, 4);
            EXPECT_TRUE(log.has("Error: ")) << c.label;
        } else {
            source.getBrief();
        }
        // This has to be an ASSERT, since the next line takes element 1 of the listing and would
        // read past its end with fewer packages.
        ASSERT_EQ(repo.size(), c.packages) << c.label;
        // No sorting here: the packages are expected in the order of their records in the file.
        EXPECT_EQ(listing(repo)[1], "b-1:2.0-1.noarch s b-2.0-1.noarch.rpm");
        for (const Package* p : repo.getPackages()) EXPECT_EQ(p->getSource(), &source);
    }

    pmtest::LogCapture log;
    Repository repo;
    error e = caught([&] { SourceSysCache(&repo, kDir + "/no-such-cache").getBrief(); });
    EXPECT_EQ(e.message(), "Failed to open the file " + kDir + "/no-such-cache.\n");
    EXPECT_EQ(e.eclass, 4);
    // The log line adds the system's reason after the message, while the error itself carries the
    // file name alone.
    EXPECT_TRUE(log.has("Failed to open the file " + kDir + "/no-such-cache.: No such file or directory"));
}

// Product package sources: where a build's repository directories lie, the
// headers files read through gunzip, and package downloads with their MD5
// from a local source and from the loopback HTTP server.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/BuildInfFile.h"
#include "installer/download/Downloader.h"
#include "installer/download/FileFetcher.h"
#include "installer/sources/SourceOrvik.h"
#include "unit/download_servers.h"
#include "unit/package_model_support.h"
#include "unit/sources/sources_support.h"

namespace {

using pmtest::caught;
using pmtest::run;
using pmtest::slurp;
using pmtest::spit;

// Every path below is built from this directory, and SetUp deletes it before each test, so nothing
// that must outlive a single test can be kept here.
const std::string kDir = "/tmp/product_sources_test";
// The closing slash matters: the tests build file paths by plain concatenation, such as kSrc +
// "p/dist/d.hdr.gz".
const std::string kSrc = kDir + "/src/";

// The path is the build file's place inside the source, not on disk. The XML itself goes to
// kDir/build.xml, so "p/b.inf3" need not exist for a source to work with p/ as its base.
std::shared_ptr<Build> makeBuild(const std::string& path, const std::string& rootAttributes,
                                   const std::string& sections = "") {
    return srctest::makeBuild(kDir + "/build.xml", path, rootAttributes, sections);
}

// Only updates names a headers file. Third-party and extras have none, which the header test uses
// for a source with nothing to read.
const char* const kSections =
    "<updates updates_dir=\"upd\" headers_file=\"u.hdr.gz\"/>\n"
    "<thirdparty thirdparty_dir=\"tp\"/>\n"
    "<extras extras_dir=\"ex\"/>\n";

// One record of a headers file, closed by the "X:" line. The extra text goes in just before that
// line, so each field in it needs its own newline, as in "s:12\nM:...\n".
std::string record(const std::string& name, const std::string& version, const std::string& release,
                   const std::string& extra = "") {
    return "F:" + name + "-" + version + "-" + release + ".noarch.rpm\nN:" + name + "\nV:" + version + "\nL:" +
           release + "\nA:noarch\n" + extra + "X:\n";
}

// Writes text gzip-compressed to the path.
void gzipTo(const std::string& path, const std::string& text) {
    run("mkdir -p \"$(dirname '" + path + "')\"");
    spit(kDir + "/plain", text);
    run("gzip -c " + kDir + "/plain > '" + path + "'");
}

std::vector<std::string> listing(const Repository& repo) {
    std::vector<std::string> out;
    for (const Package* p : repo.getPackages()) {
        std::ostringstream os;
        os << *p << " " << p->getTypeLetter();
        out.push_back(os.str());
    }
    return out;
}

class ProductSources : public ::testing::Test {
protected:
    void SetUp() override { run("rm -rf " + kDir + " && mkdir -p " + kSrc); }
    // Returns a new fetcher on each call, so the subdirectory offset set for one source cannot
    // show up in another.
    FileFetcher local() { return FileFetcher(kSrc, kDir + "/target"); }
};

}  // namespace

TEST_F(ProductSources, DirectoryBesideTheBuildFile) {
    struct Case {
        const char* label;
        const char* path;
        char kind;
        const char* offset;
    } cases[] = {
        {"dist", "products/p1/build.inf3", 'b', "products/p1/dist/"},
        {"updates", "products/p1/build.inf3", 'u', "products/p1/upd/"},
        {"thirdparty", "products/p1/build.inf3", 't', "products/p1/tp/"},
        {"extras", "products/p1/build.inf3", 'x', "products/p1/ex/"},
        // The fetcher refuses offsets that start at "/": the top of the
        // source is the same place.
        {"build file at the top", "build.inf3", 'b', "dist/"},
    };
    for (const Case& c : cases) {
        // The repository is declared before the source, so it is destroyed after the source that
        // is registered in it.
        Repository repo;
        // The expected offset is the directory of the build file, then the directory named for the
        // kind, then a slash: "products/p1/build.inf3" with "dist" gives "products/p1/dist/".
        SourceOrvik s(&repo, local(), makeBuild(c.path, "build_dir=\"dist\"", kSections), c.kind);
        EXPECT_EQ(s.getFetcher().getSubdirOffset(), c.offset) << c.label;
        EXPECT_EQ(s.getReleaseId(), "r1");
        EXPECT_EQ(s.getKind(), c.kind);
        // The constructor registers the source by its address; no separate call adds it to the
        // repository.
        EXPECT_EQ(repo.getSources().count(&s), 1u);
        std::ostringstream printed;
        printed << s;
        EXPECT_EQ(printed.str(), std::string("OrvikSource_") + c.kind + "_r1");
    }

    // What cannot make a source: an unknown kind, a section without a
    // directory, a directory that leaves the source.
    Repository repo;
    auto build = makeBuild("products/p1/build.inf3", "build_dir=\"dist\"", kSections);
    error e = caught([&] { SourceOrvik(&repo, local(), build, 'q'); });
    EXPECT_EQ(e.eclass, 3) << e.message();
    e = caught([&] { SourceOrvik(&repo, local(), makeBuild("p/b.inf3", "build_dir=\"\""), 'b'); });
    EXPECT_EQ(e.eclass, 3) << e.message();
    // From p/ the path "../../etc" climbs two levels, one more than there is, and so ends above
    // the source root. This is class 1, while the unknown kind and the empty directory are class
    // 3.
    e = caught([&] { SourceOrvik(&repo, local(), makeBuild("p/b.inf3", "build_dir=\"../../etc\""), 'b'); });
    EXPECT_EQ(e.eclass, 1);
    EXPECT_NE(e.message().find("leads outside its directory"), std::string::npos) << e.message();
    // A constructor that throws must leave no registration, or the repository would hold a pointer
    // to an object that was never completed.
    EXPECT_TRUE(repo.getSources().empty());
}

TEST_F(ProductSources, BuildIsHeldWeakly) {
    Repository repo;
    auto build = makeBuild("p/b.inf3", "build_dir=\"dist\"");
    SourceDistOrvik s(&repo, local(), build);
    EXPECT_EQ(s.getBuild(), build);
    // This was the last shared pointer to the build. If the source held a strong reference,
    // getBuild() would still return the object.
    build.reset();
    EXPECT_FALSE(s.getBuild());
}

TEST_F(ProductSources, HeadersBecomePackagesOfTheSourcesKind) {
    // Blank lines between records and after the last one are skipped.
    gzipTo(kSrc + "p/dist/d.hdr.gz", record("alpha", "1.0", "1") + "\n\n" + record("beta", "2.0", "3") + "\n \n");
    // An empty text compresses to a valid gzip file with no records. It must add no packages and
    // raise no error.
    gzipTo(kSrc + "p/upd/u.hdr.gz", "");
    Repository repo;
    auto build = makeBuild("p/b.inf3", "build_dir=\"dist\" headers_file=\"d.hdr.gz\"", kSections);
    SourceDistOrvik dist(&repo, local(), build);
    SourceOrvik updates(&repo, local(), build, 'u');
    SourceOrvik thirdparty(&repo, local(), build, 't');  // no headers file: nothing to read
    // One call loads all three registered sources, yet only the two records of the dist headers
    // become packages.
    repo.getFullInfo();
    EXPECT_EQ(listing(repo), (std::vector<std::string>{"alpha-1.0-1.noarch b", "beta-2.0-3.noarch b"}));
    for (const Package* p : repo.getPackages()) EXPECT_EQ(p->getSource(), &dist);
    // A source without a headers file still counts as loaded after the call.
    EXPECT_TRUE(thirdparty.isFullLoaded());
}

TEST_F(ProductSources, UnreadableHeaders) {
    // The capture must exist before getFull() runs, because the file name and the details go to
    // the log while the exception carries only a general message.
    pmtest::LogCapture log;
    // A broken record: the packages before it stay.
    gzipTo(kSrc + "p/dist/d.hdr.gz", record("alpha", "1.0", "1") + "N:no-end\n");
    Repository repo;
    // The build is a temporary that dies with this statement, since the source refers to it
    // weakly. Reading the headers later must work from what the constructor took over.
    SourceDistOrvik dist(&repo, local(), makeBuild("p/b.inf3", "build_dir=\"dist\" headers_file=\"d.hdr.gz\""));
    error e = caught([&] { dist.getFull(); });
    EXPECT_EQ(e.message(), "Failed to read the information about the product packages.\n");
    EXPECT_EQ(e.eclass, 1);
    EXPECT_EQ(e.supp, 3);
    EXPECT_TRUE(log.has("Error: Unable to process " + kSrc + "p/dist/d.hdr.gz: "));
    EXPECT_EQ(listing(repo), std::vector<std::string>{"alpha-1.0-1.noarch b"});

    // Not gzip at all: gunzip's status is the error.
    Repository other;
    spit(kSrc + "p/dist/d.hdr.gz", "plain text\n");
    SourceDistOrvik plain(&other, local(), makeBuild("p/b.inf3", "build_dir=\"dist\" headers_file=\"d.hdr.gz\""));
    e = caught([&] { plain.getFull(); });
    EXPECT_EQ(e.eclass, 4) << e.message();
    EXPECT_NE(e.message().find("gunzip"), std::string::npos) << e.message();

    // A missing headers file: the fetcher's error.
    Repository third;
    SourceDistOrvik missing(&third, local(), makeBuild("p/b.inf3", "build_dir=\"dist\" headers_file=\"none.gz\""));
    EXPECT_THROW(missing.getFull(), error);
}

// Package files are fetched with their MD5 and the local copy becomes the
// package's file name; packages without size and non-RPM packages are left.
TEST_F(ProductSources, DownloadsCheckTheDigest) {
    // Waiting between attempts is replaced by a function that returns at once, and the old one is
    // kept so that the end of the test can put it back.
    Downloader::wait_fn previousWait = Downloader::setWaitFunction([](unsigned) {});
    Downloader::setTries(1);
    testsrv::HttpServer http(kDir + "/http");
    const std::string content = "rpm payload\n";
    // The printf output is the same 12 bytes as content, which is also the size given by "s:12".
    // An independent tool computes the digest, so the check does not rest on the code under test.
    const std::string md5 = pmtest::lines_of(run("printf 'rpm payload\\n' | md5sum | cut -d' ' -f1")).at(0);
    // Each record isolates one condition: "bad" has a digest of the right length that does not
    // match, while "empty" has the right digest and size 0, so only its size can keep it from
    // being fetched.
    const std::string headers = record("good", "1.0", "1", "s:12\nM:" + md5 + "\n") +
                                record("bad", "1.0", "1", "s:12\nM:" + std::string(32, '0') + "\n") +
                                record("empty", "1.0", "1", "s:0\nM:" + md5 + "\n");
    // The same tree is laid out in the local source and under the server's root, so both cases
    // start from equal data.
    for (const std::string& root : {kSrc, http.root + "/"}) {
        gzipTo(root + "p/dist/d.hdr.gz", headers);
        for (const char* name : {"good", "bad", "empty"})
            spit(root + "p/dist/" + name + "-1.0-1.noarch.rpm", content);
    }

    // A local file is used where it lies, so goodPath points into the source. Over HTTP it is
    // copied below the target directory with its p/dist/ path kept.
    struct Case {
        const char* label;
        std::string location;
        std::string goodPath;
    } cases[] = {
        {"local", kSrc, kSrc + "p/dist/good-1.0-1.noarch.rpm"},
        {"http", http.url("products.inf3"), kDir + "/target/p/dist/good-1.0-1.noarch.rpm"},
    };
    for (const Case& c : cases) {
        Repository repo;
        SourceDistOrvik dist(&repo, FileFetcher(c.location, kDir + "/target"),
                             makeBuild("p/b.inf3", "build_dir=\"dist\" headers_file=\"d.hdr.gz\""));
        EXPECT_TRUE(dist.isRemote());
        repo.getFullInfo();
        ASSERT_EQ(repo.size(), 3u) << c.label;
        // The indexes follow the order of the records in the headers text.
        Package* good = repo.getPackages()[0];
        Package* bad = repo.getPackages()[1];
        Package* empty = repo.getPackages()[2];
        // Reading the headers has already sent a request, so the log is cleared to count package
        // downloads alone.
        http.clearLog();
        dist.downloadPackage(good);
        EXPECT_EQ(good->getFileName(), c.goodPath) << c.label;
        EXPECT_EQ(slurp(good->getFileName()), content);
        // The digest is checked for a local file too, although nothing is copied.
        EXPECT_THROW(dist.downloadPackage(bad), error) << c.label;
        dist.downloadPackage(empty);
        EXPECT_EQ(empty->getFileName(), "empty-1.0-1.noarch.rpm") << c.label;
        DebPackage deb("debby", "1.0");
        deb.setFileName("debby_1.0.deb");
        dist.downloadPackage(&deb);
        // A null package is accepted and ignored.
        dist.downloadPackage(nullptr);
        EXPECT_EQ(deb.getFileName(), "debby_1.0.deb");
        // The size 0 package, the Debian package and the null pointer send no request, which
        // leaves one each for good and bad.
        if (std::string(c.label) == "http")
            EXPECT_EQ(http.requests().size(), 2u) << "good and bad only";
    }
    // Tries and the wait function are static settings shared by the whole process, so later tests
    // would otherwise run with the values set here.
    Downloader::setTries(3);
    Downloader::setWaitFunction(previousWait);
}

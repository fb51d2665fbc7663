// The mirror: which builds a walk over a small catalog chooses for which
// requests, and what it fetches for them from the loopback HTTP server: a
// Debian build with an include, patch lists and APT indexes, a yum build
// whose repository metadata createrepo_c made, repeated runs, and the
// include and patch-list faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/base/Messages.h"
#include "common/base/error.h"
#include "common/system/tinybind.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/BuildManager.h"
#include "installer/download/Downloader.h"
#include "installer/download/FileFetcher.h"
#include "installer/sources/Mirror.h"
#include "unit/catalog_support.h"
#include "unit/download_servers.h"
#include "unit/package_model_support.h"

namespace {

using namespace cattest;
using pmtest::run;
using pmtest::slurp;

// Everything goes below this directory: http is the server's root, target receives the mirror and
// choice holds the catalogs of the tests that need no server.
const std::string kDir = "/tmp/mirror_test";
const std::string kTarget = kDir + "/target";

// printf '%s' adds no newline, so the digest covers exactly the given text. The text sits between
// single quotes in the command and must not contain one itself. cut drops the "-" that md5sum
// prints for standard input.
std::string md5Of(const std::string& text) {
    return pmtest::lines_of(run("printf '%s' '" + text + "' | md5sum | cut -d' ' -f1")).at(0);
}

// A Debian package element with version 1.0-1, so name base gives the file base_1.0-1_amd64.deb.
// Two defaults matter to the tests: size "0" makes a package for which no file is fetched, and an
// empty md5 leaves nothing to compare an existing copy with.
std::string debPackage(const std::string& name, const std::string& size = "5", const std::string& md5 = "") {
    return "<package name=\"" + name + "\" file=\"" + name + "_1.0-1_amd64.deb\" version=\"1.0\" release=\"1\" "
           "arch=\"amd64\" md5=\"" + md5 + "\" buildtime=\"1\" size=\"" + size + "\"/>";
}

std::string rpmPackage(const std::string& name) {
    return "<package name=\"" + name + "\" file=\"" + name + "-1.0-1.noarch.rpm\" version=\"1.0\" release=\"1\" "
           "arch=\"noarch\" md5=\"\" buildtime=\"1\" size=\"5\"/>";
}

// A build file of release rel with the given root attributes and body.
std::string buildFile(const std::string& vendor, const std::string& arch, const std::string& attributes,
                      const std::string& body) {
    // build_dir is always dist, so the packages of p/deb/b.inf3 are looked for in p/deb/dist. The
    // attributes string is put into the root element as it stands, so it must already be valid
    // XML, with inner quotes written as &quot;.
    return "<build os_name=\"Linux\" os_vendor=\"" + vendor + "\" os_version=\"12\" os_arch=\"" + arch +
           "\" environment=\"\" build_dir=\"dist\" " + attributes +
           ">\n<product id=\"p\"><release id=\"R1\" version=\"1.0\"/></product>\n" + body + "</build>\n";
}

// The key package has the component's own name, so the packages passed in normally include one of
// that name.
std::string component(const std::string& name, const std::string& packages) {
    return "<component name=\"" + name + "\" description=\"" + name + "\"><keypackages><keypackage name=\"" + name +
           "\"/></keypackages>" + packages + "</component>\n";
}

// One build line of a release in the catalog. config is relative to the directory of the product
// or addon file: deb/b.inf3 in p/p.inf3 is mirrored as p/deb/b.inf3. extra takes further
// attributes, such as the patch list.
std::string buildEntry(const std::string& vendor, const std::string& arch, const std::string& config,
                       const std::string& extra = "") {
    return "<build os_name=\"Linux\" os_vendor=\"" + vendor + "\" os_version=\"12\" os_arch=\"" + arch +
           "\" config=\"" + config + "\" " + extra + "/>";
}

// The catalog: product p with releases R1 (builds deb/b.inf3, i686/b.inf3,
// rpm/y.inf3) and R2 (r2/b.inf3), and addon ad for R1 with one Debian build.
std::vector<std::pair<std::string, std::string>> catalogFiles(bool withAddon) {
    // R1 has two builds whose file name is b.inf3, told apart only by directory and architecture.
    // The choice tests rely on this to see how a repeated request is served.
    std::vector<Rel> releases = {
        {"R1", "1.0", "",
         buildEntry("Debian", "x86_64", "deb/b.inf3", "patches=\"deb/patches.xml\"") +
             buildEntry("Debian", "i686", "i686/b.inf3") + buildEntry("CentOS", "x86_64", "rpm/y.inf3")},
        {"R2", "2.0", "", buildEntry("Debian", "x86_64", "r2/b.inf3")},
    };
    std::vector<std::string> index = {"<product id=\"p\" name=\"P\" reference=\"p/p.inf3\"/>"};
    // Without the addon only its index line is missing; ad/ad.inf3 is still written but nothing
    // refers to it.
    if (withAddon) index.push_back("<addon id=\"ad\" name=\"Ad\" reference=\"ad/ad.inf3\"/>");
    // The addon's range of 1.0 to 1.9 takes in R1 with version 1.0 and leaves out R2 with version
    // 2.0, which decides when ad/x/a.inf3 is chosen.
    return {
        {"products.inf3", indexOf(index)},
        {"p/p.inf3", productFile("k", releases)},
        {"ad/ad.inf3",
         "<addon><release id=\"ad\" name=\"Ad\" version=\"1.0\"><compatibility_info>"
         "<compatible product_id=\"p\" from_version=\"1.0\" to_version=\"1.9\"/></compatibility_info>" +
             buildEntry("Debian", "x86_64", "x/a.inf3") + "</release></addon>\n"},
    };
}

// Sorted, because the choice tests check which builds are taken and not in which order. The paths
// carry the product or addon directory, as in p/deb/b.inf3.
std::vector<std::string> configs(const Mirror& m) {
    std::vector<std::string> out;
    for (const Build* b : m.chosenBuilds()) out.push_back(b->config);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Each request is a release id with a build's file name and uses up one matching build. R1 has two
// named b.inf3, so one request takes deb/b.inf3, a second takes i686/b.inf3 as well, and a third
// finds nothing left and fails. y.inf3 belongs to R1 alone, so asking R2 for it fails although the
// release exists. The addon build comes along without being requested, wherever its range fits.
TEST(MirrorChoice, RequestsAgainstTheCatalog) {
    struct Case {
        const char* label;
        bool addon;
        Mirror::requests_t requests;
        std::vector<std::string> chosen;
        std::string failure;  // the error's first line, "" for none
    } cases[] = {
        {"one build and the addon build that fits it", true, {{"R1", "b.inf3"}}, {"ad/x/a.inf3", "p/deb/b.inf3"}, ""},
        {"one file name per request", true, {{"R1", "b.inf3"}, {"R1", "b.inf3"}},
         {"ad/x/a.inf3", "p/deb/b.inf3", "p/i686/b.inf3"}, ""},
        {"a request too many", true, {{"R1", "b.inf3"}, {"R1", "b.inf3"}, {"R1", "b.inf3"}}, {},
         msg(msgkey::err_build_notfound)},
        {"a build of another release", true, {{"R2", "y.inf3"}}, {}, msg(msgkey::err_build_notfound)},
        {"an unknown release", true, {{"R1", "y.inf3"}, {"R9", "b.inf3"}}, {}, msg(msgkey::err_rel_notfound)},
        {"an unknown release without addons", false, {{"R9", "b.inf3"}}, {}, msg(msgkey::err_rel_notfound)},
        {"no addon build for a release it does not fit", true, {{"R2", "b.inf3"}}, {"p/r2/b.inf3"}, ""},
    };
    const std::string dir = kDir + "/choice";
    for (const Case& c : cases) {
        writeCatalog(dir, catalogFiles(c.addon));
        std::unique_ptr<BuildManager> catalog = loadLocal(dir);
        // The catalog is read from the local directory, so the choice is checked without a running
        // server; the fetcher is there because Mirror takes one.
        FileFetcher fetcher("http://127.0.0.1:9/", kTarget);
        Mirror mirror(fetcher, c.requests);
        std::string failure;
        try {
            catalog->accept(mirror);
            // With the addon in the catalog the error must come from the walk itself, since
            // doMirror is not called. Without it doMirror runs too, and an error from either step
            // counts.
            if (!c.addon) mirror.doMirror();
        } catch (const error& e) {
            failure = e.message();
            EXPECT_EQ(e.eclass, 2) << c.label;
        }
        // The message table holds the text without a line end, while the thrown error has one;
        // hence the added newline.
        EXPECT_EQ(failure, c.failure.empty() ? "" : c.failure + "\n") << c.label;
        // The chosen builds are compared only for the cases that succeed; after an error their
        // list is not looked at.
        if (c.failure.empty()) EXPECT_EQ(configs(mirror), c.chosen) << c.label;
    }
}

// Serves the catalog from a loopback server and reads that server's request log, so the tests can
// check what was asked for, and in which order, besides what was copied.
class MirrorFetch : public ::testing::Test {
protected:
    void SetUp() override {
        // One try per file keeps the request log exact: repeated attempts at a file the server
        // lacks could add lines to the lists compared below.
        Downloader::setTries(1);
        run("rm -rf " + kDir + "/http " + kTarget);
        // Some tests call SetUp again for each of their cases to get an empty target and a fresh
        // server. The URL and the root must therefore be read from http after that call, not kept
        // from before.
        http.reset(new testsrv::HttpServer(kDir + "/http"));
        for (const auto& f : catalogFiles(true)) http->put("src/" + f.first, f.second);
    }

    // Runs the mirror for the requests; the files fetched, in request order.
    std::vector<std::string> mirror(const Mirror::requests_t& requests) {
        http->clearLog();
        FileFetcher fetcher(http->url("src/"), kTarget);
        BuildManager catalog(&fetcher, "products.inf3");
        // Clears the log a second time to drop what reading the catalog asked for, so that the
        // returned list starts with the first build file.
        http->clearLog();
        Mirror m(fetcher, requests);
        try {
            catalog.accept(m);
            m.doMirror();
        } catch (const error& e) {
            // The failure is recorded but the function still returns the list, so the caller's
            // comparison shows how far the run got.
            ADD_FAILURE() << e.message();
        }
        return fetched();
    }

    // The paths asked for, in order; with servedOnly, those the server had.
    std::vector<std::string> fetched(bool servedOnly = false) const {
        std::vector<std::string> out;
        for (const std::string& line : http->requests()) {
            // A log line is split at its first two blanks: the path lies between them and the
            // status follows the second. The status is compared together with its trailing blank,
            // "200 ".
            const std::string::size_type sp = line.find(' ');
            const std::string::size_type sp2 = line.find(' ', sp + 1);
            if (servedOnly && line.compare(sp2 + 1, 4, "200 ") != 0) continue;
            out.push_back(line.substr(sp + 1, sp2 - sp - 1));
        }
        return out;
    }

    // The mirror keeps the layout of the source, so one relative path names both files. Callers
    // that hold a request path cut off the leading "/src/" with substr(5) first.
    bool copied(const std::string& path) const { return slurp(http->root + "/src/" + path) == slurp(kTarget + "/" + path); }

    std::unique_ptr<testsrv::HttpServer> http;
};

TEST_F(MirrorFetch, DebianBuildWithIncludePatchesAndIndexes) {
    // The server is given "base" as the content of this package, so the digest and the size of 4
    // are true. The second run below depends on that.
    const std::string md5 = md5Of("base");
    // Has one of each thing a Debian build can lead to here: plain and bootstrapper packages, an
    // include, updates and third-party directories, header files and an APT source. The package
    // nosize has size 0 and must not show up among the requests.
    http->put("src/p/deb/b.inf3",
              buildFile("Debian", "x86_64",
                        "apt_source=\"repo bookworm main\" headers_file=\"h.gz\"",
                        component("base", debPackage("base", "4", md5) + debPackage("nosize", "0") +
                                              "<bootstrapper>" + debPackage("boot") + "</bootstrapper>") +
                            "<include config=\"inc/i.inf3\"/>\n"
                            "<updates updates_dir=\"upd\" headers_file=\"u.gz\">" + debPackage("fix") + "</updates>\n"
                            "<thirdparty thirdparty_dir=\"tp\">" + debPackage("other") + "</thirdparty>\n"));
    // The include is named relative to the including file, and its packages are looked for in a
    // dist directory beside the included file, p/deb/inc/dist, not in that of the outer build.
    http->put("src/p/deb/inc/i.inf3",
              buildFile("Debian", "x86_64", "apt_source=\"inc s main\"", component("extra", debPackage("extra"))));
    // apt_repository differs from apt_source: its index is read from debian/addon at the top of
    // the source, outside the directory of the product or addon.
    http->put("src/ad/x/a.inf3", buildFile("Debian", "x86_64", "apt_repository=\"addon\"",
                                          component("ad", debPackage("ad"))));
    // The file name in the patch list is relative to the directory of the list, so files/p1.bin is
    // fetched as p/deb/files/p1.bin.
    http->put("src/p/deb/patches.xml",
              "<patches><product><patch><package><file name=\"files/p1.bin\"/><shell>true</shell></package>"
              "</patch></product></patches>\n");
    // The signed listings are left out on purpose, so that the unsigned index is used. Every file
    // but base gets its own path as content, which lets copied() notice a mix-up.
    for (const std::string f : {"p/deb/dist/base_1.0-1_amd64.deb", "p/deb/dist/boot_1.0-1_amd64.deb",
                                "p/deb/dist/h.gz", "p/deb/upd/fix_1.0-1_amd64.deb", "p/deb/upd/u.gz",
                                "p/deb/tp/other_1.0-1_amd64.deb", "p/deb/inc/dist/extra_1.0-1_amd64.deb",
                                "ad/x/dist/ad_1.0-1_amd64.deb", "p/deb/files/p1.bin",
                                "p/repo/dists/bookworm/main/binary-amd64/Packages.gz",
                                "p/inc/dists/s/main/binary-amd64/Packages.gz", "debian/addon/Packages.gz"})
        http->put("src/" + f, f == "p/deb/dist/base_1.0-1_amd64.deb" ? "base" : "content of " + f);

    pmtest::LogCapture log;
    std::vector<std::string> got = mirror({{"R1", "b.inf3"}});
    // The whole sequence is compared, with the requests the server could not answer: Release,
    // InRelease and Release.gpg are asked for before the unsigned index is taken. The include is
    // worked through in full before the h.gz of the outer build, and the addon's build comes last.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "/src/p/deb/b.inf3",
                       "/src/p/deb/patches.xml",
                       "/src/p/deb/files/p1.bin",
                       // No signed listing: the unsigned index, below the product's directory.
                       "/src/p/repo/dists/bookworm/Release",
                       "/src/p/repo/dists/bookworm/InRelease",
                       "/src/p/repo/dists/bookworm/Release.gpg",
                       "/src/p/repo/dists/bookworm/main/binary-amd64/Packages.gz",
                       "/src/p/deb/dist/base_1.0-1_amd64.deb",
                       "/src/p/deb/dist/boot_1.0-1_amd64.deb",
                       "/src/p/deb/inc/i.inf3",
                       // The included file's repository: below the same product directory.
                       "/src/p/inc/dists/s/Release",
                       "/src/p/inc/dists/s/InRelease",
                       "/src/p/inc/dists/s/Release.gpg",
                       "/src/p/inc/dists/s/main/binary-amd64/Packages.gz",
                       "/src/p/deb/inc/dist/extra_1.0-1_amd64.deb",
                       "/src/p/deb/dist/h.gz",
                       "/src/p/deb/upd/fix_1.0-1_amd64.deb",
                       "/src/p/deb/upd/u.gz",
                       "/src/p/deb/tp/other_1.0-1_amd64.deb",
                       "/src/ad/x/a.inf3",
                       "/src/debian/addon/Packages.gz",
                       "/src/ad/x/dist/ad_1.0-1_amd64.deb",
                   }));
    EXPECT_TRUE(copied("p/deb/dist/base_1.0-1_amd64.deb"));
    EXPECT_TRUE(copied("p/deb/files/p1.bin"));

    // Again: the package whose digest matches its copy is not fetched.
    got = mirror({{"R1", "b.inf3"}});
    // The first run left a copy of base that matches its md5, so it is skipped. boot has an empty
    // md5 and nothing to check its copy against, so it is fetched once more.
    EXPECT_EQ(std::count(got.begin(), got.end(), "/src/p/deb/dist/base_1.0-1_amd64.deb"), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), "/src/p/deb/dist/boot_1.0-1_amd64.deb"), 1);
}

TEST_F(MirrorFetch, IndexPathByAptSource) {
    // The three words of apt_source are base, suite and component, and give
    // base/dists/suite/component/binary-ARCH/Packages.gz below the product. Architecture x86_64
    // becomes amd64 and i686 becomes i386. Quotes around a word are removed. With only two words
    // no index is asked for and a message is logged instead.
    struct Case {
        const char* arch;
        const char* attributes;
        const char* index;  // "" for none
    } cases[] = {
        {"x86_64", "apt_source=\"base suite comp\"", "/src/p/base/dists/suite/comp/binary-amd64/Packages.gz"},
        {"i686", "apt_source=\"base suite comp\"", "/src/p/base/dists/suite/comp/binary-i386/Packages.gz"},
        {"x86_64", "apt_source=\"'base' &quot;suite&quot; comp\"", "/src/p/base/dists/suite/comp/binary-amd64/Packages.gz"},
        {"x86_64", "apt_source=\"base suite\"", ""},
        {"x86_64", "apt_repository=\"stable\"", "/src/debian/stable/Packages.gz"},
    };
    for (const Case& c : cases) {
        // Starts each case with an empty target and request log; otherwise the requests of the
        // case before would be counted again.
        SetUp();
        for (const char* f : {"p/base/dists/suite/comp/binary-amd64/Packages.gz",
                              "p/base/dists/suite/comp/binary-i386/Packages.gz",
                              "a b/dists/suite/comp/binary-amd64/Packages.gz", "debian/stable/Packages.gz"})
            http->put(std::string("src/") + f, "index");
        // The build's package has no file to fetch: only the index follows.
        http->put("src/p/i686/b.inf3", buildFile("Debian", c.arch, c.attributes, component("x", debPackage("x", "0"))));
        std::vector<std::string> chain;
        pmtest::LogCapture log;
        try {
            // The chain starts empty and the last argument is the product's directory, below which
            // the base of apt_source is looked up. This works on a single build file, with no
            // catalog or Mirror involved.
            BuildMirror record(FileFetcher(http->url("src/"), kTarget), "p/i686/b.inf3", &chain, "p");
            record.mirrorContents();
        } catch (const error& e) {
            ADD_FAILURE() << e.message();
        }
        // Only answered requests are compared, because the tries for a signed listing come first
        // and fail. What remains is the build file and, where one is expected, the index.
        std::vector<std::string> want = {"/src/p/i686/b.inf3"};
        if (*c.index) want.push_back(c.index);
        EXPECT_EQ(fetched(true), want) << c.arch << " " << c.attributes;
        if (!*c.index) EXPECT_TRUE(log.has(msg(msgkey::err_apt_reference))) << c.attributes;
    }
}

// A signed APT repository is copied as APT reads it: the suite's signed
// listing (a copy the source lacks goes), the package indexes it lists for
// the build's component and architectures, checked against its digests,
// and the packages that the indexes name.
TEST_F(MirrorFetch, SignedAptRepository) {
    const std::string repo = "src/p/repo/";
    const std::string dists = repo + "dists/bookworm/";
    // Both helpers feed the file through standard input, so that the tools print no file name next
    // to the number or digest.
    auto md5File = [](const std::string& path) { return pmtest::lines_of(run("md5sum < '" + path + "' | cut -d' ' -f1")).at(0); };
    auto sizeOf = [](const std::string& path) { return pmtest::lines_of(run("wc -c < '" + path + "'")).at(0); };
    // The digests are those of the one-letter contents "a" and "c" that the server gets for these
    // packages below. Package c is for all architectures and so stands in both indexes, yet it
    // must be fetched once.
    const std::string amd64 = "Package: a\nFilename: pool/a_1_amd64.deb\nMD5sum: " + md5Of("a") +
                              "\n\nPackage: c\nFilename: pool/c_1_all.deb\nMD5sum: " + md5Of("c") + "\n";
    // These entries carry no MD5sum, so b has to be fetched without a digest to check.
    const std::string i386 = "Package: b\nFilename: pool/b_1_i386.deb\n\nPackage: c\nFilename: pool/c_1_all.deb\n";
    // What the listing names, and what it names but the build never reads.
    const std::vector<std::pair<std::string, std::string>> indexes = {
        {"main/binary-amd64/Packages", amd64}, {"main/binary-amd64/Packages.xz", "copied, never read"},
        {"main/binary-arm64/Packages", "other architecture"}, {"contrib/binary-amd64/Packages", "other component"},
        {"main/i18n/Translation-en", "translations"}};
    // The listing: what apt-ftparchive writes, MD5 and SHA256 sums.
    auto listing = [&] {
        std::string md5 = "MD5Sum:\n", sha = "SHA256:\n";
        for (const std::string& f : {"main/binary-amd64/Packages", "main/binary-amd64/Packages.gz",
                                     "main/binary-amd64/Packages.xz", "main/binary-arm64/Packages",
                                     "contrib/binary-amd64/Packages", "main/i18n/Translation-en",
                                     "main/binary-i386/Packages.gz"}) {
            const std::string path = http->root + "/" + dists + f;
            md5 += " " + md5File(path) + " " + sizeOf(path) + " " + f + "\n";
            sha += " 0000 " + sizeOf(path) + " " + f + "\n";
        }
        return "Origin: test\nSuite: bookworm\nArchitectures: amd64 i386 arm64\nComponents: main contrib\n" + md5 + sha;
    };
    struct Case {
        const char* label;
        bool detached;  // Release with Release.gpg, else InRelease alone
    } cases[] = {{"Release and Release.gpg", true}, {"InRelease alone", false}};
    for (const Case& c : cases) {
        SetUp();
        http->put("src/p/b.inf3", buildFile("Debian", "x86_64", "apt_source=\"repo bookworm main\"",
                                                 component("x", debPackage("x", "0"))));
        for (const auto& f : indexes) http->put(dists + f.first, f.second);
        // With -c the plain file stays, so amd64 is offered as Packages and Packages.gz. -n keeps
        // the name and time out of the archive.
        run("gzip -nc " + http->root + "/" + dists + "main/binary-amd64/Packages >" + http->root + "/" + dists +
            "main/binary-amd64/Packages.gz");
        http->put(dists + "main/binary-i386/Packages", i386);
        // Without -c gzip replaces the file, so i386 exists as Packages.gz alone and its packages
        // can only be learned by unpacking it.
        run("gzip -n " + http->root + "/" + dists + "main/binary-i386/Packages");
        // The content of each package is the first letter of its name, which is what the MD5sum
        // lines of a and c were made from.
        for (const char* name : {"a_1_amd64.deb", "b_1_i386.deb", "c_1_all.deb"})
            http->put(repo + "pool/" + name, std::string(1, name[0]));
        if (c.detached) {
            http->put(dists + "Release", listing());
            http->put(dists + "Release.gpg", "signature");
        } else {
            // The same listing stands between the markers of a clear-signed message, and its
            // entries must be found there just as in a bare Release.
            http->put(dists + "InRelease", "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" + listing() +
                                               "-----BEGIN PGP SIGNATURE-----\n\nc2ln\n-----END PGP SIGNATURE-----\n");
        }
        // An earlier run's copies of what the source no longer has.
        run("mkdir -p " + kTarget + "/p/repo/dists/bookworm");
        // All three names get an old copy. Those the source still has must be overwritten and the
        // others must vanish, or APT would find a listing that does not belong to the indexes
        // beside it.
        for (const char* name : {"Release", "InRelease", "Release.gpg"})
            pmtest::spit(kTarget + "/p/repo/dists/bookworm/" + name, "old");

        std::vector<std::string> chain;
        try {
            BuildMirror record(FileFetcher(http->url("src/"), kTarget), "p/b.inf3", &chain, "p");
            record.mirrorContents();
        } catch (const error& e) {
            ADD_FAILURE() << c.label << ": " << e.message();
        }
        const std::string d = "/src/p/repo/dists/bookworm/";
        // The indexes are expected in the order of the listing and the packages after them: a and
        // c from amd64, then only b from i386, as c is already there. Packages and Packages.gz of
        // amd64 name the same files, which still are fetched once.
        std::vector<std::string> want = {"/src/p/b.inf3"};
        if (c.detached)
            want.insert(want.end(), {d + "Release", d + "Release.gpg"});
        else
            want.push_back(d + "InRelease");
        want.insert(want.end(), {d + "main/binary-amd64/Packages", d + "main/binary-amd64/Packages.gz",
                                 d + "main/binary-amd64/Packages.xz", d + "main/binary-i386/Packages.gz",
                                 "/src/p/repo/pool/a_1_amd64.deb", "/src/p/repo/pool/c_1_all.deb",
                                 "/src/p/repo/pool/b_1_i386.deb"});
        EXPECT_EQ(fetched(true), want) << c.label;
        for (const std::string& f : want) EXPECT_TRUE(copied(f.substr(5))) << c.label << ": " << f;
        for (const char* name : {"Release", "InRelease", "Release.gpg"}) {
            // For a detached signature Release and Release.gpg are on the source and InRelease is
            // not; in the other case it is the reverse. With detached false and the name
            // InRelease, both sides are false and the result is true.
            const bool onSource = c.detached == (std::string(name) != "InRelease");
            EXPECT_EQ(pmtest::run("test -e " + kTarget + "/p/repo/dists/bookworm/" + name + " && echo yes"),
                      onSource ? "yes\n" : "")
                << c.label << ": " << name;
        }
    }

    // An index that differs from the listing's digest, and a package path
    // that would climb out of the mirror, end the run.
    struct Fault {
        const char* label;
        std::string index;
        std::string message;
    } faults[] = {
        {"a changed index", amd64 + "\nPackage: d\nFilename: pool/d.deb\n", "The MD5 checksum of"},
        {"a path out of the mirror", "Package: e\nFilename: ../../../../escaped.deb\n", "../../../../escaped.deb"},
    };
    for (const Fault& f : faults) {
        SetUp();
        http->put("src/p/b.inf3", buildFile("Debian", "x86_64", "apt_source=\"repo bookworm main\"",
                                                 component("x", debPackage("x", "0"))));
        http->put(dists + "main/binary-amd64/Packages", f.index);
        const std::string path = http->root + "/" + dists + "main/binary-amd64/Packages";
        // Only the case of the changed index gets a digest that does not fit; the other gets that
        // of the served file, or it would fail before its path is looked at.
        std::string md5 = f.label == std::string("a changed index") ? md5Of(amd64) : md5File(path);
        http->put(dists + "Release", "MD5Sum:\n " + md5 + " 1 main/binary-amd64/Packages\n");
        http->put("src/escaped.deb", "payload");
        std::vector<std::string> chain;
        BuildMirror record(FileFetcher(http->url("src/"), kTarget), "p/b.inf3", &chain, "p");
        error e = pmtest::caught([&] { record.mirrorContents(); });
        EXPECT_NE(e.message().find(f.message), std::string::npos) << f.label << ": " << e.message();
    }
    // The server's own tree holds escaped.deb on purpose and is left out of the search. Empty
    // output means that no copy arrived elsewhere below kDir.
    EXPECT_EQ(run("find " + kDir + " -name escaped.deb -not -path '*/http/*'"), "");
}

// yum metadata: the documents repomd.xml names, whatever their names; a
// repository without metadata ends the build's mirroring with a warning.
TEST_F(MirrorFetch, YumMetadata) {
    if (!pmtest::have_tool("createrepo_c")) GTEST_SKIP() << "createrepo_c is missing";
    // Three directories are to be read in the order dist, upd, tp. The first and the last get
    // metadata and the one between them has none.
    http->put("src/p/rpm/y.inf3", buildFile("CentOS", "x86_64", "",
                                            component("base", rpmPackage("base")) +
                                                "<updates updates_dir=\"upd\"/>\n"
                                                "<thirdparty thirdparty_dir=\"tp\"/>\n"));
    http->put("src/p/rpm/dist/base-1.0-1.noarch.rpm", "rpm");
    run("mkdir -p " + http->root + "/src/p/rpm/tp && createrepo_c --quiet " + http->root + "/src/p/rpm/dist && " +
        "createrepo_c --quiet " + http->root + "/src/p/rpm/tp");
    std::vector<std::string> chain;
    pmtest::LogCapture log;
    {
        try {
            BuildMirror record(FileFetcher(http->url("src/"), kTarget), "p/rpm/y.inf3", &chain, "p");
            record.mirrorContents();
        } catch (const error& e) {
            ADD_FAILURE() << e.message();
        }
    }
    const std::vector<std::string> got = fetched();
    std::vector<std::string> metadata;
    // createrepo_c chooses the names of the documents, so the test collects whatever was asked for
    // below repodata instead of listing names.
    for (const std::string& f : got)
        if (f.find("/src/p/rpm/dist/repodata/") == 0) metadata.push_back(f);
    const std::string listed = run("ls " + http->root + "/src/p/rpm/dist/repodata | wc -l");
    // ls counts repomd.xml and every document beside it. The output of wc ends in a newline, hence
    // the one added to the number.
    EXPECT_EQ(std::to_string(metadata.size()) + "\n", listed) << "every document and repomd.xml";
    for (const std::string& f : metadata) EXPECT_TRUE(copied(f.substr(5))) << f;
    EXPECT_TRUE(log.has("Warning: repomd not mirrored: ")) << "the updates directory has none";
    // The tp directory does have metadata, so the absence of any request for it shows that the
    // pass stopped at upd and did not just find nothing.
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& f) { return f.find("/tp/") != std::string::npos; }),
              0)
        << "the thirdparty metadata is not tried after the failure";
    // A build file may stay on the chain only while it is worked on. An entry left behind would
    // make a later, harmless include of the same file look like a loop.
    EXPECT_TRUE(chain.empty());
}

TEST_F(MirrorFetch, BrokenBuildFilesAndPatchLists) {
    // A build file that includes itself, directly or through another.
    http->put("src/p/self/b.inf3",
              buildFile("Debian", "x86_64", "", component("x", "") + "<include config=\"./b.inf3\"/>\n"));
    // The way back up with ".." is refused before the loop could close, so the expected message
    // names ../a.inf3 and does not speak of a file that includes itself.
    http->put("src/p/loop/a.inf3",
              buildFile("Debian", "x86_64", "", component("x", "") + "<include config=\"sub/b.inf3\"/>\n"));
    http->put("src/p/loop/sub/b.inf3",
              buildFile("Debian", "x86_64", "", component("y", "") + "<include config=\"../a.inf3\"/>\n"));
    // Names from the build file that would climb out of the mirror.
    http->put("src/p/esc/b.inf3",
              buildFile("Debian", "x86_64", "apt_source=\"no index\"",
                        component("x", "<package name=\"x\" file=\"../../../../escaped.deb\" version=\"1\" "
                                       "release=\"1\" arch=\"amd64\" md5=\"\" buildtime=\"1\" size=\"5\"/>")));
    // An APT repository outside the product's directory.
    http->put("src/p/up/b.inf3", buildFile("Debian", "x86_64", "apt_source=\"../.. bookworm main\"",
                                          component("x", debPackage("x", "0"))));
    // An absolute base must be refused like one that climbs with "..", since both would lead out
    // of the product's directory.
    http->put("src/p/abs/b.inf3", buildFile("Debian", "x86_64", "apt_source=\"/etc/apt bookworm main\"",
                                           component("x", debPackage("x", "0"))));
    http->put("src/escaped.deb", "payload");
    // The expected texts show which check must answer. The first names p/self/b.inf3 although the
    // include says ./b.inf3, so the path has to be normalized before it is compared with the
    // chain. The package in p/esc has an apt_source of only two words, which asks for no index, so
    // the error comes from the package's file name.
    struct Case {
        const char* path;
        const char* message;
    } cases[] = {
        {"p/self/b.inf3", "The build file p/self/b.inf3 includes itself."},
        // ".." never leaves the build's directory: the fetcher refuses it.
        {"p/loop/a.inf3", "../a.inf3"},
        {"p/esc/b.inf3", "../../../../escaped.deb"},
        {"p/up/b.inf3", "'../..'"},
        {"p/abs/b.inf3", "'/etc/apt'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> chain;
        BuildMirror record(FileFetcher(http->url("src/"), kTarget), c.path, &chain, "p");
        error e = pmtest::caught([&] { record.mirrorContents(); });
        // All these faults carry class 1, unlike the class 2 of a request that matches no build.
        EXPECT_EQ(e.eclass, 1) << c.path;
        EXPECT_NE(e.message().find(c.message), std::string::npos) << c.path << ": " << e.message();
    }
    EXPECT_EQ(run("find " + kDir + " -name escaped.deb -not -path '*/http/*'"), "");

    // A patch list of another kind ends the run with the reader's error.
    http->put("src/p/deb/b.inf3", buildFile("Debian", "x86_64", "", component("x", "")));
    // The root element is updates where the list in the Debian test has patches, so the reader
    // fails at the very start of the document.
    http->put("src/p/deb/patches.xml", "<updates/>\n");
    FileFetcher fetcher(http->url("src/"), kTarget);
    BuildManager catalog(&fetcher, "products.inf3");
    Mirror m(fetcher, {{"R1", "b.inf3"}});
    // A null release before the walk must do no harm: the request still has to find its build
    // afterwards, or the patch list would never be read.
    m.visitRelease(nullptr);
    try {
        catalog.accept(m);
        m.doMirror();
        // Reached only when neither call throws, which would mean that the wrong root element was
        // accepted.
        ADD_FAILURE() << "the patch list was taken";
    } catch (const tinybind::err& e) {
        EXPECT_EQ(e.message, "Root element name not match");
    } catch (const error& e) {
        ADD_FAILURE() << e.message();
    }
}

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

const std::string kDir = "/tmp/mirror_test";
const std::string kTarget = kDir + "/target";

std::string md5Of(const std::string& text) {
    return pmtest::lines_of(run("printf '%s' '" + text + "' | md5sum | cut -d' ' -f1")).at(0);
}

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
    return "<build os_name=\"Linux\" os_vendor=\"" + vendor + "\" os_version=\"12\" os_arch=\"" + arch +
           "\" environment=\"\" build_dir=\"dist\" " + attributes +
           ">\n<product id=\"p\"><release id=\"R1\" version=\"1.0\"/></product>\n" + body + "</build>\n";
}

std::string component(const std::string& name, const std::string& packages) {
    return "<component name=\"" + name + "\" description=\"" + name + "\"><keypackages><keypackage name=\"" + name +
           "\"/></keypackages>" + packages + "</component>\n";
}

std::string buildEntry(const std::string& vendor, const std::string& arch, const std::string& config,
                       const std::string& extra = "") {
    return "<build os_name=\"Linux\" os_vendor=\"" + vendor + "\" os_version=\"12\" os_arch=\"" + arch +
           "\" config=\"" + config + "\" " + extra + "/>";
}

// The catalog: product p with releases R1 (builds deb/b.inf3, i686/b.inf3,
// rpm/y.inf3) and R2 (r2/b.inf3), and addon ad for R1 with one Debian build.
std::vector<std::pair<std::string, std::string>> catalogFiles(bool withAddon) {
    std::vector<Rel> releases = {
        {"R1", "1.0", "",
         buildEntry("Debian", "x86_64", "deb/b.inf3", "patches=\"deb/patches.xml\"") +
             buildEntry("Debian", "i686", "i686/b.inf3") + buildEntry("CentOS", "x86_64", "rpm/y.inf3")},
        {"R2", "2.0", "", buildEntry("Debian", "x86_64", "r2/b.inf3")},
    };
    std::vector<std::string> index = {"<product id=\"p\" name=\"P\" reference=\"p/p.inf3\"/>"};
    if (withAddon) index.push_back("<addon id=\"ad\" name=\"Ad\" reference=\"ad/ad.inf3\"/>");
    return {
        {"products.inf3", indexOf(index)},
        {"p/p.inf3", productFile("k", releases)},
        {"ad/ad.inf3",
         "<addon><release id=\"ad\" name=\"Ad\" version=\"1.0\"><compatibility_info>"
         "<compatible product_id=\"p\" from_version=\"1.0\" to_version=\"1.9\"/></compatibility_info>" +
             buildEntry("Debian", "x86_64", "x/a.inf3") + "</release></addon>\n"},
    };
}

std::vector<std::string> configs(const Mirror& m) {
    std::vector<std::string> out;
    for (const Build* b : m.chosenBuilds()) out.push_back(b->config);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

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
        FileFetcher fetcher("http://127.0.0.1:9/", kTarget);
        Mirror mirror(fetcher, c.requests);
        std::string failure;
        try {
            catalog->accept(mirror);
            if (!c.addon) mirror.doMirror();
        } catch (const error& e) {
            failure = e.message();
            EXPECT_EQ(e.eclass, 2) << c.label;
        }
        EXPECT_EQ(failure, c.failure.empty() ? "" : c.failure + "\n") << c.label;
        if (c.failure.empty()) EXPECT_EQ(configs(mirror), c.chosen) << c.label;
    }
}

class MirrorFetch : public ::testing::Test {
protected:
    void SetUp() override {
        Downloader::setTries(1);
        run("rm -rf " + kDir + "/http " + kTarget);
        http.reset(new testsrv::HttpServer(kDir + "/http"));
        for (const auto& f : catalogFiles(true)) http->put("src/" + f.first, f.second);
    }

    // Runs the mirror for the requests; the files fetched, in request order.
    std::vector<std::string> mirror(const Mirror::requests_t& requests) {
        http->clearLog();
        FileFetcher fetcher(http->url("src/"), kTarget);
        BuildManager catalog(&fetcher, "products.inf3");
        http->clearLog();
        Mirror m(fetcher, requests);
        try {
            catalog.accept(m);
            m.doMirror();
        } catch (const error& e) {
            ADD_FAILURE() << e.message();
        }
        return fetched();
    }

    std::vector<std::string> fetched() const {
        std::vector<std::string> out;
        for (const std::string& line : http->requests()) {
            const std::string::size_type sp = line.find(' ');
            out.push_back(line.substr(sp + 1, line.find(' ', sp + 1) - sp - 1));
        }
        return out;
    }

    bool copied(const std::string& path) const { return slurp(http->root + "/src/" + path) == slurp(kTarget + "/" + path); }

    std::unique_ptr<testsrv::HttpServer> http;
};

TEST_F(MirrorFetch, DebianBuildWithIncludePatchesAndIndexes) {
    const std::string md5 = md5Of("base");
    http->put("src/p/deb/b.inf3",
              buildFile("Debian", "x86_64",
                        "apt_source=\"repo bookworm main\" headers_file=\"h.gz\"",
                        component("base", debPackage("base", "4", md5) + debPackage("nosize", "0") +
                                              "<bootstrapper>" + debPackage("boot") + "</bootstrapper>") +
                            "<include config=\"inc/i.inf3\"/>\n"
                            "<updates updates_dir=\"upd\" headers_file=\"u.gz\">" + debPackage("fix") + "</updates>\n"
                            "<thirdparty thirdparty_dir=\"tp\">" + debPackage("other") + "</thirdparty>\n"));
    http->put("src/p/deb/inc/i.inf3",
              buildFile("Debian", "x86_64", "apt_source=\"two words\"", component("extra", debPackage("extra"))));
    http->put("src/ad/x/a.inf3", buildFile("Debian", "x86_64", "apt_repository=\"addon\"",
                                          component("ad", debPackage("ad"))));
    http->put("src/p/deb/patches.xml",
              "<patches><product><patch><package><file name=\"files/p1.bin\"/><shell>true</shell></package>"
              "</patch></product></patches>\n");
    for (const std::string f : {"p/deb/dist/base_1.0-1_amd64.deb", "p/deb/dist/boot_1.0-1_amd64.deb",
                                "p/deb/dist/h.gz", "p/deb/upd/fix_1.0-1_amd64.deb", "p/deb/upd/u.gz",
                                "p/deb/tp/other_1.0-1_amd64.deb", "p/deb/inc/dist/extra_1.0-1_amd64.deb",
                                "ad/x/dist/ad_1.0-1_amd64.deb", "p/deb/files/p1.bin",
                                "repo/dists/bookworm/main/binary-amd64/Packages.gz", "debian/addon/Packages.gz"})
        http->put("src/" + f, f == "p/deb/dist/base_1.0-1_amd64.deb" ? "base" : "content of " + f);

    pmtest::LogCapture log;
    std::vector<std::string> got = mirror({{"R1", "b.inf3"}});
    EXPECT_EQ(got, (std::vector<std::string>{
                       "/src/p/deb/b.inf3",
                       "/src/p/deb/patches.xml",
                       "/src/p/deb/files/p1.bin",
                       "/src/repo/dists/bookworm/main/binary-amd64/Packages.gz",
                       "/src/p/deb/dist/base_1.0-1_amd64.deb",
                       "/src/p/deb/dist/boot_1.0-1_amd64.deb",
                       "/src/p/deb/inc/i.inf3",
                       "/src/p/deb/inc/dist/extra_1.0-1_amd64.deb",
                       "/src/p/deb/dist/h.gz",
                       "/src/p/deb/upd/fix_1.0-1_amd64.deb",
                       "/src/p/deb/upd/u.gz",
                       "/src/p/deb/tp/other_1.0-1_amd64.deb",
                       "/src/ad/x/a.inf3",
                       "/src/debian/addon/Packages.gz",
                       "/src/ad/x/dist/ad_1.0-1_amd64.deb",
                   }));
    EXPECT_TRUE(log.has(msg(msgkey::err_apt_reference))) << "the include's two-word apt_source";
    EXPECT_TRUE(copied("p/deb/dist/base_1.0-1_amd64.deb"));
    EXPECT_TRUE(copied("p/deb/files/p1.bin"));

    // Again: the package whose digest matches its copy is not fetched.
    got = mirror({{"R1", "b.inf3"}});
    EXPECT_EQ(std::count(got.begin(), got.end(), "/src/p/deb/dist/base_1.0-1_amd64.deb"), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), "/src/p/deb/dist/boot_1.0-1_amd64.deb"), 1);
}

TEST_F(MirrorFetch, IndexPathByAptSource) {
    struct Case {
        const char* arch;
        const char* attributes;
        const char* index;  // "" for none
    } cases[] = {
        {"x86_64", "apt_source=\"base suite comp\"", "/src/base/dists/suite/comp/binary-amd64/Packages.gz"},
        {"i686", "apt_source=\"base suite comp\"", "/src/base/dists/suite/comp/binary-i386/Packages.gz"},
        {"x86_64", "apt_source=\"'base' &quot;suite&quot; comp\"", "/src/base/dists/suite/comp/binary-amd64/Packages.gz"},
        {"x86_64", "apt_source=\"base suite\"", ""},
        {"x86_64", "apt_repository=\"stable\"", "/src/debian/stable/Packages.gz"},
    };
    for (const Case& c : cases) {
        SetUp();
        for (const char* f : {"base/dists/suite/comp/binary-amd64/Packages.gz",
                              "base/dists/suite/comp/binary-i386/Packages.gz",
                              "a b/dists/suite/comp/binary-amd64/Packages.gz", "debian/stable/Packages.gz"})
            http->put(std::string("src/") + f, "index");
        // The build's package has no file to fetch: only the index follows.
        http->put("src/p/i686/b.inf3", buildFile("Debian", c.arch, c.attributes, component("x", debPackage("x", "0"))));
        std::vector<std::string> chain;
        try {
            BuildMirror record(FileFetcher(http->url("src/"), kTarget), "p/i686/b.inf3", &chain);
            record.mirrorContents();
        } catch (const error& e) {
            ADD_FAILURE() << e.message();
        }
        std::vector<std::string> want = {"/src/p/i686/b.inf3"};
        if (*c.index) want.push_back(c.index);
        EXPECT_EQ(fetched(), want) << c.arch << " " << c.attributes;
    }
}

// yum metadata: the documents repomd.xml names, whatever their names; a
// repository without metadata ends the build's mirroring with a warning.
TEST_F(MirrorFetch, YumMetadata) {
    if (!pmtest::have_tool("createrepo_c")) GTEST_SKIP() << "createrepo_c is missing";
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
            BuildMirror record(FileFetcher(http->url("src/"), kTarget), "p/rpm/y.inf3", &chain);
            record.mirrorContents();
        } catch (const error& e) {
            ADD_FAILURE() << e.message();
        }
    }
    const std::vector<std::string> got = fetched();
    std::vector<std::string> metadata;
    for (const std::string& f : got)
        if (f.find("/src/p/rpm/dist/repodata/") == 0) metadata.push_back(f);
    const std::string listed = run("ls " + http->root + "/src/p/rpm/dist/repodata | wc -l");
    EXPECT_EQ(std::to_string(metadata.size()) + "\n", listed) << "every document and repomd.xml";
    for (const std::string& f : metadata) EXPECT_TRUE(copied(f.substr(5))) << f;
    EXPECT_TRUE(log.has("Warning: repomd not mirrored: ")) << "the updates directory has none";
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& f) { return f.find("/tp/") != std::string::npos; }),
              0)
        << "the thirdparty metadata is not tried after the failure";
    EXPECT_TRUE(chain.empty());
}

TEST_F(MirrorFetch, BrokenBuildFilesAndPatchLists) {
    // A build file that includes itself, directly or through another.
    http->put("src/p/self/b.inf3",
              buildFile("Debian", "x86_64", "", component("x", "") + "<include config=\"./b.inf3\"/>\n"));
    http->put("src/p/loop/a.inf3",
              buildFile("Debian", "x86_64", "", component("x", "") + "<include config=\"sub/b.inf3\"/>\n"));
    http->put("src/p/loop/sub/b.inf3",
              buildFile("Debian", "x86_64", "", component("y", "") + "<include config=\"../a.inf3\"/>\n"));
    // Names from the build file that would climb out of the mirror.
    http->put("src/p/esc/b.inf3",
              buildFile("Debian", "x86_64", "apt_source=\"no index\"",
                        component("x", "<package name=\"x\" file=\"../../../../escaped.deb\" version=\"1\" "
                                       "release=\"1\" arch=\"amd64\" md5=\"\" buildtime=\"1\" size=\"5\"/>")));
    http->put("src/escaped.deb", "payload");
    struct Case {
        const char* path;
        const char* message;
    } cases[] = {
        {"p/self/b.inf3", "The build file p/self/b.inf3 includes itself."},
        // ".." never leaves the build's directory: the fetcher refuses it.
        {"p/loop/a.inf3", "../a.inf3"},
        {"p/esc/b.inf3", "../../../../escaped.deb"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> chain;
        BuildMirror record(FileFetcher(http->url("src/"), kTarget), c.path, &chain);
        error e = pmtest::caught([&] { record.mirrorContents(); });
        EXPECT_EQ(e.eclass, 1) << c.path;
        EXPECT_NE(e.message().find(c.message), std::string::npos) << c.path << ": " << e.message();
    }
    EXPECT_EQ(run("find " + kDir + " -name escaped.deb -not -path '*/http/*'"), "");

    // A patch list of another kind ends the run with the reader's error.
    http->put("src/p/deb/b.inf3", buildFile("Debian", "x86_64", "", component("x", "")));
    http->put("src/p/deb/patches.xml", "<updates/>\n");
    FileFetcher fetcher(http->url("src/"), kTarget);
    BuildManager catalog(&fetcher, "products.inf3");
    Mirror m(fetcher, {{"R1", "b.inf3"}});
    m.visitRelease(nullptr);
    try {
        catalog.accept(m);
        m.doMirror();
        ADD_FAILURE() << "the patch list was taken";
    } catch (const tinybind::err& e) {
        EXPECT_EQ(e.message, "Root element name not match");
    } catch (const error& e) {
        ADD_FAILURE() << e.message();
    }
}

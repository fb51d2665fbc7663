// The yum metadata source: a repository made by createrepo_c from packages
// built with rpmbuild, read from a directory and over the loopback HTTP
// server; and small hand-written documents for the epoch rules, the
// relation texts and the faults of broken metadata.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/base/Messages.h"
#include "common/base/error.h"
#include "common/packages/Dependency.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "installer/download/Downloader.h"
#include "common/system/tinybind.h"
#include "installer/sources/SourceRepodata.h"
#include "unit/download_servers.h"
#include "unit/package_model_support.h"

namespace {

using pmtest::caught;
using pmtest::run;
using pmtest::slurp;
using pmtest::spit;

// The tests work in separate subdirectories. Only realRepository() clears the whole tree, and the
// hand-written repositories are rebuilt by each test that reads them.
const std::string kDir = "/tmp/repodata_source_test";
// A system for which a package epoch of 0 is dropped from the version, so "0:1.0-1" reads as
// "1.0-1".
const Opsys kDebian("Linux", "Debian", "12", "x86_64", "");

// Joins the relations with "; ". The stream position is 0 only before the first one, so no
// separator leads the text: two relations give "foo >= 1:2-3; bar".
std::string texts(const std::vector<DependencyPtr>& deps) {
    std::ostringstream os;
    for (const DependencyPtr& d : deps) os << (os.tellp() ? "; " : "") << d;
    return os.str();
}

// demo-1.5-2 (epoch 3) with relations of every kind, a directory, a file
// and a ghost file; tool-1.0-1 without conflicts. Built once.
bool realRepository() {
    // The static lambda runs once per process and its result is kept, a failure included, so a
    // missing tool is not looked for again.
    static bool ok = [] {
        if (!pmtest::have_tool("rpmbuild") || !pmtest::have_tool("createrepo_c")) return false;
        const std::string top = kDir + "/rpmbuild";
        run("rm -rf " + kDir + " && mkdir -p " + top + "/SPECS " + kDir + "/repo");
        // Each relation tests one form: "1:0.9-1" has an epoch written out, "tool >= 1.0" has none
        // and comes back as 0:1.0. The %dir and %ghost lines give the file list its directory and
        // ghost entries.
        spit(top + "/SPECS/demo.spec",
             "Name: demo\nEpoch: 3\nVersion: 1.5\nRelease: 2\nSummary: t\nLicense: none\nBuildArch: noarch\n"
             "Provides: demo-api = 2.0\nConflicts: old-demo < 1.0\nObsoletes: demo-legacy <= 1:0.9-1\n"
             "Requires: tool >= 1.0\n%description\nt\n%install\nmkdir -p %{buildroot}/opt/demo\n"
             "echo hi > %{buildroot}/opt/demo/file.txt\ntouch %{buildroot}/opt/demo/ghost.log\n"
             "%files\n%dir /opt/demo\n/opt/demo/file.txt\n%ghost /opt/demo/ghost.log\n");
        spit(top + "/SPECS/tool.spec",
             "Name: tool\nVersion: 1.0\nRelease: 1\nSummary: t\nLicense: none\nBuildArch: noarch\n"
             "%description\nt\n%files\n");
        // rc is overwritten by each command, so the statuses are also gathered in all with OR. A
        // failed demo build then still counts after tool has built.
        int rc = 0, all = 0;
        for (const char* spec : {"demo", "tool"}) {
            // _topdir keeps rpmbuild's working tree inside the test directory instead of the
            // user's home.
            run("rpmbuild --quiet -bb --define '_topdir " + top + "' --define '_build_id_links none' " + top +
                    "/SPECS/" + spec + ".spec >/dev/null 2>&1",
                &rc);
            all |= rc;
        }
        run("cp " + top + "/RPMS/noarch/*.rpm " + kDir + "/repo/ && createrepo_c --quiet " + kDir + "/repo", &rc);
        return (all | rc) == 0;
    }();
    return ok;
}

// A hand-made repository in dir: repomd.xml naming primary.xml and
// filelists.xml, with the given package elements.
void handRepository(const std::string& dir, const std::string& primary, const std::string& filelists) {
    // Deleting the directory first means that a document left by an earlier case, such as a
    // primary.xml.gz, cannot be read in the next one.
    run("rm -rf " + dir + " && mkdir -p " + dir + "/repodata");
    // The "other" entry comes first and names a file that is never written. The reader must choose
    // entries by their type and must not open this one.
    spit(dir + "/repodata/repomd.xml",
         "<repomd><data type=\"other\"><location href=\"repodata/other.xml\"/></data>"
         "<data type=\"primary\"><location href=\"repodata/primary.xml\"/></data>"
         "<data type=\"filelists\"><location href=\"repodata/filelists.xml\"/></data></repomd>\n");
    // The rpm prefix is declared here because the relation elements placed inside use it.
    spit(dir + "/repodata/primary.xml", "<metadata xmlns:rpm=\"r\">" + primary + "</metadata>\n");
    spit(dir + "/repodata/filelists.xml", "<filelists>" + filelists + "</filelists>\n");
}

// The checksum doubles as the package's pkgid, the key by which a filelists entry refers to it.
// Version 3.0, release 1, file time 5 and build time 7 are fixed, and the tests compare against
// them.
std::string package(const std::string& name, const std::string& epoch, const std::string& format,
                    const std::string& sum = "c1", const std::string& size = "10") {
    return "<package type=\"rpm\"><name>" + name + "</name><arch>x86_64</arch><version epoch=\"" + epoch +
           "\" ver=\"3.0\" rel=\"1\"/><checksum type=\"sha256\" pkgid=\"YES\">" + sum +
           "</checksum><time file=\"5\" build=\"7\"/><size package=\"" + size + "\"/>"
           "<location href=\"" + name + ".rpm\"/><format>" + format + "</format></package>";
}

}  // namespace

TEST(RepodataSource, ReadsARealRepositoryLocallyAndOverHttp) {
    // Missing tools skip the test instead of failing it. The call must come before the server is
    // set up, because it wipes kDir and the server's directory lies inside.
    if (!realRepository()) GTEST_SKIP() << "rpmbuild or createrepo_c is missing or failed";
    Downloader::setTries(1);
    testsrv::HttpServer http(kDir + "/http");
    // The "/." copies the contents of repo, not the directory itself, so repodata/ lands directly
    // under the server's root.
    run("cp -r " + kDir + "/repo/. " + http.root + "/");

    struct Case {
        const char* label;
        std::string location;
        std::string demoFile;  // where the package file is read
    } cases[] = {
        {"local", kDir + "/repo", kDir + "/repo/demo-1.5-2.noarch.rpm"},
        {"http", http.url(), kDir + "/target/demo-1.5-2.noarch.rpm"},
    };
    for (const Case& c : cases) {
        // Clearing the target ensures that a package file found there later was downloaded by this
        // case.
        run("rm -rf " + kDir + "/target");
        Repository repo;
        SourceRepodata source(&repo, c.location, "", "", kDir + "/target", kDebian);
        EXPECT_TRUE(source.isRemote());
        // The location is known straight after construction, before any package is read, and is
        // relative to the repository root.
        EXPECT_EQ(source.getPrimaryLocation().find("repodata/"), 0u) << c.label;
        repo.getBriefInfo();
        ASSERT_EQ(repo.size(), 2u) << c.label;
        Package* demo = repo.findNewest("demo");
        Package* tool = repo.findNewest("tool");
        // Stops the test here when either package is missing, since the checks below dereference
        // both pointers.
        ASSERT_TRUE(demo && tool) << c.label;
        EXPECT_EQ(demo->getVersion().toString(), "3:1.5-2");
        EXPECT_EQ(tool->getVersion().toString(), "1.0-1") << "an epoch 0 is no epoch";
        EXPECT_NE(dynamic_cast<RPMPackage*>(demo), nullptr);
        EXPECT_EQ(demo->getTypeLetter(), 'u');
        EXPECT_EQ(std::string(demo->getArch()), "noarch");
        EXPECT_GT(demo->getSize(), 0);
        EXPECT_GT(demo->getBuildTime(), 0u);
        EXPECT_EQ(demo->getFileName(), "demo-1.5-2.noarch.rpm");
        EXPECT_EQ(demo->getSource(), &source);
        EXPECT_EQ(texts(demo->getRequires()), "tool >= 0:1.0") << "an epoch 0 of a relation stays";
        // A search instead of an equality check, because rpmbuild adds provides of its own, such
        // as the package's name and version.
        EXPECT_NE(texts(demo->getProvides()).find("demo-api = 0:2.0"), std::string::npos);
        EXPECT_EQ(texts(demo->getConflicts()), "old-demo < 0:1.0");
        EXPECT_EQ(texts(demo->getObsoletes()), "demo-legacy <= 1:0.9-1");

        // Full information appends the files to the provides already read from the primary
        // document. The count taken here marks where the file entries begin.
        const std::size_t provides = demo->getProvides().size();
        repo.getFullInfo();
        std::vector<std::string> files;
        for (std::size_t i = provides; i < demo->getProvides().size(); ++i) {
            auto* f = dynamic_cast<DependencyFile*>(demo->getProvides()[i].get());
            ASSERT_NE(f, nullptr);
            files.push_back(f->getName() + " " + std::to_string(f->getMode()));
        }
        // The mode tells the entries apart: 16384 for the %dir directory, 0 for the plain file and
        // 40960 for the %ghost file.
        EXPECT_EQ(files, (std::vector<std::string>{"/opt/demo 16384", "/opt/demo/file.txt 0",
                                                   "/opt/demo/ghost.log 40960"}))
            << c.label;

        // For a directory source this only points the file name at the package in place; over HTTP
        // the package is copied into the target directory.
        source.downloadPackage(demo);
        EXPECT_EQ(demo->getFileName(), c.demoFile) << c.label;
        EXPECT_EQ(slurp(c.demoFile), slurp(kDir + "/repo/demo-1.5-2.noarch.rpm")) << c.label;
    }
    // Nothing decompressed is left behind.
    EXPECT_EQ(run("ls /tmp | grep cadrelle_tmp_ || true"), "");
}

TEST(RepodataSource, EpochsAndRelations) {
    const std::string dir = kDir + "/hand";
    // The rpmlib entry must be left out of the requires, an entry without flags must give its bare
    // name, and pre="1" must not show in the text.
    const std::string format =
        "<rpm:provides><rpm:entry name=\"samba\" flags=\"EQ\" epoch=\"0\" ver=\"3.0\" rel=\"1\"/></rpm:provides>"
        "<rpm:requires><rpm:entry name=\"foo\" flags=\"GE\" epoch=\"1\" ver=\"2\" rel=\"3\" pre=\"1\"/>"
        "<rpm:entry name=\"bar\"/><rpm:entry name=\"rpmlib(PayloadIsXz)\" flags=\"LE\" ver=\"5\" rel=\"1\"/>"
        "</rpm:requires>";
    handRepository(dir, package("samba", "0", format), "");
    // Vendor and major version together decide: an epoch 0 stays in the version for CentOS 4 and
    // 5, but is dropped for CentOS 6.10 and for RedHat 4.8.
    struct Case {
        Opsys os;
        const char* version;
    } cases[] = {
        {Opsys("Linux", "CentOS", "4.8", "i686", ""), "0:3.0-1"},
        {Opsys("Linux", "CentOS", "5.11", "x86_64", ""), "0:3.0-1"},
        {Opsys("Linux", "CentOS", "6.10", "x86_64", ""), "3.0-1"},
        {Opsys("Linux", "RedHat", "4.8", "x86_64", ""), "3.0-1"},
    };
    for (const Case& c : cases) {
        Repository repo;
        // All cases read the same documents, so any difference in the version text comes from the
        // system passed here.
        SourceRepodata source(&repo, dir, "", "", kDir + "/target", c.os);
        repo.getBriefInfo();
        ASSERT_EQ(repo.size(), 1u);
        Package* samba = repo.getPackages()[0];
        EXPECT_EQ(samba->getVersion().toString(), c.version) << c.os->vendor << " " << c.os->version;
        EXPECT_EQ(texts(samba->getRequires()), "foo >= 1:2-3; bar");
        EXPECT_EQ(texts(samba->getProvides()), "samba = 0:3.0-1") << "an epoch 0 of a relation stays";
        EXPECT_EQ(samba->getTime(), 5);
        EXPECT_EQ(samba->getBuildTime(), 7u);
        EXPECT_EQ(samba->getSize(), 10);
    }
}

TEST(RepodataSource, BrokenMetadata) {
    const std::string dir = kDir + "/broken";
    // A package that reads without error. The last two cases pair it with a file list that
    // disagrees, once in the pkgid (c9 for c1) and once in the name (b for a), so that the fault
    // arises only when the two documents are matched.
    const std::string ok = package("a", "", "", "c1");
    struct Case {
        const char* label;
        std::string primary, filelists;
        std::string message;  // of the first line
        int eclass;
    } cases[] = {
        {"unknown relation", package("a", "", "<rpm:requires><rpm:entry name=\"x\" flags=\"NE\"/></rpm:requires>"),
         "", "Error in repodata repository '" + dir + "/': Unknown condition 'NE' in dependency description.", 1},
        {"nameless relation", package("a", "", "<rpm:requires><rpm:entry flags=\"EQ\"/></rpm:requires>"), "",
         "Error in repodata repository '" + dir + "/'.\nA dependency name is missing.", 1},
        {"bad size", package("a", "", "", "c1", "12x"), "",
         "Invalid number format in the file " + dir + "/repodata/primary.xml,  Invalid number format.\n.", 1},
        {"unknown pkgid", ok, "<package pkgid=\"c9\" name=\"a\"/>",
         "The repodata configuration files repodata/primary.xml and repodata/filelists.xml contain lists of "
         "packages that do not match.",
         1},
        {"other name", ok, "<package pkgid=\"c1\" name=\"b\"/>",
         "The repodata configuration files repodata/primary.xml and repodata/filelists.xml contain lists of "
         "packages that do not match.",
         1},
    };
    for (const Case& c : cases) {
        handRepository(dir, c.primary, c.filelists);
        Repository repo;
        // Construction succeeds even for broken package documents, as it needs only repomd.xml.
        // The faults appear when getFullInfo() reads primary and filelists.
        SourceRepodata source(&repo, dir, "", "", kDir + "/target", kDebian);
        error e = caught([&] { repo.getFullInfo(); });
        EXPECT_EQ(e.eclass, c.eclass) << c.label;
        // Only the beginning is compared, so text after it may vary. The directory is passed
        // without a closing slash, yet the relation messages show it with one.
        EXPECT_EQ(e.message().substr(0, c.message.size()), c.message) << c.label << ": " << e.message();
    }

    // A file list read for the packages it names; a corrupt gzip document
    // fails as a system error naming the file.
    handRepository(dir, ok, "");
    // Only the reference in repomd.xml changes. The plain primary.xml stays beside the corrupt
    // file, and the source must not fall back to it.
    run("printf 'not gzip' >" + dir + "/repodata/primary.xml.gz && sed -i 's/primary.xml/primary.xml.gz/' " + dir +
        "/repodata/repomd.xml");
    Repository repo;
    SourceRepodata source(&repo, dir, "", "", kDir + "/target", kDebian);
    error e = caught([&] { repo.getBriefInfo(); });
    EXPECT_EQ(e.eclass, 4);
    // rfind with position 0 matches only at the very start, so this is a test for a prefix.
    EXPECT_EQ(e.message().rfind("Unable to extract the file " + dir + "/repodata/primary.xml.gz:", 0), 0u)
        << e.message();
    EXPECT_EQ(run("ls /tmp | grep cadrelle_tmp_ || true"), "");

    // repomd.xml of another kind: the reader's own exception.
    spit(dir + "/repodata/repomd.xml", "<other/>");
    Repository none;
    // Here the constructor itself throws, since repomd.xml is read there, and the exception is
    // tinybind::err instead of the error class used for the other faults.
    EXPECT_THROW(SourceRepodata(&none, dir, "", "", kDir + "/target", kDebian), tinybind::err);
}

// Gzipped documents are unpacked in-process into a directory of root's:
// several gzip members read as one document, while a document that unpacks
// to far more than its compressed size allows (a gzip bomb), or one cut off,
// fails naming the file, and nothing is left in /tmp.
TEST(RepodataSource, GzippedDocumentsUnpackWithinTheirBound) {
    const std::string dir = kDir + "/gzipped";
    const std::string gz = dir + "/repodata/primary.xml.gz";
    // Two packages, so that a reader that stops early would be noticed by a missing "b".
    handRepository(dir, package("a", "", "", "c1") + package("b", "", "", "c2"), "");
    run("sed -i 's/primary.xml\"/primary.xml.gz\"/' " + dir + "/repodata/repomd.xml");
    // P and G stand for the plain and the gzipped document. The first case splits P after 60
    // bytes, inside the opening arch tag of package a, so neither member is a document by itself.
    // The bomb is well-formed XML with 30,000,000 spaces, which deflate shrinks about a
    // thousandfold. The cut at 40 bytes falls after the gzip header, within the data.
    struct Case {
        const char* label;
        std::string make;     // makes gz from primary.xml
        std::string message;  // of the error, "" when it reads
    } cases[] = {
        {"two members", "head -c 60 P | gzip -c >G && tail -c +61 P | gzip -c >>G", ""},
        {"a bomb", "{ printf '<metadata>'; head -c 30000000 /dev/zero | tr '\\0' ' '; printf '</metadata>'; } | gzip -c >G",
         "unpacks to more than"},
        {"cut off", "gzip -c P | head -c 40 >G", "ends inside its compressed data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string command = c.make;
        // The loop ends because the inserted path holds no capital P. It holds no capital G
        // either, so the second loop replaces only the placeholders.
        for (std::size_t at; (at = command.find('P')) != std::string::npos;)
            command.replace(at, 1, dir + "/repodata/primary.xml");
        for (std::size_t at; (at = command.find('G')) != std::string::npos;) command.replace(at, 1, gz);
        run("rm -f " + gz + " && " + command);
        {
            // The inner block destroys the source before /tmp is examined, so files removed by its
            // destructor do not count as left behind.
            Repository repo;
            SourceRepodata source(&repo, dir, "", "", kDir + "/target", kDebian);
            if (c.message.empty()) {
                repo.getBriefInfo();
                EXPECT_NE(repo.findNewest("a"), nullptr);
                EXPECT_NE(repo.findNewest("b"), nullptr);
            } else {
                error e = caught([&] { repo.getBriefInfo(); });
                EXPECT_EQ(e.eclass, 4);
                EXPECT_EQ(e.message().rfind("Unable to extract the file " + gz + ":", 0), 0u) << e.message();
                // The two checks together require the file's name at the start and the particular
                // reason somewhere after it.
                EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
            }
        }
        EXPECT_EQ(run("ls -A /tmp | grep cadrelle_tmp_ || true"), "");
    }
}

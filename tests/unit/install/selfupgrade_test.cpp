// The self-upgrade against the real cache directory (the namespace's own
// /var), a local source directory and a loopback HTTP server. The "new
// installer" is a shell script that answers the version probe and
// otherwise writes its arguments and environment to a file; everything
// that would replace the test process runs in a forked child.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml.h>

#include "common/base/Log.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/base/md5.h"
#include "common/system/Opsys.h"
#include "common/system/tinybind.h"
#include "installer/catalog/BuildManager.h"
#include "installer/download/Downloader.h"
#include "installer/download/FileFetcher.h"
#include "installer/download/SourceUrl.h"
#include "installer/install/SelfUpgrade.h"
#include "installer/options/InstallerInfo.h"
#include "installer/options/Options.h"
#include "installer/options/ProgramArguments.h"
#include "unit/download_servers.h"
#include "unit/file_environment.h"
#include "unit/log_capture.h"
#include "unit/test_files.h"

namespace {

using testutil::slurp;
using testutil::spit;

const std::string kLog = "/tmp/selfupgrade_test.log";
const std::string kCache = "/var/cache/tessaline_installer/";
const std::string kRan = "/tmp/selfupgrade-ran";  // what the stand-in saw
const std::string kSecret = "s3cret-pw";

::testing::Environment* const logEnv = testutil::addFileEnvironment(__FILE__, new testutil::LogEnvironment(kLog));

int sh(const std::string& command) { return std::system(command.c_str()); }

// The stand-in installer of the given version; `padding` bytes of comment
// make it large enough to be caught half-way through a slow download.
std::string standIn(const std::string& version, std::size_t padding = 0) {
    return "#!/bin/sh\n"
           "if [ \"$1\" = --print-version-of-this-binary ]; then echo '  " + version + "  '; exit 0; fi\n"
           "{ echo ARGS; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo ENV; env; } > " + kRan + "\n"
           "exit 7\n" + "#" + std::string(padding, 'x') + "\n";
}

std::string binName() { return SelfUpgrade::get_binary_name(); }
std::string cached(const std::string& version) { return kCache + binName() + "_" + version; }

void freshCache() {
    sh("rm -rf " + kCache + " " + kRan);
    SelfUpgrade::get_cache_dir();
}

// A cached executable with its sum, as download() leaves it.
void putCached(const std::string& version, const std::string& script, const std::string& sum = "") {
    const std::string path = cached(version);
    spit(path, script);
    ::chmod(path.c_str(), 0500);
    spit(path + ".md5sum", sum.empty() ? md5_file(path) : sum);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Runs f in a child and tells how it ended: "exec" when the stand-in ran
// (exit 7), "went on" when f returned, "error: <message>" when it threw.
std::string inChild(const std::function<void()>& f) {
    sh("rm -f " + kRan);
    const pid_t pid = ::fork();
    if (pid == 0) {
        try {
            f();
            ::_exit(3);
        } catch (const error& e) {
            spit("/tmp/selfupgrade-error", e.message());
            ::_exit(4);
        } catch (...) {
            ::_exit(5);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return "signal";
    switch (WEXITSTATUS(status)) {
        case 7: return "exec";
        case 3: return "went on";
        case 4: return "error: " + slurp("/tmp/selfupgrade-error");
        default: return "exit " + std::to_string(WEXITSTATUS(status));
    }
}

// The saved command line of the test "installer": a password on it that
// must never reach the new one's command line.
// The installer runs as self.
void saveArguments(const std::string& self = "/usr/sbin/cadrelle") {
    static std::vector<std::string> args;
    args = {self, "list", "--source", "/srv/src/products.inf3", "--proxy-password", kSecret};
    static std::vector<char*> argv;
    argv.clear();
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    driver::setArguments(static_cast<int>(args.size()), argv.data());
}

// What the entry hands to a restart: the saved arguments less the
// password, and the password apart.
std::vector<std::string> relaunchArguments() { return Options::relaunchArguments(driver::savedArgc, driver::savedArgv); }
void runFromCache() { SelfUpgrade::run_from_cache(relaunchArguments(), kSecret); }

struct SelfUpgradeTest : ::testing::Test {
    void SetUp() override {
        saveArguments();
        SelfUpgrade::requirement() = SelfUpgrade::Requirement();
        freshCache();
    }
};

// ---------------------------------------------------------------- names

TEST(SelfUpgradeNames, BinaryNameForEachSystem) {
    struct Case {
        Opsys os;
        const char* name;
    } cases[] = {
        {Opsys("Linux", "Ubuntu", "18.04.1", "x86_64", ""), "tessaline_installer_Ubuntu_18.04_x86_64"},
        {Opsys("Linux", "Ubuntu", "16.04", "x86_64", ""), "tessaline_installer_Ubuntu_16.04_x86_64"},
        {Opsys("Linux", "CentOS", "6.10", "i686", ""), "tessaline_installer_CentOS_6_i386"},
        {Opsys("Linux", "RedHat", "7..9", "i486", ""), "tessaline_installer_RedHat_7_i386"},
        {Opsys("Linux", "Debian", "9.13", "x86_64", ""), "tessaline_installer_Debian_9.0_x86_64"},
        {Opsys("Linux", "Debian", "12", "aarch64", ""), "tessaline_installer_Debian_12.0_aarch64"},
        {Opsys("FreeBSD", "FreeBSD", "13.2.1", "amd64", ""), "tessaline_installer_FreeBSD_13.2.1_amd64"},
    };
    for (const Case& c : cases) EXPECT_EQ(SelfUpgrade::get_binary_name(c.os), c.name) << c.os->vendor;
}

// A demand for any other version, older or newer, stops the catalog; with
// self-upgrade disabled it is only logged.
TEST(SelfUpgradeNames, DemandedVersionMustEqualTheRunningOne) {
    const std::string running = driver::version();
    struct Case {
        std::string demand;
        bool disabled;
        const char* outcome;
    } cases[] = {
        {running, false, "ok"},     {"3.22.13", false, "need"}, {"99.0.0", false, "need"},
        {"99.0.0", true, "ok"},     {"", false, "ok"},
    };
    for (const Case& c : cases) {
        TiXmlDocument doc;
        doc.Parse(("<vendors><exact_required_cadrelle version=\"" + c.demand + "\"/></vendors>").c_str());
        std::string got = "ok";
        try {
            SelfUpgrade::check_required_CD_version(*doc.RootElement(), c.disabled);
        } catch (const SelfUpgrade::NeedSelfUpgrade&) {
            got = "need";
        }
        EXPECT_EQ(got, c.outcome) << c.demand << (c.disabled ? " disabled" : "");
    }
}

// ---------------------------------------------------------------- cache

TEST_F(SelfUpgradeTest, NewestCachedVersionIsTheNewestAboveTheRunningOne) {
    for (const char* v : {"3.22.13", "3.22.15", "3.22.15.1", "3.30"}) putCached(v, standIn(v));
    sh("mkdir " + cached("9.9.9"));                          // no regular file
    sh("ln -s " + cached("3.22.13") + " " + cached("8.0.0"));  // a link is no candidate
    spit(kCache + "other_installer_7.0.0", "x");
    const std::string dir = kCache;
    EXPECT_EQ(SelfUpgrade::newest_cached_version(dir, binName(), "3.0.0"), "3.22.15");
    EXPECT_EQ(SelfUpgrade::newest_cached_version(dir, binName(), "3.22.15"), "3.22.15");
    // Older ones are never chosen: the running version's own name comes back.
    EXPECT_EQ(SelfUpgrade::newest_cached_version(dir, binName(), "5.3.1"), "5.3.1");
    EXPECT_EQ(SelfUpgrade::get_cached_binary_name(), binName() + "_" + driver::version());
    SelfUpgrade::requirement().version = "3.22.13";
    EXPECT_EQ(SelfUpgrade::get_cached_binary_name(), binName() + "_3.22.13");
}

TEST_F(SelfUpgradeTest, CacheDirectoryIsMadeOwnerOnly) {
    sh("rm -rf " + kCache);
    EXPECT_EQ(SelfUpgrade::get_cache_dir(), kCache);
    struct stat st;
    ASSERT_EQ(::stat(kCache.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(::umask(022), 022u);  // the process umask is back
}

TEST_F(SelfUpgradeTest, Md5sumFileGivesItsFirstWord) {
    spit("/tmp/su.md5sum", "  abc123  file\n");
    EXPECT_EQ(SelfUpgrade::read_md5sum("/tmp/su.md5sum"), "abc123");
    for (const char* content : {"", " \n\t"}) {
        spit("/tmp/su.md5sum", content);
        EXPECT_THROW(SelfUpgrade::read_md5sum("/tmp/su.md5sum"), error);
    }
    EXPECT_THROW(SelfUpgrade::read_md5sum("/tmp/su-missing.md5sum"), error);
}

// What run_from_cache does with each state of the cache: only an intact,
// newer executable that root alone can change is started.
TEST_F(SelfUpgradeTest, RunFromCache) {
    const std::string newer = "6.0.0", running = driver::version();
    struct Case {
        const char* label;
        std::function<void()> setup;
        const char* outcome;
        std::vector<std::string> present, absent;
    } cases[] = {
        {"newer and intact", [&] { putCached(newer, standIn(newer)); }, "exec", {}, {}},
        {"cache directory 0775", [&] {
             putCached(newer, standIn(newer));
             ::chmod(kCache.c_str(), 0775);
         }, "went on", {cached(newer)}, {}},
        {"md5 mismatch", [&] { putCached(newer, standIn(newer), std::string(32, '0')); }, "went on",
         {cached(newer), cached(newer) + ".md5sum"}, {}},
        {"empty md5sum file", [&] {
             putCached(newer, standIn(newer));
             spit(cached(newer) + ".md5sum", "");
         }, "went on", {cached(newer)}, {}},
        {"no md5sum file", [&] {
             putCached(newer, standIn(newer));
             ::unlink((cached(newer) + ".md5sum").c_str());
         }, "went on", {cached(newer)}, {}},
        {"group-writable file", [&] {
             putCached(newer, standIn(newer));
             ::chmod(cached(newer).c_str(), 0570);
         }, "went on", {cached(newer)}, {}},
        {"file of another user", [&] {
             putCached(newer, standIn(newer));
             if (::chown(cached(newer).c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
         }, "went on", {cached(newer)}, {}},
        {"link to an intact file", [&] {
             spit("/tmp/su-real", standIn(newer));
             ::chmod("/tmp/su-real", 0500);
             ::symlink("/tmp/su-real", cached(newer).c_str());
             spit(cached(newer) + ".md5sum", md5_file("/tmp/su-real"));
         }, "went on", {}, {}},
        {"name newer, content not", [&] { putCached(newer, standIn("5.0.0")); }, "went on",
         {cached(newer) + ".md5sum"}, {cached(newer)}},
        {"the running version", [&] { putCached(running, standIn(running)); }, "went on",
         {cached(running) + ".md5sum"}, {cached(running)}},
        {"an older version", [&] { putCached("3.22.13", standIn("3.22.13")); }, "went on",
         {cached("3.22.13"), cached("3.22.13") + ".md5sum"}, {}},
        {"already running from the cache", [&] {
             putCached(newer, standIn(newer));
             saveArguments(cached(newer));
         }, "went on", {cached(newer)}, {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        freshCache();
        saveArguments();
        c.setup();
        EXPECT_EQ(inChild(runFromCache), c.outcome);
        for (const std::string& p : c.present) EXPECT_TRUE(exists(p)) << p;
        for (const std::string& p : c.absent) EXPECT_FALSE(exists(p)) << p;
        if (std::string(c.outcome) != "exec") {
            EXPECT_FALSE(exists(kRan));
        }
    }
}

// The restarted installer gets the saved arguments, never the password on
// its command line: that one travels in the environment only.
TEST_F(SelfUpgradeTest, StartedInstallerGetsTheArgumentsAndThePasswordApart) {
    putCached("6.0.0", standIn("6.0.0"));
    const std::size_t logStart = slurp(kLog).size();
    ASSERT_EQ(inChild(runFromCache), "exec");
    const std::string ran = slurp(kRan);
    const std::string args = ran.substr(0, ran.find("ENV\n"));
    EXPECT_EQ(args, "ARGS\nlist\n--source\n/srv/src/products.inf3\n");
    EXPECT_NE(ran.find("\nCADRELLE_PROXY_PASSWORD=" + kSecret + "\n"), std::string::npos) << ran;
    EXPECT_EQ(slurp(kLog).substr(logStart).find(kSecret), std::string::npos);
}

// ---------------------------------------------------------------- download

// Where the catalog's default binary directory puts the installer: a
// directory beside the catalog, never the catalog's own.
const std::string kSourceBin = "/tmp/su-src/Tessaline_Installer/inst-bin";

struct DownloadTest : SelfUpgradeTest {
    const std::string version = "6.0.0";
    const std::string script = standIn(version);
    std::string md5;

    void SetUp() override {
        SelfUpgradeTest::SetUp();
        sh("rm -rf /tmp/su-src && mkdir -p /tmp/su-src/Tessaline_Installer");
        spit("/tmp/su-src/products.inf3", "<vendors/>");
        spit(kSourceBin, script);
        md5 = md5_file(kSourceBin);
        demand(md5);
    }
    void demand(const std::string& sum, const std::string& dir = "") {
        SelfUpgrade::Requirement& r = SelfUpgrade::requirement();
        r.version = version;
        r.binary_directory = dir.empty() ? "Tessaline_Installer" : dir;
        r.binary_name = "inst-bin";
        r.md5 = sum;
    }
    // Nothing of the new installer is left in the cache.
    void expectCacheEmpty() {
        const std::string listing = [] {
            std::string out;
            std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(("ls -A " + kCache).c_str(), "r"), ::pclose);
            char buf[256];
            while (p && std::fgets(buf, sizeof buf, p.get())) out += buf;
            return out;
        }();
        EXPECT_EQ(listing, "");
    }
    std::string outcome(const std::string& catalogUrl) {
        try {
            SelfUpgrade::download(catalogUrl);
            return "ok";
        } catch (const error& e) {
            return e.message();
        }
    }
};

const char* const kNotFound = "The required version '6.0.0' was not found on the server.";

TEST_F(DownloadTest, LocalSourceGivesACheckedExecutableReadyToRestart) {
    EXPECT_EQ(outcome("/tmp/su-src/products.inf3"), "ok");
    struct stat st;
    ASSERT_EQ(::stat(cached(version).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0500u);
    EXPECT_EQ(slurp(cached(version) + ".md5sum"), md5);
    EXPECT_EQ(slurp(kSourceBin), script);  // the source's file stays

    // The restart starts it; a copy changed after the download is refused
    // and this installer goes on with the error.
    EXPECT_EQ(inChild([] { SelfUpgrade::restart({"/usr/sbin/cadrelle", "list"}, ""); }), "exec");
    EXPECT_EQ(slurp(kRan).substr(0, slurp(kRan).find("ENV\n")), "ARGS\nlist\n");
    EXPECT_EQ(slurp(kRan).find("CADRELLE_PROXY_PASSWORD"), std::string::npos);
    ::chmod(cached(version).c_str(), 0700);
    spit(cached(version), script + "echo tampered\n");
    const std::string refused = inChild([] { SelfUpgrade::restart({"/usr/sbin/cadrelle"}, ""); });
    EXPECT_EQ(refused.rfind("error: Unable to obtain the required version of Orvik Installer: ", 0), 0u) << refused;
    EXPECT_FALSE(exists(kRan));
}

// Each way a download can go wrong ends with the error and leaves nothing
// in the cache: no executable that a later start could pick up.
TEST_F(DownloadTest, FailuresLeaveNothingBehind) {
    struct Case {
        const char* label;
        std::function<void()> setup;
        std::string firstLine;
    } cases[] = {
        {"corrupted copy", [&] { spit(kSourceBin, script + "#corrupted\n"); },
         "The MD5 checksum of the " + kSourceBin + " file does not match"},
        {"wrong version served", [&] {
             spit(kSourceBin, standIn("6.0.1"));
             demand(md5_file(kSourceBin));
         }, "The version 6.0.1 that was downloaded is not suitable"},
        {"not runnable", [&] {
             spit(kSourceBin, "#!/bin/sh\nexit 1\n");
             demand(md5_file(kSourceBin));
         }, "The version  that was downloaded is not suitable"},
        {"missing", [&] { ::unlink(kSourceBin.c_str()); }, "The file " + kSourceBin + " was not found."},
        {"empty sum on the source", [&] {
             demand("");
             spit(kSourceBin + ".md5sum", "\n");
         }, "Unable to download the MD5 sum for the new Orvik Installer binary."},
        {"directory leaving the source", [&] { demand(md5, "../elsewhere/"); },
         "The path '../elsewhere/' given by the installation source leads outside its directory."},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        c.setup();
        const std::string got = outcome("/tmp/su-src/products.inf3");
        EXPECT_NE(got.find(c.firstLine), std::string::npos) << got;
        EXPECT_NE(got.find(kNotFound), std::string::npos) << got;
        expectCacheEmpty();
    }
}

// The catalog's binary directory is a directory beside the catalog, with or
// without a trailing "/"; an installer lying beside the catalog itself is
// not the one meant.
TEST_F(DownloadTest, FetchedFromTheBinaryDirectory) {
    spit("/tmp/su-src/inst-bin", "#!/bin/sh\necho wrong one\n");
    for (const char* dir : {"", "bin", "tools/bin/"}) {
        SCOPED_TRACE(dir);
        freshCache();
        const std::string where = std::string("/tmp/su-src/") + (*dir ? dir : "Tessaline_Installer");
        sh("mkdir -p " + where + " && cp " + kSourceBin + " " + where + "/");
        demand("", dir);
        spit(where + "/inst-bin.md5sum", md5 + "  inst-bin\n");
        EXPECT_EQ(outcome("/tmp/su-src/products.inf3"), "ok");
        EXPECT_EQ(md5_file(cached(version)), md5);
    }
}

TEST_F(DownloadTest, OverHttpWithAndWithoutTheSumInTheCatalog) {
    testsrv::HttpServer http("/tmp/su-http");
    http.put("products.inf3", "<vendors/>");
    http.put("Tessaline_Installer/inst-bin", script);
    http.put("Tessaline_Installer/inst-bin.md5sum", md5 + "  inst-bin\n");

    EXPECT_EQ(outcome(http.url("products.inf3")), "ok");
    EXPECT_EQ(http.requests(), std::vector<std::string>({"GET /Tessaline_Installer/inst-bin 200 -"}));

    // Without a sum in the catalog the source's sum file is read first.
    freshCache();
    http.clearLog();
    demand("");
    EXPECT_EQ(outcome(http.url("products.inf3")), "ok");
    EXPECT_EQ(http.requests(), std::vector<std::string>({"GET /Tessaline_Installer/inst-bin.md5sum 200 -", "GET /Tessaline_Installer/inst-bin 200 -"}));
    EXPECT_EQ(slurp(cached(version) + ".md5sum"), md5);

    // A copy already in the cache with the right sum is not fetched again.
    http.clearLog();
    demand(md5);
    EXPECT_EQ(outcome(http.url("products.inf3")), "ok");
    EXPECT_TRUE(http.requests().empty());

    // A corrupted transfer is refused.
    freshCache();
    http.put("Tessaline_Installer/inst-bin", script + "#corrupted\n");
    const std::string got = outcome(http.url("products.inf3"));
    EXPECT_NE(got.find("does not match"), std::string::npos) << got;
    expectCacheEmpty();
}

// An installer killed half-way through the download leaves no executable
// under the cached name, and the next start runs nothing from the cache.
TEST_F(DownloadTest, CrashDuringTheDownloadLeavesNoHalfWrittenExecutable) {
    testsrv::HttpServer http("/tmp/su-http-slow");
    const std::string big = standIn(version, 600 * 1024);
    http.put("Tessaline_Installer/inst-bin", big);
    demand(md5_file(http.root + "/Tessaline_Installer/inst-bin"));
    const std::string url = http.url("_/slow/products.inf3");

    const pid_t pid = ::fork();
    if (pid == 0) {
        try {
            SelfUpgrade::download(url);
        } catch (...) {
        }
        ::_exit(0);
    }
    // Wait until the transfer has begun, then kill it without warning.
    for (int i = 0; i < 200 && !exists(cached(version) + ".tmp"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the download ended before it was killed";

    EXPECT_FALSE(exists(cached(version)));
    SelfUpgrade::requirement() = SelfUpgrade::Requirement();
    EXPECT_EQ(inChild(runFromCache), "went on");

    // The next attempt completes the job.
    demand(md5_file(http.root + "/Tessaline_Installer/inst-bin"));
    EXPECT_EQ(outcome(http.url("products.inf3")), "ok");
    EXPECT_EQ(md5_file(cached(version)), md5_file(http.root + "/Tessaline_Installer/inst-bin"));
}

// ---------------------------------------------------------------- arguments

TEST_F(SelfUpgradeTest, ArgumentsWithState) {
    const std::string dir = "/tmp/su-catalog";
    sh("rm -rf " + dir + " && mkdir -p " + dir);
    auto product = [](const std::string& id, const std::string& release) {
        return "<product id=\"" + id + "\"><keypackages><keypackage>k-" + id + "</keypackage></keypackages>"
               "<release id=\"" + release + "\" name=\"" + release + "\" version=\"1.0\" upgrade_allowed_from=\"0.1\">"
               "<build os_name=\"Linux\" os_vendor=\"Debian\" os_version=\"12\" os_arch=\"x86_64\" "
               "config=\"b.inf3\"/></release></product>";
    };
    spit(dir + "/products.inf3",
         "<vendors><vendor><products><product id=\"orvik\" name=\"O\" reference=\"o.inf3\"/>"
         "<product id=\"p2\" name=\"P\" reference=\"p2.inf3\"/></products></vendor></vendors>");
    spit(dir + "/o.inf3", product("orvik", "r-o"));
    spit(dir + "/p2.inf3", product("p2", "r-p"));
    const FileFetcher fetcher(dir + "/products.inf3", "/tmp/su-catalog-target");
    checked_autoclean_pointer<BuildManager> catalog;
    try {
        catalog.reset(new BuildManager(&fetcher, ""));
    } catch (const error& e) {
        FAIL() << e.message();
    } catch (const tinybind::err& e) {
        FAIL() << e.message;
    }
    catalog->selectRelease("orvik", "r-o");
    catalog->selectRelease("p2", "r-p");
    checked_autoclean_pointer<BuildManager> none;

    const std::vector<std::string> saved = {"/usr/sbin/cadrelle", "list", "--source", "/srv/src/products.inf3"};
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> out = saved;
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    Downloader::Proxy noHost;
    noHost.user = "u";
    noHost.password = kSecret;
    Downloader::Proxy full = noHost;
    full.host = "proxy.example";
    full.port = 8080;
    Downloader::Proxy noUser = full;
    noUser.user.clear();
    const SourceUrl source("http://mirror.example/products.inf3");

    EXPECT_EQ(SelfUpgrade::get_arguments_with_state("textUI", relaunchArguments(), source, "/tmp/t", noHost, none),
              with({"--source", "http://mirror.example/products.inf3", "--target", "/tmp/t", "--disable-browser",
                    "--set-user-interaction-mode", "textUI"}));
    EXPECT_EQ(SelfUpgrade::get_arguments_with_state("webUI", relaunchArguments(), source, "/tmp/t", full, catalog),
              with({"--source", "http://mirror.example/products.inf3", "--target", "/tmp/t", "--proxy-host",
                    "proxy.example", "--proxy-port", "8080", "--proxy-user", "u", "--select-release-id", "r-o",
                    "--select-product-id", "p2", "--select-release-id", "r-p", "--disable-browser",
                    "--set-user-interaction-mode", "webUI"}));
    EXPECT_EQ(SelfUpgrade::get_arguments_with_state("textUI", relaunchArguments(), source, "/tmp/t", noUser, none),
              with({"--source", "http://mirror.example/products.inf3", "--target", "/tmp/t", "--proxy-host",
                    "proxy.example", "--proxy-port", "8080", "--disable-browser", "--set-user-interaction-mode",
                    "textUI"}));
}

}  // namespace

// The APT configurator against the real apt-get, apt-cache and dpkg, inside
// the private namespaces of nsrun.sh: /etc and /var are copy-on-write
// overlays there, so the lists, keyrings, indexes and the dpkg database the
// tests change are the namespace's own. The machine's own sources are
// replaced by a local "system" repository, and the product repositories are
// local repositories built with dpkg-deb and signed with a throwaway key,
// served from file: and from the loopback HTTP server, through tinyproxy
// when a proxy is set.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/system/Opsys.h"
#include "installer/download/FileFetcher.h"
#include "installer/sources/SourceManager.h"
#include "installer/sysconfig/DebianAPTConfigurator.h"
#include "installer/sysconfig/GpgKeyManager.h"
#include "unit/download_servers.h"
#include "unit/package_model_support.h"
#include "unit/sources/sources_support.h"

namespace {

using pmtest::caught;
using pmtest::run;
using pmtest::slurp;
using pmtest::spit;

const std::string kDir = "/tmp/apt_configurator_test";
const std::string kSrc = kDir + "/src/";
const std::string kTemporary = "/etc/apt/sources.list.d/50kl_cadrelle.list";
const std::string kPersistent = "/etc/apt/sources.list.d/orvik.list";
// Read after every other part: says whether apt keeps a binary cache.
const std::string kCacheSetting = "/etc/apt/apt.conf.d/zz-cadrelle-test-cache";

std::string fixture(const std::string& name) {
    return std::string(CADRELLE_SOURCE_DIR) + "/tests/fixtures/sysconfig/" + name;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// /etc and /var are the namespace's overlays.
bool inPrivateApt() {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    bool etc = false, var = false;
    while (std::getline(in, line)) {
        if (line.find(" /etc ") != std::string::npos && line.find(" - overlay ") != std::string::npos) etc = true;
        if (line.find(" /var ") != std::string::npos && line.find(" - overlay ") != std::string::npos) var = true;
    }
    return etc && var && testsrv::inTestNamespace();
}

void package(const std::string& name, const std::string& version) {
    const std::string dir = kDir + "/pkg/" + name;
    run("mkdir -p " + dir + "/DEBIAN");
    spit(dir + "/DEBIAN/control", "Package: " + name + "\nVersion: " + version +
                                      "\nArchitecture: all\nMaintainer: Test <test@example.invalid>\n"
                                      "Description: test package\n");
}

// The repositories and the key, once per test program.
struct World {
    bool ok = false;
    std::string key;  // armored public key of the product repositories
};

const World& world() {
    static World w = [] {
        World w;
        run("rm -rf " + kDir + " && mkdir -p " + kDir + "/pkg && mkdir -m 700 " + kDir + "/gnupg");
        run("gpg --batch --homedir " + kDir + "/gnupg --pinentry-mode loopback --passphrase '' --quick-gen-key "
            "'Orvik Test Repository <repo@orvik-panel.example>' rsa2048 sign never >/dev/null 2>&1");
        w.key = run("gpg --batch --homedir " + kDir + "/gnupg --armor --export 2>/dev/null");
        package("orvik-demo", "1.0-1");
        package("orvik-stable", "2.0-1");
        package("plain-demo", "3.0-1");
        package("sys-base", "12.0-1");
        const std::string make = fixture("make_apt_repo.sh") + " ";
        const std::string repo = kSrc + "products/deb/repo";
        int rc = 0, all = 0;
        run(make + repo + " orvik " + kDir + "/gnupg Orvik 1.0 main " + kDir + "/pkg/orvik-demo 2>&1", &rc);
        all |= rc;
        run(make + repo + " stable " + kDir + "/gnupg Orvik 1.0 main " + kDir + "/pkg/orvik-stable 2>&1", &rc);
        all |= rc;
        run(make + kSrc + "products/deb/plain plain - Orvik 1.0 main " + kDir + "/pkg/plain-demo 2>&1", &rc);
        all |= rc;
        // The "system" repository: Debian 12 with the main and contrib
        // sections, so the release check finds the running release.
        run(make + kDir + "/system bookworm - Debian 12 'main contrib' " + kDir + "/pkg/sys-base 2>&1", &rc);
        all |= rc;
        w.ok = all == 0 && w.key.find("BEGIN PGP PUBLIC KEY BLOCK") != std::string::npos;
        return w;
    }();
    return w;
}

class AptConfigurator : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inPrivateApt()) GTEST_SKIP() << "needs the private namespaces of nsrun.sh";
        if (!pmtest::have_tool("apt-get") || !pmtest::have_tool("dpkg-scanpackages") || !pmtest::have_tool("gpg"))
            GTEST_SKIP() << "apt, dpkg-dev or gpg is missing";
        ASSERT_TRUE(world().ok) << "the test repositories could not be built";
        // Only the local system repository; no lists or product files of an
        // earlier test.
        run("rm -rf /etc/apt/sources.list.d/* /etc/apt/sources.list.cd_back /var/lib/apt/lists/* "
            "/etc/apt/keyrings/orvik-* " + kCacheSetting);
        spit("/etc/apt/sources.list", "deb [trusted=yes] file://" + kDir + "/system bookworm main contrib\n");
        settings.os = Opsys("Linux", "Debian", "12.11", "x86_64", "");
        settings.skipGpgCheck = false;
        settings.proxy = Downloader::Proxy();
    }

    // A build whose catalog names the temporary source "repo orvik main" and
    // the persistent "repo stable main", signed with the world's key.
    std::shared_ptr<Build> productBuild(const std::string& attributes = "", bool gpgcheck = true) {
        auto build = srctest::makeBuild(kDir + "/build.xml", "products/deb/build.inf3",
                                        "build_dir=\"dist\" " +
                                            (attributes.empty() ? std::string("apt_source=\"repo orvik main\" "
                                                                              "persistent_apt_source=\"repo stable main\"")
                                                                : attributes));
        build->base_dir = "products/deb";
        build->gpgcheck = gpgcheck;
        build->gpg_public_key = gpgcheck ? world().key : "";
        return build;
    }

    std::unique_ptr<DebianAPTConfigurator> make(const std::string& location, const std::shared_ptr<Build>& build) {
        manager.reset(new SourceManager(&repo, false));
        manager->addBuildSource(FileFetcher(location, kDir + "/target"), build);
        builds.push_back(build);  // the catalog owns the builds; sources only refer to them
        return std::unique_ptr<DebianAPTConfigurator>(
            new DebianAPTConfigurator(location, manager.get(), &repo, settings));
    }

    // The file named by the prefix "APT_CONFIG='<file>' ".
    static std::string configFileOf(const DebianAPTConfigurator& c) {
        const std::string prefix = c.aptCommandPrefix();
        EXPECT_EQ(prefix.rfind("APT_CONFIG='", 0), 0u) << prefix;
        return prefix.size() > 14 ? prefix.substr(12, prefix.size() - 14) : std::string();
    }

    std::string candidate(DebianAPTConfigurator& c, const std::string& name) {
        Package* p = c.getAvailablePackage(name);
        return p ? p->getVersion().toString() : "(none)";
    }

    Repository repo;
    std::vector<std::shared_ptr<Build>> builds;
    std::unique_ptr<SourceManager> manager;
    DebianAPTConfigurator::Settings settings;
};

}  // namespace

TEST(AptSourceLine, FromTheUpdateSource) {
    struct Case {
        const char* location;
        const char* base;
        const char* source;
        const char* line;
    } cases[] = {
        {"/srv/mirror/", "rel", "dists/x stable main", "deb file:///srv/mirror/rel/dists/x stable main"},
        {"/srv/mirror/", "", "repo orvik main", "deb file:///srv/mirror/repo orvik main"},
        {"http://m.example/orvik/products.inf3", "p", "repo orvik main", "deb http://m.example/orvik/p/repo orvik main"},
        // The catalog lies below the directory the source text starts from.
        {"http://m.example/pub/debian/products.inf3", "", "x/debian bookworm main",
         "deb http://m.example/pub/x/debian bookworm main"},
    };
    DebianAPTConfigurator::Settings settings;
    for (const Case& c : cases) {
        Repository repo;
        SourceManager manager(&repo, false);
        DebianAPTConfigurator conf(c.location, &manager, &repo, settings);
        EXPECT_EQ(conf.getSourceLine(c.source, c.base), c.line) << c.location;
    }
}

// Configure, check, candidates and commit against real apt: apt takes the
// product's packages only because the lines name the product keyring.
TEST_F(AptConfigurator, ConfigureCandidatesAndCommit) {
    auto conf = make(kSrc, productBuild());
    EXPECT_THROW(conf->getAvailablePackage("orvik-demo"), error);  // before configuration
    pmtest::LogCapture log;
    conf->configureSystem();
    EXPECT_THROW(conf->configureSystem(), error);

    const std::string keyring = AptGpgKeyManager::keyringPath(world().key);
    EXPECT_TRUE(exists(keyring));
    EXPECT_EQ(slurp(kTemporary), "## This is temporary appended by Cadrelle for \n"
                                 "## specify source of product's packages for APT.\n"
                                 "deb [signed-by=" + keyring + "] file://" + kSrc + "products/deb/repo orvik main\n");
    EXPECT_EQ(slurp(kPersistent), "## Persistent repositories for Orvik Products.\n"
                                  "deb [signed-by=" + keyring + "] file://" + kSrc + "products/deb/repo stable main\n");
    EXPECT_TRUE(conf->allRepositoriesSigned());
    EXPECT_EQ(conf->checkConfiguration(), "");
    EXPECT_TRUE(slurp("/var/lib/dpkg/arch").find("i386") != std::string::npos);
    EXPECT_TRUE(log.has("Warning: not connected 'non-free' repository section"));
    EXPECT_FALSE(log.has("Warning: not connected 'contrib' repository section"));

    conf->prepareAvailablePackagesList({"orvik-demo", "no-such-package", "bad;name"});
    EXPECT_EQ(candidate(*conf, "orvik-demo"), "1.0-1");
    Package* demo = conf->getAvailablePackage("orvik-demo");
    EXPECT_EQ(demo->getTypeLetter(), 'u');
    EXPECT_NE(dynamic_cast<DebPackage*>(demo), nullptr);
    EXPECT_EQ(candidate(*conf, "no-such-package"), "(none)");
    EXPECT_TRUE(log.has("package 'no-such-package' is present in cache but NULL"));
    EXPECT_EQ(candidate(*conf, "orvik-stable"), "2.0-1");  // not prepared: asked alone
    EXPECT_EQ(candidate(*conf, "x;touch " + kDir + "/pwned"), "(none)");
    EXPECT_FALSE(exists(kDir + "/pwned"));

    conf->setCommitChanges();
    conf->removeTemporary();
    conf->finishPersistent();
    EXPECT_FALSE(exists(kTemporary));
    EXPECT_TRUE(exists(kPersistent));
    EXPECT_FALSE(exists(kPersistent + ".cd_back"));
}

TEST_F(AptConfigurator, RollbackRestoresOnceAndForAll) {
    // An earlier persistent list comes back, also when the object is ended
    // again after its roll-back (the console's step back does that).
    spit(kPersistent, "## earlier\n");
    auto conf = make(kSrc, productBuild());
    conf->configureSystem();
    EXPECT_NE(slurp(kPersistent), "## earlier\n");
    EXPECT_EQ(slurp(kPersistent + ".cd_back"), "## earlier\n");
    conf->setCommitChanges();
    conf->rollback();
    EXPECT_EQ(slurp(kPersistent), "## earlier\n");
    EXPECT_FALSE(exists(kPersistent + ".cd_back"));
    conf->rollback();
    conf->removeTemporary();
    conf->finishPersistent();
    EXPECT_EQ(slurp(kPersistent), "## earlier\n");
    EXPECT_FALSE(exists(kTemporary));

    // Without an earlier list, the roll-back deletes the one the run wrote.
    run("rm -f " + kPersistent);
    auto second = make(kSrc, productBuild());
    second->configureSystem();
    EXPECT_TRUE(exists(kPersistent));
    second->removeTemporary();
    second->finishPersistent();
    EXPECT_FALSE(exists(kPersistent));

    // A configurator that never configured touches nothing.
    spit(kPersistent, "## untouched\n");
    auto idle = make(kSrc, productBuild());
    idle->removeTemporary();
    idle->finishPersistent();
    EXPECT_EQ(slurp(kPersistent), "## untouched\n");
}

// A run killed between writing its lists and settling them leaves its own
// persistent list beside the backup of the original, or beside the mark that
// there was none. The next run starts from the original: its roll-back must
// not keep the killed run's list, and its commit leaves no mark behind.
TEST_F(AptConfigurator, AnInterruptedRunIsUndoneByTheNext) {
    struct Case {
        const char* label;
        const char* original;  // null: there was no persistent list
        bool commit;
        const char* after;     // null: no list afterwards; "new": this run's list
    } cases[] = {
        {"no original, rolled back", nullptr, false, nullptr},
        {"no original, committed", nullptr, true, "new"},
        {"an original, rolled back", "## earlier\n", false, "## earlier\n"},
        {"an original, committed", "## earlier\n", true, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        run("rm -f " + kPersistent + "* " + kTemporary);
        if (c.original) {
            spit(kPersistent + ".cd_back", c.original);
        } else {
            spit(kPersistent + ".cd_new", "");
        }
        spit(kPersistent, "## the killed run's list\n");
        spit(kTemporary, "## the killed run's temporary list\n");

        auto conf = make(kSrc, productBuild());
        conf->configureSystem();
        const std::string written = slurp(kPersistent);
        EXPECT_NE(written, "## the killed run's list\n");
        // The state this run would leave if it were killed now.
        EXPECT_EQ(exists(kPersistent + ".cd_back"), c.original != nullptr);
        EXPECT_EQ(exists(kPersistent + ".cd_new"), c.original == nullptr);
        if (c.original) EXPECT_EQ(slurp(kPersistent + ".cd_back"), c.original);

        if (c.commit) conf->setCommitChanges();
        conf->removeTemporary();
        conf->finishPersistent();
        if (!c.after)
            EXPECT_FALSE(exists(kPersistent));
        else
            EXPECT_EQ(slurp(kPersistent), std::string(c.after) == "new" ? written : std::string(c.after));
        EXPECT_FALSE(exists(kPersistent + ".cd_back"));
        EXPECT_FALSE(exists(kPersistent + ".cd_new"));
        EXPECT_FALSE(exists(kTemporary));
    }
}

// A dry run or a failed run leaves dpkg's architectures as they were: the
// roll-back takes back the i386 this run registered, but not one that was
// there before, not after a commit, and not while a package of it is
// installed; the next run takes back the registration of a killed run.
TEST_F(AptConfigurator, RegisteredArchitectureGoesWithTheRollBack) {
    const std::string deb = kDir + "/orvik-arch_1.0-1_i386.deb";
    if (!exists(deb)) {
        const std::string dir = kDir + "/pkg-i386/orvik-arch";
        run("mkdir -p " + dir + "/DEBIAN");
        spit(dir + "/DEBIAN/control",
             "Package: orvik-arch\nVersion: 1.0-1\nArchitecture: i386\n"
             "Maintainer: Test <test@example.invalid>\nDescription: test package\n");
        run("dpkg-deb --root-owner-group --build " + dir + " " + deb + " >/dev/null");
    }
    const std::string mark = kPersistent + ".cd_arch";
    auto foreign = [] { return run("dpkg --print-foreign-architectures"); };
    struct Case {
        const char* label;
        const char* before;  // "none", "registered", or "killed": a killed run's registration and mark
        bool i386Package;    // a package of i386 installed during the run
        bool commit;
        const char* after;  // the foreign architectures afterwards
    } cases[] = {
        {"not there before, rolled back", "none", false, false, ""},
        {"not there before, committed", "none", false, true, "i386\n"},
        {"there before, rolled back", "registered", false, false, "i386\n"},
        {"an i386 package installed, rolled back", "none", true, false, "i386\n"},
        {"a killed run's, rolled back", "killed", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        run("dpkg --purge orvik-arch:i386 >/dev/null 2>&1; dpkg --remove-architecture i386 2>/dev/null");
        run("rm -f " + kPersistent + "*");
        const std::string before = c.before;
        if (before != "none") run("dpkg --add-architecture i386");
        if (before == "killed") spit(mark, "i386\n");
        ASSERT_EQ(foreign(), before == "none" ? "" : "i386\n");

        pmtest::LogCapture log;
        auto conf = make(kSrc, productBuild());
        conf->configureSystem();
        EXPECT_EQ(foreign(), "i386\n");
        EXPECT_EQ(log.has("taking back the i386 architecture registered by an interrupted run"),
                  before == "killed");
        // What tells a kill of this run to the next one.
        EXPECT_EQ(exists(mark), before != "registered");
        if (c.i386Package) run("dpkg -i " + deb + " >/dev/null");
        if (c.commit) conf->setCommitChanges();
        conf->removeTemporary();
        conf->finishPersistent();
        EXPECT_EQ(foreign(), c.after);
        EXPECT_FALSE(exists(mark));
        EXPECT_EQ(log.has("Warning: the i386 architecture is kept: "), c.i386Package) << log.text();
    }
    run("dpkg --purge orvik-arch:i386 >/dev/null 2>&1");
}

// An unsigned product repository is refused; with skip-gpg-check its lines
// are trusted, with a warning, and apt installs from it.
TEST_F(AptConfigurator, UnsignedRepository) {
    auto build = productBuild("apt_source=\"plain plain main\"", false);
    auto conf = make(kSrc, build);
    error e = caught([&] { conf->configureSystem(); });
    EXPECT_EQ(e.eclass, 1);
    EXPECT_NE(e.message().find("is not signed"), std::string::npos) << e.message();
    EXPECT_FALSE(exists(kTemporary));
    EXPECT_FALSE(conf->isInitialised());

    settings.skipGpgCheck = true;
    auto allowed = make(kSrc, build);
    pmtest::LogCapture log;
    allowed->configureSystem();
    EXPECT_TRUE(log.has("Warning: package signatures of the product repositories are not checked"));
    EXPECT_EQ(slurp(kTemporary).find("deb [trusted=yes] file://" + kSrc + "products/deb/plain plain main\n") !=
                  std::string::npos,
              true)
        << slurp(kTemporary);
    EXPECT_FALSE(allowed->allRepositoriesSigned());
    EXPECT_EQ(candidate(*allowed, "plain-demo"), "3.0-1");
}

// A source location with a login: the lists name the address alone, and
// the login goes to apt in files of root's alone that follow their lists:
// the temporary one goes with the temporary list, the persistent one is
// committed or rolled back with the persistent list, and a killed run's is
// undone by the next.
TEST_F(AptConfigurator, TheLoginOfTheSourceGoesWithItsLists) {
    const std::string temporaryLogin = "/etc/apt/auth.conf.d/50kl_cadrelle.conf";
    const std::string persistentLogin = "/etc/apt/auth.conf.d/orvik.conf";
    const std::string login = "machine http://127.0.0.1:9 login cad-user password p@ss:w\n";
    struct Case {
        const char* label;
        const char* earlier;  // the persistent login before the run; null: none
        bool killedBefore;    // a killed run left its login and the backup
        bool commit;
        const char* after;    // null: no persistent login afterwards
    } cases[] = {
        {"none before, committed", nullptr, false, true, login.c_str()},
        {"none before, rolled back", nullptr, false, false, nullptr},
        {"one before, rolled back", "machine old login old\n", false, false, "machine old login old\n"},
        {"one before, committed", "machine old login old\n", false, true, login.c_str()},
        {"a killed run's, rolled back", "machine old login old\n", true, false, "machine old login old\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        run("rm -rf /etc/apt/auth.conf.d " + kPersistent + "* " + kTemporary);
        if (c.earlier) {
            run("mkdir -p /etc/apt/auth.conf.d");
            spit(persistentLogin, c.earlier);
        }
        if (c.killedBefore) {
            spit(persistentLogin + ".cd_back", c.earlier);
            spit(persistentLogin, "machine killed login killed\n");
            spit(kPersistent + ".cd_new", "");
        }
        auto conf = make("http://cad-user:p%40ss%3Aw@127.0.0.1:9/mirror/", productBuild());
        conf->configureSystem();
        for (const std::string& list : {kTemporary, kPersistent}) {
            EXPECT_NE(slurp(list).find("http://127.0.0.1:9/mirror/products/deb/repo"), std::string::npos) << list;
            EXPECT_EQ(slurp(list).find("cad-user"), std::string::npos) << list;
        }
        for (const std::string& file : {temporaryLogin, persistentLogin}) {
            struct stat st;
            ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
            EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
            EXPECT_EQ(slurp(file), login) << file;
        }
        if (c.commit) conf->setCommitChanges();
        conf->removeTemporary();
        conf->finishPersistent();
        EXPECT_FALSE(exists(temporaryLogin));
        if (c.after) {
            EXPECT_EQ(slurp(persistentLogin), c.after);
        } else {
            EXPECT_FALSE(exists(persistentLogin));
        }
        EXPECT_FALSE(exists(persistentLogin + ".cd_back"));
    }
}

// A line end in a catalog value would add a line of its own to the list.
TEST_F(AptConfigurator, ControlCharactersInCatalogValuesAreRefused) {
    spit(kPersistent, "## earlier\n");
    for (const char* attributes :
         {"apt_source=\"repo orvik main&#x0A;deb [trusted=yes] file:///evil x y\"",
          "apt_source=\"repo orvik main&#x0D;\"", "persistent_apt_source=\"repo&#x09;stable main\""}) {
        auto conf = make(kSrc, productBuild(attributes));
        error e = caught([&] { conf->configureSystem(); });
        EXPECT_EQ(e.eclass, 1) << attributes;
        EXPECT_NE(e.message().find("control characters"), std::string::npos) << e.message();
        EXPECT_FALSE(exists(kTemporary)) << attributes;
        EXPECT_EQ(slurp(kPersistent), "## earlier\n");
        EXPECT_FALSE(exists(kPersistent + ".cd_back"));
    }
}

TEST_F(AptConfigurator, ReleaseOfTheSystemNotServed) {
    auto conf = make(kSrc, productBuild());
    run("apt-get update >/dev/null 2>&1");
    settings.os = Opsys("Linux", "Debian", "11.4", "x86_64", "");
    DebianAPTConfigurator other(kSrc, manager.get(), &repo, settings);
    error e = caught([&] { other.checkSourceForCurrentRelease(); });
    EXPECT_NE(e.message().find("Not found source for system packages (release 11.4) in APT software sources "
                               "configuration:\n"),
              std::string::npos)
        << e.message();
    EXPECT_NE(e.message().find("release v=12,o=Debian"), std::string::npos);
}

// The proxy with its login reaches apt through a private configuration file
// with user and password percent-encoded; the installer's own environment
// and the command lines never carry it.
TEST_F(AptConfigurator, ProxyThroughAPrivateAptConfiguration) {
    testsrv::HttpServer http(kDir + "/http");
    run("cp -r " + kSrc + "products " + http.root + "/");
    testsrv::Proxy proxy(kDir + "/proxy", "cad", "secret9");
    settings.proxy.host = "127.0.0.1";
    settings.proxy.port = proxy.port;
    settings.proxy.user = "cad";
    settings.proxy.password = "secret9";
    const char* before = std::getenv("http_proxy");

    pmtest::LogCapture log;
    std::string configFile;
    {
        auto conf = make(http.url("products.inf3"), productBuild());
        conf->configureSystem();
        configFile = configFileOf(*conf);
        struct stat st;
        ASSERT_EQ(::stat(configFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(candidate(*conf, "orvik-demo"), "1.0-1");
        conf->removeTemporary();
        conf->finishPersistent();
    }
    EXPECT_FALSE(exists(configFile));
    // apt went through the proxy, logged in.
    EXPECT_NE(slurp(proxy.log).find("products/deb/repo/dists/orvik/InRelease"), std::string::npos) << slurp(proxy.log);
    EXPECT_FALSE(http.requests().empty());
    EXPECT_EQ(std::getenv("http_proxy"), before);
    EXPECT_FALSE(log.has("secret9")) << "the password stays out of the log";

    // Characters that mean something in a URL stay data.
    settings.proxy.port = testsrv::freePort();
    settings.proxy.user = "us er";
    settings.proxy.password = "p@ss:w/rd\"q";
    auto conf = make(kSrc, productBuild());
    conf->configureSystem();
    EXPECT_NE(slurp(configFileOf(*conf)).find("Acquire::http::Proxy \"http://us%20er:p%40ss%3Aw%2Frd%22q@127.0.0.1:" +
                                              std::to_string(settings.proxy.port) + "/\";"),
              std::string::npos)
        << slurp(configFileOf(*conf));
}

// Where apt keeps no binary cache, every apt command of the run would
// rebuild it from the whole index: the run keeps one of its own in a
// directory only root can enter, gone with the configurator. apt's own
// configuration stays as it was, and a cache that the dpkg status has
// outdated is rebuilt, not used.
TEST_F(AptConfigurator, BinaryCacheOfTheRunWhereAptKeepsNone) {
    spit(kCacheSetting, "Dir::Cache::pkgcache \"\";\n");
    // Left by a killed run, root's; another user's is not the run's to remove.
    run("mkdir -p /tmp/cadrelle-apt-cache.killed /tmp/cadrelle-apt-cache.users && "
        "touch /tmp/cadrelle-apt-cache.killed/pkgcache.bin && chown 65534 /tmp/cadrelle-apt-cache.users");
    const std::string configBefore = run("apt-config dump");
    const std::string partsBefore = run("ls -l --time-style=full-iso /etc/apt/apt.conf.d; cat /etc/apt/apt.conf.d/*");

    std::string cache, directory;
    {
        auto conf = make(kSrc, productBuild());
        conf->configureSystem();
        cache = conf->binaryCache();
        ASSERT_FALSE(cache.empty());
        directory = cache.substr(0, cache.rfind('/'));
        struct stat st;
        ASSERT_EQ(::stat(directory.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_TRUE(exists(cache)) << "apt-get update of the run writes it";
        EXPECT_FALSE(exists("/tmp/cadrelle-apt-cache.killed"));
        EXPECT_TRUE(exists("/tmp/cadrelle-apt-cache.users"));
        EXPECT_EQ(conf->aptCommand("apt-cache"), "apt-cache -o Dir::Cache::pkgcache='" + cache + "' ");
        EXPECT_EQ(candidate(*conf, "orvik-demo"), "1.0-1");

        // dpkg changes the status behind the cache, each way: apt sees it.
        const std::string policy = conf->aptCommand("apt-cache") + "policy sys-base";
        run(conf->aptCommand("apt-get") + "install -y sys-base >/dev/null 2>&1");
        EXPECT_NE(run(policy).find("Installed: 12.0-1"), std::string::npos) << run(policy);
        run("dpkg --purge sys-base >/dev/null 2>&1");
        EXPECT_NE(run(policy).find("Installed: (none)"), std::string::npos) << run(policy);
        conf->removeTemporary();
        conf->finishPersistent();
    }
    EXPECT_FALSE(exists(directory));
    EXPECT_EQ(run("apt-config dump"), configBefore);
    EXPECT_EQ(run("ls -l --time-style=full-iso /etc/apt/apt.conf.d; cat /etc/apt/apt.conf.d/*"), partsBefore);

    // apt keeps its own: the run uses that one and adds nothing.
    spit(kCacheSetting, "Dir::Cache::pkgcache \"pkgcache.bin\";\n");
    auto conf = make(kSrc, productBuild());
    conf->configureSystem();
    EXPECT_EQ(conf->binaryCache(), "");
    EXPECT_EQ(conf->aptCommand("apt-get"), "apt-get ");
}

// The yum configurator with its paths pointed into a scratch directory: the
// repository files and their backups byte for byte, the keys it imports
// (a recording key manager), and its yum commands against a stand-in "yum"
// that answers "info" from a canned listing and records its arguments. The
// check run goes to a stand-in script with the exit codes of the real one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "common/base/Messages.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"
#include "installer/download/FileFetcher.h"
#include "installer/sources/SourceManager.h"
#include "installer/sources/SourceOrvik.h"
#include "installer/sysconfig/GpgKeyManager.h"
#include "installer/sysconfig/YumConfigurator.h"
#include "unit/error_support.h"
#include "unit/package_model_support.h"
#include "unit/sources/sources_support.h"

namespace {

using pmtest::run;
using pmtest::slurp;
using pmtest::spit;
using testutil::caught;

const std::string kDir = "/tmp/yum_configurator_test";
const std::string kRepos = kDir + "/yum.repos.d/";
const std::string kTemporary = kRepos + "cadrelle-sources.repo";
const std::string kScript = kDir + "/bin/yum_install";
const std::string kYum = kDir + "/yum";
const std::string kYumArgs = kDir + "/yum.args";
const std::string kYumOutput = kDir + "/yum.out";

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

struct Keys : GpgKeyManager {
    explicit Keys(std::vector<std::string>* imported) : imported(imported) {}
    void importKey(const std::string& key) override { imported->push_back(key); }
    std::vector<std::string>* imported;
};

const char* const kHeader =
    "\n## This is a temporary yum configuration file added by Orvik Installer.\n"
    "## It specifies sources of products' packages for yum.\n";

class YumConfiguratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        run("rm -rf " + kDir + " && mkdir -p " + kRepos);
        imported.clear();
        // yum info: the canned listing, and every call's arguments, one per
        // line, then a blank line.
        spit(kYum, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >>" + kYumArgs + "\necho >>" + kYumArgs +
                       "\ncat " + kYumOutput + " 2>/dev/null\n");
        run("chmod 755 " + kYum);
        settings.skipGpgCheck = false;
        settings.tries = 4;
        settings.repoDirectory = kRepos;
        settings.scriptPath = kScript;
        settings.yumPath = kYum;
        settings.yumProgram = kYum;
        settings.keyManager = [this] { return std::unique_ptr<GpgKeyManager>(new Keys(&imported)); };
        manager.reset(new SourceManager(&repo, false));
    }

    // A build of product/release at path, with the root attributes and
    // sections of its build file.
    std::shared_ptr<Build> addBuild(const std::string& product, const std::string& release, const std::string& path,
                                    const std::string& attributes, const std::string& sections = "",
                                    const std::string& location = "/srv/mirror/", bool signed_ = true) {
        auto prod = std::make_shared<Product>(product, product, false);
        auto rel = std::make_shared<Release>(prod, release, release, "", "1.0", "1.0", "1.0");
        auto build = srctest::makeBuild(kDir + "/build.xml", path, attributes, sections);
        build->setParent(rel);
        build->inf_file->release_id = release;
        build->gpgcheck = signed_;
        build->gpg_public_key = signed_ ? "KEY-" + product : "";
        try {
            manager->addBuildSource(FileFetcher(location, kDir + "/target"), build);
        } catch (const error& e) {
            ADD_FAILURE() << e.message();
            throw;
        }
        releases.push_back(rel);
        builds.push_back(build);
        return build;
    }

    std::unique_ptr<YumConfigurator> make() {
        return std::unique_ptr<YumConfigurator>(new YumConfigurator(manager.get(), &repo, settings));
    }

    SourceOrvik* source(char kind) {
        for (const auto& s : manager->getSources()) {
            auto* o = dynamic_cast<SourceOrvik*>(s.get());
            if (o && o->getKind() == kind) return o;
        }
        return nullptr;
    }

    std::vector<std::string> yumCalls() const { return pmtest::lines_of(slurp(kYumArgs)); }

    Repository repo;
    std::vector<std::shared_ptr<Release>> releases;
    std::vector<std::shared_ptr<Build>> builds;
    std::unique_ptr<SourceManager> manager;
    YumConfigurator::Settings settings;
    std::vector<std::string> imported;
};

std::string version(Package* p) { return p ? p->getVersion().toString() : "(none)"; }

}  // namespace

TEST_F(YumConfiguratorTest, RepositoryFilesKeysAndScript) {
    // p1: a persistent dist repository, updates (never written), a
    // persistent thirdparty and a temporary extras repository; p2's dist
    // repository reuses the extras id and is passed over.
    addBuild("p1", "r1", "p1/b.inf3", "build_dir=\"dist\" persistent_repo=\"true\" yum_repo_id=\"p1-dist\"",
             "<updates updates_dir=\"upd\"/>\n"
             "<thirdparty thirdparty_dir=\"tp\" persistent_repo=\"true\"/>\n"
             "<extras extras_dir=\"ex\" yum_repo_name=\"Extras of p1\"/>\n");
    addBuild("p2", "r2", "p2/b.inf3", "build_dir=\"dist\" yum_repo_id=\"r1-extras\"", "",
             "http://m.example/orvik/products.inf3", false);
    source('t')->setGpgCheck(false, "");

    auto conf = make();
    pmtest::LogCapture log;
    conf->configureSystem();

    EXPECT_EQ(slurp(kTemporary), std::string(kHeader) +
                                     "[r1-extras]\nname=Extras of p1\nbaseurl=file:///srv/mirror/p1/ex/\n"
                                     "enabled=0\ngpgcheck=1\n\n");
    EXPECT_EQ(slurp(kRepos + "p1.repo"),
              "[p1-dist]\nname=r1 dist\nbaseurl=file:///srv/mirror/p1/dist/\nenabled=1\ngpgcheck=1\n\n"
              "[r1-thirdparty]\nname=r1 thirdparty\nbaseurl=file:///srv/mirror/p1/tp/\nenabled=1\ngpgcheck=0\n\n");
    EXPECT_FALSE(exists(kRepos + "p2.repo"));
    EXPECT_EQ(conf->temporaryRepoIds(), (std::set<std::string>{"r1-extras"}));
    EXPECT_EQ(imported, (std::vector<std::string>{"KEY-p1"}));
    EXPECT_FALSE(log.has("gpgcheck will be disabled"));

    struct stat st;
    ASSERT_EQ(::stat(kScript.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(slurp(kScript).rfind("#!/usr/bin/python", 0), 0u);

    // A second configuration (the sources changed) writes the files again
    // and imports the keys again.
    conf->updateSources();
    EXPECT_EQ(imported.size(), 2u);
}

// As on the APT road: a product repository that is not signed is refused
// unless skip-gpg-check is given, and then no repository is checked; one
// that is signed is checked, with its key or, without one of its own, with
// the keys rpm already has.
TEST_F(YumConfiguratorTest, GpgCheckFollowsTheSignaturesAndTheOption) {
    struct Case {
        const char* label;
        bool skip;
        bool signed_;
        bool key;
        const char* outcome;  // the gpgcheck line, or the start of the error
        std::size_t imports;
        const char* logged;
    } cases[] = {
        {"a key", false, true, true, "gpgcheck=1", 1, nullptr},
        {"no key anywhere", false, true, false, "gpgcheck=1", 0,
         "gpg public key was not found in any of product sources"},
        {"not signed", false, false, false,
         "The product repository 'file:///srv/mirror/p1/dist/' is not signed. Installing from it needs the "
         "skip-gpg-check option.",
         0, nullptr},
        {"not signed, skip-gpg-check", true, false, false, "gpgcheck=0", 0,
         "Warning: package signatures of the product repositories are not checked (skip-gpg-check)."},
        {"signed, skip-gpg-check", true, true, true, "gpgcheck=0", 0,
         "Warning: package signatures of the product repositories are not checked (skip-gpg-check)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        settings.skipGpgCheck = c.skip;
        addBuild("p1", "r1", "p1/b.inf3", "build_dir=\"dist\"", "", "/srv/mirror/", c.signed_);
        if (c.signed_ && !c.key) builds.back()->gpg_public_key.clear(), source('b')->setGpgCheck(true, "");
        pmtest::LogCapture log;
        auto conf = make();
        if (std::string(c.outcome).rfind("gpgcheck=", 0) == 0) {
            conf->configureSystem();
            EXPECT_NE(slurp(kTemporary).find(c.outcome), std::string::npos) << slurp(kTemporary);
        } else {
            error e = caught([&] { conf->configureSystem(); });
            EXPECT_EQ(e.eclass, 1);
            EXPECT_EQ(e.message(), std::string(c.outcome) + "\n");
            EXPECT_FALSE(exists(kTemporary));
            EXPECT_FALSE(conf->isInitialised());
        }
        EXPECT_EQ(imported.size(), c.imports);
        if (c.logged) {
            EXPECT_TRUE(log.has(c.logged)) << log.text();
        }
        EXPECT_FALSE(log.has("gpgcheck will be disabled"));
    }
}

TEST_F(YumConfiguratorTest, BaseUrlOfTheSource) {
    struct Case {
        const char* location;
        const char* path;
        const char* url;
    } cases[] = {
        {"/srv/mirror/", "rel/b.inf3", "file:///srv/mirror/rel/dist/"},
        {"/srv/mirror/products.inf3", "b.inf3", "file:///srv/mirror/dist/"},
        {"http://m.example/orvik/products.inf3", "rel/b.inf3", "http://m.example/orvik/rel/dist/"},
        {"ftp://m.example/o/", "rel/b.inf3", "ftp://m.example/o/rel/dist/"},
    };
    for (const Case& c : cases) {
        SetUp();
        addBuild("p1", "r1", c.path, "build_dir=\"dist\"", "", c.location);
        EXPECT_EQ(YumConfigurator::baseUrl(*source('b')), c.url) << c.location;
    }
}

// Values that would change what a repository file or a file name says are
// refused before anything is written.
TEST_F(YumConfiguratorTest, RefusesUnsafeValues) {
    struct Case {
        const char* label;
        const char* product;
        const char* name;
        const char* refused;
    } cases[] = {
        {"a product id climbing out", "../../etc/cron.d/x", "", "the product id"},
        {"a product id with a slash", "a/b", "", "the product id"},
        {"a line feed in a name", "p1", "Dist\n[evil]\nbaseurl=http://evil/", "the repository name holds control"},
        {"a carriage return", "p1", "Dist\r", "the repository name holds control"},
    };
    for (const Case& c : cases) {
        SetUp();
        addBuild(c.product, "r1", "p1/b.inf3", "build_dir=\"dist\" persistent_repo=\"true\"");
        if (*c.name) source('b')->setYumRepoName(c.name);
        auto conf = make();
        error e = caught([&] { conf->configureSystem(); });
        EXPECT_EQ(e.eclass, 1) << c.label;
        EXPECT_NE(e.message().find(c.refused), std::string::npos) << c.label << ": " << e.message();
        EXPECT_EQ(run("ls -A " + kRepos), "") << c.label;
        EXPECT_TRUE(imported.empty()) << c.label;
        EXPECT_FALSE(conf->isInitialised()) << c.label;
    }
}

TEST_F(YumConfiguratorTest, CandidatesFromYumInfo) {
    addBuild("p1", "r1", "p1/b.inf3", "build_dir=\"dist\" yum_repo_id=\"p1-dist\"",
             "<updates updates_dir=\"upd\"/>\n<extras extras_dir=\"ex\"/>\n");
    auto conf = make();
    EXPECT_EQ(caught([&] { conf->getAvailablePackage("a"); }).eclass, 3);
    conf->configureSystem();
    spit(kScript, "#!/bin/sh\necho \"$@\" >" + kDir + "/script.args\n");

    // An installed and then an available block for one name: the later
    // wins. "Epoch" lines and keys yum adds are read or passed over.
    spit(kYumOutput,
         "Loaded plugins: fastestmirror\n"
         "Installed Packages\n"
         "Name        : orvik-base\n"
         "Arch        : x86_64\n"
         "Version     : 1.0\n"
         "Release     : 1\n"
         "Size        : 10 k\n"
         "\n"
         "Available Packages\n"
         "Name        : orvik-base\n"
         "Epoch       : 2\n"
         "Version     : 1.2\n"
         "Release     : 3.el7\n"
         "Summary     : The base: of it all\n"
         "\n"
         "Name        : orvik-web\n"
         "Version     : 5.0\n");
    conf->prepareAvailablePackagesList({"orvik-base", "orvik-web", "missing", "-x", "a b;touch " + kDir + "/pwned"});
    EXPECT_EQ(slurp(kDir + "/script.args"), "-s -l " + Log::file_path() + " --tries=4\n");
    EXPECT_EQ(yumCalls(), (std::vector<std::string>{"info", "--enablerepo=p1-dist", "--enablerepo=r1-extras",
                                                    "orvik-base", "orvik-web", "missing", ""}));
    Package* base = conf->getAvailablePackage("orvik-base");
    EXPECT_EQ(version(base), "2:1.2-3.el7");
    EXPECT_EQ(base->getVersion().getEpoch(), 2u);
    EXPECT_EQ(base->getTypeLetter(), 'u');
    EXPECT_EQ(base->getFileName(), "package_from_yum_info");
    EXPECT_EQ(version(conf->getAvailablePackage("orvik-web")), "5.0");

    // A prepared name that yum did not report is none without asking again.
    run("rm -f " + kYumArgs);
    EXPECT_EQ(conf->getAvailablePackage("missing"), nullptr);
    EXPECT_FALSE(exists(kYumArgs));

    // An unprepared name is asked alone, without repositories; only the
    // block of that exact name counts.
    spit(kYumOutput, "Name : other\nVersion : 9\nRelease : 9\nName : late\nVersion : 4.1\nRelease : 2\n");
    EXPECT_EQ(version(conf->getAvailablePackage("late")), "4.1-2");
    EXPECT_EQ(yumCalls(), (std::vector<std::string>{"info", "late", ""}));
    run("rm -f " + kYumArgs);
    EXPECT_EQ(conf->getAvailablePackage("late"), conf->getAvailablePackage("late"));
    EXPECT_FALSE(exists(kYumArgs)) << "the answer is kept";

    // Not found: none, and yum is asked again next time.
    spit(kYumOutput, "Error: No matching Packages to list\n");
    EXPECT_EQ(conf->getAvailablePackage("gone"), nullptr);
    EXPECT_EQ(conf->getAvailablePackage("gone"), nullptr);
    EXPECT_EQ(yumCalls(), (std::vector<std::string>{"info", "gone", "", "info", "gone", ""}));

    // A failing yum is none as well; a name that is no package name never
    // reaches yum.
    spit(kYum, "#!/bin/sh\nexit 1\n");
    EXPECT_EQ(conf->getAvailablePackage("broken"), nullptr);
    EXPECT_EQ(conf->getAvailablePackage("x;touch " + kDir + "/pwned"), nullptr);
    EXPECT_FALSE(exists(kDir + "/pwned"));
}

TEST_F(YumConfiguratorTest, CheckTextByTheScriptsExit) {
    struct Case {
        const char* label;
        const char* body;
        std::string text;
    } cases[] = {
        {"clean", "exit 0", ""},
        {"clean with warnings", "echo 'Repo x is slow' >&2; exit 0", "Repo x is slow\n"},
        {"no repositories", "echo noise >&2; exit 2", msg(msgkey::err_yum_no_repos)},
        {"errors", "echo broken >&2; exit 1",
         "Failed to check system configuration - Yum utility finished with errors. Installation may fail.\nbroken\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        addBuild("p1", "r1", "p1/b.inf3", "build_dir=\"dist\"");
        auto conf = make();
        conf->configureSystem();
        spit(kScript, std::string("#!/bin/sh\necho \"$@\" >>") + kDir + "/script.args\n" + c.body + "\n");
        EXPECT_EQ(conf->checkConfiguration(), c.text) << c.label;
        EXPECT_EQ(conf->checkConfiguration(), c.text) << c.label;
        EXPECT_EQ(slurp(kDir + "/script.args"), "-l " + Log::file_path() + "\n") << c.label << ": run once";
    }
}

TEST_F(YumConfiguratorTest, CommitAndRollback) {
    const std::string p1 = kRepos + "p1.repo";
    const std::string p2 = kRepos + "p2.repo";
    auto persistentBuild = [&](const std::string& product) {
        addBuild(product, "r-" + product, product + "/b.inf3", "build_dir=\"dist\" persistent_repo=\"true\"");
    };

    // Roll-back: p1's earlier file comes back, p2's new file goes; a second
    // end (the console's step back ends the object twice) changes nothing.
    spit(p1, "[earlier]\n");
    persistentBuild("p1");
    persistentBuild("p2");
    auto conf = make();
    conf->configureSystem();
    EXPECT_NE(slurp(p1), "[earlier]\n");
    EXPECT_EQ(slurp(p1 + ".cd_back"), "[earlier]\n");
    EXPECT_FALSE(exists(p2 + ".cd_back"));
    conf->setCommitChanges();
    conf->rollback();
    EXPECT_EQ(slurp(p1), "[earlier]\n");
    EXPECT_FALSE(exists(p1 + ".cd_back"));
    EXPECT_FALSE(exists(p2));
    spit(p2, "[another run's]\n");
    conf->removeTemporary();
    conf->finishPersistent();
    EXPECT_EQ(slurp(p1), "[earlier]\n");
    EXPECT_EQ(slurp(p2), "[another run's]\n");
    EXPECT_FALSE(exists(kTemporary));

    // Commit: the new files stay, the backups go.
    SetUp();
    spit(p1, "[earlier]\n");
    persistentBuild("p1");
    conf = make();
    conf->configureSystem();
    conf->setCommitChanges();
    conf->removeTemporary();
    conf->finishPersistent();
    EXPECT_NE(slurp(p1).find("[r-p1-dist]"), std::string::npos);
    EXPECT_FALSE(exists(p1 + ".cd_back"));

    // A product file first written when the sources change later is rolled
    // back as well.
    SetUp();
    persistentBuild("p1");
    conf = make();
    conf->configureSystem();
    spit(p2, "[earlier p2]\n");
    persistentBuild("p2");
    conf->updateSources();
    EXPECT_EQ(slurp(p2 + ".cd_back"), "[earlier p2]\n");
    conf->removeTemporary();
    conf->finishPersistent();
    EXPECT_FALSE(exists(p1));
    EXPECT_EQ(slurp(p2), "[earlier p2]\n");

    // A configurator that never configured touches nothing.
    SetUp();
    spit(p1, "[untouched]\n");
    spit(kTemporary, "[untouched]\n");
    persistentBuild("p1");
    conf = make();
    conf->removeTemporary();
    conf->finishPersistent();
    EXPECT_EQ(slurp(p1), "[untouched]\n");
    EXPECT_EQ(slurp(kTemporary), "[untouched]\n");
}

TEST_F(YumConfiguratorTest, YumMustBeInstalled) {
    auto conf = make();
    conf->checkYumAvailable();
    settings.yumPath = kDir + "/no-yum";
    error e = caught([&] { make()->checkYumAvailable(); });
    EXPECT_EQ(e.message(), msg(msgkey::err_yum_not_found) + "\n");
    EXPECT_EQ(e.eclass, 4);

    YumConfigurator noRepository(manager.get(), nullptr, settings);
    EXPECT_EQ(caught([&] { noRepository.createInstaller(nullptr); }).eclass, 3);
}

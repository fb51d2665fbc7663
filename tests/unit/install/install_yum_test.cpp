// The yum back end against the carried yum script: the configurator writes
// the script as it would for a run, and a stand-in at its path records the
// argument vector and runs the real script under python3 against the
// stand-in of yum's Python interface (tests/fixtures/sysconfig/fakeyum),
// which answers from a scenario. yum itself is not on a Debian machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/base/Messages.h"
#include "common/base/ReportStream.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/system/Progress.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"
#include "installer/components/ComponentManager.h"
#include "installer/download/FileFetcher.h"
#include "installer/install/InstallYum.h"
#include "installer/install/SystemConfiguratorFactory.h"
#include "installer/sources/SourceManager.h"
#include "installer/sysconfig/GpgKeyManager.h"
#include "installer/sysconfig/YumConfigurator.h"
#include "unit/components/components_support.h"
#include "unit/error_support.h"
#include "unit/package_model_support.h"
#include "unit/sources/sources_support.h"

namespace {

using pmtest::run;
using pmtest::slurp;
using pmtest::spit;
using testutil::caught;

const std::string kDir = "/tmp/install_yum_test";
const std::string kScript = kDir + "/bin/yum_install";
const std::string kRealScript = kDir + "/real_yum_install";
const std::string kArgs = kDir + "/args";
const std::string kScenario = kDir + "/scenario.json";

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

struct NoKeys : GpgKeyManager {
    void importKey(const std::string&) override {}
};

// The installer with its list in reach of the tests.
class TestYum : public InstallYum {
public:
    using InstallYum::InstallYum;
    using Installer::installList;
};

class InstallYumTest : public ::testing::Test {
protected:
    void SetUp() override {
        Log::console_threshold = -1;
        ReportErrorStream::clear();
        run("rm -rf " + kDir + " && mkdir -p " + kDir + "/yum.repos.d");
        YumConfigurator::Settings settings;
        settings.skipGpgCheck = true;
        settings.tries = 4;
        settings.repoDirectory = kDir + "/yum.repos.d/";
        settings.scriptPath = kScript;
        settings.yumPath = "/bin/true";
        settings.yumProgram = "/bin/false";
        settings.keyManager = [] { return std::unique_ptr<GpgKeyManager>(new NoKeys); };

        // One temporary repository: the run enables it by id.
        auto product = std::make_shared<Product>("p1", "p1", false);
        release = std::make_shared<Release>(product, "r1", "r1", "", "1.0", "1.0", "1.0");
        build = srctest::makeBuild(kDir + "/build.xml", "p1/b.inf3", "build_dir=\"dist\" yum_repo_id=\"r1-dist\"");
        build->setParent(release);
        build->inf_file->release_id = "r1";
        sources.reset(new SourceManager(&repository, false));
        sources->addBuildSource(FileFetcher("/srv/mirror/", kDir + "/target"), build);
        configurator.reset(new YumConfigurator(sources.get(), &repository, settings));
        configurator->configureSystem();
        run("cp " + kScript + " " + kRealScript);
        standIn("");

        manager.addNode(base);
        manager.addNode(web);
        yumSettings.logPath = kDir + "/install log";
        yumSettings.verbose = false;
    }
    void TearDown() override {
        configurator.reset();
        sources.reset();
    }

    // The stand-in at the script's path: records its arguments one a line,
    // runs `before` (shell text), then the real script against fake yum.
    void standIn(const std::string& before) {
        const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        spit(kScript, "#!/bin/sh\nprintf '%s\\n' \"$@\" >" + kArgs + "\n" + before +
                          "\nPYTHONDONTWRITEBYTECODE=1 FAKEYUM_SCENARIO=" + kScenario + " FAKEYUM_RECORD=" + kDir +
                          "/record PYTHONPATH=" + CADRELLE_SOURCE_DIR + "/tests/fixtures/sysconfig/fakeyum exec " +
                          python + " " + kRealScript + " \"$@\"\n");
        run("chmod 700 " + kScript);
    }

    Package* add(Package* p, Package::type_t type, const std::string& arch) {
        owned.emplace_back(p);
        p->setType(type);
        p->setArchRaw(arch);
        repository.addPackage(p, nullptr);
        return p;
    }

    std::unique_ptr<TestYum> installer() {
        return std::unique_ptr<TestYum>(new TestYum(&repository, &manager, configurator.get(), yumSettings));
    }

    static std::vector<std::string> names(const cpkgs_t& list) {
        std::vector<std::string> out;
        for (const Package* p : list) out.push_back(p->getName());
        return out;
    }
    std::vector<std::string> args() const { return pmtest::lines_of(slurp(kArgs)); }
    std::vector<std::string> commonArgs(const std::string& mode) const {
        return {"-e", "r1-dist", mode, "-l", kDir + "/install log"};
    }

    Repository repository;
    std::shared_ptr<Release> release;
    std::shared_ptr<Build> build;
    std::unique_ptr<SourceManager> sources;
    std::unique_ptr<YumConfigurator> configurator;
    comptest::ProductFixture p{"p"};
    std::shared_ptr<CdComponent> base = comptest::component(p, "base", CdComponent::MODE_UP2DATE, REQ_LEAVE);
    std::shared_ptr<CdComponent> web = comptest::component(p, "web", CdComponent::MODE_INSTALL, REQ_INSTALL);
    ComponentManager manager;
    InstallYum::Settings yumSettings;
    std::vector<std::unique_ptr<Package>> owned;
};

}  // namespace

// Every value is one shell word; -v follows the log path; the tries close
// the line.
TEST_F(InstallYumTest, CommandLine) {
    yumSettings.verbose = true;
    auto i = installer();
    EXPECT_EQ(i->buildCommand("-s", {"a@x86_64", "b c"}, {"it's"}),
              "'" + kScript + "' -e 'r1-dist' -s -l '" + kDir +
                  "/install log' -v -i 'a@x86_64' -i 'b c' -r 'it'\\''s' --tries=4");

    // The configurator makes this back end once the factory's maker is
    // attached; without it there is none to make.
    EXPECT_EQ(caught([&] { configurator->createInstaller(&manager); }).eclass, error::C_INTERNAL);
    attachInstaller(*configurator);
    std::unique_ptr<Installer> made(configurator->createInstaller(&manager));
    EXPECT_NE(dynamic_cast<InstallYum*>(made.get()), nullptr);
    made.reset();

    // Only the yum configurator knows the command and its repositories.
    comptest::LogCapture quiet;
    TestYum none(&repository, &manager, nullptr, yumSettings);
    EXPECT_EQ(caught([&] { none.buildCommand("-s", {}, {}); }).eclass, error::C_INTERNAL);
}

// The solve run: the list's packages as -i words (name@arch, the bare name
// without an arch), extension packages left to the extension tool; what yum
// would erase comes back as removers, what it would install stays yum's.
TEST_F(InstallYumTest, ResolveAddsWhatYumWouldRemove) {
    spit(kScenario, R"({"repos": {"base": true, "r1-dist": false}, "available": ["app", "bare", "new", "dep"],
                        "installed": ["old"], "conflicts": [["new", "old"]], "problem_packages": true})");
    web->getPackages() = {add(new Package("app", "1.0-1"), Package::T_BUILD, "x86_64"),
                          add(new Package("bare", "1.0-1"), Package::T_BUILD, ""),
                          add(new Package("new", "2.0-1"), Package::T_BUILD, "noarch"),
                          add(new ExtCatalogPackage("ext", "1.0-1"), Package::T_EXTENSION, "")};
    auto i = installer();
    i->resolve();
    std::vector<std::string> expected = commonArgs("-s");
    for (const char* w : {"-i", "app@x86_64", "-i", "bare", "-i", "new@noarch", "--tries=4"}) expected.push_back(w);
    EXPECT_EQ(args(), expected);
    EXPECT_EQ(names(i->packages()), (std::vector<std::string>{"app", "bare", "new", "ext", "dummy_obsoleter_old"}));
    EXPECT_TRUE(isRemoverPackage(i->packages().back()));
    EXPECT_EQ(ReportErrorStream::text(), "");
}

// A cancel that kills the solve run ends the resolve as the user's cancel,
// with no yum failure reported.
TEST_F(InstallYumTest, ACancelDuringTheSolveIsNoYumFailure) {
    spit(kScenario, R"({"repos": {"r1-dist": true}, "available": ["app"]})");
    web->getPackages() = {add(new Package("app", "1.0-1"), Package::T_BUILD, "x86_64")};
    auto i = installer();
    comptest::LogCapture quiet;
    Progress::signalReceived(SIGINT);
    const error e = caught([&] { i->resolve(); });
    const bool stopped = Progress::isStopped();
    Progress::resetSignal();
    EXPECT_TRUE(e.canceled()) << e.message();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(ReportErrorStream::text(), "");
}

// A failed solve: exit 2 means no enabled repository, any other end (exit 1,
// a signal) a failure of yum; either leaves its report block.
TEST_F(InstallYumTest, FailedSolveByExitStatus) {
    struct Case {
        const char* label;
        const char* scenario;
        const char* before;
        MessageKey key;
        int sys;
    };
    const Case cases[] = {
        {"no enabled repository", R"({"repos": {"r1-dist": false}})", "", msgkey::err_yum_no_repos,
         error::S_STABLE},
        {"unknown package", R"({"repos": {"base": true, "r1-dist": false}, "available": []})", "",
         msgkey::err_pkginst_yum, error::S_BROKEN},
        {"killed", "{}", "kill -9 $$", msgkey::err_pkginst_yum, error::S_BROKEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ReportErrorStream::clear();
        spit(kScenario, c.scenario);
        standIn(c.before);
        web->getPackages() = {add(new Package("app", "1.0-1"), Package::T_BUILD, "x86_64")};
        auto i = installer();
        error e = caught([&] { i->resolve(); });
        EXPECT_EQ(e.message(), msg(c.key) + "\n");
        EXPECT_EQ(e.eclass, error::C_PACKAGES);
        EXPECT_EQ(e.sys, c.sys);
        const std::string report = ReportErrorStream::text();
        EXPECT_EQ(report.rfind("Yum failed to resolve packages:\nError: " + msg(c.key) + "\n\nCommand line: '" +
                                   kScript + "' -e 'r1-dist' -s -l '" + kDir +
                                   "/install log' -i 'app@x86_64' --tries=4\nInput:\n\nOutput:\n",
                               0),
                  0u)
            << report;
    }
}

// The perform run takes the install and remove words from the list; a
// remover of an installed extension and extension packages are the
// extension tool's, and a list of only those runs nothing.
TEST_F(InstallYumTest, InstallPerformsOneTransaction) {
    spit(kScenario, R"({"repos": {"base": true, "r1-dist": false}, "available": ["app"],
                        "installed": ["gone", "ext-old"]})");
    add(new Package("gone", "1.0-1"), Package::T_SYSTEM, "x86_64");
    add(new ExtCatalogPackage("ext-old", "1.0-1"), Package::T_SYSTEM, "");
    const Package* app = add(new Package("app", "1.0-1"), Package::T_BUILD, "x86_64");
    const Package* ext = add(new ExtCatalogPackage("ext", "1.0-1"), Package::T_EXTENSION, "");
    repository.resolve();
    const Package* goneRemover = repository.addRemoverFor("gone");
    const Package* extRemover = repository.addRemoverFor("ext-old");
    auto i = installer();

    cpkgs_t list{app, goneRemover, extRemover, ext};
    i->installPackages(list);
    std::vector<std::string> expected = commonArgs("-p");
    for (const char* w : {"-i", "app@x86_64", "-r", "gone", "--tries=4"}) expected.push_back(w);
    EXPECT_EQ(args(), expected);
    EXPECT_TRUE(contains(slurp(kDir + "/record"), R"("event": "processTransaction")"));

    run("rm -f " + kArgs);
    cpkgs_t extensionsOnly{extRemover, ext};
    i->installPackages(extensionsOnly);
    EXPECT_EQ(slurp(kArgs), "") << "no command for a list of extensions";
}

// A failed perform run: the error tells first that yum could not be run,
// then why, and the report block holds the command and its output.
TEST_F(InstallYumTest, FailedInstallIsReported) {
    spit(kScenario, R"({"repos": {"base": true, "r1-dist": false}, "available": ["app"],
                        "return_code": 1})");
    const Package* app = add(new Package("app", "1.0-1"), Package::T_BUILD, "x86_64");
    auto i = installer();
    cpkgs_t list{app};
    error e = caught([&] { i->installPackages(list); });
    EXPECT_EQ(e.message(), msg(msgkey::err_pkginst_yum_exec) + "\n" + msg(msgkey::err_pkginst_yum) + "\n");
    EXPECT_EQ(e.eclass, error::C_PACKAGES);
    const std::string report = ReportErrorStream::text();
    EXPECT_EQ(report.rfind("Yum failed to install packages:\nError: " + e.message() + "\nCommand line: '" + kScript +
                               "' -e 'r1-dist' -p -l '" + kDir + "/install log' -i 'app@x86_64' --tries=4\nOutput:\n",
                           0),
              0u)
        << report;
}

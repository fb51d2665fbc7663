// The drivers' installation steps over a loaded run: which installer back
// end a run gets, what the installation leaves in the action-time report
// when the packages fail and when they go in, and the after-step (the
// configurator told to keep its changes, the clean-up the options allow).
#include <memory>
#include <string>

#include "common/base/error.h"
#include "common/system/fileops.h"
#include "installer/catalog/BuildInfFile.h"
#include "installer/components/ComponentsExamine.h"
#include "installer/components/ParamManager.h"
#include "installer/driver/DriverHelpers.h"
#include "installer/driver/TimeReport.h"
#include "installer/install/InstallRPM.h"
#include "installer/install/Installer.h"
#include "installer/install/MUInstalledDB.h"
#include "installer/install/MicroUpdateManager.h"
#include "installer/sources/SourceManager.h"
#include "unit/driver/run_fixture.h"
#include "unit/file_environment.h"

using cattest::LogMark;
using runtest::LoadedRun;

namespace {

// Each test starts from a fixture that loads a fresh catalog, selects orvik-1, adds one component
// requested for installation and fills the holders the driver steps read. Tests then place a
// FakeInstaller in a run, call a driver step and look at what it leaves behind: the action-time
// report on disk, the packages cache file, the log and the configurator's commit flag. The
// back-end choice and the after-step use RunObjects of their own and borrow parts of the fixture's
// run. The paths are fixed, so two copies of these tests running at once would disturb each other.
const auto* const kLogEnv = testutil::addFileEnvironment(__FILE__, new cattest::LogEnvironment);

const std::string kDir = "/tmp/run-installation";

// A package installer that installs nothing, or fails the way a package
// tool does.
class FakeInstaller : public Installer {
public:
    FakeInstaller(Repository* repository, ComponentManager* components, SystemSpecificConfigurator* configurator,
                  bool fail)
        : Installer(repository, components, configurator), fail_(fail) {}
    // Answers the inherited list as it stands, with no dependencies worked out.
    cpkgs_t& resolve() override { return installList; }
    // The count rises only after the failure branch has been passed, so it tells a completed
    // installation from one that threw.
    void install() override {
        if (fail_) throw error(6, 1, 1, 2) << "dpkg: error processing package orvik-core";
        ++installs;
    }
    int installs = 0;

private:
    bool fail_;
};

// A configurator that makes the installer it is given, or none.
class Maker : public driver::auto_configurator::DummyConfigurator {
public:
    explicit Maker(bool makes) : makes_(makes) {}
    // Ownership leaves with the pointer; the test wraps the result in a unique_ptr. A null
    // repository is enough because only the object's type is looked at and install() is not called
    // on it.
    Installer* createInstaller(ComponentManager* components) override {
        return makes_ ? new FakeInstaller(nullptr, components, this, false) : nullptr;
    }

private:
    bool makes_;
};

// A missing report gives an empty text, so a search for a status fails as an ordinary expectation
// and not on opening the file.
std::string actions() {
    const std::string path = TimeReport::defaultDirectory() + "/cd_action_time.xml";
    return fileops::exists(path) ? cattest::slurp(path) : std::string();
}

class RunInstallationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Leftovers go before the catalog is written below the same directory, and the catalog
        // must be on disk before LoadedRun reads it.
        fileops::remove_all(kDir);
        // TimeReport chooses this directory, not the fixture, so clearing kDir cannot be relied on
        // to remove the report.
        fileops::remove_all(TimeReport::defaultDirectory() + "/cd_action_time.xml");
        MUInstalledDB::drop();
        runtest::writeRunCatalog(kDir + "/catalog");
        // The empty list means a system with no packages installed, which agrees with the
        // MODE_INSTALL that base is given below.
        run.reset(new LoadedRun(kDir + "/catalog", {}));
        run->catalog->selectRelease("orvik", "orvik-1");
        run->add("orvik-1", "base", CdComponent::MODE_INSTALL, REQ_INSTALL);
        // The build as the loader leaves it: the addon-repository step reads
        // its file.
        cattest::spit(kDir + "/b.inf3",
                      "<build os_name=\"Linux\" os_vendor=\"Debian\" os_version=\"12\" os_arch=\"x86_64\" "
                      "environment=\"\" build_dir=\"dist\"><product id=\"orvik\"><release id=\"orvik-1\" "
                      "version=\"1.0\"/></product><component name=\"base\" description=\"Base\"><keypackages>"
                      "<keypackage name=\"orvik-core\"/></keypackages></component></build>\n");
        // build() keeps one build per release, so this is the same object base was constructed
        // with, and the file becomes reachable through the component.
        run->build("orvik-1")->inf_file.reset(new BuildInfFile(kDir + "/b.inf3", "b.inf3"));
        driver::RunObjects& o = run->objects;
        // The fetcher has to be set first: the patch manager takes it by reference and the
        // examiner by pointer, both read from this holder below.
        o.fetcher.reset(new FileFetcher(kDir + "/catalog/", kDir + "/target"));
        o.params.reset(new ParamManager(kDir + "/options.ini"));
        o.sources.reset(new SourceManager(&run->repo.repository, true));
        o.patches.reset(new MicroUpdateManager(*o.fetcher, &run->cm));
        o.examine.reset(new ComponentsExamine(&run->cm, o.fetcher.get()));
    }
    void TearDown() override { MUInstalledDB::drop(); }

    // The run's installer, held by the run.
    FakeInstaller& installer(bool fail) {
        // The local pointer keeps the concrete type so that a test can read installs. The holder
        // owns the object, so the returned reference is good until the holder is reset or the run
        // ends.
        FakeInstaller* made = new FakeInstaller(&run->repo.repository, &run->cm, configurator(), fail);
        run->objects.installer.reset(made);
        return *made;
    }
    SystemSpecificConfigurator* configurator() const { return run->objects.configurator.get(); }
    void install() { driver::runInstallation(run->objects); }

    std::unique_ptr<LoadedRun> run;
};

TEST_F(RunInstallationTest, TheInstallerComesFromTheConfiguratorElseByThePackageKind) {
    struct Case {
        const char* label;
        bool rpm;          // the base component holds an RPM package
        int configurator;  // 0 none, 1 one that makes no installer, 2 one that makes one
        const char* want;  // "fake", "rpm" or "none"
    } cases[] = {
        {"the configurator's own", true, 2, "fake"},
        {"none from it, RPM packages", true, 1, "rpm"},
        {"none from it, Debian packages", false, 1, "none"},
        {"no configurator, RPM packages", true, 0, "rpm"},
        {"no configurator, Debian packages", false, 0, "none"},
    };
    // Each row gets a run of its own, so no installer or configurator carries over. In the second
    // row Maker(false) answers null and the RPM package leads to InstallRPM; in the third the same
    // null with a Debian package leaves no installer at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        driver::RunObjects objects{driver::RunSettings()};
        objects.repository.reset(new Repository);
        ComponentManager& cm = runtest::made(objects.components, new ComponentManager);
        auto base = run->make("orvik-1", "base");
        // The component's list takes a plain pointer, so this unique_ptr is what deletes the
        // package at the end of the row.
        std::unique_ptr<Package> package(c.rpm ? static_cast<Package*>(new RPMPackage("orvik-core", "1.0"))
                                               : new DebPackage("orvik-core", "1.0"));
        base->getPackages().push_back(package.get());
        cm.addNode(base);
        // No configurator: the run holds the stand-in that does nothing.
        if (c.configurator) objects.configurator.reset(new Maker(c.configurator == 2));
        std::unique_ptr<Installer> made(driver::createInstaller(objects));
        // Null is tested first because a dynamic_cast of a null pointer gives null too, and a
        // missing installer would then be labelled "other".
        const std::string got = !made                                       ? "none"
                                : dynamic_cast<FakeInstaller*>(made.get()) ? "fake"
                                : dynamic_cast<InstallRPM*>(made.get())    ? "rpm"
                                                                            : "other";
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(RunInstallationTest, AFailedInstallationIsRecordedAndPassesOnUnchanged) {
    installer(true);
    // Planted so that its survival can be seen: without the file, the check that clean-up was not
    // reached would have nothing to look at.
    fileops::write_file_atomic(driver::kSystemPackagesCache, "cache\n", 0644);
    LogMark log;
    try {
        install();
        ADD_FAILURE() << "the failure was swallowed";
    } catch (const error& e) {
        // The text was thrown without a line break and message() ends it with one. Full equality
        // also shows that no context was wrapped around it on the way up.
        EXPECT_EQ(e.message(), "dpkg: error processing package orvik-core\n");
    }
    const std::string report = actions();
    EXPECT_NE(report.find("status=\"failed\""), std::string::npos) << report;
    EXPECT_NE(report.find("name=\"orvik/base\""), std::string::npos) << report;
    // Nothing of the after-step: the changes are not kept, nothing cleaned.
    EXPECT_FALSE(configurator()->willCommit());
    EXPECT_TRUE(fileops::exists(driver::kSystemPackagesCache));
    EXPECT_FALSE(log.has("The changes were applied successfully."));
}

TEST_F(RunInstallationTest, ASuccessfulInstallationKeepsTheChangesAndCleansUp) {
    FakeInstaller& held = installer(false);
    fileops::write_file_atomic(driver::kSystemPackagesCache, "cache\n", 0644);
    LogMark log;
    install();
    EXPECT_EQ(held.installs, 1);
    const std::string report = actions();
    EXPECT_NE(report.find("status=\"success\""), std::string::npos) << report;
    // This search would also pass on an empty text; the check for the success status just before
    // it rules out a missing report.
    EXPECT_EQ(report.find("status=\"failed\""), std::string::npos) << report;
    EXPECT_TRUE(configurator()->willCommit());
    EXPECT_FALSE(fileops::exists(driver::kSystemPackagesCache));
    EXPECT_TRUE(log.has("Orvik Installer: installation time "));
    EXPECT_TRUE(log.has("The changes were applied successfully."));
}

TEST_F(RunInstallationTest, TheAfterStepFollowsTheOptions) {
    struct Case {
        bool skipCleanup;
        bool cacheLeft;
    } cases[] = {{false, false}, {true, true}};
    // The first row leaves clean-up on and expects the cache gone, the second skips it and expects
    // the file to stay. The commit flag is expected in both, so keeping the changes does not
    // depend on this option.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skipCleanup ? "skip-cleanup" : "clean-up");
        driver::RunSettings settings;
        settings.skipCleanup = c.skipCleanup;
        driver::RunObjects objects(settings);
        // The installer is given this run's configurator, not the fixture's, because the commit
        // flag is read from this one below.
        objects.installer.reset(
            new FakeInstaller(&run->repo.repository, &run->cm, objects.configurator.get(), false));
        objects.examine.reset(new ComponentsExamine(&run->cm, run->objects.fetcher.get()));
        // Written again in each round, since the first round is expected to remove it.
        fileops::write_file_atomic(driver::kSystemPackagesCache, "cache\n", 0644);
        driver::afterInstall(objects);
        EXPECT_TRUE(objects.configurator->willCommit());
        EXPECT_EQ(fileops::exists(driver::kSystemPackagesCache), c.cacheLeft);
    }
    // The skip-cleanup row ends with the cache still in place, so it is removed here to keep it
    // from later tests.
    fileops::remove_all(driver::kSystemPackagesCache);
}

}  // namespace

// The drivers' side of patches over a catalog read from files: the
// patch-only installation (patches written, the action-time record, the
// after-step), the clean-up walk that records current releases, and the
// release listing's patch data from the manager and the database.
#include <sstream>
#include <string>
#include <vector>

#include "common/base/md5.h"
#include "common/system/fileops.h"
#include "installer/catalog/BuildInfFile.h"
#include "installer/driver/DriverHelpers.h"
#include "installer/driver/PatchListing.h"
#include "installer/driver/TimeReport.h"
#include "installer/install/MUEntity.h"
#include "installer/install/MUInstalledDB.h"
#include "installer/install/MicroUpdateManager.h"
#include "installer/options/Options.h"
#include "installer/sources/SourceManager.h"
#include "unit/driver/run_fixture.h"
#include "unit/file_environment.h"

using cattest::LogMark;
using runtest::LoadedRun;

namespace {

// Initialised before main, so the environment is registered before the first test runs. The
// variable exists only to give the call a place at namespace scope.
const auto* const kLogEnv = testutil::addFileEnvironment(__FILE__, new cattest::LogEnvironment);

const std::string kCatalog = "/tmp/patch-driver/catalog";
const std::string kSource = "/tmp/patch-driver/source";
// Plays the installed system: the patched file lies below it, and manager() names it as the one
// target root.
const std::string kRoot = "/tmp/orp";

// The database object is shared by the whole process, so removing the two files alone would let
// records in memory reach the next test.
void resetDatabase() {
    MUInstalledDB::drop();
    fileops::remove_all(MUInstalledDB::fileName());
    fileops::remove_all(MUInstalledDB::summaryPath);
}

class PatchDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetDatabase();
        fileops::remove_all(kSource);
        fileops::remove_all(kRoot);
        // The report lies outside the directories of this test. An old one would let the search
        // for an action succeed without a new record.
        fileops::remove_all(TimeReport::defaultDirectory() + "/cd_action_time.xml");
        runtest::writeRunCatalog(kCatalog);
        // orvik 2.0 is installed; its build offers patches 3 and 4.
        run.reset(new LoadedRun(kCatalog, {{"orvik-core", "2.0"}}));
        run->objects.fetcher.reset(new FileFetcher(kSource + "/", "/tmp/patch-driver/target"));
        // The component is up to date, with 2.0 for both versions, so the patches are the only
        // work left to do.
        CdComponent& base = run->add("orvik-2", "base", CdComponent::MODE_UP2DATE);
        LoadedRun::versions(base, "2.0", "2.0");
        run->build("orvik-2")->patches = {"lists/orvik.xml"};
        // Loaded as the build loader leaves it: the repository step reads it.
        cattest::spit("/tmp/patch-driver/b.inf3",
                      "<build os_name=\"Linux\" os_vendor=\"Debian\" os_version=\"12\" os_arch=\"x86_64\" environment=\"\" build_dir=\"dist\">"
                      "<product id=\"orvik\"><release id=\"orvik-2\" version=\"2.0\"/></product>"
                      "<component name=\"base\" description=\"Base\"><keypackages><keypackage name=\"orvik-core\"/>"
                      "</keypackages></component></build>\n");
        // Both exception types are turned into a failure that shows their own text. FAIL leaves
        // SetUp, and gtest then skips the test body.
        try {
            run->build("orvik-2")->inf_file.reset(new BuildInfFile("/tmp/patch-driver/b.inf3", "b.inf3"));
        } catch (const error& e) {
            FAIL() << e.message();
        } catch (const tinybind::err& e) {
            FAIL() << e.message;
        }
        // The target starts with other content than the source, so a changed file proves that the
        // patch was applied.
        cattest::spit(kRoot + "/panel.conf", "old\n");
        cattest::spit(kSource + "/lists/panel.conf", "new\n");
        // Computed from the file just written, so the checksum in the patch list cannot drift from
        // the content. The file therefore has to be written before the list.
        const std::string md5 = md5_file(kSource + "/lists/panel.conf");
        // Patch 3 has attributes only and patch 4 carries the file. The file name is relative to
        // the directory of the list: panel.conf lies in lists, next to orvik.xml.
        cattest::spit(kSource + "/lists/orvik.xml",
                      "<patches><product id=\"orvik\" version=\"2.0\">"
                      "<patch version=\"3\" timestamp=\"1700000000\" type=\"bugfix\" revision=\"r3\"/>"
                      "<patch version=\"4\" security=\"true\" forced=\"true\"><package>"
                      "<file name=\"panel.conf\" target=\"" + kRoot + "/panel.conf\" md5=\"" + md5 + "\"/>"
                      "</package></patch></product></patches>");
    }
    void TearDown() override { resetDatabase(); }

    // Builds a manager that already knows patches 3 and 4. It dereferences the fetcher of the run,
    // so it can be called only after SetUp has put one there.
    std::unique_ptr<MicroUpdateManager> manager() {
        MicroUpdateManager::Settings s;
        s.targetRoots = {kRoot};
        // The fixture never creates this path, so no real service script comes into play.
        s.serviceScript = "/tmp/patch-driver/no-service";
        std::unique_ptr<MicroUpdateManager> m(new MicroUpdateManager(*run->objects.fetcher, &run->cm, s));
        // Reads the patch list through the fetcher. Without this step the manager has no patches
        // to apply or to list.
        m->parseBuildPatches(run->build("orvik-2"));
        return m;
    }

    std::unique_ptr<LoadedRun> run;
};

TEST_F(PatchDriverTest, PatchOnlyInstallationAppliesRecordsAndRunsTheAfterStep) {
    driver::RunObjects& objects = run->objects;
    // Ownership passes to the run objects, which is where the patch-only installation finds its
    // manager.
    objects.patches.reset(manager().release());
    objects.sources.reset(new SourceManager(&run->repo.repository, true));
    int afterSteps = 0;
    LogMark log;
    driver::installPatchesOnly(objects, [&] { ++afterSteps; });
    EXPECT_EQ(1, afterSteps);
    EXPECT_EQ("new\n", cattest::slurp(kRoot + "/panel.conf"));
    // Fatal on purpose, because the next line dereferences the result.
    ASSERT_TRUE(MUInstalledDB::instance()->lastPatch("orvik", "2.0"));
    EXPECT_EQ("4", MUInstalledDB::instance()->lastPatch("orvik", "2.0")->version.toString());
    EXPECT_TRUE(log.has("The changes were applied successfully.")) << log.text();
    EXPECT_TRUE(log.has("Orvik Installer: installation time "));
    // The step is recorded, without component changes.
    const std::string report = cattest::slurp(TimeReport::defaultDirectory() + "/cd_action_time.xml");
    // The report is kept as text: the second run is compared with it byte for byte.
    EXPECT_NE(std::string::npos, report.find("<action")) << report;

    // Nothing left: the after-step still runs; no new record.
    LogMark again;
    // Patch 4 is now in the database, so the same manager finds nothing to apply.
    driver::installPatchesOnly(objects, [&] { ++afterSteps; });
    EXPECT_EQ(2, afterSteps);
    EXPECT_TRUE(again.has("You already have the latest version of product(s) and all the selected components"));
    EXPECT_EQ(report, cattest::slurp(TimeReport::defaultDirectory() + "/cd_action_time.xml"));
}

TEST_F(PatchDriverTest, CleanupRecordsOnlySelectedCurrentReleases) {
    run->catalog->selectRelease("orvik", "orvik-2");
    run->catalog->selectRelease("orvik-sitebuilder", "sb-1");  // not installed
    auto m = manager();
    m->cleanInstalledMUDB(run->catalog.get());
    const std::string file = cattest::slurp(MUInstalledDB::fileName());
    // No patch was installed in this test. The record comes from the walk alone, which notes the
    // release that is selected and installed.
    EXPECT_NE(std::string::npos, file.find("<product id=\"orvik\" version=\"2.0\"")) << file;
    EXPECT_EQ(std::string::npos, file.find("orvik-sitebuilder")) << file;
    // The clean-up leaves no text in the summary file.
    EXPECT_EQ("", cattest::slurp(MUInstalledDB::summaryPath));
}

TEST_F(PatchDriverTest, TheReleaseListingShowsAvailableAndInstalledPatches) {
    auto m = manager();
    // The database gets 3 while the manager offers 4, so the two attributes checked below cannot
    // be right if one source is read for both.
    MUPatch installed("orvik", "2.0", Version("3"));
    MUInstalledDB::instance()->setInstalled(installed);
    const driver::ManagerPatches available(*m);
    const driver::InstalledPatchesDB db;
    Reporter::xmlOutput = true;
    std::ostringstream out;
    ReleasesReporter(run->catalog.get(), &available, ReleasesReporter::MODE_LISTING, db).put(out);
    // Reset before the first assertion, since a fatal one would leave the process-wide flag set
    // for later tests.
    Reporter::xmlOutput = false;
    const std::string xml = out.str();
    const auto start = xml.find("<release id=\"orvik-2\"");
    ASSERT_NE(std::string::npos, start) << xml;
    // Cuts the listing down to this release, so a match in another release cannot satisfy the
    // checks.
    const std::string release = xml.substr(start, xml.find("</release>", start) - start);
    EXPECT_NE(std::string::npos, release.find("installed_patch=\"3\"")) << release;
    EXPECT_NE(std::string::npos, release.find("available_patch=\"4\"")) << release;
    // The element lists both patches, including number 3, which is already installed.
    EXPECT_NE(std::string::npos,
              release.find("<patches><patch version=\"3\" timestamp=\"1700000000\" type=\"bugfix\" "
                           "revision=\"r3\" /><patch version=\"4\" security=\"true\" forced=\"true\" /></patches>"))
        << release;
}

}  // namespace

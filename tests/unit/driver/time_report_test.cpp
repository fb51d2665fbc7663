// The action-time report: the record of each kind of step (first
// installation, upgrade, changes of an installed release, patches only, a
// failure), appending to the file, and the failures that only log: an
// unexpected number of panel releases, a component without version
// information, a directory that cannot be made, and a file that is not a
// report (kept aside, a new one started); a missing directory is made. Every
// file written is checked with xmllint.
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "installer/driver/TimeReport.h"
#include "unit/driver/run_fixture.h"

using cattest::LogMark;
using runtest::LoadedRun;

namespace {

const auto* const kLogEnv = ::testing::AddGlobalTestEnvironment(new cattest::LogEnvironment);

const std::string kDir = "/tmp/time-report";
const std::string kFile = kDir + "/cd_action_time.xml";

bool wellFormed(const std::string& path) {
    return std::system(("xmllint --noout " + path + " 2>/dev/null").c_str()) == 0;
}

// Each action of the file, printed compactly, its timestamp checked for the
// basic ISO form and then written as "T".
std::vector<std::string> actions(const std::string& path = kFile) {
    std::vector<std::string> out;
    TiXmlDocument doc;
    if (!doc.LoadFile(path.c_str())) {
        ADD_FAILURE() << path << ": " << doc.ErrorDesc();
        return out;
    }
    const TiXmlElement* reports = doc.RootElement();
    EXPECT_EQ(reports->ValueStr(), "reports");
    for (const TiXmlElement* a = reports->FirstChildElement("action"); a; a = a->NextSiblingElement("action")) {
        TiXmlElement copy(*a);
        const char* stamp = copy.Attribute("timestamp");
        EXPECT_TRUE(stamp && std::regex_match(stamp, std::regex("[0-9]{8}T[0-9]{6}"))) << (stamp ? stamp : "none");
        copy.SetAttribute("timestamp", "T");
        TiXmlPrinter printer;
        printer.SetStreamPrinting();
        copy.Accept(&printer);
        out.push_back(printer.Str());
    }
    return out;
}

class TimeReportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { catalogDir_ = runtest::writeRunCatalog("/tmp/time-report-catalog"); }

    void SetUp() override {
        ASSERT_EQ(0, std::system(("rm -rf " + kDir + " && mkdir -p " + kDir).c_str()));
    }

    // orvik 1.0 installed; the run upgrades it to orvik-2.
    void upgradeRun() {
        run_.reset(new LoadedRun(catalogDir_, {{"orvik-core", "1.0"}}));
        run_->catalog->selectRelease("orvik", "orvik-2");
        LoadedRun::versions(run_->add("orvik-2", "base", CdComponent::MODE_UPGRADE, REQ_INSTALL), "1.0-1", "2.0-4");
        LoadedRun::versions(run_->add("orvik-2", "web", CdComponent::MODE_INSTALL, REQ_INSTALL), "", "2.0-1");
        LoadedRun::versions(run_->add("orvik-2", "mail", CdComponent::MODE_UP2DATE, REQ_REMOVE), "1.0", "2.0");
        LoadedRun::versions(run_->add("orvik-2", "kept", CdComponent::MODE_UP2DATE, REQ_LEAVE), "1.0", "2.0");
        LoadedRun::versions(run_->add("orvik-2", "not-wanted", CdComponent::MODE_INSTALL, REQ_LEAVE), "", "2.0");
    }

    void report(const ComponentManager* components, bool success = true) {
        TimeReport(kDir).report(run_->catalog.get(), components, success);
    }

    static std::string catalogDir_;
    std::unique_ptr<LoadedRun> run_;
};

std::string TimeReportTest::catalogDir_;

const std::string kUpgradeComponents =
    "<components><component name=\"orvik/base\" mode=\"U\" from=\"1.0-1\" to=\"2.0-4\" />"
    "<component name=\"orvik/web\" mode=\"I\" /><component name=\"orvik/mail\" mode=\"R\" /></components>";

TEST_F(TimeReportTest, EachKindOfStepGivesItsRecord) {
    // The first installation of the panel.
    run_.reset(new LoadedRun(catalogDir_, {}));
    run_->catalog->selectRelease("orvik", "orvik-1");
    LoadedRun::versions(run_->add("orvik-1", "base", CdComponent::MODE_INSTALL, REQ_INSTALL), "", "1.0");
    report(&run_->cm);
    ASSERT_TRUE(wellFormed(kFile));
    ASSERT_EQ(actions(), std::vector<std::string>{
                             "<action version=\"1.0.0\" timestamp=\"T\" duration=\"0\" status=\"success\">"
                             "<release version=\"\" new_version=\"orvik-1\" mode=\"install\" />"
                             "<components><component name=\"orvik/base\" mode=\"I\" /></components></action>"});

    // An upgrade, with a product outside the panel's family selected too: the
    // release left and the one reached, and what changed.
    upgradeRun();
    run_->catalog->selectRelease("beta", "beta-1");
    report(&run_->cm);
    // Then its patches, and a failed step.
    report(nullptr);
    report(&run_->cm, false);

    // Changes to the installed release itself.
    run_.reset(new LoadedRun(catalogDir_, {{"orvik-core", "1.0"}}));
    run_->catalog->selectRelease("orvik", "orvik-1");
    LoadedRun::versions(run_->add("orvik-1", "extra", CdComponent::MODE_INSTALL, REQ_INSTALL), "", "1.0");
    report(&run_->cm);

    EXPECT_TRUE(wellFormed(kFile));
    const std::vector<std::string> all = actions();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[1], "<action version=\"1.0.0\" timestamp=\"T\" duration=\"0\" status=\"success\">"
                      "<release version=\"orvik-1\" new_version=\"orvik-2\" mode=\"upgrade\" />" +
                          kUpgradeComponents + "</action>");
    EXPECT_EQ(all[2], "<action version=\"1.0.0\" timestamp=\"T\" duration=\"0\" status=\"success\">"
                      "<release version=\"orvik-2\" mode=\"mu_install\" /><components /></action>");
    EXPECT_EQ(all[3], "<action version=\"1.0.0\" timestamp=\"T\" duration=\"0\" status=\"failed\">"
                      "<release version=\"orvik-1\" new_version=\"orvik-2\" mode=\"upgrade\" />" +
                          kUpgradeComponents + "</action>");
    EXPECT_EQ(all[4], "<action version=\"1.0.0\" timestamp=\"T\" duration=\"0\" status=\"success\">"
                      "<release version=\"orvik-1\" mode=\"update\" />"
                      "<components><component name=\"orvik/extra\" mode=\"I\" /></components></action>");
}

TEST_F(TimeReportTest, FailuresOnlyLogAndLeaveTheFile) {
    upgradeRun();
    report(&run_->cm);
    const std::string before = testutil::slurp(kFile);

    struct Case {
        const char* label;
        std::function<void()> prepare;
        bool withComponents;
        std::string logLine;
    } cases[] = {
        {"three panel releases", [&] { run_->catalog->selectRelease("orvik-sitebuilder", "sb-1"); }, true,
         "Unable to save time statistics to file - unexpected releases quantity"},
        {"patches without any panel release", [&] { run_.reset(new LoadedRun(catalogDir_, {})); }, false,
         "Unable to save time statistics to file - "},
        {"a component without its versions",
         [&] { run_->add("orvik-2", "unchecked", CdComponent::NOT_CHECKED, REQ_INSTALL); }, true,
         "Unable to save time statistics to log file: unexpected error"},
    };
    for (Case& c : cases) {
        upgradeRun();
        c.prepare();
        LogMark log;
        report(c.withComponents ? &run_->cm : nullptr);
        EXPECT_TRUE(log.has(c.logLine)) << c.label << "\n" << log.text();
        EXPECT_EQ(testutil::slurp(kFile), before) << c.label;
    }
}

TEST_F(TimeReportTest, MissingDirectoryIsMadeRootOnly) {
    // Nothing has made the log directory yet (a step run without the
    // start-up, a fresh machine): the writer makes it, as start-up would.
    upgradeRun();
    const std::string fresh = kDir + "/log/install";
    TimeReport(fresh).report(run_->catalog.get(), &run_->cm, true);
    EXPECT_TRUE(wellFormed(fresh + "/cd_action_time.xml"));
    struct stat st;
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(TimeReport().filePath(), "/var/log/orvik/install/cd_action_time.xml");
}

TEST_F(TimeReportTest, UnusableDirectoryIsLoggedAndNothingIsMade) {
    struct Case {
        const char* label;
        std::string prepare;  // shell, in kDir
        std::string directory;
        std::string logLine;
    } cases[] = {
        {"a file in its place", "echo x > file", kDir + "/file", "missed directory " + kDir + "/file"},
        {"a parent others may change", "mkdir -m 0777 open && chmod 0777 open", kDir + "/open/install",
         "can be changed by users other than root"},
    };
    for (const Case& c : cases) {
        const std::string prepare =
            "rm -rf " + kDir + " && mkdir -p " + kDir + " && cd " + kDir + " && " + c.prepare;
        ASSERT_EQ(0, std::system(prepare.c_str()));
        upgradeRun();
        LogMark log;
        TimeReport(c.directory).report(run_->catalog.get(), &run_->cm, true);
        EXPECT_TRUE(log.has(c.logLine)) << c.label << "\n" << log.text();
        EXPECT_TRUE(log.has("Unable to save time statistics: missed directory " + c.directory)) << c.label;
        const std::string nothingMade =
            "test -z \"$(find " + kDir + " -name 'cd_action_time*')\" && test ! -d " + kDir + "/open/install";
        EXPECT_EQ(std::system(nothingMade.c_str()), 0) << c.label;
    }
}

TEST_F(TimeReportTest, UnwritableDirectoryIsLogged) {
    upgradeRun();
    const std::string readOnly = kDir + "/read-only";
    ASSERT_EQ(0, ::mkdir(readOnly.c_str(), 0755));
    ASSERT_EQ(0, ::mount("time-report-test", readOnly.c_str(), "tmpfs", MS_RDONLY, nullptr))
        << "needs the private mount namespace of nsrun.sh";
    LogMark log;
    TimeReport(readOnly).report(run_->catalog.get(), &run_->cm, true);
    ::umount(readOnly.c_str());
    EXPECT_TRUE(log.has("Unable to save time statistics to file: ")) << log.text();
}

TEST_F(TimeReportTest, UnusableFileIsKeptAsideAndANewOneStarted) {
    upgradeRun();
    const std::string cases[] = {"not xml at all <<<", "<?xml version=\"1.0\"?>\n<other><action/></other>\n"};
    for (const std::string& content : cases) {
        ASSERT_EQ(0, std::system(("rm -rf " + kDir + " && mkdir -p " + kDir).c_str()));
        testutil::spit(kFile, content);
        LogMark log;
        report(&run_->cm);
        EXPECT_TRUE(wellFormed(kFile));
        EXPECT_EQ(actions().size(), 1u);
        EXPECT_TRUE(log.has("Warning: time statistics file " + kFile + " is unusable")) << log.text();
        // The old content is still there, under a name of its own.
        const std::string aside =
            log.text().substr(log.text().find("kept as ") + 8, kFile.size() + 24);  // ".corrupt-" + the time
        EXPECT_EQ(testutil::slurp(aside), content) << aside;
    }
    // Bad files one after the other are all kept, each under its own name.
    for (const std::string& content : {"first bad", "second bad", "third bad"}) {
        testutil::spit(kFile, content);
        report(&run_->cm);
    }
    EXPECT_EQ(std::system(("test $(grep -l bad " + kDir + "/cd_action_time.xml.corrupt-* | wc -l) = 3").c_str()), 0);
}

}  // namespace

// The patch step of a run, end to end on real files: products patched or
// left alone with their reason, the three passes, the summary line and the
// record of each patch, post-patch actions with the installed patch version,
// the service restart, and failures of a later patch or of a fetch (from a
// local source and from a loopback HTTP server).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/base/md5.h"
#include "installer/catalog/BootstrapperExecCmd.h"
#include "installer/install/MUEntity.h"
#include "unit/download_servers.h"
#include "unit/install/patch_support.h"

namespace {

using namespace patchtest;

// This directory is the product's only allowed root in these tests, so the targets of the patches
// have to lie below it.
const std::string kRoot = "/tmp/orp";
const std::string kService = "/tmp/mu-service";
const std::string kServiceCalls = "/tmp/mu-service.calls";

// The checksum function takes a path, so the text goes through a scratch file that each call
// overwrites.
std::string md5Text(const std::string& text) {
    testutil::spit("/tmp/mu-md5", text);
    return md5_file("/tmp/mu-md5");
}

// The content is used only for the checksum. The test has to write the source file itself, and may
// write something else there to make the fetch fail.
std::string fileItem(const std::string& name, const std::string& target, const std::string& content,
                     const std::string& extra = "") {
    return "<file name=\"" + name + "\" target=\"" + target + "\" md5=\"" + md5Text(content) + "\"" + extra + "/>";
}

// Without items the package element is left out entirely. Such a patch is still valid: it has
// nothing to apply but is recorded like others.
std::string patchElement(const std::string& version, const std::string& items) {
    return "<patch version=\"" + version + "\" timestamp=\"ts" + version + "\" revision=\"rev" + version + "\">" +
           (items.empty() ? "" : "<package>" + items + "</package>") + "</patch>";
}

// Unlike a list of products, this takes only patches and places them in one product, orp 17.5,
// which is the build the tests use.
std::string patchList(const std::string& patches) {
    return "<?xml version=\"1.0\"?>\n<patches><product id=\"orp\" version=\"17.5\">" + patches +
           "</product></patches>\n";
}

class MUPatchRunTest : public ::testing::Test {
protected:
    // The tables below call this again for each row, so it has to clear what an earlier row left:
    // sources, targets, fetched contents, the calls of the service script and the output of the
    // post-patch actions.
    void SetUp() override {
        for (const std::string& d : {kSource, kRoot, kTarget}) fileops::remove_all(d);
        fileops::remove_all(kServiceCalls);
        fileops::remove_all("/tmp/mu-post");
        fileops::create_directory(kSource);
        fileops::create_directory(kRoot);
        resetDatabase();
        patchedFiles().clear();
        // The service script stand-in records each call.
        writeFile(kService, "#!/bin/sh\necho \"$@\" >> " + kServiceCalls + "\n");
        ::chmod(kService.c_str(), 0755);
    }
    void TearDown() override { resetDatabase(); }

    MicroUpdateManager::Settings settings() const {
        MicroUpdateManager::Settings s = settingsWithRoots({kRoot});
        s.serviceScript = kService;
        return s;
    }

    // One entry per call, holding the arguments joined by spaces. If the script was not called
    // there is no file, and the result is empty.
    std::vector<std::string> serviceCalls() const {
        std::vector<std::string> out;
        std::istringstream in(testutil::slurp(kServiceCalls));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // An empty text stands for no recorded patch. The answer comes from the shared database
    // instance, so it reflects the current state in memory unless that instance was dropped
    // before.
    std::string installedPatch() const {
        const InstalledPatch* p = MUInstalledDB::instance()->lastPatch("orp", "17.5");
        return p ? p->version.toString() : "";
    }

    // Adds a post-patch action to the build; the world keeps it.
    void postPatch(PatchWorld& world, const std::string& command) {
        // The build receives only a plain pointer; the fixture keeps the ownership. Its member
        // lives until the test is over, so the pointer stays valid for as long as a world in the
        // test body uses it.
        actions.emplace_back(
            new Bootstrapper::Action_ExecCmd("post-patch", "execute", 0, "install", "orp", false, command, ""));
        world.build->bootstrapper_actions.push_back(actions.back().get());
    }

    FileFetcher fetcher{kSource + "/", kTarget};
    std::vector<std::unique_ptr<Bootstrapper::Action>> actions;
};

// Two patches in one run, with one item failing and one skipped, neither of which stops the run.
// The log positions then show the order of the passes.
TEST_F(MUPatchRunTest, TwoPatchesAreCheckedThenFetchedThenAppliedInOrderAndTheLastIsRecorded) {
    writeFile(kRoot + "/a.conf", "a1\n");
    writeFile(kRoot + "/b.conf", "b1\n");
    writeFile(kSource + "/p/a3", "a3\n");
    writeFile(kSource + "/p/b4", "b4\n");
    // The shell item of patch 3 exits normally but writes to the error stream (the entities decode
    // to >&2), and this is what counts it as failed. The second file item of patch 4 names a
    // target that does not exist and is counted as skipped.
    writeFile(kSource + "/p/list.xml",
              patchList(patchElement("3", fileItem("a3", kRoot + "/a.conf", "a3\n") +
                                              "<shell cmd=\"echo complaint &gt;&amp;2\"/>") +
                        patchElement("4", fileItem("b4", kRoot + "/b.conf", "b4\n") +
                                              fileItem("b4", kRoot + "/absent.conf", "b4\n"))));
    PatchWorld world({"p/list.xml"});
    // Appending makes the number of runs visible: the single line "4" below means that the action
    // ran once, after the last patch, and not once for each patch.
    postPatch(world, "echo $MICROUPDATE_VERSION >> /tmp/mu-post");
    MicroUpdateManager m(fetcher, &world.components, settings());
    m.parseBuildPatches(world.build);
    // Marking switches the up-to-date base component to upgrade. The product must still count as
    // up to date afterwards, or the patch step would leave it alone.
    m.markComponentsWithMicroUpdates();

    LogCapture log;
    EXPECT_TRUE(m.installPatches(nullptr, nullptr));
    const std::string text = log.text();

    EXPECT_EQ("a3\n", testutil::slurp(kRoot + "/a.conf"));
    EXPECT_EQ("b4\n", testutil::slurp(kRoot + "/b.conf"));
    EXPECT_EQ("4", installedPatch());
    EXPECT_EQ("4\n", testutil::slurp("/tmp/mu-post"));
    // Two applied patches lead to a single restart.
    EXPECT_EQ(std::vector<std::string>{"restart"}, serviceCalls());

    // Both contents are fetched before the first patch is applied.
    const auto fetchedB = text.find("get file (~empty)/p/b4");
    const auto summary3 = text.find("Patch orp-17.5~patch3 installation summary: 1 items applied, 0 items skipped, "
                                    "1 items failed.");
    const auto summary4 = text.find("Patch orp-17.5~patch4 installation summary: 1 items applied, 1 items skipped, "
                                    "0 items failed.");
    // These have to be found before they are compared: a missing text gives npos, the largest
    // position, and "smaller than" would then hold for the wrong reason.
    ASSERT_NE(std::string::npos, fetchedB) << text;
    ASSERT_NE(std::string::npos, summary3) << text;
    ASSERT_NE(std::string::npos, summary4) << text;
    // The content belongs to patch 4 and the summary to patch 3, so this order shows that fetching
    // covers the whole product before applying begins.
    EXPECT_LT(fetchedB, summary3);
    EXPECT_LT(summary3, summary4);
    EXPECT_NE(std::string::npos, text.find("Patch for orp 17.5 will be installed."));
    EXPECT_NE(std::string::npos, text.find("Warning: patch for product orp-17.5 is not cumulative"));
    const auto installing = text.find("Installing patches...");
    const auto done = text.find("Patches were installed successfully.");
    EXPECT_NE(std::string::npos, installing);
    EXPECT_LT(summary4, done);
    EXPECT_NE(std::string::npos, done);

    // Saved: a second manager of the next run finds nothing left to do.
    MUInstalledDB::drop();
    // The first manager is still alive, so the record that this one reads back was saved by the
    // patch step and not by a destructor.
    MicroUpdateManager next(fetcher, &world.components, settings());
    next.parseBuildPatches(world.build);
    LogCapture again;
    EXPECT_FALSE(next.installPatches(nullptr, nullptr));
    EXPECT_TRUE(again.has("Patch for orp 17.5 will not be installed since it is already applied."));
    // Still the one call from the first run: a run that applies nothing does not restart the
    // service.
    EXPECT_EQ(std::vector<std::string>{"restart"}, serviceCalls());
}

TEST_F(MUPatchRunTest, AProductIsLeftAloneForTheFirstReasonThatHolds) {
    // The rows differ in the installed release, the mode of the base component, whether an upgrade
    // was requested and whether the patch is recorded. An older build that is upgraded in this
    // same run is patched, while the same build without the request is not.
    struct Case {
        const char* label;
        std::string installedRelease;  // of the release and the base component
        int mode;
        bool upgrading;
        bool alreadyApplied;
        std::string ending;  // "" when patched
    } cases[] = {
        {"release not installed", "", CdComponent::MODE_INSTALL, false, false,
         " will not be installed since the product is not installed."},
        {"older build installed, not upgraded", "17.5", CdComponent::MODE_UPGRADE, false, false,
         " will not be installed since the product is not up-to-date."},
        {"all applied", "17.5", CdComponent::MODE_UP2DATE, false, true,
         " will not be installed since it is already applied."},
        {"older build installed and upgraded now", "17.5", CdComponent::MODE_UPGRADE, true, false, ""},
        {"up to date", "17.5", CdComponent::MODE_UP2DATE, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The previous row may have patched the file and recorded version 3, which would make this
        // row end as already applied.
        SetUp();
        writeFile(kRoot + "/a.conf", "a1\n");
        writeFile(kSource + "/a3", "a3\n");
        writeFile(kSource + "/list.xml", patchList(patchElement("3", fileItem("a3", kRoot + "/a.conf", "a3\n"))));
        if (c.alreadyApplied) recordInstalled("orp", "17.5", "3");
        PatchWorld world({"list.xml"}, c.installedRelease, c.mode);
        // The upgrade mode alone is not enough, since marking sets it as well. Giving 17.5-1 as
        // installed and 17.5-2 as available makes the component really out of date.
        if (c.mode == CdComponent::MODE_UPGRADE) world.base->setInstalledVersion("17.5-1");
        if (c.mode == CdComponent::MODE_UPGRADE) world.base->setAvailableVersion("17.5-2");
        // The request makes the upgrade part of this run, which lifts the reason "not up-to-date".
        if (c.upgrading) world.base->setRequestMode(REQ_INSTALL);
        MicroUpdateManager m(fetcher, &world.components, settings());
        m.parseBuildPatches(world.build);
        LogCapture log;
        const bool patched = m.installPatches(nullptr, nullptr);
        // An empty ending stands for a patched product, so it decides the return value, the
        // content of the target and whether a reason is looked for.
        EXPECT_EQ(c.ending.empty(), patched);
        EXPECT_EQ(c.ending.empty() ? "a3\n" : "a1\n", testutil::slurp(kRoot + "/a.conf"));
        if (!c.ending.empty()) {
            EXPECT_TRUE(log.has("Patch for orp 17.5" + c.ending)) << log.text();
            EXPECT_TRUE(serviceCalls().empty());
        }
    }
}

TEST_F(MUPatchRunTest, SkipPatchFetchesAndWritesNothing) {
    writeFile(kRoot + "/a.conf", "a1\n");
    // The content a3 is deliberately not placed in the source, so an attempt to fetch it would end
    // in an error instead of passing unnoticed.
    writeFile(kSource + "/list.xml", patchList(patchElement("3", fileItem("a3", kRoot + "/a.conf", "a3\n"))));
    PatchWorld world({"list.xml"});
    MicroUpdateManager::Settings s = settings();
    s.skipPatch = true;
    MicroUpdateManager m(fetcher, &world.components, s);
    // The lists are read in spite of the option; it takes effect only in installPatches.
    m.parseBuildPatches(world.build);
    LogCapture log;
    EXPECT_FALSE(m.installPatches(nullptr, nullptr));
    EXPECT_TRUE(log.has("Patches will not be installed since --skip-patch option was specified."));
    EXPECT_FALSE(log.has("get file (~empty)/a3"));
    EXPECT_EQ("a1\n", testutil::slurp(kRoot + "/a.conf"));
    EXPECT_EQ("", installedPatch());
}

TEST_F(MUPatchRunTest, ALaterPatchFailingKeepsTheEarlierOneRecordedAndWhatItWrote) {
    writeFile(kRoot + "/a.conf", "a1\n");
    writeFile(kRoot + "/b.conf", "b1\n");
    writeFile(kRoot + "/c.conf", "c1\n");
    writeFile(kSource + "/a3", "a3\n");
    writeFile(kSource + "/b4", "b4\n");
    writeFile(kSource + "/c4", "c4\n");
    // Patch 4 fails on its second item, whose owner does not exist. By then patch 3 is complete
    // and the first item of patch 4 has been written.
    writeFile(kSource + "/list.xml",
              patchList(patchElement("3", fileItem("a3", kRoot + "/a.conf", "a3\n")) +
                        patchElement("4", fileItem("b4", kRoot + "/b.conf", "b4\n") +
                                              "<file name=\"c4\" target=\"" + kRoot + "/c.conf\" md5=\"" +
                                              md5Text("c4\n") +
                                              "\"><permissions><user name=\"no-such-user\"/></permissions></file>")));
    PatchWorld world({"list.xml"});
    postPatch(world, "touch /tmp/mu-post");
    MicroUpdateManager m(fetcher, &world.components, settings());
    m.parseBuildPatches(world.build);
    try {
        m.installPatches(nullptr, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        // The message puts the patch that failed on the first line and the cause on the next.
        EXPECT_NE(std::string::npos, e.message().find("can't apply patch orp-17.5~patch4\n"
                                                      "User named 'no-such-user' does not exist on this system."))
            << e.message();
    }
    EXPECT_EQ("a3\n", testutil::slurp(kRoot + "/a.conf"));
    // Nothing is rolled back: the item written before the failure keeps its new content although
    // its patch is not recorded.
    EXPECT_EQ("b4\n", testutil::slurp(kRoot + "/b.conf"));
    EXPECT_EQ("c1\n", testutil::slurp(kRoot + "/c.conf"));
    // Each patch is recorded when it is complete, not at the end of the run. With 3 recorded,
    // patch 4 is still newer and would be accepted again by a later run.
    EXPECT_EQ("3", installedPatch());
    // The post-patch actions and the restart come after the last patch, so a failure on the way
    // leaves both out.
    EXPECT_FALSE(fileops::exists("/tmp/mu-post"));
    EXPECT_TRUE(serviceCalls().empty());
}

TEST_F(MUPatchRunTest, AFailedFetchLeavesEveryTargetOfTheProductUntouched) {
    // The second content does not match its checksum; the first item's
    // target must not change either.
    writeFile(kRoot + "/a.conf", "a1\n");
    writeFile(kRoot + "/b.conf", "b1\n");
    writeFile(kSource + "/a3", "a3\n");
    // The checksum in the list is made from "b3\n", so this content is refused when it is fetched.
    writeFile(kSource + "/b3", "tampered\n");
    writeFile(kSource + "/list.xml",
              patchList(patchElement("3", "<shell cmd=\"touch /tmp/orp/ran\"/>" +
                                              fileItem("a3", kRoot + "/a.conf", "a3\n") +
                                              fileItem("b3", kRoot + "/b.conf", "b3\n"))));
    PatchWorld world({"list.xml"});
    MicroUpdateManager m(fetcher, &world.components, settings());
    m.parseBuildPatches(world.build);
    try {
        m.installPatches(nullptr, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        // Position 0 means that the message starts with the failing pass and patch; "prepare"
        // tells it apart from a failure while applying.
        EXPECT_EQ(0u, e.message().find("error during prepare patch orp-17.5~patch3\n")) << e.message();
    }
    EXPECT_EQ("a1\n", testutil::slurp(kRoot + "/a.conf"));
    EXPECT_EQ("b1\n", testutil::slurp(kRoot + "/b.conf"));
    // The shell item stands first in the package. If applying began before the fetches were
    // complete, it would have created this file.
    EXPECT_FALSE(fileops::exists(kRoot + "/ran"));
    EXPECT_EQ("", installedPatch());
}

TEST_F(MUPatchRunTest, PostPatchActionsGetAPlainVersionOrDoNotRun) {
    // The version reaches a shell through the action's command. For "2:7-1" the action sees 2:7,
    // without the part after the dash. In the second row ${IFS} would expand to white space,
    // turning the text into a separate touch command if a shell read it as code.
    struct Case {
        const char* label;
        std::string version;
        bool runs;
        std::string written;
    } cases[] = {
        {"epoch and release", "2:7-1", true, "2:7\n"},
        {"shell text in the version", "1;touch${IFS}/tmp/pwned", false, ""},
        {"quotes in the version", "1'$(touch /tmp/pwned)'", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        // The fixture does not clear this file, and one left from before would look like a version
        // that had been executed.
        fileops::remove_all("/tmp/pwned");
        // The patch has no items, so the version text is the only thing that can make the run
        // fail.
        writeFile(kSource + "/list.xml", patchList(patchElement(c.version, "")));
        PatchWorld world({"list.xml"});
        postPatch(world, "echo $MICROUPDATE_VERSION > /tmp/mu-post");
        MicroUpdateManager m(fetcher, &world.components, settings());
        m.parseBuildPatches(world.build);
        bool failed = false;
        try {
            m.installPatches(nullptr, nullptr);
        } catch (const error& e) {
            failed = true;
            EXPECT_NE(std::string::npos, e.message().find("is not a version text")) << e.message();
        }
        // A refused version has to surface as an error from installPatches; leaving the action out
        // silently would not be enough.
        EXPECT_EQ(!c.runs, failed);
        // A refused version means the action did not run, so there is no output file and the text
        // read is empty.
        EXPECT_EQ(c.written, testutil::slurp("/tmp/mu-post"));
        EXPECT_FALSE(fileops::exists("/tmp/pwned"));
    }
}

TEST_F(MUPatchRunTest, WithoutARecordedPatchTheActionsRunUnchangedAfterAWarning) {
    PatchWorld world({});
    postPatch(world, "echo \"[$MICROUPDATE_VERSION]\" > /tmp/mu-post");
    MicroUpdateManager m(fetcher, &world.components, settings());
    LogCapture log;
    // The actions are called directly, with an empty database and no lists read, because in a
    // normal run a patch is recorded before they start.
    m.performPostPatchActions("orp", world.build);
    EXPECT_TRUE(log.has("Warning: apply post-mu actions for product orp but patch was not found"));
    // The command is passed on without a version, so the shell expands the unset variable to
    // nothing between the brackets. This relies on the environment of the test not defining it.
    EXPECT_EQ("[]\n", testutil::slurp("/tmp/mu-post"));
}

TEST_F(MUPatchRunTest, WithoutTheServiceScriptNothingRestartsAndSuccessIsStillShown) {
    writeFile(kSource + "/list.xml", patchList(patchElement("3", "")));
    PatchWorld world({"list.xml"});
    MicroUpdateManager::Settings s = settings();
    // The path points to nothing. The missing script is not an error: the patch is still recorded
    // and the result is still true.
    s.serviceScript = "/tmp/mu-no-such-script";
    MicroUpdateManager m(fetcher, &world.components, s);
    m.parseBuildPatches(world.build);
    LogCapture log;
    EXPECT_TRUE(m.installPatches(nullptr, nullptr));
    EXPECT_TRUE(log.has("Patches were installed successfully."));
    EXPECT_EQ("3", installedPatch());
}

TEST_F(MUPatchRunTest, OverPlainHttpTheListIsFlaggedAndContentsAreCheckedBeforeAnyWrite) {
    // The server may only be started in the network namespace of the tests, so a failure here
    // stops the test before anything is opened.
    ASSERT_TRUE(testsrv::inTestNamespace());
    testsrv::HttpServer server("/tmp/mu-http");
    server.put("orp/list.xml",
               patchList(patchElement("3", fileItem("files/a3", kRoot + "/a.conf", "a3\n"))) );
    // The content lies next to its list: "files/a3" in orp/list.xml is requested as orp/files/a3.
    server.put("orp/files/a3", "a3\n");
    writeFile(kRoot + "/a.conf", "a1\n");
    FileFetcher remote(server.url(), kTarget);
    PatchWorld world({"orp/list.xml"});
    {
        MicroUpdateManager m(remote, &world.components, settings());
        // The warning is given while the lists are read, so the capture has to start before that
        // call.
        LogCapture log;
        m.parseBuildPatches(world.build);
        EXPECT_TRUE(log.has("Warning: the patch list orp/list.xml came over http without any integrity check"))
            << log.text();
        // The missing check of the list is only a warning; the contents are still compared with
        // the checksums that the list gives.
        EXPECT_TRUE(m.installPatches(nullptr, nullptr));
    }
    EXPECT_EQ("a3\n", testutil::slurp(kRoot + "/a.conf"));

    // A content that changed on the way fails the fetch, and the target
    // keeps what it had.
    resetDatabase();
    // The copy fetched in the first round is removed, so the second round has to get the content
    // from the server again.
    fileops::remove_all(kTarget);
    // The list keeps its checksum of "a3\n" while the server now hands out other bytes under the
    // same name.
    server.put("orp/files/a3", "evil\n");
    // The first round left "a3\n" in the target, so the old text is put back to make an unwanted
    // write visible.
    writeFile(kRoot + "/a.conf", "a1\n");
    // The first manager ended with its scope, before the database was reset, so its save cannot
    // bring back the record of patch 3. This one therefore finds the patch not yet applied and
    // tries to fetch it.
    MicroUpdateManager m(remote, &world.components, settings());
    m.parseBuildPatches(world.build);
    EXPECT_THROW(m.installPatches(nullptr, nullptr), error);
    EXPECT_EQ("a1\n", testutil::slurp(kRoot + "/a.conf"));
}

}  // namespace

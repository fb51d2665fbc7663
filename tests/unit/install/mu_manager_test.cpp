// The patch manager's catalogue: patch lists read from a local source (what
// is kept, merged and skipped, and the faults that end a list), the
// acceptance walk against the installed-patches database with the force
// flags, the marking of base components, and the destructor's save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/system/tinybind.h"
#include "installer/install/MUEntity.h"
#include "unit/install/patch_support.h"

namespace {

using namespace patchtest;

std::string patchList(const std::string& products) {
    return "<?xml version=\"1.0\"?>\n<patches>\n" + products + "</patches>\n";
}

// Each test starts with an empty source directory and a reset database. The database is reset
// again afterwards, because a manager saves it when destroyed and a record left behind would
// change what a later test accepts.
class MUManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fileops::remove_all(kSource);
        fileops::create_directory(kSource);
        resetDatabase();
    }
    void TearDown() override { resetDatabase(); }

    // A manager whose build reads the given lists from the local source.
    std::unique_ptr<MicroUpdateManager> load(PatchWorld& world) {
        // The manager is given the address of the world's components and works on them later, for
        // instance when marking, so the world must outlive it. The tests declare the world first,
        // which makes it the last of the two to be destroyed.
        std::unique_ptr<MicroUpdateManager> m(
            new MicroUpdateManager(fetcher, &world.components, settingsWithRoots({"/tmp/orp"})));
        m->parseBuildPatches(world.build);
        return m;
    }

    // The source prefix ends in a slash, and the list names given to a world are relative to it:
    // "b.xml" is read from the source directory itself, "orp/patches/a.xml" from below it.
    FileFetcher fetcher{kSource + "/", kTarget};
};

// The versions come out in the order of the container, so comparing the result checks the ordering
// and the absence of duplicates as well as the contents.
std::vector<std::string> versions(const MicroUpdateManager::patches_t& patches) {
    std::vector<std::string> out;
    for (const auto& p : patches) out.push_back(p->version.toString());
    return out;
}

// Two lists feed one build. The first holds patches out of order, a duplicate, a second package,
// products for another id and another release, and an unknown element; the second adds one patch
// that belongs between those of the first.
TEST_F(MUManagerTest, ListsOfOneBuildMergeIntoOneOrderedRecordOfTheMatchingProduct) {
    writeFile(kSource + "/orp/patches/a.xml",
              patchList("  <product id=\"orp\" version=\"17.5\">\n"
                        "    <patch version=\"5\" timestamp=\"t5\" security=\"yes\" forced=\"0\" type=\"hot\" "
                        "revision=\"r5\">\n"
                        "      <package>\n"
                        "        <file name=\"files/x.conf\" target=\"/tmp/orp/x.conf\" md5=\"abc\" "
                        "create_new=\"true\">\n"
                        "          <permissions sticky=\"true\">\n"
                        "            <user name=\"daemon\" read=\"yes\" write=\"false\" exec=\"true\"/>\n"
                        "            <group read=\"true\" suid=\"true\"/>\n"
                        "            <others read=\"false\"/>\n"
                        "            <others read=\"true\"/>\n"
                        "          </permissions>\n"
                        "        </file>\n"
                        "        <shell cmd=\"echo 100%\"/>\n"
                        "      </package>\n"
                        "      <package><shell cmd=\"never read\"/></package>\n"
                        "    </patch>\n"
                        "    <patch version=\"3\" revision=\"first\"/>\n"
                        "    <patch version=\"3\" revision=\"second\"/>\n"
                        "  </product>\n"
                        "  <product id=\"web\" version=\"17.5\"><patch version=\"9\"/></product>\n"
                        "  <product id=\"orp\" version=\"17.0\"><patch version=\"9\"/></product>\n"
                        "  <other/>\n"));
    // Patch 4 comes from a different list than 3 and 5, so finding it between them shows that the
    // lists are merged by version and not appended in reading order.
    writeFile(kSource + "/b.xml", patchList("<product id=\"orp\" version=\"17.5\"><patch version=\"4\"/></product>"));
    PatchWorld world({"orp/patches/a.xml", "b.xml"});
    LogCapture log;
    auto m = load(world);

    // Products whose id or version does not match the build leave no record at all, not even an
    // empty one, and the two matching lists share a single record.
    ASSERT_EQ(1u, m->getProducts().size());
    EXPECT_EQ("orp", m->getProducts()[0].id);
    EXPECT_EQ("17.5", m->getProducts()[0].version);
    // The first list names 5 before 3, and 3 twice. Together with 4 from the second list this
    // gives 3, 4, 5, each once.
    EXPECT_EQ((std::vector<std::string>{"3", "4", "5"}), versions(m->getPatches("orp", "17.5")));
    EXPECT_TRUE(m->getPatches("orp", "17.0").empty());
    EXPECT_TRUE(m->getPatches("web", "17.5").empty());
    // For two patches of equal version the one read first stays and the later one is dropped, so
    // the order of elements in a list decides which revision is kept.
    EXPECT_EQ("first", (*m->getPatches("orp", "17.5").begin())->revision);
    ASSERT_TRUE(m->lastAvailablePatch("orp", "17.5"));
    EXPECT_EQ("5", m->lastAvailablePatch("orp", "17.5")->version.toString());
    // A release without a record gives an empty pointer, so callers have to test the result before
    // using it.
    EXPECT_FALSE(m->lastAvailablePatch("orp", "17.0"));

    const std::shared_ptr<MUPatch> p5 = m->lastAvailablePatch("orp", "17.5");
    EXPECT_EQ("t5", p5->timestamp);
    // These flags are read more freely than the permission bits below: "yes" counts as true here,
    // while read="yes" on the user sets no bit.
    EXPECT_TRUE(p5->security);
    EXPECT_FALSE(p5->forced);
    EXPECT_EQ("hot", p5->type);
    // Both entities come from the first package element, in document order. The shell item of the
    // second package would make this three.
    ASSERT_EQ(2u, p5->entities.size());
    auto* file = dynamic_cast<MUEntityFile*>(p5->entities[0].get());
    auto* shell = dynamic_cast<MUEntityCmd*>(p5->entities[1].get());
    ASSERT_TRUE(file && shell);
    // A content name is relative to the directory of its list, not to the source: "files/x.conf"
    // in orp/patches/a.xml becomes orp/patches/files/x.conf.
    EXPECT_EQ("orp/patches/files/x.conf", file->getRelPath());
    EXPECT_EQ("/tmp/orp/x.conf", file->getTarget());
    // Only "true" and "false" count, each bit in its class's place, and
    // only the first "others" is read.
    EXPECT_EQ("daemon", file->getUserName());
    EXPECT_EQ("", file->getGroupName());
    // Octal sum of what is "true": sticky 01000, group suid 02000, user exec 0100 and group read
    // 040 make 03140. A second "others" that was read would add 04.
    EXPECT_EQ(03140u, file->getSetBits());
    // Octal sum of what is "false": user write 0200 and others read 04 make 0204. Bits that are
    // not mentioned appear in neither mask, so they are left as they are on the target.
    EXPECT_EQ(0204u, file->getClearBits());
    EXPECT_EQ("echo 100%", shell->getCommand());

    EXPECT_TRUE(log.has("Skipping the patch from orp/patches/a.xml for web version 17.5 because it is incompatible "
                        "with build for Linux Debian 12 x86_64 (orp/b.inf3)"));
    EXPECT_TRUE(log.has("Skipping the patch from orp/patches/a.xml for orp version 17.0 because"));
    // A product for another build and an unknown element are passed over without being treated as
    // faults, so the rest of the list is still read.
    EXPECT_FALSE(log.has("Unable to process patch config"));
}

// One list per case: the console line that ends it, and the patches that
// were stored before the fault.
TEST_F(MUManagerTest, FaultsEndTheListWithItsConsoleLineAndKeepWhatWasStored) {
    // This patch stands before the faulty one in several cases. Finding version 1 afterwards shows
    // that patches are stored one by one and that a fault does not take back the earlier ones.
    const std::string good = "<patch version=\"1\"/>";
    // Each expected line is looked up as a part of the log, so a case may give only a beginning or
    // a fragment. The target cases share the root /tmp/orp: /tmp/orp/../../etc/passwd is refused
    // although it starts with the root, and /tmp/orpx/a is refused because a matching start of the
    // name is not enough; the root has to be a whole directory of the path.
    struct Case {
        const char* label;
        std::string products;
        std::vector<std::string> kept;
        std::vector<std::string> lines;
    } cases[] = {
        {"unknown item",
         "<product id=\"orp\" version=\"17.5\">" + good +
             "\n<patch version=\"2\"><package>\n  <shell cmd=\"true\"/><link/></package></patch></product>",
         {"1"},
         {"Unable to process patch config: p.xml: Failed to parse the patch file at  (line 6 column 22)\n"
          "Unsupported item type: link  (line 6 column 22)"}},
        {"file without md5",
         "<product id=\"orp\" version=\"17.5\">" + good +
             "\n<patch version=\"2\"><package><file name=\"a\" target=\"/tmp/orp/a\"/></package></patch></product>",
         {"1"},
         {"Failed to parse the patch file at  (line 5 column 29)\n"
          "parse error: attribute 'md5' is empty at  (line 5 column 29)"}},
        {"only a comment", "<product id=\"orp\" version=\"17.5\"><patch version=\"2\"><!-- x --></patch></product>",
         {},
         {"Unable to process patch config: p.xml: An internal error occured"}},
        {"child other than package",
         "<product id=\"orp\" version=\"17.5\">" + good + "<patch version=\"2\"><pkg/></patch></product>",
         {"1"},
         {"Unable to process patch config: p.xml: An internal error occured"}},
        {"empty patch version", "<product id=\"orp\" version=\"17.5\"><patch/></product>", {},
         {"Unable to process patch config: p.xml: "}},
        {"empty product version of the product", "<product id=\"orp\"><patch version=\"1\"/></product>", {},
         {"Unable to process patch config: p.xml: "}},
        {"content path leaving the source",
         "<product id=\"orp\" version=\"17.5\"><patch version=\"2\"><package>"
         "<file name=\"../../etc/shadow\" target=\"/tmp/orp/a\" md5=\"x\"/></package></patch></product>",
         {},
         {"Unable to process patch config: p.xml: Failed to parse the patch file at", "../../etc/shadow"}},
        {"target outside the product",
         "<product id=\"orp\" version=\"17.5\"><patch version=\"2\"><package>"
         "<file name=\"a\" target=\"/etc/passwd\" md5=\"x\"/></package></patch></product>",
         {},
         {"Refusing patch target '/etc/passwd': it lies outside the product's directories (/tmp/orp)"}},
        {"relative target",
         "<product id=\"orp\" version=\"17.5\"><patch version=\"2\"><package>"
         "<file name=\"a\" target=\"tmp/orp/a\" md5=\"x\"/></package></patch></product>",
         {},
         {"Refusing patch target 'tmp/orp/a': a target must be an absolute file path"}},
        {"target climbing out",
         "<product id=\"orp\" version=\"17.5\"><patch version=\"2\"><package>"
         "<file name=\"a\" target=\"/tmp/orp/../../etc/passwd\" md5=\"x\"/></package></patch></product>",
         {},
         {"Refusing patch target '/tmp/orp/../../etc/passwd': a target must be an absolute file path"}},
        {"target as prefix of the root's name",
         "<product id=\"orp\" version=\"17.5\"><patch version=\"2\"><package>"
         "<file name=\"a\" target=\"/tmp/orpx/a\" md5=\"x\"/></package></patch></product>",
         {},
         {"Refusing patch target '/tmp/orpx/a': it lies outside"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(kSource + "/p.xml", "<?xml version=\"1.0\"?>\n<patches>\n<!-- list -->\n" + c.products + "\n</patches>\n");
        PatchWorld world({"p.xml"});
        LogCapture log;
        auto m = load(world);
        // An empty expectation covers both a fault in the first patch and a product that was
        // refused before any patch was stored.
        EXPECT_EQ(c.kept, versions(m->getPatches("orp", "17.5")));
        for (const std::string& line : c.lines) EXPECT_TRUE(log.has(line)) << log.text();
    }
}

// The missing file is named first on purpose: its failure is reported under its own name, and the
// loop has to go on to b.xml for version 2 to appear.
TEST_F(MUManagerTest, AMissingListIsShownAndTheNextListIsStillRead) {
    writeFile(kSource + "/b.xml", patchList("<product id=\"orp\" version=\"17.5\"><patch version=\"2\"/></product>"));
    PatchWorld world({"missing.xml", "b.xml"});
    LogCapture log;
    auto m = load(world);
    EXPECT_EQ((std::vector<std::string>{"2"}), versions(m->getPatches("orp", "17.5")));
    EXPECT_TRUE(log.has("Unable to process patch config: missing.xml: ")) << log.text();
}

// Faults inside a product are logged and end one list, but a document that cannot be parsed or has
// the wrong root element leaves parseBuildPatches as an exception. Callers have to expect both
// forms of failure.
TEST_F(MUManagerTest, ABrokenListDocumentFailsTheBuild) {
    struct Case {
        const char* label;
        std::string content;
        std::string message;
    } cases[] = {
        {"another root", "<?xml version=\"1.0\"?><patchez/>", "Root element name not match"},
        {"no root", "<?xml version=\"1.0\"?>", ""},
        {"not well-formed", "<patches><product></patches>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(kSource + "/p.xml", c.content);
        PatchWorld world({"p.xml"});
        // The manager is built outside the try block, so that a caught error can only come from
        // reading the list.
        MicroUpdateManager m(fetcher, &world.components, settingsWithRoots({"/tmp/orp"}));
        try {
            m.parseBuildPatches(world.build);
            ADD_FAILURE() << "no error";
        } catch (const tinybind::err& e) {
            // An empty message in the table means that the wording is left open and only the type
            // of the exception counts.
            if (!c.message.empty()) EXPECT_EQ(c.message, e.message);
        }
    }
}

// The walk against the database, with the two flags: which patches are
// visited with which reason, and the questions built on it.
TEST_F(MUManagerTest, AcceptanceFollowsTheDatabaseAndTheForceFlags) {
    // An accepted entry reads "version:reason". The rows show 0 for a patch newer than the
    // installed one, 1 for the same version again and 2 for an older one. With 3 and 5 available
    // and 5 installed, forcing without old patches gives 5:1, and with them 3:2 and 5:1. A forced
    // run can be unsafe and still accept nothing, as when 3 is available and 5 is installed.
    struct Case {
        const char* label;
        std::vector<std::string> available;
        const char* installed;  // "" for none
        int force;              // -1 none, 0 setForceReinstall(false), 1 (true)
        std::vector<std::string> accepted;
        bool needs;
        bool unsafe;
    } cases[] = {
        {"nothing installed", {"3", "5"}, "", -1, {"3:0", "5:0"}, true, false},
        {"newest installed", {"3", "5"}, "5", -1, {}, false, false},
        {"newest installed, forced", {"3", "5"}, "5", 0, {"5:1"}, true, true},
        {"newest installed, forced with old", {"3", "5"}, "5", 1, {"3:2", "5:1"}, true, true},
        {"newer installed, forced", {"3"}, "5", 0, {}, false, true},
        {"older installed", {"3", "5"}, "4", -1, {"5:0"}, true, false},
        {"older installed, forced", {"3", "5"}, "4", 0, {"5:0"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The fixture resets the database only once per test, so each row has to do it again;
        // otherwise the installed version of the previous row would decide this one.
        resetDatabase();
        std::string patches;
        for (const std::string& v : c.available) patches += "<patch version=\"" + v + "\"/>";
        writeFile(kSource + "/p.xml", patchList("<product id=\"orp\" version=\"17.5\">" + patches + "</product>"));
        if (*c.installed) recordInstalled("orp", "17.5", c.installed);
        PatchWorld world({"p.xml"});
        auto m = load(world);
        // With -1 the setter is not called. Passing false is not the same as that: it still forces
        // the installed version again and only leaves the older ones out.
        if (c.force >= 0) m->setForceReinstall(c.force == 1);
        EXPECT_EQ(c.accepted, accepted(*m));
        // Asking for the product's own id has to give the same walk as asking for no particular
        // id, and a product without a record gives an empty one.
        EXPECT_EQ(c.accepted, accepted(*m, "orp"));
        EXPECT_TRUE(accepted(*m, "web").empty());
        EXPECT_EQ(c.needs, m->needsPatch(""));
        const bool old = m->getReinstallOld();
        // The question about safety must not change the flag for old patches, since a later walk
        // by the same manager would then accept a different set.
        EXPECT_EQ(c.unsafe, m->isPatchUnsafe());
        EXPECT_EQ(old, m->getReinstallOld());
    }
}

TEST_F(MUManagerTest, TheReinstallOptionForcesOldPatchesFromTheStart) {
    writeFile(kSource + "/p.xml",
              patchList("<product id=\"orp\" version=\"17.5\"><patch version=\"3\"/><patch version=\"5\"/></product>"));
    recordInstalled("orp", "17.5", "5");
    PatchWorld world({"p.xml"});
    MicroUpdateManager::Settings s = settingsWithRoots({"/tmp/orp"});
    // The option has to be in the settings before the manager is built. It then has the effect of
    // setForceReinstall(true), without that call being made.
    s.reinstallPatch = true;
    MicroUpdateManager m(fetcher, &world.components, s);
    m.parseBuildPatches(world.build);
    EXPECT_EQ((std::vector<std::string>{"3:2", "5:1"}), accepted(m));
}

TEST_F(MUManagerTest, ARecordOfAnotherLoadedReleaseIsSkipped) {
    // The build of release 17.5 reads the list, but the tree holds the base
    // component of 18.0 first: the record does not apply to what is loaded.
    writeFile(kSource + "/p.xml", patchList("<product id=\"orp\" version=\"17.5\"><patch version=\"3\"/></product>"));
    PatchWorld loaded({}, "18.0", CdComponent::MODE_UP2DATE, "18.0");
    PatchWorld world({"p.xml"});
    // The manager works on the components of one world and reads the build of the other, which is
    // how the loaded release and the release of the list come to differ.
    MicroUpdateManager m(fetcher, &loaded.components, settingsWithRoots({"/tmp/orp"}));
    m.parseBuildPatches(world.build);
    // The record does exist, so the empty walk below comes from the check of the loaded release
    // and not from a list that was not read.
    ASSERT_EQ(1u, m.getProducts().size());
    LogCapture log;
    EXPECT_TRUE(accepted(m).empty());
    EXPECT_TRUE(log.has("Skip patches for product orp-17.5 because loaded components for release version 18.0"));
}

TEST_F(MUManagerTest, MarkingMakesAnUpToDateBaseComponentUpgradable) {
    writeFile(kSource + "/p.xml", patchList("<product id=\"orp\" version=\"17.5\"><patch version=\"3\"/></product>"));
    PatchWorld world({"p.xml"});
    auto m = load(world);
    // Reading the lists alone leaves the component's mode as it was; the change comes only with
    // the marking.
    EXPECT_EQ(CdComponent::MODE_UP2DATE, world.base->getInstallMode());
    m->markComponentsWithMicroUpdates();
    EXPECT_EQ(CdComponent::MODE_UPGRADE, world.base->getInstallMode());

    // Applied already: nothing to mark.
    resetDatabase();
    recordInstalled("orp", "17.5", "3");
    PatchWorld other({"p.xml"});
    // A new world is needed here, because the base component of the first one has already been
    // switched to upgrade.
    auto m2 = load(other);
    m2->markComponentsWithMicroUpdates();
    EXPECT_EQ(CdComponent::MODE_UP2DATE, other.base->getInstallMode());
}

TEST_F(MUManagerTest, TheDestructorSavesAndSwallowsADatabaseThatCannotBeRead) {
    PatchWorld world({});
    {
        MicroUpdateManager m(fetcher, &world.components, settingsWithRoots({"/tmp/orp"}));
        // The record is made after the manager exists, and the file is read after the inner scope
        // has ended, so the destructor has run by then.
        recordInstalled("orp", "17.5", "3");
    }
    EXPECT_NE(std::string::npos, testutil::slurp(MUInstalledDB::fileName()).find("version=\"3\""));

    // Dropping the instance in memory makes the next use read the file, which is about to be
    // replaced by a document that is not well-formed.
    MUInstalledDB::drop();
    testutil::spit(MUInstalledDB::fileName(), "<patches><product></patches>");
    LogCapture log;
    {
        // A destructor that lets an exception out ends the program, so an unreadable database may
        // only be reported on the console.
        MicroUpdateManager m(fetcher, &world.components, settingsWithRoots({"/tmp/orp"}));
    }
    EXPECT_TRUE(log.has("Error: failed to read or save microupdates.xml: ")) << log.text();
}

}  // namespace

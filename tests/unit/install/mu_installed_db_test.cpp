// The installed-patches database: its file and summary, loading with its
// failures, the patch queries, failed saves, the process-wide instance, and
// a writer killed at random moments while it saves.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/base/Log.h"
#include "common/base/error.h"
#include "common/system/fileops.h"
#include "common/system/tinybind.h"
#include "installer/install/MUInstalledDB.h"
#include "installer/install/MUPatch.h"
#include "unit/error_support.h"
#include "unit/test_files.h"

namespace {

using testutil::slurp;
using testutil::spit;

const std::string kDir = "/tmp/mudb";
// Used where a test names the file itself, through load and save_db_to_file. The flush and
// instance tests work on MUInstalledDB::fileName() instead.
const std::string kPath = kDir + "/microupdates.xml";

// Sets no installation time. The reload test finds a real one, so it has to come from recording
// the patch.
MUPatch patch(const std::string& id, const std::string& version, const std::string& patchVersion,
              const std::string& revision = "r1") {
    MUPatch p(id, version, Version(patchVersion));
    p.timestamp = "1765960000";
    p.revision = revision;
    return p;
}

// Saved files are compared byte for byte, so the spacing and the final newline here count.
std::string declaration() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n";
}

// The database file lies in kDir; its summary in the fixed place.
class MUInstalledDBTest : public ::testing::Test {
protected:
    // The log threshold and file are static settings, so one call serves the whole suite.
    static void SetUpTestSuite() {
        Log::console_threshold = -1;
        Log::open_file("/tmp/mudb_test.log", true);
    }
    // A default-constructed database reads fileName(), so a file left by an earlier test would
    // fill the supposedly empty objects. Only the file is removed there, not its directory.
    void SetUp() override {
        fileops::remove_all(kDir);
        fileops::create_directory(kDir);
        fileops::remove_all(MUInstalledDB::summaryPath);
        fileops::remove_all(MUInstalledDB::fileName());
    }
    static std::string summary() { return slurp(MUInstalledDB::summaryPath); }
};

TEST_F(MUInstalledDBTest, LoadAndSaveKeepEveryRecordOfTheFile) {
    // Three patches of one product stay three: only a new patch trims them.
    // A product without a time reads as not-a-date-time and is written so.
    spit(kPath,
         declaration() +
             "<patches>\n"
             "    <product id=\"orp\" version=\"17.5\" installed-at=\"20261201T101500\">\n"
             "        <patch version=\"1\" timestamp=\"t1\" installed-at=\"20261202T000001\" revision=\"a\" "
             "/>\n"
             "        <patch version=\"2:3-7\" timestamp=\"t2\" installed-at=\"bogus\" revision=\"b\" />\n"
             "        <patch version=\"4\" timestamp=\"t3\" installed-at=\"+infinity\" revision=\"c\" />\n"
             "    </product>\n"
             "    <product id=\"web\" version=\"2.0\" />\n"
             "    <product id=\"orp\" version=\"17.5\" installed-at=\"20200101T000000\">\n"
             "        <patch version=\"5\" timestamp=\"t5\" installed-at=\"20261203T000000\" revision=\"d\" "
             "/>\n"
             "    </product>\n"
             "</patches>\n");
    MUInstalledDB db;
    db.load(kPath);
    // Both orp elements share id and version, so their patches, three and one, end up in one
    // product with four.
    ASSERT_EQ(db.products().size(), 2u) << "elements of one (id, version) merge into the first";
    EXPECT_EQ(db.products().front().patches.size(), 4u);
    // Loading does not count as a change, even when elements were merged or times could not be
    // read, so a flush straight after it would have nothing to write.
    EXPECT_FALSE(db.changed());
    // Writes although changed() is false; the check for pending changes belongs to flush.
    db.save_db_to_file(kPath);
    // What the round trip normalizes: version "2:3-7" loses its part after the hyphen, "bogus"
    // becomes not-a-date-time, and the second orp element's time of 2020 gives way to the first
    // one's. "+infinity" passes unchanged.
    EXPECT_EQ(
        slurp(kPath),
        declaration() +
            "<patches>\n"
            "    <product id=\"orp\" version=\"17.5\" installed-at=\"20261201T101500\">\n"
            "        <patch version=\"1\" timestamp=\"t1\" installed-at=\"20261202T000001\" revision=\"a\" "
            "/>\n"
            "        <patch version=\"2:3\" timestamp=\"t2\" installed-at=\"not-a-date-time\" revision=\"b\" "
            "/>\n"
            "        <patch version=\"4\" timestamp=\"t3\" installed-at=\"+infinity\" revision=\"c\" />\n"
            "        <patch version=\"5\" timestamp=\"t5\" installed-at=\"20261203T000000\" revision=\"d\" "
            "/>\n"
            "    </product>\n"
            "    <product id=\"web\" version=\"2.0\" installed-at=\"not-a-date-time\" />\n"
            "</patches>\n");
    // A product without patches, here web, has no entry in the summary. The others are joined as
    // id, version and patch version, in file order.
    EXPECT_EQ(summary(), "orp-17.5-1 orp-17.5-2:3 orp-17.5-4 orp-17.5-5") << "one line, no final newline";
}

TEST_F(MUInstalledDBTest, LoadFailures) {
    struct Case {
        const char* label;
        std::string text;
        std::string error;  // a line of the error's text
    };
    const Case cases[] = {
        {"patch without a version",
         declaration() + "<patches><product id=\"orp\" version=\"17.5\"><patch /></product></patches>",
         "Can't load installed patches DB from XML file."},
        {"another root", declaration() + "<microupdates/>", "Root element name not match"},
        {"no root at all", declaration(), ""},
        {"cut file", declaration() + "<patches><product id=\"orp\" ver", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        spit(kPath, c.text);
        MUInstalledDB db;
        std::string text;
        // Loading can raise two unrelated types, and a caller has to handle both: error gives its
        // text through a method, tinybind::err through a field.
        try {
            db.load(kPath);
            ADD_FAILURE() << "loaded";
        } catch (const error& e) {
            text = e.message();
        } catch (const tinybind::err& e) {
            text = e.message;
        }
        EXPECT_NE(text.find(c.error), std::string::npos) << text;
    }
}

TEST_F(MUInstalledDBTest, SaveKeepsTheNewestReleaseAndTheLastPatchOfEach) {
    MUInstalledDB db;
    db.setInstalled(patch("orp", "17.0", "1"));
    db.setInstalled(patch("orp", "17.5", "2"));
    // Recording patch 3 replaces patch 2 of the same release, unlike loading, which keeps every
    // patch it finds.
    db.setInstalled(patch("orp", "17.5", "3", "r3"));
    db.ensureProduct("web", "2.0");
    db.setInstalled(patch("mail", "1:1.0", "1:4"));
    ASSERT_EQ(db.lastPatch("orp", "17.5")->version.toString(), "3");
    EXPECT_EQ(db.products().front().patches.size(), 1u) << "each product keeps only its latest";
    db.save_db_to_file(kPath);
    // Only the newest orp release remains, web is left out for want of a patch, and the epochs of
    // mail stay in the text, giving "mail-1:1.0-1:4".
    EXPECT_EQ(summary(), "orp-17.5-3 mail-1:1.0-1:4");

    MUInstalledDB reloaded;
    reloaded.load(kPath);
    EXPECT_EQ(reloaded.lastPatch("orp", "17.0"), nullptr) << "the older release is gone";
    // Asking for an unknown product is not an error: the time comes back as not-a-date-time, and
    // lastPatch gives a null pointer.
    EXPECT_TRUE(reloaded.installedAt("orp", "17.0").is_not_a_date_time());
    ASSERT_NE(reloaded.lastPatch("orp", "17.5"), nullptr);
    EXPECT_EQ(reloaded.lastPatch("orp", "17.5")->revision, "r3");
    EXPECT_EQ(reloaded.lastPatch("orp", "17.5")->timestamp, "1765960000");
    EXPECT_FALSE(reloaded.lastPatch("orp", "17.5")->installedAt.is_special());
    EXPECT_EQ(reloaded.lastPatch("web", "2.0"), nullptr);
    // ensureProduct stamps the product with a real time, and that time survives saving and loading
    // even though no patch was recorded.
    EXPECT_FALSE(reloaded.installedAt("web", "2.0").is_special());
}

TEST_F(MUInstalledDBTest, ProductWithoutPatchesGivesAnEmptySummary) {
    MUInstalledDB db;
    db.ensureProduct("orp", "17.5");
    // Adding a product is a change in its own right; no patch is needed for a flush to become due.
    EXPECT_TRUE(db.changed());
    db.save_db_to_file(kPath);
    EXPECT_TRUE(fileops::is_file(MUInstalledDB::summaryPath));
    EXPECT_EQ(summary(), "");
    EXPECT_NE(slurp(kPath).find("<product id=\"orp\" version=\"17.5\""), std::string::npos);

    // Nothing at all: nothing written.
    MUInstalledDB empty;
    // With no products the call returns without making a file. The object starts empty because the
    // save above went to kPath and not to the file the constructor reads.
    empty.save_db_to_file(kDir + "/none.xml");
    EXPECT_FALSE(fileops::exists(kDir + "/none.xml"));
}

TEST_F(MUInstalledDBTest, PatchQueries) {
    MUInstalledDB db;
    db.setInstalled(patch("orp", "17.5", "3"));
    struct Case {
        std::string id, version, patchVersion;
        // The first asks for exactly this patch, the second whether the installed one is at least
        // as new. With 3 installed, asking for 2 gives false and true. Asking for 10 gives false
        // twice, which shows a numeric comparison, since as text "10" sorts before "3". Another
        // release never matches, not even the older 17.0.
        bool same, orNewer;
    };
    const Case cases[] = {
        {"orp", "17.5", "3", true, true},    {"orp", "17.5", "2", false, true},
        {"orp", "17.5", "10", false, false}, {"orp", "17.0", "3", false, false},
        {"web", "17.5", "3", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + "-" + c.version + "~patch" + c.patchVersion);
        EXPECT_EQ(db.sameInstalled(patch(c.id, c.version, c.patchVersion)), c.same);
        EXPECT_EQ(db.installedOrNewer(patch(c.id, c.version, c.patchVersion)), c.orNewer);
    }
}

TEST_F(MUInstalledDBTest, FlushWritesOnlyChangesAndAFailedSaveIsReported) {
    MUInstalledDB db;
    db.flush();
    EXPECT_FALSE(fileops::exists(MUInstalledDB::fileName())) << "nothing changed";

    db.setInstalled(patch("orp", "17.5", "3"));
    db.flush();
    EXPECT_FALSE(db.changed());
    EXPECT_NE(slurp(MUInstalledDB::fileName()).find("version=\"3\""), std::string::npos);
    EXPECT_EQ(summary(), "orp-17.5-3");

    // Where the directory should be, a file: the save must fail loudly, keep
    // the change pending and name what was not recorded.
    fileops::remove_all(get_home_dir() + "/.cadrelle");
    // A plain file takes the directory's name, so the save fails on the path itself and does not
    // depend on permissions, which would not stop root.
    spit(get_home_dir() + "/.cadrelle", "not a directory");
    db.setInstalled(patch("orp", "17.5", "4"));
    const error e = testutil::caught([&] { db.flush(); });
    EXPECT_EQ(e.eclass, 4);
    EXPECT_NE(e.message().find("exists, but it is not directory"), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("orp-17.5~patch4"), std::string::npos) << e.message();
    // The flag may be cleared only after a successful write; otherwise the retry below would find
    // nothing to do and patch 4 would be lost.
    EXPECT_TRUE(db.changed());
    EXPECT_EQ(summary(), "orp-17.5-3") << "the summary follows the database, not the attempt";

    fileops::remove(get_home_dir() + "/.cadrelle");
    // The same object saves again with no new call to setInstalled, and makes the missing
    // directory itself.
    db.flush();
    EXPECT_FALSE(db.changed());
    EXPECT_EQ(summary(), "orp-17.5-4");
}

// The only test that makes the instance: once made, it lives for the process.
TEST_F(MUInstalledDBTest, InstanceRetriesAfterABrokenFile) {
    // SetUp does not make this directory, so the broken file needs it created first.
    fileops::create_directory(get_home_dir() + "/.cadrelle");
    spit(MUInstalledDB::fileName(), "<patches><product");
    // The second call must raise as well: a failed construction leaves no half-made instance
    // behind, and the file is read again on each attempt.
    for (int call = 0; call < 2; ++call) {
        bool raised = false;
        try {
            MUInstalledDB::instance();
        } catch (const tinybind::err&) {
            raised = true;
        }
        EXPECT_TRUE(raised) << "call " << call;
    }
    // With the broken file gone the next call succeeds and starts empty. From then on the same
    // pointer is returned.
    fileops::remove(MUInstalledDB::fileName());
    MUInstalledDB* db = MUInstalledDB::instance();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(MUInstalledDB::instance(), db);
    EXPECT_TRUE(db->products().empty());
}

// A writer killed at any moment leaves the old or the new database, never a
// file that cannot be read.
TEST_F(MUInstalledDBTest, KilledWriterNeverLeavesABrokenDatabase) {
    // The fixed seed repeats the same series of delays on every run, though where a kill lands in
    // the save still depends on the machine.
    std::mt19937 random(20261217);
    // The file is not removed between rounds, so once a save has succeeded, later writers load it
    // and are killed while replacing an existing database.
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must never return into the test framework, or it would run the remaining tests
        // a second time. It loops until killed, and any exception leads to _exit, which also skips
        // the exit handlers inherited from the parent.
        if (child == 0) {
            try {
                MUInstalledDB db;
                for (int n = 1;; ++n) {
                    // All 200 products are set before the single flush, so every complete save
                    // holds 200. The 64-character revisions add 12,800 bytes to the file, which
                    // lengthens each write and gives the kill more to interrupt.
                    for (int p = 0; p < 200; ++p)
                        db.setInstalled(patch("product" + std::to_string(p), "1." + std::to_string(p),
                                              std::to_string(n), std::string(64, 'r')));
                    db.flush();
                }
            } catch (...) {
            }
            ::_exit(1);
        }
        // Between 0 and 299,999 microseconds, so the 25 rounds sleep for less than 7.5 seconds
        // together.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 300000));
        ::kill(child, SIGKILL);
        // Waiting reaps the child and makes sure it is gone before the file is read, so the parent
        // never looks at a save still in progress.
        int status = 0;
        ::waitpid(child, &status, 0);
        // A writer that left through _exit was not ended by a signal, so an exception during
        // saving shows up here and does not pass as a kill.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own";
        if (!fileops::exists(MUInstalledDB::fileName())) continue;  // killed before the first save
        try {
            MUInstalledDB db;  // loads the file
            // The count catches a file that can be parsed but holds only some of the products.
            EXPECT_EQ(db.products().size(), 200u);
        } catch (const tinybind::err& e) {
            ADD_FAILURE() << "unreadable database: " << e.message;
        } catch (const error& e) {
            ADD_FAILURE() << "unreadable database: " << e.message();
        }
    }
}

}  // namespace

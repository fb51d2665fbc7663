// Patch items and the patch step on real files: owner, group and mode of the
// written file, links in the product's tree, shell items and their status,
// the progress texts, and whole patch runs from a local and a loopback HTTP
// source (passes, summary, recording, the reasons a product is left alone,
// post-patch actions, the service restart, and failures that must leave the
// targets untouched).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/format.hpp>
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

// The tree that stands for the product. Some expected texts and commands below spell out
// "/tmp/orp" by hand, so a change here has to be made there too.
const std::string kRoot = "/tmp/orp";

// The defaults double as the answer for a path that does not exist, so a test can compare fields
// without checking exists first.
struct FileState {
    bool exists = false;
    bool link = false;
    unsigned mode = 0;
    unsigned uid = 0;
    unsigned gid = 0;
    std::string content;
};

// Looks at the path itself through lstat and not at what it leads to: a dangling link still has
// exists set, and its mode and owner are those of the link.
FileState stateOf(const std::string& path) {
    FileState s;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.link = S_ISLNK(st.st_mode);
    // The mask drops the file type but keeps set-ID and sticky bits beside the nine permission
    // bits; the expected mode 03542 below needs them.
    s.mode = st.st_mode & 07777;
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    // A link's content stays empty, so a test that cares about the text behind a link has to ask
    // for the real file's path.
    if (!s.link) s.content = testutil::slurp(path);
    return s;
}

// The explicit chmod makes the mode independent of the umask. Giving files to other users takes
// root, so these tests have to run as root. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void makeFile(const std::string& path, const std::string& content, unsigned mode, unsigned uid = 0, unsigned gid = 0) {
    writeFile(path, content);
    ASSERT_EQ(0, ::chmod(path.c_str(), mode));
    ASSERT_EQ(0, ::chown(path.c_str(), uid, gid));
}

// The progress text is itself a format string. It must take exactly two arguments, value then
// maximum, because boost::format throws when the counts differ.
std::string formatted(const MUEntity::progress_ptr& p) {
    return (boost::format(p->getText()) % p->getValue() % p->getMax()).str();
}

class MUItemsTest : public ::testing::Test {
protected:
    // The list behind patchedFiles() outlives a single test, so it is emptied here together with
    // the directories; otherwise the checks for an empty or exact list would see entries of
    // earlier tests.
    void SetUp() override {
        fileops::remove_all(kSource);
        fileops::remove_all(kRoot);
        fileops::remove_all("/tmp/outside");
        fileops::create_directory(kSource);
        fileops::create_directory(kRoot);
        patchedFiles().clear();
    }

    // A file item whose content "new\n" lies in the source, run through its
    // three steps.
    std::shared_ptr<MUEntityFile> fileItem(const std::string& target, bool createNew) {
        writeFile(kSource + "/content", "new\n");
        // The checksum is taken from the file just written, so it matches what the fetcher
        // delivers. The item holds a pointer to the fixture's fetcher and must not outlive the
        // test.
        auto item = std::make_shared<MUEntityFile>(&fetcher, "content", target, md5_file(kSource + "/content"),
                                                   createNew, patchProgress, downloadProgress);
        // Without this root the items would have no product directory to be measured against; the
        // refusal test below depends on it.
        item->setAllowedRoots({kRoot});
        return item;
    }
    // The order is fixed. An exception from one step leaves the later ones unrun, and the failure
    // tests rely on it reaching them from here.
    static void run(MUEntity& item) {
        item.check();
        item.prepare();
        item.apply();
    }

    FileFetcher fetcher{kSource + "/", kTarget};
    // Shared by the items of one test, so the counter runs on from item to item; checks compare
    // with an earlier value or expect a running number such as 2 of 2.
    MUEntity::progress_ptr patchProgress = std::make_shared<ProgressValue<unsigned long>>(0, 0);
    MUEntity::progress_ptr downloadProgress = std::make_shared<ProgressValue<unsigned long>>(0, 0);
};

TEST_F(MUItemsTest, OwnerGroupAndModeOfTheWrittenFile) {
    struct Case {
        const char* label;
        bool exists;
        unsigned mode, uid, gid;  // of the existing file
        std::string user, group;
        // Bits are added to the starting mode and then taken away: 0640 with 03102 set gives
        // 03742, and clearing 0200 leaves 03542. A new file starts from 0644, so setting 0111
        // gives 0755.
        unsigned set, clear;
        // The cases that name "daemon" expect the number 1, so the system running the test must
        // give that user and group this id.
        unsigned wantMode, wantUid, wantGid;
    } cases[] = {
        {"kept from the existing file", true, 0640, 1, 1, "", "", 0, 0, 0640, 1, 1},
        {"others' read cleared, the rest kept", true, 0754, 1, 0, "", "", 0, 04, 0750, 1, 0},
        {"set and cleared over the existing bits", true, 0640, 0, 0, "", "", 0100 | 02000 | 02 | 01000, 0200,
         03542, 0, 0},
        {"owner and group by name", true, 0600, 0, 0, "daemon", "daemon", 0, 0, 0600, 1, 1},
        {"new file", false, 0, 0, 0, "", "", 0, 0, 0644, 0, 0},
        {"new file with exec bits", false, 0, 0, 0, "", "daemon", 0111, 0, 0755, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string target = kRoot + "/f";
        // Each case starts without the file, so neither owner nor mode carries over from the case
        // before, and the new-file cases really create one.
        fileops::remove_all(target);
        if (c.exists) makeFile(target, "old\n", c.mode, c.uid, c.gid);
        auto item = fileItem(target, !c.exists);
        item->setPermissions(c.user, c.group, c.set, c.clear);
        run(*item);
        EXPECT_EQ(MUEntity::MU_APPLIED, item->getStatus());
        const FileState s = stateOf(target);
        EXPECT_EQ("new\n", s.content);
        EXPECT_EQ(c.wantMode, s.mode) << std::oct << s.mode;
        EXPECT_EQ(c.wantUid, s.uid);
        EXPECT_EQ(c.wantGid, s.gid);
    }
    // No temporary file is left beside the targets.
    EXPECT_EQ(0, testsrv::run("! ls " + kRoot + " | grep -q update"));
}

TEST_F(MUItemsTest, AnUnknownUserOrGroupFailsBeforeTheFileIsWritten) {
    struct Case {
        std::string user, group, message;
    } cases[] = {
        {"no-such-user", "", "User named 'no-such-user' does not exist on this system."},
        {"", "no-such-group", "Group named 'no-such-group' does not exist on this system."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        makeFile(kRoot + "/f", "old\n", 0644);
        auto item = fileItem(kRoot + "/f", false);
        item->setPermissions(c.user, c.group, 0, 0);
        // The ADD_FAILURE after run is reached only when nothing was thrown; it records the
        // failure and still lets the checks on the untouched file run.
        try {
            run(*item);
            ADD_FAILURE() << "no error";
        } catch (const error& e) {
            EXPECT_EQ(c.message + "\n", e.message());
            EXPECT_EQ(4, e.eclass);
        }
        EXPECT_EQ("old\n", stateOf(kRoot + "/f").content);
        // An empty list shows that the failed item did not register its target for relabelling
        // either.
        EXPECT_TRUE(patchedFiles().empty());
    }
}

TEST_F(MUItemsTest, CreationRulesSkipButStillAdvanceTheProgress) {
    struct Case {
        const char* label;
        std::string target;
        bool createNew;
        bool present;
        MUEntity::status_t want;
        // When this holds text, the case expects a skip: the log line appears, the target stays
        // absent and the progress text says so.
        std::string line;
    } cases[] = {
        {"replace a missing file", kRoot + "/absent", false, false, MUEntity::MU_NOTHING_TO_DO,
         "Skip '/tmp/orp/absent' replacement, it does not exist"},
        {"create in a missing directory", kRoot + "/no/dir/f", true, false, MUEntity::MU_NOTHING_TO_DO,
         "Skip '/tmp/orp/no/dir/f' creation, directory does not exist"},
        {"create over an existing file", kRoot + "/there", true, true, MUEntity::MU_APPLIED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.present) makeFile(c.target, "old\n", 0644);
        auto item = fileItem(c.target, c.createNew);
        LogCapture log;
        // Read anew in each case because the counter is shared: it stands at 0, 1 and 2 as the
        // three cases begin, and a skipped item moves it on just like a written one.
        const unsigned long before = patchProgress->getValue();
        run(*item);
        EXPECT_EQ(c.want, item->getStatus());
        EXPECT_EQ(before + 1, patchProgress->getValue());
        if (!c.line.empty()) {
            EXPECT_TRUE(log.has(c.line)) << log.text();
            EXPECT_FALSE(stateOf(c.target).exists);
            EXPECT_EQ("Skipping file (" + std::to_string(before + 1) + " of " +
                          std::to_string(patchProgress->getMax()) + ") " + c.target,
                      formatted(patchProgress));
        } else {
            EXPECT_EQ("new\n", stateOf(c.target).content);
        }
    }
}

TEST_F(MUItemsTest, ALinkedTargetPatchesTheFileItLeadsToWithThatFilesOwnerAndMode) {
    makeFile(kRoot + "/real.conf", "old\n", 0600, 1, 1);
    // The link text is relative and resolves against the directory of the link, so it leads to
    // real.conf beside it. That file's 0600 and owner 1 differ from the 0644 and owner 0 of a new
    // file, which tells kept values from defaults.
    ASSERT_EQ(0, ::symlink("real.conf", (kRoot + "/link.conf").c_str()));
    auto item = fileItem(kRoot + "/link.conf", false);
    run(*item);
    const FileState link = stateOf(kRoot + "/link.conf");
    const FileState real = stateOf(kRoot + "/real.conf");
    // The link must survive. A rename onto the link's own path would have put a regular file in
    // its place and left real.conf old.
    EXPECT_TRUE(link.link);
    EXPECT_EQ("new\n", real.content);
    EXPECT_EQ(0600u, real.mode);
    EXPECT_EQ(1u, real.uid);
    // The resolved path is recorded, not the link, so relabelling reaches the file that was really
    // written.
    EXPECT_EQ(std::vector<std::string>{kRoot + "/real.conf"}, patchedFiles());
}

TEST_F(MUItemsTest, ALinkOutOfTheProductIsRefusedAndNothingIsWritten) {
    struct Case {
        const char* label;
        std::string link;      // created inside the product
        std::string linkTo;    // what it points at
        // In the directory case this path begins with kRoot as text and yet leads to
        // /tmp/outside/passwd, so comparing the unresolved path would let it through.
        std::string target;    // the item's target
        std::string message;
    } cases[] = {
        {"file link", kRoot + "/passwd", "/tmp/outside/passwd", kRoot + "/passwd",
         "Refusing patch target '/tmp/outside/passwd': it lies outside the product's directories"},
        {"directory link", kRoot + "/etc", "/tmp/outside", kRoot + "/etc/passwd",
         "Refusing patch target '/tmp/outside/passwd': it lies outside the product's directories"},
        {"dangling link", kRoot + "/gone", "/tmp/outside/nothing", kRoot + "/gone",
         "it is a symbolic link to a file that does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        makeFile("/tmp/outside/passwd", "root:x:0:0\n", 0644);
        ASSERT_EQ(0, ::symlink(c.linkTo.c_str(), c.link.c_str()));
        // Creation is allowed on purpose: for the dangling link, a write that followed it would
        // make /tmp/outside/nothing, which the checks below look for.
        auto item = fileItem(c.target, true);
        try {
            run(*item);
            ADD_FAILURE() << "no error";
        } catch (const error& e) {
            EXPECT_NE(std::string::npos, e.message().find(c.message)) << e.message();
        }
        EXPECT_EQ("root:x:0:0\n", stateOf("/tmp/outside/passwd").content);
        EXPECT_FALSE(stateOf("/tmp/outside/nothing").exists);
        EXPECT_TRUE(stateOf(c.link).link);
    }
}

// A write killed before its rename leaves its temporary file; the next
// write into that directory removes root's files of that name, and nothing
// else: another user's file of that name, a name of another shape, a link.
TEST_F(MUItemsTest, TemporaryFilesOfKilledWritesAreSweptAtTheNextWrite) {
    const std::string dir = kRoot + "/swept";
    fileops::create_directory(dir);
    // Prefix plus six characters, a regular file owned by root: the one entry that meets every
    // condition. Each of the next three breaks just one of them: the owner, the length (seven
    // characters), or being a regular file.
    makeFile(dir + "/.cadrelle-patch-aB3dE9", "partial", 0600);
    makeFile(dir + "/.cadrelle-patch-Other1", "theirs", 0600, 65534, 65534);
    makeFile(dir + "/.cadrelle-patch-toolong", "not ours", 0600);
    ASSERT_EQ(0, ::symlink("/etc/passwd", (dir + "/.cadrelle-patch-Link01").c_str()));
    auto item = fileItem(dir + "/f", true);
    run(*item);
    EXPECT_EQ(MUEntity::MU_APPLIED, item->getStatus());
    EXPECT_FALSE(stateOf(dir + "/.cadrelle-patch-aB3dE9").exists);
    EXPECT_EQ("theirs", stateOf(dir + "/.cadrelle-patch-Other1").content);
    EXPECT_EQ("not ours", stateOf(dir + "/.cadrelle-patch-toolong").content);
    EXPECT_TRUE(stateOf(dir + "/.cadrelle-patch-Link01").link);
    // The write's own temporary file went with its rename.
    EXPECT_EQ(0, testsrv::run("[ \"$(ls -A " + dir + " | wc -l)\" = 4 ]"));
}

// The first two cases set exit status and error output against each other: a failing status with
// silent stderr counts as applied, a zero status with a warning as failed.
TEST_F(MUItemsTest, ShellItemsCountByTheirErrorOutputNotTheirExitStatus) {
    struct Case {
        std::string cmd;
        MUEntity::status_t want;
    } cases[] = {
        {"echo quiet; exit 1", MUEntity::MU_APPLIED},
        {"echo warning >&2; exit 0", MUEntity::MU_FAILED},
        {"touch /tmp/orp/ran", MUEntity::MU_APPLIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        MUEntityCmd item(patchProgress, c.cmd);
        run(item);
        EXPECT_EQ(c.want, item.getStatus());
    }
    EXPECT_TRUE(stateOf("/tmp/orp/ran").exists);
}

TEST_F(MUItemsTest, PercentSignsShowAsWrittenInTheProgressLine) {
    // Commands and file paths alike: the line is a format whose two
    // placeholders take the counter, and a "%" of the subject stays one "%".
    MUEntityCmd cmd(patchProgress, "echo 100% done");
    run(cmd);
    // An unescaped "% d" from the command would be parsed as a further format directive, with no
    // argument to fill it.
    EXPECT_EQ("Executing     (1 of 1) echo 100% done", formatted(patchProgress));
    makeFile(kRoot + "/100%.txt", "old\n", 0644);
    auto file = fileItem(kRoot + "/100%.txt", false);
    run(*file);
    EXPECT_EQ("Patching file (2 of 2) /tmp/orp/100%.txt", formatted(patchProgress));
}

TEST_F(MUItemsTest, RelabelRunsTheFirstToolWithThePatchedFilesOnItsInput) {
    const std::string tool = "/tmp/mu-restorecon";
    writeFile(tool, "#!/bin/sh\necho \"$@\" > /tmp/mu-relabel.args\ncat > /tmp/mu-relabel.in\n");
    ASSERT_EQ(0, ::chmod(tool.c_str(), 0755));
    // The space in the second name shows that paths are passed one per line and not split into
    // words.
    patchedFiles() = {"/tmp/orp/a", "/tmp/orp/b c"};
    // The first candidate does not exist and must be passed over, not treated as an error.
    restoreSELinuxContext({"/tmp/mu-missing-tool", tool});
    EXPECT_EQ("-i -f -\n", testutil::slurp("/tmp/mu-relabel.args"));
    EXPECT_EQ("/tmp/orp/a\n/tmp/orp/b c\n", testutil::slurp("/tmp/mu-relabel.in"));
    EXPECT_TRUE(patchedFiles().empty());

    // Without a tool the list is emptied all the same.
    fileops::remove_all("/tmp/mu-relabel.in");
    patchedFiles() = {"/tmp/orp/a"};
    restoreSELinuxContext({"/tmp/mu-missing-tool"});
    EXPECT_TRUE(patchedFiles().empty());
    // The input file was removed before the second call, so its absence proves that no tool ran.
    EXPECT_FALSE(stateOf("/tmp/mu-relabel.in").exists);
}

}  // namespace

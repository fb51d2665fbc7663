/*
 * Exercises fileops and get_home_dir against real files, links, mounts and descriptors instead of
 * mocks. A typical test prepares paths under /tmp, makes the call, then compares the resulting
 * contents, modes, directory listings, log text or error fields with exact expectations. Failures
 * come from the kernel: /tmp/tiny runs out of space and /tmp/ro refuses writes, both mounted by
 * the environment registered below, which needs the privilege to mount. Umask, working directory
 * and the files left on those mounts are shared by tests in one process, so a test that changes
 * them affects what later ones see.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <vector>

#include "common/base/error.h"
#include "common/system/fileops.h"
#include "unit/file_environment.h"
#include "unit/system_test_util.h"

namespace {

// Lists a directory without its dot entries. A directory that cannot be opened gives an empty set,
// the same as an empty one. The set makes comparisons independent of the order in which readdir
// returns names.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// Follows links, so for a link this is the mode of its target. The mask 07777 drops the file type
// and keeps the permission, setuid, setgid and sticky bits.
mode_t mode_of(const std::string& path) {
    struct stat sb;
    EXPECT_EQ(stat(path.c_str(), &sb), 0) << path;
    return sb.st_mode & 07777;
}

// A 64 KiB file system and a read-only one, to make writes fail for real.
class SmallFileSystems : public testing::Environment {
public:
    // The order matters for /tmp/ro: it is mounted writable, given its one file, and only then
    // made read-only. ASSERT_EQ stops the setup at the first mount that fails.
    void SetUp() override {
        mkdir("/tmp/tiny", 0755);
        ASSERT_EQ(mount("tiny", "/tmp/tiny", "tmpfs", 0, "size=64k"), 0);
        mkdir("/tmp/ro", 0755);
        ASSERT_EQ(mount("ro", "/tmp/ro", "tmpfs", 0, "size=1m"), 0);
        systest::spit("/tmp/ro/existing", "old");
        // A remount acts on what is already mounted at the path, so source and type may be null,
        // and the file written just before stays in place.
        ASSERT_EQ(mount(nullptr, "/tmp/ro", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    }
};
// Initialising this constant is what registers the environment, so it happens during static
// initialisation and no test has to ask for the mounts.
const auto* const fs_env = testutil::addFileEnvironment(__FILE__, new SmallFileSystems);

}  // namespace

// The split is purely textual, at the last slash, with no normalising: "x/./../y" keeps "x/./.."
// as its directory. A trailing slash means an empty name, so "a/b/" gives "" and "a/b". For "/etc"
// the part before the slash is empty, so the directory is "" and not "/", while "//double" keeps
// its first slash.
TEST(FileopsPaths, NamesAndTrailingCharacters) {
    struct Case {
        std::string path, base, dir;
    };
    const std::vector<Case> cases = {
        {"/etc/passwd", "passwd", "/etc"}, {"/etc", "etc", ""},        {"a/b/", "", "a/b"},
        {"plain", "plain", ""},            {"/", "", ""},              {"", "", ""},
        {"x/./../y", "y", "x/./.."},        {"//double", "double", "/"},
    };
    // Both pairs of functions must agree: basename with filename, and dirname with parent_path.
    for (const Case& c : cases) {
        EXPECT_EQ(fileops::basename(c.path), c.base) << c.path;
        EXPECT_EQ(fileops::filename(c.path), c.base) << c.path;
        EXPECT_EQ(fileops::dirname(c.path), c.dir) << c.path;
        EXPECT_EQ(fileops::parent_path(c.path), c.dir) << c.path;
    }
    const std::vector<std::pair<std::string, std::string>> removed = {
        {"a///", "a"}, {"///", ""}, {"a/b", "a/b"}, {"", ""}};
    // The loop takes a copy of each pair because remove_trailing edits its argument in place. It
    // strips the whole run, so "a///" becomes "a" and "///" becomes empty, but an inner slash
    // stays.
    for (auto c : removed) {
        fileops::remove_trailing(c.first, '/');
        EXPECT_EQ(c.first, c.second);
    }
    // The character is added only when the string does not already end in it: "a/" stays as it is,
    // while the empty string becomes "/".
    const std::vector<std::pair<std::string, std::string>> added = {{"", "/"}, {"a/", "a/"}, {"a", "a/"}};
    for (auto c : added) {
        fileops::add_trailing(c.first, '/');
        EXPECT_EQ(c.first, c.second);
    }
    EXPECT_EQ(fileops::to_native("/x/y"), "/x/y");
}

// Kinds are judged after following links, and is_file means "exists and is not a directory" in
// these cases, so the fifo counts as a file. Lookups that fail for other reasons than a missing
// name, such as a path below a regular file or a circle of links, must give false and not throw.
TEST(FileopsTests, ExistenceAndKinds) {
    std::string log = systest::fresh_log("fileops-tests");
    mkdir("/tmp/kinds", 0755);
    systest::spit("/tmp/kinds/file", "x");
    mkfifo("/tmp/kinds/fifo", 0600);
    symlink("/tmp/kinds/file", "/tmp/kinds/link");
    symlink("/tmp/kinds", "/tmp/kinds/dirlink");
    symlink("/tmp/kinds/nothing", "/tmp/kinds/dangling");
    // symlink does not check its target, so two links can point at each other. Resolving either
    // one ends in ELOOP.
    symlink("/tmp/kinds/loop2", "/tmp/kinds/loop1");
    symlink("/tmp/kinds/loop1", "/tmp/kinds/loop2");

    struct Case {
        std::string path;
        bool exists, file, dir;
    };
    const std::vector<Case> cases = {
        {"/tmp/kinds", true, false, true},          {"/tmp/kinds/file", true, true, false},
        {"/tmp/kinds/fifo", true, true, false},     {"/tmp/kinds/link", true, true, false},
        {"/tmp/kinds/dirlink", true, false, true},  {"/tmp/kinds/dangling", false, false, false},
        {"/tmp/kinds/missing", false, false, false}, {"/tmp/kinds/file/sub", false, false, false},
        {"/tmp/kinds/loop1", false, false, false},  {"http://tmp/kinds", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileops::exists(c.path), c.exists) << c.path;
        EXPECT_EQ(fileops::is_file(c.path), c.file) << c.path;
        EXPECT_EQ(fileops::is_directory(c.path), c.dir) << c.path;
    }
    EXPECT_FALSE(fileops::exists("ftp://host/file"));
    EXPECT_FALSE(fileops::exists("https://host/file"));
    std::string text = systest::slurp(log);
    // The log lines are compared byte for byte, including the missing separator in this one. They
    // also show that an http path is reported as not local, while an https path gets the ordinary
    // "no".
    EXPECT_NE(text.find("fileops::exists: http://tmp/kindsno (not local)\n"), std::string::npos);
    EXPECT_NE(text.find("fileops::exists: https://host/file - no\n"), std::string::npos);
    EXPECT_NE(text.find("fileops::exists: /tmp/kinds/file - yes\n"), std::string::npos);
    // The text after the two spaces is left open, so only the start of the line for a failed
    // lookup is fixed here.
    EXPECT_NE(text.find("fileops::exists: /tmp/kinds/loop1 -  "), std::string::npos);

    EXPECT_EQ(fileops::file_size("/tmp/kinds/file"), 1u);
    // These queries report failure with Boost's exception, not with the error type that
    // systest::caught returns for the changing operations. Asking for the size of a directory is a
    // failure too.
    EXPECT_THROW(fileops::file_size("/tmp/kinds/missing"), boost::filesystem::filesystem_error);
    EXPECT_THROW(fileops::file_size("/tmp/kinds"), boost::filesystem::filesystem_error);
    EXPECT_GT(fileops::last_write_time("/tmp/kinds/file"), 0);
    EXPECT_THROW(fileops::last_write_time("/tmp/kinds/missing"), boost::filesystem::filesystem_error);
}

// The return value tells whether something was made: true for a new path, false when the directory
// already stands. Missing parents are created on the way, for absolute and relative paths alike.
TEST(FileopsChanges, CreateDirectoryMakesEveryLevelInOrder) {
    std::string log = systest::fresh_log("fileops-mkdir");
    umask(022);
    mkdir("/tmp/lvl", 0755);
    EXPECT_TRUE(fileops::create_directory("/tmp/lvl/two/three"));
    EXPECT_TRUE(fileops::is_directory("/tmp/lvl/two/three"));
    // The umask of 022 set above removes only write bits that 0755 does not grant, so the result
    // is 0755.
    EXPECT_EQ(mode_of("/tmp/lvl/two"), 0755u & ~022u);
    EXPECT_FALSE(fileops::create_directory("/tmp/lvl/two/three"));

    ASSERT_EQ(chdir("/tmp/lvl"), 0);
    EXPECT_TRUE(fileops::create_directory("rel/sub"));
    EXPECT_TRUE(fileops::is_directory("/tmp/lvl/rel/sub"));
    // The working directory belongs to the whole process, so it is put back before anything else
    // uses a relative path.
    ASSERT_EQ(chdir("/"), 0);

    systest::spit("/tmp/lvl/afile", "");
    // A regular file sits where a parent directory is needed. The error names the full path that
    // was asked for, although it is the level above that is in the way.
    error e = systest::caught([] { fileops::create_directory("/tmp/lvl/afile/sub"); });
    EXPECT_EQ(e.message(), "Failed to create the directory /tmp/lvl/afile/sub: File exists\n");
    EXPECT_EQ(e.eclass, 4);
    EXPECT_EQ(e.supp, 2);
    e = systest::caught([] { fileops::create_directory("/tmp/ro/new/dir"); });
    EXPECT_EQ(e.message(), "Failed to create the directory /tmp/ro/new/dir: Read-only file system\n");
    // The exception names the requested path, while the log names the level that failed: creation
    // stops at /tmp/ro/new and does not get as far as dir.
    EXPECT_NE(systest::slurp(log).find("Can't create directory /tmp/ro/new/dir: error in create /tmp/ro/new: "
                                       "Read-only file system\n"),
              std::string::npos);
}

// Where root writes into a directory that others may have been in first:
// what stands on the way decides. Each case builds its path under a fresh
// /tmp/trusted and asks for <path>/sub/dir.
TEST(FileopsTrusted, DirectoriesOnTheWayDecide) {
    struct Case {
        const char* what;
        const char* setup;  // shell, run as root; "nobody" runs as that user
        const char* path;
        bool accepted;
    };
    // Neighbouring cases differ in one property. Mode 1777 is accepted and 0777 is not, so the
    // sticky bit decides. In the last case both the sticky parent and the link's target are
    // acceptable by themselves, which leaves the link's owner as the reason for refusal.
    const Case cases[] = {
        {"missing parts are made", "", "/tmp/trusted/new", true},
        {"root's sticky shared directory", "mkdir -m 1777 /tmp/trusted/sticky", "/tmp/trusted/sticky", true},
        {"root's link is followed", "mkdir /tmp/trusted/real && ln -s real /tmp/trusted/rootlink",
         "/tmp/trusted/rootlink", true},
        {"shared without the sticky bit", "mkdir -m 0777 /tmp/trusted/shared", "/tmp/trusted/shared", false},
        {"another user's directory", "mkdir /tmp/trusted/theirs && chown nobody /tmp/trusted/theirs",
         "/tmp/trusted/theirs", false},
        {"another user's link", "mkdir -m 1777 /tmp/trusted/t && mkdir /tmp/trusted/real && "
                                "setpriv --reuid=65534 --regid=65534 --clear-groups ln -s /tmp/trusted/real "
                                "/tmp/trusted/t/link",
         "/tmp/trusted/t/link", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from an empty tree is needed because two setups create /tmp/trusted/real, and
        // mkdir would fail on the second one.
        ASSERT_EQ(std::system("rm -rf /tmp/trusted && mkdir /tmp/trusted"), 0);
        if (*c.setup) ASSERT_EQ(std::system(c.setup), 0);
        const std::string dir = std::string(c.path) + "/sub/dir";
        if (c.accepted) {
            EXPECT_NO_THROW(fileops::create_trusted_directory(dir));
            struct stat st;
            // stat follows links, so the case with root's link checks the directory made behind
            // that link.
            ASSERT_EQ(stat(dir.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
        } else {
            try {
                fileops::create_trusted_directory(dir);
                // This records a failure without leaving the test, so the check below still runs
                // and the remaining cases get their turn.
                ADD_FAILURE() << "accepted";
            } catch (const error& e) {
                // rfind with position 0 matches only at the start, which makes this a prefix test.
                // The message must name the full request and then the component that was refused;
                // the reason after it is left open.
                EXPECT_EQ(e.message().rfind("Failed to create the directory " + dir + ": " + c.path + " ", 0), 0u)
                    << e.message();
                EXPECT_EQ(e.eclass, 4);
            }
            // Refusal must come before anything is created. access follows links, so for the link
            // case this also shows that nothing appeared in the directory it points to.
            EXPECT_NE(access((std::string(c.path) + "/sub").c_str(), F_OK), 0) << "made something behind it";
        }
    }
}

// A new file replaces whatever stands under its name, a planted link
// included, without writing through it.
TEST(FileopsTrusted, NewFileNeverWritesThroughALink) {
    systest::spit("/tmp/victim", "victim");
    // symlink fails if the name is taken, so a file from an earlier run has to go first.
    unlink("/tmp/new-file");
    ASSERT_EQ(symlink("/tmp/victim", "/tmp/new-file"), 0);
    fileops::UniqueFd fd(fileops::create_new_file("/tmp/new-file", 0644));
    ASSERT_TRUE(fd.ok());
    ASSERT_EQ(write(fd.get(), "new", 3), 3);
    EXPECT_EQ(systest::slurp("/tmp/victim"), "victim");
    EXPECT_EQ(systest::slurp("/tmp/new-file"), "new");
    struct stat st;
    // lstat looks at the name itself. With stat, a link still standing there would pass as a
    // regular file because its target is one.
    ASSERT_EQ(lstat("/tmp/new-file", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
}

// Removing something that is not there counts as success. remove takes single files and empty
// directories; a directory with contents needs remove_all, which returns how many entries it
// deleted.
TEST(FileopsChanges, RemoveAndCreateFile) {
    mkdir("/tmp/rm", 0755);
    EXPECT_NO_THROW(fileops::remove("/tmp/rm/missing"));
    symlink("/tmp/rm/nothing", "/tmp/rm/dangling");
    EXPECT_NO_THROW(fileops::remove("/tmp/rm/dangling"));  // counts as missing

    systest::spit("/tmp/rm/file", "x");
    fileops::remove("/tmp/rm/file");
    EXPECT_FALSE(fileops::exists("/tmp/rm/file"));
    mkdir("/tmp/rm/empty", 0755);
    fileops::remove("/tmp/rm/empty");
    EXPECT_FALSE(fileops::exists("/tmp/rm/empty"));

    mkdir("/tmp/rm/full", 0755);
    systest::spit("/tmp/rm/full/x", "x");
    error e = systest::caught([] { fileops::remove("/tmp/rm/full"); });
    EXPECT_EQ(e.message(), "Unable to delete the file /tmp/rm/full: Directory not empty\n");
    EXPECT_EQ(e.eclass, 4);
    EXPECT_EQ(e.rep, 1);
    // Two entries: the file x and the directory itself.
    EXPECT_EQ(fileops::remove_all("/tmp/rm/full"), 2u);

    systest::spit("/tmp/rm/created", "old content");
    chmod("/tmp/rm/created", 0644);
    // An existing file is emptied but otherwise kept. The mode 0600 applies only when create_file
    // has to make the file, as for /tmp/rm/new below.
    fileops::create_file("/tmp/rm/created");
    EXPECT_EQ(systest::slurp("/tmp/rm/created"), "");
    EXPECT_EQ(mode_of("/tmp/rm/created"), 0644u);  // an existing file keeps its mode
    fileops::create_file("/tmp/rm/new");
    EXPECT_EQ(mode_of("/tmp/rm/new"), 0600u);
    e = systest::caught([] { fileops::create_file("/tmp/rm/no-dir/f"); });
    EXPECT_EQ(e.message(), "Failed to open the file /tmp/rm/no-dir/f for writing: No such file or directory.\n");
    EXPECT_EQ(e.rep, 2);

    fileops::rename("/tmp/rm/new", "/tmp/rm/renamed");
    EXPECT_TRUE(fileops::is_file("/tmp/rm/renamed"));
    // The source was renamed away just above, so this is a rename of a missing file.
    EXPECT_THROW(fileops::rename("/tmp/rm/new", "/tmp/rm/x"), boost::filesystem::filesystem_error);
}

TEST(FileopsCopy, ReplacesTheTarget) {
    // Fixes the umask so that the mode expected for the fresh copy does not depend on how the
    // tests were started.
    umask(022);
    mkdir("/tmp/cp", 0755);
    systest::spit("/tmp/cp/src", "new content");
    // The old content is longer than the new, 27 bytes against 11, so writing over it without
    // truncating would leave a visible tail.
    systest::spit("/tmp/cp/dst", "an older and longer content");
    fileops::copy_file("/tmp/cp/src", "/tmp/cp/dst");
    EXPECT_EQ(systest::slurp("/tmp/cp/dst"), "new content");
    fileops::copy_file("/tmp/cp/src", "/tmp/cp/fresh");
    EXPECT_EQ(mode_of("/tmp/cp/fresh"), 0644u);

    // A link at the target is replaced, not followed.
    systest::spit("/tmp/cp/victim", "untouched");
    symlink("/tmp/cp/victim", "/tmp/cp/link");
    fileops::copy_file("/tmp/cp/src", "/tmp/cp/link");
    EXPECT_EQ(systest::slurp("/tmp/cp/victim"), "untouched");
    EXPECT_EQ(systest::slurp("/tmp/cp/link"), "new content");

    // An empty directory in the way goes; a full one stops the copy.
    mkdir("/tmp/cp/emptydir", 0755);
    fileops::copy_file("/tmp/cp/src", "/tmp/cp/emptydir");
    EXPECT_EQ(systest::slurp("/tmp/cp/emptydir"), "new content");
    mkdir("/tmp/cp/fulldir", 0755);
    systest::spit("/tmp/cp/fulldir/x", "");
    // The error is about deleting the target, worded as in fileops::remove, because the obstacle
    // has to go before the copy can take its name.
    error e = systest::caught([] { fileops::copy_file("/tmp/cp/src", "/tmp/cp/fulldir"); });
    EXPECT_EQ(e.message(), "Unable to delete the file /tmp/cp/fulldir: Directory not empty\n");

    e = systest::caught([] { fileops::copy_file("/tmp/cp/none", "/tmp/cp/dst"); });
    EXPECT_EQ(e.message(), "Unable to copy the file /tmp/cp/none because there is no such a file.\n");
    EXPECT_EQ(e.eclass, 4);
    e = systest::caught([] { fileops::copy_file("/tmp/cp", "/tmp/cp/dst"); });
    EXPECT_EQ(e.message(), "Cannot copy the file /tmp/cp because there is a directory /tmp/cp/dst, but not the file.\n");

    // The exact listing shows that neither the successful nor the failed copies left a temporary
    // file behind, and that the full directory survived.
    EXPECT_EQ(entries("/tmp/cp"),
              (std::set<std::string>{"src", "dst", "fresh", "victim", "link", "emptydir", "fulldir"}));
}

TEST(FileopsCopy, FailedCopyLeavesTheTargetAsItWas) {
    // 200000 bytes cannot fit into the 65536 of /tmp/tiny, so the write fails partway through the
    // copy. The message still names the target, not the temporary file.
    std::string big(200000, 'b');
    systest::spit("/tmp/big", big);
    systest::spit("/tmp/tiny/target", "old");
    error e = systest::caught([] { fileops::copy_file("/tmp/big", "/tmp/tiny/target"); });
    EXPECT_EQ(e.message(), "Failed to write to the file /tmp/tiny/target: No space left on device.\n");
    EXPECT_EQ(e.eclass, 4);
    EXPECT_EQ(systest::slurp("/tmp/tiny/target"), "old");
    EXPECT_EQ(entries("/tmp/tiny"), std::set<std::string>{"target"});  // no temporary file left

    e = systest::caught([] { fileops::copy_file("/tmp/big", "/tmp/ro/existing"); });
    EXPECT_EQ(e.message(), "Failed to open the file /tmp/ro/existing for writing: Read-only file system.\n");
    EXPECT_EQ(systest::slurp("/tmp/ro/existing"), "old");
}

TEST(FileopsCopy, CopyDataChecksEveryStep) {
    systest::spit("/tmp/empty-src", "");
    systest::spit("/tmp/data-dst", "stale");
    // An empty source must still truncate the target, even though no byte is written.
    fileops::copy_data("/tmp/empty-src", "/tmp/data-dst");
    EXPECT_EQ(systest::slurp("/tmp/data-dst"), "");
    std::string text(10000, 'd');
    systest::spit("/tmp/data-src", text);
    fileops::copy_data("/tmp/data-src", "/tmp/data-dst");
    EXPECT_EQ(systest::slurp("/tmp/data-dst"), text);

    error e = systest::caught([] { fileops::copy_data("/tmp/no-src", "/tmp/data-dst"); });
    EXPECT_EQ(e.message(), "Failed to open the file /tmp/no-src: No such file or directory.\n");
    EXPECT_EQ(e.rep, 2);
    e = systest::caught([] { fileops::copy_data("/tmp/data-src", "/tmp/ro/x"); });
    EXPECT_EQ(e.message(), "Failed to open the file /tmp/ro/x for writing: Read-only file system.\n");
    // Opening a directory for reading succeeds and the first read fails with EISDIR, so this
    // reaches the read error instead of the open error.
    e = systest::caught([] { fileops::copy_data("/tmp", "/tmp/data-dst2"); });
    EXPECT_EQ(e.message(), "Failed to read the file /tmp: Is a directory.\n");

    systest::spit("/tmp/big", std::string(200000, 'b'));
    e = systest::caught([] { fileops::copy_data("/tmp/big", "/tmp/tiny/data"); });
    EXPECT_NE(e.message().find("Failed to write to the file /tmp/tiny/data: No space left on device."),
              std::string::npos)
        << e.message();
    // Removes whatever the failed copy wrote, which would otherwise take up the little space there
    // and show up in later listings of /tmp/tiny.
    unlink("/tmp/tiny/data");
}

// The loops that the installer's own file writers share: the copy stops at
// its limit with the rest left unread, reading past the end and writing onto
// a full file system report why.
TEST(FileopsLoops, CopyLimitReadToTheEndAndFullDisk) {
    systest::spit("/tmp/loop-src", "0123456789");
    fileops::UniqueFd in(open("/tmp/loop-src", O_RDONLY | O_CLOEXEC));
    fileops::UniqueFd out(open("/tmp/loop-dst", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(in.ok() && out.ok());
    // The limit of 4 copies "0123" and leaves the source offset at 4, so the next read starts at
    // "4". Reading ahead past the limit would lose those bytes for the caller.
    fileops::copy_descriptor(in.get(), "/tmp/loop-src", out.get(), "/tmp/loop-dst", 4);
    EXPECT_EQ(systest::slurp("/tmp/loop-dst"), "0123");
    char rest[6];
    EXPECT_EQ(fileops::read_all(in.get(), rest, sizeof rest), 0);
    EXPECT_EQ(std::string(rest, sizeof rest), "456789");
    // read signals the end of a file by returning 0 without setting errno. read_all was asked for
    // a full count, so it turns that into EIO.
    EXPECT_EQ(fileops::read_all(in.get(), rest, 1), EIO);
    // write_all continues at the current offset, after the four copied bytes. Like read_all, it
    // returns 0 or an errno value and leaves the reporting to its caller.
    EXPECT_EQ(fileops::write_all(out.get(), std::string("!")), 0);
    EXPECT_EQ(systest::slurp("/tmp/loop-dst"), "0123!");

    fileops::UniqueFd full(open("/tmp/tiny/loop", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(fileops::write_all(full.get(), std::string(200000, 'f')), ENOSPC);
    // Closing before the unlink lets the blocks be freed at once; an unlinked file keeps its space
    // while a descriptor is open.
    full.reset();
    unlink("/tmp/tiny/loop");
}

TEST(FileopsUniqueFd, ClosesUnlessReleased) {
    // F_GETFD fails on a closed descriptor. The test looks only at the number, so all three are
    // opened beforehand: an open in between could reuse a closed number and make it look alive.
    auto is_open = [](int fd) { return fcntl(fd, F_GETFD) != -1; };
    int a = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int b = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int c = open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
        fileops::UniqueFd held(a);
        EXPECT_TRUE(held.ok());
        held.reset(b);  // a goes, b is held
        EXPECT_FALSE(is_open(a));
        EXPECT_EQ(held.get(), b);
        // Resetting to the descriptor already held must not close it, or the object would keep a
        // dead number.
        held.reset(b);  // the same descriptor stays open
        EXPECT_TRUE(is_open(b));
    }
    EXPECT_FALSE(is_open(b));
    {
        fileops::UniqueFd held(c);
        // After release the object owns nothing, so its destructor leaves c open and the test has
        // to close it.
        EXPECT_EQ(held.release(), c);
        EXPECT_FALSE(held.ok());
    }
    EXPECT_TRUE(is_open(c));
    close(c);
}

// The installer runs for hours and copies many files: a failure path that
// forgets a descriptor would leak one per failed copy.
TEST(FileopsCopy, FailuresCloseEveryDescriptor) {
    systest::spit("/tmp/big", std::string(200000, 'b'));
    systest::spit("/tmp/small", "s");
    const std::function<void()> failures[] = {
        [] { fileops::copy_file("/tmp/big", "/tmp/tiny/fd-target"); },   // write fails
        [] { fileops::copy_file("/tmp/small", "/tmp/ro/fd-target"); },   // temporary file refused
        [] { fileops::copy_data("/tmp/big", "/tmp/tiny/fd-data"); },     // write fails
        [] { fileops::copy_data("/tmp/small", "/tmp/ro/fd-data"); },     // target refused
        [] { fileops::copy_data("/tmp", "/tmp/fd-data"); },              // read fails
        [] { fileops::write_file_atomic("/tmp/tiny/fd-state", std::string(200000, 's'), 0600); },
    };
    // Listing /proc/self/fd opens a descriptor that appears in its own listing. It is counted both
    // here and in the loop, so it cancels out.
    const std::size_t before = entries("/proc/self/fd").size();
    for (const auto& fail : failures) {
        systest::caught(fail);
        // Compared with the same starting count after every action, so the first mismatch points
        // to the path that leaked.
        EXPECT_EQ(entries("/proc/self/fd").size(), before);
    }
    unlink("/tmp/tiny/fd-data");
}

TEST(FileopsAtomic, WritesWholeFileWithExplicitMode) {
    // With this umask a plain create with 0644 would end up as 0644 & ~077 = 0600. Expecting 0644
    // shows that the requested mode is applied regardless of the umask. Unlike create_file, a
    // second write also changes the mode of an existing file.
    umask(077);
    fileops::write_file_atomic("/tmp/state.xml", "<state/>\n", 0644);
    EXPECT_EQ(systest::slurp("/tmp/state.xml"), "<state/>\n");
    EXPECT_EQ(mode_of("/tmp/state.xml"), 0644u);
    fileops::write_file_atomic("/tmp/state.xml", "v2", 0600);
    EXPECT_EQ(systest::slurp("/tmp/state.xml"), "v2");
    EXPECT_EQ(mode_of("/tmp/state.xml"), 0600u);
    umask(022);

    systest::spit("/tmp/atomic-victim", "untouched");
    symlink("/tmp/atomic-victim", "/tmp/atomic-link");
    fileops::write_file_atomic("/tmp/atomic-link", "mine", 0600);
    EXPECT_EQ(systest::slurp("/tmp/atomic-victim"), "untouched");
    EXPECT_EQ(systest::slurp("/tmp/atomic-link"), "mine");

    systest::spit("/tmp/tiny/state", "good");
    // The new content does not fit, so the previous state must survive in full: a reader finds
    // either the old file or the new one.
    error e = systest::caught([] { fileops::write_file_atomic("/tmp/tiny/state", std::string(200000, 's'), 0600); });
    EXPECT_EQ(e.message(), "Failed to write to the file /tmp/tiny/state: No space left on device.\n");
    EXPECT_EQ(systest::slurp("/tmp/tiny/state"), "good");
    // The entry "target" comes from FailedCopyLeavesTheTargetAsItWas, so this comparison needs
    // that test to have run earlier on the same mount.
    EXPECT_EQ(entries("/tmp/tiny"), (std::set<std::string>{"state", "target"}));
    e = systest::caught([] { fileops::write_file_atomic("/tmp/ro/state", "x", 0600); });
    EXPECT_EQ(e.message(), "Failed to open the file /tmp/ro/state for writing: Read-only file system.\n");
    e = systest::caught([] { fileops::write_file_atomic("/tmp/no-dir/state", "x", 0600); });
    EXPECT_EQ(e.message(), "Failed to open the file /tmp/no-dir/state for writing: No such file or directory.\n");
}

TEST(HomeDir, FromThePasswdDatabase) {
    {
        // The inner scope closes the stream, so the new entry is on disk before anything looks it
        // up.
        std::ofstream passwd("/etc/passwd", std::ios::app);  // the test's own copy of /etc
        passwd << "cdhome:x:4242:4242::/home/cdhome-dir:/bin/sh\n";
    }
    struct Case {
        uid_t uid;
        std::string home;
    };
    // 4242 has the entry added above, while 4343 has none and falls back to /root.
    for (const Case& c : {Case{0, "/root"}, Case{4242, "/home/cdhome-dir"}, Case{4343, "/root"}}) {
        // The result is kept for the life of a process, so each uid needs a process of its own.
        // The distinct return codes tell which step failed.
        int rc = systest::in_child([&c] {
            // Only the effective uid changes, so the child can return to root later. It also shows
            // that the lookup goes by the effective uid.
            if (c.uid != 0 && seteuid(c.uid) != 0) return 1;
            std::string first = get_home_dir();
            if (first != c.home) {
                fprintf(stderr, "uid %u: %s\n", c.uid, first.c_str());
                return 2;
            }
            if (c.uid != 0 && seteuid(0) != 0) return 3;
            // Back as root, a new lookup would give /root. For 4242 the answer must still be
            // /home/cdhome-dir, which proves that the first result was kept; the other two cases
            // give /root either way.
            return get_home_dir() == first ? 0 : 4;  // computed once per process
        });
        EXPECT_EQ(rc, 0) << c.uid;
    }
}

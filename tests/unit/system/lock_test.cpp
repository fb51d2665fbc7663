/*
 * Checks Lock with the help of further processes, because record locks belong to a whole process
 * and cannot conflict inside it. Holder forks a child that keeps a lock until told to end, and
 * test_from_other_process() forks one that reports whom it sees holding a lock. Counting the
 * descriptors open on the lock file shows whether all locks of the process share one. The tests
 * share the one fixed path, so each must drop its locks and leave a usable file or none for the
 * next.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/system/Lock.h"
#include "common/base/error.h"
#include "unit/system_test_util.h"

namespace {

const char* const LOCK_FILE = "/tmp/orp-installer.lock";

// A second process that holds lock n until release() is called.
class Holder {
public:
    // Returns only after the child has reported on the lock. The ready pipe carries that report,
    // and the go pipe keeps the child waiting.
    explicit Holder(int n) {
        int ready[2], go[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(go), 0);
        // Empties the stdio buffers so that the child does not inherit a copy of unwritten output.
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // The child must close its copy of the writing end, or its read() below would never
            // see the end of the pipe.
            close(go[1]);
            int rc = 0;
            try {
                Lock lock(n, false);
                ssize_t w = write(ready[1], "1", 1);
                (void)w;
                char c;
                // Nothing is ever written to this pipe: read() returns 0 once the parent closes
                // its end. The lock is then released as the try block ends.
                ssize_t r = read(go[0], &c, 1);  // until the parent lets go
                (void)r;
            } catch (...) {
                ssize_t w = write(ready[1], "0", 1);
                (void)w;
                rc = 1;
            }
            // _exit() skips the exit handlers and the test framework's state, which belong to the
            // parent.
            _exit(rc);
        }
        // With the parent's copy closed, a child that dies early makes the read() below return 0
        // instead of hanging.
        close(ready[1]);
        close(go[0]);
        go_ = go[1];
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, '1') << "the second process could not take lock " << n;
        close(ready[0]);
    }
    ~Holder() { release(); }
    void release() {
        // Makes a second call harmless, as the destructor also runs after an explicit release().
        if (go_ < 0) return;
        close(go_);
        go_ = -1;
        int st;
        // Waits for the child to end, so the lock is certain to be free when release() returns.
        waitpid(pid_, &st, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
    int go_ = -1;
};

// What another process sees: Lock::test(n) there (-1 when it failed).
int test_from_other_process(int n) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The two start values tell failures apart: -1 means that Lock::test() threw in the child,
        // -2 that the parent received nothing.
        int v = -1;
        try {
            v = Lock::test(n);
        } catch (...) {
        }
        ssize_t w = write(p[1], &v, sizeof v);
        (void)w;
        _exit(0);
    }
    close(p[1]);
    int v = -2;
    EXPECT_EQ(read(p[0], &v, sizeof v), (ssize_t)sizeof v);
    close(p[0]);
    waitpid(pid, nullptr, 0);
    return v;
}

// Descriptors of this process open on the lock file.
int lock_file_descriptors() {
    int count = 0;
    DIR* d = opendir("/proc/self/fd");
    while (struct dirent* e = readdir(d)) {
        // readlink() adds no terminator, so the zeroed buffer and the size less one provide it.
        char target[256] = {0};
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target) == LOCK_FILE) ++count;
    }
    closedir(d);
    return count;
}

}  // namespace

TEST(Lock, SecondProcessSeesHolderIsRefusedAndGetsLockAfterItEnds) {
    Holder other(0);
    EXPECT_EQ(Lock::test(0), other.pid());
    // Each number is a lock of its own: holding 0 leaves 1 free.
    EXPECT_EQ(Lock::test(1), 0);
    try {
        Lock mine(0, false);
        FAIL() << "lock 0 granted while another process holds it";
    } catch (const error& e) {
        systest::expect_classification(e, 4, 2, 1, 1);
        EXPECT_EQ(e.message(), "Orvik Installer is already running.\n");
    }
    other.release();
    EXPECT_EQ(Lock::test(0), 0);
    Lock mine(0, false);
    EXPECT_EQ(test_from_other_process(0), getpid());
}

TEST(Lock, WaitingRequestIsGrantedWhenTheHolderEnds) {
    Holder other(2);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        Lock l(2, true);
        got = true;
    });
    // Gives the waiter time to reach the blocking request. The holder must be released before
    // join(), or both sides would wait forever.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(got) << "a waiting request returned while another process held the byte";
    other.release();
    waiter.join();
    EXPECT_TRUE(got);
}

TEST(Lock, OwnLocksAreInvisibleToTestButVisibleToOthers) {
    Lock mine(0, false);
    // The kernel does not report a process's own record locks as conflicts, so 0 here means "no
    // other process".
    EXPECT_EQ(Lock::test(0), 0);
    EXPECT_EQ(test_from_other_process(0), getpid());
    EXPECT_EQ(test_from_other_process(1), 0);
}

TEST(Lock, SecondHolderOfSameNumberDoesNotReleaseTheFirst) {
    Lock first(0, false);
    {
        Lock second(0, false);  // granted at once: record locks belong to the process
    }
    // A plain unlock at the end of second would have freed the byte for the whole process, and
    // with it the lock of first.
    EXPECT_EQ(test_from_other_process(0), getpid());
}

// Closing any descriptor of a file drops all record locks the process has on it. If one of the
// 1600 short locks opened and closed the file itself, lock 0 would silently vanish.
TEST(Lock, LockZeroSurvivesThreadsTakingAndReleasingLockTwo) {
    Lock instance(0, false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) Lock record(2, true);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(test_from_other_process(0), getpid());
    EXPECT_EQ(test_from_other_process(2), 0);
    EXPECT_EQ(lock_file_descriptors(), 1);
}

TEST(Lock, FileClosesWithTheLastHolderOnly) {
    EXPECT_EQ(lock_file_descriptors(), 0);
    auto* a = new Lock(0, false);
    auto* b = new Lock(2, true);
    EXPECT_EQ(lock_file_descriptors(), 1);
    delete a;
    EXPECT_EQ(lock_file_descriptors(), 1);
    EXPECT_EQ(test_from_other_process(0), 0);
    EXPECT_EQ(test_from_other_process(2), getpid());
    delete b;
    EXPECT_EQ(lock_file_descriptors(), 0);
    EXPECT_EQ(test_from_other_process(2), 0);
}

TEST(Lock, ForkedChildDoesNotInheritTheParentsLocks) {
    Lock mine(0, false);
    // Record locks are not inherited by fork(), but the child does get a copy of the parent's
    // objects in memory. Lock must not conclude from that copy that it already holds the lock.
    // Result 1 means granted, 2 a wrong error.
    int rc = systest::in_child([] {
        try {
            Lock again(0, false);  // the parent holds it: must be refused here
            return 1;
        } catch (const error& e) {
            return e.eclass == 4 && e.supp == 1 ? 0 : 2;
        }
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(test_from_other_process(0), getpid());
}

TEST(Lock, NumberOutOfRangeIsAnInternalError) {
    // The valid numbers are 0 to 2, so 3 is the first one beyond the range.
    for (int n : {3, 7, -1}) {
        try {
            Lock::test(n);
            FAIL() << n;
        } catch (const error& e) {
            systest::expect_classification(e, 3, 1, 1, 3);
            EXPECT_EQ(e.message(), "An error occurred during attempt to lock a file. Error in Lock, line ..\n");
        }
        EXPECT_THROW(Lock(n, false), error);
    }
}

TEST(Lock, NewFileIsPrivateAndLeftoverFileIsReusedUnchanged) {
    unlink(LOCK_FILE);
    {
        Lock l(1, false);
    }
    struct stat sb;
    ASSERT_EQ(stat(LOCK_FILE, &sb), 0);
    // The mask strips the file type and keeps the permission and special bits. That stat()
    // succeeds also shows that the file outlives its last Lock.
    EXPECT_EQ(sb.st_mode & 07777, 0600u);
    chmod(LOCK_FILE, 0644);
    {
        Lock l(1, false);
        EXPECT_EQ(test_from_other_process(1), getpid());
    }
    ASSERT_EQ(stat(LOCK_FILE, &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0644u);
}

// Another local user could plant something at the fixed path in /tmp.
TEST(Lock, PlantedLockFileIsRefused) {
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    // The first link points to nothing, so an open that follows links and creates files would make
    // its target. A FIFO could block the open instead of failing it.
    const std::vector<Case> cases = {
        {"symbolic link", [] { ASSERT_EQ(symlink("/tmp/lock-victim", LOCK_FILE), 0); }},
        {"link to an existing file", [] {
             systest::spit("/tmp/lock-victim-existing", "keep");
             ASSERT_EQ(symlink("/tmp/lock-victim-existing", LOCK_FILE), 0);
         }},
        {"directory", [] { ASSERT_EQ(mkdir(LOCK_FILE, 0700), 0); }},
        {"FIFO", [] { ASSERT_EQ(mkfifo(LOCK_FILE, 0600), 0); }},
        {"file of another user", [] {
             systest::spit(LOCK_FILE, "");
             ASSERT_EQ(chown(LOCK_FILE, 1000, 1000), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // unlink() does not remove directories, so rmdir() covers that case. The failure of
        // whichever call does not apply is ignored.
        unlink(LOCK_FILE);
        rmdir(LOCK_FILE);
        c.plant();
        // The first round takes the lock, the second only tests it, as both have to refuse the
        // file.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                if (attempt == 0)
                    Lock l(0, false);
                else
                    Lock::test(0);
                ADD_FAILURE() << "planted lock file accepted";
            } catch (const error& e) {
                systest::expect_classification(e, 4, 1, 1, 2);
                EXPECT_EQ(e.message().rfind("Failed to lock the file /tmp/orp-installer.lock due to system error: ", 0),
                          0u)
                    << e.message();
            }
        }
        // A refused file must not leave a descriptor behind.
        EXPECT_EQ(lock_file_descriptors(), 0);
    }
    EXPECT_NE(access("/tmp/lock-victim", F_OK), 0) << "the link's target was created";
    EXPECT_EQ(systest::slurp("/tmp/lock-victim-existing"), "keep");
    unlink(LOCK_FILE);
    rmdir(LOCK_FILE);
    Lock fresh(0, false);  // a sound file is made again
    EXPECT_EQ(test_from_other_process(0), getpid());
}

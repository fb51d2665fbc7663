/*
 * Drives the static Progress calls and checks what they leave in the System V shared memory
 * record, read back either by a separate Python process or through ProgressShm in this process.
 * The segment outlives a single call and a single test, so tests that need a fresh record remove
 * it first, while others start from what an earlier test left. Further tests plant unsuitable
 * segments, lower the kernel's size limit to force the heap fallback, and send signals to this
 * process. The stop state is shared by the whole process too, so the signal test resets it between
 * scenarios. Planting and the limit change expect to run as root.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "common/system/Progress.h"
#include "common/base/error.h"
#include "unit/system_test_util.h"

namespace {

// The helpers below look the segment up by this number and not through ProgressShm, so it has to
// equal the key the code under test uses; otherwise they would inspect or remove a different
// segment.
const int KEY = 321456;

// The record as an independent program reads it from the segment.
std::map<std::string, std::string> read_from_other_process() {
    std::map<std::string, std::string> fields;
    std::string cmd = std::string("python3 ") + CADRELLE_SOURCE_DIR + "/tests/system_shm_reader.py";
    FILE* p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    if (!p) return fields;
    // A line of more than 8191 characters would arrive in two pieces, and a second piece without
    // '=' would be reported as a failure below.
    char line[8192];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        // Splitting at the first '=' leaves later ones in the value: "a=b=c" gives field "a" with
        // value "b=c".
        std::size_t eq = s.find('=');
        if (eq == std::string::npos) {
            ADD_FAILURE() << "reader: " << s;
            continue;
        }
        fields[s.substr(0, eq)] = s.substr(eq + 1);
    }
    // pclose waits for the reader and returns its wait status, so a script that exits with an
    // error fails the test even if it printed usable fields first.
    EXPECT_EQ(pclose(p), 0);
    return fields;
}

// Size 0 without IPC_CREAT finds an existing segment of whatever size and never makes one, so
// calling this with nothing to remove does nothing. Removal frees the key at once, though the
// memory itself lasts until the last process detaches.
void drop_segment() {
    int id = shmget(KEY, 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
}

struct shmid_ds segment_info() {
    struct shmid_ds ds;
    // Zeroed first, so that with no segment the caller compares defined zeros instead of stack
    // contents.
    std::memset(&ds, 0, sizeof ds);
    int id = shmget(KEY, 0, 0);
    EXPECT_GE(id, 0);
    if (id >= 0) shmctl(id, IPC_STAT, &ds);
    return ds;
}

}  // namespace

TEST(Progress, OtherProcessReadsStagesStepsAndFailureAtTheirOffsets) {
    drop_segment();
    // Two steps are announced but three follow, so the third has to lift step_n from 2 to 3.
    Progress::stage(Progress::RESOLV, 2);
    Progress::step("first", "First step");
    Progress::step("second", "Second step");
    Progress::step("third", "Third step");
    Progress::setCookie("c00kie");
    auto f = read_from_other_process();
    EXPECT_EQ(f["stage"], "2");
    EXPECT_EQ(f["stage_n"], "4");
    EXPECT_EQ(f["stage_id"], "resolv");
    EXPECT_EQ(f["stage_title"], "Resolving package");
    EXPECT_EQ(f["step"], "3");
    EXPECT_EQ(f["step_n"], "3");  // raised to the step that went beyond it
    EXPECT_EQ(f["step_id"], "third");
    EXPECT_EQ(f["step_title"], "Third step");
    EXPECT_EQ(f["finished"], "0");
    EXPECT_EQ(f["failed"], "0");
    EXPECT_EQ(f["cookie"], "c00kie");

    Progress::fail(std::string(9000, 'x'));
    f = read_from_other_process();
    EXPECT_EQ(f["finished"], "1");
    EXPECT_EQ(f["failed"], "1");
    // Of the 9000 characters passed in, 8095 are stored; a longer text is cut, not rejected.
    EXPECT_EQ(f["fail_len"], "8095");
    // A new stage resets steps and flags but keeps the failure text and cookie.
    Progress::stage(Progress::INST, 5);
    f = read_from_other_process();
    EXPECT_EQ(f["stage_id"], "inst");
    EXPECT_EQ(f["stage_title"], "Applying changes to the system");
    EXPECT_EQ(f["step"], "0");
    EXPECT_EQ(f["step_n"], "5");
    EXPECT_EQ(f["step_id"], "");
    EXPECT_EQ(f["finished"], "0");
    // The reader hands back 64 characters here, so this shows that the text survived the new
    // stage, not that its full length did.
    EXPECT_EQ(f["fail_text"], std::string(64, 'x'));
    EXPECT_EQ(f["cookie"], "c00kie");

    // An unknown stage code keeps the previous id and title.
    Progress::stage(7, 1);
    f = read_from_other_process();
    EXPECT_EQ(f["stage"], "7");
    EXPECT_EQ(f["stage_id"], "inst");

    // The run succeeds: nothing of the earlier failure is left to read.
    Progress::finish();
    f = read_from_other_process();
    EXPECT_EQ(f["finished"], "1");
    EXPECT_EQ(f["failed"], "0");
    EXPECT_EQ(f["fail_len"], "0");
    EXPECT_EQ(f["fail_text"], "");
    EXPECT_EQ(f["stage"], "7");
    EXPECT_EQ(f["cookie"], "c00kie");
}

TEST(Progress, StageTitlesComeFromTheCatalog) {
    const std::vector<std::pair<std::string, std::string>> stages = {
        {"init", "Orvik Installer was started"}, {"prep", "Preparing the system"},
        {"resolv", "Resolving package"},         {"download", "Downloading packages"},
        {"inst", "Applying changes to the system"}};
    // The code doubles as the index into the table, so the rows must stay in code order: 2 is
    // "resolv" and 4 is "inst".
    for (int code = 0; code < 5; ++code) {
        Progress::stage(code, 1);
        // Attaching anew on each pass reads the strings back from the record that stage() has just
        // written.
        ProgressShm shm;
        EXPECT_EQ(std::string(shm.record()->stage_id), stages[code].first);
        EXPECT_EQ(std::string(shm.record()->stage_title), stages[code].second);
    }
}

TEST(Progress, NewSegmentIsRootsWithModeSixHundred) {
    drop_segment();
    // After the drop this is the first Progress call, so it is the one that creates the segment
    // whose owner, mode and size are checked.
    Progress::finish();
    struct shmid_ds ds = segment_info();
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
    EXPECT_EQ(ds.shm_perm.uid, geteuid());
    // Written as a number and not as ProgressShm::SIZE, so a change to the record's size fails
    // here even when the constant changes with it. The separate reader relies on the same layout.
    EXPECT_EQ(ds.shm_segsz, 20564u);
}

// Another local user could create the segment first and read the cookie or
// feed the status server lies, or plant one of another size, which shmget
// refuses for the record's size (EINVAL): each is found by its key, removed
// and made afresh, and the warning names its mode in octal.
TEST(Progress, UntrustedSegmentIsReplaced) {
    struct Case {
        const char* what;
        int mode;
        uid_t owner;
        std::size_t size;
        const char* warning;
    };
    const std::string log = systest::fresh_log("progress-untrusted", 1);
    for (const Case& c : {Case{"world-writable", 0666, 0, ProgressShm::SIZE, "uid 0 with mode 0666 and 20564 bytes"},
                          Case{"owned by another user", 0600, 1000, ProgressShm::SIZE,
                               "uid 1000 with mode 0600 and 20564 bytes"},
                          Case{"another user's, too small", 0644, 65534, 100, "uid 65534 with mode 0644 and 100 bytes"}}) {
        SCOPED_TRACE(c.what);
        drop_segment();
        // The umask does not apply to shmget, so the segment gets exactly the mode of the case,
        // 0666 included.
        int planted = shmget(KEY, c.size, IPC_CREAT | c.mode);
        ASSERT_GE(planted, 0);
        char* p = static_cast<char*>(shmat(planted, nullptr, 0));
        // This text would turn up as stage_id if the old memory were reused; the empty stage_id
        // expected below shows that it was not. Even the 100-byte case has room for it.
        std::strcpy(p + 8, "planted");
        shmdt(p);
        // Owner 0 means the segment stays as this root process made it. IPC_SET takes group and
        // mode from the structure as well as the uid, so the current values are fetched first and
        // only the uid is changed.
        if (c.owner != 0) {
            struct shmid_ds ds;
            shmctl(planted, IPC_STAT, &ds);
            ds.shm_perm.uid = c.owner;
            ASSERT_EQ(shmctl(planted, IPC_SET, &ds), 0);
        }
        // This call meets the planted segment and has to replace it before storing the cookie.
        Progress::setCookie("secret");
        // The key now leads to another id, which proves a new segment and not the old one with its
        // mode corrected.
        int now = shmget(KEY, 0, 0);
        EXPECT_NE(now, planted);
        struct shmid_ds ds = segment_info();
        EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
        EXPECT_EQ(ds.shm_perm.uid, 0u);
        EXPECT_EQ(ds.shm_segsz, 20564u);
        auto f = read_from_other_process();
        EXPECT_EQ(f["cookie"], "secret");
        EXPECT_EQ(f["stage_id"], "");
        EXPECT_NE(systest::slurp(log).find("is owned by " + std::string(c.warning)), std::string::npos)
            << systest::slurp(log);
    }
}

TEST(Progress, HeapRecordServesWhenNoSegmentCanBeHad) {
    drop_segment();
    std::string old_max = systest::slurp("/proc/sys/kernel/shmmax");
    // The limit applies when a segment is created, which is why the old one is dropped first. A
    // record of 20564 bytes is over 1000, so shmget fails.
    systest::spit("/proc/sys/kernel/shmmax", "1000\n");
    ASSERT_EQ(systest::slurp("/proc/sys/kernel/shmmax"), "1000\n");

    testing::internal::CaptureStderr();
    Progress::stage(Progress::DOWNLOAD, 2);
    Progress::step("pkg", "Downloading pkg");
    Progress::fail("it broke");
    std::string console = testing::internal::GetCapturedStderr();
    {
        // Sees what the three separate calls above stored, so the heap record is shared within the
        // process and not made per attach. This attach comes after the capture has ended and is
        // not in the count below.
        ProgressShm shm;
        EXPECT_TRUE(shm.onHeap());
        ProgressRecord* r = shm.record();
        EXPECT_EQ(r->stage, 3);
        EXPECT_STREQ(r->stage_id, "download");
        EXPECT_EQ(r->step, 1);
        EXPECT_STREQ(r->step_title, "Downloading pkg");
        EXPECT_EQ(r->finished, 1);
        EXPECT_EQ(r->failed, 1);
        EXPECT_STREQ(r->fail_text, "it broke");
    }
    // The limit belongs to the whole kernel and would outlast the test, so the old value goes back
    // before the remaining checks.
    systest::spit("/proc/sys/kernel/shmmax", old_max);
    // Two lines per attach, on the console.
    std::size_t n = 0;
    for (std::size_t pos = 0; (pos = console.find("Error: Can't create/access to shm segment: ", pos)) != std::string::npos;
         ++pos)
        ++n;
    // One message for each of stage(), step() and fail().
    EXPECT_EQ(n, 3u) << console;
    EXPECT_NE(console.find("Remove status reporter feature will unavailable.\n"), std::string::npos);

    // With the limit lifted the segment is used again.
    Progress::finish();
    ProgressShm shm;
    EXPECT_FALSE(shm.onHeap());
}

TEST(Progress, ThreadsOfOneProcessDoNotLoseSteps) {
    // Starts from step 0 of 0, so 8 threads of 100 calls must end at exactly 800. An update lost
    // between two threads would leave a smaller number.
    Progress::stage(Progress::INST, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i) Progress::step("s", "step");
        });
    for (auto& t : threads) t.join();
    auto f = read_from_other_process();
    EXPECT_EQ(f["step"], "800");
    EXPECT_EQ(f["step_n"], "800");
}

TEST(Progress, SignalsMoveTheTerminationState) {
    std::string log = systest::fresh_log("progress-signals");
    systest::route_stop_signals({SIGINT, SIGHUP});

    Progress::checkStop();  // no request: nothing happens
    EXPECT_FALSE(Progress::isStopped());

    // A signal sent to oneself and not blocked is delivered before kill returns, so the state can
    // be checked on the next line without waiting.
    kill(getpid(), SIGINT);
    EXPECT_EQ(Progress::state(), 1);
    EXPECT_EQ(Progress::signalNumber(), SIGINT);
    kill(getpid(), SIGHUP);  // a second request is ignored
    EXPECT_EQ(Progress::state(), 1);
    EXPECT_EQ(Progress::signalNumber(), SIGINT);
    EXPECT_FALSE(Progress::isStopped());

    EXPECT_TRUE(Progress::takeSignal());
    EXPECT_FALSE(Progress::takeSignal());  // once per request
    // The states run from 0 with no request, to 1 once a signal arrives, 2 once it is taken and 3
    // once checkStop() has thrown.
    EXPECT_EQ(Progress::state(), 2);
    EXPECT_FALSE(Progress::isStopped());

    try {
        Progress::checkStop();
        FAIL() << "no cancellation error";
    } catch (const error& e) {
        EXPECT_EQ(e.eclass, 2);
        EXPECT_EQ(e.rep, 2);
        EXPECT_EQ(e.sys, 2);
        EXPECT_EQ(e.supp, 1);
        EXPECT_EQ(e.message(), "Interrupted by user\n");
    }
    EXPECT_TRUE(Progress::isStopped());
    Progress::checkStop();  // stopped stays stopped, without a second error
    EXPECT_NE(systest::slurp(log).find(
                  "\nOrvik Installer process has received termination signal and stopped working (signal number 2).\n"),
              std::string::npos);

    kill(getpid(), SIGHUP);  // ignored while stopped
    EXPECT_EQ(Progress::state(), 3);
    Progress::resetSignal();
    EXPECT_EQ(Progress::state(), 0);

    kill(getpid(), SIGHUP);
    EXPECT_EQ(Progress::signalNumber(), SIGHUP);
    // Here checkStop() throws straight from state 1; takeSignal() need not come first.
    EXPECT_THROW(Progress::checkStop(), error);
    Progress::resetSignal();

    // The web interface's cancel carries no signal number.
    EXPECT_EQ(Progress::signalReceived(0), 0);
    EXPECT_EQ(Progress::signalReceived(SIGINT), 1);
    EXPECT_THROW(Progress::checkStop(), error);
    EXPECT_NE(systest::slurp(log).find("process has received termination signal and stopped working.\n"),
              std::string::npos);
    Progress::resetSignal();
    signal(SIGINT, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
}

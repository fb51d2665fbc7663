#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "common/system/Exec.h"
#include "common/system/Progress.h"
#include "common/system/SystemCmd.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "unit/file_environment.h"
#include "unit/system_test_util.h"

namespace {

const char* const TASK_FILES[] = {"/sys/fs/cgroup/systemd/user/root/tasks",
                                  "/sys/fs/cgroup/systemd/system.slice/tasks", "/sys/fs/cgroup/cpu/tasks",
                                  "/sys/fs/cgroup/cpuacct/tasks"};

// Detached commands move themselves out of their control groups. The test
// namespace has a mount table of its own: stand-in task files keep the
// machine's real control groups untouched.
class FakeCgroups : public testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(mount("cgroup-standin", "/sys/fs/cgroup", "tmpfs", 0, "mode=0755"), 0) << strerror(errno);
        for (const char* d : {"/sys/fs/cgroup/systemd", "/sys/fs/cgroup/systemd/user",
                              "/sys/fs/cgroup/systemd/user/root", "/sys/fs/cgroup/systemd/system.slice",
                              "/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpuacct"})
            mkdir(d, 0755);
        for (const char* f : TASK_FILES) systest::spit(f, "");
    }
};
const auto* const cgroups_env = testutil::addFileEnvironment(__FILE__, new FakeCgroups);

// Waits for a file that a detached command writes (it is not our child).
std::string wait_for_file(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        if (access(path.c_str(), F_OK) == 0) return systest::slurp(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "<missing>";
}

}  // namespace

TEST(Execute, ExitStatusMappingAndTexts) {
    EXPECT_EQ(execute("exit 0", false, true), 0);
    EXPECT_EQ(execute("exit 3", false, false), 3);

    error e = systest::caught([] { execute("exit 3", false, true); });
    EXPECT_EQ(e.message(), "The external command 'exit' exited with non-zero status 3. Full command was: exit 3\n");
    systest::expect_classification(e, 0, 0, 0, 0);

    e = systest::caught([] { execute("no-such-command-here --x", false, true); });
    EXPECT_EQ(e.message(),
              "Failed to execute the external command 'no-such-command-here': command not found. "
              "Full command was: no-such-command-here --x\n");
    systest::expect_classification(e, 4, 1, 0, 3);
    EXPECT_EQ(execute("no-such-command-here", false, false), 127);

    // A signal end raises with or without the check flag.
    for (bool check : {true, false}) {
        e = systest::caught([check] { execute("kill -KILL $$", false, check); });
        EXPECT_EQ(e.message(),
                  "The executed process was terminated because of unhandled signal received from the system. "
                  "Full command was: kill -KILL $$\n");
        systest::expect_classification(e, 4, 2, 0, 2);
    }
}

TEST(Execute, StreamsAndEchoToTheLog) {
    std::string log = systest::fresh_log("execute-echo", 2);
    std::ostringstream out, err;
    EXPECT_EQ(execute("echo to-out; echo to-err >&2; echo \"$LC_ALL $LANG\"", false, true, &out, &err), 0);
    EXPECT_EQ(out.str(), "to-out\nC C\n");
    EXPECT_EQ(err.str(), "to-err\n");
    EXPECT_EQ(systest::slurp(log).find("to-err"), std::string::npos);  // no echo: not logged

    testing::internal::CaptureStderr();
    std::ostringstream err2;
    EXPECT_EQ(execute("echo warning-text >&2; exit 4", true, false, nullptr, &err2), 4);
    std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err2.str(), "warning-text\n");
    EXPECT_NE(console.find("warning-text\n"), std::string::npos);
    EXPECT_NE(systest::slurp(log).find("warning-text\n"), std::string::npos);
}

TEST(Execute, LargeOutputOnBothStreamsArrivesWhole) {
    std::ostringstream out, err;
    const std::string cmd =
        "head -c 1048576 /dev/zero | tr '\\0' o; head -c 1048576 /dev/zero | tr '\\0' e >&2; printf tail";
    EXPECT_EQ(execute(cmd, false, true, &out, &err), 0);
    EXPECT_EQ(out.str().size(), 1048576u + 4);
    EXPECT_EQ(out.str(), std::string(1048576, 'o') + "tail");
    EXPECT_EQ(err.str(), std::string(1048576, 'e'));

    // A command that fills the pipes and ends at once: what it wrote is still
    // unread when its end is seen.
    for (int i = 0; i < 20; ++i) {
        std::ostringstream o, e;
        EXPECT_EQ(execute("head -c 60000 /dev/zero", false, true, &o, &e), 0);
        EXPECT_EQ(o.str().size(), 60000u);
        Exec direct("head -c 60000 /dev/zero >&2", nullptr, nullptr, &e);
        direct.wait(false);
        EXPECT_EQ(e.str().size(), 60000u);
    }

    // Interleaved writers on both streams, ending right after the last burst.
    std::ostringstream out2, err2;
    EXPECT_EQ(execute("for i in 1 2 3 4 5 6 7 8; do head -c 131072 /dev/zero | tr '\\0' a; "
                      "head -c 65536 /dev/zero | tr '\\0' b >&2; done",
                      false, true, &out2, &err2),
              0);
    EXPECT_EQ(out2.str().size(), 8u * 131072);
    EXPECT_EQ(err2.str().size(), 8u * 65536);
}

TEST(Execute, QuotedArgumentArrivesUnchanged) {
    const std::string nasty = "it's \"$(touch /tmp/exec-pwned)\" `touch /tmp/exec-pwned` $HOME \\ ; | & *";
    std::ostringstream out;
    EXPECT_EQ(execute("printf '%s' " + shell_quote(nasty), false, true, &out), 0);
    EXPECT_EQ(out.str(), nasty);
    EXPECT_NE(access("/tmp/exec-pwned", F_OK), 0);
}

TEST(Exec, InputIsFedWhileAChattyStandardErrorIsDrained) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
    std::istringstream in(text);
    std::ostringstream out, err;
    Exec e("head -c 400000 /dev/zero >&2; cat", &in, &out, &err);
    int st = e.wait(false);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(out.str(), text);
    EXPECT_EQ(err.str().size(), 400000u);
}

TEST(Exec, ChildThatStopsReadingDoesNotHurtTheInstaller) {
    std::istringstream in(std::string(1 << 20, 'x'));
    std::ostringstream out;
    Exec e("head -c 10 >/dev/null; echo stopped", &in, &out, nullptr);
    int st = e.wait(false);
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(out.str(), "stopped\n");
}

TEST(Exec, WorkingDirectory) {
    mkdir("/tmp/exec-wd", 0755);
    std::ostringstream out;
    Exec here("pwd", nullptr, &out, nullptr, "/tmp/exec-wd");
    EXPECT_EQ(WEXITSTATUS(here.wait(false)), 0);
    EXPECT_EQ(out.str(), "/tmp/exec-wd\n");

    // A directory that cannot be entered fails the command instead of running
    // it somewhere else.
    error e = systest::caught(
        [] { Exec nowhere("touch /tmp/exec-ran-elsewhere", nullptr, nullptr, nullptr, "/tmp/no-such-dir"); });
    EXPECT_EQ(e.message(),
              "Failed to execute an external command: exec() operation failed. (can't change to the directory "
              "/tmp/no-such-dir: No such file or directory) Full command was: touch /tmp/exec-ran-elsewhere\n");
    EXPECT_EQ(e.eclass, 4);
    EXPECT_NE(access("/tmp/exec-ran-elsewhere", F_OK), 0);
}

TEST(Exec, ChildGetsOnlyTheStandardDescriptors) {
    int leaked = open("/dev/null", O_RDONLY);
    ASSERT_EQ(dup2(leaked, 61), 61);
    std::ostringstream out;
    execute("ls /proc/self/fd", false, true, &out);
    EXPECT_EQ(out.str(), "0\n1\n2\n3\n");
    close(61);
    close(leaked);
}

TEST(Exec, ShellThatCannotStart) {
    int rc = systest::in_child(
        [] {
            if (!systest::break_shell()) return 1;
            try {
                execute("true", false, false);
                return 2;
            } catch (const error& e) {
                if (e.message() != "Failed to execute an external command: exec() operation failed. Full command "
                                   "was: true\n" ||
                    e.eclass != 4 || e.supp != 3) {
                    fprintf(stderr, "%s", e.message().c_str());
                    return 3;
                }
            }
            std::ostringstream err;
            Exec direct("true", nullptr, nullptr, &err);
            int st = direct.wait(false);
            if (WEXITSTATUS(st) != 251) return 4;
            if (err.str() != "execl: Permission denied\n") return 5;
            try {
                run_detached("true", nullptr);
                return 6;
            } catch (const error& e) {
                if (e.message().find("exec() operation failed. (Permission denied) Full command was: true") ==
                    std::string::npos) {
                    fprintf(stderr, "%s", e.message().c_str());
                    return 7;
                }
            }
            return 0;
        },
        true);
    EXPECT_EQ(rc, 0);
}

TEST(Execute, UserCancelStopsTheChildWithOneTerm) {
    std::string log = systest::fresh_log("execute-cancel");
    systest::route_stop_signals({SIGINT});

    // The command counts the TERMs it gets and ends a while after the first.
    const std::string cmd =
        "n=0; trap 'n=$((n+1)); echo term$n' TERM; echo started; "
        "k=0; while [ $n -eq 0 ] && [ $k -lt 500 ]; do sleep 0.02; k=$((k+1)); done; "
        "i=0; while [ $i -lt 10 ]; do sleep 0.02; i=$((i+1)); done; echo ended$n";
    std::thread interrupter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(getpid(), SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(getpid(), SIGINT);  // a second request is ignored
    });
    std::ostringstream out;
    error e = systest::caught([&] { execute(cmd, false, true, &out); });
    interrupter.join();
    EXPECT_EQ(e.message(), "Interrupted by user\n");
    systest::expect_classification(e, 2, 2, 2, 1);
    EXPECT_EQ(out.str(), "started\nterm1\nended1\n");
    EXPECT_TRUE(Progress::isStopped());
    EXPECT_NE(systest::slurp(log).find("DEBUG: send SIGTERM to child process because Tessaline Installer was "
                                       "canceled by user."),
              std::string::npos);
    Progress::resetSignal();
    signal(SIGINT, SIG_DFL);

    // A bare Exec is not stopped by a request.
    Progress::signalReceived(0);
    Exec plain("echo fine", nullptr, &out, nullptr);
    plain.wait(false);
    EXPECT_EQ(Progress::state(), 1);
    Progress::resetSignal();
}

// A package tool's failure to run carries the failed step once, above the
// runner's own text; its exit status is the caller's; a stop passes as it is.
TEST(RunPackageTool, StatusContextAndCancel) {
    std::ostringstream out;
    EXPECT_EQ(run_package_tool("echo out; echo err >&2; exit 3", error(4, 1, 3, 2) << "step", false, &out), 3);
    EXPECT_EQ(out.str(), "out\nerr\n");

    error e = systest::caught([] { run_package_tool("kill -KILL $$", error(4, 1, 3, 2) << "step", false); });
    EXPECT_EQ(e.message(),
              "step\nThe executed process was terminated because of unhandled signal received from the system. "
              "Full command was: kill -KILL $$\n");
    systest::expect_classification(e, 4, 2, 3, 2);

    Progress::signalReceived(0);
    e = systest::caught([] { run_package_tool("exit 0", error::systemError() << "step", false); });
    EXPECT_TRUE(e.canceled());
    EXPECT_EQ(e.message(), "Interrupted by user\n");
    Progress::resetSignal();
}

// A cancel ends the tools that the shell started as well, and the wait
// lasts until they have ended: a package tool never outlives the cancel
// with its locks held.
TEST(Exec, CancelEndsTheWholeCommandAndWaitsForIt) {
    systest::fresh_log("exec-cancel-group");
    const std::string done = "/tmp/exec-cancel-tool-done";
    ::unlink(done.c_str());
    // The tool takes a while to end once told to.
    const std::string cmd = "sh -c 'trap \"sleep 0.3; echo ended > " + done +
                            "; exit 3\" TERM; while :; do sleep 0.05; done'; echo after";
    std::istringstream none;
    std::ostringstream out, err;
    Exec e(cmd, &none, &out, &err);
    e.setKillOnCancel(true);
    const pid_t group = e.pid();
    std::thread interrupter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Progress::signalReceived(SIGINT);
    });
    e.wait(false);
    interrupter.join();
    Progress::resetSignal();
    EXPECT_EQ(systest::slurp(done), "ended\n") << "the tool had ended when the wait did";
    EXPECT_EQ(out.str(), "") << "nothing of the command ran after the tool";
    errno = 0;
    EXPECT_EQ(::kill(-group, 0), -1) << "no process of the command is left";
    EXPECT_EQ(errno, ESRCH);
}

// The wait sleeps while its command runs: a few wake-ups for a command of
// half a second (its output, its end), not one per timed poll; and a stop
// requested before the wait began is acted on at once.
TEST(Exec, WaitSleepsUntilTheCommandNeedsIt) {
    systest::fresh_log("exec-sleeps");
    std::istringstream none;
    std::ostringstream out, err;
    Exec e("echo begun; sleep 0.5; echo done", &none, &out, &err);
    e.setKillOnCancel(true);
    struct rusage before, after;
    ASSERT_EQ(getrusage(RUSAGE_THREAD, &before), 0);
    EXPECT_EQ(e.wait(false), 0);
    ASSERT_EQ(getrusage(RUSAGE_THREAD, &after), 0);
    EXPECT_EQ(out.str(), "begun\ndone\n");
    EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 30) << "voluntary context switches of the waiting thread";

    // The first command is short: a TERM that reaches the shell before it
    // has started one is acted on only once that one has ended.
    Progress::signalReceived(SIGINT);
    const auto start = std::chrono::steady_clock::now();
    Exec stopped("sleep 0.2; sleep 20", &none, &out, &err);
    stopped.setKillOnCancel(true);
    const int status = stopped.wait(false);
    Progress::resetSignal();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(OutputLines, TrimmedLinesAndErrors) {
    EXPECT_EQ(get_output_lines("printf '  a  \\n\\nb'", ""), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(get_output_lines("printf '%s\\n'", "x y"), (std::vector<std::string>{"x", "y"}));
    // A long line stays one line.
    std::vector<std::string> lines = get_output_lines("head -c 10000 /dev/zero | tr '\\0' z; echo; echo next", "");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(10000, 'z'));

    error e = systest::caught([] { get_output_lines("echo partial; exit 1", ""); });
    EXPECT_EQ(e.message(), "Error in execution of 'echo'\n");
    systest::expect_classification(e, 4, 2, 2, 2);

    EXPECT_EQ(get_first_output_line("printf", "'first\\nsecond\\n'"), "first");
    e = systest::caught([] { get_first_output_line("true", ""); });
    EXPECT_EQ(e.message(), "No data received from the true utility. Full command was: true\n");
    systest::expect_classification(e, 0, 0, 0, 0);
}

TEST(RunDetached, FeedsInputAndReturnsWithoutWaiting) {
    unlink("/tmp/detached-go");
    const std::string text = "secret input\n" + std::string(100000, 'i') + "\n";
    // The command cannot finish before the test creates /tmp/detached-go, so
    // run_detached has returned without waiting for it.
    run_detached("cat > /tmp/detached-in.part; echo $$ > /tmp/detached-pid; "
                 "while [ ! -e /tmp/detached-go ]; do sleep 0.02; done; "
                 "mv /tmp/detached-in.part /tmp/detached-in; echo lost-output; echo lost >&2",
                 &text);
    EXPECT_NE(access("/tmp/detached-in", F_OK), 0);
    systest::spit("/tmp/detached-go", "");
    EXPECT_EQ(wait_for_file("/tmp/detached-in"), text);

    // Detached: it moved itself out of the control groups.
    std::string pid = wait_for_file("/tmp/detached-pid");
    EXPECT_FALSE(pid.empty());
    for (const char* f : TASK_FILES) EXPECT_EQ(systest::slurp(f), "0\n") << f;
}

TEST(RunDetached, ProxyPasswordIsNotLogged) {
    std::string log = systest::fresh_log("detached-secret", 2);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"true --proxy-password 's3cr3t pw' --x", "Execute command true --proxy-password ******** --x"},
        {"true '--proxy-password=s3cr3t'\\''pw' --x", "Execute command true --proxy-password=******** --x"},
        {"true --proxy-password=s3cr3t", "Execute command true --proxy-password=********"},
    };
    for (const auto& c : cases) run_detached(c.first, nullptr);
    std::string text = systest::slurp(log);
    for (const auto& c : cases) EXPECT_NE(text.find(c.second + "\n"), std::string::npos) << c.second;
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
}

TEST(DetachFromCgroups, WritesEveryTaskFileAndWarnsForMissingOnes) {
    std::string log = systest::fresh_log("detach-cgroups");
    for (const char* f : TASK_FILES) systest::spit(f, "stale");
    unlink("/sys/fs/cgroup/cpuacct/tasks");
    rmdir("/sys/fs/cgroup/cpuacct");
    detach_from_cgroups();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(systest::slurp(TASK_FILES[i]), "0\n");
    std::string text = systest::slurp(log);
    EXPECT_NE(text.find("DEBUG: detaching from current cgroups (systemd, cpu, cpuacct)"), std::string::npos);
    EXPECT_NE(text.find("Warning: Failed to attach to cgroup /sys/fs/cgroup/cpuacct/tasks, installer might be "
                        "unexpectedly killed later by the system"),
              std::string::npos);
    mkdir("/sys/fs/cgroup/cpuacct", 0755);
    systest::spit(TASK_FILES[3], "");

    // Without the systemd hierarchy nothing happens and nothing is logged.
    int rc = systest::in_child(
        [] {
            if (mount("empty", "/sys/fs/cgroup", "tmpfs", 0, nullptr) != 0) return 2;
            std::string log = systest::fresh_log("detach-none");
            detach_from_cgroups();
            return systest::slurp(log).find("detaching") == std::string::npos ? 0 : 3;
        },
        true);
    EXPECT_EQ(rc, 0);
}

namespace {

std::atomic<int> usr1_seen{0};
void count_usr1(int) {
    ++usr1_seen;
}

// A mask field ("SigIgn:", "SigBlk:", "SigCgt:") of a process status text.
unsigned long long signal_mask(const std::string& status, const std::string& field) {
    const std::size_t at = status.find(field);
    if (at == std::string::npos) return ~0ULL;
    return std::stoull(status.substr(at + field.size()), nullptr, 16);
}

}  // namespace

// Commands start in the installer's own memory (no copy of it): what the
// child changes before exec must not reach the installer, and the command
// must start as a forked one did.
TEST(ExecStart, CommandSeesIgnoredSignalsKeptAndNoneBlockedOrCaught) {
    int rc = systest::in_child([] {
        signal(SIGHUP, SIG_IGN);
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = count_usr1;
        sigaction(SIGUSR1, &sa, nullptr);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR2);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        std::ostringstream out;
        execute("cat /proc/self/status", false, true, &out);
        const std::string status = out.str();
        if (!(signal_mask(status, "SigIgn:") & (1ULL << (SIGHUP - 1)))) return 1;
        if (signal_mask(status, "SigBlk:") != 0) return 2;
        if (signal_mask(status, "SigCgt:") != 0) return 3;
        std::ostringstream again;
        SystemCmd reader("cat /proc/self/status", SystemCmd::READ);
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, reader.fp)) > 0) again.write(buf, static_cast<std::streamsize>(n));
        reader.check();
        if (signal_mask(again.str(), "SigBlk:") != 0 || !(signal_mask(again.str(), "SigIgn:") & (1ULL << (SIGHUP - 1)))) return 4;
        // The installer keeps its handler, its mask and its ignored signal.
        struct sigaction now;
        sigaction(SIGUSR1, nullptr, &now);
        if (now.sa_handler != count_usr1) return 5;
        sigaction(SIGHUP, nullptr, &now);
        if (now.sa_handler != SIG_IGN) return 6;
        sigset_t mask;
        sigprocmask(SIG_SETMASK, nullptr, &mask);
        if (!sigismember(&mask, SIGUSR2) || sigismember(&mask, SIGUSR1)) return 7;
        raise(SIGUSR1);
        return usr1_seen == 1 ? 0 : 8;
    });
    EXPECT_EQ(rc, 0);
}

std::atomic<int> rt_seen{0};
void count_rt(int) {
    ++rt_seen;
}

// Every signal is blocked while a command starts: one that arrives then
// waits and reaches the installer's handler once the start is done. The
// signals are real-time ones, which queue instead of merging, so each one
// sent must be counted once.
TEST(ExecStart, SignalsArrivingWhileCommandsStartReachTheInstaller) {
    int rc = systest::in_child([] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = count_rt;
        sa.sa_flags = SA_RESTART;
        sigaction(SIGRTMIN + 1, &sa, nullptr);
        const pthread_t starter = pthread_self();
        const int signals = 2000;
        std::atomic<bool> finished{false};
        std::thread sender([&] {
            for (int i = 0; i < signals; ++i) {
                pthread_kill(starter, SIGRTMIN + 1);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            finished = true;
        });
        int starts = 0;
        while (!finished) {
            std::ostringstream out;
            if (execute("echo x", false, false, &out) != 0 || out.str() != "x\n") return 1;
            ++starts;
        }
        sender.join();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (rt_seen < signals && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (starts < 2) return 2;
        return rt_seen == signals ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);
}

TEST(ExecStart, CommandsStartedFromSeveralThreadsAtOnceKeepTheirOwnStreams) {
    const int threads = 6, rounds = 15;
    std::vector<std::string> failures(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &failures] {
            for (int r = 0; r < rounds; ++r) {
                std::ostringstream out, err;
                const std::string word = "w" + std::to_string(t) + "-" + std::to_string(r);
                std::istringstream in(word);
                Exec e("cat; echo " + word + " >&2; exit " + std::to_string(t + 1), &in, &out, &err);
                const int st = e.wait(false);
                if (out.str() != word || err.str() != word + "\n" || WEXITSTATUS(st) != t + 1)
                    failures[t] += word + ": [" + out.str() + "] [" + err.str() + "] " + std::to_string(st) + "\n";
            }
        });
    }
    for (std::thread& w : workers) w.join();
    for (const std::string& f : failures) EXPECT_EQ(f, "");
}

// A command that cannot be started (here: the user's process limit) is a
// failed start with its reason in the log, for both runners, and the
// installer goes on: nothing of a half-started child is left behind.
TEST(ExecStart, ProcessLimitFailsTheStartWithItsReason) {
    const std::string log = "/tmp/exec-nproc.log";
    ::unlink(log.c_str());
    int rc = systest::in_child([] {
        systest::fresh_log("exec-nproc");
        // The limit binds users without privileges only.
        if (setgid(65534) != 0 || setuid(65534) != 0) return 1;
        struct rlimit none = {0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0) return 2;
        try {
            execute("true", false, false);
            return 3;
        } catch (const error& e) {
            if (e.message() != "Failed to execute an external command: fork() operation failed. Full command was: "
                               "true\n") {
                fprintf(stderr, "%s", e.message().c_str());
                return 4;
            }
        }
        try {
            SystemCmd reader("true", SystemCmd::READ);
            return 6;
        } catch (const error& e) {
            if (e.message().find("fork() operation failed.") == std::string::npos) return 7;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_NE(systest::slurp(log).find("fork() operation failed. (" + std::string(std::strerror(EAGAIN)) + ")."),
              std::string::npos);
}

#pragma once
// Helpers of the lock, progress, command and file tests: second processes,
// private mounts and log capture.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/base/Log.h"
#include "common/system/Progress.h"
#include "common/base/error.h"
#include "unit/error_support.h"
#include "unit/test_files.h"

namespace systest {

using testutil::slurp;
using testutil::spit;

using testutil::caught;

inline void expect_classification(const error& e, int c, int r, int s, int sp) {
    EXPECT_EQ(e.eclass, c);
    EXPECT_EQ(e.rep, r);
    EXPECT_EQ(e.sys, s);
    EXPECT_EQ(e.supp, sp);
}

// Hands the given signals to the termination state, as the program's own
// handler does, and clears any request left from before.
inline void route_stop_signals(std::initializer_list<int> signals) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = [](int sig) { Progress::signalReceived(sig); };
    for (int sig : signals) sigaction(sig, &sa, nullptr);
    Progress::resetSignal();
}

// Sends the log file to a fresh path; returns it.
inline std::string fresh_log(const std::string& name, int file_threshold = 3) {
    std::string path = "/tmp/" + name + ".log";
    Log::open_file(path, true);
    Log::file_threshold = file_threshold;
    return path;
}

// Runs fn in a forked child (optionally with mounts of its own) and returns
// the child's exit code: fn's result, 100 for an escaping exception, 200+n
// for a child ended by signal n. Assertions cannot cross the fork, so fn
// returns a code naming the check that failed (0: all good) and may print
// details to stderr.
inline int in_child(const std::function<int()>& fn, bool private_mounts = false) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int rc = 0;
        if (private_mounts) {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                _exit(99);
        }
        try {
            rc = fn();
        } catch (...) {
            rc = 100;
        }
        std::fflush(nullptr);
        _exit(rc);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
    }
    if (WIFSIGNALED(st)) return 200 + WTERMSIG(st);
    return WEXITSTATUS(st);
}

// Makes /bin/sh impossible to execute (in a child with private mounts).
inline bool break_shell() {
    return mount("/dev/null", "/bin/sh", nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace systest

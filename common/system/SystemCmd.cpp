#include "common/system/SystemCmd.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>

#include <boost/format.hpp>
#include <boost/thread/thread.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/error.h"

extern char** environ;

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace child_process {

Plan::Plan(const std::string& argv0, const std::string& command, bool c_locale,
           const std::vector<std::string>& extra) {
    args = {argv0, "-c", command};
    const auto replaced = [&](const char* entry) {
        for (const std::string& x : extra) {
            const std::size_t eq = x.find('=');
            if (eq != std::string::npos && std::strncmp(entry, x.c_str(), eq + 1) == 0) return true;
        }
        return false;
    };
    for (char** e = environ; e && *e; ++e) {
        if (c_locale && (std::strncmp(*e, "LC_ALL=", 7) == 0 || std::strncmp(*e, "LANG=", 5) == 0))
            continue;
        if (replaced(*e)) continue;
        env.emplace_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    if (c_locale) {
        env.emplace_back("LC_ALL=C");
        env.emplace_back("LANG=C");
    }
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (std::string& v : env) envp.push_back(&v[0]);
    envp.push_back(nullptr);
}

namespace {
// Moves a descriptor above the standard ones, keeping it close-on-exec.
int lift(int fd) {
    if (fd > 2) return fd;
    int hi = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int e = errno;
    ::close(fd);
    errno = e;
    return hi;
}
// One entry of getdents64; glibc declares no type for it.
struct DirEntry64 {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Marks every open descriptor from 3 on close-on-exec, one by one, for
// kernels without close_range's CLOSE_RANGE_CLOEXEC (before 5.11). Runs in
// the child after fork, so only raw system calls: no allocation, no stdio.
void mark_rest_cloexec() {
    int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        alignas(8) char buf[4096];
        for (;;) {
            long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
            if (n <= 0) break;
            for (long off = 0; off < n;) {
                const DirEntry64* d = reinterpret_cast<const DirEntry64*>(buf + off);
                off += d->d_reclen;
                int fd = 0;
                bool number = d->d_name[0] != '\0';
                for (const char* c = d->d_name; *c && number; ++c) {
                    if (*c < '0' || *c > '9') number = false;
                    else fd = fd * 10 + (*c - '0');
                }
                if (number && fd > 2 && fd != dir) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
        }
        ::close(dir);
        return;
    }
    // No /proc: every number the descriptor limit allows.
    struct rlimit rl;
    long last = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                    ? static_cast<long>(rl.rlim_cur) - 1
                    : 65535;
    if (last > 1048575) last = 1048575;
    for (long fd = 3; fd <= last; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

}  // namespace

int make_pipe(int fds[2]) {
    int raw[2];
    if (::pipe2(raw, O_CLOEXEC) != 0) return errno;
    // A pipe end that landed on 0, 1 or 2 (the installer's own standard
    // stream was closed) would be clobbered by the child's dup2 calls.
    raw[0] = lift(raw[0]);
    if (raw[0] < 0) {
        int e = errno;
        if (raw[1] >= 0) ::close(raw[1]);
        return e;
    }
    raw[1] = lift(raw[1]);
    if (raw[1] < 0) {
        int e = errno;
        ::close(raw[0]);
        return e;
    }
    fds[0] = raw[0];
    fds[1] = raw[1];
    return 0;
}

namespace {

struct SpawnStart {
    int (*body)(void*);
    void* arg;
};

int spawned(void* p) {
    const SpawnStart* start = static_cast<const SpawnStart*>(p);
    // The installer's handlers would run here on its memory: a signal that
    // reaches the child before exec has its default effect instead, as it
    // would after exec. Every signal stays blocked until then.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction old;
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN)
            ::sigaction(sig, &dfl, nullptr);
    }
    return start->body(start->arg);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers keep their state (shadow memory, the thread's stack bounds,
// their copy of the signal table) in the process's memory: a child running
// instrumented code in that memory would change the installer's. Their
// builds start commands by fork, with the same mask and handlers.
pid_t spawn(int (*body)(void*), void* arg) {
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    SpawnStart start{body, arg};
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(spawned(&start));
    const int e = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return pid;
}
#else
pid_t spawn(int (*body)(void*), void* arg) {
    // Enough for the children's system calls and mark_rest_cloexec's buffer.
    const std::size_t size = 256 * 1024;
    void* stack = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return -1;
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    SpawnStart start{body, arg};
    const pid_t pid = ::clone(spawned, static_cast<char*>(stack) + size, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int e = errno;  // the child's calls share this thread's errno too
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::munmap(stack, size);
    errno = e;
    return pid;
}
#endif

bool move_fd(int from, int to) {
    if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
    while (::dup2(from, to) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

void prepare_exec() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Descriptors opened elsewhere without close-on-exec stay out of the
    // command. close_range learnt CLOSE_RANGE_CLOEXEC in Linux 5.11; older
    // kernels (still in wide use) refuse it, and the pipes that report a
    // failed start must stay open until exec, so the fallback marks rather
    // than closes.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) mark_rest_cloexec();
}

void fail(int status_fd, int stage, int err, int code) {
    int report[2] = {stage, err};
    if (status_fd >= 0) {
        ssize_t n;
        do {
            n = ::write(status_fd, report, sizeof report);
        } while (n < 0 && errno == EINTR);
    }
    ::_exit(code);
}

bool read_report(int status_fd, int* stage, int* err) {
    int report[2] = {0, 0};
    std::size_t got = 0;
    while (got < sizeof report) {
        ssize_t n = ::read(status_fd, reinterpret_cast<char*>(report) + got, sizeof report - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof report) return false;
    *stage = report[0];
    *err = report[1];
    return true;
}

}  // namespace child_process

// ---- Pipe ----

Pipe::Pipe() : out_(0), in_(0) {
    int fds[2];
    int e = child_process::make_pipe(fds);
    if (e != 0) throw error(4, 2, 1, 1) << "Pipe: Can't create pipe: " << std::strerror(e);
    out_ = fds[0];
    in_ = fds[1];
}

Pipe::~Pipe() {
    if (out_ > 0) ::close(out_);
    if (in_ > 0) ::close(in_);
}

int Pipe::out() const {
    if (out_ <= 0) throw error(3, 2, 1, 3) << "Pipe: out() end is already closed";
    return out_;
}

int Pipe::in() const {
    if (in_ <= 0) throw error(3, 2, 1, 3) << "Pipe: in() end is already closed";
    return in_;
}

void Pipe::closeOut() {
    if (out_ <= 0) return;
    int fd = out_;
    out_ = 0;  // released by close() even when it reports a failure
    if (::close(fd) != 0) {
        int e = errno;
        throw error(4, 2, 1, 1) << "Pipe: " << static_cast<const void*>(this) << " Can't close out fd " << fd
                                << ":" << std::strerror(e);
    }
}

void Pipe::closeIn() {
    if (in_ <= 0) return;
    int fd = in_;
    in_ = 0;
    if (::close(fd) != 0) {
        int e = errno;
        throw error(4, 2, 1, 1) << "Pipe: " << static_cast<const void*>(this) << " Can't close in fd " << fd
                                << ":" << std::strerror(e);
    }
}

int Pipe::releaseOut() {
    int fd = out_;
    out_ = 0;
    return fd;
}

int Pipe::releaseIn() {
    int fd = in_;
    in_ = 0;
    return fd;
}

// ---- SystemCmd ----

void SystemCmd::StderrLogger::operator()() const {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            Log(0, Log::PARTIAL).write_raw(buf, static_cast<int>(n));
            continue;
        }
        if (n == 0) return;
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
    }
}

namespace {

// What the child of a SystemCmd needs, prepared before it starts.
struct ReaderChild {
    int errEnd, cmdEnd, childFd, statusFd;
    const child_process::Plan* plan;
};

int run_reader_child(void* p) {
    const ReaderChild& c = *static_cast<const ReaderChild*>(p);
    if (!child_process::move_fd(c.errEnd, 2) || !child_process::move_fd(c.cmdEnd, c.childFd))
        child_process::fail(c.statusFd, child_process::STAGE_DUP, errno, 127);
    child_process::prepare_exec();
    ::execve("/bin/sh", c.plan->argv.data(), c.plan->envp.data());
    child_process::fail(c.statusFd, child_process::STAGE_EXEC, errno, 127);
}

}  // namespace

SystemCmd::SystemCmd(const std::string& command, open_mode_t mode)
    : fp(nullptr), command_(command), pid_(0), status_(0), code_(0), checked_(false) {
    Log(2) << "cadrelle: read output of " << command_;

    const child_process::Plan plan("sh", command_, true);
    Pipe status;
    const int cmdEnd = mode == READ ? cmdPipe_.in() : cmdPipe_.out();
    const int childFd = mode == READ ? 1 : 0;
    const int errEnd = errPipe_.in();
    const int statusFd = status.in();

    ReaderChild child{errEnd, cmdEnd, childFd, statusFd, &plan};
    pid_t pid = child_process::spawn(run_reader_child, &child);
    if (pid < 0) {
        throw error(4, 2, 1, 1) << msg(msgkey::err_exec_forkfail) << boost::format(msg(msgkey::err_exec_cmd)) % command_;
    }
    pid_ = pid;

    status.closeIn();
    errPipe_.closeIn();
    int stage = 0, err = 0;
    if (child_process::read_report(status.out(), &stage, &err)) {
        if (stage == child_process::STAGE_EXEC)
            Log(1) << msg(msgkey::err_exec_execfail) << " (" << std::strerror(err) << ")";
        else
            Log(1) << "ERROR (child): Pipe: Can't set up the command's streams: " << std::strerror(err);
    }

    if (mode == READ) {
        cmdPipe_.closeIn();
        fp = ::fdopen(cmdPipe_.out(), "r");
        if (fp) cmdPipe_.releaseOut();
    } else {
        cmdPipe_.closeOut();
        fp = ::fdopen(cmdPipe_.in(), "w");
        if (fp) cmdPipe_.releaseIn();
    }
    if (!fp) {
        int e = errno;
        throw error(4, 2, 1, 1) << "SystemCmd: Can't create FILE from FD: " << std::strerror(e);
    }

    try {
        errFd_.reset(new int(errPipe_.out()));
        logger_.reset(new boost::thread(StderrLogger(*errFd_)));
    } catch (...) {
        ::fclose(fp);
        fp = nullptr;
        throw;
    }
}

int SystemCmd::wait() {
    if (pid_ != 0) {
        int st = 0;
        pid_t r;
        while ((r = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
        }
        if (r < 0) {
            int e = errno;
            Log(1) << "Warning: can't wait for the command (" << std::strerror(e) << "): " << command_;
            st = SIGKILL;  // unknown end: counted like a child ended by a signal
        }
        status_ = st;
        pid_ = 0;
        code_ = (st & 0x7f) ? 127 : ((st >> 8) & 0xff);
    }
    checked_ = true;
    return code_;
}

void SystemCmd::check() {
    int code = wait();
    if (code != 0)
        throw error::unsureSystemError() << "Error " << code << " in execution of " << command_name(command_);
}

SystemCmd::~SystemCmd() {
    try {
        Log(3) << "SystemCmd::~SystemCmd() entry";
        if (fp) {
            ::fclose(fp);
            fp = nullptr;
        }
        if (logger_ && logger_->joinable()) logger_->join();
        if (!checked_) {
            Log(2) << "Warning: SystemCmd exit code was not checked. "
                   << "(Command was: '" << command_ << "').";
            int code = wait();
            if (code != 0)
                Log(1) << "Warning: unhandled error in execution of command (" << code << ") : " << command_;
        }
        Log(3) << "SystemCmd::~SystemCmd() out";
    } catch (...) {
    }
}

std::string command_name(const std::string& command) {
    std::size_t pos = 0;
    while (pos <= command.size()) {
        std::size_t end = command.find(' ', pos);
        if (end == std::string::npos) end = command.size();
        if (end > pos) {
            std::string word = command.substr(pos, end - pos);
            if (word != "env" && word != "sh" && word.find('=') == std::string::npos) return word;
        }
        pos = end + 1;
    }
    return command;
}

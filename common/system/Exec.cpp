#include "common/system/Exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/system/Progress.h"
#include "common/base/StringUtils.h"
#include "common/system/SystemCmd.h"
#include "common/system/fileops.h"
#include "common/base/error.h"

extern char** environ;

namespace {

const int EXEC_FAILED = 251;

// Put before every command of an Exec. A cancel signals the command's whole
// process group (below), the shell and the tool it runs alike; without the
// trap the shell would end at once and its wait status would say the
// command is over while the tool (apt-get, dpkg, yum) still runs and holds
// its locks. With it the shell acts on SIGTERM only once its foreground
// command has ended, as a trapped signal waits for that, and then ends by
// that very signal, so its wait status stays what it was. A trap of the
// command's own replaces it, and `exec` drops it with the shell.
const char* const WAIT_FOR_TOOL_ON_TERM = "trap 'trap - TERM; kill -TERM $$' TERM; ";
const std::size_t INPUT_PIECE = 4096;
const std::size_t OUTPUT_PIECE = 8192;
// Without a pidfd for the child: how often the wait looks for its end.
const int EXIT_CHECK_MS = 10;

std::string cmd_suffix(const std::string& command) {
    return (boost::format(msg(msgkey::err_exec_cmd)) % command).str();
}

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

void set_nonblocking(int fd) {
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// write() that turns a broken pipe into EPIPE for this call only, instead of
// a SIGPIPE that would end the installer.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t len) {
    sigset_t pipe_set, old_set, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n = ::write(fd, data, len);
    int e = errno;
    if (n < 0 && e == EPIPE && !was_pending) {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    errno = e;
    return n;
}

// Decodes one shell word starting at pos (quotes and backslashes as /bin/sh
// reads them); returns the position after it.
std::size_t shell_word(const std::string& s, std::size_t pos, std::string* word) {
    word->clear();
    while (pos < s.size() && !std::isspace(static_cast<unsigned char>(s[pos]))) {
        char c = s[pos];
        if (c == '\'') {
            std::size_t end = s.find('\'', pos + 1);
            if (end == std::string::npos) end = s.size();
            word->append(s, pos + 1, end - pos - 1);
            pos = end < s.size() ? end + 1 : end;
        } else if (c == '"') {
            ++pos;
            while (pos < s.size() && s[pos] != '"') {
                if (s[pos] == '\\' && pos + 1 < s.size()) ++pos;
                *word += s[pos++];
            }
            if (pos < s.size()) ++pos;
        } else if (c == '\\' && pos + 1 < s.size()) {
            *word += s[pos + 1];
            pos += 2;
        } else {
            *word += c;
            ++pos;
        }
    }
    return pos;
}

// The command as it may be shown: the value of a proxy password option is
// replaced by asterisks, however it is quoted.
std::string hide_secrets(const std::string& command) {
    static const std::string opt = "--proxy-password";
    if (command.find(opt) == std::string::npos) return command;
    std::string shown;
    std::size_t pos = 0;
    bool mask_next = false;
    while (pos < command.size()) {
        std::size_t start = pos;
        while (pos < command.size() && std::isspace(static_cast<unsigned char>(command[pos]))) ++pos;
        shown.append(command, start, pos - start);
        if (pos >= command.size()) break;
        std::string word;
        std::size_t end = shell_word(command, pos, &word);
        if (mask_next) {
            shown += "********";
            mask_next = false;
        } else if (word.compare(0, opt.size() + 1, opt + "=") == 0) {
            shown += opt + "=********";
        } else {
            shown.append(command, pos, end - pos);
            mask_next = word == opt;
        }
        pos = end;
    }
    return shown;
}

// What the child of an Exec needs, prepared before it starts.
struct ExecChild {
    int in_rd, out_wr, err_wr, status_wr;
    const char* dir;
    const child_process::Plan* plan;
};

int run_exec_child(void* p) {
    const ExecChild& c = *static_cast<const ExecChild*>(p);
    if (!child_process::move_fd(c.in_rd, 0) || !child_process::move_fd(c.out_wr, 1) ||
        !child_process::move_fd(c.err_wr, 2))
        child_process::fail(c.status_wr, child_process::STAGE_DUP, errno, EXEC_FAILED);
    // A directory that cannot be entered fails the command: running it
    // somewhere else could act on the wrong files.
    if (c.dir && ::chdir(c.dir) != 0) child_process::fail(c.status_wr, child_process::STAGE_CHDIR, errno, EXEC_FAILED);
    // A process group of its own, which a cancel signals as a whole: the
    // tools the shell starts end with it, not only the shell. Done on
    // both sides, so it holds whichever runs first.
    ::setpgid(0, 0);
    child_process::prepare_exec();
    ::execve("/bin/sh", c.plan->argv.data(), c.plan->envp.data());
    child_process::fail(c.status_wr, child_process::STAGE_EXEC, errno, EXEC_FAILED);
}

}  // namespace

// ---- Exec ----

struct Exec::Impl {
    Impl(const std::string& command, std::istream* input, std::ostream* output, std::ostream* errors,
         const std::string& workdir, const std::vector<std::string>& environment);
    ~Impl();
    int wait(bool echo);
    void closeAll();
    bool readPiece(int& fd, std::ostream* sink, bool echo);
    void feed(bool echo);

    int in_rd = -1, in_wr = -1;
    int out_rd = -1, out_wr = -1;
    int err_rd = -1, err_wr = -1;
    int pid = -1;
    std::istream* input;
    std::ostream* output;
    std::ostream* errors;
    bool killOnCancel = false;

    std::string command;
    std::string startFailure;  // text the child could not print itself
    std::string piece;         // input in hand
    std::size_t pieceOff = 0;
};

Exec::Impl::Impl(const std::string& cmd, std::istream* in, std::ostream* out, std::ostream* err,
                 const std::string& workdir, const std::vector<std::string>& environment)
    : input(in), output(out), errors(err), command(cmd) {
    Log(3) << "Impl" << ": " << command;

    // Prepared before anything that would need cleaning up if it failed.
    const child_process::Plan plan("sh", WAIT_FOR_TOOL_ON_TERM + command, true, environment);
    const char* dir = workdir.empty() ? nullptr : workdir.c_str();

    int fds[4][2];
    int made = 0;
    for (; made < 4; ++made) {
        if (child_process::make_pipe(fds[made]) != 0) {
            for (int i = 0; i < made; ++i) {
                ::close(fds[i][0]);
                ::close(fds[i][1]);
            }
            throw error(4, 1, 0, 2) << msg(msgkey::err_exec_pipefail) << cmd_suffix(command);
        }
    }
    in_rd = fds[0][0];
    in_wr = fds[0][1];
    out_rd = fds[1][0];
    out_wr = fds[1][1];
    err_rd = fds[2][0];
    err_wr = fds[2][1];
    int status_rd = fds[3][0], status_wr = fds[3][1];

    ExecChild spec{in_rd, out_wr, err_wr, status_wr, dir, &plan};
    pid_t child = child_process::spawn(run_exec_child, &spec);
    if (child < 0) {
        int e = errno;
        Log(1) << msg(msgkey::err_exec_forkfail) << " (" << std::strerror(e) << ").";
        ::close(status_rd);
        ::close(status_wr);
        closeAll();
        throw error(4, 1, 0, 2) << msg(msgkey::err_exec_forkfail) << cmd_suffix(command);
    }
    pid = child;
    ::setpgid(child, child);  // fails harmlessly once the child has run exec

    // The parent keeps the read end of the input pipe, so feeding a child that
    // stopped reading never meets a broken pipe; the write ends of the output
    // pipes go, so their read ends see end of file when the command is done.
    close_fd(out_wr);
    close_fd(err_wr);
    ::close(status_wr);
    int stage = 0, err_no = 0;
    bool failed = child_process::read_report(status_rd, &stage, &err_no);
    ::close(status_rd);
    if (failed && stage == child_process::STAGE_CHDIR) {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        closeAll();
        throw error(4, 1, 0, 2) << msg(msgkey::err_exec_execfail) << " (can't change to the directory " << workdir
                                << ": " << std::strerror(err_no) << ")" << cmd_suffix(command);
    }
    if (failed) startFailure = std::string("execl: ") + std::strerror(err_no) + "\n";

    set_nonblocking(in_wr);
    set_nonblocking(out_rd);
    set_nonblocking(err_rd);
    if (!input) close_fd(in_wr);
}

Exec::Impl::~Impl() {
    closeAll();
}

void Exec::Impl::closeAll() {
    close_fd(in_rd);
    close_fd(in_wr);
    close_fd(out_rd);
    close_fd(out_wr);
    close_fd(err_rd);
    close_fd(err_wr);
}

// Moves one piece from a read end to its sink. Returns false when nothing
// more can be read now (end of file or error closes the end).
bool Exec::Impl::readPiece(int& fd, std::ostream* sink, bool echo) {
    if (fd < 0) return false;
    char buf[OUTPUT_PIECE];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        if (sink) sink->write(buf, n);
        if (echo) Log(0, Log::PARTIAL).write_raw(buf, static_cast<int>(n));
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    close_fd(fd);
    return false;
}

void Exec::Impl::feed(bool echo) {
    if (pieceOff >= piece.size()) {
        piece.assign(INPUT_PIECE, '\0');
        std::streamsize got = 0;
        if (input && input->good()) {
            input->read(&piece[0], INPUT_PIECE);
            got = input->gcount();
        }
        piece.resize(static_cast<std::size_t>(got));
        pieceOff = 0;
        if (got <= 0) {
            close_fd(in_wr);  // the child sees end of file
            return;
        }
    }
    ssize_t n = write_no_sigpipe(in_wr, piece.data() + pieceOff, piece.size() - pieceOff);
    if (n > 0) {
        if (echo) {
            ssize_t w = ::write(2, piece.data() + pieceOff, static_cast<std::size_t>(n));
            (void)w;
        }
        pieceOff += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        close_fd(in_wr);
    }
}

int Exec::Impl::wait(bool echo) {
    if (pid < 0) return 0;
    if (!startFailure.empty()) {
        if (errors) errors->write(startFailure.data(), static_cast<std::streamsize>(startFailure.size()));
        if (echo) Log(0, Log::PARTIAL).write_raw(startFailure.data(), static_cast<int>(startFailure.size()));
        startFailure.clear();
    }
    int status = 0;
    // The wait sleeps in poll() until there is something to do: a pipe to
    // serve, the child's end (its pidfd) or a stop request (the progress
    // wake pipe), so a long apt or dpkg run costs no wake-ups. A kernel
    // without pidfds leaves only the pipes, and the child's end is then
    // looked for every EXIT_CHECK_MS.
    const fileops::UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const int wake = killOnCancel ? Progress::wakeFd() : -1;
    for (;;) {
        if (killOnCancel && Progress::takeSignal()) {
            Log(3) << "DEBUG: send SIGTERM to child process because Tessaline Installer was canceled by user.";
            // The whole group: the shell waits for its tool (see
            // WAIT_FOR_TOOL_ON_TERM), so this loop ends only when the tool
            // has, and nothing after the cancel meets its locks.
            if (::kill(-pid, SIGTERM) != 0) ::kill(pid, SIGTERM);
        }
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r < 0 && errno != EINTR) {
            int e = errno;
            Log(1) << "Warning: can't wait for the command (" << std::strerror(e) << "): " << command;
            status = SIGKILL;  // unknown end: reported like a child ended by a signal
            break;
        }
        if (r > 0) break;
        struct pollfd fds[5] = {{in_wr, POLLOUT, 0},
                                {out_rd, POLLIN, 0},
                                {err_rd, POLLIN, 0},
                                {ended.get(), POLLIN, 0},
                                {wake, POLLIN, 0}};
        int ready = ::poll(fds, 5, ended.ok() ? -1 : EXIT_CHECK_MS);
        if (ready <= 0) continue;  // a signal, or the fallback's timeout
        if (in_wr >= 0 && (fds[0].revents & POLLOUT)) feed(echo);
        else if (in_wr >= 0 && (fds[0].revents & (POLLERR | POLLHUP))) close_fd(in_wr);
        if (fds[1].revents) readPiece(out_rd, output, echo);
        if (fds[2].revents) readPiece(err_rd, errors, echo);
        if (fds[4].revents) Progress::drainWake();
    }
    // The child is gone, so everything it wrote is in the pipes: read it to
    // the end. A background process it left behind may still hold the pipes
    // open; what is not there now is not the command's output.
    while (readPiece(out_rd, output, echo)) {
    }
    while (readPiece(err_rd, errors, echo)) {
    }
    pid = -1;
    return status;
}

Exec::Exec(const std::string& command, std::istream* input, std::ostream* output, std::ostream* errors,
           const std::string& workdir)
    : impl_(new Impl(command, input, output, errors, workdir, std::vector<std::string>())) {}

Exec::Exec(const std::string& command, std::istream* input, std::ostream* output, std::ostream* errors)
    : impl_(new Impl(command, input, output, errors, std::string(), std::vector<std::string>())) {}

Exec::Exec(const std::string& command, std::istream* input, std::ostream* output, std::ostream* errors,
           const std::string& workdir, const std::vector<std::string>& environment)
    : impl_(new Impl(command, input, output, errors, workdir, environment)) {}

Exec::~Exec() = default;

int Exec::wait(bool echo) {
    return impl_->wait(echo);
}

void Exec::setKillOnCancel(bool on) {
    impl_->killOnCancel = on;
}

int Exec::pid() const {
    return impl_->pid;
}

// ---- execute ----

int execute(const std::string& command, bool echo, bool check, std::ostream* output, std::ostream* errors) {
    return execute(command, std::vector<std::string>(), echo, check, output, errors);
}

int execute(const std::string& command, const std::vector<std::string>& environment, bool echo, bool check,
            std::ostream* output, std::ostream* errors) {
    std::istringstream empty;
    std::ostringstream discard_out, discard_err;
    int status;
    {
        Exec e(command, &empty, output ? output : &discard_out, errors ? errors : &discard_err, std::string(),
               environment);
        e.setKillOnCancel(true);
        status = e.wait(echo);
    }
    Progress::checkStop();
    if (WIFSIGNALED(status)) {
        Log(1) << msg(msgkey::err_exec_signal) << " (" << WTERMSIG(status) << ")";
        throw error(4, 2, 0, 2) << msg(msgkey::err_exec_signal) << cmd_suffix(command);
    }
    if (!WIFEXITED(status))
        Log(3) << "DEBUG: child exit status is " << status << ", but I expected WIFEXITED(status)";
    int code = (status >> 8) & 0xff;
    if (code == EXEC_FAILED) throw error(4, 1, 0, 3) << msg(msgkey::err_exec_execfail) << cmd_suffix(command);
    if (check && code == 127)
        throw error(4, 1, 0, 3) << boost::format(msg(msgkey::err_exec_cmd_not_found)) % command_name(command)
                                << cmd_suffix(command);
    if (check && code != 0)
        throw error(0, 0, 0, 0) << boost::format(msg(msgkey::err_exec_non_zero)) % command_name(command) % code
                                << cmd_suffix(command);
    return code;
}

int run_package_tool(const std::string& command, const error& context, bool echo, std::ostream* output) {
    try {
        return execute(command, echo, false, output, output);
    } catch (error& e) {
        if (e.canceled() || Progress::isStopped()) throw;
        e.push(context.eclass, context.rep, context.sys, context.supp) << context.lines.back();
        throw;
    }
}

// ---- popen helpers ----

std::vector<std::string> get_output_lines(const std::string& command, const std::string& args) {
    const std::string full = args.empty() ? command : command + " " + args;
    Log(3) << "Get output from command '" << full << "'";
    errno = 0;
    FILE* fp = ::popen(full.c_str(), "re");
    if (!fp) {
        int e = errno;
        Log(2) << "popen() error: " << std::strerror(e);
        throw error::unsureSystemError() << "Can't execute '" << command_name(full) << "'";
    }
    std::vector<std::string> lines;
    char* buf = nullptr;
    std::size_t cap = 0;
    ssize_t n;
    // Whole lines, however long: a line cut into pieces would read as
    // several lines.
    while ((n = ::getline(&buf, &cap, fp)) > 0) lines.push_back(trim(std::string(buf, static_cast<std::size_t>(n))));
    std::free(buf);
    errno = 0;
    int rc = ::pclose(fp);
    if (rc != 0) {
        int e = errno;
        if (e != 0) Log(2) << "pclose() error: " << std::strerror(e);
        Log(3) << "Execution of '" << command_name(full) << "' via popen() failed - pclose() returned " << rc;
        throw error::unsureSystemError() << "Error in execution of '" << command_name(full) << "'";
    }
    return lines;
}

std::string get_first_output_line(const std::string& command, const std::string& args) {
    std::vector<std::string> lines = get_output_lines(command, args);
    if (lines.empty())
        throw error(0, 0, 0, 0) << boost::format(msg(msgkey::err_empty_output)) % command_name(command)
                                << cmd_suffix(command);
    return lines.front();
}

// ---- detached commands ----

namespace {

const char* const CGROUP_TASKS[] = {"/sys/fs/cgroup/systemd/user/root/tasks",
                                    "/sys/fs/cgroup/systemd/system.slice/tasks", "/sys/fs/cgroup/cpu/tasks",
                                    "/sys/fs/cgroup/cpuacct/tasks"};

bool have_systemd_cgroup() {
    struct stat sb;
    return ::stat("/sys/fs/cgroup/systemd", &sb) == 0 && S_ISDIR(sb.st_mode);
}

// The child's form of detach_from_cgroups: raw system calls only.
void detach_from_cgroups_in_child() {
    for (const char* path : CGROUP_TASKS) {
        int fd = ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t w = ::write(fd, "0\n", 2);
        (void)w;
        ::close(fd);
    }
}

}  // namespace

void run_detached(const std::string& command, const std::string* input) {
    const std::string shown = hide_secrets(command);
    Log(2) << "Execute command " << shown;

    const child_process::Plan plan("/bin/sh", command, false);
    const bool cgroups = have_systemd_cgroup();

    int in[2] = {-1, -1}, status[2] = {-1, -1};
    if ((input && child_process::make_pipe(in) != 0) || child_process::make_pipe(status) != 0) {
        if (in[0] >= 0) {
            ::close(in[0]);
            ::close(in[1]);
        }
        throw error(4, 1, 0, 2) << msg(msgkey::err_exec_pipefail) << cmd_suffix(shown);
    }
    pid_t first = ::fork();
    if (first < 0) {
        int e = errno;
        Log(1) << msg(msgkey::err_exec_forkfail) << " (" << std::strerror(e) << ").";
        for (int fd : {in[0], in[1], status[0], status[1]})
            if (fd >= 0) ::close(fd);
        throw error(4, 1, 0, 2) << msg(msgkey::err_exec_forkfail) << cmd_suffix(shown);
    }
    if (first == 0) {
        // Read-only on purpose: whatever the command writes there is lost.
        int nul = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (nul < 0) child_process::fail(status[1], child_process::STAGE_DEVNULL, errno, 0);
        if (!child_process::move_fd(nul, 1) || !child_process::move_fd(nul, 2) ||
            (input && !child_process::move_fd(in[0], 0)))
            child_process::fail(status[1], child_process::STAGE_DUP, errno, 0);
        pid_t second = ::fork();
        if (second < 0) child_process::fail(status[1], child_process::STAGE_FORK, errno, 0);
        if (second > 0) ::_exit(0);
        if (cgroups) detach_from_cgroups_in_child();
        child_process::prepare_exec();
        ::execve("/bin/sh", plan.argv.data(), environ);
        child_process::fail(status[1], child_process::STAGE_EXEC, errno, EXEC_FAILED);
    }

    ::close(status[1]);
    if (input) ::close(in[0]);
    // End of file on the status pipe comes once the first child has exited
    // and the command has been executed (or failed to be).
    int stage = 0, err = 0;
    bool failed = child_process::read_report(status[0], &stage, &err);
    ::close(status[0]);
    if (input) {
        if (!failed) {
            const char* p = input->data();
            std::size_t left = input->size();
            while (left > 0) {
                ssize_t n = write_no_sigpipe(in[1], p, left);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;  // the command stopped reading: feeding ends, the installer goes on
                p += n;
                left -= static_cast<std::size_t>(n);
            }
        }
        ::close(in[1]);
    }
    int st;
    while (::waitpid(first, &st, 0) < 0 && errno == EINTR) {
    }
    if (!failed) return;
    if (stage == child_process::STAGE_DEVNULL) {
        Log(1) << "Unable to read from '/dev/null'";
        throw error(4, 1, 0, 2) << msg(msgkey::err_exec_execfail) << " (/dev/null: " << std::strerror(err) << ")"
                                << cmd_suffix(shown);
    }
    if (stage == child_process::STAGE_FORK) {
        Log(1) << msg(msgkey::err_exec_forkfail) << " (" << std::strerror(err) << ").";
        throw error(4, 1, 0, 2) << msg(msgkey::err_exec_forkfail) << cmd_suffix(shown);
    }
    Log(1) << msg(msgkey::err_exec_execfail) << " (" << std::strerror(err) << ")";
    throw error(4, 1, 0, 2) << msg(msgkey::err_exec_execfail) << " (" << std::strerror(err) << ")" << cmd_suffix(shown);
}

void detach_from_cgroups() {
    if (!have_systemd_cgroup()) return;
    Log(3) << "DEBUG: detaching from current cgroups (systemd, cpu, cpuacct)";
    for (const char* path : CGROUP_TASKS) {
        std::ofstream f(path, std::ios::out | std::ios::trunc);
        if (f) f << "0\n" << std::flush;
        if (!f) Log(2) << "Warning: Failed to attach to cgroup " << path << ", installer might be unexpectedly killed later by the system";
    }
}

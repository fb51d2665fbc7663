#pragma once
// A shell command run by /bin/sh with one pipe to or from it, and a thread
// that copies the command's standard error into the log.
#include <cstdio>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace boost { class thread; }

// One pipe, both ends close-on-exec. A closed end is descriptor 0.
class Pipe {
public:
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int out() const;  // read end
    int in() const;   // write end
    void closeOut();
    void closeIn();
    // Gives up ownership of an end (it now belongs to someone else).
    int releaseOut();
    int releaseIn();

private:
    int out_;
    int in_;
};

class SystemCmd {
public:
    enum open_mode_t { READ = 0, WRITE = 1 };

    SystemCmd(const std::string& command, open_mode_t mode);
    virtual ~SystemCmd();
    SystemCmd(const SystemCmd&) = delete;
    SystemCmd& operator=(const SystemCmd&) = delete;

    // Waits for the child once: its exit status, 127 when a signal ended it
    // or the shell could not be started.
    int wait();
    // wait(); a non-zero code raises error::unsureSystemError().
    void check();

    const std::string& command() const { return command_; }

    // The caller's end of the command pipe.
    FILE* fp;

    struct StderrLogger {
        explicit StderrLogger(int fd) : fd(fd) {}
        void operator()() const;
        int fd;
    };

private:
    std::string command_;
    pid_t pid_;
    int status_;
    int code_;
    bool checked_;
    Pipe cmdPipe_;
    Pipe errPipe_;
    std::unique_ptr<int> errFd_;
    std::unique_ptr<boost::thread> logger_;
};

// The program name of a command line, for messages.
std::string command_name(const std::string& command);

// Shared by the command runners. Between fork and exec a child of a
// multi-threaded process may only make async-signal-safe calls: no locks, no
// allocation, no logging. Everything the child needs is prepared before the
// fork, and a failure in the child is reported to the parent as two ints
// through a close-on-exec status pipe (end of file there means exec worked).
namespace child_process {

enum Stage { STAGE_DUP = 1, STAGE_CHDIR = 2, STAGE_EXEC = 3, STAGE_DEVNULL = 4, STAGE_FORK = 5 };

struct Plan {
    // argv is argv0, "-c", command; with c_locale the environment gets
    // LC_ALL=C and LANG=C, otherwise it is the installer's own. Entries of
    // extra ("NAME=value") are added, each replacing one of the same name.
    Plan(const std::string& argv0, const std::string& command, bool c_locale,
         const std::vector<std::string>& extra = std::vector<std::string>());
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

// A pipe whose ends are close-on-exec and above descriptor 2. Returns 0 or
// the errno value.
int make_pipe(int fds[2]);
// Child side.
bool move_fd(int from, int to);
void prepare_exec();
[[noreturn]] void fail(int status_fd, int stage, int err, int code);
// Parent side: reads until end of file; true when the child reported a failure.
bool read_report(int status_fd, int* stage, int* err);
// Starts a child that runs body(arg) on a stack of its own in the caller's
// memory, the caller waiting until the child has called exec or ended (as
// vfork does): the installer's page tables are not copied, and its pages do
// not each take a copy-on-write fault after every command. body follows the
// rules above, writes no memory but its own stack and ends in exec or fail().
// Returns the child's pid, or -1 with errno set.
pid_t spawn(int (*body)(void*), void* arg);

}  // namespace child_process

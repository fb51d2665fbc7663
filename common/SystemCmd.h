#pragma once
// A shell command run by /bin/sh with one pipe to or from it, and a thread
// that copies the command's standard error into the log.
#include <cstdio>
#include <memory>
#include <string>
#include <sys/types.h>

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
    // wait(); a non-zero code raises error(4,2,2,2).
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

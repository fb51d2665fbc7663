#pragma once
// Running external commands through /bin/sh -c: Exec (all three standard
// streams on pipes, pumped by the caller's thread), execute (the one-call
// form with error texts and cancellation), run_package_tool (execute with
// the failed step's context), popen helpers, detached runs.
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class error;

class Exec {
public:
    Exec(const std::string& command, std::istream* input, std::ostream* output,
         std::ostream* errors, const std::string& workdir);
    Exec(const std::string& command, std::istream* input, std::ostream* output,
         std::ostream* errors);
    // environment: "NAME=value" entries added to the command's environment
    // (values the command refers to rather than holds in its text).
    Exec(const std::string& command, std::istream* input, std::ostream* output,
         std::ostream* errors, const std::string& workdir,
         const std::vector<std::string>& environment);
    ~Exec();
    Exec(const Exec&) = delete;
    Exec& operator=(const Exec&) = delete;

    // Pumps the streams until the child ends and both output streams are
    // drained; returns the raw wait status.
    int wait(bool echo);

    // When set, a termination request sends SIGTERM once to the child's
    // process group: every command runs in a group of its own, so the tools
    // that the shell starts get it too, and wait() returns only after the
    // shell's foreground command has ended. (A terminal's own interrupt key
    // therefore reaches the installer alone, which passes it on as above.)
    void setKillOnCancel(bool on);
    int pid() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Runs the command to its end; returns its exit status (0-255). Raises for
// a signal end, a shell that cannot start, a user cancel, and (with check)
// for status 127 and any other non-zero status.
int execute(const std::string& command, bool echo, bool check,
            std::ostream* output = nullptr, std::ostream* errors = nullptr);
// The same with "NAME=value" entries added to the command's environment.
int execute(const std::string& command, const std::vector<std::string>& environment,
            bool echo, bool check, std::ostream* output = nullptr,
            std::ostream* errors = nullptr);

// Runs a package tool (apt-get, dpkg, rpm, debconf and the like) through
// execute(): in a process group of its own that a cancel ends whole, its
// output and errors into `output` when given. Returns its exit status; a
// non-zero one is the caller's to judge. When the tool cannot run or a
// signal ends it, the error raised gets the classification and text of
// `context` (the step that failed) pushed once; after a stop the error
// passes as it is, since the administrator's cancel is no failure of the tool.
int run_package_tool(const std::string& command, const error& context, bool echo,
                     std::ostream* output = nullptr);

// Output lines of a command run through popen, each trimmed.
std::vector<std::string> get_output_lines(const std::string& command, const std::string& args);
std::string get_first_output_line(const std::string& command, const std::string& args);

// Starts a command that outlives the installer; input, when given, is fed to
// its standard input. Raises when the command cannot be started.
void run_detached(const std::string& command, const std::string* input);

// Moves the calling process out of its systemd and CPU control groups.
void detach_from_cgroups();

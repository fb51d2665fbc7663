#pragma once
// The program's entry: start-up order, the lock-free answers, the exclusive
// run with its dispatch on the working mode, and the two ways a run ends.
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

#include "installer/download/Downloader.h"
#include "installer/options/ProgramArguments.h"

class Options;
class error;
class Reporter;

namespace driver {

// Ends a run; carries the process exit code. Only the exit paths throw it,
// and every handler between them and main lets it pass.
struct SystemExit {
    explicit SystemExit(int code) : code(code) {}
    int code;
};

// The start time of the run (the arguments: installer/options/ProgramArguments.h).
inline std::time_t startTime = 0;

// Overwrites the secrets among main's arguments (the proxy password, setting
// values, the user part of URLs) with the masks the log shows, so that ps
// and /proc/PID/cmdline do not show them while the installer or its forked
// status server runs. The saved copy keeps the real values.
void blankSecretArguments();

// The body of main; ends by throwing SystemExit (or exit(0) after the web
// backend's inactivity time-out).
[[noreturn]] void run(int argc, char** argv);

[[noreturn]] void exitWithError();
[[noreturn]] void exitWithSuccess();
void pressEnterToExit();
void sendUpdateNotification(bool success);

// Places and opens the log file; does nothing when one is open already.
void setupLogFile(std::time_t start);

// Applies the proxy settings to the download layer and, unless the caller
// set a proxy environment of its own, to FTP_PROXY, HTTP_PROXY and
// HTTP_PROXY_AUTH for the child processes that download.
void applyProxy(const Downloader::Proxy& proxy);

// Prints a status report on standard output, flushed, with no control
// character of the texts in it left to act on the terminal.
void printReport(const Reporter& reporter);

// Hands the options' settings that belong to other parts to them: the
// status document's form (Reporter) and the system detection's overrides
// (Opsys). Called as soon as the options exist, also from a failed build
// (which keeps what it had read), before anything prints a status or
// detects the system.
void takeOverSettings(const Options& o);

// The error of a stage of the program that this build does not carry yet.
error notAvailable(const std::string& what);

// main's handler of last resort: "Internal error: unexpected exception
// caught" in the log and as an error status report.
void lastResort();

// SIGINT and SIGHUP: only record the request; long steps poll for it.
void onTerminationSignal(int signum);
// Makes each of the signals call onTerminationSignal, with an empty mask and
// no flags: no SA_RESTART, so a blocked system call returns and its caller
// sees the request.
void installTerminationHandlers(std::initializer_list<int> signals);

// An HTTP 404 for an address of the default update site: the error then
// needs support (a missing file there is the site's fault, not the user's).
bool isHttp404OfDefaultSite(const error& e);

// Runs getenforce (when present) so the log shows the SELinux mode after a
// failure; its output is discarded and its failure swallowed.
void logSelinuxMode();

// The log directory and the names derived from the start time.
inline constexpr const char* LOG_DIR = "/var/log/orvik/install";
std::string logFileName(std::time_t start, bool separate);

}  // namespace driver

#pragma once
// Progress of a running installation for other processes: the detached
// status server on the loopback port, the status query's reporter, and the
// step announcement used by the installation steps.
#include <cstddef>
#include <iosfwd>
#include <string>

#include "installer/driver/Reporter.h"

class TiXmlElement;
struct ProgressRecord;

// Lock-status and busy answers: the status line, then the run's progress.
class StatusReporter : public Reporter {
public:
    StatusReporter(int status, const std::string& message);
    ~StatusReporter() override;
    std::ostream& put(std::ostream& os) const override;
};

namespace status_server {
const unsigned short PORT = 10108;
// A request larger than this is refused without being parsed.
const std::size_t MAX_REQUEST = 64 * 1024;
// How long one connection may keep the server (reading and answering).
const int CONNECTION_SECONDS = 5;
}  // namespace status_server

// Forks the server unless one already runs (install lock 1 held); stores the
// run's cookie in the record first. Raises when the server cannot be forked.
void startStatusServer();
// The server's body in the forked child; never returns.
[[noreturn]] void runStatusServer();
// Reads a connected socket until the client closes its sending side, at most
// MAX_REQUEST + 1 bytes and CONNECTION_SECONDS seconds.
std::string readSocketRequest(int fd);
// The answer text for a request; checkCookie turns the cookie check on.
std::string answerStatusRequest(const std::string& request, bool checkCookie);
void onStatusServerAlarm(int);
void onStatusServerTerm(int);
// SIGTERM to the process holding install lock 1, when there is one.
void stopStatusServer();

// The progress element built from a record (the caller owns it).
TiXmlElement* progressElement(const ProgressRecord& record);

// Records the next step in the progress record and shows its text as one
// console line.
void progressStep(const std::string& id, const std::string& text);

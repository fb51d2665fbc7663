/*
 * Serves the progress record of an installation to local clients and prints the same record for
 * status queries. startStatusServer forks a child that detaches, takes the server lock and answers
 * one connection at a time: read the request, check it against the record, write the XML answer.
 * Signal handlers and a request that finds the run finished merely set stopFlag; the accept loop
 * sees it and calls stopServer, which may remove the record and exits. The server and
 * StatusReporter share the record through ProgressShm and build their XML with progressElement.
 */
#include "installer/driver/StatusServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include <tinyxml.h>

#include "installer/options/Options.h"
#include "installer/driver/StatusRequest.h"
#include "installer/driver/driver.h"
#include "common/system/Exec.h"
#include "common/system/Lock.h"
#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/system/Progress.h"
#include "common/base/error.h"

namespace {

// Signal handlers write these, hence the type. stopFlag is also set by answerStatusRequest and is
// acted on only at the top of the accept loop.
volatile std::sig_atomic_t stopFlag = 0;
volatile std::sig_atomic_t alarmCount = 0;

const char* const ANSWER_PARSE = "<error text=\"error parse request\" />";
const char* const ANSWER_NO_COOKIE = "<error text=\"not specified secure cookie in request\" />";
const char* const ANSWER_BAD_COOKIE = "<error text=\"secure cookie don't match\" />";

std::string sysText(int e) { return std::strerror(e); }

// A copy of a text field that holds no NUL within its size.
std::string field(const char* text, std::size_t size) {
    return std::string(text, strnlen(text, size));
}

std::string compact(const TiXmlNode& node) {
    std::ostringstream os;
    os << node;
    return os.str();
}

using Clock = std::chrono::steady_clock;

// Never negative: poll takes a negative timeout as "wait without limit", which would defeat the
// deadline.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Writes the whole answer before the deadline; false when the client is gone
// or too slow to take it.
bool writeAnswer(int fd, const std::string& answer, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < answer.size()) {
        // MSG_DONTWAIT leaves all waiting to the poll below, where the deadline applies. A send
        // may take only part of the answer, so done moves on by what was taken.
        ssize_t n = ::send(fd, answer.data() + done, answer.size() - done,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int ms = remainingMs(deadline);
            if (ms == 0) {
                std::cerr << "ERROR writing to socket: time limit reached" << std::endl;
                return false;
            }
            pollfd p = {fd, POLLOUT, 0};
            ::poll(&p, 1, ms);
            // The result of poll is not needed: the next send shows whether there is room, and
            // after a timeout remainingMs returns 0 and ends the loop.
            continue;
        }
        std::cerr << "ERROR writing to socket: " << sysText(errno) << std::endl;
        return false;
    }
    return true;
}

// The installer still writes the record while it holds lock 0; a run that
// has just finished lets it go in a moment.
bool installerHoldsRecord(bool finished) {
    // With finished set, the lock is tried 50 times 100 ms apart, about 5 seconds in all, before
    // the holder is taken to be still at work. Without it the first holder found settles the
    // matter.
    for (int i = 0; i < 50; ++i) {
        int pid = 0;
        try {
            pid = Lock::test(Lock::INSTANCE);
        } catch (const error&) {
            return true;  // unknown: keep the record
        }
        if (pid == 0) return false;
        if (!finished) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Decides the fate of the record and ends the process. The record is kept while an installer still
// holds the instance lock, and removed otherwise.
[[noreturn]] void stopServer() {
    bool finished = false;
    {
        ProgressShm shm;
        finished = shm.record()->finished != 0;
    }
    bool keep = installerHoldsRecord(finished);
    ProgressShm shm;
    if (!keep) shm.remove();
    // Unlike exit, _exit runs no atexit handlers or static destructors, which the fork copied from
    // the installer.
    _exit(0);
}

}  // namespace

// The flags finished and failed appear only when set, so a reader tests for their presence.
// InsertEndChild copies its argument, which is why the parts can live on the stack; the unique_ptr
// frees the element if building it throws.
TiXmlElement* progressElement(const ProgressRecord& r) {
    std::unique_ptr<TiXmlElement> progress(new TiXmlElement("progress"));
    if (r.finished) progress->SetAttribute("finished", "true");
    if (r.failed) {
        progress->SetAttribute("failed", "true");
        TiXmlElement err("error");
        TiXmlText text(field(r.fail_text, sizeof r.fail_text));
        err.InsertEndChild(text);
        progress->InsertEndChild(err);
    }
    TiXmlElement stage("stage");
    stage.SetAttribute("stage", r.stage);
    stage.SetAttribute("stage_n", r.stage_n);
    stage.SetAttribute("id", field(r.stage_id, sizeof r.stage_id));
    stage.SetAttribute("title", field(r.stage_title, sizeof r.stage_title));
    progress->InsertEndChild(stage);
    TiXmlElement step("step");
    step.SetAttribute("step", r.step);
    step.SetAttribute("step_n", r.step_n);
    step.SetAttribute("id", field(r.step_id, sizeof r.step_id));
    step.SetAttribute("title", field(r.step_title, sizeof r.step_title));
    progress->InsertEndChild(step);
    return progress.release();
}

// The checks run from cheap to specific: size, well-formed XML, then the cookie. The cookie is
// compared only when the record holds one, and a request without the attribute gets a different
// answer from one with a wrong value.
std::string answerStatusRequest(const std::string& request, bool checkCookie) {
    if (request.size() > status_server::MAX_REQUEST) return ANSWER_PARSE;
    const status_server::Request parsed = status_server::parseRequest(request);
    if (!parsed.wellFormed) return ANSWER_PARSE;

    ProgressShm shm;
    const ProgressRecord& r = *shm.record();
    const std::string cookie = field(r.cookie, sizeof r.cookie);
    if (checkCookie && !cookie.empty()) {
        if (!parsed.hasCookie) return ANSWER_NO_COOKIE;
        if (cookie != parsed.cookie) return ANSWER_BAD_COOKIE;
    }
    std::unique_ptr<TiXmlElement> progress(progressElement(r));
    // Set only after the cookie check, so a refused request does not end the server. The caller
    // still sends this answer, because the flag is read before the next accept.
    if (r.finished) stopFlag = 1;
    return compact(*progress);
}

// A client that keeps its sending side open is answered only at the deadline or once it exceeds
// the size limit, since end of input is what marks a complete request.
std::string readSocketRequest(int fd) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(status_server::CONNECTION_SECONDS);
    std::string request;
    char buf[4096];
    while (request.size() <= status_server::MAX_REQUEST) {
        int ms = remainingMs(deadline);
        if (ms == 0) break;  // a slow client gets an answer to what it sent so far
        pollfd p = {fd, POLLIN, 0};
        int rc = ::poll(&p, 1, ms);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
            std::cerr << "ERROR reading from socket: " << sysText(errno) << std::endl;
            break;
        }
        if (rc == 0) continue;
        // One byte past the limit is let in so that answerStatusRequest can tell an oversized
        // request from one of exactly MAX_REQUEST. With 65000 bytes read, want is 65537 - 65000 =
        // 537 rather than 4096.
        std::size_t want = std::min(sizeof buf, status_server::MAX_REQUEST + 1 - request.size());
        ssize_t n = ::recv(fd, buf, want, MSG_DONTWAIT);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            std::cerr << "ERROR reading from socket: " << sysText(errno) << std::endl;
            break;
        }
        request.append(buf, static_cast<std::size_t>(n));
    }
    return request;
}

// Limits the server's life. The first alarm comes after 3 seconds; the calls that see counts 0 to
// 20 rearm it 21 times, and the next one stops the server: 3 + 21 * 60 = 1263 seconds. Requests do
// not extend this.
void onStatusServerAlarm(int) {
    int before = alarmCount;
    alarmCount = before + 1;
    if (before <= 20)
        alarm(60);
    else
        stopFlag = 1;
}

void onStatusServerTerm(int) { stopFlag = 1; }

void runStatusServer() {
    // The server outlives the installer by up to 21 minutes: its command line
    // must show no secret, whatever the installer did before the fork.
    driver::blankSecretArguments();
    if (daemon(0, 0) != 0) throw error() << "ERROR daemon: " << sysText(errno);
    detach_from_cgroups();
    // Taken after daemon, which forks: the lock must belong to the process that serves, since
    // stopStatusServer signals its holder.
    Lock serverLock(Lock::STATUS_SERVER, false);

    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) throw error() << "ERROR opening socket: " << sysText(errno);
    // Lets a new server bind the port while connections of an earlier one linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(status_server::PORT);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw error() << "ERROR on binding: " << sysText(errno);
    if (::listen(sock, 5) != 0) throw error() << "ERROR listen on socket: " << sysText(errno);

    // The handlers and the zeroed counters must be in place before alarm(3), as an unhandled
    // SIGALRM kills the process. The other signals are set explicitly because the fork inherited
    // the installer's handling.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a signal wakes accept
    sa.sa_handler = onStatusServerAlarm;
    sigaction(SIGALRM, &sa, nullptr);
    sa.sa_handler = onStatusServerTerm;
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    stopFlag = 0;
    alarmCount = 0;
    alarm(3);

    for (;;) {
        if (stopFlag) stopServer();
        int conn = ::accept4(sock, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            // Saved at once, before another call can change errno.
            int e = errno;
            // Interrupted, or a client that gave up before we took it.
            if (e == EINTR || e == ECONNABORTED || e == EPROTO || e == EPERM) continue;
            throw error() << "ERROR on accept: " << sysText(e);
        }
        // Counted from the accept and shared by both halves of the exchange. Writing gets one
        // second more, so a client that used up the reading time can still receive its answer.
        const Clock::time_point deadline =
            Clock::now() + std::chrono::seconds(status_server::CONNECTION_SECONDS);
        const std::string request = readSocketRequest(conn);
        const std::string answer = answerStatusRequest(request, true);
        // A client that vanished or stalls loses its answer; the server
        // stays for the others.
        writeAnswer(conn, answer, deadline + std::chrono::seconds(1));
        ::close(conn);
    }
}

void startStatusServer() {
    // Done even when a server already runs: it reads the cookie from the record for each request,
    // so it checks against the new one from then on.
    Progress::setCookie(Options::instance().statusCookie);
    int pid = Lock::test(Lock::STATUS_SERVER);
    if (pid != 0) {
        Log(2) << "Server for reporting status is already running: pid=" << pid;
        return;
    }
    pid_t child = fork();
    if (child < 0) {
        int e = errno;
        Log(2) << "Can't run server for reporting status: fork fails: " << sysText(e);
        throw error::systemError() << msg(msgkey::err_start_remote_monitor_server);
    }
    if (child > 0) {
        Log(2) << "Server for reporting status run OK: pid=" << child;
        return;
    }
    // The child never returns into the installer's code.
    try {
        runStatusServer();
    } catch (const error& e) {
        std::cerr << "Error in Status reporting server: " << e.message() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "Error in Status reporting server: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Unknown error in Status reporting server" << std::endl;
    }
    // Reached only after an exception, since runStatusServer otherwise leaves through stopServer
    // with status 0.
    _exit(1);
}

void stopStatusServer() {
    int pid = Lock::test(Lock::STATUS_SERVER);
    // The test for 0 matters: kill with pid 0 would signal the caller's whole process group.
    if (pid != 0) ::kill(pid, SIGTERM);
}

void progressStep(const std::string& id, const std::string& text) {
    Progress::step(id, text);
    Log(0) << text;
}

StatusReporter::StatusReporter(int status, const std::string& message)
    : Reporter(status, message, "") {}

StatusReporter::~StatusReporter() = default;

// The XML form calls putXml directly, so an error status is not repeated on standard error as
// Reporter::put would do. The text form adds the outcome once the run is finished, then the
// progress lines.
std::ostream& StatusReporter::put(std::ostream& os) const {
    ProgressShm shm;
    const ProgressRecord& r = *shm.record();
    // The run is over: a status query ends the server.
    if (r.finished) stopStatusServer();
    if (Reporter::xmlOutput) {
        std::unique_ptr<TiXmlElement> progress(progressElement(r));
        return putXml(os, progress.get());
    }
    Reporter::put(os);
    os << "\n";
    if (r.finished) {
        if (r.failed)
            os << "Cadrelle failed: " << field(r.fail_text, sizeof r.fail_text) << "\n";
        else
            os << "Cadrelle finished. \n";
        os << "\n";
    }
    // At stage 0 both progress lines are left out.
    if (r.stage != 0) {
        os << "Overall progress: " << r.stage << "/" << r.stage_n << ": - "
           << field(r.stage_title, sizeof r.stage_title) << "\n";
        os << "Current step: " << r.step << "/" << r.step_n << ": - "
           << field(r.step_title, sizeof r.step_title) << "\n";
    }
    return os;
}

// The progress-status server over real loopback TCP, real System V shared
// memory and real install locks (inside the test namespaces), and the
// status query's reporter in text and XML.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "installer/options/Options.h"
#include "installer/driver/Reporter.h"
#include "installer/driver/StatusServer.h"
#include "common/system/Lock.h"
#include "common/system/Progress.h"
#include "installer/driver/driver.h"

namespace {

using Clock = std::chrono::steady_clock;

// The defaults describe a zero-filled record: numbers 0, texts empty, both flags false. A test
// sets only the fields it cares about.
struct RecordValues {
    int stage = 0, stage_n = 0, step = 0, step_n = 0;
    std::string stageId, stageTitle, stepId, stepTitle, failText, cookie;
    bool finished = false, failed = false;
};

// Replaces the whole record. The object that gives access to the segment goes away on return, but
// the segment and its content stay for the server or reporter to read. Clearing first means
// nothing of an earlier case survives, the cookie included.
void writeRecord(const RecordValues& v) {
    ProgressShm shm;
    ProgressRecord* r = shm.record();
    std::memset(r, 0, sizeof *r);
    r->stage = v.stage;
    r->stage_n = v.stage_n;
    r->step = v.step;
    r->step_n = v.step_n;
    ProgressShm::copyText(r->stage_id, sizeof r->stage_id, v.stageId);
    ProgressShm::copyText(r->stage_title, sizeof r->stage_title, v.stageTitle);
    ProgressShm::copyText(r->step_id, sizeof r->step_id, v.stepId);
    ProgressShm::copyText(r->step_title, sizeof r->step_title, v.stepTitle);
    ProgressShm::copyText(r->fail_text, sizeof r->fail_text, v.failText);
    ProgressShm::copyText(r->cookie, sizeof r->cookie, v.cookie);
    r->finished = v.finished;
    r->failed = v.failed;
}

// The base record: stage 3 of 4, step 2 of 5, no cookie, not finished. The step title holds
// quotes, an ampersand and angle brackets so that the expected answers also check escaping.
RecordValues running() {
    RecordValues v;
    v.stage = 3;
    v.stage_n = 4;
    v.stageId = "download";
    v.stageTitle = "Downloading packages";
    v.step = 2;
    v.step_n = 5;
    v.stepId = "pkg";
    v.stepTitle = "Fetching \"web\" & <mail>";
    return v;
}

// The tests add 10 to this pointer to skip the opening "<progress>", which is 10 characters long,
// and put a tag with attributes in its place. The opening tag must therefore stay first and bare.
// The step title stands in single quotes because its value contains double ones.
const char* const RUNNING_XML =
    "<progress><stage stage=\"3\" stage_n=\"4\" id=\"download\" title=\"Downloading packages\" />"
    "<step step=\"2\" step_n=\"5\" id=\"pkg\" title='Fetching &quot;web&quot; &amp; &lt;mail&gt;' />"
    "</progress>";
const char* const ZERO_XML =
    "<progress><stage stage=\"0\" stage_n=\"0\" id=\"\" title=\"\" />"
    "<step step=\"0\" step_n=\"0\" id=\"\" title=\"\" /></progress>";
const char* const PARSE_ERROR = "<error text=\"error parse request\" />";
const char* const NO_COOKIE = "<error text=\"not specified secure cookie in request\" />";
const char* const BAD_COOKIE = "<error text=\"secure cookie don't match\" />";

// Without IPC_CREAT this only looks the key up and makes nothing; size 0 matches a segment of
// whatever size. An id of 0 is valid, hence the comparison with >= 0.
bool segmentExists() { return ::shmget(ProgressShm::KEY, 0, 0) >= 0; }

// Does nothing when there is no segment. A process still attached keeps its memory after IPC_RMID,
// but on Linux the key no longer finds it, so the next user of the key starts with a new segment.
void removeSegment() {
    int id = ::shmget(ProgressShm::KEY, 0, 0);
    if (id >= 0) ::shmctl(id, IPC_RMID, nullptr);
}

// Returns a connected descriptor that the caller must close, or -1. A failed socket() ends in -1
// too, since connect() then fails on the bad descriptor.
int connectServer() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(status_server::PORT);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the other side closes or an error occurs, so it blocks for as long as the server
// keeps the connection open. The descriptor stays the caller's.
std::string readAll(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
    return out;
}

// One request as a client that closes its sending side, as the protocol has it.
std::string ask(const std::string& request) {
    int fd = connectServer();
    // A text in place of an answer lets a test compare for "no server" in the same way as for a
    // reply.
    if (fd < 0) return "<connect failed>";
    if (!request.empty()) {
        EXPECT_EQ((ssize_t)request.size(), ::write(fd, request.data(), request.size()));
    }
    ::shutdown(fd, SHUT_WR);
    // Only the sending side was shut down, so the answer can still arrive. An empty request
    // reaches the server as an immediate end of input.
    std::string answer = readAll(fd);
    ::close(fd);
    return answer;
}

// Polls every 20 ms. The last call after the deadline counts a condition that came true during the
// final sleep.
template <class Pred>
bool waitUntil(Pred pred, int ms = 10000) {
    for (auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end;) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// Judges the server by the lock it holds, not by its port: a server that has just started may hold
// the lock before it accepts connections, which is why start() also tries to connect.
bool serverRunning() { return Lock::test(Lock::STATUS_SERVER) != 0; }

// The port, the segment key, the lock and the static options are shared by all these tests, so
// each one begins with no server, no segment, no cookie and text output.
class StatusServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Static storage keeps the strings and the pointer array valid after this function
        // returns, should the callee hold on to them.
        static char prog[] = "cadrelle";
        static char* argv[] = {prog, nullptr};
        driver::setArguments(1, argv);
    }
    void SetUp() override {
        // The old server must be gone before the segment is removed; otherwise it could still be
        // working with the record of the previous test.
        if (serverRunning()) stopStatusServer();
        ASSERT_TRUE(waitUntil([] { return !serverRunning(); }));
        removeSegment();
        // A cookie left here would be stored in the record by the next start, and plain requests
        // would then be refused.
        Options::instance().statusCookie.clear();
        Reporter::xmlOutput = false;
    }
    void TearDown() override {
        if (serverRunning()) stopStatusServer();
        // The result is not checked here because the next SetUp waits again and asserts it.
        waitUntil([] { return !serverRunning(); });
        Reporter::xmlOutput = false;
    }
    // Starts the real server (fork, daemon) and waits until it listens.
    static void start() {
        startStatusServer();
        ASSERT_TRUE(waitUntil([] {
            // The probe sends nothing and so counts as an empty request. It does not use up the
            // report of a finished run: the test that starts with a finished record still gets its
            // answer afterwards.
            int fd = connectServer();
            if (fd < 0) return false;
            ::close(fd);
            return true;
        }));
    }
};

// Calls the answering function directly, without a server or socket. The second argument turns the
// cookie check on.
TEST_F(StatusServerTest, AnswersForEveryKindOfRequestAndRecord) {
    RecordValues finished = running();
    finished.finished = true;
    RecordValues failed = running();
    failed.finished = failed.failed = true;
    failed.failText = "Download failed:\n404 <Not Found>";
    RecordValues cookie = running();
    cookie.cookie = "s3cret";

    struct {
        const char* name;
        RecordValues record;
        std::string request;
        std::string answer;
    } cases[] = {
        {"zero-filled", RecordValues(), "<status/>", ZERO_XML},
        {"running", running(), "<anything a='1'><x/></anything>", RUNNING_XML},
        {"finished", finished, "<s/>",
         std::string("<progress finished=\"true\">") + (RUNNING_XML + 10)},
        {"failed", failed, "<s/>",
         std::string("<progress finished=\"true\" failed=\"true\"><error>Download failed:&#x0A;"
                     "404 &lt;Not Found&gt;</error>") + (RUNNING_XML + 10)},
        {"empty request", running(), "", PARSE_ERROR},
        {"not well-formed", running(), "<status", PARSE_ERROR},
        {"oversized", running(), "<a>" + std::string(status_server::MAX_REQUEST, ' ') + "</a>",
         PARSE_ERROR},
        {"cookie missing", cookie, "<status/>", NO_COOKIE},
        {"no element at all", cookie, "<!-- only a comment -->", NO_COOKIE},
        {"cookie differs", cookie, "<status cookie=\"s3creT\"/>", BAD_COOKIE},
        {"cookie prefix", cookie, "<status cookie=\"s3cre\"/>", BAD_COOKIE},
        {"cookie matches", cookie, "<status cookie=\"s3cret\"/>", RUNNING_XML},
        // Any local process may send these: the parser neither reads past the
        // request nor recurses without bound.
        {"cut multi-byte character", running(), "\xef\xbb\xbf<status a='0123456789' c='\xe2\x82", PARSE_ERROR},
        {"nested beyond the bound", running(), [] {
             // 20000 tags are opened and none is closed, so a parse error is the right answer at
             // whatever depth the parser gives up; the point is that the call returns.
             std::string deep;
             for (int i = 0; i < 20000; ++i) deep += "<a>";
             return deep;
         }(), PARSE_ERROR},
    };
    // With the check on, a record whose cookie is empty asks for none: the "running" case sends no
    // cookie and gets the full progress.
    for (const auto& c : cases) {
        writeRecord(c.record);
        EXPECT_EQ(c.answer, answerStatusRequest(c.request, true)) << c.name;
    }
    // Without the check the cookie is not asked for.
    writeRecord(cookie);
    EXPECT_EQ(RUNNING_XML, answerStatusRequest("<status/>", false));
}

// The requests that once made the parser read past its buffer, from the fuzz
// target's corpus: answered like any other.
TEST_F(StatusServerTest, FuzzCorpusRequestsAreAnswered) {
    writeRecord(running());
    const std::string dir = std::string(CADRELLE_SOURCE_DIR) + "/tests/fuzz/corpus/status_request/";
    for (const char* name : {"crash-2685f8628b3aa2852a6c9690542f79613c4fecf3",
                             "crash-4cd53e87736c6144d9bfed0782851404a3fa86c2"}) {
        std::ifstream in(dir + name, std::ios::binary);
        // Stops on a missing corpus file, which would otherwise read as an empty request and pass
        // as a parse error.
        ASSERT_TRUE(in) << name;
        // The extra parentheses around the first argument keep this from being parsed as a
        // function declaration.
        const std::string request((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string answer = answerStatusRequest(request, true);
        // The record has no cookie, so a request either fails to parse or gets the progress; both
        // are accepted.
        EXPECT_TRUE(answer == PARSE_ERROR || answer == RUNNING_XML) << name << ": " << answer;
    }
}

TEST_F(StatusServerTest, ServesRealClientsAndChecksTheCookie) {
    // Must be set before start(). The record written next has an empty cookie, and writing it
    // after the start would wipe the stored one.
    Options::instance().statusCookie = "c00kie";  // from CADRELLE_STATUS_COOKIE
    writeRecord(running());
    // The cookie of this run is stored by the start.
    start();
    EXPECT_EQ(NO_COOKIE, ask("<status/>"));
    EXPECT_EQ(BAD_COOKIE, ask("<status cookie=\"wrong\"/>"));
    // Parsing comes before the cookie check: this request carries no cookie either, yet the answer
    // is the parse error.
    EXPECT_EQ(PARSE_ERROR, ask("not xml"));
    EXPECT_EQ(RUNNING_XML, ask("<status cookie=\"c00kie\"/>"));

    // A second start finds the first server and starts none.
    const int pid = Lock::test(Lock::STATUS_SERVER);
    startStatusServer();
    EXPECT_EQ(pid, Lock::test(Lock::STATUS_SERVER));
    EXPECT_TRUE(serverRunning());
}

TEST_F(StatusServerTest, SlowClientIsCutOffWhileTheNextOneIsServed) {
    writeRecord(running());
    start();
    // The slow client sends half a request and never closes its side.
    int slow = connectServer();
    ASSERT_GE(slow, 0);
    ASSERT_EQ(5, ::write(slow, "<stat", 5));
    // Gives the server time to take up the slow client first. Without the pause the second client
    // might be served before it, and the test would prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const auto begin = Clock::now();
    // Runs in its own thread because ask() blocks until the server closes the connection, and the
    // wait below needs a limit.
    auto second = std::async(std::launch::async, [] { return ask("<status/>"); });
    ASSERT_EQ(std::future_status::ready,
              second.wait_for(std::chrono::seconds(status_server::CONNECTION_SECONDS + 5)));
    EXPECT_EQ(RUNNING_XML, second.get());
    // The second client may have to sit out the slow one's full time, but not much more.
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(status_server::CONNECTION_SECONDS + 3));
    // The slow one got the answer to what it had sent, and its connection closed.
    EXPECT_EQ(PARSE_ERROR, readAll(slow));
    ::close(slow);
    EXPECT_TRUE(serverRunning());
}

TEST_F(StatusServerTest, EndsAfterReportingTheEndAndRemovesTheRecord) {
    RecordValues v = running();
    v.finished = true;
    writeRecord(v);
    start();
    EXPECT_EQ(std::string("<progress finished=\"true\">") + (RUNNING_XML + 10), ask("<status/>"));
    // The one answer that reported the end is enough to stop the server. Lock and segment are
    // polled separately, so their order of disappearance does not matter.
    EXPECT_TRUE(waitUntil([] { return !serverRunning(); }));
    EXPECT_TRUE(waitUntil([] { return !segmentExists(); }));
    EXPECT_EQ("<connect failed>", ask("<status/>"));
}

TEST_F(StatusServerTest, KeepsTheRecordWhileAnInstallerHoldsTheInstallLock) {
    writeRecord(running());
    // A running installer in another process.
    int ready[2], release[2];
    ASSERT_EQ(0, ::pipe(ready));
    ASSERT_EQ(0, ::pipe(release));
    pid_t installer = fork();
    if (installer == 0) {
        Lock lock(Lock::INSTANCE, false);
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        // Leaves without running the test program's exit handlers, which belong to the parent.
        _exit(0);
    }
    char c;
    // Blocks until the child has the lock. Stopping the server earlier could let it find the lock
    // free and remove the record.
    ASSERT_EQ(1, ::read(ready[0], &c, 1));
    start();
    stopStatusServer();
    EXPECT_TRUE(waitUntil([] { return !serverRunning(); }));
    EXPECT_TRUE(segmentExists());
    // Comes after the segment check because this object makes a segment when there is none. Stage
    // 3 then shows that the old content is intact, not a new zeroed record.
    ProgressShm shm;
    EXPECT_EQ(3, shm.record()->stage);
    (void)!::write(release[1], &c, 1);
    ::waitpid(installer, nullptr, 0);
}

TEST_F(StatusServerTest, StatusReporterTextAndXmlForms) {
    // Status 2 adds "BUSY: " in text and status="busy" in XML. A zero-filled record prints the
    // message alone, and the step title is escaped in XML only.
    struct {
        const char* name;
        RecordValues record;
        int status;
        const char* message;
        bool xml;
        std::string out;
    } cases[] = {
        {"not running, zero-filled", RecordValues(), 0, "Orvik Installer is not running.", false,
         "\nOrvik Installer is not running.\n\n"},
        {"busy, running", running(), 2, "Locked.", false,
         "\nBUSY: Locked.\n\nOverall progress: 3/4: - Downloading packages\n"
         "Current step: 2/5: - Fetching \"web\" & <mail>\n"},
        {"finished", [] { RecordValues v = running(); v.finished = true; return v; }(), 0, "Idle.",
         false,
         "\nIdle.\n\nCadrelle finished. \n\nOverall progress: 3/4: - Downloading packages\n"
         "Current step: 2/5: - Fetching \"web\" & <mail>\n"},
        {"failed", [] {
             RecordValues v = running();
             v.finished = v.failed = true;
             v.failText = "No space left";
             return v;
         }(), 0, "Idle.", false,
         "\nIdle.\n\nCadrelle failed: No space left\n\nOverall progress: 3/4: - Downloading "
         "packages\nCurrent step: 2/5: - Fetching \"web\" & <mail>\n"},
        {"xml busy", running(), 2, "Locked.", true,
         std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>"
                     "<cadrelle status=\"busy\" error_message=\"Locked.\">") +
             RUNNING_XML + "</cadrelle>\n"},
    };
    for (const auto& c : cases) {
        writeRecord(c.record);
        // The output form is static, so it is set for each case before printing; TearDown puts
        // text back.
        Reporter::xmlOutput = c.xml;
        std::ostringstream os;
        os << StatusReporter(c.status, c.message);
        EXPECT_EQ(c.out, os.str()) << c.name;
    }
}

TEST_F(StatusServerTest, StatusQueryOfAFinishedRunEndsTheServer) {
    writeRecord(running());
    start();
    RecordValues v = running();
    v.finished = true;
    // Overwrites the record the running server is using, as an installer reaching its end would.
    writeRecord(v);
    std::ostringstream os;
    // No client connects here: reporting a finished record is what ends the server. The message
    // text plays no part.
    os << StatusReporter(0, "x");
    EXPECT_TRUE(waitUntil([] { return !serverRunning(); }));
}

TEST_F(StatusServerTest, ProgressStepRecordsTheStep) {
    writeRecord(running());
    progressStep("check_system_packages", "Checking system packages");
    ProgressShm shm;
    // The record began at step 2, so one call moves it to 3 and replaces the step's id and title.
    EXPECT_EQ(3, shm.record()->step);
    EXPECT_STREQ("check_system_packages", shm.record()->step_id);
    EXPECT_STREQ("Checking system packages", shm.record()->step_title);
}

}  // namespace

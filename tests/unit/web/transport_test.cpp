// The local-socket transport between real processes inside the test
// namespace (private /tmp): the server end in the test, the framed client of
// tests/servers (as root and as nobody) beside it; the client end against
// the stub backend; both ends of this code against each other across a
// fork.
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "common/base/error.h"
#include "common/system/Progress.h"
#include "common/system/tinybind.h"
#include "installer/web/BackendProtocol.h"
#include "installer/web/WebUiTransport.h"
#include "unit/error_support.h"
#include "unit/web/web_support.h"

using webtest::Child;
using webtest::client;

namespace {

const int kTestTimeout = 20;  // a broken row fails instead of hanging

// Reads the processor time of the calling thread alone. Time asleep in a blocking call and the
// work of other threads don't count, so the difference of two readings shows what a wait cost.
// Both readings must be taken on the same thread.
double threadCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// An answer as the transport prints it.
std::string okAnswer(const std::string& extra = std::string()) {
    // The two shapes must match TinyXML's own printing byte for byte, because the tests compare
    // whole strings: a root without children closes itself after a space, one with children gets a
    // separate end tag.
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><cadrelle status=\"ok\"";
    return extra.empty() ? head + " />" : head + ">" + extra + "</cadrelle>";
}

// Waits for one request and answers it with the text's document.
std::string serveOne(WebUiTransport& server, const std::string& answer) {
    // The order matters: the request is there only once the wait has returned, and it is copied
    // out before the answer goes. The client exits after its answer, so callers wait for the child
    // process only after this call.
    server.waitRequest();
    const std::string request = server.getRequest();
    TiXmlDocument doc;
    doc.Parse(answer.c_str());
    server.sendAnswer(&doc);
    return request;
}

// The first ten characters of a line of ls -l are the file type and the nine permission bits. One
// comparison thus checks both: "srw-------" is a socket with mode 0600.
std::string modeOf(const std::string& path) {
    Child ls("ls -l " + path);
    ls.wait();
    return ls.out().substr(0, 10);
}

}  // namespace

// Each row: what a client sends, and what the server end must make of it.
TEST(WebUiTransportServer, FramesFromRealClients) {
    webtest::LogCapture log;
    WebUiTransport server(WebUiTransport::SERVER, kTestTimeout);
    const std::string ping = webtest::commandRequest("ping");

    {
        SCOPED_TRACE("a frame written one byte at a time is complete only at its last byte");
        Child c(client("--byte-delay 0.002 --command ping"));
        EXPECT_EQ(serveOne(server, okAnswer()), ping);
        EXPECT_EQ(c.wait(), 0);
        EXPECT_EQ(c.out(), okAnswer()) << c.err();
    }
    {
        SCOPED_TRACE("the frame \"0\\n\" is an empty request, which has no root element");
        // The C++ literal holds a backslash and an n, not a newline, so turning the pair into a
        // line end is left to what runs the command.
        Child c(client("--raw '0\\n'"));
        server.waitRequest();
        EXPECT_EQ(server.getRequest(), "");
        BackendProtocol protocol;
        protocol.reset();
        // The parse error becomes the answer instead of leaving the test body. The client is still
        // waiting at this point, and it exits with 0 because an error document is a complete
        // answer like others.
        try {
            tinybind::Document doc;
            BackendProtocol::parseRequest(server.getRequest(), doc);
        } catch (const error& e) {
            protocol.sendError(e);
        }
        server.sendAnswer(protocol.getAnswer());
        EXPECT_EQ(c.wait(), 0);
        EXPECT_EQ(c.out(),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><cadrelle status=\"error\" "
                  "error_message=\"no XML root node in request package\" error_class=\"internal\" />");
    }
    {
        SCOPED_TRACE("a request's answer goes back whole, password attributes masked in the log");
        // The client must receive the password unchanged while the log line shows an empty one, so
        // the masking may touch only the logged text, not the document that is sent.
        Child c(client("--command ping"));
        const std::string answer = okAnswer("<proxy use=\"true\"><auth password=\"hunter2\" /></proxy>");
        EXPECT_EQ(serveOne(server, answer), ping);
        EXPECT_EQ(c.wait(), 0);
        EXPECT_EQ(c.out(), answer);
        EXPECT_TRUE(
            log.has("answer sent: <cadrelle status=\"ok\"><proxy use=\"true\"><auth password=\"\" />"))
            << log.text();
        EXPECT_FALSE(log.has("hunter2"));
    }
    // A frame is a decimal length, a newline and that many bytes. The rows break this in four
    // ways: a length one above 16 * 1024 * 1024 = 16777216, nine digits with no newline, a length
    // that starts with a letter, and six bytes after a length of 3.
    for (const char* refused : {"16777217\\nabc", "123456789", "x12\\n", "3\\nabcdef"}) {
        SCOPED_TRACE(std::string("a frame that can never be whole is dropped: ") + refused);
        Child bad(client(std::string("--raw '") + refused + "'"));
        // Without the pause the good client could be served first, and the row would pass without
        // the server having met the bad frame.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // first in the backlog
        Child good(client("--command ping"));
        EXPECT_EQ(serveOne(server, okAnswer()), ping);
        EXPECT_EQ(good.wait(), 0);
        EXPECT_EQ(bad.wait(), 1) << "no answer for the dropped frame";
    }
}

TEST(WebUiTransportServer, ClientClosingMidFrameIsDroppedWithoutSpinning) {
    webtest::LogCapture log;
    WebUiTransport server(WebUiTransport::SERVER, kTestTimeout);
    Child partial(client("--close-after 10 --command ping"));
    // Set by the starter thread and read here only after the join, so the pointer needs no lock.
    std::unique_ptr<Child> good;
    std::thread starter([&good] {
        // For these two seconds the server has only the ended connection to look at. A loop
        // polling it would use up to two seconds of processor time, far above the limit of 0.05,
        // while a sleeping wait uses next to none.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        good.reset(new Child(client("--command get_current_page")));
    });
    const double cpu = threadCpuSeconds();
    server.waitRequest();
    const double used = threadCpuSeconds() - cpu;
    starter.join();
    EXPECT_EQ(server.getRequest(), webtest::commandRequest("get_current_page"));
    EXPECT_LT(used, 0.05) << "the wait spun on the ended connection";
    EXPECT_EQ(partial.wait(), 0);
    TiXmlDocument doc;
    doc.Parse(okAnswer().c_str());
    server.sendAnswer(&doc);
    EXPECT_EQ(good->wait(), 0);
    EXPECT_TRUE(
        log.has("webui client dropped: the connection ended before the request was complete (10 bytes"))
        << log.text();
}

TEST(WebUiTransportServer, SocketFileIsOwnerOnlyAndReplacesAStaleOne) {
    {
        SCOPED_TRACE("a stale regular file");
        // A bind fails when any file already has the name, so the server can only start here if it
        // clears the path first. The ping that follows shows that the new file leads to the
        // listening server.
        testutil::spit(webtest::kSocket, "left over");
        WebUiTransport server(WebUiTransport::SERVER, kTestTimeout);
        EXPECT_EQ(modeOf(webtest::kSocket), "srw-------");
        Child c(client("--command ping"));
        serveOne(server, okAnswer());
        EXPECT_EQ(c.wait(), 0);
    }
    EXPECT_NE(::access(webtest::kSocket.c_str(), F_OK), 0) << "the last handle removes the socket file";
    {
        SCOPED_TRACE("a socket an earlier run left bound");
        // Closing a bound Unix socket does not remove its file, so bind and close alone leave a
        // socket file that no process listens on.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The copy does not check the length: the path and its terminator must fit in sun_path,
        // 108 bytes on Linux. The 26 characters of /tmp/cadrelle_webui_socket need 27.
        std::strcpy(addr.sun_path, webtest::kSocket.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
        WebUiTransport server(WebUiTransport::SERVER, kTestTimeout);
        EXPECT_EQ(modeOf(webtest::kSocket), "srw-------");
        Child c(client("--command ping"));
        serveOne(server, okAnswer());
        EXPECT_EQ(c.wait(), 0);
    }
}

TEST(WebUiTransportServer, SecondAnswerIsLoggedNotSent) {
    webtest::LogCapture log;
    WebUiTransport server(WebUiTransport::SERVER, kTestTimeout);
    Child c(client("--command ping"));
    serveOne(server, okAnswer());
    EXPECT_EQ(c.wait(), 0);
    // By now the client has its answer and has exited. The second document carries a password so
    // that the warning, which quotes the whole answer, is checked for masking too.
    TiXmlDocument again;
    again.Parse(okAnswer("<auth user=\"u\" password=\"hunter2\" />").c_str());
    server.sendAnswer(&again);
    EXPECT_TRUE(
        log.has("Warning: XML answer is already sent (try to send '<?xml version=\"1.0\" encoding=\"UTF-8\" "
                "standalone=\"yes\" ?><cadrelle status=\"ok\"><auth user=\"u\" password=\"\" /></cadrelle>'"))
        << log.text();
    EXPECT_FALSE(log.has("hunter2"));
}

namespace {
void onSignal(int signum) {
    Progress::signalReceived(signum);
}
}  // namespace

TEST(WebUiTransportServer, SignalDuringTheWaitCancels) {
    WebUiTransport server(WebUiTransport::SERVER, kTestTimeout);
    struct sigaction sa, old;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onSignal;  // no SA_RESTART: the wait sees EINTR
    sigaction(SIGINT, &sa, &old);
    // Taken here because inside the lambda pthread_self would name the sender. Aiming at this one
    // thread matters: a signal sent to the process could be delivered to another thread and leave
    // the wait undisturbed.
    const pthread_t waiter = pthread_self();
    std::thread sender([waiter] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pthread_kill(waiter, SIGINT);
    });
    const error e = testutil::caught([&] { server.waitRequest(); });
    // The join has to come before the old handler is restored. A SIGINT arriving after that would
    // meet the default action and end the whole test program.
    sender.join();
    sigaction(SIGINT, &old, nullptr);
    // The handler recorded the signal in state that outlives this test, so it is cleared for the
    // tests that follow in the same process.
    Progress::resetSignal();
    EXPECT_TRUE(e.canceled());
    EXPECT_EQ(e.eclass, error::C_USER);
}

TEST(WebUiTransportServer, QuietSocketTimesOut) {
    WebUiTransport server(WebUiTransport::SERVER, 1);
    const auto start = std::chrono::steady_clock::now();
    bool timedOut = false;
    try {
        server.waitRequest();
    } catch (const WebUiTransport::timeout&) {
        timedOut = true;
    } catch (const error& e) {
        ADD_FAILURE() << "an error instead of the time-out: " << e.message();
    }
    EXPECT_TRUE(timedOut);
    // The lower bound is 100 ms under the one second asked for, which leaves room for rounding in
    // the wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST(WebUiTransportServer, ConnectorOfAnotherUserIsRefused) {
    webtest::LogCapture log;
    WebUiTransport server(WebUiTransport::SERVER, kTestTimeout);
    {
        SCOPED_TRACE("the owner-only socket file keeps nobody out");
        Child nobody(webtest::asNobody(client("--command ping")));
        EXPECT_EQ(nobody.wait(), 1);
        EXPECT_NE(nobody.err().find("Permission denied"), std::string::npos) << nobody.err();
    }
    {
        SCOPED_TRACE("with the file opened to all, the peer check keeps nobody out");
        // Opening the file takes away the first barrier, since otherwise the connect fails and the
        // server never sees the peer.
        ASSERT_EQ(::chmod(webtest::kSocket.c_str(), 0666), 0);
        // The two clients send different commands, so the request that serveOne returns tells
        // whose connection was served.
        Child nobody(webtest::asNobody(client("--command get_preferences")));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // first in the backlog
        Child root(client("--command ping"));
        EXPECT_EQ(serveOne(server, okAnswer()), webtest::commandRequest("ping"));
        EXPECT_EQ(root.wait(), 0);
        EXPECT_EQ(nobody.wait(), 1) << "nobody got an answer: " << nobody.out();
        EXPECT_TRUE(log.has("ERROR: in accept webui client: refused a connection of user id 65534"))
            << log.text();
    }
}

TEST(WebUiTransportServer, HandlesShareOneRepresentation) {
    struct stat first, later;
    {
        WebUiTransport server(WebUiTransport::SERVER, kTestTimeout);
        ASSERT_EQ(::stat(webtest::kSocket.c_str(), &first), 0);
        {
            WebUiTransport second(WebUiTransport::CLIENT);
            WebUiTransport third(WebUiTransport::SERVER);  // set up once: no new socket
            ASSERT_EQ(::stat(webtest::kSocket.c_str(), &later), 0);
            // An equal inode number means the third handle kept the socket file instead of
            // removing it and binding a new one.
            EXPECT_EQ(first.st_ino, later.st_ino);
        }
        ASSERT_EQ(::stat(webtest::kSocket.c_str(), &later), 0) << "the server outlives the other handles";

        // A forked child that unwinds its handles leaves the socket file to
        // the process that made it; its request reaches the parent.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Test assertions made in the child would not reach the parent, so the exit code
            // carries the result: 0 for the right answer, 4 for another one, 5 for an exception.
            int code = 3;
            {
                // The inner block makes the handle's destructor run, because _exit skips
                // destructors. It also skips exit handlers, and keeps the child from returning
                // into the test runner.
                WebUiTransport child(WebUiTransport::CLIENT);
                try {
                    code = child.request(webtest::commandRequest("ping")) == okAnswer() ? 0 : 4;
                } catch (...) {
                    code = 5;
                }
            }
            ::_exit(code);
        }
        // The parent must serve before it waits for the child, which is blocked in its request
        // until the answer arrives. The other order would hang.
        EXPECT_EQ(serveOne(server, okAnswer()), webtest::commandRequest("ping"));
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(::stat(webtest::kSocket.c_str(), &later), 0);
    }
    EXPECT_NE(::stat(webtest::kSocket.c_str(), &later), 0);
    const error e = testutil::caught([] {
        // The earlier handles are all gone here, so this one sets up a new representation, as a
        // client only.
        WebUiTransport none(WebUiTransport::CLIENT);
        none.waitRequest();  // a client representation has no server end
    });
    EXPECT_EQ(e.eclass, error::C_INTERNAL);
}

// The client end against the stub backend, and what it refuses to trust.
TEST(WebUiTransportClient, ExchangesAndRefusals) {
    const std::string answers = "/tmp/webtest-answers";
    ASSERT_EQ(std::system(("mkdir -p " + answers).c_str()), 0);
    testutil::spit(answers + "/ping.xml", okAnswer());
    // The stub picks the file by command name and falls back to this one: ping gets ping.xml,
    // while get_current_page has no file of its own and gets the summary page.
    testutil::spit(answers + "/default.xml", okAnswer("<page id=\"summary\" />"));
    const std::string stub = webtest::kPython + " " + webtest::kStub + " --answers " + answers;
    WebUiTransport transport(WebUiTransport::CLIENT);

    // Folds success and failure into one string, so each row is a single comparison. In "system
    // 4/2/1/2: ..." the numbers are eclass, rep, sys and supp, in that order.
    const auto outcome = [&transport](const std::string& command) {
        try {
            return transport.request(webtest::commandRequest(command));
        } catch (const error& e) {
            return std::string(e.className()) + " " + std::to_string(e.eclass) + "/" + std::to_string(e.rep) +
                   "/" + std::to_string(e.sys) + "/" + std::to_string(e.supp) + ": " + e.message();
        }
    };
    {
        SCOPED_TRACE("no backend");
        EXPECT_EQ(outcome("ping"), "system 4/2/1/2: Can't connect to backend: No such file or directory\n");
    }
    {
        Child backend(stub);
        // The stub is a separate process, so the socket file may not exist yet when the
        // constructor returns.
        ASSERT_TRUE(webtest::appears(webtest::kSocket));
        SCOPED_TRACE("the stub's canned answers");
        EXPECT_EQ(outcome("ping"), okAnswer());
        EXPECT_EQ(outcome("get_current_page"), okAnswer("<page id=\"summary\" />"));

        const std::string refused =
            "system 4/2/1/2: Can't connect to backend: /tmp/cadrelle_webui_socket is not a socket of this "
            "user "
            "with mode 0600\n";
        SCOPED_TRACE("a socket others may use");
        ASSERT_EQ(::chmod(webtest::kSocket.c_str(), 0660), 0);
        EXPECT_EQ(outcome("ping"), refused);
        ASSERT_EQ(::chmod(webtest::kSocket.c_str(), 0600), 0);
        SCOPED_TRACE("a socket of another user");
        ASSERT_EQ(::chown(webtest::kSocket.c_str(), 65534, 65534), 0);
        EXPECT_EQ(outcome("ping"), refused);
        // Changing the owner back and forth needs root. The ping after it shows that the refusals
        // came from the state of the file, and that the same transport works again once this is
        // put right.
        ASSERT_EQ(::chown(webtest::kSocket.c_str(), 0, 0), 0);
        EXPECT_EQ(outcome("ping"), okAnswer());
        SCOPED_TRACE("a backend that ends without answering");
        const std::string exitText = outcome("exit");
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix and leaves the rest of the internal error's text open.
        EXPECT_EQ(exitText.rfind("internal 3/1/1/3: An internal error occured", 0), 0u) << exitText;
        EXPECT_EQ(backend.wait(), 0);
    }
    {
        SCOPED_TRACE("a plain file at the path");
        testutil::spit(webtest::kSocket, "not a socket");
        EXPECT_NE(outcome("ping").find("is not a socket of this user with mode 0600"), std::string::npos);
        ::unlink(webtest::kSocket.c_str());
    }
    {
        SCOPED_TRACE("a backend of another user behind a socket file made to look like ours");
        Child backend(webtest::asNobody(stub));
        ASSERT_TRUE(webtest::appears(webtest::kSocket));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // listening, not only bound
        // With owner and mode now as expected, the check of the file passes, and only the user id
        // of the process at the other end gives the backend away. A connect before the stub
        // listens would fail with a different message, hence the pause above.
        ASSERT_EQ(::chown(webtest::kSocket.c_str(), 0, 0), 0);
        EXPECT_EQ(outcome("ping"),
                  "system 4/2/1/2: Can't connect to backend: the socket is served by user id 65534\n");
        backend.terminate();
    }
}

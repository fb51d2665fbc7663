// The HTTP server's connection code in process: a client made of memory (a
// stream class of the test's own in place of the socket) feeds a
// connection, and handlers record what they see. Covers what the black-box
// tests cannot reach from a socket: error handlers, suspended replies, the
// tear-down of a running handler, the parsed headers, buffers taken on first
// use, and the workers the threads option makes. The poll cycle's order
// (open connections served first, one new connection taken per cycle) is
// driven over loopback sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "httpd/httpd_private.h"

namespace {

// The client's side of a conversation, held in memory: reads consume `in` from `pos` onward, and
// writes pile up in `out`. Assigning a fresh MemoryClient to it resets all of this between
// connections, and pointers to the object stay valid.
struct MemoryClient {
    std::string in;         // what the client sends
    size_t pos = 0;
    size_t chunk = IO_BUFFER_SIZE;  // bytes per read at most
    std::string out;        // what the server sent
    bool closed = false;
};

// The stream functions are told nothing about the fixture, so they find the client through this
// global. SetUp must point it at the fixture's client before a connection reads, writes or closes.
MemoryClient* client;  // the client of the running test

// Hands out the smallest of three amounts: the room in buf, the chunk limit and what is still
// unread. With 42 bytes unread, room for 100 and a chunk of 7, the call returns 7 and pos moves on
// by 7.
int memory_read(struct stream*, void* buf, size_t len) {
    size_t n = std::min({len, client->chunk, client->in.size() - client->pos});
    // An exhausted client looks like a quiet non-blocking socket, not like a closed one. Returning
    // 0 would mean end of stream by the read convention, and a test could no longer leave a
    // connection open and waiting.
    if (n == 0) {
        errno = EAGAIN;
        return -1;
    }
    std::memcpy(buf, client->in.data() + client->pos, n);
    client->pos += n;
    return static_cast<int>(n);
}

// Takes the whole buffer at once, so partial writes do not occur with this client.
int memory_write(struct stream*, const void* buf, size_t len) {
    client->out.append(static_cast<const char*>(buf), len);
    return static_cast<int>(len);
}

// There is no descriptor to release, so the close is just recorded for the tests to check.
void memory_close(struct stream*) { client->closed = true; }

const struct stream_class memory_class = {"memory", memory_read, memory_write, memory_close};

// What a handler saw, call by call.
struct Record {
    int calls = 0;
    int connection_errors = 0;
    // This and input_sizes get one entry per handler call, so the same index in both describes the
    // same call.
    std::vector<unsigned int> flags;
    std::vector<int> input_sizes;
    std::string input;
    unsigned long content_length = 0;
    // Starts at -1 because 0 is the result expected for a date that cannot be parsed; a handler
    // that never ran is thus told apart from a failed parse.
    time_t if_modified_since = -1;
    std::string connection_header;
};

// Sends a complete reply in one call. It carries no length header, and ARG_END_OF_OUTPUT tells the
// server that nothing more will follow.
void reply_ok(struct handler_arg* arg, const char* body) {
    httpd_printf(arg, "HTTP/1.1 200 OK\r\n\r\n%s", body);
    arg->flags |= ARG_END_OF_OUTPUT;
}

// Relies on user_data being the Record given at registration. Flags are copied before the handler
// changes them, so they show what the server passed in. A call that reports a connection error is
// counted in calls as well.
Record* note(struct handler_arg* arg) {
    Record* r = static_cast<Record*>(arg->user_data);
    r->calls++;
    r->flags.push_back(arg->flags);
    r->input_sizes.push_back(arg->input.size);
    if (arg->flags & ARG_CONNECTION_ERROR) r->connection_errors++;
    return r;
}

class HttpdConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The empty port list leaves the server without listeners, so connections come from the
        // tests themselves. The count of 3 leaves out the closing null.
        const char* argv[] = {"test", "-ports", "", nullptr};
        ctx = httpd_init(3, argv);
        client = &mc;
    }

    void TearDown() override {
        // The server must end before client is cleared, because ending it closes open streams and
        // memory_close writes through that pointer. A test that has already ended the server
        // leaves ctx null here.
        httpd_fini(ctx);
        client = nullptr;
    }

    // Makes a connection on the first worker without a peer address, then swaps its remote stream
    // for the memory client. Since run() drops a finished connection, a test with several
    // connections calls this once for each.
    void open() {
        // The list links sit inside the workers, so LL_ENTRY steps from the link back to the
        // worker that holds it.
        struct worker* w = LL_ENTRY(ctx->workers.next, struct worker, link);
        conn = connection_new(w, nullptr, 0);
        ASSERT_NE(conn, nullptr);
        conn->rem.io_class = &memory_class;
        conn->rem.chan.sock = -1;
        // The stream is marked readable, writable and past its handshake from the start, as the
        // memory client has no handshake to perform.
        conn->rem.flags = FLAG_R | FLAG_W | FLAG_HANDSHAKE_DONE;
    }

    // Serves until the connection ends; false when it is still open after
    // the given rounds.
    bool run(int rounds = 20) {
        // The bound keeps a handler that never finishes from hanging the test. Once
        // serve_connection returns true the connection has ended, so the pointer is dropped and
        // must not be used again.
        for (int i = 0; i < rounds; ++i) {
            if (serve_connection(conn, true)) {
                conn = nullptr;
                return true;
            }
        }
        return false;
    }

    struct server_ctx* ctx = nullptr;
    struct connection* conn = nullptr;
    MemoryClient mc;
};

TEST_F(HttpdConnectionTest, AnErrorHandlerRepliesInsteadOfTheBuiltInText) {
    httpd_register_error_handler(ctx, 404, [](struct handler_arg* arg) { reply_ok(arg, "custom 404"); }, nullptr);
    open();
    // Two requests are sent back to back. Had the connection been kept alive, a second reply would
    // follow in `out`, and the exact comparison below would fail.
    mc.in = "GET /nowhere HTTP/1.1\r\nHost: t\r\n\r\nGET /nowhere HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(run());
    EXPECT_EQ(mc.out, "HTTP/1.1 200 OK\r\n\r\ncustom 404") << "its reply ends the connection";
    EXPECT_TRUE(mc.closed);
}

TEST_F(HttpdConnectionTest, ASuspendedReplyWaitsForItsWakeup) {
    Record rec;
    // The handlers are lambdas without captures, since they are passed as plain function pointers;
    // their state travels through user_data instead.
    httpd_register_uri(ctx, "/s", [](struct handler_arg* arg) {
        Record* r = note(arg);
        if (r->calls == 1) {
            httpd_printf(arg, "HTTP/1.1 200 OK\r\n\r\na");
            // Ends the first call with half a reply written. The ten rounds that follow must not
            // call the handler again; the call after httpd_wakeup adds the "b" and finishes.
            arg->flags |= ARG_SUSPEND;
        } else if (!(arg->flags & ARG_CONNECTION_ERROR)) {
            httpd_printf(arg, "b");
            arg->flags |= ARG_END_OF_OUTPUT;
        }
    }, &rec);
    open();
    mc.in = "GET /s HTTP/1.1\r\n\r\n";
    EXPECT_FALSE(run(10));
    EXPECT_EQ(rec.calls, 1);
    httpd_wakeup(conn);
    ASSERT_TRUE(run());
    EXPECT_EQ(rec.calls, 2);
    EXPECT_EQ(mc.out, "HTTP/1.1 200 OK\r\n\r\nab");
}

TEST_F(HttpdConnectionTest, TheHandlerSeesTheDeclaredBodyOnly) {
    Record rec;
    httpd_register_uri(ctx, "/b", [](struct handler_arg* arg) {
        Record* r = note(arg);
        // Returns without touching input.used, which leaves the bytes received so far unconsumed
        // until the whole body is there.
        if (arg->flags & (ARG_MORE_POST_DATA | ARG_CONNECTION_ERROR)) return;
        r->input.assign(arg->input.data, static_cast<size_t>(arg->input.size));
        reply_ok(arg, "done");
    }, &rec);
    open();
    mc.in = "POST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET / HTTP/1.1\r\n\r\n";
    // The head is 39 bytes and the body 3, so with full reads of 7 the sixth ends exactly after
    // "abc" and the next request starts in the seventh. The handler must see 3 bytes whatever
    // follows them.
    mc.chunk = 7;
    ASSERT_TRUE(run(100));
    EXPECT_EQ(rec.input, "abc");
    EXPECT_EQ(rec.connection_errors, 0);
}

TEST_F(HttpdConnectionTest, ABodyWithoutALengthFillsTheBufferAndSaysSo) {
    Record rec;
    httpd_register_uri(ctx, "/b", [](struct handler_arg* arg) {
        Record* r = note(arg);
        if (arg->flags & ARG_CONNECTION_ERROR) return;
        // Consumes only a full buffer, then all that follows.
        if ((arg->flags & ARG_POST_BUFFER_FULL) || r->input.size() >= IO_BUFFER_SIZE) {
            r->input.append(arg->input.data, static_cast<size_t>(arg->input.size));
            // Reports the bytes as consumed, which makes room for more. Without it the buffer
            // would stay full and the last 10 bytes of the body could not arrive.
            arg->input.used = arg->input.size;
        }
        // With no declared length the handler itself decides when the body is complete: one full
        // buffer first, then the remaining 10 bytes, in however many calls they come.
        if (r->input.size() == IO_BUFFER_SIZE + 10) reply_ok(arg, "done");
    }, &rec);
    open();
    mc.in = "POST /b HTTP/1.1\r\n\r\n" + std::string(IO_BUFFER_SIZE + 10, 'z');
    mc.chunk = 65536;
    ASSERT_TRUE(run(200));
    bool full_seen = false;
    for (size_t i = 0; i < rec.flags.size(); ++i) {
        if (rec.flags[i] & ARG_POST_BUFFER_FULL) {
            full_seen = true;
            // At that moment the input is the size of the whole buffer, so the request head no
            // longer takes up any of it.
            EXPECT_EQ(rec.input_sizes[i], static_cast<int>(IO_BUFFER_SIZE));
        }
        EXPECT_FALSE(rec.flags[i] & ARG_MORE_POST_DATA) << "no length, so nothing is known to be missing";
    }
    EXPECT_TRUE(full_seen);
    EXPECT_EQ(mc.out, "HTTP/1.1 200 OK\r\n\r\ndone");
}

TEST_F(HttpdConnectionTest, TearDownEndsARunningHandlerOnce) {
    Record rec;
    // This handler never sets ARG_END_OF_OUTPUT, so it is still running after the five rounds.
    httpd_register_uri(ctx, "/forever", [](struct handler_arg* arg) { note(arg); }, &rec);
    open();
    mc.in = "GET /forever HTTP/1.1\r\n\r\n";
    EXPECT_FALSE(run(5));
    EXPECT_EQ(rec.connection_errors, 0);
    // Ended here and not left to TearDown, because rec is local to the test body and would be gone
    // by then, while the handler's last call still writes to it.
    httpd_fini(ctx);
    // Keeps TearDown from ending the same server a second time.
    ctx = nullptr;
    EXPECT_EQ(rec.connection_errors, 1);
    // Compares the whole flag word, so the final call must carry the error flag and no other.
    EXPECT_EQ(rec.flags.back(), static_cast<unsigned>(ARG_CONNECTION_ERROR));
    EXPECT_TRUE(mc.closed);
}

TEST_F(HttpdConnectionTest, KnownHeadersAndDates) {
    // The expected values are in UTC, so the zone is fixed before any date is parsed; tzset makes
    // the C library read the variable again.
    setenv("TZ", "UTC", 1);
    tzset();
    Record rec;
    httpd_register_uri(ctx, "/h", [](struct handler_arg* arg) {
        Record* r = note(arg);
        if (arg->flags & ARG_CONNECTION_ERROR) return;
        const struct parsed_headers* ch = &arg->connection->ch;
        r->content_length = ch->content_length;
        r->if_modified_since = ch->if_modified_since;
        // A missing header has a null pointer, from which a std::string must not be built. The
        // text is copied because rec outlives the connection.
        r->connection_header = ch->connection.ptr != nullptr ? ch->connection.ptr : "";
        reply_ok(arg, "");
    }, &rec);
    // The same moment in several spellings, then failures that give 0. Two-digit years fall on
    // both sides of 2000: 94 is 1994, and 05 is 2005, eleven years or 4018 days later, hence
    // 784111777 + 4018 * 86400 = 1131266977.
    struct Case {
        const char* date;
        time_t expected;
    } cases[] = {
        {"06/Nov/1994 08:49:37", 784111777},       {"06 Nov 1994 08:49:37", 784111777},
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777}, {"06-Nov-94 08:49:37", 784111777},
        {"06-Nov-05 08:49:37", 1131266977},        {"06 Foo 1994 08:49:37", 0},
        {"yesterday", 0},
    };
    for (const Case& c : cases) {
        mc = MemoryClient();
        open();
        // The odd letter case of the header names checks that they are matched without regard to
        // case.
        mc.in = std::string("GET /h HTTP/1.1\r\nif-modified-since: ") + c.date +
                "\r\nCONTENT-LENGTH: 0\r\nConnection: keep-alive\r\n\r\n";
        ASSERT_TRUE(run()) << c.date;
        EXPECT_EQ(rec.if_modified_since, c.expected) << c.date;
        EXPECT_EQ(rec.connection_header, "keep-alive");
    }
    mc = MemoryClient();
    open();
    // More digits than a 64-bit number can hold: the length must be refused, not wrapped round to
    // a small value that would pass.
    mc.in = "GET /h HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n";
    ASSERT_TRUE(run());
    EXPECT_EQ(mc.out.substr(0, 38), "HTTP/1.1 413 Request Entity Too Large\r") << "a length beyond any number";
    unsetenv("TZ");
    tzset();
}

TEST_F(HttpdConnectionTest, BuffersAreTakenOnFirstUseAndGivenBackBetweenRequests) {
    open();
    // The poll loop reads a socket only when it is readable.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(serve_connection(conn, false));
    EXPECT_EQ(conn->rem.io.buf, nullptr) << "a connection that sent nothing holds no buffer";
    EXPECT_EQ(conn->loc.io.buf, nullptr);
    mc.in = "GET /nowhere HTTP/1.1\r\n\r\n";
    // A single round reads the request, answers it and returns both buffers, while the connection
    // itself stays open.
    EXPECT_FALSE(serve_connection(conn, true));
    EXPECT_EQ(mc.out.substr(0, 22), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(conn->rem.io.buf, nullptr) << "kept alive, waiting for the next request";
    EXPECT_EQ(conn->loc.io.buf, nullptr);
    EXPECT_EQ(conn->head_start, 0) << "no head has begun: only the idle expiry applies";
}

TEST_F(HttpdConnectionTest, TimeBoundsInTheServerClock) {
    open();
    // The blank line that would end the head is missing, so the connection keeps waiting for the
    // rest of it.
    mc.in = "GET / HTTP/1.1\r\n";
    EXPECT_FALSE(run(2));
    time_t start = httpd_current_time.load();
    // The clock is moved by hand, so the test need not wait. One second short of
    // HTTPD_HEAD_SECONDS the connection is still open; at exactly that many seconds it ends.
    httpd_current_time.store(start + HTTPD_HEAD_SECONDS - 1);
    EXPECT_FALSE(run(2));
    httpd_current_time.store(start + HTTPD_HEAD_SECONDS);
    EXPECT_TRUE(run(1));
    EXPECT_EQ(mc.out, "") << "closed without a reply";
    // The clock is shared by the whole program, so it is put back for the tests that follow.
    httpd_current_time.store(start);
}

TEST_F(HttpdConnectionTest, DescriptorsBeyondTheSelectSetsAreRefused) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // dup2 places the socket at a chosen number above the limit without opening that many
    // descriptors. Closing the original then leaves the high number as the sole handle on that
    // end.
    ASSERT_EQ(dup2(pair[0], HTTPD_MAX_FD + 10), HTTPD_MAX_FD + 10) << "the descriptor limit is too low";
    close(pair[0]);
    struct worker* w = LL_ENTRY(ctx->workers.next, struct worker, link);
    add_socket(w, HTTPD_MAX_FD + 10, 0);
    EXPECT_EQ(httpd_num_connections(ctx), 0);
    // fcntl fails on a number that is not open, which shows that add_socket closed the refused
    // descriptor instead of leaving it to the caller.
    EXPECT_EQ(fcntl(HTTPD_MAX_FD + 10, F_GETFD), -1) << "closed";
    add_socket(w, pair[1], 0);
    EXPECT_EQ(httpd_num_connections(ctx), 1) << "a socket below the limit is taken";
}

TEST(HttpdLog, ConnectionMessagesGoToTheErrorLog) {
    char dir[] = "/tmp/httpd-log.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/error.log";
    for (const char* inetd : {"no", "yes"}) {
        const char* argv[] = {"test", "-ports", "", "-error_log", path.c_str(), "-inetd", inetd, nullptr};
        // Inetd mode serves standard input: give it a socket there.
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        int saved_stdin = dup(STDIN_FILENO);
        // Standard input must be replaced before httpd_init, so that inetd mode finds a socket
        // there. The saved descriptor is put back once the server has ended.
        dup2(pair[0], STDIN_FILENO);
        struct server_ctx* ctx = httpd_init(7, argv);
        struct sockaddr_in sin;
        std::memset(&sin, 0, sizeof sin);
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(0x7f000001);
        struct sockaddr_storage ss;
        // The address is copied into the larger storage type that connection_new takes; the length
        // passed with it says how many bytes count.
        std::memcpy(&ss, &sin, sizeof sin);
        struct worker* w = LL_ENTRY(ctx->workers.next, struct worker, link);
        struct connection* c = connection_new(w, &ss, sizeof sin);
        // No request is read in this test, so its first line is set by hand; it is the quoted part
        // of the log line checked below.
        c->request = strdup("GET /x HTTP/1.1");
        // Captures just the two elog calls, so output from starting or ending the server cannot
        // disturb the exact comparison.
        testing::internal::CaptureStderr();
        elog(E_LOG, c, "something about %s", "it");
        elog(E_LOG, nullptr, "a server message");
        std::string err = testing::internal::GetCapturedStderr();
        if (std::strcmp(inetd, "no") == 0)
            EXPECT_EQ(err, "something about it\na server message\n");
        else
            EXPECT_EQ(err, "a server message\n") << "in inetd mode standard error may be the client";
        httpd_fini(ctx);
        dup2(saved_stdin, STDIN_FILENO);
        close(saved_stdin);
        close(pair[0]);
        close(pair[1]);
    }
    // Read after both servers have ended. Finding two lines also shows that the second server
    // added to the log and did not truncate it.
    FILE* fp = std::fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    char line[512];
    int lines = 0;
    while (std::fgets(line, sizeof line, fp) != nullptr) {
        ++lines;
        // regex_match must cover the whole line, and fgets keeps the newline, so the pattern ends
        // with one.
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[[A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \d{4}\] )"
                                                      R"(\[error\] \[client 127\.0\.0\.1\] "GET /x HTTP/1\.1" )"
                                                      "something about it\n")))
            << line;
    }
    std::fclose(fp);
    EXPECT_EQ(lines, 2) << "one line a mode; server messages stay out of it";
    unlink(path.c_str());
    rmdir(dir);
}

// A count of 1, 0 or something that is not a number gives the same result as no option: one
// worker, run by the polling caller. With 3, each worker has its own thread and none is polled.
TEST(HttpdWorkers, TheThreadsOptionMakesWorkers) {
    struct Case {
        const char* threads;  // null: no threads argument
        int workers;
        bool polled;
    } cases[] = {{nullptr, 1, true}, {"1", 1, true}, {"0", 1, true}, {"many", 1, true}, {"3", 3, false}};
    for (const Case& c : cases) {
        std::vector<const char*> argv{"test", "-ports", ""};
        if (c.threads != nullptr) {
            argv.push_back("-threads");
            argv.push_back(c.threads);
        }
        argv.push_back(nullptr);
        // The vector includes the closing null, which the argument count must leave out.
        struct server_ctx* ctx = httpd_init(static_cast<int>(argv.size()) - 1, argv.data());
        int workers = 0, polled = 0;
        struct ll* node;
        // The list is circular with its head inside ctx, so the walk ends when it comes back to
        // the head, not at a null.
        for (node = ctx->workers.next; node != &ctx->workers; node = node->next) {
            struct worker* w = LL_ENTRY(node, struct worker, link);
            workers++;
            // Adds up the flags, so the check below can require exactly one polled worker, or none
            // when there are threads.
            polled += w->polled;
            EXPECT_EQ(w->has_thread, !w->polled);
            EXPECT_GE(w->ctl[0], 0) << "the control channel is connected";
        }
        EXPECT_EQ(workers, c.workers) << (c.threads ? c.threads : "(none)");
        EXPECT_EQ(polled, c.polled ? 1 : 0) << (c.threads ? c.threads : "(none)");
        httpd_fini(ctx);
    }
}

TEST(HttpdWorkers, OptionValuesAreKeptAsGiven) {
    const char* argv[] = {"test", "-ports", "", "-root", "/srv", "-auth_realm", "example.org", "-dir_list", "no",
                          nullptr};
    struct server_ctx* ctx = httpd_init(9, argv);
    EXPECT_STREQ(ctx->options[OPT_ROOT], "/srv");
    EXPECT_STREQ(ctx->options[OPT_AUTH_REALM], "example.org");
    // From here on, options that were not given: some have default text, the protocols default to
    // an empty string, and the certificate is null. Code reading an option has to allow for null
    // as well as empty.
    EXPECT_STREQ(ctx->options[OPT_INDEX_FILES], "index.html,index.htm,index.php,index.cgi");
    EXPECT_STREQ(ctx->options[OPT_SSL_PROTOCOLS], "");
    EXPECT_STREQ(ctx->options[OPT_SSL_CIPHERS], "HIGH:!aNULL:!MD5");
    EXPECT_EQ(ctx->options[OPT_SSL_CERT], nullptr);
    EXPECT_TRUE(ll_empty(&ctx->listeners));
    httpd_fini(ctx);
}

// Clients over loopback: a server on a fixed port (the test namespace has
// a network of its own) driven one poll cycle at a time.
class HttpdPollCycleTest : public ::testing::Test {
protected:
    // Must match the port text passed in SetUp.
    static constexpr int PORT = 18447;

    void SetUp() override {
        const char* argv[] = {"test", "-ports", "18447", nullptr};
        ctx = httpd_init(3, argv);
        httpd_register_uri(ctx, "/*", record_path, &served);
    }

    void TearDown() override {
        for (int fd : clients) close(fd);
        httpd_fini(ctx);
    }

    // Finishes each request in a single call, so `served` lists the paths in the order in which
    // the server answered them.
    static void record_path(struct handler_arg* arg) {
        static_cast<std::vector<std::string>*>(arg->user_data)->push_back(httpd_get_env(arg, "REQUEST_URI"));
        httpd_printf(arg, "HTTP/1.1 200 OK\r\n\r\n");
        arg->flags |= ARG_END_OF_OUTPUT;
    }

    // A connected client: the kernel completes the connection before the
    // server accepts it.
    int connect_client() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in sin;
        std::memset(&sin, 0, sizeof sin);
        sin.sin_family = AF_INET;
        sin.sin_port = htons(PORT);
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A fatal assertion cannot be used in a function that returns a value, so a failed connect
        // is reported and the test goes on.
        EXPECT_EQ(connect(fd, reinterpret_cast<struct sockaddr*>(&sin), sizeof sin), 0) << std::strerror(errno);
        clients.push_back(fd);
        return fd;
    }

    static void send_request(int fd, const char* path) {
        std::string req = std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
    }

    struct server_ctx* ctx = nullptr;
    std::vector<std::string> served;
    std::vector<int> clients;
};

// All five clients are connected before the first cycle, so the count must rise by exactly one per
// cycle: 1 after the first, 5 after the fifth.
TEST_F(HttpdPollCycleTest, EachCycleTakesOneWaitingConnection) {
    for (int i = 0; i < 5; ++i) connect_client();
    for (int cycle = 1; cycle <= 5; ++cycle) {
        httpd_poll(ctx, 1000);
        EXPECT_EQ(httpd_num_connections(ctx), cycle) << "the others wait in the kernel's queue";
    }
    httpd_poll(ctx, 0);
    EXPECT_EQ(httpd_num_connections(ctx), 5) << "none left to take";
}

// A burst of new clients does not hold up a client already connected: its
// request is answered in the first cycle, before any newcomer is taken on,
// and the newcomers are served in the order they connected.
TEST_F(HttpdPollCycleTest, OpenConnectionsAreServedBeforeNewOnesAreTaken) {
    int first = connect_client();
    // This cycle just takes the client on. Its request is sent afterwards, so that it competes
    // with the newcomers in the next cycle.
    httpd_poll(ctx, 1000);
    ASSERT_EQ(httpd_num_connections(ctx), 1);
    send_request(first, "/first");
    const char* later[] = {"/second", "/third", "/fourth"};
    // Each newcomer sends at once, so its request is already waiting in the kernel when the server
    // accepts it.
    for (const char* path : later) send_request(connect_client(), path);
    // One cycle answers and ends the first connection, then takes the second: 1 - 1 + 1 leaves one
    // open, with its request not yet served.
    httpd_poll(ctx, 1000);
    EXPECT_EQ(served, std::vector<std::string>{"/first"});
    EXPECT_EQ(httpd_num_connections(ctx), 1) << "the first has ended, the second is taken";
    // The limit of ten cycles makes a lost request fail the comparison below instead of looping
    // for ever.
    for (int cycle = 0; cycle < 10 && served.size() < 4; ++cycle) httpd_poll(ctx, 1000);
    EXPECT_EQ(served, (std::vector<std::string>{"/first", "/second", "/third", "/fourth"}));
    char reply[64];
    // Reads one byte less than the array holds, to leave room for the terminator that the string
    // comparison needs.
    ssize_t n = recv(first, reply, sizeof reply - 1, 0);
    ASSERT_GT(n, 0);
    reply[n] = '\0';
    EXPECT_STREQ(reply, "HTTP/1.1 200 OK\r\n\r\n");
}

}  // namespace

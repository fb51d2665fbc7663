// Fuzz target for the HTTP server's request reading: any client on the
// network sends any bytes. The input is fed through the connection code
// from memory (a stream class of this file in place of the socket), in
// pieces, to handlers that read variables, headers and bodies: head
// scanning, the request line, the headers, URL decoding and squeezing,
// dispatch, pipelining and keep-alive. A crash, a sanitizer report, a leak
// or a reply that is no HTTP reply is a finding.
//
// Input: byte 0 sets the size of the pieces (1 to 256 bytes), byte 1 bit 0
// whether the client closes its side after sending and bits 1 to 3 the size
// of the connection's buffers (64 bytes to 8 KiB, in place of 1 MiB: full
// buffers are reached, and each input runs quickly); the rest is sent.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "httpd/httpd_private.h"

namespace {

struct Client {
    const std::uint8_t* data;
    size_t size;
    size_t pos;
    size_t piece;
    bool eof;
    std::string out;
} client;

int fuzz_read(struct stream*, void* buf, size_t len) {
    size_t n = std::min({len, client.piece, client.size - client.pos});
    if (n == 0) {
        if (client.eof) return 0;
        errno = EAGAIN;
        return -1;
    }
    std::memcpy(buf, client.data + client.pos, n);
    client.pos += n;
    return static_cast<int>(n);
}

int fuzz_write(struct stream*, const void* buf, size_t len) {
    // Only the start of each reply is checked; the rest is counted away.
    if (client.out.size() < 4096) client.out.append(static_cast<const char*>(buf), std::min<size_t>(len, 4096));
    return static_cast<int>(len);
}

void fuzz_close(struct stream*) {}

const struct stream_class fuzz_class = {"fuzz", fuzz_read, fuzz_write, fuzz_close};

const char* or_dash(const char* s) { return s != nullptr ? s : "-"; }

void echo(struct handler_arg* arg) {
    if (arg->flags & ARG_CONNECTION_ERROR) return;
    httpd_printf(arg, "HTTP/1.1 200 OK\r\n\r\n");
    static const char* const env[] = {"REQUEST_METHOD", "REQUEST_URI", "QUERY_STRING", "REMOTE_ADDR",
                                      "REMOTE_USER", "HTTPS", "OTHER"};
    for (const char* name : env) httpd_printf(arg, "%s=%s\n", name, or_dash(httpd_get_env(arg, name)));
    static const char* const headers[] = {"Cookie", "Host", "Content-Type", "X"};
    for (const char* name : headers) httpd_printf(arg, "%s: %s\n", name, or_dash(httpd_get_header(arg, name)));
    const char* q = httpd_get_env(arg, "QUERY_STRING");
    char value[16];
    if (q != nullptr && httpd_get_var("a", q, static_cast<int>(std::strlen(q)), value, sizeof value) >= 0)
        httpd_printf(arg, "a=%s\n", value);
    httpd_printf(arg, "version=%d\n", httpd_get_http_version(arg));
    arg->flags |= ARG_END_OF_OUTPUT;
}

// Waits for the body, consuming half of what it is given each call; keeps
// a heap state so a leak on any road shows.
void body(struct handler_arg* arg) {
    int* calls = static_cast<int*>(arg->state);
    if (arg->flags & ARG_CONNECTION_ERROR) {
        std::free(calls);
        return;
    }
    if (calls == nullptr) {
        calls = static_cast<int*>(std::calloc(1, sizeof *calls));
        arg->state = calls;
    }
    ++*calls;
    arg->input.used = arg->input.size / 2;
    if ((arg->flags & ARG_MORE_POST_DATA) && *calls < 1000) return;
    char value[8];
    int n = httpd_get_var("v", arg->input.data, arg->input.size, value, sizeof value);
    httpd_printf(arg, "HTTP/1.1 200 OK\r\n\r\n%d %d", *calls, n);
    std::free(calls);
    arg->state = nullptr;
    arg->flags |= ARG_END_OF_OUTPUT;
}

// Three calls, a line each.
void lines(struct handler_arg* arg) {
    std::intptr_t n = reinterpret_cast<std::intptr_t>(arg->state);
    if (arg->flags & ARG_CONNECTION_ERROR) return;
    if (n == 0) httpd_printf(arg, "HTTP/1.1 200 OK\r\n\r\n");
    httpd_printf(arg, "line %ld\n", static_cast<long>(n));
    arg->state = reinterpret_cast<void*>(n + 1);
    if (n == 2) arg->flags |= ARG_END_OF_OUTPUT;
}

struct server_ctx* server() {
    static struct server_ctx* ctx = [] {
        const char* argv[] = {"fuzz", "-ports", "", nullptr};
        struct server_ctx* c = httpd_init(3, argv);
        httpd_register_uri(c, "/echo*", echo, nullptr);
        httpd_register_uri(c, "/body", body, nullptr);
        httpd_register_uri(c, "/lines", lines, nullptr);
        httpd_register_uri(c, "/", echo, nullptr);
        return c;
    }();
    return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 2) return 0;
    struct server_ctx* ctx = server();
    client.piece = data[0] % 256 + 1;
    client.eof = data[1] & 1;
    client.data = data + 2;
    client.size = size - 2;
    client.pos = 0;
    client.out.clear();

    struct worker* w = LL_ENTRY(ctx->workers.next, struct worker, link);
    struct connection* c = connection_new(w, nullptr, 0);
    if (c == nullptr) return 0;
    size_t buffer_size = size_t{64} << ((data[1] >> 1) & 7);
    io_init(&c->rem.io, buffer_size);
    io_init(&c->loc.io, buffer_size);
    c->rem.io_class = &fuzz_class;
    c->rem.chan.sock = -1;
    c->rem.flags = FLAG_R | FLAG_W | FLAG_HANDSHAKE_DONE;
    bool freed = false;
    // Enough rounds for every piece and a few handler calls after the last.
    size_t rounds = client.size / client.piece + 16;
    for (size_t i = 0; i < rounds && !freed; ++i) freed = serve_connection(c, true);
    if (!freed) connection_close(c);
    if (!client.out.empty() && client.out.compare(0, 9, "HTTP/1.1 ") != 0) std::abort();
    return 0;
}

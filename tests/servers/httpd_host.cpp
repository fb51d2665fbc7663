// Test host of the built-in HTTP server: serves the test handlers below with
// the server options given on its command line, until SIGTERM.
//
// usage: httpd_host [-option value ...]
//   Every argument goes to httpd_init as it stands, after the program name
//   "cadrelle": httpd_host -ports 8447 -threads 4 -error_log /tmp/e.log.
//   "httpd_host: ready" on standard output says the server listens. SIGTERM
//   ends the poll loop and frees the server (httpd_fini), exit status 0.
//   With -inetd yes the host serves the connection on standard input and
//   ends when it ends.
//
// Handlers (every reply is text/plain and ends the connection):
//   /                   "root"
//   /echo               the request as a handler sees it, one "key=value"
//                       line each: method, uri, query, remote_addr, https,
//                       remote_user, version; then for each name in the query
//                       variable vars (comma-separated) "var NAME=VALUE (LEN)"
//                       or "var NAME absent", read with httpd_get_var from
//                       the query into a buffer of size bytes (query variable
//                       size, default 256); for each name in hdrs
//                       "header NAME=VALUE" or "header NAME absent".
//   /body               reads a body: every call is recorded as "SIZE:FLAGS"
//                       (input size, ARG_* flags); with consume=1 in the
//                       query the input is consumed on every call. Replies
//                       once ARG_MORE_POST_DATA is gone: "calls=N",
//                       "seen=SIZE:FLAGS ...", "length=BYTES" (consumed, or
//                       the body's size), "sum=" (a byte sum), and "var
//                       NAME=VALUE" for the names in vars read from the body.
//   /slow?n=N&ms=MS     writes "line I" N times, MS milliseconds apart.
//   /large?n=BYTES      a body of BYTES bytes ("0123456789" repeated) with its
//                       Content-Length, written in as many calls as it takes.
//   /block?ms=MS        blocks MS milliseconds inside the handler (as a page
//                       waiting for its backend does), then "blocked".
//   /stats              "connection_errors=N" (ARG_CONNECTION_ERROR calls),
//                       "states=N" (handler states not yet freed),
//                       "calls=N" (handler calls in all).
//   /js/x               "js-x" (for the path squeezing cases)
//   /wild/*             "wild-any"; /wild/special, registered after it, is
//                       never reached: "wild-special".
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "httpd/httpd.h"
#include "tests/servers/host_frame.h"

namespace {

std::atomic<int> connection_errors{0};
std::atomic<int> live_states{0};
std::atomic<int> handler_calls{0};

long long now_ms() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

std::string query_var(struct handler_arg* arg, const char* name, int size = 4096) {
    const char* q = httpd_get_env(arg, "QUERY_STRING");
    if (q == nullptr) return "";
    std::vector<char> buf(static_cast<size_t>(size) + 1);
    int n = httpd_get_var(name, q, static_cast<int>(std::strlen(q)), buf.data(), size);
    return n < 0 ? "" : std::string(buf.data(), static_cast<size_t>(n));
}

std::vector<std::string> split_names(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) out.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// A handler's first call of a request is counted; the last one (the end of
// the output, or ARG_CONNECTION_ERROR) must free what it allocated.
bool gone(struct handler_arg* arg) {
    handler_calls++;
    if (!(arg->flags & ARG_CONNECTION_ERROR)) return false;
    connection_errors++;
    return true;
}

// The state of a handler that spans calls: made at the first call, freed
// at the last one (finish_state, or ARG_CONNECTION_ERROR: then null comes
// back and the handler returns).
template <typename T>
T* take_state(struct handler_arg* arg, bool* first = nullptr) {
    T* st = static_cast<T*>(arg->state);
    if (gone(arg)) {
        if (st != nullptr) live_states--;
        delete st;
        arg->state = nullptr;
        return nullptr;
    }
    if (first != nullptr) *first = st == nullptr;
    if (st == nullptr) {
        st = new T;
        live_states++;
        arg->state = st;
    }
    return st;
}

template <typename T>
void finish_state(struct handler_arg* arg, T* st) {
    live_states--;
    delete st;
    arg->state = nullptr;
    arg->flags |= ARG_END_OF_OUTPUT;
}

void reply_head(struct handler_arg* arg) {
    httpd_printf(arg, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n");
}

void fixed_text(struct handler_arg* arg) {
    if (gone(arg)) return;
    reply_head(arg);
    httpd_printf(arg, "%s\n", static_cast<const char*>(arg->user_data));
    arg->flags |= ARG_END_OF_OUTPUT;
}

const char* or_null(const char* s) { return s != nullptr ? s : "(null)"; }

void echo(struct handler_arg* arg) {
    if (gone(arg)) return;
    reply_head(arg);
    httpd_printf(arg, "method=%s\n", or_null(httpd_get_env(arg, "REQUEST_METHOD")));
    httpd_printf(arg, "uri=%s\n", or_null(httpd_get_env(arg, "REQUEST_URI")));
    httpd_printf(arg, "query=%s\n", or_null(httpd_get_env(arg, "QUERY_STRING")));
    httpd_printf(arg, "remote_addr=%s\n", or_null(httpd_get_env(arg, "REMOTE_ADDR")));
    httpd_printf(arg, "https=%s\n", or_null(httpd_get_env(arg, "HTTPS")));
    httpd_printf(arg, "remote_user=%s\n", or_null(httpd_get_env(arg, "REMOTE_USER")));
    httpd_printf(arg, "version=%d\n", httpd_get_http_version(arg));
    std::string size_text = query_var(arg, "size");
    int size = size_text.empty() ? 256 : std::atoi(size_text.c_str());
    const char* q = httpd_get_env(arg, "QUERY_STRING");
    for (const std::string& name : split_names(query_var(arg, "vars"))) {
        std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 0) + 1, '#');
        int n = q != nullptr ? httpd_get_var(name.c_str(), q, static_cast<int>(std::strlen(q)), buf.data(), size) : -1;
        if (n < 0)
            httpd_printf(arg, "var %s absent\n", name.c_str());
        else
            httpd_printf(arg, "var %s=%s (%d)\n", name.c_str(), buf.data(), n);
    }
    for (const std::string& name : split_names(query_var(arg, "hdrs"))) {
        const char* v = httpd_get_header(arg, name.c_str());
        if (v == nullptr)
            httpd_printf(arg, "header %s absent\n", name.c_str());
        else
            httpd_printf(arg, "header %s=%s\n", name.c_str(), v);
    }
    arg->flags |= ARG_END_OF_OUTPUT;
}

struct body_state {
    std::string seen;
    int calls = 0;
    long long consumed = 0;
    unsigned long sum = 0;
};

void body(struct handler_arg* arg) {
    body_state* st = take_state<body_state>(arg);
    if (st == nullptr) return;
    st->calls++;
    st->seen += (st->seen.empty() ? "" : " ") + std::to_string(arg->input.size) + ":" + std::to_string(arg->flags);
    if (query_var(arg, "consume") == "1") {
        for (int i = 0; i < arg->input.size; ++i) st->sum += static_cast<unsigned char>(arg->input.data[i]);
        st->consumed += arg->input.size;
        arg->input.used = arg->input.size;
    }
    if (arg->flags & ARG_MORE_POST_DATA) return;
    reply_head(arg);
    httpd_printf(arg, "calls=%d\nseen=%s\n", st->calls, st->seen.c_str());
    if (query_var(arg, "consume") == "1") {
        httpd_printf(arg, "length=%lld\nsum=%lu\n", st->consumed, st->sum);
    } else {
        unsigned long sum = 0;
        for (int i = 0; i < arg->input.size; ++i) sum += static_cast<unsigned char>(arg->input.data[i]);
        httpd_printf(arg, "length=%d\nsum=%lu\n", arg->input.size, sum);
    }
    for (const std::string& name : split_names(query_var(arg, "vars"))) {
        char buf[1024];
        int n = httpd_get_var(name.c_str(), arg->input.data, arg->input.size, buf, sizeof buf);
        if (n < 0)
            httpd_printf(arg, "var %s absent\n", name.c_str());
        else
            httpd_printf(arg, "var %s=%s\n", name.c_str(), buf);
    }
    finish_state(arg, st);
}

struct slow_state {
    int written = 0;
    long long next_at = 0;
};

void slow(struct handler_arg* arg) {
    bool first;
    slow_state* st = take_state<slow_state>(arg, &first);
    if (st == nullptr) return;
    int n = std::atoi(query_var(arg, "n").c_str());
    int ms = std::atoi(query_var(arg, "ms").c_str());
    if (first) {
        reply_head(arg);
        st->next_at = now_ms();
    }
    if (now_ms() >= st->next_at && st->written < n) {
        httpd_printf(arg, "line %d\n", st->written++);
        st->next_at = now_ms() + ms;
    }
    if (st->written >= n) finish_state(arg, st);
}

struct large_state {
    long long left = 0;
    long long offset = 0;
};

void large(struct handler_arg* arg) {
    bool first;
    large_state* st = take_state<large_state>(arg, &first);
    if (st == nullptr) return;
    if (first) {
        st->left = std::atoll(query_var(arg, "n").c_str());
        httpd_printf(arg, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %lld\r\n\r\n", st->left);
    }
    static const char pattern[] = "0123456789";
    while (st->left > 0 && arg->output.used < arg->output.size) {
        arg->output.data[arg->output.used++] = pattern[st->offset++ % 10];
        st->left--;
    }
    if (st->left == 0) finish_state(arg, st);
}

void block(struct handler_arg* arg) {
    if (gone(arg)) return;
    usleep(static_cast<useconds_t>(std::atoi(query_var(arg, "ms").c_str())) * 1000);
    reply_head(arg);
    httpd_printf(arg, "blocked\n");
    arg->flags |= ARG_END_OF_OUTPUT;
}

void stats(struct handler_arg* arg) {
    if (gone(arg)) return;
    reply_head(arg);
    httpd_printf(arg, "connection_errors=%d\nstates=%d\ncalls=%d\n", connection_errors.load(), live_states.load(),
                 handler_calls.load());
    arg->flags |= ARG_END_OF_OUTPUT;
}

}  // namespace

int main(int argc, char** argv) {
    struct server_ctx* ctx = hostframe::start(argc, argv);

    static char root_text[] = "root", js_text[] = "js-x", any_text[] = "wild-any", special_text[] = "wild-special";
    httpd_register_uri(ctx, "/", fixed_text, root_text);
    httpd_register_uri(ctx, "/echo", echo, nullptr);
    httpd_register_uri(ctx, "/body", body, nullptr);
    httpd_register_uri(ctx, "/slow", slow, nullptr);
    httpd_register_uri(ctx, "/large", large, nullptr);
    httpd_register_uri(ctx, "/block", block, nullptr);
    httpd_register_uri(ctx, "/stats", stats, nullptr);
    httpd_register_uri(ctx, "/js/x", fixed_text, js_text);
    httpd_register_uri(ctx, "/wild/*", fixed_text, any_text);
    httpd_register_uri(ctx, "/wild/special", fixed_text, special_text);

    bool inetd = false;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "-inetd") == 0 && std::strcmp(argv[i + 1], "yes") == 0) inetd = true;
    if (!inetd) {
        std::printf("httpd_host: ready\n");
        std::fflush(stdout);
    }
    while (!hostframe::stop_requested && (!inetd || httpd_num_connections(ctx) > 0)) httpd_poll(ctx, 1000);
    httpd_fini(ctx);
    return 0;
}

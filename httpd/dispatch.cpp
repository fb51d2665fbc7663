// Registered URIs and the handler interface: the path of a parsed request is
// decoded and squeezed, matched against the registrations in order, and the
// first match's handler becomes the local stream of the connection (the
// "embedded" stream class), called whenever it has room to write or body
// bytes to read. The operations handlers use on a request are here too.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "httpd/httpd_private.h"

namespace {

int hex_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Body bytes of the current request that the handler has not consumed:
// with a declared length, pipelined bytes after the body are not offered.
size_t body_available(const struct connection* c) {
    const struct io* in = &c->rem.io;
    size_t avail = io_data_len(in);
    if (c->rem.content_len > 0) {
        size_t consumed = in->total - avail;
        size_t left = c->rem.content_len > consumed ? c->rem.content_len - consumed : 0;
        if (left < avail) avail = left;
    }
    return avail;
}

// The status code of a reply a handler has begun, for the access log.
void note_status(struct connection* c, const char* reply, size_t len) {
    if (c->status != 0 || len < 12 || std::strncmp(reply, "HTTP/", 5) != 0) return;
    const char* sp = static_cast<const char*>(std::memchr(reply, ' ', len));
    if (sp != nullptr && sp + 4 <= reply + len) c->status = std::atoi(sp + 1);
}

char empty_buffer[1];

// One handler call. The handler reads the body from the remote buffer and
// writes into the local one; both are advanced here. Returns the bytes moved
// on the side the caller asked about (written when reading the stream,
// consumed when writing to it), or -1 with EAGAIN when that was nothing.
int call_handler(struct stream* loc, bool want_written) {
    struct connection* c = loc->conn;
    struct io* in = &c->rem.io;
    struct io* out = &loc->io;
    if (io_reserve(out) != 0) {
        elog(E_LOG, c, "cannot allocate a buffer: %s", std::strerror(errno));
        c->close_after = 1;
        errno = ENOMEM;
        return -1;
    }
    if (io_space_len(out) < io_room(out)) io_compact(out);

    struct handler_arg arg;
    std::memset(&arg, 0, sizeof arg);
    arg.connection = c;
    arg.state = loc->chan.emb.state;
    arg.user_data = loc->chan.emb.user_data;
    size_t avail = body_available(c);
    arg.input.data = in->buf != nullptr ? io_data(in) : empty_buffer;
    arg.input.size = static_cast<int>(avail);
    arg.output.data = io_space(out);
    arg.output.size = static_cast<int>(io_space_len(out));
    bool more = c->rem.content_len > 0 && in->total < c->rem.content_len;
    if (more) arg.flags |= ARG_MORE_POST_DATA;
    if (io_data_len(in) == in->size) arg.flags |= ARG_POST_BUFFER_FULL;

    loc->chan.emb.func(&arg);

    // What a handler reports is clamped to what it was given.
    size_t used_in = arg.input.used < 0 ? 0 : static_cast<size_t>(arg.input.used);
    size_t used_out = arg.output.used < 0 ? 0 : static_cast<size_t>(arg.output.used);
    if (used_in > avail) used_in = avail;
    if (used_out > io_space_len(out)) used_out = io_space_len(out);
    loc->chan.emb.state = arg.state;
    note_status(c, io_space(out), used_out);

    // A handler that waits for the rest of the body and has nothing to say
    // is called again when bytes arrive, not in every cycle.
    if (more && used_out == 0 && !(arg.flags & ARG_END_OF_OUTPUT)) loc->flags |= FLAG_BODY_WAIT;
    if (arg.flags & ARG_SUSPEND) loc->flags |= FLAG_SUSPENDED;
    int result;
    if (want_written) {
        io_inc_tail(in, used_in);
        result = static_cast<int>(used_out);
    } else {
        io_inc_head(out, used_out);
        result = static_cast<int>(used_in);
    }
    if (arg.flags & ARG_END_OF_OUTPUT) {
        loc->chan.emb.done = 1;
        // The caller still adds what was written; stopping leaves the buffer.
        stop_stream(loc);
    }
    if (result == 0) {
        errno = EAGAIN;
        return -1;
    }
    return result;
}

int embedded_read(struct stream* s, void* buf, size_t len) { return call_handler(s, true); }

int embedded_write(struct stream* s, const void* buf, size_t len) { return call_handler(s, false); }

// A handler whose stream ends before its reply did gets one last call to
// release its state.
void embedded_close(struct stream* s) {
    if (s->chan.emb.done) return;
    s->chan.emb.done = 1;
    struct handler_arg arg;
    std::memset(&arg, 0, sizeof arg);
    arg.connection = s->conn;
    arg.state = s->chan.emb.state;
    arg.user_data = s->chan.emb.user_data;
    arg.input.data = empty_buffer;
    arg.output.data = empty_buffer;
    arg.flags = ARG_CONNECTION_ERROR;
    s->chan.emb.func(&arg);
    s->chan.emb.state = nullptr;
}

}  // namespace

const struct stream_class io_embedded = {"embedded", embedded_read, embedded_write, embedded_close};

size_t url_decode(const char* src, size_t src_len, char* dst, size_t dst_len) {
    size_t i = 0, j = 0;
    while (i < src_len && j < dst_len) {
        int hi, lo;
        if (src[i] == '%' && i + 2 < src_len &&
            (hi = hex_value(src[i + 1])) >= 0 && (lo = hex_value(src[i + 2])) >= 0) {
            dst[j++] = static_cast<char>(hi << 4 | lo);
            i += 3;
        } else if (src[i] == '+') {
            dst[j++] = ' ';
            ++i;
        } else {
            dst[j++] = src[i++];
        }
    }
    return j;
}

size_t squeeze_path(char* path, size_t len) {
    size_t j = 0;
    for (size_t i = 0; i < len;) {
        char ch = path[i++];
        path[j++] = ch;
        if (ch == '/' || ch == '\\')
            while (i < len && (path[i] == '.' || path[i] == '/' || path[i] == '\\')) ++i;
    }
    return j;
}

bool match_pattern(const char* pattern, const char* path, size_t path_len) {
    const char* star = nullptr;
    size_t star_at = 0, i = 0;
    const char* p = pattern;
    while (i < path_len) {
        if (*p == '*') {
            star = p++;
            star_at = i;
        } else if (*p != '\0' && *p == path[i]) {
            ++p;
            ++i;
        } else if (star != nullptr) {
            // Let the last star take one more character and try again.
            p = star + 1;
            i = ++star_at;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0';
}

void attach_handler(struct connection* c, httpd_handler func, void* user_data) {
    c->loc.io_class = &io_embedded;
    c->loc.chan.emb.func = func;
    c->loc.chan.emb.user_data = user_data;
    c->loc.chan.emb.state = nullptr;
    c->loc.chan.emb.done = 0;
    c->loc.flags = FLAG_R | FLAG_W | FLAG_ALWAYS_READY;
}

void dispatch_request(struct connection* c) {
    char* q = std::strchr(c->uri, '?');
    if (q != nullptr) {
        *q = '\0';
        c->query = q + 1;
    }
    size_t len = std::strlen(c->uri);
    len = url_decode(c->uri, len, c->uri, len);
    len = squeeze_path(c->uri, len);
    c->uri[len] = '\0';
    if (len > HTTPD_MAX_PATH) {
        send_error_reply(c, 400, "URI is too long");
        return;
    }
    struct ll* node;
    for (node = c->ctx->registered_uris.next; node != &c->ctx->registered_uris; node = node->next) {
        struct registration* r = LL_ENTRY(node, struct registration, link);
        if (match_pattern(r->uri, c->uri, len)) {
            attach_handler(c, r->func, r->user_data);
            return;
        }
    }
    send_error_reply(c, 404, "Not Found");
}

bool error_handler_reply(struct connection* c, int status) {
    struct ll* node;
    for (node = c->ctx->error_handlers.next; node != &c->ctx->error_handlers; node = node->next) {
        struct error_handler* e = LL_ENTRY(node, struct error_handler, link);
        if (e->status != status) continue;
        if (c->loc.io.buf != nullptr) io_clear(&c->loc.io);
        c->close_after = 1;
        attach_handler(c, e->func, e->user_data);
        return true;
    }
    return false;
}

void httpd_register_uri(struct server_ctx* ctx, const char* uri, httpd_handler handler, void* user_data) {
    struct registration* r = static_cast<struct registration*>(std::calloc(1, sizeof *r));
    if (r == nullptr) return;
    r->uri = strdup(uri);
    if (r->uri == nullptr) {
        std::free(r);
        return;
    }
    r->func = handler;
    r->user_data = user_data;
    ll_append(&ctx->registered_uris, &r->link);
}

void httpd_register_error_handler(struct server_ctx* ctx, int status, httpd_handler handler, void* user_data) {
    struct error_handler* e = static_cast<struct error_handler*>(std::calloc(1, sizeof *e));
    if (e == nullptr) return;
    e->status = status;
    e->func = handler;
    e->user_data = user_data;
    ll_append(&ctx->error_handlers, &e->link);
}

int httpd_get_var(const char* name, const char* text, int text_len, char* dst, int dst_size) {
    if (name == nullptr || text == nullptr || text_len <= 0) return -1;
    size_t name_len = std::strlen(name);
    const char* end = text + text_len;
    for (const char* p = text; p < end;) {
        // A name counts only at the start or right after "&".
        const char* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
        const char* item_end = amp != nullptr ? amp : end;
        if (static_cast<size_t>(item_end - p) > name_len && p[name_len] == '=' &&
            strncasecmp(p, name, name_len) == 0) {
            const char* value = p + name_len + 1;
            size_t value_len = static_cast<size_t>(item_end - value);
            if (dst == nullptr || dst_size <= 0) return 0;
            size_t n = url_decode(value, value_len, dst, static_cast<size_t>(dst_size) - 1);
            dst[n] = '\0';
            return static_cast<int>(n);
        }
        p = item_end + 1;
    }
    return -1;
}

const char* httpd_get_env(struct handler_arg* arg, const char* name) {
    struct connection* c = arg->connection;
    if (std::strcmp(name, "REQUEST_METHOD") == 0) return c->method >= 0 ? httpd_methods[c->method] : nullptr;
    if (std::strcmp(name, "REQUEST_URI") == 0) return c->uri;
    if (std::strcmp(name, "QUERY_STRING") == 0) return c->query;
    if (std::strcmp(name, "REMOTE_ADDR") == 0) return c->remote_addr;
    // Per connection: a plain listener beside a TLS one does not count.
    if (std::strcmp(name, "HTTPS") == 0) return c->is_ssl ? "1" : nullptr;
    return nullptr;  // REMOTE_USER included: no authentication here
}

const char* httpd_get_header(struct handler_arg* arg, const char* name) {
    struct connection* c = arg->connection;
    if (c->headers == nullptr) return nullptr;
    size_t name_len = std::strlen(name);
    // parse_http_request has cut the lines into strings; a CR left an
    // empty one behind.
    for (const char* p = c->headers; p < c->headers_end; p += std::strlen(p) + 1) {
        // The whole name and its colon: "Cookie" does not find "Cookie2:".
        if (strncasecmp(p, name, name_len) != 0 || p[name_len] != ':') continue;
        const char* value = p + name_len + 1;
        while (*value == ' ') ++value;
        return value;
    }
    return nullptr;
}

int httpd_printf(struct handler_arg* arg, const char* format, ...) {
    int free_space = arg->output.size - arg->output.used;
    if (free_space <= 0 || arg->output.data == nullptr) return 0;
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(arg->output.data + arg->output.used, static_cast<size_t>(free_space), format, ap);
    va_end(ap);
    if (n < 0) return 0;
    if (n > free_space - 1) n = free_space - 1;
    arg->output.used += n;
    return n;
}

int httpd_get_http_version(struct handler_arg* arg) {
    return static_cast<int>(arg->connection->major * 1000 + arg->connection->minor);
}

void httpd_wakeup(struct connection* conn) { conn->loc.flags &= ~FLAG_SUSPENDED; }

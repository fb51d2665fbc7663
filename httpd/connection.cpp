// Connections and the poll loop: accepting within the bound on connections,
// the wait over every socket, moving bytes between the client and whatever
// produces the reply, the request head with its limits, the error replies,
// keep-alive and the time bounds.
//
// A connection has two streams: rem, the client, and loc, which produces
// the reply (a handler, or the text of an error reply). Each has a 1 MiB
// buffer, taken on first use. The loop never blocks: sockets are
// non-blocking, and a handler that waits for body bytes is called again only
// when some arrive.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "httpd/httpd_private.h"

const char* const httpd_methods[HTTPD_NUM_METHODS] = {"GET", "POST", "PUT", "DELETE", "HEAD"};

namespace {

enum header_kind { HDR_NUMBER, HDR_TEXT, HDR_DATE };

struct header_row {
    const char* name;  // with the colon and one blank
    size_t len;
    header_kind kind;
    size_t offset;  // in struct parsed_headers
};

#define HEADER_ROW(name, kind, field) {name, sizeof(name) - 1, kind, offsetof(struct parsed_headers, field)}
const struct header_row known_headers[] = {
    HEADER_ROW("Content-Length: ", HDR_NUMBER, content_length),
    HEADER_ROW("Content-Type: ", HDR_TEXT, content_type),
    HEADER_ROW("User-Agent: ", HDR_TEXT, user_agent),
    HEADER_ROW("If-Modified-Since: ", HDR_DATE, if_modified_since),
    HEADER_ROW("Authorization: ", HDR_TEXT, authorization),
    HEADER_ROW("Referer: ", HDR_TEXT, referer),
    HEADER_ROW("Cookie: ", HDR_TEXT, cookie),
    HEADER_ROW("Location: ", HDR_TEXT, location),
    HEADER_ROW("Status: ", HDR_NUMBER, status),
    HEADER_ROW("Range: ", HDR_TEXT, range),
    HEADER_ROW("Connection: ", HDR_TEXT, connection),
    HEADER_ROW("Transfer-Encoding: ", HDR_TEXT, transfer_encoding),
};
#undef HEADER_ROW

time_t now() { return httpd_current_time.load(); }

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

void address_text(const struct sockaddr_storage* sa, char* out, size_t size) {
    const void* addr = nullptr;
    int family = sa->ss_family;
    if (family == AF_INET) {
        addr = &reinterpret_cast<const struct sockaddr_in*>(sa)->sin_addr;
    } else if (family == AF_INET6) {
        const struct in6_addr* a6 = &reinterpret_cast<const struct sockaddr_in6*>(sa)->sin6_addr;
        // An IPv4 client of the dual-stack listener shows as its IPv4 address.
        if (IN6_IS_ADDR_V4MAPPED(a6)) {
            family = AF_INET;
            addr = &a6->s6_addr[12];
        } else {
            addr = a6;
        }
    }
    if (addr == nullptr || inet_ntop(family, addr, out, static_cast<socklen_t>(size)) == nullptr)
        std::snprintf(out, size, "-");
}

// An unsigned decimal; a number too large for the type saturates.
unsigned long read_unsigned(const char* s) {
    unsigned long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        unsigned d = static_cast<unsigned>(*s - '0');
        if (v > (static_cast<unsigned long>(-1) - d) / 10) return static_cast<unsigned long>(-1);
        v = v * 10 + d;
    }
    return v;
}

time_t parse_date(const char* s) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char month[4] = "";
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(s, "%d/%3s/%d %d:%d:%d", &day, month, &year, &hour, &minute, &second) != 6 &&
        std::sscanf(s, "%d %3s %d %d:%d:%d", &day, month, &year, &hour, &minute, &second) != 6 &&
        std::sscanf(s, "%*3s, %d %3s %d %d:%d:%d", &day, month, &year, &hour, &minute, &second) != 6 &&
        std::sscanf(s, "%d-%3s-%d %d:%d:%d", &day, month, &year, &hour, &minute, &second) != 6)
        return 0;
    int mon = -1;
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(month, months[i]) == 0) mon = i;
    if (mon < 0) return 0;
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    tm.tm_sec = second;
    tm.tm_min = minute;
    tm.tm_hour = hour;
    tm.tm_mday = day;
    tm.tm_mon = mon;
    tm.tm_year = year > 1900 ? year - 1900 : year < 70 ? year + 100 : year;
    time_t t = now();
    struct tm local;
    tm.tm_isdst = localtime_r(&t, &local) != nullptr ? local.tm_isdst : 0;
    return mktime(&tm);
}

// The method at the start of a head: a name of the table and a blank.
int method_of(const char* data, size_t len) {
    for (int i = 0; i < HTTPD_NUM_METHODS; ++i) {
        size_t n = std::strlen(httpd_methods[i]);
        if (len > n && std::memcmp(data, httpd_methods[i], n) == 0 && data[n] == ' ') return i;
    }
    return -1;
}

// "HTTP/" and two unsigned numbers joined by a point, and nothing else.
bool parse_version(const char* s, unsigned int* major, unsigned int* minor) {
    if (std::strncmp(s, "HTTP/", 5) != 0) return false;
    s += 5;
    unsigned int* parts[2] = {major, minor};
    for (int i = 0; i < 2; ++i) {
        const char* start = s;
        unsigned long v = 0;
        while (*s >= '0' && *s <= '9') {
            if (v < 100000) v = v * 10 + static_cast<unsigned>(*s - '0');
            ++s;
        }
        if (s == start) return false;
        *parts[i] = static_cast<unsigned int>(v);
        if (i == 0 && *s++ != '.') return false;
    }
    return *s == '\0';
}

bool body_declared(const struct connection* c) {
    return c->ch.content_length > 0 || c->ch.transfer_encoding.len > 0;
}

bool body_incomplete(const struct connection* c) {
    return (c->rem.flags & FLAG_HEADERS_PARSED) && c->rem.content_len > 0 && c->rem.io.total < c->rem.content_len;
}

// A handler that wants to be called: it has room to write and is neither
// suspended nor waiting for body bytes.
bool handler_wants_call(const struct stream* loc) {
    return (loc->flags & FLAG_ALWAYS_READY) && !(loc->flags & (FLAG_SUSPENDED | FLAG_BODY_WAIT));
}

// A handler that has input it has not been offered yet.
bool handler_wants_input(const struct connection* c) {
    return handler_wants_call(&c->loc) && (c->loc.flags & FLAG_W) && !(c->loc.flags & FLAG_INPUT_SEEN) &&
           io_data_len(&c->rem.io) > 0;
}

void write_access_log(struct connection* c) {
    FILE* fp = c->ctx->access_log;
    if (fp == nullptr || (c->request == nullptr && c->status == 0)) return;
    char date[64];
    struct tm tm;
    std::strftime(date, sizeof date, "%d/%b/%Y:%H:%M:%S", gmtime_r(&c->birth, &tm));
    std::fprintf(fp, "%s - %s [%s +0000] \"%s\" %d %zu \"%s\" \"%s\"\n", c->remote_addr,
                 c->user != nullptr ? c->user : "-", date, c->request != nullptr ? c->request : "-", c->status,
                 c->loc.io.total, c->ch.referer.ptr != nullptr ? c->ch.referer.ptr : "-",
                 c->ch.user_agent.ptr != nullptr ? c->ch.user_agent.ptr : "-");
    std::fflush(fp);
}

void free_request(struct connection* c) {
    std::free(c->request);
    std::free(c->uri);
    c->request = c->uri = c->headers = c->headers_end = c->query = nullptr;
    c->method = -1;
    c->major = c->minor = 0;
    c->status = 0;
    std::memset(&c->ch, 0, sizeof c->ch);
}

// Keep-alive: the connection waits for its next request.
void reset_for_next_request(struct connection* c) {
    free_request(c);
    c->loc.io_class = nullptr;
    c->loc.flags = 0;
    c->loc.content_len = 0;
    io_clear(&c->loc.io);
    io_release(&c->loc.io);
    c->rem.flags = FLAG_R | FLAG_W | FLAG_HANDSHAKE_DONE;
    c->rem.content_len = 0;
    c->rem.headers_len = 0;
    c->rem.io.total = io_data_len(&c->rem.io);
    io_release(&c->rem.io);
    c->birth = now();
    c->scan_pos = 0;
    c->close_after = 0;
    c->body_progress = 0;
    c->head_start = io_data_len(&c->rem.io) > 0 ? now() : 0;
}

// Whether the connection is past one of its time bounds.
bool expired(const struct connection* c) {
    time_t t = now();
    if (t > c->expire) return true;
    bool replying = c->loc.io_class != nullptr || (c->loc.flags & FLAG_CLOSED);
    if (!(c->rem.flags & FLAG_HEADERS_PARSED) && !replying && c->head_start != 0 &&
        t - c->head_start >= HTTPD_HEAD_SECONDS)
        return true;
    return body_incomplete(c) && !(c->loc.flags & FLAG_CLOSED) && t - c->body_progress >= HTTPD_BODY_SECONDS;
}

enum serve_outcome { SERVE_OPEN, SERVE_FREED, SERVE_NEXT_REQUEST };

// Steps 1 to 6 of serving a connection.
serve_outcome serve_once(struct connection* c, bool remote_readable) {
    struct stream* rem = &c->rem;
    struct stream* loc = &c->loc;
    if (remote_readable && rem->io_class != nullptr && io_room(&rem->io) > 0) read_stream(rem);

    // The head, unless a reply is already under way.
    if (!(rem->flags & FLAG_HEADERS_PARSED) && loc->io_class == nullptr && !(loc->flags & FLAG_CLOSED) &&
        io_data_len(&rem->io) > 0) {
        const char* data = io_data(&rem->io);
        size_t len = io_data_len(&rem->io);
        int n = get_headers_len(data, len, &c->scan_pos);
        if (n == 0) {
            if (io_room(&rem->io) == 0) {
                io_clear(&rem->io);
                c->scan_pos = 0;
                send_error_reply(c, 400, "Request is too big");
            }
        } else if (n < HTTPD_MIN_HEAD) {
            send_error_reply(c, 400, "Bad request");
        } else if ((c->method = method_of(data, len)) < 0) {
            send_error_reply(c, 501, "Method Not Implemented");
        } else if ((c->request = strndup(data, static_cast<size_t>(n))) == nullptr) {
            send_error_reply(c, 500, "Cannot allocate request");
        } else {
            io_inc_tail(&rem->io, static_cast<size_t>(n));
            // The body starts at the front, so a declared body of the
            // buffer's size fits whole.
            io_compact(&rem->io);
            c->scan_pos = 0;
            rem->headers_len = n;
            rem->flags |= FLAG_HEADERS_PARSED;
            parse_http_request(c);
        }
    }

    if (handler_wants_call(loc) && (loc->flags & FLAG_R) && io_room(&loc->io) > 0) read_stream(loc);
    if (handler_wants_input(c) && loc->io_class != nullptr && loc->io_class->write != nullptr)
        write_stream(rem, loc);
    if (io_data_len(&loc->io) > 0 && rem->io_class != nullptr) write_stream(loc, rem);

    bool timed_out = expired(c);
    if (timed_out) c->close_after = 1;
    if (timed_out || (rem->flags & FLAG_CLOSED) || ((loc->flags & FLAG_CLOSED) && io_data_len(&loc->io) == 0))
        return connection_finish(c) ? SERVE_FREED : SERVE_NEXT_REQUEST;
    return SERVE_OPEN;
}

void read_control_messages(struct worker* w) {
    for (;;) {
        ssize_t n = recv(w->ctl[1], w->ctl_buf + w->ctl_len, sizeof w->ctl_buf - static_cast<size_t>(w->ctl_len), 0);
        if (n == 0) {
            // The polling side has ended the channel (tear-down).
            close(w->ctl[1]);
            w->ctl[1] = -1;
            return;
        }
        if (n < 0) return;
        w->ctl_len += static_cast<int>(n);
        if (w->ctl_len < static_cast<int>(sizeof w->ctl_buf)) continue;
        int msg[3];
        std::memcpy(msg, w->ctl_buf, sizeof msg);
        w->ctl_len = 0;
        if (msg[0] != 0) elog(E_FATAL, nullptr, "ctx %p: ctl cmd %d", static_cast<void*>(w->ctx), msg[0]);
        w->num_handed.fetch_sub(1);
        add_socket(w, msg[1], msg[2]);
    }
}

void add_worker_sets(struct worker* w, fd_set* rs, fd_set* ws, int* max_fd, int* wait_ms) {
    if (w->ctl[1] >= 0) {
        FD_SET(w->ctl[1], rs);
        if (w->ctl[1] > *max_fd) *max_fd = w->ctl[1];
    }
    struct ll* node;
    for (node = w->connections.next; node != &w->connections; node = node->next) {
        struct connection* c = LL_ENTRY(node, struct connection, link);
        const struct stream* loc = &c->loc;
        int fd = c->rem.io_class != nullptr ? c->rem.chan.sock : -1;
        if (fd >= 0 && fd < HTTPD_MAX_FD) {
            bool body_done = (c->rem.flags & FLAG_HEADERS_PARSED) && c->rem.content_len > 0 && !body_incomplete(c);
            if (io_room(&c->rem.io) > 0 && !body_done) FD_SET(fd, rs);
            if (io_data_len(&loc->io) > 0 && !(loc->flags & FLAG_SUSPENDED)) FD_SET(fd, ws);
            if (fd > *max_fd) *max_fd = fd;
        }
        if (handler_wants_call(loc) && (loc->flags & FLAG_R) && io_room(&loc->io) > 0) *wait_ms = 0;
        if (handler_wants_input(c)) *wait_ms = 0;
    }
}

void serve_worker(struct worker* w, fd_set* rs) {
    if (w->ctl[1] >= 0 && FD_ISSET(w->ctl[1], rs)) read_control_messages(w);
    struct ll *node, *tmp;
    LL_FOREACH_SAFE(&w->connections, node, tmp) {
        struct connection* c = LL_ENTRY(node, struct connection, link);
        int fd = c->rem.io_class != nullptr ? c->rem.chan.sock : -1;
        serve_connection(c, fd >= 0 && fd < HTTPD_MAX_FD && FD_ISSET(fd, rs));
    }
}

struct worker* polled_worker(struct server_ctx* ctx) {
    struct ll* node;
    for (node = ctx->workers.next; node != &ctx->workers; node = node->next) {
        struct worker* w = LL_ENTRY(node, struct worker, link);
        if (w->polled) return w;
    }
    return nullptr;
}

// At the bound, a new connection takes the place of the one idle longest,
// preferring those still waiting for a request head: a client that holds
// connections open without using them cannot lock others out, and a request
// in progress goes last.
bool make_room(struct server_ctx* ctx, struct worker* w) {
    if (httpd_num_connections(ctx) < HTTPD_MAX_CONNECTIONS) return true;
    if (w == nullptr) return false;
    struct connection* oldest = nullptr;
    bool oldest_waiting = false;
    struct ll* node;
    for (node = w->connections.next; node != &w->connections; node = node->next) {
        struct connection* c = LL_ENTRY(node, struct connection, link);
        bool waiting = !(c->rem.flags & FLAG_HEADERS_PARSED) && c->loc.io_class == nullptr &&
                       !(c->loc.flags & FLAG_CLOSED);
        if (oldest == nullptr || (waiting && !oldest_waiting) ||
            (waiting == oldest_waiting && c->expire < oldest->expire)) {
            oldest = c;
            oldest_waiting = waiting;
        }
    }
    if (oldest == nullptr) return false;
    elog(E_LOG, nullptr, "ctx %p: discarding socket %d, too busy", static_cast<void*>(ctx), oldest->rem.chan.sock);
    connection_close(oldest);
    return true;
}

}  // namespace

int get_headers_len(const char* data, size_t len, size_t* scanned) {
    size_t i = *scanned;
    for (; i < len; ++i) {
        unsigned char ch = static_cast<unsigned char>(data[i]);
        if (ch < 128 && (ch < 0x20 || ch == 0x7f) && ch != '\r' && ch != '\n') return -1;
        if (ch != '\n') continue;
        // An empty line: LF LF, or LF CR LF. Decide once the bytes are in.
        if (i + 1 >= len) break;
        if (data[i + 1] == '\n') return static_cast<int>(i + 2);
        if (data[i + 1] == '\r') {
            if (i + 2 >= len) break;
            if (data[i + 2] == '\n') return static_cast<int>(i + 3);
        }
    }
    *scanned = i;
    return 0;
}

struct connection* connection_new(struct worker* w, const struct sockaddr_storage* sa, socklen_t salen) {
    struct connection* c = static_cast<struct connection*>(std::calloc(1, sizeof *c));
    if (c == nullptr) {
        elog(E_LOG, nullptr, "add_socket: calloc: %s", std::strerror(errno));
        return nullptr;
    }
    c->worker = w;
    c->ctx = w->ctx;
    if (sa != nullptr) {
        std::memcpy(&c->sa, sa, salen < sizeof c->sa ? salen : sizeof c->sa);
        c->salen = salen;
    }
    address_text(&c->sa, c->remote_addr, sizeof c->remote_addr);
    c->birth = now();
    c->expire = c->birth + HTTPD_IDLE_SECONDS;
    c->head_start = c->birth;
    c->method = -1;
    c->loc.conn = c->rem.conn = c;
    io_init(&c->loc.io, IO_BUFFER_SIZE);
    io_init(&c->rem.io, IO_BUFFER_SIZE);
    ll_append(&w->connections, &c->link);
    w->num_conns.fetch_add(1);
    return c;
}

namespace {

// add_socket's work. An accepted socket comes with its peer's address and is
// already non-blocking and close-on-exec (accept4's flags): four system
// calls fewer on every connection.
void attach_socket(struct worker* w, int sock, int is_ssl, const struct sockaddr_storage* peer, socklen_t peer_len) {
    struct sockaddr_storage sa;
    socklen_t len = sizeof sa;
    std::memset(&sa, 0, sizeof sa);
    if (sock >= HTTPD_MAX_FD) {
        elog(E_LOG, nullptr, "ctx %p: discarding socket %d, too busy", static_cast<void*>(w->ctx), sock);
        close(sock);
        return;
    }
    if (peer != nullptr) {
        std::memcpy(&sa, peer, peer_len < sizeof sa ? peer_len : sizeof sa);
        len = peer_len;
    } else if (set_non_blocking(sock) != 0 || getpeername(sock, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0) {
        elog(E_LOG, nullptr, "add_socket: %s", std::strerror(errno));
        close(sock);
        return;
    }
    struct connection* c = connection_new(w, &sa, len);
    if (c == nullptr) {
        close(sock);
        return;
    }
    if (peer == nullptr) fcntl(sock, F_SETFD, FD_CLOEXEC);
    struct sockaddr_storage local;
    socklen_t local_len = sizeof local;
    if (getsockname(sock, reinterpret_cast<struct sockaddr*>(&local), &local_len) == 0) {
        if (local.ss_family == AF_INET)
            c->loc_port = ntohs(reinterpret_cast<struct sockaddr_in*>(&local)->sin_port);
        else if (local.ss_family == AF_INET6)
            c->loc_port = ntohs(reinterpret_cast<struct sockaddr_in6*>(&local)->sin6_port);
    }
    c->rem.flags = FLAG_R | FLAG_W;
    if (is_ssl) {
        c->is_ssl = 1;
        if (ssl_attach(c, sock) != 0) {
            close(sock);
            connection_close(c);
        }
        return;
    }
    c->rem.flags |= FLAG_HANDSHAKE_DONE;
    c->rem.io_class = &io_socket;
    c->rem.chan.sock = sock;
}

}  // namespace

void add_socket(struct worker* w, int sock, int is_ssl) { attach_socket(w, sock, is_ssl, nullptr, 0); }

void hand_socket(struct server_ctx* ctx, int sock, int is_ssl, const struct sockaddr_storage* peer,
                 socklen_t peer_len) {
    struct worker* polled = polled_worker(ctx);
    if (!make_room(ctx, polled)) {
        elog(E_LOG, nullptr, "ctx %p: discarding socket %d, too busy", static_cast<void*>(ctx), sock);
        close(sock);
        return;
    }
    if (polled != nullptr) {
        attach_socket(polled, sock, is_ssl, peer, peer_len);
        return;
    }
    // Worker threads: the one with the fewest connections, counting those
    // handed to it and not yet taken, through its control channel.
    struct worker* best = nullptr;
    int best_load = 0;
    struct ll* node;
    for (node = ctx->workers.next; node != &ctx->workers; node = node->next) {
        struct worker* w = LL_ENTRY(node, struct worker, link);
        int load = w->num_conns.load() + w->num_handed.load();
        if (w->ctl[0] >= 0 && (best == nullptr || load < best_load)) {
            best = w;
            best_load = load;
        }
    }
    int msg[3] = {0, sock, is_ssl};
    if (best != nullptr) best->num_handed.fetch_add(1);
    if (best == nullptr || send(best->ctl[0], msg, sizeof msg, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof msg)) {
        if (best != nullptr) best->num_handed.fetch_sub(1);
        elog(E_LOG, nullptr, "ctx %p: cannot pass socket %d to a worker", static_cast<void*>(ctx), sock);
        close(sock);
    }
}

void stop_stream(struct stream* s) {
    const struct stream_class* cls = s->io_class;
    // The class goes first, so a stop that the close leads back to does
    // nothing; the close still finds the channel.
    s->io_class = nullptr;
    s->flags &= ~(FLAG_R | FLAG_W | FLAG_ALWAYS_READY);
    s->flags |= FLAG_CLOSED;
    if (cls != nullptr && cls->close != nullptr) cls->close(s);
}

void read_stream(struct stream* s) {
    struct connection* c = s->conn;
    if (io_reserve(&s->io) != 0) {
        elog(E_LOG, c, "cannot allocate a buffer: %s", std::strerror(errno));
        c->close_after = 1;
        stop_stream(s);
        return;
    }
    if (io_space_len(&s->io) < io_room(&s->io)) io_compact(&s->io);
    size_t len = io_space_len(&s->io);
    if (s->content_len > 0) {
        size_t left = s->io.total < s->content_len ? s->content_len - s->io.total : 0;
        if (left < len) len = left;
    }
    if (len > 0 && s->io_class != nullptr) {
        int n = s->io_class->read(s, io_space(&s->io), len);
        if (n > 0) {
            io_inc_head(&s->io, static_cast<size_t>(n));
            c->expire = now() + HTTPD_IDLE_SECONDS;
            if (s == &c->rem) {
                if (c->head_start == 0 && !(s->flags & FLAG_HEADERS_PARSED)) c->head_start = now();
                c->body_progress = now();
                c->loc.flags &= ~(FLAG_BODY_WAIT | FLAG_INPUT_SEEN);
            }
        } else if ((n == 0 || !would_block()) && !(s->flags & FLAG_KEEP_OPEN)) {
            stop_stream(s);
        }
    }
    if (s == &c->loc && s->content_len > 0 && s->io.total >= s->content_len) stop_stream(s);
}

void write_stream(struct stream* from, struct stream* to) {
    struct connection* c = from->conn;
    int n = to->io_class->write(to, io_data(&from->io), io_data_len(&from->io));
    if (n > 0) {
        io_inc_tail(&from->io, static_cast<size_t>(n));
        c->expire = now() + HTTPD_IDLE_SECONDS;
    } else if ((n == 0 || !would_block()) && !(to->flags & FLAG_KEEP_OPEN))
        stop_stream(to);
}

void send_error_reply(struct connection* c, int status, const char* reason) {
    c->status = status;
    if (error_handler_reply(c, status)) return;
    if (io_reserve(&c->loc.io) != 0) {
        elog(E_LOG, c, "cannot allocate a buffer: %s", std::strerror(errno));
        c->close_after = 1;
        stop_stream(&c->loc);
        return;
    }
    io_clear(&c->loc.io);
    int n = std::snprintf(io_space(&c->loc.io), io_space_len(&c->loc.io),
                          "HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\nError: %03d\r\n",
                          status, reason, status);
    // Cut to the buffer (only a buffer smaller than any server uses is that small).
    size_t len = n < 0 ? 0 : std::min(static_cast<size_t>(n), io_space_len(&c->loc.io) - 1);
    io_inc_head(&c->loc.io, len);
    // A known length keeps an HTTP/1.1 connection open for the next request.
    c->loc.content_len = len;
    stop_stream(&c->loc);
}

void parse_http_request(struct connection* c) {
    char* req = c->request;
    char* end = req + c->rem.headers_len;
    char* eol = std::strchr(req, '\n');
    *eol = '\0';
    if (eol > req && eol[-1] == '\r') eol[-1] = '\0';
    c->headers = eol + 1;

    char* p = req + std::strcspn(req, " ");
    p += std::strspn(p, " ");
    char* uri = p;
    size_t uri_len = std::strcspn(p, " \t\r\n");
    p += uri_len;
    char* uri_end = p;
    p += std::strspn(p, " ");
    char saved = *uri_end;
    *uri_end = '\0';
    bool version_ok = parse_version(p, &c->major, &c->minor);
    if (!version_ok) {
        *uri_end = saved;
        c->major = c->minor = 0;
        send_error_reply(c, 400, "Bad HTTP version");
        return;
    }
    if (c->major > 1 || (c->major == 1 && c->minor > 1)) {
        *uri_end = saved;
        send_error_reply(c, 505, "HTTP version not supported");
        return;
    }
    if (uri_len == 0) {
        send_error_reply(c, 400, "Bad URI");
        return;
    }
    c->uri = strndup(uri, uri_len);
    *uri_end = saved;
    if (c->uri == nullptr) {
        send_error_reply(c, 500, "Cannot allocate URI");
        return;
    }

    // Header lines, each cut into a string in place, up to the empty line.
    for (p = c->headers; p < end;) {
        char* line = p;
        char* lf = static_cast<char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (lf == nullptr) lf = end;
        *lf = '\0';
        if (lf > line && lf[-1] == '\r') lf[-1] = '\0';
        p = lf + 1;
        if (*line == '\0') {
            c->headers_end = line;
            break;
        }
        for (const header_row& h : known_headers) {
            if (strncasecmp(line, h.name, h.len) != 0) continue;
            const char* value = line + h.len;
            char* field = reinterpret_cast<char*>(&c->ch) + h.offset;
            if (h.kind == HDR_NUMBER) {
                *reinterpret_cast<unsigned long*>(field) = read_unsigned(value);
            } else if (h.kind == HDR_DATE) {
                *reinterpret_cast<time_t*>(field) = parse_date(value);
            } else {
                struct vec* v = reinterpret_cast<struct vec*>(field);
                v->ptr = value;
                v->len = std::strlen(value);
            }
            break;
        }
    }
    if (c->headers_end == nullptr) c->headers_end = end;

    c->rem.io.total = io_data_len(&c->rem.io);
    c->rem.content_len = c->ch.content_length;
    c->body_progress = now();
    // A body that cannot fit the buffer would never complete.
    if (c->ch.content_length > c->rem.io.size) {
        c->close_after = 1;
        c->rem.content_len = 0;
        send_error_reply(c, 413, "Request Entity Too Large");
        return;
    }
    dispatch_request(c);
}

void connection_close(struct connection* c) {
    stop_stream(&c->loc);
    stop_stream(&c->rem);
    ll_del(&c->link);
    c->worker->num_conns.fetch_sub(1);
    free_request(c);
    io_free(&c->loc.io);
    io_free(&c->rem.io);
    std::free(c);
}

bool connection_finish(struct connection* c) {
    write_access_log(c);
    if (c->loc.io_class != nullptr) stop_stream(&c->loc);
    const struct vec* conn_hdr = &c->ch.connection;
    bool close_asked = conn_hdr->len > 4 && strncasecmp(conn_hdr->ptr, "close", 5) == 0;
    // The body of a request answered with an error is still on its way: it
    // must not be read as the next request.
    bool keep_alive = c->major == 1 && c->minor == 1 && !close_asked && c->loc.content_len > 0 &&
                      !c->close_after && !body_declared(c) && !(c->rem.flags & FLAG_CLOSED);
    if (keep_alive) {
        reset_for_next_request(c);
        return false;
    }
    connection_close(c);
    return true;
}

bool serve_connection(struct connection* c, bool remote_readable) {
    serve_outcome r = serve_once(c, remote_readable);
    // After a keep-alive reset a pipelined request may wait in the buffer:
    // served at once, one after another (no recursion however many there are).
    while (r == SERVE_NEXT_REQUEST && io_data_len(&c->rem.io) > 0) r = serve_once(c, false);
    return r == SERVE_FREED;
}

void worker_poll(struct worker* w, int milliseconds) {
    httpd_current_time.store(time(nullptr));
    fd_set rs, ws;
    FD_ZERO(&rs);
    FD_ZERO(&ws);
    int max_fd = -1;
    add_worker_sets(w, &rs, &ws, &max_fd, &milliseconds);
    struct timeval tv = {milliseconds / 1000, (milliseconds % 1000) * 1000};
    if (select(max_fd + 1, &rs, &ws, nullptr, &tv) < 0) return;
    serve_worker(w, &rs);
}

void httpd_poll(struct server_ctx* ctx, int milliseconds) {
    httpd_current_time.store(time(nullptr));
    fd_set rs, ws;
    FD_ZERO(&rs);
    FD_ZERO(&ws);
    int max_fd = -1;
    struct ll* node;
    for (node = ctx->listeners.next; node != &ctx->listeners; node = node->next) {
        struct listener* l = LL_ENTRY(node, struct listener, link);
        FD_SET(l->sock, &rs);
        if (l->sock > max_fd) max_fd = l->sock;
    }
    struct worker* polled = polled_worker(ctx);
    if (polled != nullptr) add_worker_sets(polled, &rs, &ws, &max_fd, &milliseconds);
    struct timeval tv = {milliseconds / 1000, (milliseconds % 1000) * 1000};
    if (select(max_fd + 1, &rs, &ws, nullptr, &tv) < 0) return;

    // The connections already open first, then at most
    // HTTPD_ACCEPTS_PER_POLL new ones a listener: a client that has sent its
    // request is answered before the server takes on the handshakes of
    // whoever connected since. Connections that wait for their turn wait in
    // the kernel's accept queue, not half-served in the server, and each
    // cycle stays short however many clients connect at once.
    if (polled != nullptr) serve_worker(polled, &rs);
    for (node = ctx->listeners.next; node != &ctx->listeners; node = node->next) {
        struct listener* l = LL_ENTRY(node, struct listener, link);
        if (!FD_ISSET(l->sock, &rs)) continue;
        for (int accepted = 0; accepted < HTTPD_ACCEPTS_PER_POLL; ++accepted) {
            struct sockaddr_storage sa;
            socklen_t len = sizeof sa;
            // Close-on-exec from the start: with worker threads a handler may
            // fork while the polling thread accepts.
            int sock = accept4(l->sock, reinterpret_cast<struct sockaddr*>(&sa), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (sock < 0) break;
            if (sock >= HTTPD_MAX_FD) {
                elog(E_LOG, nullptr, "ctx %p: discarding socket %d, too busy", static_cast<void*>(ctx), sock);
                close(sock);
            } else if (!acl_allows(ctx, &sa)) {
                char text[INET6_ADDRSTRLEN];
                address_text(&sa, text, sizeof text);
                elog(E_LOG, nullptr, "%s is not allowed to connect", text);
                close(sock);
            } else {
                hand_socket(ctx, sock, l->is_ssl, &sa, len);
            }
        }
    }
}

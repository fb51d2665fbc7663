// The server's core: the context with its option table, start-up from an
// argument list, the listeners, the workers with their control channels, the
// server's log, and the tear-down. The poll loop and the connections are in
// connection.cpp, registrations and handler calls in dispatch.cpp.
//
// The web interface sets only ports and the ssl_* options; the other setters
// (acl, uid, inetd, the logs, threads) serve other users of the server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "httpd/httpd_private.h"

// Read by elog for the date of an error log line, possibly from a worker thread, hence atomic.
// httpd_init stores the first real time only after the setters have run.
std::atomic<time_t> httpd_current_time{0};

namespace {

// Declared ahead of their bodies because options_table below needs their addresses.
void set_ports(struct server_ctx* ctx, const char* value);
void set_inetd(struct server_ctx* ctx, const char* value);
void set_uid(struct server_ctx* ctx, const char* value);
void set_access_log(struct server_ctx* ctx, const char* value);
void set_error_log(struct server_ctx* ctx, const char* value);
void set_acl(struct server_ctx* ctx, const char* value);
void set_threads(struct server_ctx* ctx, const char* value);

// A row's position is also the option's index in ctx->options, the one the OPT_ constants use, so
// the rows and those constants must stay in the same order.
struct option_row {
    const char* name;
    const char* description;
    // With null here the option stays null until the argument list gives it, and its setter is
    // then not called.
    const char* default_value;
    // httpd_init calls this once the whole argument list is stored, with a value that is never
    // null. A null setter means that the value is only kept in ctx->options, where other code may
    // read it, as ssl_setup does with the ssl_* options.
    void (*setter)(struct server_ctx* ctx, const char* value);
};

// The options that configure file-system serving, CGI and password files
// are accepted and kept but never read: this server serves only handlers.
// cfg_uri would register a page that changes these options from the network
// without a login; the server has no such page and the option is only kept.
const struct option_row options_table[NUM_OPTIONS] = {
    {"root", "\tWeb root directory", ".", nullptr},
    {"index_files", "Index files", "index.html,index.htm,index.php,index.cgi", nullptr},
    {"ssl_cert", "SSL certificate file", nullptr, nullptr},
    {"ssl_protocols", "SSL protocols (if empty, enable all except SSLv2 and SSLv3)", "", nullptr},
    {"ssl_ciphers", "SSL ciphers list", "HIGH:!aNULL:!MD5", nullptr},
    {"ports", "Listening ports", "80", set_ports},
    {"dir_list", "Directory listing", "yes", nullptr},
    {"cfg_uri", "Config uri", nullptr, nullptr},
    {"protect", "URI to htpasswd mapping", nullptr, nullptr},
    {"cgi_ext", "CGI extensions", "cgi,pl,php", nullptr},
    {"cgi_interp", "CGI interpreter", nullptr, nullptr},
    {"cgi_env", "Additional CGI env vars", nullptr, nullptr},
    {"ssi_ext", "SSI extensions", "shtml,shtm", nullptr},
    {"auth_realm", "Authentication domain name", "localhost", nullptr},
    {"auth_gpass", "Global passwords file", nullptr, nullptr},
    {"auth_PUT", "PUT,DELETE auth file", nullptr, nullptr},
    {"inetd", "Inetd mode", "no", set_inetd},
    {"uid", "\tRun as user", nullptr, set_uid},
    {"access_log", "Access log file", nullptr, set_access_log},
    {"error_log", "Error log file", nullptr, set_error_log},
    {"mime_types", "Additional mime types list", nullptr, nullptr},
    {"aliases", "Path=URI mappings", nullptr, nullptr},
    {"acl", "\tAllow/deny IP addresses/subnets", nullptr, set_acl},
    {"threads", "Number of worker threads", "1", set_threads},
};

// The copy comes from malloc and belongs to ctx->options: httpd_init frees it when an argument
// replaces it, httpd_fini at the end. Callers need no null check, since a failed copy ends the
// process.
char* copy_text(const char* s) {
    char* p = strdup(s);
    if (p == nullptr) elog(E_FATAL, nullptr, "cannot copy string to buffer");
    return p;
}

// Keeps the descriptor from being inherited by a program started with exec.
void set_cloexec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

[[noreturn]] void usage(const char* prog) {
    std::fprintf(stderr, "Usage: %s [-option value ...]\n", prog);
    for (const option_row& o : options_table) {
        // The tab that opens some descriptions lines up the short names: with stops every 8
        // columns "  -uid" needs two tabs to reach column 16, "  -ports" only one.
        std::fprintf(stderr, "  -%s\t%s", o.name, o.description);
        if (o.default_value != nullptr) std::fprintf(stderr, " (default: %s)", o.default_value);
        std::fputc('\n', stderr);
    }
    _exit(1);
}

// Takes the name without its dash and compares it exactly, case included. The result indexes both
// options_table and ctx->options.
int find_option(const char* name) {
    for (int i = 0; i < NUM_OPTIONS; ++i)
        if (std::strcmp(options_table[i].name, name) == 0) return i;
    return -1;
}

// Listeners.

void free_listeners(struct server_ctx* ctx) {
    struct ll *node, *tmp;
    LL_FOREACH_SAFE(&ctx->listeners, node, tmp) {
        struct listener* l = LL_ENTRY(node, struct listener, link);
        // Unlinked before the free, because the link lies inside the listener's own memory.
        ll_del(&l->link);
        close(l->sock);
        std::free(l);
    }
}

// A socket on the wildcard address of both families where the host has
// IPv6 (V6ONLY off), else on IPv4's.
int open_listening_port(int port) {
    // Only a failure to create the IPv6 socket leads to the IPv4 branch; a later failure, such as
    // in bind, ends the process.
    int sock = socket(AF_INET6, SOCK_STREAM, 0);
    struct sockaddr_storage ss;
    socklen_t len;
    // Zeroes the address fields that neither branch sets, such as the IPv6 scope id.
    std::memset(&ss, 0, sizeof ss);
    if (sock >= 0) {
        int off = 0;
        // A failure here is logged and start-up goes on: the socket then keeps the system's
        // default for IPv4 clients.
        if (setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)
            elog(E_LOG, nullptr, "Unable to set socket option IPV6_V6ONLY to the listener, %s", std::strerror(errno));
        struct sockaddr_in6* sin6 = reinterpret_cast<struct sockaddr_in6*>(&ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_addr = in6addr_any;
        sin6->sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof *sin6;
    } else {
        sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (sock < 0) {
            elog(E_LOG, nullptr, "open_listening_port(%d): %s", port, std::strerror(errno));
            elog(E_FATAL, nullptr, "cannot open port %d", port);
        }
        struct sockaddr_in* sin = reinterpret_cast<struct sockaddr_in*>(&ss);
        sin->sin_family = AF_INET;
        sin->sin_addr.s_addr = htonl(INADDR_ANY);
        sin->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof *sin;
    }
    int on = 1;
    // The order counts: SO_REUSEADDR must be set before bind to have an effect, and it lets a
    // restarted server bind while old connections of the port are still in TIME_WAIT. A descriptor
    // of HTTPD_MAX_FD or more is refused although the socket itself works.
    if (set_non_blocking(sock) != 0 || setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(sock, reinterpret_cast<struct sockaddr*>(&ss), len) != 0 ||
        listen(sock, HTTPD_LISTEN_BACKLOG) != 0 || sock >= HTTPD_MAX_FD) {
        // Saved before close, which may change errno. A descriptor that is too high sets no errno,
        // so EMFILE stands in for it.
        int e = sock >= HTTPD_MAX_FD ? EMFILE : errno;
        close(sock);
        elog(E_LOG, nullptr, "open_listening_port(%d): %s", port, std::strerror(e));
        elog(E_FATAL, nullptr, "cannot open port %d", port);
    }
    set_cloexec(sock);
    return sock;
}

// One item of the ports list: "443s" gives port 443, where strtol stops, and the final "s" asks
// for TLS. An item without a leading number, or with a negative one, becomes port 0, for which the
// kernel picks a free port.
void add_listener(struct server_ctx* ctx, const char* item) {
    char* end;
    long port = std::strtol(item, &end, 10);
    if (end == item || port < 0) port = 0;
    // Needs an item of at least one character, which for_each_item guarantees.
    int is_ssl = item[std::strlen(item) - 1] == 's';
    if (port > 65535) elog(E_FATAL, nullptr, "cannot open port %ld", port);
    // httpd_init runs ssl_setup before the setters, so a null context here means that no ssl_cert
    // was given.
    if (is_ssl && ctx->ssl_ctx == nullptr)
        elog(E_FATAL, nullptr, "cannot add SSL socket, please specify certificate file");
    int sock = open_listening_port(static_cast<int>(port));
    struct listener* l = static_cast<struct listener*>(std::calloc(1, sizeof *l));
    if (l == nullptr) elog(E_FATAL, nullptr, "cannot allocate listener");
    l->sock = sock;
    l->is_ssl = is_ssl;
    l->ctx = ctx;
    ll_append(&ctx->listeners, &l->link);
}

void set_ports(struct server_ctx* ctx, const char* value) {
    // The new list replaces the old one, whose sockets are closed first so that a port named in
    // both can be bound again.
    free_listeners(ctx);
    // Inetd mode serves standard input instead of listening.
    if (is_true(ctx->options[OPT_INETD])) return;
    for_each_item(value, add_listener, ctx);
}

// Workers.

// A connected pair of loopback TCP sockets; both -1 when a step fails.
void make_control_channel(int ctl[2]) {
    // Both start at -1 so that the failure branch can tell which sockets were opened, whatever
    // step stopped the chain.
    ctl[0] = ctl[1] = -1;
    int lsn = socket(AF_INET, SOCK_STREAM, 0);
    if (lsn < 0) return;
    struct sockaddr_in sin;
    std::memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    // The port is still 0 here, so the kernel chooses one and getsockname reads it back for
    // connect. One thread can do both ends: the kernel completes the connection into the listen
    // queue before accept is called. Non-blocking mode comes afterwards, so that connect and
    // accept simply wait for their result.
    if (bind(lsn, reinterpret_cast<struct sockaddr*>(&sin), len) == 0 && listen(lsn, 1) == 0 &&
        getsockname(lsn, reinterpret_cast<struct sockaddr*>(&sin), &len) == 0 &&
        (ctl[0] = socket(AF_INET, SOCK_STREAM, 0)) >= 0 &&
        connect(ctl[0], reinterpret_cast<struct sockaddr*>(&sin), len) == 0 &&
        (ctl[1] = accept(lsn, nullptr, nullptr)) >= 0 && set_non_blocking(ctl[0]) == 0 &&
        set_non_blocking(ctl[1]) == 0 && ctl[0] < HTTPD_MAX_FD && ctl[1] < HTTPD_MAX_FD) {
        set_cloexec(ctl[0]);
        set_cloexec(ctl[1]);
    } else {
        if (ctl[0] >= 0) close(ctl[0]);
        if (ctl[1] >= 0) close(ctl[1]);
        ctl[0] = ctl[1] = -1;
    }
    // The listening socket served only to make the pair; the two connected ends live on without
    // it.
    close(lsn);
}

// Polls until free_worker sets exit_flag, then closes the connections on the same thread that
// served them.
void* worker_thread(void* arg) {
    struct worker* w = static_cast<struct worker*>(arg);
    while (!w->exit_flag.load()) worker_poll(w, HTTPD_WORKER_WAIT_MS);
    struct ll *node, *tmp;
    LL_FOREACH_SAFE(&w->connections, node, tmp) connection_close(LL_ENTRY(node, struct connection, link));
    return nullptr;
}

// Without a thread of its own the worker is marked as polled and nothing here runs it: worker_poll
// has to be called from outside.
void add_worker(struct server_ctx* ctx, bool own_thread) {
    struct worker* w = new (std::nothrow) worker();
    if (w == nullptr) elog(E_FATAL, nullptr, "Cannot allocate worker");
    ll_init(&w->connections);
    w->ctx = ctx;
    w->polled = !own_thread;
    // A failure leaves both ends at -1 and the worker is used all the same. free_worker then
    // cannot wake its thread, which sees exit_flag only when its current worker_poll returns.
    make_control_channel(w->ctl);
    ll_append(&ctx->workers, &w->link);
    if (own_thread) {
        // Comes after the list, the context and the channel are set, since the new thread uses the
        // worker at once.
        if (pthread_create(&w->thread, nullptr, worker_thread, w) != 0)
            elog(E_FATAL, nullptr, "Cannot allocate worker");
        // Set only once the thread exists: free_worker joins on the strength of this flag.
        w->has_thread = 1;
    }
}

// Stops a worker's thread, ends its connections and frees it.
void free_worker(struct worker* w) {
    ll_del(&w->link);
    if (w->has_thread) {
        // Set before the shutdown below, so that the thread finds it when it wakes.
        w->exit_flag.store(1);
        // The end of the control channel wakes the thread's wait.
        if (w->ctl[0] >= 0) shutdown(w->ctl[0], SHUT_WR);
        // The thread must be gone before the worker's sockets are closed and its memory is
        // deleted.
        pthread_join(w->thread, nullptr);
    }
    struct ll *node, *tmp;
    // A polled worker has no thread that closed its connections on the way out, so it happens
    // here.
    LL_FOREACH_SAFE(&w->connections, node, tmp) connection_close(LL_ENTRY(node, struct connection, link));
    if (w->ctl[0] >= 0) close(w->ctl[0]);
    if (w->ctl[1] >= 0) close(w->ctl[1]);
    delete w;
}

// With 1, a single existing worker is kept, while several are all freed and replaced by one polled
// worker. Above 1, threads are added up to n and none is removed: with 2 workers, "4" adds two;
// with 4 workers, "2" changes nothing. Zero, a negative number or plain text does nothing here,
// and httpd_init then adds the one worker.
void set_threads(struct server_ctx* ctx, const char* value) {
    int n = std::atoi(value);
    int existing = 0;
    struct ll *node, *tmp;
    LL_FOREACH_SAFE(&ctx->workers, node, tmp) existing++;
    if (n == 1) {
        if (existing > 1) LL_FOREACH_SAFE(&ctx->workers, node, tmp) free_worker(LL_ENTRY(node, struct worker, link));
        if (ll_empty(&ctx->workers)) add_worker(ctx, false);
    } else if (n > 1) {
        for (; existing < n; ++existing) add_worker(ctx, true);
    }
}

// The other setters.

void set_inetd(struct server_ctx* ctx, const char* value) {
    // Applied at the end of httpd_init, once a worker exists; the ports
    // setter has already left the listeners out.
}

// Each failure is fatal, so the server never goes on with only part of the new identity.
void set_uid(struct server_ctx* ctx, const char* value) {
    struct passwd* pw = getpwnam(value);
    if (pw == nullptr) elog(E_FATAL, nullptr, "%s: unknown user [%s]", "set_uid", value);
    // The supplementary groups go too: root's would stay with the process.
    if (initgroups(value, pw->pw_gid) != 0)
        elog(E_FATAL, nullptr, "%s: initgroups(%s): %s", "set_uid", value, std::strerror(errno));
    // The user id has to change last: once root is given up, the process may no longer change its
    // groups.
    if (setgid(pw->pw_gid) != 0) elog(E_FATAL, nullptr, "%s: setgid(%s): %s", "set_uid", value, std::strerror(errno));
    if (setuid(pw->pw_uid) != 0) elog(E_FATAL, nullptr, "%s: setuid(%s): %s", "set_uid", value, std::strerror(errno));
}

FILE* open_log(const char* path) {
    // Appends, so a restart keeps the earlier lines; the "e" sets close-on-exec.
    FILE* fp = std::fopen(path, "ae");
    if (fp == nullptr) elog(E_FATAL, nullptr, "cannot open log file %s: %s", path, std::strerror(errno));
    return fp;
}

void set_access_log(struct server_ctx* ctx, const char* value) {
    // No closed file stays in the context: open_log either returns a new one or ends the process.
    if (ctx->access_log != nullptr) std::fclose(ctx->access_log);
    ctx->access_log = open_log(value);
}

void set_error_log(struct server_ctx* ctx, const char* value) {
    if (ctx->error_log != nullptr) std::fclose(ctx->error_log);
    ctx->error_log = open_log(value);
}

// A decimal number of at most max, read from *p; false when there is none.
bool read_number(const char** p, unsigned int max, unsigned int* out) {
    const char* s = *p;
    // Reading stops as soon as v exceeds max, so a long run of digits cannot overflow. The value
    // is then reported as max + 1 and the remaining digits are skipped: "300" with max 255 yields
    // 256. The caller can thus tell a number out of range from text that is no number.
    unsigned long v = 0;
    while (*s >= '0' && *s <= '9' && v <= max) v = v * 10 + static_cast<unsigned>(*s++ - '0');
    // Without a digit, *p and *out stay as they were.
    if (s == *p) return false;
    *out = v > max ? max + 1 : static_cast<unsigned int>(v);
    while (*s >= '0' && *s <= '9') ++s;
    *p = s;
    return true;
}

void add_acl_entry(struct server_ctx* ctx, const char* item) {
    const char* p = item + 1;
    unsigned int octets[4], mask = 32;
    bool shape = item[0] != '\0';
    for (int i = 0; i < 4 && shape; ++i) {
        shape = read_number(&p, 255, &octets[i]);
        // A dot must follow each of the first three octets; what follows the fourth is checked
        // after the loop.
        if (shape && i < 3) shape = *p++ == '.';
    }
    if (shape && *p == '/') {
        ++p;
        shape = read_number(&p, 32, &mask);
    }
    // Checked before the octets are looked at, because a bad shape may leave some of them unset.
    // Text after the address or the mask fails here too.
    if (!shape || *p != '\0') elog(E_FATAL, nullptr, "[%s]: subnet must be [+|-]x.x.x.x[/x]", item);
    if (item[0] != '+' && item[0] != '-') elog(E_FATAL, nullptr, "flag must be + or -: [%s]", item);
    for (unsigned int o : octets)
        if (o > 255) elog(E_FATAL, nullptr, "bad ip address: [%s]", item);
    if (mask > 32) elog(E_FATAL, nullptr, "bad subnet mask: %u [%s]", mask, item);
    struct acl_entry* e = static_cast<struct acl_entry*>(std::calloc(1, sizeof *e));
    if (e == nullptr) elog(E_FATAL, nullptr, "cannot allocate acl entry");
    e->ip = octets[0] << 24 | octets[1] << 16 | octets[2] << 8 | octets[3];
    // Length 0 is a case of its own because shifting a 32-bit value by 32 is undefined. A length
    // of 8 shifts by 24 and gives 0xff000000; mask 0 matches every address.
    e->mask = mask == 0 ? 0 : 0xffffffffu << (32 - mask);
    e->flag = item[0];
    // Appended in the order written, which matters since the last matching entry decides.
    ll_append(&ctx->acl, &e->link);
}

// Adds to the entries already in the list rather than replacing them.
void set_acl(struct server_ctx* ctx, const char* value) { for_each_item(value, add_acl_entry, ctx); }

// The link sits link_offset bytes into its entry, so subtracting that gives the address that the
// allocation returned. Only the entry itself is freed, which is why httpd_fini has its own loop
// for registrations, each of which owns a uri.
void free_list(struct ll* head, size_t link_offset) {
    struct ll *node, *tmp;
    LL_FOREACH_SAFE(head, node, tmp) {
        ll_del(node);
        std::free(reinterpret_cast<char*>(node) - link_offset);
    }
}

}  // namespace

int set_non_blocking(int fd) {
    // The flags are read first so that adding O_NONBLOCK keeps those already set.
    int flags = fcntl(fd, F_GETFL, 0);
    return flags < 0 ? -1 : fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The lists are circular and an empty head points to itself, so appending and removing need no
// null checks. A head must pass through here before any other use.
void ll_init(struct ll* head) { head->prev = head->next = head; }

void ll_append(struct ll* head, struct ll* node) {
    // head->prev, the old last node, is read here and again two lines down, so it may be
    // overwritten only at the end.
    node->prev = head->prev;
    node->next = head;
    head->prev->next = node;
    head->prev = node;
}

void ll_del(struct ll* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    // A removed node points to itself, so removing it again touches nothing else.
    node->prev = node->next = node;
}

// Only these lower-case spellings count; null and anything else, "Yes" included, are false.
bool is_true(const char* value) {
    return value != nullptr && (std::strcmp(value, "1") == 0 || std::strcmp(value, "yes") == 0 ||
                                std::strcmp(value, "true") == 0 || std::strcmp(value, "on") == 0);
}

// Calls fn for each non-empty item: ",80, 443s" yields "80" and "443s", an empty list nothing. The
// item is freed after the call, so fn must copy what it wants to keep.
void for_each_item(const char* list, void (*fn)(struct server_ctx*, const char* item), struct server_ctx* ctx) {
    static const char separators[] = ", \t";
    const char* p = list;
    for (;;) {
        p += std::strspn(p, separators);
        size_t n = std::strcspn(p, separators);
        // Separators were just skipped, so a length of 0 can only mean the end of the list.
        if (n == 0) break;
        char* item = strndup(p, n);
        if (item == nullptr) elog(E_FATAL, nullptr, "cannot copy string to buffer");
        fn(ctx, item);
        std::free(item);
        p += n;
    }
}

bool acl_allows(struct server_ctx* ctx, const struct sockaddr_storage* sa) {
    if (ll_empty(&ctx->acl)) return true;
    unsigned int ip;
    if (sa->ss_family == AF_INET) {
        ip = ntohl(reinterpret_cast<const struct sockaddr_in*>(sa)->sin_addr.s_addr);
    } else if (sa->ss_family == AF_INET6 &&
               IN6_IS_ADDR_V4MAPPED(&reinterpret_cast<const struct sockaddr_in6*>(sa)->sin6_addr)) {
        // An IPv4 client of an IPv6 listener shows up as ::ffff:a.b.c.d, with its IPv4 address in
        // the last four bytes.
        const unsigned char* b = reinterpret_cast<const struct sockaddr_in6*>(sa)->sin6_addr.s6_addr;
        ip = static_cast<unsigned>(b[12]) << 24 | b[13] << 16 | b[14] << 8 | b[15];
    } else {
        // The list names IPv4 networks only: a client it cannot place does
        // not pass a list that denies.
        return false;
    }
    char flag = '+';
    struct ll* node;
    for (node = ctx->acl.next; node != &ctx->acl; node = node->next) {
        struct acl_entry* e = LL_ENTRY(node, struct acl_entry, link);
        if ((ip & e->mask) == (e->ip & e->mask)) flag = e->flag;
    }
    return flag == '+';
}

// Without a connection the message goes to stderr only, in inetd mode too; with one it also goes
// to the error log if that is open. With E_FATAL the call does not return, and callers rely on
// this by going on without a check.
void elog(int flags, struct connection* c, const char* format, ...) {
    char msg[HTTPD_LOG_LINE + 1];
    va_list ap;
    va_start(ap, format);
    // A message longer than the buffer is cut, not overrun.
    std::vsnprintf(msg, sizeof msg, format, ap);
    va_end(ap);
    struct server_ctx* ctx = c != nullptr ? c->ctx : nullptr;
    // In inetd mode the standard streams may be the client's socket.
    if (ctx == nullptr || !is_true(ctx->options[OPT_INETD])) std::fprintf(stderr, "%s\n", msg);
    if (ctx != nullptr && ctx->error_log != nullptr) {
        char date[64], line[HTTPD_LOG_LINE + 1];
        time_t now = httpd_current_time.load();
        struct tm tm;
        // localtime_r fills the caller's own tm, since several worker threads may log at the same
        // time.
        std::strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y", localtime_r(&now, &tm));
        // Cut at the line limit on purpose.
        if (std::snprintf(line, sizeof line, "[%s] [error] [client %s] \"%s\" %s", date, c->remote_addr,
                          c->request != nullptr ? c->request : "-", msg) < 0)
            line[0] = '\0';
        std::fprintf(ctx->error_log, "%s\n", line);
        // Flushed line by line, because the _exit below would drop whatever is still buffered.
        std::fflush(ctx->error_log);
    }
    if (flags & E_FATAL) {
        std::fflush(stderr);
        // Not exit(): in a forked child that would run the parent's
        // destructors and flush its buffered output a second time.
        _exit(1);
    }
}

// Builds the context in a fixed order: list heads, defaults, arguments, TLS, setters, then a
// worker if there is none yet. All arguments are stored before anything acts on them, so their
// order on the command line does not matter. Errors end the process; the result is never null.
struct server_ctx* httpd_init(int argc, const char* const* argv) {
    struct server_ctx* ctx = static_cast<struct server_ctx*>(std::calloc(1, sizeof *ctx));
    if (ctx == nullptr) elog(E_FATAL, nullptr, "cannot allocate server context");
    ll_init(&ctx->registered_uris);
    ll_init(&ctx->acl);
    ll_init(&ctx->protected_uris);
    ll_init(&ctx->error_handlers);
    ll_init(&ctx->listeners);
    ll_init(&ctx->workers);
    for (int i = 0; i < NUM_OPTIONS; ++i)
        if (options_table[i].default_value != nullptr) ctx->options[i] = copy_text(options_table[i].default_value);

    const char* prog = argc > 0 && argv[0] != nullptr ? argv[0] : "httpd";
    // The program name plus pairs of option and value make an odd count: "httpd -ports 8080" has
    // 3.
    if (argc < 1 || argc % 2 == 0) usage(prog);
    for (int i = 1; i < argc; i += 2) {
        const char* name = argv[i];
        if (name == nullptr || argv[i + 1] == nullptr || name[0] != '-') usage(prog);
        int idx = find_option(name + 1);
        if (idx < 0) elog(E_FATAL, nullptr, "no such option: [%s]", name + 1);
        // Drops the default or an earlier value, so the last of a repeated option wins.
        std::free(ctx->options[idx]);
        ctx->options[idx] = copy_text(argv[i + 1]);
    }

    // Must precede the setters: add_listener refuses a TLS port while ctx->ssl_ctx is null.
    if (ctx->options[OPT_SSL_CERT] != nullptr) ssl_setup(ctx);
    // Setters run in table order, and that order matters: ports are bound before uid gives up
    // root, which low ports may need, while the log files are opened and the worker threads
    // started as the new user.
    for (int i = 0; i < NUM_OPTIONS; ++i)
        if (options_table[i].setter != nullptr && ctx->options[i] != nullptr)
            options_table[i].setter(ctx, ctx->options[i]);

    httpd_current_time.store(time(nullptr));
    // localtime_r, which elog uses, is not required to load the time zone itself.
    tzset();
    // Whatever threads said, one worker at least: without one nothing is served.
    if (ll_empty(&ctx->workers)) add_worker(ctx, false);
    if (is_true(ctx->options[OPT_INETD])) hand_socket(ctx, STDIN_FILENO, 0);
    return ctx;
}

// Accepts null. The workers go first, because their threads and connections still use the
// registrations, the logs and the TLS context that are freed after them.
void httpd_fini(struct server_ctx* ctx) {
    if (ctx == nullptr) return;
    struct ll *node, *tmp;
    LL_FOREACH_SAFE(&ctx->workers, node, tmp) free_worker(LL_ENTRY(node, struct worker, link));
    LL_FOREACH_SAFE(&ctx->registered_uris, node, tmp) {
        struct registration* r = LL_ENTRY(node, struct registration, link);
        ll_del(node);
        std::free(r->uri);
        std::free(r);
    }
    free_list(&ctx->acl, offsetof(struct acl_entry, link));
    free_list(&ctx->error_handlers, offsetof(struct error_handler, link));
    free_listeners(ctx);
    // Taken by reference so that the null is written into the context's own array.
    for (char*& option : ctx->options) {
        std::free(option);
        option = nullptr;
    }
    if (ctx->access_log != nullptr) std::fclose(ctx->access_log);
    if (ctx->error_log != nullptr) std::fclose(ctx->error_log);
    // Also called when TLS was never set up: SSL_CTX_free ignores null.
    ssl_free_ctx(ctx);
    std::free(ctx);
}

// The counters are read one after another while worker threads may change them, so the sum is a
// snapshot and not an exact count.
int httpd_num_connections(struct server_ctx* ctx) {
    int n = 0;
    struct ll* node;
    for (node = ctx->workers.next; node != &ctx->workers; node = node->next)
        n += LL_ENTRY(node, struct worker, link)->num_conns.load() + LL_ENTRY(node, struct worker, link)->num_handed.load();
    return n;
}

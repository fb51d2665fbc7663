#pragma once
// The server's records and the functions its parts share: the context and
// its options (server.cpp), connections, streams and request parsing
// (connection.cpp), registrations and the handler calls (dispatch.cpp), and
// the stream classes (io_socket.cpp, io_ssl.cpp). Programs include httpd.h;
// the stream classes and the tests include this too.
//
// Ownership: the context owns its lists (each entry a separate heap block,
// freed by httpd_fini); a worker owns its connections; a connection owns its
// two buffers, its request and URI copies and, through its remote stream's
// class, the client socket. Nothing here is shared between threads except
// what is marked so.
#include <netinet/in.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <ctime>

#include "httpd/httpd.h"
#include "httpd/io.h"

struct ssl_ctx_st;   // OpenSSL's SSL_CTX
struct ssl_st;       // OpenSSL's SSL
struct evp_pkey_st;  // OpenSSL's EVP_PKEY

// Limits, each in one place.
constexpr int HTTPD_IDLE_SECONDS = 3600;       // no read or write on a connection
constexpr int HTTPD_HEAD_SECONDS = 30;         // from the first byte of a head to its end
constexpr int HTTPD_BODY_SECONDS = 30;         // between two pieces of a declared body
constexpr int HTTPD_MAX_CONNECTIONS = 256;     // over all workers
constexpr int HTTPD_MIN_HEAD = 16;             // a shorter head is no request
constexpr size_t HTTPD_MAX_PATH = 16382;       // decoded, squeezed request path
constexpr int HTTPD_MAX_FD = FD_SETSIZE;       // select's fixed descriptor sets
constexpr int HTTPD_LISTEN_BACKLOG = 128;
constexpr int HTTPD_ACCEPTS_PER_POLL = 1;      // per listener and poll cycle
constexpr int HTTPD_WORKER_WAIT_MS = 10000;    // a worker thread's poll
constexpr size_t HTTPD_LOG_LINE = 16383;       // error-log lines are cut here

// Intrusive doubly linked list: a record embeds an ll and is found from it
// with LL_ENTRY. An empty list points at itself.
struct ll {
    struct ll* prev;
    struct ll* next;
};
#define LL_ENTRY(node, type, member) (reinterpret_cast<type*>(reinterpret_cast<char*>(node) - offsetof(type, member)))
#define LL_FOREACH_SAFE(head, node, tmp) \
    for ((node) = (head)->next, (tmp) = (node)->next; (node) != (head); (node) = (tmp), (tmp) = (node)->next)
void ll_init(struct ll* head);
void ll_append(struct ll* head, struct ll* node);
void ll_del(struct ll* node);
inline bool ll_empty(const struct ll* head) { return head->next == head; }

// Options, in the order of the table in server.cpp (the order their setters
// run in).
enum option_index {
    OPT_ROOT,
    OPT_INDEX_FILES,
    OPT_SSL_CERT,
    OPT_SSL_PROTOCOLS,
    OPT_SSL_CIPHERS,
    OPT_PORTS,
    OPT_DIR_LIST,
    OPT_CFG_URI,
    OPT_PROTECT,
    OPT_CGI_EXT,
    OPT_CGI_INTERP,
    OPT_CGI_ENV,
    OPT_SSI_EXT,
    OPT_AUTH_REALM,
    OPT_AUTH_GPASS,
    OPT_AUTH_PUT,
    OPT_INETD,
    OPT_UID,
    OPT_ACCESS_LOG,
    OPT_ERROR_LOG,
    OPT_MIME_TYPES,
    OPT_ALIASES,
    OPT_ACL,
    OPT_THREADS,
    NUM_OPTIONS
};

struct server_ctx {
    struct ssl_ctx_st* ssl_ctx;  // null without a certificate (io_ssl.cpp)
    struct ll registered_uris;   // struct registration, in registration order
    struct ll acl;               // struct acl_entry
    struct ll protected_uris;    // never filled: the server reads no password files
    struct ll error_handlers;    // struct error_handler
    struct ll listeners;         // struct listener
    struct ll workers;           // struct worker
    char* options[NUM_OPTIONS];  // heap copies or null
    FILE* access_log;
    FILE* error_log;
};

struct listener {
    struct ll link;
    int sock;
    int is_ssl;
    struct server_ctx* ctx;
};

struct worker {
    struct ll link;
    struct ll connections;           // struct connection; touched only by the serving thread
    std::atomic<int> num_conns;      // read by the polling thread to hand out sockets
    std::atomic<int> num_handed;     // sockets sent through ctl and not yet taken
    struct server_ctx* ctx;
    int ctl[2];                      // [0] written by the polling thread, [1] read by the worker
    std::atomic<int> exit_flag;
    int polled;                      // served by the polling thread itself, no thread of its own
    int has_thread;
    pthread_t thread;
    char ctl_buf[12];                // a control message read in pieces
    int ctl_len;
};

struct acl_entry {
    struct ll link;
    unsigned int ip;    // host order
    unsigned int mask;  // host order
    char flag;          // '+' allow, '-' deny
};

struct registration {
    struct ll link;
    char* uri;
    httpd_handler func;
    void* user_data;
};

struct error_handler {
    struct ll link;
    int status;
    httpd_handler func;
    void* user_data;
};

// Stream flags.
enum {
    FLAG_HEADERS_PARSED = 1,
    FLAG_HANDSHAKE_DONE = 2,
    FLAG_R = 4,
    FLAG_W = 8,
    FLAG_CLOSED = 16,
    FLAG_KEEP_OPEN = 32,     // do not stop when a read or write yields nothing
    FLAG_ALWAYS_READY = 64,  // readable without a descriptor: a handler
    FLAG_SUSPENDED = 128,
    FLAG_BODY_WAIT = 256,    // the handler waits for body bytes: call it when some arrive
    FLAG_INPUT_SEEN = 512,   // the handler left the waiting input unread: offer it again with new bytes
};

struct stream;

// What a stream reads from and writes to. read and write return the bytes
// moved, or -1 with errno (EAGAIN: nothing now, try later).
struct stream_class {
    const char* name;
    int (*read)(struct stream* s, void* buf, size_t len);
    int (*write)(struct stream* s, const void* buf, size_t len);
    void (*close)(struct stream* s);
};

union channel {
    int sock;
    struct {
        int sock;  // same place as the plain socket
        struct ssl_st* ssl;
    } ssl;
    struct {
        httpd_handler func;
        void* user_data;
        void* state;
        int done;  // ARG_END_OF_OUTPUT seen: no ARG_CONNECTION_ERROR call at close
    } emb;
};

struct stream {
    struct connection* conn;
    union channel chan;
    struct io io;
    const struct stream_class* io_class;  // null: nothing to read or write through
    int headers_len;
    size_t content_len;  // bytes expected; 0 when unknown
    unsigned int flags;
};

// A text inside the request head (NUL-terminated there).
struct vec {
    const char* ptr;
    size_t len;
};

struct parsed_headers {
    unsigned long content_length;
    struct vec content_type;
    struct vec user_agent;
    time_t if_modified_since;
    struct vec authorization;
    struct vec referer;
    struct vec cookie;
    struct vec location;
    unsigned long status;
    struct vec range;
    struct vec connection;
    struct vec transfer_encoding;
};

struct connection {
    struct ll link;
    struct worker* worker;
    struct server_ctx* ctx;
    struct sockaddr_storage sa;
    socklen_t salen;
    time_t birth;
    time_t expire;
    int loc_port;
    int status;            // of the reply, when known
    int method;            // index into httpd_methods, -1 before a request line
    char* uri;             // heap copy, cut at "?" and decoded in place by the dispatch
    unsigned int major;
    unsigned int minor;
    char* request;         // heap copy of the head; line ends become NULs
    char* headers;         // first header line inside request
    char* headers_end;     // end of the header lines
    char* query;           // inside uri, or null
    struct parsed_headers ch;
    char* user;            // never set: no authentication in this server
    struct stream loc;     // produces the reply: a handler, or the error text
    struct stream rem;     // the client
    // Bounds on what a client can hold.
    time_t head_start;     // first byte of the current head; 0 while none arrived
    time_t body_progress;  // last body byte of a request that declared one
    size_t scan_pos;       // head bytes already searched for the empty line
    int close_after;       // no keep-alive after this reply
    int is_ssl;            // came through a TLS listener
    char remote_addr[INET6_ADDRSTRLEN];
};

extern const char* const httpd_methods[];
constexpr int HTTPD_NUM_METHODS = 5;

// The server clock, refreshed by every poll cycle.
extern std::atomic<time_t> httpd_current_time;

// server.cpp
enum { E_LOG = 0, E_FATAL = 1 };
void elog(int flags, struct connection* c, const char* format, ...) __attribute__((format(printf, 3, 4)));
bool is_true(const char* value);
int set_non_blocking(int fd);
// Splits a list of items separated by commas and blanks: calls fn with each
// item copied into a NUL-terminated buffer.
void for_each_item(const char* list, void (*fn)(struct server_ctx*, const char* item), struct server_ctx* ctx);
// Whether acl lets addr connect.
bool acl_allows(struct server_ctx* ctx, const struct sockaddr_storage* sa);

// connection.cpp
void add_socket(struct worker* w, int sock, int is_ssl);
// Gives an accepted socket to the worker that serves it, within the bound on
// connections. peer, when given, is the address accept reported, and the
// socket is then already non-blocking and close-on-exec.
void hand_socket(struct server_ctx* ctx, int sock, int is_ssl, const struct sockaddr_storage* peer = nullptr,
                 socklen_t peer_len = 0);
// Makes a connection over an open channel; the caller has set nothing yet.
// Returns null (after logging) when memory is short.
struct connection* connection_new(struct worker* w, const struct sockaddr_storage* sa, socklen_t salen);
// Serves a connection once (and again while pipelined requests wait).
// Returns true when the connection was freed.
bool serve_connection(struct connection* c, bool remote_readable);
// Ends a request: the connection is kept for the next one or freed (true).
bool connection_finish(struct connection* c);
// Ends a connection at once (expiry, tear-down, an eviction): no reply.
void connection_close(struct connection* c);
void read_stream(struct stream* s);
void write_stream(struct stream* from, struct stream* to);
void stop_stream(struct stream* s);
void send_error_reply(struct connection* c, int status, const char* reason);
// Length of the head in data (up to and with its empty line); 0 while
// incomplete, -1 when malformed. *scanned keeps the search's progress.
int get_headers_len(const char* data, size_t len, size_t* scanned);
void parse_http_request(struct connection* c);
// One wait-and-serve cycle over a worker (a worker thread's loop body).
void worker_poll(struct worker* w, int milliseconds);

// dispatch.cpp
extern const struct stream_class io_embedded;
// URL decoding as in paths and form values: "%xx" is that byte, "+" a blank.
// Writes at most dst_len bytes; returns how many. dst may be src.
size_t url_decode(const char* src, size_t src_len, char* dst, size_t dst_len);
// After each "/" or "\", drops the ".", "/" and "\" that follow; returns the new length.
size_t squeeze_path(char* path, size_t len);
bool match_pattern(const char* pattern, const char* path, size_t path_len);
void dispatch_request(struct connection* c);
// Makes the local stream a handler's stream.
void attach_handler(struct connection* c, httpd_handler func, void* user_data);
// The error reply through a registered error handler; false when none.
bool error_handler_reply(struct connection* c, int status);

// io_socket.cpp, io_ssl.cpp
extern const struct stream_class io_socket;
extern const struct stream_class io_ssl;
// The TLS context from the ssl_* options; fatal on failure.
void ssl_setup(struct server_ctx* ctx);
void ssl_free_ctx(struct server_ctx* ctx);
// Makes the connection's remote stream an "ssl" stream over sock and takes
// the first handshake step. Returns -1 (after logging) when that fails; the
// caller then closes the socket.
int ssl_attach(struct connection* c, int sock);
// The built-in Diffie-Hellman group as key parameters (the caller frees
// them), or null when OpenSSL cannot make them.
struct evp_pkey_st* ssl_builtin_dh_params();

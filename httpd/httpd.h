#pragma once
// The built-in HTTP server: what a program that serves pages calls.
//
// A program makes one server with httpd_init, registers a handler function
// per URI pattern, and calls httpd_poll in a loop; httpd_fini frees it all.
// Every reply comes from a handler: the server serves nothing from the file
// system and answers an unregistered URI with 404 itself.
//
// Handlers run on the thread that polls (one worker, the default), one call
// at a time. A handler may be called several times for one request: it
// writes what fits into arg->output, keeps its position in arg->state, and
// sets ARG_END_OF_OUTPUT with the last piece. The server owns the buffers;
// the handler owns whatever it hangs on arg->state and frees it on its last
// call (the one that ends the output, or the one with ARG_CONNECTION_ERROR).
// A handler writes the whole reply, status line and headers included, and
// the connection ends once it has been sent.
//
// No function here throws; start-up failures end the process with exit
// status 1 after a line on standard error.
#include <cstddef>

struct server_ctx;
struct connection;

// A view of a buffer for one handler call: size bytes at data to read (the
// input) or to fill (the output); the handler adds what it consumed or wrote
// to used, which is 0 on entry.
struct handler_buffer {
    char* data;
    int size;
    int used;
};

struct handler_arg {
    struct connection* connection;  // opaque; for httpd_get_env and friends
    void* state;                    // the handler's own, kept between calls; null at first
    void* user_data;                // from httpd_register_uri
    struct handler_buffer input;    // request body bytes received and not yet consumed
    struct handler_buffer output;   // free space of the reply buffer
    unsigned int flags;             // ARG_*
};

enum {
    ARG_END_OF_OUTPUT = 1,     // set by the handler: the reply is complete
    ARG_CONNECTION_ERROR = 2,  // set by the server: the client is gone; only release the state
    ARG_MORE_POST_DATA = 4,    // set by the server: part of the declared body has not arrived yet
    ARG_POST_BUFFER_FULL = 8,  // set by the server: the unconsumed body fills the request buffer
    ARG_SUSPEND = 32,          // set by the handler: call it again only after httpd_wakeup
};

typedef void (*httpd_handler)(struct handler_arg* arg);

// Builds a ready server from "program -option value -option value ...";
// argv[argc] is null. Unknown options and a broken list end the process.
struct server_ctx* httpd_init(int argc, const char* const* argv);
// Ends every connection (a handler that has not finished gets its
// ARG_CONNECTION_ERROR call), closes the listeners and frees the server.
void httpd_fini(struct server_ctx* ctx);
// One cycle: waits at most the given milliseconds for sockets, accepts and
// serves. Returns early when a handler wants to be called again.
void httpd_poll(struct server_ctx* ctx, int milliseconds);

// Appends a registration; the first pattern, in registration order, that
// matches the whole decoded path wins. "*" matches any run of characters,
// "/" included; other characters match themselves (letter case matters).
void httpd_register_uri(struct server_ctx* ctx, const char* uri, httpd_handler handler, void* user_data);

// The value of name in a text "a=1&b=2" (a query string or a form body, not
// NUL-terminated), URL-decoded into dst, cut to dst_size - 1 bytes and
// NUL-terminated. Returns the decoded length, or -1 when name is absent.
int httpd_get_var(const char* name, const char* text, int text_len, char* dst, int dst_size);
// REQUEST_METHOD, REQUEST_URI (decoded path), QUERY_STRING, REMOTE_ADDR,
// HTTPS ("1" over TLS); null for anything else and for REMOTE_USER. The text
// lives as long as the request.
const char* httpd_get_env(struct handler_arg* arg, const char* name);
// The value of the request's first header line of that name (letter case
// ignored), to the end of its line; null when there is none.
const char* httpd_get_header(struct handler_arg* arg, const char* name);
// Appends formatted text to arg->output and adds to its used count. Text
// that does not fit is cut to the free space minus one byte. Returns the
// number of bytes written.
int httpd_printf(struct handler_arg* arg, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Operations the web interface never calls, kept for other users of the
// server:
// The request's HTTP version, as major * 1000 + minor (1001 for HTTP/1.1).
int httpd_get_http_version(struct handler_arg* arg);
// Replies to an error status (404, 400, ...) through a handler instead of
// the built-in text; the connection ends after its reply.
void httpd_register_error_handler(struct server_ctx* ctx, int status, httpd_handler handler,
                                  void* user_data);
// Lets a reply whose handler set ARG_SUSPEND go on. The connection must still
// exist: a handler forgets it once it gets ARG_CONNECTION_ERROR.
void httpd_wakeup(struct connection* conn);
// The number of open connections, over all workers.
int httpd_num_connections(struct server_ctx* ctx);

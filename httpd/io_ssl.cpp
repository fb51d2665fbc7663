// The stream class "ssl" and the server's TLS context: the place where TLS
// joins the server. Until it is built here, a certificate option ends
// start-up, so a TLS port (which needs one) is never opened, and no
// connection is ever given this class.
#include <cerrno>

#include "httpd/httpd_private.h"

namespace {

int ssl_read(struct stream* s, void* buf, size_t len) {
    errno = ENOSYS;
    return -1;
}

int ssl_write(struct stream* s, const void* buf, size_t len) {
    errno = ENOSYS;
    return -1;
}

void ssl_close(struct stream* s) {}

}  // namespace

const struct stream_class io_ssl = {"ssl", ssl_read, ssl_write, ssl_close};

void ssl_setup(struct server_ctx* ctx) {
    elog(E_FATAL, nullptr, "SSL is not supported by this build: cannot use %s", ctx->options[OPT_SSL_CERT]);
}

void ssl_free_ctx(struct server_ctx* ctx) { ctx->ssl_ctx = nullptr; }

int ssl_attach(struct connection* c, int sock) {
    elog(E_LOG, c, "add_socket: SSL_new: %s", "no TLS in this build");
    return -1;
}

// The stream class "socket": a plain TCP connection to the client.
#include <sys/socket.h>
#include <unistd.h>

#include "httpd/httpd_private.h"

namespace {

int socket_read(struct stream* s, void* buf, size_t len) {
    return static_cast<int>(recv(s->chan.sock, buf, len, 0));
}

// MSG_NOSIGNAL: a client gone away is an error to handle, not a SIGPIPE.
int socket_write(struct stream* s, const void* buf, size_t len) {
    return static_cast<int>(send(s->chan.sock, buf, len, MSG_NOSIGNAL));
}

void socket_close(struct stream* s) {
    close(s->chan.sock);
    s->chan.sock = -1;
}

}  // namespace

const struct stream_class io_socket = {"socket", socket_read, socket_write, socket_close};

#pragma once
// The wire between the two processes of the web interface: the backend (the
// installer in web mode) and the web server child, whose pages ask the
// backend one question per page request. A Unix stream socket at a fixed
// path carries one exchange per connection: the child connects, sends one
// framed request, shuts its sending direction, reads the framed answer to
// the end of the stream and closes. A frame is the payload's length in
// decimal digits, one newline and the payload bytes.
//
// This header is all the web server child needs (the client end): it pulls
// in nothing of the backend.
//
// Handles and the representation: every handle of a process shares one
// process-wide representation, made by the first handle with its mode and
// destroyed with the last; a later handle's mode is ignored. The pointer and
// the handle count are plain variables: one thread per process uses the
// transport (the backend's main thread, the child's polling thread).
//
// Trust: the socket file is made owner-only (srw-------). The server end
// takes only connectors whose peer credentials carry its own user id; the
// client end refuses a socket file that is not a socket of its own user with
// mode 0600, and a peer of another user. Frames above maxFrame bytes are
// refused at both ends.
//
// Server end, calling order (the web backend loop): attach the server handle
// before the web server child is forked, so that the socket file exists
// before any page can connect; then per turn sendAnswer for the previous
// request, waitRequest, getRequest. A connection that ends before its frame
// is complete, sends a malformed or oversized frame, or comes from another
// user is dropped, and the wait goes on; the backend keeps serving.
#include <cstddef>
#include <string>

class TiXmlDocument;

class WebUiTransport {
public:
    enum { CLIENT = 0, SERVER = 1 };

    // The fixed path: the child and a restarted backend find the socket by
    // it.
    static const char* const socketPath;  // "/tmp/cadrelle_webui_socket"
    // Seconds waitRequest waits for any activity before it gives up.
    static constexpr int defaultTimeout = 1800;
    // The largest payload either end accepts: 16 MiB.
    static constexpr std::size_t maxFrame = 16u * 1024 * 1024;

    // Thrown by value by waitRequest when nothing happened for the time-out;
    // not an error: the backend ends web mode on it.
    struct timeout {};

    // mode SERVER sets the server end up at once: a stale file at the path
    // is removed, the socket bound owner-only and listened on (backlog 2);
    // failures raise `error` (class 4). Any other mode makes the client end,
    // which opens nothing until a request is sent. timeoutSeconds and path
    // are for tests; the web interface uses the defaults.
    explicit WebUiTransport(int mode, int timeoutSeconds = defaultTimeout,
                            const std::string& path = socketPath);
    // The last handle destroys the representation: the server end closes
    // its sockets and, in the process that made it, removes the socket file
    // (a forked child that unwinds leaves the parent's socket alone).
    ~WebUiTransport();
    WebUiTransport(const WebUiTransport&) = delete;
    WebUiTransport& operator=(const WebUiTransport&) = delete;

    // Client end: one whole exchange; returns the answer's payload. Raises
    // `error` (class 4) when the backend cannot be reached or trusted or the
    // exchange fails, and an internal error when the backend closed without
    // answering.
    std::string request(const std::string& text);

    // Server end: blocks until a whole request has arrived. Throws timeout
    // after the time-out without activity, the user-cancel error when a
    // termination signal arrives meanwhile, and `error` "select: ..." when
    // the wait itself fails.
    void waitRequest();
    // The payload of the last request received.
    std::string getRequest();
    // Prints the answer in compact form and sends it to the client of the
    // last request, then closes that connection. Without such a client (the
    // answer was sent already) it logs a warning and sends nothing.
    void sendAnswer(TiXmlDocument* answer);

    // Each operation raises an internal error when no representation exists
    // (every handle is gone).
    class rep;
    class tcp;

private:
    static rep* rep_;
    static int handles_;
};

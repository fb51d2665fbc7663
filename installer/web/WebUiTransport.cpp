// The local-socket transport of the web interface (see WebUiTransport.h):
// the process-wide representation, its one kind `tcp` (a Unix stream
// socket, named so for the rest of the design), the framing, the server's
// select loop and the client's exchange.
//
// Why the server loop is shaped so: a readable descriptor stays readable at
// the end of the stream, so a connection that ends before its frame is
// complete must be dropped, never read again; and while one exchange is
// open the listening socket is left out of the wait, so a second connector
// waits in the backlog instead of making select return at once, over and
// over.
#include "installer/web/WebUiTransport.h"

#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include <tinyxml.h>

#include "common/base/Log.h"
#include "common/base/error.h"
#include "common/system/Progress.h"
#include "common/system/fileops.h"
#include "installer/web/XmlText.h"

const char* const WebUiTransport::socketPath = "/tmp/cadrelle_webui_socket";
WebUiTransport::rep* WebUiTransport::rep_ = nullptr;
int WebUiTransport::handles_ = 0;

namespace {

// Both ends read what is there in pieces of this size; a request is tested
// for completeness after each piece.
const std::size_t kPiece = 64 * 1024;
// The length line of the largest frame: 8 digits.
const std::size_t kMaxDigits = 8;

// Failures of the exchange: system class, may work again, the system is
// unharmed, support may help.
error transportError() {
    return error(4, 2, 1, 2);
}

std::string systemText(int err) {
    return std::strerror(err);
}

// How far a received buffer has come.
enum frame_t { FRAME_INCOMPLETE, FRAME_COMPLETE, FRAME_REFUSED };

// The number at the start of the buffer, then exactly one character, then
// the payload. A buffer that cannot become a frame of at most maxFrame
// bytes (no digit first, too many digits, a larger length, more bytes than
// declared) is refused rather than waited on.
frame_t frameState(const std::string& buffer) {
    std::size_t digits = 0;
    std::size_t length = 0;
    while (digits < buffer.size() && buffer[digits] >= '0' && buffer[digits] <= '9') {
        if (digits == kMaxDigits) return FRAME_REFUSED;
        length = length * 10 + static_cast<std::size_t>(buffer[digits] - '0');
        ++digits;
    }
    if (digits == 0) return buffer.empty() ? FRAME_INCOMPLETE : FRAME_REFUSED;
    if (length > WebUiTransport::maxFrame) return FRAME_REFUSED;
    if (digits == buffer.size()) return FRAME_INCOMPLETE;
    const std::size_t payload = buffer.size() - digits - 1;
    if (payload < length) return FRAME_INCOMPLETE;
    return payload == length ? FRAME_COMPLETE : FRAME_REFUSED;
}

std::string frame(const std::string& payload) {
    return std::to_string(payload.size()) + "\n" + payload;
}

// Writes every byte unless the connection fails; errno tells why.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // No SIGPIPE: a page that went away must not end the backend.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The user id of the process at the other end of a connected socket; false
// when the system cannot tell.
bool peerUid(int fd, uid_t& uid) {
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    uid = cred.uid;
    return true;
}

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) throw transportError() << "Socket path too long: " << path;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    return addr;
}

}  // namespace

class WebUiTransport::rep {
public:
    virtual ~rep() = default;
    virtual void wait() = 0;
    // The payload of the buffered message without its length line.
    virtual std::string stripLength() const = 0;
    // False when no request waits for its answer; nothing is sent then.
    virtual bool send(const std::string& text) = 0;
    virtual std::string request(const std::string& text) = 0;
};

class WebUiTransport::tcp : public WebUiTransport::rep {
public:
    tcp(bool server, int timeoutSeconds, const std::string& path);
    ~tcp() override;

    void wait() override;
    std::string stripLength() const override { return strip(buffer_); }
    bool send(const std::string& text) override;
    std::string request(const std::string& text) override;

    static std::string strip(const std::string& buffer);

private:
    void dropClient(const char* why);
    void acceptClient();
    // False when the client is done with (complete, dropped): the wait ends
    // or goes on accordingly.
    bool readClient();

    fileops::UniqueFd listen_;  // server end only
    fileops::UniqueFd client_;  // the exchange in progress; -1: none
    // The client's request is complete and waits for its answer.
    bool requestComplete_ = false;
    std::string buffer_;
    int timeout_;
    std::string path_;
    // The process that bound the socket file; only it removes the file.
    pid_t owner_ = -1;
};

WebUiTransport::tcp::tcp(bool server, int timeoutSeconds, const std::string& path)
    : timeout_(timeoutSeconds), path_(path) {
    if (!server) return;
    const sockaddr_un addr = addressOf(path_);
    listen_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listen_.ok())
        throw transportError() << "BackendProtocol: create socket failed: " << systemText(errno);
    // Whatever an earlier run left at the path goes, a link included (not
    // what it points at): bind needs the name free.
    struct stat st;
    if (::lstat(path_.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(path_.c_str()) != 0)
        fileops::remove(path_);  // raises its own error, naming the path
    // The socket file is made owner-only (srw-------) by the umask in force
    // while it is bound.
    const mode_t old = ::umask(0177);
    const int bound = ::bind(listen_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int bindErrno = errno;
    ::umask(old);
    if (bound != 0)
        throw transportError() << "BackendProtocol: bind socket failed: " << systemText(bindErrno);
    owner_ = ::getpid();
    if (::listen(listen_.get(), 2) != 0)
        throw transportError() << "BackendProtocol: listen on socket failed: " << systemText(errno);
}

WebUiTransport::tcp::~tcp() {
    client_.reset();
    if (!listen_.ok()) return;
    if (::close(listen_.release()) != 0)
        Log(0) << "ERROR: close WebUiTransport socket: " << systemText(errno);
    if (owner_ != ::getpid()) return;
    try {
        fileops::remove(path_);
    } catch (const error& e) {
        Log(0) << "ERROR: " << e.message();
    }
}

std::string WebUiTransport::tcp::strip(const std::string& buffer) {
    std::size_t p = 0;
    while (p < buffer.size() && buffer[p] >= '0' && buffer[p] <= '9') ++p;
    // The declared length is not compared with what follows: the caller
    // has tested the frame, or takes what came.
    return p + 1 >= buffer.size() ? std::string() : buffer.substr(p + 1);
}

void WebUiTransport::tcp::dropClient(const char* why) {
    Log(1) << "WARNING: webui client dropped: " << why << " (" << buffer_.size() << " bytes received)";
    client_.reset();
    requestComplete_ = false;
    buffer_.clear();
}

void WebUiTransport::tcp::acceptClient() {
    fileops::UniqueFd fd(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd.ok()) {
        if (errno != EINTR) Log(0) << "ERROR: in accept webui client: " << systemText(errno);
        return;
    }
    // The path is fixed and public: only a process of our own user may ask.
    uid_t uid = 0;
    if (!peerUid(fd.get(), uid)) {
        Log(0) << "ERROR: in accept webui client: can't read the peer's credentials: " << systemText(errno);
        return;
    }
    if (uid != ::geteuid()) {
        Log(0) << "ERROR: in accept webui client: refused a connection of user id " << uid;
        return;
    }
    client_.reset(fd.release());
}

bool WebUiTransport::tcp::readClient() {
    char piece[kPiece];
    const ssize_t n = ::read(client_.get(), piece, sizeof piece);
    if (n < 0) {
        if (errno == EINTR) return true;
        // A failed connection stays readable: dropped, not read again.
        Log(0) << "ERROR: read xml_command to buf: " << systemText(errno);
        dropClient("read failed");
        return true;
    }
    if (n == 0) {
        dropClient("the connection ended before the request was complete");
        return true;
    }
    buffer_.append(piece, static_cast<std::size_t>(n));
    switch (frameState(buffer_)) {
        case FRAME_INCOMPLETE: return true;
        case FRAME_REFUSED: dropClient("malformed frame, or one above 16 MiB"); return true;
        case FRAME_COMPLETE: break;
    }
    if (::shutdown(client_.get(), SHUT_RD) != 0)
        Log(0) << "ERROR: complete read of xml_command: " << systemText(errno);
    requestComplete_ = true;
    return false;
}

void WebUiTransport::tcp::wait() {
    if (!listen_.ok()) throw CD_INTERNAL_ERROR();
    // A request whose answer was never sent: its page has given up.
    client_.reset();
    requestComplete_ = false;
    buffer_.clear();
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        const int fd = client_.ok() ? client_.get() : listen_.get();
        FD_SET(fd, &readable);
        timeval tv;
        tv.tv_sec = timeout_;
        tv.tv_usec = 0;
        const int ready = ::select(fd + 1, &readable, nullptr, nullptr, &tv);
        if (ready < 0) {
            if (errno == EINTR) {
                Progress::checkStop();
                continue;
            }
            throw error::systemError() << "select: " << systemText(errno);
        }
        if (ready == 0) throw WebUiTransport::timeout();
        if (!FD_ISSET(fd, &readable)) {
            Log(1) << "WARNING: what's going on here???";
            continue;
        }
        if (!client_.ok())
            acceptClient();
        else if (!readClient())
            return;
    }
}

bool WebUiTransport::tcp::send(const std::string& text) {
    if (!client_.ok() || !requestComplete_) return false;
    const std::string head = std::to_string(text.size()) + "\n";
    if (!writeAll(client_.get(), head.data(), head.size()) ||
        !writeAll(client_.get(), text.data(), text.size()))
        Log(0) << "ERROR: write to xml_fd: " << systemText(errno);
    if (::shutdown(client_.get(), SHUT_WR) != 0)
        Log(0) << "ERROR: complete write to xml_fd: " << systemText(errno);
    const int fd = client_.release();
    requestComplete_ = false;
    if (::close(fd) != 0) Log(0) << "ERROR: close xml_fd: " << systemText(errno);
    return true;
}

std::string WebUiTransport::tcp::request(const std::string& text) {
    const sockaddr_un addr = addressOf(path_);
    fileops::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.ok()) throw transportError() << "BackendProtocol: create socket failed: " << systemText(errno);

    // Neither the name nor the file alone is trusted: the file must be a
    // socket of our own user that nobody else may use, and the process
    // behind it must run as our user.
    struct stat st;
    if (::lstat(path_.c_str(), &st) != 0)
        throw transportError() << "Can't connect to backend: " << systemText(errno);
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600)
        throw transportError() << "Can't connect to backend: " << path_
                               << " is not a socket of this user with mode 0600";
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        throw transportError() << "Can't connect to backend: " << systemText(errno);
    uid_t uid = 0;
    if (!peerUid(fd.get(), uid)) throw transportError() << "Can't connect to backend: " << systemText(errno);
    if (uid != ::geteuid())
        throw transportError() << "Can't connect to backend: the socket is served by user id " << uid;

    const std::string message = frame(text);
    if (!writeAll(fd.get(), message.data(), message.size()))
        throw transportError() << "Can't write request portion: " << systemText(errno);
    if (::shutdown(fd.get(), SHUT_WR) != 0)
        throw transportError() << "Can't complete write request portion: " << systemText(errno);

    std::string buffer;
    char piece[kPiece];
    for (;;) {
        const ssize_t n = ::read(fd.get(), piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::cerr << "ERROR reading from socket: " << systemText(errno) << "\n";
            break;
        }
        if (n == 0) break;
        buffer.append(piece, static_cast<std::size_t>(n));
        if (buffer.size() > maxFrame + kMaxDigits + 1)
            throw transportError() << "Can't read the backend's answer: it is larger than " << maxFrame
                                   << " bytes";
    }
    if (buffer.empty()) throw CD_INTERNAL_ERROR();
    std::string answer = strip(buffer);
    if (::shutdown(fd.get(), SHUT_RD) != 0)
        throw transportError() << "Can't complete reading from socket: " << systemText(errno);
    if (::close(fd.release()) != 0) throw transportError() << "Can't close connection: " << systemText(errno);
    return answer;
}

WebUiTransport::WebUiTransport(int mode, int timeoutSeconds, const std::string& path) {
    if (!rep_) rep_ = new tcp(mode == SERVER, timeoutSeconds, path);
    ++handles_;
}

WebUiTransport::~WebUiTransport() {
    if (--handles_ > 0) return;
    delete rep_;
    rep_ = nullptr;
}

std::string WebUiTransport::request(const std::string& text) {
    if (!rep_) throw CD_INTERNAL_ERROR();
    return rep_->request(text);
}

void WebUiTransport::waitRequest() {
    if (!rep_) throw CD_INTERNAL_ERROR();
    rep_->wait();
}

std::string WebUiTransport::getRequest() {
    if (!rep_) throw CD_INTERNAL_ERROR();
    return rep_->stripLength();
}

void WebUiTransport::sendAnswer(TiXmlDocument* answer) {
    if (!rep_ || !answer) throw CD_INTERNAL_ERROR();
    const std::string text = webxml::compactText(*answer);
    {
        Log log(3);
        if (!log.quiet()) {
            const TiXmlElement* root = answer->RootElement();
            log << "answer sent: " << (root ? webxml::maskedText(*root) : std::string());
        }
    }
    if (!rep_->send(text))
        Log(0) << "Warning: XML answer is already sent (try to send '" << webxml::maskedText(*answer) << "'";
}

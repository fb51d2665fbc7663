// The reply writer and the fixed reply forms of the web interface's pages.
//
// The writer fills the handler's reply buffer and keeps what does not fit
// in a PendingReply on arg->state; replyContinue writes it on the following
// calls, as the server frees buffer space by sending. A page is thus copied
// once when it fits (the usual case) and only its overflow is held in
// memory otherwise.
#include "web_ui/replies.h"

#include <cstring>
#include <string>

#include "common/base/Messages.h"
#include "httpd/httpd.h"
#include "web_ui/templates.h"

namespace {

// The rest of a reply: the handler has finished it, so the output ends
// once the rest is written.
struct PendingReply {
    std::string rest;
    size_t sent = 0;
};

PendingReply* pending(handler_arg* arg) {
    return static_cast<PendingReply*>(arg->state);
}

void release(handler_arg* arg) {
    delete pending(arg);
    arg->state = nullptr;
}

size_t room(const handler_arg* arg) {
    return arg->output.size > arg->output.used ? static_cast<size_t>(arg->output.size - arg->output.used) : 0;
}

void copyOut(handler_arg* arg, const char* data, size_t len) {
    std::memcpy(arg->output.data + arg->output.used, data, len);
    arg->output.used += static_cast<int>(len);
}

// The headers of every HTML page: no framing by other sites, no copy kept
// by the browser or a proxy (pages may show settings).
const char html_page_headers[] =
    "X-Frame-Options: DENY\r\n"
    "Content-Security-Policy: frame-ancestors 'none'\r\n"
    "Cache-Control: no-store\r\n";

// A value for a head line: cut at the first line end.
std::string headerValue(const std::string& value) {
    return value.substr(0, value.find_first_of("\r\n"));
}

void replyFile(handler_arg* arg, const char* type, const unsigned char* data, size_t len) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: ";
    head += type;
    head += "\r\nContent-length: " + std::to_string(len) + "\r\n\r\n";
    replyWrite(arg, head);
    appendBody(arg, reinterpret_cast<const char*>(data), len);
    replyEnd(arg);
}

// The small page of the 403 and error replies, after its head.
void writeSmallPage(handler_arg* arg, const std::string& title, const std::string& body_lines) {
    std::string page = "<!DOCTYPE html><html>\r\n<head>\r\n  <meta charset=\"utf-8\">\r\n  <title>";
    page += title;
    page += "</title>\r\n</head>\r\n<body>\r\n";
    page += body_lines;
    page += "<hr>\r\n</body></html>\r\n";
    replyWrite(arg, page);
}

}  // namespace

void replyWrite(handler_arg* arg, const char* data, size_t len) {
    PendingReply* p = pending(arg);
    if (p == nullptr) {
        size_t n = len < room(arg) ? len : room(arg);
        copyOut(arg, data, n);
        if (n == len) return;
        p = new PendingReply;
        arg->state = p;
        data += n;
        len -= n;
    }
    p->rest.append(data, len);
}

bool replyContinue(handler_arg* arg) {
    PendingReply* p = pending(arg);
    if (p == nullptr) return false;
    if (arg->flags & ARG_CONNECTION_ERROR) {
        release(arg);
        return true;
    }
    size_t left = p->rest.size() - p->sent;
    size_t n = left < room(arg) ? left : room(arg);
    copyOut(arg, p->rest.data() + p->sent, n);
    p->sent += n;
    if (p->sent == p->rest.size()) {
        release(arg);
        arg->flags |= ARG_END_OF_OUTPUT;
    }
    return true;
}

void replyEnd(handler_arg* arg) {
    // With a rest pending, the end comes when it has been written.
    if (pending(arg) == nullptr) arg->flags |= ARG_END_OF_OUTPUT;
}

std::string sessionCookieLine(handler_arg* arg, const std::string& session_id) {
    if (session_id.empty()) return std::string();
    for (char ch : session_id)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')))
            return std::string();
    bool secure = httpd_get_env(arg, "HTTPS") != nullptr;
    return "Set-Cookie: sessionID=" + session_id + (secure ? "; secure" : "") +
           "; HttpOnly; SameSite=Strict\r\n";
}

void replyHtmlHead(handler_arg* arg) {
    replyWrite(arg,
               std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n") + html_page_headers + "\r\n");
}

void replyHtmlHeadWithCookie(handler_arg* arg, const std::string& session_id) {
    replyWrite(arg, std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n") + html_page_headers +
                        sessionCookieLine(arg, session_id) + "\r\n");
}

void replyAttachmentHead(handler_arg* arg, const std::string& file_name, const std::string& content_type) {
    replyWrite(arg, "HTTP/1.1 200 OK\r\nContent-Type: " + headerValue(content_type) +
                        "\r\nContent-Disposition: attachment; filename=" + headerValue(file_name) +
                        "\r\n\r\n");
}

void replyForbidden(handler_arg* arg, const std::string& text) {
    replyWrite(arg,
               std::string("HTTP/1.1 403\r\nContent-Type: text/html\r\n") + html_page_headers + "\r\n\r\n");
    writeSmallPage(arg, "403 Forbidden", "<H1>Forbidden</H1>" + escapeTemplateValue(text) + "<br>\r\n");
    replyEnd(arg);
}

void replyErrorPage(handler_arg* arg, const std::string& text) {
    replyWrite(
        arg, std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n") + html_page_headers + "\r\n\r\n");
    writeSmallPage(arg, Messages().getMessage("web_caption"),
                   "Internal error occured:<br>\r\n" + escapeTemplateValue(text) + "<br>\r\n");
    replyEnd(arg);
}

void replyRefreshToSummary(handler_arg* arg) {
    replyWrite(arg,
               "\r\n\r\n<!DOCTYPE html><html>\r\n<head>\r\n  <meta charset=\"utf-8\">\r\n"
               "  <meta http-equiv=\"refresh\" content=\"0; url=/summary.html\"/></head><body>\r\n"
               "</body></html>\r\n");
    replyEnd(arg);
}

void replyRedirect(handler_arg* arg, const std::string& location) {
    replyWrite(arg, "HTTP/1.1 303 See Other\r\nLocation: " + headerValue(location) + "\r\n\r\n");
    replyEnd(arg);
}

void replyRedirectWithCookie(handler_arg* arg, const std::string& location, const std::string& session_id) {
    replyWrite(arg, "HTTP/1.1 303 See Other\r\nLocation: " + headerValue(location) + "\r\n" +
                        sessionCookieLine(arg, session_id) + "\r\n");
    replyEnd(arg);
}

bool formField(handler_arg* arg, const char* name, size_t size, std::string& value) {
    value.assign(size, '\0');
    int n = httpd_get_var(name, arg->input.data, arg->input.size, &value[0], static_cast<int>(size));
    value.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return n >= 0;
}

void appendBody(handler_arg* arg, const char* data, size_t len) {
    replyWrite(arg, data, len);
}

void replyText(handler_arg* arg, const char* data, size_t len) {
    replyWrite(arg, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n");
    appendBody(arg, data, len);
    replyEnd(arg);
}

void replyJavaScript(handler_arg* arg, const unsigned char* data, size_t len) {
    replyFile(arg, "text/javascript", data, len);
}

void replyCss(handler_arg* arg, const unsigned char* data, size_t len) {
    replyFile(arg, "text/css", data, len);
}

void replyPng(handler_arg* arg, const unsigned char* data, size_t len) {
    replyFile(arg, "image/png", data, len);
}

void replyGif(handler_arg* arg, const unsigned char* data, size_t len) {
    replyFile(arg, "image/gif", data, len);
}

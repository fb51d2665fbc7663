#pragma once
// What a page handler of the web interface's child writes back: the fixed
// reply forms (heads, redirects, the 403 and error pages, file replies) and
// the writer under them all.
//
// Every reply goes into the handler's reply buffer (arg->output). What does
// not fit is kept on arg->state and written by the handler's following calls,
// so a page larger than the buffer arrives whole. The contract for a
// handler that writes through these operations:
//   - it calls replyContinue(arg) first, and returns when that says true
//     (the call went to the rest of an earlier reply, or to releasing it
//     when the client has gone);
//   - it leaves arg->state to these operations;
//   - it writes its whole reply in its first call and ends it with
//     replyEnd (the forms marked "ends" do so), which sets
//     ARG_END_OF_OUTPUT now or once the rest has been written.
//
// HTML pages carry X-Frame-Options, a frame-ancestors policy and
// Cache-Control: no-store; the redirects, plain-text and file replies keep
// the heads the browsers and pages rely on, byte for byte.
#include <cstddef>
#include <string>

struct handler_arg;

// Writes bytes into the reply (the rest later, when the buffer is full).
void replyWrite(handler_arg* arg, const char* data, size_t len);
inline void replyWrite(handler_arg* arg, const std::string& text) {
    replyWrite(arg, text.data(), text.size());
}
// The rest of an earlier reply: true when this call was for it.
bool replyContinue(handler_arg* arg);
// Marks the end of the reply.
void replyEnd(handler_arg* arg);

// "HTTP/1.1 200 OK" with Content-Type text/html and the page headers.
void replyHtmlHead(handler_arg* arg);
// The same with the session cookie (the login page's head).
void replyHtmlHeadWithCookie(handler_arg* arg, const std::string& session_id);
void replyAttachmentHead(handler_arg* arg, const std::string& file_name, const std::string& content_type);
// The 403 page with the text (ends).
void replyForbidden(handler_arg* arg, const std::string& text);
// "Internal error occured:" and the text, status 200 (ends).
void replyErrorPage(handler_arg* arg, const std::string& text);
// After a head: a page that sends the browser to /summary.html at once (ends).
void replyRefreshToSummary(handler_arg* arg);
// 303 to the location (ends). The gate's redirectToCurrentPage is this with
// currentPageUrl().
void replyRedirect(handler_arg* arg, const std::string& location);
// The same, setting the session cookie (ends).
void replyRedirectWithCookie(handler_arg* arg, const std::string& location, const std::string& session_id);
// The "Set-Cookie: ..." line of the session cookie, with its CR LF:
// "sessionID=<id>; secure; HttpOnly; SameSite=Strict", without "secure"
// over plain HTTP. Empty when the id is not letters and digits only, so no
// value can add a header.
std::string sessionCookieLine(handler_arg* arg, const std::string& session_id);

// A field of the request's form body, URL-decoded and cut to size - 1
// bytes: true and the value when it was posted, false (and empty) when not.
bool formField(handler_arg* arg, const char* name, size_t size, std::string& value);

// Body bytes after a head.
void appendBody(handler_arg* arg, const char* data, size_t len);
// text/plain with the bytes (ends).
void replyText(handler_arg* arg, const char* data, size_t len);
// A file with its type and length (end).
void replyJavaScript(handler_arg* arg, const unsigned char* data, size_t len);
void replyCss(handler_arg* arg, const unsigned char* data, size_t len);
void replyPng(handler_arg* arg, const unsigned char* data, size_t len);
void replyGif(handler_arg* arg, const unsigned char* data, size_t len);

#pragma once
// The child's conversation with the backend: one request document per
// question over the local socket, and the checks every page makes of the
// answer document. The backend client is made on the first request and
// kept for the life of the process.
#include <functional>
#include <string>
#include <vector>

struct handler_arg;
class TiXmlDocument;
class TiXmlElement;

// Sends a request document; returns the answer's text. Transport failures
// raise `error`.
std::string backendRequest(const std::string& text);

// The answer to a form post: true for the statuses a page goes on with
// ("ok", "warning", "bad_values", "bad_page"); otherwise false with the
// error text.
bool checkBackendAnswer(const std::string& answer, std::string& errorText, std::string& status);

// Reads the form of a POST, sends the page's request and returns the
// answer's text.
using PostRequestBuilder = std::function<std::string(handler_arg*)>;

// Asks the backend for the page (the POST builder's request for a form
// post, else getRequest) and checks the answer: its root's first child
// element for "ok", "warning" and "bad_values"; none when the reply has
// been written (status "redirect" after a post carried out, "bad_page")
// or for the self-upgrade statuses, which the page acts on. Every
// `warning` element's text is appended to warnings. A malformed answer or
// status "error" raises `error`, whose text the page shows.
const TiXmlElement* processPage(handler_arg* arg, TiXmlDocument& doc, const std::string& getRequest,
                                std::string& status, std::vector<std::string>& warnings,
                                const PostRequestBuilder& postBuilder = nullptr);

// What a page handler learns from its request (the document stays the
// caller's): the answer's status and warnings, the data element (the root's first child element)
// and the error text when there was no usable answer.
struct PageAnswer {
    std::string status;
    std::string errorText;
    std::vector<std::string> warnings;
    const TiXmlElement* data = nullptr;
    // An answer was obtained (no error raised).
    bool answered = false;
};

// processPage with the request of the command (or postBuilder's for a form
// post), the `error` it raises caught into errorText. false when the reply
// has been written (a redirect after a post carried out, "bad_page"): the
// handler then ends.
bool askPage(handler_arg* arg, TiXmlDocument& doc, const char* command, PageAnswer& answer,
             const PostRequestBuilder& postBuilder = nullptr);

// The URL of the page the installation flow stands on; "/summary.html"
// whenever the backend cannot say.
const char* currentPageUrl();
// 303 to currentPageUrl() (ends the reply).
void redirectToCurrentPage(handler_arg* arg);

// The backend's and this process's language (the backend's answer is not
// looked at; this process switches whatever it said).
void sendSetLocale(const char* name);

// The request document of a command without a body.
std::string commandRequest(const char* command);

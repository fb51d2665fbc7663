// The child's side of the page-to-backend conversation (see backend.h).
#include "web_ui/backend.h"

#include <cstring>
#include <memory>

#include <tinyxml.h>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/error.h"
#include "httpd/httpd.h"
#include "installer/web/WebUiTransport.h"
#include "web_ui/replies.h"

namespace {

// Builds request documents as text, sends them through one transport and turns the answer XML into
// a status, warnings and a data element. processPage takes its answer from the page's post builder
// or from backendRequest, and a post that succeeds ends in a redirect; askPage wraps it and turns
// a raised `error` into text. The elements handed back point into the caller's TiXmlDocument, so
// that document has to outlive them. currentPageUrl puts a question of its own to the backend, so
// a redirect costs one more request.
const char declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";
const char unknownBackendError[] = "Unknown error occured in backend.";

// A malformed answer: shown as the page's error.
error badAnswer(const std::string& text) {
    return error(4, 2, 1, 2) << text;
}

// Escapes the XML special characters, so that a value cannot end the attribute it is put into: a&b
// goes out as a&amp;b.
std::string attributeText(const std::string& value) {
    std::string out;
    TiXmlBase::EncodeString(value, &out);
    return out;
}

}  // namespace

std::string commandRequest(const char* command) {
    return std::string(declaration) + "<request><command value=\"" + command + "\" /></request>\n";
}

std::string backendRequest(const std::string& text) {
    static std::unique_ptr<WebUiTransport> client;
    // If the constructor throws, the pointer stays empty and the next call tries again.
    if (!client) client.reset(new WebUiTransport(WebUiTransport::CLIENT));
    return client->request(text);
}

bool checkBackendAnswer(const std::string& answer, std::string& errorText, std::string& status) {
    TiXmlDocument doc;
    // The parse result is not looked at: text that yields no element, an empty answer included,
    // shows up as a missing root.
    doc.Parse(answer.c_str());
    const TiXmlElement* root = doc.RootElement();
    if (root == nullptr) {
        errorText = Messages().getMessage("web_err_pl_responce_no_root");
        return false;
    }
    if (root->ValueStr() != "cadrelle") {
        errorText = Messages().getMessage("web_err_pl_responce_wrong_root");
        return false;
    }
    const char* s = root->Attribute("status");
    if (s == nullptr) {
        errorText = Messages().getMessage("web_err_pl_responce_no_status");
        return false;
    }
    // Set before it is judged, so the caller has the status on a false return too; the three
    // returns above leave it as it was.
    status = s;
    if (status == "ok" || status == "warning" || status == "bad_values" || status == "bad_page") return true;
    const char* message = root->Attribute("error_message");
    errorText = message != nullptr ? message : unknownBackendError;
    return false;
}

const TiXmlElement* processPage(handler_arg* arg, TiXmlDocument& doc, const std::string& getRequest,
                                std::string& status, std::vector<std::string>& warnings,
                                const PostRequestBuilder& postBuilder) {
    const char* method = httpd_get_env(arg, "REQUEST_METHOD");
    // A post to a page without a builder is answered like a GET, with getRequest.
    if (postBuilder && method != nullptr && std::strcmp(method, "POST") == 0) {
        std::string answer = postBuilder(arg);
        std::string errorText;
        if (!checkBackendAnswer(answer, errorText, status)) throw badAnswer(errorText);
        if (status == "ok") {
            // The whole reply is written here; the status then becomes "redirect", by which the
            // caller knows that it must write nothing more.
            redirectToCurrentPage(arg);
            status = "redirect";
            return nullptr;
        }
        if (status == "bad_values") warnings.push_back(Messages().getMessage("web_bad_fields_values"));
        // Parsed a second time, now into the caller's document: the one checkBackendAnswer used is
        // gone, and the returned element has to live on.
        doc.Parse(answer.c_str());
    } else {
        doc.Parse(backendRequest(getRequest).c_str());
    }
    const TiXmlElement* root = doc.RootElement();
    if (root == nullptr) throw badAnswer(Messages().getMessage("web_err_pl_responce_no_root"));
    if (root->ValueStr() != "cadrelle") throw badAnswer(Messages().getMessage("web_err_pl_responce_wrong_root"));
    const char* s = root->Attribute("status");
    if (s == nullptr) throw badAnswer(Messages().getMessage("web_err_pl_responce_no_status"));
    status = s;
    for (const TiXmlElement* w = root->FirstChildElement("warning"); w != nullptr;
         w = w->NextSiblingElement("warning")) {
        // A warning is one text: anything else is a malformed answer.
        const TiXmlNode* text = w->FirstChild();
        // An empty warning, a child element in place of the text, or text followed by a comment is
        // refused. Warnings appended before the bad one stay in the vector.
        if (text == nullptr || text->ToText() == nullptr || text->NextSibling() != nullptr)
            throw badAnswer(Messages().getMessage("web_err_pl_responce"));
        warnings.push_back(text->ValueStr());
    }
    // The first child may itself be a `warning` element, or null, so callers look for their data
    // by name among the siblings.
    if (status == "ok" || status == "warning" || status == "bad_values") return root->FirstChildElement();
    if (status == "error") {
        const char* message = root->Attribute("error_message");
        throw badAnswer(message != nullptr ? message : unknownBackendError);
    }
    if (status == "bad_page") redirectToCurrentPage(arg);
    return nullptr;
}

// Expects a fresh PageAnswer: answered is only ever set to true here and warnings are appended to.
// The result is true after an error as well, since the page still has to show errorText.
bool askPage(handler_arg* arg, TiXmlDocument& doc, const char* command, PageAnswer& answer,
             const PostRequestBuilder& postBuilder) {
    try {
        answer.data =
            processPage(arg, doc, commandRequest(command), answer.status, answer.warnings, postBuilder);
        if (answer.status == "redirect" || answer.status == "bad_page") return false;
        answer.answered = true;
    } catch (const error& e) {
        answer.errorText = e.message();
        // The error may have come after the status was read (a malformed warning under "ok"), so
        // the status is cleared lest the page act on it.
        answer.status.clear();
        answer.data = nullptr;
    }
    return true;
}

const char* currentPageUrl() {
    static const char summary[] = "/summary.html";
    // Maps the backend's page ids to URLs: "params" gives "/cp.html", and an id not listed gives
    // the summary page.
    static const struct {
        const char* id;
        const char* url;
    } pages[] = {
        {"summary", "/summary.html"},
        {"releases", "/iup.html"},
        {"installation-types", "/installation_types.html"},
        {"components", "/select_components.html"},
        {"examine", "/examine.html"},
        {"params", "/cp.html"},
        {"installation", "/install_progress.html"},
        {"update_components", "/update_components.html"},
    };
    std::string answer;
    try {
        answer = backendRequest(commandRequest("get_current_page"));
    } catch (const error& e) {
        // Logged and not passed on: the callers are about to redirect and need some URL.
        Log(2) << "currentPageUrl: " << e.message();
        return summary;
    }
    TiXmlDocument doc;
    doc.Parse(answer.c_str());
    const TiXmlElement* root = doc.RootElement();
    // Stricter than processPage: even a "warning" answer gives the summary page. The null test has
    // to stand before strcmp.
    if (root == nullptr || root->ValueStr() != "cadrelle" || root->Attribute("status") == nullptr ||
        std::strcmp(root->Attribute("status"), "ok") != 0)
        return summary;
    const TiXmlElement* page = root->FirstChildElement("page");
    const char* id = page != nullptr ? page->Attribute("id") : nullptr;
    if (id == nullptr) return summary;
    for (const auto& p : pages)
        if (std::strcmp(p.id, id) == 0) return p.url;
    return summary;
}

void redirectToCurrentPage(handler_arg* arg) {
    replyRedirect(arg, currentPageUrl());
}

void sendSetLocale(const char* name) {
    // The name is escaped because it can come from the query string or the login form.
    std::string request = std::string(declaration) + "<request><command value=\"set_locale\" /><locale name=\"" +
                          attributeText(name) + "\" /></request>\n";
    try {
        backendRequest(request);
    } catch (const error& e) {
        Log(2) << "sendSetLocale: " << e.message();
    }
    Messages().setLocale(name);
}

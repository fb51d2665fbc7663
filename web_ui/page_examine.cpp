// "/examine.html" (see page_examine.h). The descriptions come from the
// examination's scripts: they are escaped, and their addresses linked in
// the raw text, so an address with "&" is linked whole.
#include "web_ui/page_examine.h"

#include <tinyxml.h>

#include <string>
#include <vector>

#include "common/base/Messages.h"
#include "common/base/error.h"
#include "web_ui/backend.h"
#include "web_ui/elements.h"
#include "web_ui/gate.h"
#include "web_ui/replies.h"
#include "web_ui/sessions.h"
#include "web_ui/templates.h"
#include "web_ui/web_data.h"

namespace {

// Builds the set_pre_examine request from the posted form and returns the backend's answer to it.
// handleExamine passes this function to askPage as the handler for a post.
std::string postExamine(handler_arg* arg) {
    std::string confirmed;
    formField(arg, "strong_yes", 1024, confirmed);
    TiXmlDocument doc;
    TiXmlElement* request = newRequestDocument(doc);
    request->FirstChildElement("command")->SetAttribute("value", "set_pre_examine");
    request->LinkEndChild(new TiXmlElement("examine"))
        ->ToElement()
        ->SetAttribute("ignore", confirmed == "true" ? "true" : "false");
    return backendRequest(requestText(doc));
}

// Takes the first sibling that is not a "warning" as the result and lists the entries of its
// "warnings" child. With no such element the div is still returned, just empty, so a null data is
// allowed.
std::string issueList(const TiXmlElement* data) {
    std::string out = "<div class=\"msg-warning\">";
    // The answer's own warning texts, when it has any, come before the result.
    while (data != nullptr && data->ValueStr() == "warning") data = data->NextSiblingElement();
    const TiXmlElement* warnings = data != nullptr ? data->FirstChildElement("warnings") : nullptr;
    for (const TiXmlElement* w = warnings != nullptr ? warnings->FirstChildElement("warning") : nullptr;
         w != nullptr; w = w->NextSiblingElement("warning")) {
        out += "<div class=\"warning-name\">" + escapeTemplateValue(attributeOrEmpty(w, "name")) + "</div>";
        // Only the first error child of an entry is shown. An entry without one, or with empty
        // text, keeps its name line alone.
        const TiXmlElement* e = w->FirstChildElement("error");
        const char* description = e != nullptr ? e->GetText() : nullptr;
        if (description != nullptr && *description != '\0')
            out += "<div>" + escapeAndLinkUrls(description) + "</div>";
    }
    return out + "</div>";
}

}  // namespace

void handleExamine(handler_arg* arg) {
    if (replyContinue(arg)) return;
    if (!checkAccess(arg)) return;
    TiXmlDocument doc;
    PageAnswer a;
    // A false return ends the handler with nothing more written to the reply.
    if (!askPage(arg, doc, "get_pre_examine", a, postExamine)) return;
    TemplateVars vars;
    renderMessages(vars, std::vector<PageWarning>(a.warnings.begin(), a.warnings.end()), a.errorText);
    setCommonTemplateVars(vars);
    vars["examine_answer"] = issueList(a.data);
    // Status "warning" drives both this class and the message below, so the row is marked and
    // explained together. With a different status the label is plain and the message empty.
    vars["status"] = a.status == "warning" ? "label form-error" : "label";
    vars["must_checked_errmsg"] =
        a.status == "warning"
            ? "<div class=\"error-description\">" +
                  escapeTemplateValue(Messages().getMessage("web_select_checkbox_to_continue")) + "</div>\n"
            : std::string();
    vars["csrf_token"] = getCsrfToken();
    replyHtmlHead(arg);
    send_html_chunk(arg, webtmpl::examine, vars);
    replyEnd(arg);
}

// The entry, log, cancel and clear pages (see page_entry.h).
#include "web_ui/page_entry.h"

#include <vector>

#include <tinyxml.h>

#include "common/base/Log.h"
#include "common/base/error.h"
#include "httpd/httpd.h"
#include "web_ui/backend.h"
#include "web_ui/elements.h"
#include "web_ui/gate.h"
#include "web_ui/replies.h"

namespace {

const char logRequest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>"
    "<request><command value=\"get_log\" size=\"1000000\" /></request>\n";
const char logFileName[] = "tessaline-installation-log.txt";

// The common start of cancel and clear: past the gate, a form post sends
// the command and gives its status (empty when the backend failed: the
// browser then sees the state on the page it is sent to). false when the
// reply is written: by the gate, by the redirect of a GET, which changes
// nothing, or by the redirect of "bad_page".
bool postStateCommand(handler_arg* arg, const char* command, std::string& status) {
    if (replyContinue(arg)) return false;
    if (!checkAccess(arg)) return false;
    if (!isPost(arg)) {
        redirectToCurrentPage(arg);
        return false;
    }
    TiXmlDocument doc;
    std::vector<std::string> warnings;
    try {
        processPage(arg, doc, commandRequest(command), status, warnings);
    } catch (const error& e) {
        Log(2) << "The backend did not " << command << ": " << e.message();
        status.clear();
    }
    return status != "bad_page";
}

}  // namespace

void handleRoot(handler_arg* arg) {
    if (replyContinue(arg)) return;
    if (!checkAccess(arg)) return;
    redirectToCurrentPage(arg);
}

void handleLog(handler_arg* arg) {
    if (replyContinue(arg)) return;
    if (!checkAccess(arg)) return;
    TiXmlDocument doc;
    std::string status;
    std::vector<std::string> warnings;
    const TiXmlElement* data = nullptr;
    try {
        data = processPage(arg, doc, logRequest, status, warnings);
    } catch (const error& e) {
        const std::string text = e.message();
        replyText(arg, text.data(), text.size());
        return;
    }
    if (status == "redirect" || status == "bad_page") return;
    // No log text yet: the same download, empty, so the browser gets a
    // complete reply of the type it asked for.
    const std::string text = firstText(firstElementAmong(data, "log"));
    replyAttachmentHead(arg, logFileName, "text/plain");
    if (!text.empty()) appendBody(arg, text.data(), text.size());
    replyEnd(arg);
}

void handleCancel(handler_arg* arg) {
    std::string status;
    if (!postStateCommand(arg, "cancel", status)) return;
    if (status == "ok") {
        replyHtmlHead(arg);
        replyRefreshToSummary(arg);
        return;
    }
    redirectToCurrentPage(arg);
}

void handleClear(handler_arg* arg) {
    std::string status;
    if (!postStateCommand(arg, "clear", status)) return;
    replyHtmlHead(arg);
    replyRefreshToSummary(arg);
}

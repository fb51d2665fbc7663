// The installation progress pages (see page_progress.h). Both ask the
// backend and keep nothing between requests; the page's script polls
// "/percentage.html" once a second until every product has finished.
//
// The console carries the package tools' output: the whole log of
// get_progress is escaped here (the backend marks its line breaks as HTML
// breaks, and only those become breaks again); the lines of
// get_progress_delta come as one script string that the backend has
// escaped already.
#include "web_ui/page_progress.h"

#include <tinyxml.h>

#include <boost/regex.hpp>
#include <cctype>
#include <vector>

#include "common/base/Messages.h"
#include "common/base/PercentEncode.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "web_ui/backend.h"
#include "web_ui/elements.h"
#include "web_ui/gate.h"
#include "web_ui/replies.h"
#include "web_ui/sessions.h"
#include "web_ui/templates.h"
#include "web_ui/web_data.h"

namespace {

const char percentageHead[] =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/plain\r\n"
    "Pragma: No-cache\r\n"
    "Cache-Control: post-check=0, pre-check=0, no-store, no-cache, must-revalidate, post-check=0, "
    "pre-check=0\r\n"
    "\r\n";

// The product's last progress child (the one that counts); null when none.
const TiXmlElement* lastProgress(const TiXmlElement* product) {
    const TiXmlElement* last = nullptr;
    for (const TiXmlElement* p = product->FirstChildElement("progress"); p != nullptr;
         p = p->NextSiblingElement("progress"))
        last = p;
    return last;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

// The whole console of get_progress as HTML: the text between the
// backend's line breaks escaped, each break one "<br/>".
std::string consoleHtml(const std::string& text) {
    static const boost::regex breaks("<br ?/?>\\r?\\n?", boost::regex::icase);
    std::string out;
    auto last = text.begin();
    for (boost::sregex_iterator it(text.begin(), text.end(), breaks), end; it != end; ++it) {
        // No line feed after the break: the console keeps white space as it
        // stands (pre-wrap), and a line feed there would add an empty line.
        out += escapeTemplateValue(std::string(last, (*it)[0].first)) + "<br/>";
        last = (*it)[0].second;
    }
    return out + escapeTemplateValue(std::string(last, text.end()));
}

// An element of the row: shown or hidden at first.
std::string shown(bool visible) {
    return visible ? "" : " style=\"display:none\"";
}

std::string productRow(const TiXmlElement* product, const std::string& status) {
    const std::string id = attributeOrEmpty(product, "id");
    auto elementId = [&id](const char* suffix) { return "id=\"" + escapeAttribute(id + suffix) + "\""; };
    auto image = [&](const char* file, const char* suffix, bool visible, const char* alt) {
        return std::string("<img src=\"images/gauge/") + file + "\" " + elementId(suffix) + shown(visible) +
               (alt != nullptr ? std::string(" alt=\"") + alt + "\"" : std::string()) + "/>";
    };
    std::string row = "<tr><th><div class=\"product\" style=\"background-image: url(" +
                      escapeAttribute("/get_enabled_product_icon?prod_id=" + percentEncode(id)) + ")\">" +
                      escapeTemplateValue(attributeOrEmpty(product, "name")) + " " +
                      escapeTemplateValue(attributeOrEmpty(product, "codename")) + " <span>" +
                      escapeTemplateValue(Messages().getMessage("web_product_version")) + " " +
                      escapeTemplateValue(attributeOrEmpty(product, "version")) + "</span></div></th>\n<td>";
    row += "<span class=\"note-wait\" " + elementId("_waiting") + shown(status == "waiting") + ">" +
           escapeTemplateValue(Messages().getMessage("web_progress_waiting")) + "</span>";
    row += "<span class=\"note-ok\" " + elementId("_ok") + shown(status == "completed") + ">&nbsp;</span>";
    row += "<span class=\"note-error\" " + elementId("_error") + shown(status == "failed") + ">&nbsp;</span>";
    row += "<span class=\"note-wait\" " + elementId("_inprogress") + shown(status == "started") + ">" +
           escapeTemplateValue(Messages().getMessage("web_inprogress")) + "</span>\n";
    row += "<table class=\"gauge\" width=\"100%\" " + elementId("_progress") +
           shown(status == "in_progress") + "><tr>";
    row += "<td>" + image("begin-empty.gif", "_start_image_empty", true, nullptr) +
           image("begin-filled.gif", "_start_image_filled", false, nullptr) + "</td>";
    row += "<td class=\"bar-filled\" " + elementId("_filled_part") + " width=\"0%\">" +
           image("empty.gif", "_empty_half1", true, "0% completed") +
           image("fill.gif", "_filled_half1", false, nullptr) + "</td>";
    row += "<td class=\"bar-empty\" " + elementId("_empty_part") + " width=\"100%\">" +
           image("empty.gif", "_empty_half2", true, "100% to go") +
           image("fill.gif", "_filled_half2", false, nullptr) + "</td>";
    row += "<td>" + image("end-empty.gif", "_end_image_empty", true, nullptr) +
           image("end-filled.gif", "_end_image_filled", false, nullptr) + "</td>";
    return row + "</tr></table></td></tr>\n";
}

void progressRows(const TiXmlElement* products, TemplateVars& vars) {
    for (const TiXmlElement* p = products->FirstChildElement("product"); p != nullptr;
         p = p->NextSiblingElement("product")) {
        const TiXmlElement* last = lastProgress(p);
        if (last == nullptr || last->Attribute("status") == nullptr) continue;
        const std::string status = last->Attribute("status");
        bool complete = true;
        for (const char* a : {"id", "name", "action", "version", "codename"})
            complete = complete && p->Attribute(a);
        if (!complete) continue;
        vars["products_status"] += productRow(p, status);
        if (status == "waiting" || status == "in_progress")
            vars["successor_visibility"] = "style=\"display:none\"";
    }
}

}  // namespace

std::string progressText(const TiXmlElement* data) {
    std::vector<std::string> parts;
    for (; data != nullptr; data = data->NextSiblingElement()) {
        if (data->ValueStr() == "products") {
            // Only the entries written are joined: a product without a
            // status leaves no stray comma behind.
            std::vector<std::string> entries;
            for (const TiXmlElement* p = data->FirstChildElement("product"); p != nullptr;
                 p = p->NextSiblingElement("product")) {
                const TiXmlElement* last = lastProgress(p);
                if (p->Attribute("id") == nullptr || last == nullptr || last->Attribute("status") == nullptr)
                    continue;
                std::string entry = "{\"prodId\": " + js_string(p->Attribute("id")) +
                                    ", \"status\": " + js_string(last->Attribute("status"));
                if (last->Attribute("percentage") != nullptr)
                    entry += ", \"percentage\": " + js_string(last->Attribute("percentage"));
                entries.push_back(entry + "}");
            }
            parts.push_back("[" + join(entries) + "]");
        } else if (data->ValueStr() == "console") {
            std::string text = firstText(data);
            // The backend sends a script string; anything else is quoted
            // here, so the poll's text stays JSON.
            if (!text.empty() && (text.size() < 2 || text.front() != '"' || text.back() != '"'))
                text = js_quote(text);
            parts.push_back("[" + (text.empty() ? std::string() : "{\"output\": " + text + "}") + "]");
        }
    }
    return "[" + join(parts) + "]";
}

void handleInstallProgress(handler_arg* arg) {
    if (replyContinue(arg)) return;
    if (!checkAccess(arg)) return;
    TiXmlDocument doc;
    PageAnswer a;
    if (!askPage(arg, doc, "get_progress", a)) return;
    TemplateVars vars;
    setCommonTemplateVars(vars);
    for (const char* name :
         {"progress_caption", "products_status", "console_content", "successor_visibility"})
        vars[name];
    if (a.data != nullptr)
        vars["progress_caption"] = escapeTemplateValue(Messages().getMessage("web_progress_caption"));
    for (const TiXmlElement* e = a.data; e != nullptr; e = e->NextSiblingElement()) {
        if (e->ValueStr() == "products")
            progressRows(e, vars);
        else if (e->ValueStr() == "console")
            vars["console_content"] += consoleHtml(firstText(e));
    }
    // The cancel button shows while the OK block does not.
    vars["successor_visibility_inverse"] =
        vars["successor_visibility"].empty() ? "style=\"display:none\"" : "";
    vars["csrf_token"] = getCsrfToken();
    renderMessages(vars, std::vector<PageWarning>(a.warnings.begin(), a.warnings.end()), a.errorText);
    replyHtmlHead(arg);
    send_html_chunk(arg, webtmpl::install_progress, vars);
    replyEnd(arg);
}

void handlePercentage(handler_arg* arg) {
    if (replyContinue(arg)) return;
    if (!checkAccess(arg)) return;
    // The poll tells no error text: its page stops polling on "[]".
    TiXmlDocument doc;
    PageAnswer a;
    if (!askPage(arg, doc, "get_progress_delta", a)) return;
    replyWrite(arg, percentageHead, sizeof percentageHead - 1);
    replyWrite(arg, progressText(a.data));
    replyEnd(arg);
}

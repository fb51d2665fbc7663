#pragma once
// The template engine of the web pages and the helpers that fill their
// variables.
//
// A template is HTML with tags: {key} the catalog text of a message key,
// {@name} the value of a variable, {#name} ... {/name} a section shown when
// the variable is true, {^name} ... {/name} one shown when it is false, and
// {!text!} a comment. A variable is false when it is empty, "0", "false" or
// "no". Values are inserted as they are: whatever comes from the backend,
// the catalog or the request is escaped where the variable is set
// (escapeTemplateValue, escapeAndLinkUrls); markup goes into a variable only
// where the page builds it from its own compiled-in texts. Catalog texts
// ({key}) are the program's own and are inserted as they stand.
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct handler_arg;
struct WebTemplate;

using TemplateVars = std::map<std::string, std::string>;

// Renders the template into the reply (replyWrite: what does not fit the
// buffer follows on the next calls). A tag that names no variable is
// logged once and set to empty in vars. Faults in the template are logged
// at level 3 and rendered as text. Returns the bytes written.
int send_html_chunk(handler_arg* arg, const char* tmpl, size_t len, TemplateVars& vars);
int send_html_chunk(handler_arg* arg, const WebTemplate& tmpl, TemplateVars& vars);

// Text as HTML: & < > " ' as entities, control bytes as "&#xHH;", line
// feeds and carriage returns as "<br/>" and a line feed (a CR LF pair gives
// two). A character reference "&#x" + 1 to 6 hex digits + ";" is kept.
std::string escapeTemplateValue(const std::string& text);
// Text for an attribute value that the browser gives back unchanged when
// the form is posted: & < > " ' as entities, every other byte as it is
// (no line-break markup, and "&#x..." in the text stays text).
std::string escapeAttribute(const std::string& text);
// Text as a double-quoted script and JSON string literal holding exactly
// that text, safe inside a script element: quotes, backslashes, control
// characters, "<", ">", "&" and the two line separators as \u escapes.
std::string scriptString(const std::string& text);
// Every http:// and https:// address in HTML text made a link that opens
// in a new window. For markup the page built itself; text from elsewhere
// goes through escapeAndLinkUrls.
std::string autoLinkUrls(const std::string& html);
// Plain text as HTML with its addresses linked: the addresses are found in
// the raw text (so one with "&" is linked whole), the text around them is
// escaped, and each address is escaped in its attribute and its text.
std::string escapeAndLinkUrls(const std::string& text);

// A text for the message boxes of a page. Texts of the backend, the catalog
// and the request are plain: escaped, line breaks kept, addresses linked.
// Markup is taken as it is only when the page made it from its own
// compiled-in texts and says so with PageWarning::html.
struct PageWarning {
    PageWarning(std::string t) : text(std::move(t)) {}  // NOLINT: plain text converts implicitly
    PageWarning(const char* t) : text(t) {}             // NOLINT
    static PageWarning html(std::string markup) {
        PageWarning w(std::move(markup));
        w.is_html = true;
        return w;
    }
    std::string text;
    bool is_html = false;
};

// Fills error_message: the error box when there is an error text (the
// warnings are then not shown), else a warning box per non-empty warning.
void renderMessages(TemplateVars& vars, const std::vector<PageWarning>& warnings,
                    const std::string& error_text);
// cd_version: the installer's version.
void setCommonTemplateVars(TemplateVars& vars);
// The select element login_locale with one option per language of the
// catalog, the current one selected; empty when the catalog has none.
void languageSelector(std::string& out, bool submit_on_change);

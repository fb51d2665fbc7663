// The template engine (send_html_chunk) and the helpers that fill template
// variables: escaping, links in texts, the message boxes, the language
// selector and the common variables.
//
// A template is scanned once, byte by byte only at its tags: the text
// between tags goes to the reply in runs. Sections keep a stack of
// (name, output flag), so a section inside a hidden one stays hidden and
// closing a section restores the flag in force where it was opened.
#include "web_ui/templates.h"

#include <boost/regex.hpp>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "version.h"
#include "web_ui/replies.h"
#include "web_ui/web_data.h"

namespace {

constexpr size_t TAG_NAME_MAX = 128;

bool isTrue(const std::string& value) {
    return !(value.empty() || value == "0" || value == "false" || value == "no");
}

bool isSpace(char ch) {
    return std::isspace(static_cast<unsigned char>(ch)) != 0;
}

bool isHexDigit(char ch) {
    return std::isxdigit(static_cast<unsigned char>(ch)) != 0;
}

// Length of a well-formed "&#x" reference at text[i] ("&#x", 1 to 6 hex
// digits, ";"), or 0.
size_t hexReferenceLength(const std::string& text, size_t i) {
    if (text.compare(i, 3, "&#x") != 0) return 0;
    size_t j = i + 3;
    while (j < text.size() && j - (i + 3) < 6 && isHexDigit(text[j])) ++j;
    if (j == i + 3 || j >= text.size() || text[j] != ';') return 0;
    return j + 1 - i;
}

// http:// or https:// and the longest run of the characters an address
// may hold here.
const boost::regex& urlPattern() {
    static const boost::regex re("(https?://[-A-Za-z0-9_:#@%/$~?+=.&\\\\]+)");
    return re;
}

// The rendering state: the stack of sections and the bytes written.
class Renderer {
public:
    Renderer(handler_arg* arg, TemplateVars& vars) : arg_(arg), vars_(vars) { stack_.emplace_back("", true); }

    void emit(const char* data, size_t len) {
        if (!output_ || len == 0) return;
        replyWrite(arg_, data, len);
        written_ += len;
    }

    // The tag {kind name} (kind 0: a catalog key).
    void tag(char kind, const std::string& name) {
        if (kind == 0) {
            const std::string& text = Messages().getMessage(name);
            emit(text.data(), text.size());
            return;
        }
        auto it = vars_.find(name);
        if (it == vars_.end()) {
            Log(3) << "Notice: send_html_chunk() encountered unresolved tag reference: '" << kind << name
                   << "'";
            it = vars_.emplace(name, std::string()).first;
        }
        switch (kind) {
            case '@': emit(it->second.data(), it->second.size()); break;
            case '#':
                output_ = output_ && isTrue(it->second);
                stack_.emplace_back(name, output_);
                break;
            case '^':
                output_ = output_ && !isTrue(it->second);
                stack_.emplace_back(name, output_);
                break;
            case '/':
                if (stack_.back().first == name) {
                    stack_.pop_back();
                    output_ = stack_.back().second;
                } else {
                    Log(3) << "Warning: send_html_chunk() encountered invalid bracket sequence: expecting '"
                           << stack_.back().first << "', got '" << name << "'";
                }
                break;
        }
    }

    void finish() {
        if (stack_.size() != 1)
            Log(3) << "Warning: send_html_chunk() has conditions stack in invalid state upon completion";
    }

    size_t written() const { return written_; }

private:
    handler_arg* arg_;
    TemplateVars& vars_;
    std::vector<std::pair<std::string, bool>> stack_;
    bool output_ = true;
    size_t written_ = 0;
};

}  // namespace

int send_html_chunk(handler_arg* arg, const char* tmpl, size_t len, TemplateVars& vars) {
    Renderer r(arg, vars);
    size_t i = 0;
    while (i < len) {
        const char* brace = static_cast<const char*>(std::memchr(tmpl + i, '{', len - i));
        size_t at = brace != nullptr ? static_cast<size_t>(brace - tmpl) : len;
        r.emit(tmpl + i, at - i);
        i = at;
        if (i >= len) break;
        if (i + 1 < len && tmpl[i + 1] == '!') {
            // A comment runs to the first "!}" after its "{!", or to the end.
            size_t end = i + 2;
            while (end + 1 < len && !(tmpl[end] == '!' && tmpl[end + 1] == '}')) ++end;
            i = end + 1 < len ? end + 2 : len;
            continue;
        }
        char kind = 0;
        size_t start = i + 1;
        if (start < len && std::strchr("#^/@", tmpl[start]) != nullptr && tmpl[start] != '\0')
            kind = tmpl[start++];
        size_t j = start;
        while (j < len && j - start <= TAG_NAME_MAX && tmpl[j] != '}' && !isSpace(tmpl[j])) ++j;
        if (j >= len || tmpl[j] != '}' || j == start || j - start > TAG_NAME_MAX) {
            // Not a tag: the "{" is text, and scanning goes on behind it.
            if (j > start)
                Log(3) << "Warning: send_html_chunk() skipped what looks like a tag, but does not conform to "
                          "constraints: '"
                       << std::string(tmpl + start, j - start) << "'";
            r.emit(tmpl + i, 1);
            ++i;
            continue;
        }
        r.tag(kind, std::string(tmpl + start, j - start));
        i = j + 1;
    }
    r.finish();
    return static_cast<int>(r.written());
}

int send_html_chunk(handler_arg* arg, const WebTemplate& tmpl, TemplateVars& vars) {
    return send_html_chunk(arg, tmpl.data, tmpl.size, vars);
}

std::string escapeTemplateValue(const std::string& text) {
    std::string xml;
    xml.reserve(text.size() + text.size() / 8 + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char ch = static_cast<unsigned char>(text[i]);
        switch (ch) {
            case '&': {
                size_t ref = hexReferenceLength(text, i);
                if (ref > 0) {
                    xml.append(text, i, ref);
                    i += ref - 1;
                } else {
                    xml += "&amp;";
                }
                break;
            }
            case '<': xml += "&lt;"; break;
            case '>': xml += "&gt;"; break;
            case '"': xml += "&quot;"; break;
            case '\'': xml += "&apos;"; break;
            default:
                if (ch < 0x20) {
                    char ref[8];
                    std::snprintf(ref, sizeof ref, "&#x%02X;", ch);
                    xml += ref;
                } else {
                    xml += static_cast<char>(ch);
                }
        }
    }
    // Line breaks: a line feed and carriage return pair, then a lone line
    // feed, then a lone carriage return, each one break (one scan from the
    // left finds the same pairs as three passes would).
    static const char lf[] = "&#x0A;", cr[] = "&#x0D;";
    std::string out;
    out.reserve(xml.size());
    for (size_t i = 0; i < xml.size();) {
        if (xml.compare(i, 6, lf) == 0) {
            i += xml.compare(i + 6, 6, cr) == 0 ? 12 : 6;
            out += "<br/>\n";
        } else if (xml.compare(i, 6, cr) == 0) {
            i += 6;
            out += "<br/>\n";
        } else {
            out += xml[i++];
        }
    }
    return out;
}

std::string escapeAttribute(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char ch : text) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += ch;
        }
    }
    return out;
}

std::string scriptString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char ch = static_cast<unsigned char>(text[i]);
        // U+2028 and U+2029 (E2 80 A8/A9) end a line in older script parsers.
        if (ch == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20 || ch == '<' || ch == '>' || ch == '&' || ch == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", ch);
            out += esc;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}

std::string autoLinkUrls(const std::string& html) {
    return boost::regex_replace(html, urlPattern(), "(?1<a href=\"$&\" target=\"_blank\">$&</a>)",
                                boost::match_default | boost::format_all);
}

std::string escapeAndLinkUrls(const std::string& text) {
    std::string out;
    auto last = text.begin();
    for (boost::sregex_iterator it(text.begin(), text.end(), urlPattern()), end; it != end; ++it) {
        const boost::smatch& m = *it;
        out += escapeTemplateValue(std::string(last, m[0].first));
        std::string url = escapeTemplateValue(m.str());
        out += "<a href=\"" + url + "\" target=\"_blank\">" + url + "</a>";
        last = m[0].second;
    }
    out += escapeTemplateValue(std::string(last, text.end()));
    return out;
}

void renderMessages(TemplateVars& vars, const std::vector<PageWarning>& warnings,
                    const std::string& error_text) {
    std::string& box = vars["error_message"];
    if (!error_text.empty()) {
        box += "\t<div class=\"msg-error\">" + escapeTemplateValue(error_text) + "\t</div>\n";
        return;
    }
    for (const PageWarning& w : warnings) {
        if (w.text.empty()) continue;
        std::string body;
        if (w.is_html) {
            body = autoLinkUrls(w.text);
        } else {
            // One break per line: carriage returns go, as the catalog's texts
            // and the package tools' output end lines either way.
            std::string text;
            for (char ch : w.text)
                if (ch != '\r') text += ch;
            body = escapeAndLinkUrls(text);
        }
        box += "\t<div class=\"msg-warning\">" + body + "\t</div>\n";
    }
}

void setCommonTemplateVars(TemplateVars& vars) {
    vars["cd_version"] = CADRELLE_VERSION_STRING;
}

void languageSelector(std::string& out, bool submit_on_change) {
    std::vector<std::pair<std::string, std::string>> languages = Messages().getLanguages();
    if (languages.empty()) return;
    std::string current = before_first_dot(Messages().getLocale());
    out = "<select name=\"login_locale\"";
    if (submit_on_change) out += " onChange=\"submit()\"";
    out += ">\n";
    for (const auto& language : languages) {
        out += "<option value=\"" + escapeTemplateValue(language.first) + "\"";
        if (language.first == current) out += " selected";
        out += ">" + escapeTemplateValue(language.second) + "</option>\n";
    }
    out += "</select>";
}

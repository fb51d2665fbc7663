#include "common/base/StringUtils.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/PercentEncode.h"
#include "common/base/StdioFile.h"
#include "common/base/error.h"

namespace {
const std::string& white_space() {
    static const std::string ws(" \f\n\r\t\v");
    return ws;
}
}  // namespace

bool to_bool(const std::string& text) {
    if (text == "true" || text == "1" || text == "yes" || text == "on") return true;
    if (text.empty() || text == "false" || text == "0" || text == "no" || text == "off") return false;
    Log(2) << "Converting to boolean: '" << text << "' has been converted to 'false'";
    return false;
}

bool to_bool(const char* text) { return text ? to_bool(std::string(text)) : false; }

long to_number(const std::string& text) {
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '+' && c != '-')
            throw error(0, 0, 0, 0) << msg(msgkey::err_non_digit);
    errno = 0;
    return std::atol(text.c_str());
}

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(white_space());
    if (b == std::string::npos) return std::string();
    auto e = s.find_last_not_of(white_space());
    return s.substr(b, e - b + 1);
}

std::string trim_right(const std::string& s) {
    auto e = s.find_last_not_of(white_space());
    if (e == std::string::npos) return std::string();
    return s.substr(0, e + 1);
}

void trim_in_place(char* s) {
    if (!s) return;
    size_t len = std::strlen(s);
    size_t b = 0;
    while (b < len && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    size_t e = len;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    std::memmove(s, s + b, e - b);
    s[e - b] = '\0';
}

void chomp(char* s) {
    if (!s) return;
    size_t len = std::strlen(s);
    if (len && s[len - 1] == '\n') s[len - 1] = '\0';
}

void to_lower(std::string& s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string before_first_dot(const std::string& s) { return s.substr(0, s.find('.')); }

bool ends_with(const std::string& text, const std::string& suffix) {
    return suffix.size() <= text.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string regex_escape(const std::string& s) {
    static const char special[] = ".^$|()[]{}*+?\\";
    std::string out;
    for (char c : s) {
        if (std::strchr(special, c) && c != '\0') out += '\\';
        out += c;
    }
    return out;
}

std::string c_quote(const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else out += static_cast<char>(c);
    }
    out += '"';
    return out;
}

std::string c_quote_string(const std::string& s) { return c_quote(s); }

bool has_control_characters(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

std::string percentEncode(const std::string& text) {
    std::string out;
    char buf[4];
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

namespace {

// U+2028 and U+2029 end a line of script in older engines, and so a
// string literal: written as escapes, they stay characters of the string.
std::string escapeLineSeparators(const std::string& literal) {
    std::string out;
    out.reserve(literal.size());
    for (size_t i = 0; i < literal.size(); ++i) {
        if (literal.compare(i, 2, "\xe2\x80") == 0 && i + 2 < literal.size() &&
            (literal[i + 2] == '\xa8' || literal[i + 2] == '\xa9')) {
            out += literal[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += literal[i];
        }
    }
    return out;
}

}  // namespace

std::string js_quote(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "<br>\\n"; break;
            case '\f': out += "\\f"; break;
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&apos;"; break;
            case '/': out += "\\/"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c >= 0x20) out += static_cast<char>(c);
        }
    }
    out += '"';
    return escapeLineSeparators(out);
}

std::string js_string(const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f || std::strchr("\"'\\<>&/", c) != nullptr) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return escapeLineSeparators(out);
}

std::string nl2br(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += "<br />\n";
        else if (c != '\r') out += c;
    }
    return out;
}

std::string get_env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

int set_env(const char* name, const std::string& value) { return setenv(name, value.c_str(), 1); }

int unset_env(const char* name) { return unsetenv(name); }

void Timer::start() {
    start_ = time(nullptr);
    end_ = start_;
}

double Timer::elapsed() {
    end_ = time(nullptr);
    if (start_ == -1 || end_ == -1) return -1.0;
    return static_cast<double>(end_ - start_);
}

int terminal_width() {
    struct winsize ws;
    if (ioctl(1, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

int terminal_height() {
    struct winsize ws;
    if (ioctl(1, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_row;
}

int put_char_flush(int c) {
    int r = std::putchar(c);
    std::fflush(stdout);
    return r;
}

bool file_contains_line(const char* path, const char* line) {
    char wanted[4096];
    std::snprintf(wanted, sizeof wanted, "%s", line ? line : "");
    trim_in_place(wanted);
    StdioFile f(path, "r");
    char buf[4096];
    bool found = false;
    while (!found && std::fgets(buf, sizeof buf, f.stream())) {
        trim_in_place(buf);
        if (std::strcmp(buf, wanted) == 0) found = true;
    }
    f.close();
    return found;
}

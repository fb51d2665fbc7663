#pragma once
// Small text, environment, time and terminal helpers shared by every part.
#include <ctime>
#include <string>

bool to_bool(const std::string& text);
bool to_bool(const char* text);
long to_number(const std::string& text);

std::string trim(const std::string& s);
std::string trim_right(const std::string& s);
void trim_in_place(char* s);
void chomp(char* s);
void to_lower(std::string& s);
std::string before_first_dot(const std::string& s);
bool ends_with(const std::string& text, const std::string& suffix);
bool starts_with(const std::string& text, const std::string& prefix);

std::string regex_escape(const std::string& s);
// C-style quoting for display only. Never use it for a shell line.
std::string c_quote(const std::string& s);
std::string c_quote_string(const std::string& s);
// POSIX single quotes: the one way an outside value reaches /bin/sh.
std::string shell_quote(const std::string& s);
// A double-quoted script string that is also safe in an HTML page, for
// text that the page inserts as markup: quotes, & < > as entities, a line
// feed as "<br>" and \n, / as \/, U+2028 and U+2029 escaped, other
// control bytes dropped.
std::string js_quote(const std::string& s);
// A double-quoted script string holding exactly s (for values compared or
// posted as they are): quotes, \ < > & / and control bytes as \u00XX,
// U+2028 and U+2029 escaped; safe inside a script element and, once
// HTML-escaped, inside an attribute.
std::string js_string(const std::string& s);
// A byte below 0x20 or DEL: what would add lines (or stray bytes) to a
// line-based file or a terminal.
bool has_control_characters(const std::string& s);
std::string nl2br(const std::string& s);

// The text that stands for a secret wherever one would be shown: log lines,
// reports, error texts.
inline constexpr const char* kSecretMask = "********";

std::string get_env(const char* name);
int set_env(const char* name, const std::string& value);
int unset_env(const char* name);

class Timer {
public:
    Timer() : start_(-1), end_(-1) {}
    void start();
    double elapsed();

private:
    time_t start_;
    time_t end_;
};

int terminal_width();
int terminal_height();
int put_char_flush(int c);

bool file_contains_line(const char* path, const char* line);

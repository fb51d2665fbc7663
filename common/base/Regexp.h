#pragma once
// Regular expressions (POSIX extended syntax as Boost.Regex reads it, so \d
// and \w work), shell-like word splitting, comma lists and interned strings.
#include <cstddef>
#include <string>
#include <vector>

class Regexp {
public:
    explicit Regexp(const char* pattern);
    explicit Regexp(const std::string& pattern) : Regexp(pattern.c_str()) {}
    Regexp(const Regexp& other);
    Regexp& operator=(const Regexp& other);
    ~Regexp();
    bool match(const char* text) const;
    bool match(const std::string& text) const { return match(text.c_str()); }

    struct Impl;

private:
    void release();
    Impl* impl_;
};

bool matchAny(const std::vector<Regexp>& list, const std::string& text);
std::vector<std::string> split_quoted(const std::string& line);
std::vector<std::string> split_comma_list(const std::string& text);

namespace StringPool {
// One process-wide copy of every distinct string; equal strings give the
// same pointer, so interned names compare by pointer.
const char* intern(const char* s);
inline const char* intern(const std::string& s) { return intern(s.c_str()); }
// The first len characters of s (up to a NUL among them), without a copy
// of its own for the lookup: for names cut out of a longer line.
const char* intern(const char* s, std::size_t len);
}  // namespace StringPool

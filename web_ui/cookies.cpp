// The Cookie header reader (see cookies.h): one pass, each pair cut at the
// next ";" or line end, blanks and tabs before a name skipped.
#include "web_ui/cookies.h"

#include <cstring>

CookiePairs parseCookieHeader(const char* header) {
    CookiePairs pairs;
    if (header == nullptr) return pairs;
    const char* p = header;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        const char* end = p;
        while (*end != '\0' && *end != ';' && *end != '\r' && *end != '\n') ++end;
        const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(end - p)));
        if (eq != nullptr && eq != p && static_cast<size_t>(end - eq - 1) <= maxCookieValue)
            pairs[std::string(p, eq)] = std::string(eq + 1, end);
        if (*end != ';') break;
        p = end + 1;
    }
    return pairs;
}

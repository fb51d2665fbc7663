// Fuzz target for the HTTP server's variable decoder and path handling:
// httpd_get_var over any text with any name and destination size (the
// text and the destination are exact-size heap blocks, so a read or write
// past either is caught), and the URL decoding, squeezing and pattern
// matching of the dispatch. Besides the sanitizers, the results are checked
// against their contracts.
//
// Input: byte 0 the destination size (0 to 255), byte 1 the length of the
// name that follows; the rest is the text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "httpd/httpd_private.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 2) return 0;
    int dst_size = data[0];
    size_t name_len = std::min<size_t>(data[1], size - 2);
    std::string name(reinterpret_cast<const char*>(data + 2), name_len);
    name = name.c_str();  // a name is a C string
    std::vector<char> text(data + 2 + name_len, data + size);

    std::vector<char> dst(static_cast<size_t>(dst_size));
    int n = httpd_get_var(name.c_str(), text.data(), static_cast<int>(text.size()), dst.data(), dst_size);
    if (n < -1) std::abort();
    if (n >= 0) {
        if (dst_size > 0 && (n > dst_size - 1 || dst[static_cast<size_t>(n)] != '\0')) std::abort();
        if (dst_size == 0 && n != 0) std::abort();
        if (n > static_cast<int>(text.size())) std::abort();
    }

    std::vector<char> path(text);
    size_t len = url_decode(path.data(), path.size(), path.data(), path.size());
    if (len > text.size()) std::abort();
    size_t squeezed = squeeze_path(path.data(), len);
    if (squeezed > len) std::abort();
    for (size_t i = 1; i < squeezed; ++i) {
        bool after_slash = path[i - 1] == '/' || path[i - 1] == '\\';
        if (after_slash && (path[i] == '/' || path[i] == '\\' || path[i] == '.')) std::abort();
    }
    if (!match_pattern("*", path.data(), squeezed)) std::abort();
    match_pattern(name.c_str(), path.data(), squeezed);
    if (squeezed > 0 && !name.empty() && name.find('*') == std::string::npos &&
        match_pattern(name.c_str(), path.data(), squeezed) !=
            (name.size() == squeezed && std::memcmp(name.data(), path.data(), squeezed) == 0))
        std::abort();
    return 0;
}

#pragma once
// What the log file receives from a capture's construction on, debug level
// included. Each test family keeps its own file, so that parallel test
// programs never read one another's lines.
#include <cstddef>
#include <string>

#include "common/base/Log.h"
#include "unit/test_files.h"

namespace testutil {

class LogCapture {
public:
    explicit LogCapture(const std::string& path) {
        if (Log::file_path() != path) Log::open_file(path, true);
        Log::file_threshold = 3;
        start_ = slurp(path).size();
    }
    std::string text() const { return slurp(Log::file_path()).substr(start_); }
    bool has(const std::string& piece) const { return text().find(piece) != std::string::npos; }
    std::size_t count(const std::string& piece) const {
        const std::string t = text();
        std::size_t n = 0;
        for (std::size_t at = t.find(piece); at != std::string::npos; at = t.find(piece, at + piece.size())) ++n;
        return n;
    }
    // Position of the first occurrence (npos when absent).
    std::size_t at(const std::string& piece) const { return text().find(piece); }

private:
    std::size_t start_;
};

}  // namespace testutil

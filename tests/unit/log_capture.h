#pragma once
// The log as a test sees it: what the log file receives from construction
// on, debug level included, with the console kept quiet. Each suite names
// its own file, so suites running side by side do not read each other's
// lines.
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
        Log::console_threshold = -1;
        start_ = slurp(path).size();
    }
    std::string text() const { return slurp(Log::file_path()).substr(start_); }
    bool has(const std::string& piece) const { return text().find(piece) != std::string::npos; }

private:
    std::size_t start_;
};

}  // namespace testutil

#pragma once
// The log as a test sees it: a whole run's log file, or what the file
// receives from a capture's construction on; debug level included. Each
// suite names its own file, so suites running side by side do not read each
// other's lines.
#include <cstddef>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "common/base/Log.h"
#include "unit/test_files.h"

namespace testutil {

// Sends the whole run's log to the file (register it with
// testutil::addFileEnvironment).
class LogEnvironment : public ::testing::Environment {
public:
    explicit LogEnvironment(std::string path) : path_(std::move(path)) {}
    void SetUp() override {
        Log::file_threshold = 3;
        Log::console_threshold = -1;
        Log::open_file(path_, true);
    }

private:
    std::string path_;
};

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

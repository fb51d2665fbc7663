#pragma once
// What the console and the log file show of progress lines: the console
// text is played on a small terminal model (a backspace moves the cursor
// left, a character overwrites), the log file is read from a mark with its
// time stamps cut off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/Log.h"
#include "unit/test_files.h"

namespace testutil {

// The lines a terminal shows after the text, trailing blanks dropped; the
// last line is the one the cursor is on (empty after a final line feed).
inline std::vector<std::string> screen(const std::string& text) {
    std::vector<std::string> lines(1);
    std::size_t col = 0;
    for (char c : text) {
        std::string& line = lines.back();
        if (c == '\n') {
            lines.emplace_back();
            col = 0;
        } else if (c == '\b') {
            if (col > 0) --col;
        } else {
            if (col < line.size())
                line[col] = c;
            else
                line += c;
            ++col;
        }
    }
    for (std::string& l : lines) l.erase(l.find_last_not_of(' ') + 1);
    return lines;
}

// Captures what a piece of code writes to the console and to the log file.
class ProgressCapture {
public:
    explicit ProgressCapture(const std::string& logPath) : path_(logPath), start_(slurp(logPath).size()) {
        ::testing::internal::CaptureStderr();
    }
    ~ProgressCapture() {
        if (!done_) ::testing::internal::GetCapturedStderr();
    }
    // Ends the capture; console() and file() then hold what was written.
    void stop() {
        console_ = ::testing::internal::GetCapturedStderr();
        done_ = true;
        file_ = slurp(path_).substr(start_);
    }
    const std::string& console() const { return console_; }
    // The new log lines, each without its time stamp.
    std::vector<std::string> fileLines() const {
        std::vector<std::string> out;
        std::size_t start = 0;
        while (start < file_.size()) {
            std::size_t nl = file_.find('\n', start);
            if (nl == std::string::npos) nl = file_.size();
            std::string line = file_.substr(start, nl - start);
            if (!line.empty() && line[0] == '[') {
                const std::size_t end = line.find("] ");
                if (end != std::string::npos) line.erase(0, end + 2);
            }
            out.push_back(line);
            start = nl + 1;
        }
        return out;
    }

private:
    std::string path_;
    std::size_t start_;
    bool done_ = false;
    std::string console_;
    std::string file_;
};

}  // namespace testutil

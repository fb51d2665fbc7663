#pragma once
// Scope objects of the resolver's debug log.
//
// FunctionTrace frames an operation: "DEBUG: function entry [text]" when it
// starts, "DEBUG: function return [text]" when it ends normally and
// "DEBUG: function exception [text]" when an exception leaves it. The lines
// are debug lines (level 3); when no sink takes that level the text is not
// even built (see lazy()), which keeps the resolver's inner loops cheap.
//
// LogNesting raises the log's nesting depth for its lifetime: trial
// resolutions run one depth deeper, and the depth comes back on every exit
// path, an exception of any type included.
#include <exception>
#include <string>
#include <utility>

#include "common/base/Log.h"

class FunctionTrace {
public:
    explicit FunctionTrace(std::string text)
        : text_(std::move(text)), active_(true), uncaught_(std::uncaught_exceptions()) {
        Log(3) << "DEBUG: function entry [" << text_ << "]";
    }
    // Builds the text (make() returns it) only when debug lines are written.
    template <class Make>
    static FunctionTrace lazy(Make make) {
        return enabled() ? FunctionTrace(make()) : FunctionTrace();
    }
    ~FunctionTrace() {
        if (!active_) return;
        try {
            if (std::uncaught_exceptions() > uncaught_)
                Log(3) << "DEBUG: function exception [" << text_ << "]";
            else
                Log(3) << "DEBUG: function return [" << text_ << "]";
        } catch (...) {
            // A failing log write must not end the process during unwinding.
        }
    }
    FunctionTrace(FunctionTrace&& other) noexcept
        : text_(std::move(other.text_)), active_(other.active_), uncaught_(other.uncaught_) {
        other.active_ = false;
    }
    FunctionTrace(const FunctionTrace&) = delete;
    FunctionTrace& operator=(const FunctionTrace&) = delete;
    FunctionTrace& operator=(FunctionTrace&&) = delete;

    // True when some sink writes debug lines.
    static bool enabled() {
        int t = Log::file_threshold;
        if (Log::console_threshold > t) t = Log::console_threshold;
        if (Log::summary_threshold > t) t = Log::summary_threshold;
        if (Log::capture_threshold > t) t = Log::capture_threshold;
        return t >= 3;
    }

private:
    FunctionTrace() : active_(false), uncaught_(0) {}

    std::string text_;
    bool active_;
    int uncaught_;
};

// A debug line that costs one test when debug lines go nowhere:
//   LOG_DEBUG << "text" << value;
#define LOG_DEBUG                        \
    if (!FunctionTrace::enabled()) {     \
    } else                               \
        Log(3)

class LogNesting {
public:
    LogNesting() { ++Log::nesting_depth; }
    ~LogNesting() { --Log::nesting_depth; }
    LogNesting(const LogNesting&) = delete;
    LogNesting& operator=(const LogNesting&) = delete;
};

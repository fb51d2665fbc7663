#include "common/base/ReportStream.h"

#include <mutex>

#include "common/base/Log.h"

namespace {

struct Buffer {
    std::mutex mutex;  // the web backend's installation thread writes too
    std::ostringstream text;
};

Buffer& buffer() {
    static Buffer* b = new Buffer;  // outlives every static destructor
    return *b;
}

}  // namespace

void ReportErrorStream::write(const std::string& text) const {
    if (level >= 0) Log(level, Log::PARTIAL) << text;
    if (text.empty()) return;
    Buffer& b = buffer();
    std::lock_guard<std::mutex> g(b.mutex);
    b.text << text;
}

std::string ReportErrorStream::text() {
    Buffer& b = buffer();
    std::lock_guard<std::mutex> g(b.mutex);
    return b.text.str();
}

void ReportErrorStream::clear() {
    Buffer& b = buffer();
    std::lock_guard<std::mutex> g(b.mutex);
    b.text.str("");
    b.text.clear();
}

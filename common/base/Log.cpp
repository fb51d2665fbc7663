/*
 * Sends the pieces of a statement to stderr, an in-memory summary and a capture buffer as they
 * arrive, while the file's share waits in file_text_ until the destructor hands it to to_file.
 * From there it goes to the descriptor, to an open batch or, before open_file has been given a
 * path, to a buffer that open_file later empties into the file. These sinks are process-wide and
 * guarded by Log::mutex(), which is recursive because functions called inside a statement lock it
 * again. ConsoleMessages reads back the capture buffer and the file, so open_file must have
 * succeeded before one is made.
 */
#include "common/base/Log.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>


// With these defaults a LINE statement of level 0 reaches every active sink, level 1 the summary
// and the file, level 2 the file alone, and level 3 is quiet.
int Log::console_threshold = 0;
int Log::summary_threshold = 1;
int Log::file_threshold = 2;
int Log::capture_threshold = 0;
int Log::nesting_depth = 0;
bool Log::console_progress = false;

namespace {

// The log file: opened with O_APPEND, so every write lands at the end of
// the file whoever else appends to it; -1 until open_file.
int log_fd = -1;

// Empty until open_file is given a path, which is how to_file tells "not opened yet" from "failed
// to open".
std::string& log_path() {
    static std::string p;
    return p;
}
// File text from before open_file. It already carries its time stamps, so the lines show when they
// were made and not when the file was opened.
std::ostringstream& prefile_buffer() {
    static std::ostringstream s;
    return s;
}
std::ostringstream& summary_buffer() {
    static std::ostringstream s;
    return s;
}
// Null means that no capture is running; begin and toOtherSinks test for it before they look at
// the capture threshold.
std::ostringstream*& capture_buffer() {
    static std::ostringstream* s = nullptr;
    return s;
}
// True when the next file text begins a line and so needs a time stamp. A PARTIAL statement leaves
// it false, so several of them and the LINE that ends them share one stamp.
bool line_start = true;
// Width in characters of the last progress text, which the next one must cover.
std::uint64_t previous_progress = 0;

// Guarded by Log::mutex(), like everything else here.
std::string time_prefix() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // The date and time of the last second seen: a burst of lines converts
    // and formats it once.
    static time_t cached_secs = -1;
    static char date[64];
    if (tv.tv_sec != cached_secs) {
        struct tm tm;
        time_t secs = tv.tv_sec;
        localtime_r(&secs, &tm);
        snprintf(date, sizeof date, "[%04d-%02d-%02d %02d:%02d:%02d.", tm.tm_year + 1900, tm.tm_mon + 1,
                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        cached_secs = tv.tv_sec;
    }
    char usec[10];
    long u = static_cast<long>(tv.tv_usec);
    // Filled from the right so that leading zeros are kept: 4070 microseconds become "004070".
    for (int i = 5; i >= 0; --i, u /= 10) usec[i] = static_cast<char>('0' + u % 10);
    usec[6] = ']';
    usec[7] = ' ';
    std::string out(date);
    out.append(usec, 8);
    return out;
}

// One write for the whole text (a short write on a regular file only comes
// with a full disk, where the rest goes after it).
void write_all(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        // Interrupted by a signal before anything was written: the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        // Other errors drop the rest of the text without a report, so a full disk does not stop
        // the program.
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The open batches and their gathered text.
int batch_depth = 0;
std::string batch_text;
const std::size_t kBatchLimit = 64 * 1024;

void flush_batch() {
    if (batch_text.empty()) return;
    if (log_fd >= 0) write_all(log_fd, batch_text);
    batch_text.clear();
}

void to_file(const std::string& text) {
    if (text.empty()) return;
    if (log_fd >= 0 && batch_depth > 0) {
        batch_text += text;
        // The limit is tested after the whole text is added, so the batch may pass 64 KiB but a
        // statement's text is not split between two batches.
        if (batch_text.size() >= kBatchLimit) flush_batch();
    } else if (log_fd >= 0)
        write_all(log_fd, text);
    else if (log_path().empty())  // a file that failed to open takes nothing
        prefile_buffer() << text;
}

}  // namespace

std::uint64_t utf8_length(const std::string& s) {
    std::uint64_t n = 0;
    // Bytes 0x80 to 0xBF continue a character: "é" is C3 A9, where C3 counts and A9 does not,
    // giving 1.
    for (unsigned char c : s)
        if (c < 0x80 || c > 0xBF) ++n;
    return n;
}

std::recursive_mutex& Log::mutex() {
    static std::recursive_mutex m;
    return m;
}

// lock_ is the last member, so it is set up after the plain ones and before begin() reads the
// shared state.
Log::Log(int level, bool newline)
    : level_(level), mode_(newline ? LINE : PARTIAL), quiet_(false), count_(0), lock_(mutex()) {
    begin();
}

Log::Log(int level, mode_t mode) : level_(level), mode_(mode), quiet_(false), count_(0), lock_(mutex()) {
    begin();
}

Log::Batch::Batch() {
    std::lock_guard<std::recursive_mutex> g(mutex());
    ++batch_depth;
}

Log::Batch::~Batch() {
    std::lock_guard<std::recursive_mutex> g(mutex());
    // Only the outermost batch writes; an inner one that ends leaves its text for the outer one.
    if (--batch_depth == 0) flush_batch();
}

// Leaves batch_depth as it is, so statements after the flush are gathered again.
void Log::Batch::flush() {
    std::lock_guard<std::recursive_mutex> g(mutex());
    flush_batch();
}

void Log::begin() {
    // Progress statements count their characters even unseen.
    quiet_ = (mode_ == LINE || mode_ == PARTIAL) && level_ > console_threshold && level_ > summary_threshold &&
             level_ > file_threshold && !(capture_buffer() && level_ <= capture_threshold);
    // Statements above the file's level, and PROGRESS ones, leave line_start alone; otherwise the
    // next line in the file would lose its stamp.
    if (level_ <= file_threshold && line_start && mode_ != PROGRESS) {
        file_text_ += time_prefix();
        line_start = false;
    }
    if (log_fd >= 0 && nesting_depth > 0) file_text_.append(nesting_depth, '#');
}

bool Log::file_open() {
    std::lock_guard<std::recursive_mutex> g(mutex());
    return log_fd >= 0;
}

bool Log::toConsole() const {
    // PROGRESS text is useful only where it can be rewritten in place, while PROGRESS_LOGGED is
    // shown either way and ends with a plain newline when it cannot be.
    return level_ <= console_threshold && (mode_ != PROGRESS || progress_enabled());
}

void Log::toOtherSinks(const std::string& text) {
    if (level_ <= summary_threshold) summary_buffer() << text;
    if (level_ <= file_threshold) file_text_ += text;
    if (capture_buffer() && level_ <= capture_threshold) *capture_buffer() << text;
}

std::string Log::printable(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            out += '?';
            ++i;
        } else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
            out += '?';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void Log::write(const std::string& piece_in) {
    if (quiet_) return;
    // Texts from the update source travel in statements too: no control
    // sequence of theirs reaches the terminal or the file someone reads.
    const std::string piece = piece_in.empty() ? std::string("~empty") : printable(piece_in);
    if (toConsole()) {
        std::cerr << piece;
        std::cerr.flush();
    }
    if (mode_ != PROGRESS) toOtherSinks(piece);
    // Counted after filtering and even when the console shows nothing, as the destructor needs the
    // width of the text as printed.
    count_ += utf8_length(piece);
}

void Log::write_raw(const char* data, int len) {
    if (level_ > file_threshold || len <= 0) return;
    if (toConsole()) {
        std::cerr.write(data, len);
        std::cerr.flush();
    }
    std::string filtered;
    filtered.reserve(len);
    for (int i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        // Tabs and bytes above 0x7F are dropped here, not replaced as in printable, so one byte
        // kept is one character counted.
        if (c == '\n' || (c >= 0x20 && c <= 0x7F)) filtered += static_cast<char>(c);
    }
    if (mode_ != PROGRESS) toOtherSinks(filtered);
    count_ += utf8_length(filtered);
}

Log::~Log() {
    const bool progress = progress_enabled();
    if (mode_ == LINE || (mode_ == PROGRESS_LOGGED && !progress)) {
        write("\n");
    } else if (mode_ == PROGRESS || (mode_ == PROGRESS_LOGGED && progress)) {
        std::uint64_t p = previous_progress, n = count_;
        previous_progress = n;
        // Characters of the previous progress text that stick out past this one. After 10
        // characters, a text of 7 leaves 3 to blank: 3 spaces go out, then 10 backspaces, and the
        // cursor is back where the text began.
        std::uint64_t c = n < p ? p - n : 0;
        if (toConsole()) {
            std::cerr << std::string(c, ' ') << std::string(c + n, '\b');
            std::cerr.flush();
        }
        // In the other sinks nothing is overwritten, so the text needs a real line end there.
        if (mode_ == PROGRESS_LOGGED) toOtherSinks("\n");
    }
    if ((mode_ == LINE || mode_ == PROGRESS_LOGGED) && level_ <= file_threshold) line_start = true;
    // Still under the mutex: lock_ is released only after this body, so file text keeps the order
    // of the statements.
    to_file(file_text_);
}

void Log::open_file(const std::string& path, bool truncate) {
    std::lock_guard<std::recursive_mutex> g(mutex());
    if (log_fd >= 0) {
        // Gathered text belongs to the file being closed, so it must go out while the old
        // descriptor is open.
        flush_batch();
        ::close(log_fd);
        log_fd = -1;
    }
    log_path() = path;
    // Mode 0600 given here instead of changing the process umask, which
    // other threads may rely on meanwhile. Appending even after a
    // truncation: another process may write to the same file.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_APPEND | (truncate ? O_TRUNC : 0);
    log_fd = ::open(path.c_str(), flags, 0600);
    if (log_fd < 0) return;  // as before: the log goes on without a file
    // Reached only with an open file. After a failure the early text stays in the buffer, and a
    // later call that succeeds still writes it.
    to_file(prefile_buffer().str());
    prefile_buffer().str("");
    prefile_buffer().clear();
}

std::string Log::file_path() {
    std::lock_guard<std::recursive_mutex> g(mutex());
    return log_path();
}

std::string Log::summary() {
    std::lock_guard<std::recursive_mutex> g(mutex());
    return summary_buffer().str();
}

namespace {
// Guarded by Log::mutex(). "C" until the catalog first says otherwise.
std::string& current_locale() {
    static std::string name = "C";
    return name;
}
}  // namespace

void Log::set_locale(const std::string& name) {
    std::lock_guard<std::recursive_mutex> g(mutex());
    current_locale() = name;
}

bool Log::progress_enabled() {
    if (!console_progress) return false;
    std::lock_guard<std::recursive_mutex> g(mutex());
    static std::string cached_name;
    static bool cached_answer = false;
    static bool cached = false;
    const std::string name = current_locale();
    // The list is searched only when the locale has changed, since each statement's destructor
    // asks.
    if (!cached || name != cached_name) {
        static const char* const langs[] = {
            "C", "POSIX", "en_US", "ar", "ca_ES", "cs_CZ", "da_DK", "de_DE", "el_GR", "es_ES",
            "fi_FI", "fr_FR", "he_IL", "hu_HU", "id_ID", "it_IT", "ms_MY", "nb_NO", "nl_NL",
            "pl_PL", "pt_BR", "pt_PT", "ro_RO", "ru_RU", "sv_SE", "tl_PH", "tr_TR", "uk_UA",
            "vi_VN"};
        // "de_DE.UTF-8" is looked up as "de_DE" and found; "ja_JP.UTF-8" is not listed, so its
        // progress lines are not rewritten in place. A name without a dot is taken whole.
        std::string base = name.substr(0, name.find('.'));
        cached_answer = false;
        for (const char* l : langs)
            if (base == l) cached_answer = true;
        cached_name = name;
        cached = true;
    }
    return cached_answer;
}

Log::ConsoleMessages::ConsoleMessages() : read_pos_(0) {
    std::lock_guard<std::recursive_mutex> g(mutex());
    assert(log_fd >= 0 && "log file");
    // There is one capture buffer for the process: a new capture discards the text of an earlier
    // one.
    delete capture_buffer();
    capture_buffer() = new std::ostringstream;
    // Batched text from before the capture must reach the file first, or it would land after
    // file_start_ and count as part of this capture.
    flush_batch();
    file_start_ = ::lseek(log_fd, 0, SEEK_END);
}

Log::ConsoleMessages::~ConsoleMessages() {
    std::lock_guard<std::recursive_mutex> g(mutex());
    delete capture_buffer();
    capture_buffer() = nullptr;
}

std::string Log::ConsoleMessages::get_messages() {
    std::lock_guard<std::recursive_mutex> g(mutex());
    if (!capture_buffer()) return std::string();
    std::string all = capture_buffer()->str();
    // At most 256 KiB from the start. read_pos_ stops where the cut falls, so get_new_messages
    // goes on from there.
    std::string out = all.substr(0, 0x40000);
    read_pos_ = out.size();
    return out;
}

std::string Log::ConsoleMessages::get_new_messages() {
    std::lock_guard<std::recursive_mutex> g(mutex());
    if (!capture_buffer()) return std::string();
    std::string all = capture_buffer()->str();
    if (read_pos_ >= all.size()) return std::string();
    // Only whole lines are handed out. With "abc\ndef\ngh" captured and read_pos_ at 4, the last
    // newline is at 7: "def\n" is returned, read_pos_ becomes 8, and "gh" waits for its line end.
    auto nl = all.rfind('\n');
    if (nl == std::string::npos || nl < read_pos_) return std::string();
    std::string out = all.substr(read_pos_, nl + 1 - read_pos_);
    read_pos_ = nl + 1;
    return out;
}

std::string Log::ConsoleMessages::get_log(std::char_traits<char>::pos_type size) {
    std::lock_guard<std::recursive_mutex> g(mutex());
    assert(log_fd >= 0 && "log file");
    flush_batch();
    std::streamoff end = ::lseek(log_fd, 0, SEEK_END);
    std::streamoff start = file_start_;
    bool skip_partial = false;
    // Too much text keeps the newest part: with file_start_ 1000, end 9000 and size 5000, reading
    // starts at 4000. That may fall inside a line, so the rest of that line is skipped, up to 300
    // bytes.
    if (end - start > std::streamoff(size)) {
        start = end - std::streamoff(size);
        skip_partial = true;
    }
    std::ifstream in(log_path(), std::ios::in | std::ios::binary);
    if (!in) return std::string();
    in.seekg(start);
    if (skip_partial) in.ignore(300, '\n');
    std::string out;
    std::streamoff pos = in.tellg();
    if (pos < 0 || pos >= end) return out;
    out.resize(static_cast<size_t>(end - pos));
    in.read(&out[0], end - pos);
    // Fewer bytes may arrive than asked for, for example if the file was truncated meanwhile; the
    // unread tail is cut off.
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
}

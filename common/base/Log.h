#pragma once
// One log statement: made on the stack, ended by its destructor. It fans out
// to the console (stderr), the summary, the log file and the web capture by
// level, and holds the process-wide recursive log mutex for its lifetime.
#include <cstdint>
#include <list>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class Log {
public:
    enum mode_t { PARTIAL = 0, LINE = 1, PROGRESS = 2, PROGRESS_LOGGED = 3 };

    explicit Log(int level, bool newline = true);
    Log(int level, mode_t mode);
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    template <class T>
    Log& operator<<(const T& value) {
        if (quiet_) return *this;
        std::ostringstream os;
        os << value;
        write(os.str());
        return *this;
    }
    // Texts go in as they are: no stream to make for each piece.
    Log& operator<<(const std::string& value) {
        write(value);
        return *this;
    }
    Log& operator<<(std::string_view value) {
        if (!quiet_) write(std::string(value));
        return *this;
    }
    Log& operator<<(const char* value) {
        if (!quiet_) write(value ? std::string(value) : std::string());
        return *this;
    }
    Log& operator<<(bool value) {
        write(value ? "true" : "false");
        return *this;
    }
    Log& operator<<(const std::vector<std::string>& items) { return writeList(items); }
    Log& operator<<(const std::list<std::string>& items) { return writeList(items); }
    Log& operator<<(const std::set<std::string>& items) { return writeList(items); }
    Log& operator<<(std::ostream& (*manip)(std::ostream&)) {
        if (quiet_) return *this;
        std::ostringstream os;
        manip(os);
        write(os.str());
        return *this;
    }

    void write(const std::string& piece);
    void write_raw(const char* data, int len);
    // No sink takes the statement: a caller can skip making a costly text.
    bool quiet() const { return quiet_; }

    static void open_file(const std::string& path, bool truncate);
    static std::string file_path();
    static bool progress_enabled();
    // The message catalog tells the log its locale whenever it changes, so
    // the log knows which scripts its in-place progress lines can show
    // without asking the catalog (which itself logs).
    static void set_locale(const std::string& name);
    static std::string summary();  // levels 0 and 1 of the whole run
    // The text with every control character but the line end and the tab
    // replaced by '?': C0, DEL and C1 (U+0080 to U+009F in UTF-8). Catalog
    // texts come from the update source, and an escape sequence in one must
    // not drive the administrator's terminal; every statement writes its
    // pieces this way.
    static std::string printable(const std::string& s);

    // Thresholds: a statement reaches a sink when its level is at most the
    // sink's threshold.
    static int console_threshold;  // 0; -1 silences the console
    static int summary_threshold;  // 1
    static int file_threshold;     // 2; 3 with the debug option
    static int capture_threshold;  // 0
    static int nesting_depth;      // nested trial resolutions: '#' marks
    static bool console_progress;  // progress lines rewritten in place
    static bool file_open();       // false until open_file

    static std::recursive_mutex& mutex();

    // While a Batch lives, the statements' file text is gathered and written
    // in one write(2) when the last batch ends, on flush(), or once it holds
    // 64 KiB: a run of thousands of lines costs a few system calls instead
    // of one a line. A write still carries whole statements, so another
    // process appending to the file cuts no line. Batches are process-wide
    // (other threads' statements join them, in order) and nest; keep one
    // short and flush it before anything that may block, so the file never
    // lags behind the run. A crash loses what is gathered; fork no child
    // that logs while a batch is open.
    class Batch {
    public:
        Batch();
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        static void flush();
    };

    // Capture of console-level text for the web interface.
    class ConsoleMessages {
    public:
        ConsoleMessages();
        ~ConsoleMessages();
        std::string get_messages();
        std::string get_new_messages();
        std::string get_log(std::char_traits<char>::pos_type size);

    private:
        std::uint64_t read_pos_;
        std::char_traits<char>::pos_type file_start_;
    };

private:
    template <class C>
    Log& writeList(const C& items) {
        for (const auto& s : items) {
            write(" '");
            write(s);
            write("'");
        }
        return *this;
    }
    void begin();
    bool toConsole() const;
    void toOtherSinks(const std::string& text);

    int level_;
    mode_t mode_;
    // No sink takes the statement: its pieces are not even formatted.
    bool quiet_;
    std::uint64_t count_;
    // The statement's text for the log file, written in one write(2) when
    // the statement ends: the status server and the installer append to one
    // file, and a line split over several writes could be cut by the other.
    std::string file_text_;
    std::unique_lock<std::recursive_mutex> lock_;
};

// Number of characters in UTF-8 text (continuation bytes do not count).
std::uint64_t utf8_length(const std::string& s);

#pragma once
// The error report: material that failing steps collect during a run, and
// its hand-over to the separate sender program carried inside the installer.
#include <sstream>
#include <string>
#include <vector>

class ReportError {
public:
    // A writer into the report. Level -1 writes to the report only; a level
    // of 0 or more also writes the text as a partial log statement.
    struct stream {
        explicit stream(int level) : level(level) {}
        void write(const std::string& text) const;
        int level;
    };

    static void setBanner(const std::string& version, const std::string& revision);
    static void setSourceUrl(const std::string& source);
    // The text of the to-install summary and of the package list.
    static void setToInstall(const std::string& text);
    static void setPackages(const std::string& text);
    static void set_product_version(const std::string& productId, const std::string& version);

    // The saved arguments, each followed by a blank, secrets masked.
    static std::string commandLine();

    // Writes the sender program out (once per process); returns its path.
    static std::string installSender();
    // installSender with every failure logged and swallowed.
    static void prepareSender();
    // Hands the report to the sender when feedback allows it; always empties
    // the buffer. Never raises.
    static void send(const std::string& summary);

    // The whole report text for a summary, as the sender receives it.
    static std::string composeReport(const std::string& summary);
    static std::string bufferText();
    static std::string productVersion();

    static const char* const SENDER_PATH;
    // Replaces the carried program's bytes (a stand-in for tests); the next
    // installSender writes it out again.
    static void setSenderProgram(const std::string& bytes);

    // Arguments with every secret masked: the values the option parsers take
    // as secrets, and the user-info part of any URL.
    static std::vector<std::string> maskArguments(int argc, char* const* argv);
    static std::string maskUrlUserInfo(const std::string& text);
};

template <class T>
const ReportError::stream& operator<<(const ReportError::stream& s, const T& value) {
    std::ostringstream os;
    os << value;
    s.write(os.str());
    return s;
}

inline const ReportError::stream& operator<<(const ReportError::stream& s,
                                             std::ostream& (*manip)(std::ostream&)) {
    std::ostringstream os;
    manip(os);
    s.write(os.str());
    return s;
}

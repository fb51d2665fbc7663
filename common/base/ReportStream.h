#pragma once
// The error report's text buffer. It sits this low so that every layer (the
// catalog's actions, the installer back ends) can add the details of a
// failure; the driver's ReportError composes and sends the report.
#include <ostream>
#include <sstream>
#include <string>

class ReportErrorStream {
public:
    // Level -1 writes to the report only; a level of 0 or more also writes
    // the text as a partial log statement.
    explicit ReportErrorStream(int level) : level(level) {}
    void write(const std::string& text) const;
    int level;

    static std::string text();
    static void clear();
};

template <class T>
const ReportErrorStream& operator<<(const ReportErrorStream& s, const T& value) {
    std::ostringstream os;
    os << value;
    s.write(os.str());
    return s;
}

inline const ReportErrorStream& operator<<(const ReportErrorStream& s,
                                           std::ostream& (*manip)(std::ostream&)) {
    std::ostringstream os;
    manip(os);
    s.write(os.str());
    return s;
}

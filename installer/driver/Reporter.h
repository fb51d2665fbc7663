#pragma once
// The base of every answer printed on standard output: the final status of a
// run, the busy and lock-status answers and the query listings. Each answer
// has a text form for people and the one-line XML status document for
// scripts; the choice and a prefix for the status word are process-wide.
#include <cstddef>
#include <iosfwd>
#include <string>

class TiXmlNode;

class Reporter {
public:
    enum { STATUS_OK = 0, STATUS_ERROR = 1, STATUS_BUSY = 2 };

    Reporter(int status, const char* message);
    Reporter(int status, const std::string& message, const char* errorClass = "");
    virtual ~Reporter();

    // XML output mode: the status document (after "ERROR: " and the message
    // on standard error for an error); otherwise the text form.
    virtual std::ostream& put(std::ostream& os) const;
    // The status document with child, when given, copied in as the root's
    // last child; one line and a line end.
    std::ostream& putXml(std::ostream& os, const TiXmlNode* child = nullptr) const;

    int status;
    std::string message;
    std::string errorClass;

    static bool xmlOutput;
    // "install_" or "query_" once an option selects such an action; never
    // cleared, so every later status carries it.
    static std::string statusPrefix;
};

std::ostream& operator<<(std::ostream& os, const Reporter& r);

// The text listings' column: the value left-aligned and padded with blanks
// to width; a longer value is written whole.
std::string leftAligned(const std::string& value, std::size_t width);

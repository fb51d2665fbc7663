#pragma once
// Detectors: one value found on the running system by a command and its
// answer, as the catalog describes them in XML. The element handed to
// detect() holds the detectors as child elements, tried in document order
// until one finds a value. The one kind:
//
//   <read-exec-xml-output command-line="..." value-attr="..."/>
//
// runs the command line through /bin/sh and reads the named attribute of the
// root element of the XML document it prints.
//
// A detector never raises: a failing command or an unreadable answer counts
// as "not found" and leaves one debug line. A malformed description (an
// unknown kind, a missing attribute) raises to the caller. A user's cancel
// always passes.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ShellValues;
class TiXmlElement;

namespace Detecting {

class Detector {
public:
    // The value, with found set; the empty text with found cleared.
    virtual std::string detect(bool& found) = 0;
    virtual ~Detector();
};

class ExecXmlOutputDetector : public Detector {
public:
    // environment: "NAME=value" entries the command line refers to.
    ExecXmlOutputDetector(const std::string& commandLine, const std::string& valueAttr,
                          const std::vector<std::string>& environment = std::vector<std::string>());
    std::string detect(bool& found) override;

    const std::string& commandLine() const { return commandLine_; }
    const std::string& valueAttr() const { return valueAttr_; }

private:
    std::string commandLine_;
    std::string valueAttr_;
    std::vector<std::string> environment_;
};

// The detector one child element describes, its command run with the given
// environment entries. Raises tinybind::err for a null element or a missing
// attribute, an internal-class error for an unknown kind.
std::shared_ptr<Detector> createDetector(const TiXmlElement* element,
                                         const std::vector<std::string>& environment = std::vector<std::string>());

// Runs the element's detectors in order; the first value found, or the
// empty text with found cleared. environment: the values that
// fillPlaceholders put into their command lines.
std::string detect(const TiXmlElement* element, bool& found,
                   const std::vector<std::string>& environment = std::vector<std::string>());

// Looks a placeholder name up: true with *value set when it is known.
typedef std::function<bool(const std::string& name, std::string* value)> lookup_t;

// Replaces the placeholders ("[name]") in every attribute of every child
// element of the element. Each value goes in once and is not read again for
// placeholders; in a "command-line" attribute it does not go in at all: the
// placeholder becomes a reference to an environment variable, and the value
// is kept in values for the command's environment (detect's), so a value
// can never change what the command does. An unknown name stays as written.
void fillPlaceholders(TiXmlElement* element, const lookup_t& lookup, ShellValues& values);
// The same for one text; with values, a command line, else plain text.
std::string fillPlaceholders(const std::string& text, const lookup_t& lookup, ShellValues* values);

}  // namespace Detecting

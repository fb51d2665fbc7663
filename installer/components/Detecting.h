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
    ExecXmlOutputDetector(const std::string& commandLine, const std::string& valueAttr);
    std::string detect(bool& found) override;

    const std::string& commandLine() const { return commandLine_; }
    const std::string& valueAttr() const { return valueAttr_; }

private:
    std::string commandLine_;
    std::string valueAttr_;
};

// The detector one child element describes. Raises tinybind::err for a null
// element or a missing attribute, an internal-class error for an unknown
// kind.
std::shared_ptr<Detector> createDetector(const TiXmlElement* element);

// Runs the element's detectors in order; the first value found, or the
// empty text with found cleared.
std::string detect(const TiXmlElement* element, bool& found);

// Looks a placeholder name up: true with *value set when it is known.
typedef std::function<bool(const std::string& name, std::string* value)> lookup_t;

// Replaces the placeholders ("[name]") in every attribute of every child
// element of the element. Each value goes in once and is not read again for
// placeholders; in a "command-line" attribute it goes in as one shell-quoted
// word, so a value can never change what the command does. An unknown name
// stays as written.
void fillPlaceholders(TiXmlElement* element, const lookup_t& lookup);
// The same for one text; quote: values as shell-quoted words.
std::string fillPlaceholders(const std::string& text, const lookup_t& lookup, bool quote);

}  // namespace Detecting

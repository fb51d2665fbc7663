// Detectors of the catalog's detection elements: the factory, the walk over
// one element's detectors, the command detector that reads an attribute of
// the XML its command prints, and the filling of placeholders into a
// description before it runs.
#include "installer/components/Detecting.h"

#include <exception>
#include <sstream>

#include <tinyxml.h>
#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/ShellQuoting.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/system/Exec.h"
#include "common/system/tinybind.h"

namespace Detecting {

Detector::~Detector() = default;

ExecXmlOutputDetector::ExecXmlOutputDetector(const std::string& commandLine, const std::string& valueAttr,
                                             const std::vector<std::string>& environment)
    : commandLine_(commandLine), valueAttr_(valueAttr), environment_(environment) {}

std::string ExecXmlOutputDetector::detect(bool& found) {
    found = false;
    std::ostringstream output, errors;
    const auto failed = [&](const std::string& why) {
        Log(3) << "Execution of " << commandLine_ << " failed: " << why << ". Output: " << output.str();
    };
    try {
        execute(commandLine_, environment_, false, true, &output, &errors);
        tinybind::Document doc;
        const TiXmlElement* root = nullptr;
        try {
            doc.parse(output.str());
            root = doc.RootElement();
        } catch (const tinybind::err&) {
            // Not XML at all: told the same way as a document without element.
        }
        if (!root) throw error(0, 0, 0, 0) << "no XML root node in output";
        const char* value = root->Attribute(valueAttr_.c_str());
        if (!value || !*value) return std::string();
        found = true;
        return value;
    } catch (const error& e) {
        // The user's cancel stops the run; it is no answer of the command.
        if (e.canceled()) throw;
        failed(e.message());
    } catch (const tinybind::err& e) {
        failed(e.message);
    } catch (const std::exception& e) {
        failed(e.what());
    } catch (...) {
        Log(3) << "Execution of " << commandLine_ << " failed: unexpected error. Output: " << output.str();
    }
    return std::string();
}

std::shared_ptr<Detector> createDetector(const TiXmlElement* element, const std::vector<std::string>& environment) {
    if (!element) throw tinybind::err(0, "no element pointer");
    tinybind::element e(const_cast<TiXmlElement*>(element));
    const std::string kind = tinybind::elementName(e);
    if (kind != "read-exec-xml-output")
        throw error::internalError() << boost::format("Unknown detection type '%s' has been occured") % kind;
    const std::string commandLine = tinybind::requiredAttribute(e, "command-line");
    const std::string valueAttr = tinybind::requiredAttribute(e, "value-attr");
    return std::make_shared<ExecXmlOutputDetector>(commandLine, valueAttr, environment);
}

std::string detect(const TiXmlElement* element, bool& found, const std::vector<std::string>& environment) {
    found = false;
    if (!element) throw tinybind::err(0, "no element pointer");
    for (const TiXmlElement* child = element->FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        std::string value = createDetector(child, environment)->detect(found);
        if (found) return value;
    }
    return std::string();
}

std::string fillPlaceholders(const std::string& text, const lookup_t& lookup, ShellValues* values) {
    std::string out;
    // Follows the shell's quoting, so that a reference fits the place where
    // it lands.
    shell_context_t context = SHELL_BARE;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '[') {
            const std::size_t close = text.find(']', i);
            std::string value;
            if (close != std::string::npos && lookup(text.substr(i + 1, close - i - 1), &value)) {
                out += values ? values->reference(context, value) : value;
                i = close + 1;  // the value is never read for placeholders
                continue;
            }
        }
        if (values) {
            i = shell_copy_char(text, i, context, out);
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

void fillPlaceholders(TiXmlElement* element, const lookup_t& lookup, ShellValues& values) {
    if (!element) throw tinybind::err(0, "no element pointer");
    for (TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        for (TiXmlAttribute* a = child->FirstAttribute(); a; a = a->Next()) {
            const bool command = std::string(a->Name()) == "command-line";
            a->SetValue(fillPlaceholders(a->ValueStr(), lookup, command ? &values : nullptr));
        }
    }
}

}  // namespace Detecting

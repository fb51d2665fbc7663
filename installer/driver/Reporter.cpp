/*
 * Prints an answer in the form chosen by the process-wide xmlOutput: put writes plain text itself
 * or leaves the XML document to putXml. The stream operator goes through the virtual put, so a
 * derived answer prints its own form through a base reference. statusPrefix is read at printing
 * time, so a prefix set after construction still counts.
 */
#include "installer/driver/Reporter.h"

#include <iostream>

#include <tinyxml.h>

bool Reporter::xmlOutput = false;
std::string Reporter::statusPrefix;

Reporter::Reporter(int st, const char* msg) : status(st), message(msg ? msg : "") {}

Reporter::Reporter(int st, const std::string& msg, const char* cls)
    : status(st), message(msg), errorClass(cls ? cls : "") {}

Reporter::~Reporter() = default;

std::ostream& Reporter::put(std::ostream& os) const {
    if (xmlOutput) {
        if (status == STATUS_ERROR)
            std::cerr << "ERROR: " << message << "\n";
        return putXml(os);
    }
    switch (status) {
    case STATUS_ERROR:
        return os << "\nERROR: " << message << "\n";
    case STATUS_BUSY:
        return os << "\nBUSY: " << message << "\n";
    default:
        return os << "\n" << message << "\n";
    }
}

std::ostream& Reporter::putXml(std::ostream& os, const TiXmlNode* child) const {
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
    TiXmlElement* root = new TiXmlElement("cadrelle");
    // A status outside the three constants gives an empty word, leaving the prefix alone in the
    // attribute. STATUS_BUSY under "query_" gives "query_busy".
    std::string word = status == STATUS_OK ? "ok" : status == STATUS_ERROR ? "error" : status == STATUS_BUSY ? "busy" : "";
    root->SetAttribute("status", statusPrefix + word);
    if (!message.empty()) {
        root->SetAttribute("error_message", message);
        if (!errorClass.empty())
            root->SetAttribute("error_class", errorClass);
    }
    // InsertEndChild clones, so the caller keeps child; LinkEndChild below hands root itself to
    // doc, which deletes it.
    if (child)
        root->InsertEndChild(*child);
    doc.LinkEndChild(root);
    // TinyXML's stream printing is the compact form: no indentation, no line
    // breaks, line ends inside values as character references.
    return os << doc << "\n";
}

std::ostream& operator<<(std::ostream& os, const Reporter& r) {
    return r.put(os);
}

std::string leftAligned(const std::string& value, std::size_t width) {
    return value.size() >= width ? value : value + std::string(width - value.size(), ' ');
}

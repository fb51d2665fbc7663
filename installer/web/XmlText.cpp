// Printing the web documents for the wire and for the log (see XmlText.h).
#include "installer/web/XmlText.h"

#include <memory>

#include <tinyxml.h>

namespace webxml {

namespace {

bool hasPassword(const TiXmlNode& node) {
    const TiXmlElement* e = node.ToElement();
    if (e && e->Attribute("password")) return true;
    for (const TiXmlNode* c = node.FirstChild(); c; c = c->NextSibling())
        if (hasPassword(*c)) return true;
    return false;
}

void mask(TiXmlNode& node, const std::string& text) {
    if (TiXmlElement* e = node.ToElement())
        if (e->Attribute("password")) e->SetAttribute("password", text);
    for (TiXmlNode* c = node.FirstChild(); c; c = c->NextSibling()) mask(*c, text);
}

}  // namespace

std::string compactText(const TiXmlNode& node) {
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    node.Accept(&printer);
    return printer.Str();
}

std::string maskedText(const TiXmlNode& node, const std::string& maskText) {
    // Most documents carry no password: they are printed as they stand,
    // without a copy.
    if (!hasPassword(node)) return compactText(node);
    std::unique_ptr<TiXmlNode> copy(node.Clone());
    mask(*copy, maskText);
    return compactText(*copy);
}

}  // namespace webxml

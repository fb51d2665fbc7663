// Small readers of answer elements that every page uses.
#include "web_ui/elements.h"

#include <tinyxml.h>

#include "httpd/httpd.h"
#include "installer/web/XmlText.h"
#include "web_ui/replies.h"

// Reads answer elements so that a null element or a missing attribute comes out as an empty
// string, and builds the request documents that go back. A page finds its parts of an answer with
// firstElementAmong and reads them with the attribute functions; for a post it fills a
// newRequestDocument from formValue and makes it text with requestText.
std::string attributeOrEmpty(const TiXmlElement* element, const char* name) {
    const char* value = element != nullptr ? element->Attribute(name) : nullptr;
    return value != nullptr ? value : "";
}

bool attributeIsTrue(const TiXmlElement* element, const char* name) {
    return attributeOrEmpty(element, name) == "true";
}

std::string firstText(const TiXmlElement* element) {
    if (element == nullptr) return std::string();
    for (const TiXmlNode* n = element->FirstChild(); n != nullptr; n = n->NextSibling())
        if (const TiXmlText* text = n->ToText()) return text->ValueStr();
    return std::string();
}

const TiXmlElement* firstElementAmong(const TiXmlElement* first, const char* name) {
    for (const TiXmlElement* e = first; e != nullptr; e = e->NextSiblingElement())
        if (e->ValueStr() == name) return e;
    return nullptr;
}

std::string formValue(handler_arg* arg, const char* name, int size) {
    std::string value;
    formField(arg, name, static_cast<size_t>(size), value);
    // Copied through c_str(), so the value ends at its first NUL byte.
    return std::string(value.c_str());
}

TiXmlElement* newRequestDocument(TiXmlDocument& doc) {
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
    // LinkEndChild returns the node it linked, so the pointer is good while doc lives.
    TiXmlElement* request = doc.LinkEndChild(new TiXmlElement("request"))->ToElement();
    request->LinkEndChild(new TiXmlElement("command"));
    return request;
}

std::string requestText(const TiXmlDocument& doc) {
    return webxml::compactText(doc) + "\n";
}

// Small readers of answer elements that every page uses.
#include "web_ui/elements.h"

#include <tinyxml.h>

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

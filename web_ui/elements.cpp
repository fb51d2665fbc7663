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

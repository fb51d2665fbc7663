#pragma once
// Reading the answer documents' elements in the pages.
#include <string>

class TiXmlElement;

// The attribute's value, empty when the element or the attribute is absent.
std::string attributeOrEmpty(const TiXmlElement* element, const char* name);
// Whether the attribute's value is exactly "true".
bool attributeIsTrue(const TiXmlElement* element, const char* name);
// The first text node directly inside the element; empty when the element
// is null or holds none.
std::string firstText(const TiXmlElement* element);

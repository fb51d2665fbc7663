#pragma once
// Reading the answer documents' elements in the pages.
#include <string>

struct handler_arg;
class TiXmlDocument;
class TiXmlElement;

// The attribute's value, empty when the element or the attribute is absent.
std::string attributeOrEmpty(const TiXmlElement* element, const char* name);
// Whether the attribute's value is exactly "true".
bool attributeIsTrue(const TiXmlElement* element, const char* name);
// The first text node directly inside the element; empty when the element
// is null or holds none.
std::string firstText(const TiXmlElement* element);

// The first element of that name among first and its following siblings
// (the data elements of an answer); null when there is none.
const TiXmlElement* firstElementAmong(const TiXmlElement* first, const char* name);

// A form variable of the request body as posted (URL-decoded), cut to
// size - 1 bytes; empty when absent.
std::string formValue(handler_arg* arg, const char* name, int size);

// A request document with its declaration and its root `request` holding
// the command element (value filled in by the caller); the document owns it.
TiXmlElement* newRequestDocument(TiXmlDocument& doc);
// The document as the backend reads a request: compact, one line feed.
std::string requestText(const TiXmlDocument& doc);

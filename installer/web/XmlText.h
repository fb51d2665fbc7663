#pragma once
// The texts of the web interface's XML documents as they travel and as they
// are logged: TinyXML's compact stream form (no indentation, no line
// breaks), and the same with the value of every `password` attribute
// replaced, so that the proxy password never reaches a log line.
#include <string>

class TiXmlNode;

namespace webxml {

// The node (a whole document, or one element with its children) in compact
// stream form.
std::string compactText(const TiXmlNode& node);

// The same, with the value of every `password` attribute, at any depth,
// written as mask. The node itself is not changed.
std::string maskedText(const TiXmlNode& node, const std::string& mask = std::string());

}  // namespace webxml

#pragma once
// Percent-encoding of a value that must stay data inside a URL: a login in
// a proxy address, a query value in a page. Apart from StringUtils.h, which
// nearly every file includes, so its few users alone depend on it.
#include <string>

// Every byte but RFC 3986's unreserved characters as "%XX".
std::string percentEncode(const std::string& text);

#pragma once
// The reader of the Cookie request header, apart from the session table so
// that the fuzz target takes it alone.
#include <cstddef>
#include <map>
#include <string>

using CookiePairs = std::map<std::string, std::string>;

// A cookie value longer than this is skipped.
constexpr size_t maxCookieValue = 5000;

// The header's pairs ("a=1; b=2"). A pair without "=", with an empty name
// or a value above maxCookieValue bytes is skipped, so another service's
// cookie on the same host cannot hide ours; a later pair of the same name
// replaces an earlier one. A value ends at ";", a NUL or a line end.
CookiePairs parseCookieHeader(const char* header);

#pragma once
// The request of the progress-status server as the server reads it: a whole
// XML document of which only the root element's cookie attribute matters.
// Apart from the server so that a fuzz target can take it on its own.
#include <string>

namespace status_server {

struct Request {
    bool wellFormed = false;  // false: the "error parse request" answer
    bool hasCookie = false;   // the root element carries a cookie attribute
    std::string cookie;
};

// Reads a request of untrusted bytes; never throws for their sake.
Request parseRequest(const std::string& text);

}  // namespace status_server

// A request comes from any local process: it is read through the checked
// document layer, which bounds the nesting and parses a zero-padded copy, so
// that a request cut in the middle of a multi-byte character cannot make the
// parser read past its buffer.
#include "installer/driver/StatusRequest.h"

#include "common/system/tinybind.h"

namespace status_server {

Request parseRequest(const std::string& text) {
    Request r;
    tinybind::Document doc;
    try {
        doc.parse(text);
    } catch (const tinybind::err&) {
        return r;
    }
    r.wellFormed = true;
    if (const TiXmlElement* root = doc.RootElement()) {
        if (const char* cookie = root->Attribute("cookie")) {
            r.hasCookie = true;
            r.cookie = cookie;
        }
    }
    return r;
}

}  // namespace status_server

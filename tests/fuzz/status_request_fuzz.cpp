// Fuzz target for the progress-status server's request reader: any local
// process can connect and send any bytes, so every input is read as one
// request. A crash, a sanitizer report, a leak or a hang is a finding; the
// answer itself must be consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "installer/driver/StatusRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size heap copy, as the server holds the request: a read past
    // its end is caught.
    const std::string request(reinterpret_cast<const char*>(data), size);
    const status_server::Request r = status_server::parseRequest(request);
    if (!r.wellFormed && (r.hasCookie || !r.cookie.empty()))
        std::abort();
    if (!r.hasCookie && !r.cookie.empty())
        std::abort();
    return 0;
}

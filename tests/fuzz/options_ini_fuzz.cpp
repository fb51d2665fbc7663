// Fuzz target for the reader of the component-settings file
// (~/.cadrelle/options.ini): the text is handed to the reader as a stream,
// so no file of the user's home directory is read or written. Start-up lets
// `error` pass to its handler; anything else escaping, a sanitizer report
// or a leak is a finding.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "common/base/error.h"
#include "fuzz_support.h"
#include "installer/options/Options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLog();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    Options options;
    try {
        options.readComponentSettings(in);
    } catch (const error&) {
    }
    // Every value read is one the settings writer could have written.
    for (const auto& product : options.productSettings)
        if (product.first.find(']') != std::string::npos) std::abort();
    return 0;
}

// Float settings: a number must appear somewhere in the value; the value is
// then read from its beginning as a stream read does (trailing text ignored)
// and compared with the limits.
#include "installer/components/ParamFloat.h"

#include <sstream>

#include "common/base/Regexp.h"

namespace {

// Reads a number from the beginning of the text; false when none can be read
// (no leading number, or one beyond the range of a float).
bool readFloat(const std::string& text, float& out) {
    std::istringstream in(text);
    in >> out;
    return !in.fail();
}

}  // namespace

ParamFloat::ParamFloat(CdComponent* owner, const std::string& id, const std::string& min,
                       const std::string& max)
    : Param(owner, id), min_(min), max_(max) {}

bool ParamFloat::validate(const std::string& value) {
    static const Regexp number("[-+]?(\\d+(\\.\\d*)?|\\d*\\.\\d+)([eE][-+]?\\d+)?");
    if (!number.match(value)) return false;
    float v = 0;
    if (!readFloat(value, v)) return false;
    float limit = 0;
    if (!min_.empty() && (!readFloat(min_, limit) || limit > v)) return false;
    if (!max_.empty() && (!readFloat(max_, limit) || v > limit)) return false;
    return true;
}

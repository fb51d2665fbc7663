// String settings. A limit that is not a number or a pattern that does not
// compile is the catalog's fault; it rejects every value rather than let
// anything through unchecked.
#include "installer/components/ParamString.h"

#include "common/base/Regexp.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"

ParamString::ParamString(CdComponent* owner, const std::string& id, const std::string& minLength,
                         const std::string& maxLength, const std::string& regex)
    : Param(owner, id), minLength_(minLength), maxLength_(maxLength), regex_(regex) {}

bool ParamString::validate(const std::string& value) {
    try {
        const long size = static_cast<long>(value.size());
        if (!minLength_.empty() && size < to_number(minLength_)) return false;
        if (!maxLength_.empty() && size > to_number(maxLength_)) return false;
        if (!regex_.empty() && !Regexp(regex_).match(value)) return false;
        return true;
    } catch (const error&) {
        return false;
    }
}

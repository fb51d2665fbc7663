// Integer settings. Only the characters are checked: signs may stand
// anywhere and the empty text passes, so a cleared field is not refused.
#include "installer/components/ParamInteger.h"

ParamInteger::ParamInteger(CdComponent* owner, const std::string& id, const std::string& min,
                           const std::string& max)
    : Param(owner, id), min_(min), max_(max) {}

bool ParamInteger::validate(const std::string& value) {
    for (char c : value)
        if (!(c >= '0' && c <= '9') && c != '+' && c != '-') return false;
    return true;
}

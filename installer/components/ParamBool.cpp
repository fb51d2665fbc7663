// Boolean settings: "true", "y", "yes", "false", "n", "no" in any case.
#include "installer/components/ParamBool.h"

#include "common/base/StringUtils.h"
#include "common/base/error.h"

namespace {

// 1 for a true spelling, 0 for a false one, -1 for anything else.
int truth(std::string value) {
    to_lower(value);
    if (value == "true" || value == "y" || value == "yes") return 1;
    if (value == "false" || value == "n" || value == "no") return 0;
    return -1;
}

}  // namespace

ParamBool::ParamBool(CdComponent* owner, const std::string& id) : SubParams(owner, id) {}

bool ParamBool::validate(const std::string& value) { return truth(value) >= 0; }

void ParamBool::assign(const std::string& value) {
    const int t = truth(value);
    // validate() has accepted the text before it gets here.
    if (t < 0) throw CD_INTERNAL_ERROR();
    SubParams::assign(t ? "true" : "false");
}

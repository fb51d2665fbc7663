// Host-name settings: the domain-name rules, or failing those four
// dot-separated runs of digits anywhere in the value.
#include "installer/components/ParamHostname.h"

#include "common/base/Regexp.h"
#include "installer/components/ParamDomain.h"

ParamHostname::ParamHostname(CdComponent* owner, const std::string& id) : Param(owner, id) {}

bool ParamHostname::validate(const std::string& value) {
    if (!ParamDomain::passesNameLimits(value)) return false;
    if (ParamDomain::matchesDomainPattern(value)) return true;
    static const Regexp address("\\d+\\.\\d+\\.\\d+\\.\\d+");
    return address.match(value);
}

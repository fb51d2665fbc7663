// Domain-name settings. Reverse-lookup zone names (".in-addr.arpa",
// "localhost.rev") pass the label pattern but name no site, so they are
// refused first.
#include "installer/components/ParamDomain.h"

#include "common/base/Regexp.h"
#include "common/base/StringUtils.h"

ParamDomain::ParamDomain(CdComponent* owner, const std::string& id) : Param(owner, id) {}

bool ParamDomain::passesNameLimits(const std::string& value) {
    if (value.size() >= 256) return false;
    if (value == "localhost.rev") return false;
    if (ends_with(value, ".in-addr.arpa")) return false;
    return true;
}

bool ParamDomain::matchesDomainPattern(const std::string& value) {
    // Labels of 1 to 63 characters; a backslash inside a bracket is an
    // ordinary member of the set in this syntax.
    static const Regexp labels(
        "^[A-Za-z0-9]([A-Za-z0-9\\-]{0,61}[A-Za-z0-9]){0,1}"
        "(\\.[A-Za-z0-9]([A-Za-z0-9\\-]{0,61}[A-Za-z0-9]){0,1}){1,}$");
    return labels.match(value);
}

bool ParamDomain::validate(const std::string& value) {
    return passesNameLimits(value) && matchesDomainPattern(value);
}

// URL settings.
#include "installer/components/ParamUrl.h"

#include "common/base/Regexp.h"

ParamUrl::ParamUrl(CdComponent* owner, const std::string& id) : Param(owner, id) {}

bool ParamUrl::validate(const std::string& value) {
    static const Regexp url("\\w+://.+/.*");
    return url.match(value);
}

// E-mail settings. The check is deliberately loose: one at-sign with text on
// both sides (backslashes refused); mail servers judge the rest.
#include "installer/components/ParamEmail.h"

#include "common/base/Regexp.h"
#include "common/base/error.h"

ParamEmail::ParamEmail(CdComponent* owner, const std::string& id) : Param(owner, id) {}

bool ParamEmail::validate(const std::string& value) {
    try {
        static const Regexp address("^([^\\@]+){1}\\@([^\\@]+){1}$");
        return address.match(value);
    } catch (const error&) {
        return false;
    }
}

// Password settings: the first failed check (length first, then the
// pattern) gives the reason shown to the user.
#include "installer/components/ParamPassword.h"

#include <boost/format.hpp>

#include "common/base/Messages.h"
#include "common/base/Regexp.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"

// Checks a password against limits and a pattern that are kept as the catalog's text and converted
// at each validate call, so a bad one shows up there as a refusal and not when the setting is
// made. validate clears the old message first, and each false return leaves a new one.
ParamPassword::ParamPassword(CdComponent* owner, const std::string& id, const std::string& minLength,
                             const std::string& maxLength, const std::string& regex,
                             const std::string& validateWithLogin)
    : Param(owner, id),
      minLength_(minLength),
      maxLength_(maxLength),
      regex_(regex),
      validateWithLogin_(validateWithLogin) {
    // Marks the value as secret, which keeps it out of the debug log and the options file.
    secretKind_ = true;
}

bool ParamPassword::validate(const std::string& value) {
    setValidationMessage(std::string());
    try {
        const long size = static_cast<long>(value.size());
        // Both limits are inclusive: with a minimum of 8, seven bytes are refused and eight go on
        // to the next check. An empty limit is no limit.
        if (!minLength_.empty() && size < to_number(minLength_)) {
            setValidationMessage((boost::format(msg(msgkey::param_password_too_short)) % minLength_).str());
            return false;
        }
        if (!maxLength_.empty() && size > to_number(maxLength_)) {
            setValidationMessage((boost::format(msg(msgkey::param_password_too_long)) % maxLength_).str());
            return false;
        }
        if (!regex_.empty() && !Regexp(regex_).match(value)) {
            setValidationMessage(msg(msgkey::param_password_contains_invalid_characters));
            return false;
        }
    } catch (const error&) {
        setValidationMessage(msg(msgkey::param_password_validation_failed));
        return false;
    } catch (const std::exception&) {  // a translation whose placeholders do not fit
        setValidationMessage(msg(msgkey::param_password_validation_failed));
        return false;
    }
    return true;
}

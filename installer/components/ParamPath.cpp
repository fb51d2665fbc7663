// Path settings: full directory paths of plain Latin characters (no dot),
// each refusal with its own reason for the user.
#include "installer/components/ParamPath.h"

#include <boost/filesystem/path.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/Regexp.h"
#include "common/system/fileops.h"

namespace {
// Decides whether a path is acceptable by four checks in order: a full path, a directory if
// something exists there, the pattern, and existence where required. The first to fail sets the
// message. The pattern wants at least one character after the leading slash, so "/" alone is
// refused.
const char* const kPathPattern = "^/[[:alnum:]_[:blank:]()\\\\/-]+$";
}

ParamPath::ParamPath(CdComponent* owner, const std::string& id, bool mustExist)
    : Param(owner, id), mustExist_(mustExist) {}

bool ParamPath::validate(const std::string& value) {
    setValidationMessage(std::string());
    try {
        // "//name" is a network root name, not a root directory.
        if (!boost::filesystem::path(value).has_root_directory()) {
            setValidationMessage(msg(msgkey::param_path_not_full));
            return false;
        }
    } catch (const std::exception&) {
        setValidationMessage(msg(msgkey::param_path_not_valid));
        return false;
    }
    const bool exists = fileops::exists(value);
    // Tested whether or not mustExist_ is set, so a plain file at the path is refused in both
    // cases.
    if (exists && !fileops::is_directory(value)) {
        setValidationMessage(msg(msgkey::param_path_not_directory));
        return false;
    }
    static const Regexp plain(kPathPattern);
    if (!plain.match(value)) {
        setValidationMessage(msg(msgkey::param_path_contains_invalid_characters));
        Log log(3);
        log << "DEBUG: The regular expression " << kPathPattern << " did not match the pattern ";
        if (!isSecret()) log << value;
        return false;
    }
    // A path not yet there, such as "/opt/app", passes when mustExist_ is false.
    if (mustExist_ && !exists) {
        setValidationMessage(msg(msgkey::param_path_not_exists));
        return false;
    }
    return true;
}

// Trims a copy, so "/opt/app/" reaches Param::assign as "/opt/app".
void ParamPath::assign(const std::string& value) {
    std::string v = value;
    fileops::remove_trailing(v, '/');
    Param::assign(v);
}

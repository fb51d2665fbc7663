#pragma once
// One micro-update patch of one exact product release version, as a patch
// list describes it. The patch manager reads these from the lists and owns
// them through shared pointers; the installed-patches database copies the
// fields it records.
#include <ostream>
#include <string>

#include "common/packages/Version.h"

struct MUPatch {
    MUPatch(const std::string& productId_, const std::string& productVersion_, const Version& version_)
        : productId(productId_), productVersion(productVersion_), version(version_) {}

    std::string productId;
    std::string productVersion;
    Version version;
    std::string timestamp;
    bool security = false;
    bool forced = false;
    std::string type;
    std::string revision;
};

// "id-version~patchN", the form log lines and errors name a patch by.
inline std::ostream& operator<<(std::ostream& os, const MUPatch& patch) {
    return os << patch.productId << "-" << patch.productVersion << "~patch" << patch.version.toString();
}

#include "installer/catalog/BuildList.h"

#include "common/base/Log.h"
#include "common/system/Opsys.h"

std::shared_ptr<Build> BuildList::getBestBuild(const Opsys& os) const {
    Log(3) << "DEBUG: BuildList::getBestBuild for " << *os;
    std::shared_ptr<Build> best;
    for (const std::shared_ptr<Build>& build : *this) {
        if (!build->fitsOs(os)) {
            Log(3) << "DEBUG: " << *build << " is not compatible";
            continue;
        }
        // The first fitting build unless a later one matches the system's
        // version and environment exactly; the last exact match wins.
        if (!best || (build->os_version == os->version && build->environment == os->environment)) best = build;
    }
    return best;
}

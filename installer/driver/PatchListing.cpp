// The release listing's view of the patch manager and of the installed-
// patches database.
#include "installer/driver/PatchListing.h"

#include "installer/install/MUInstalledDB.h"
#include "installer/install/MicroUpdateManager.h"

namespace driver {

// Turns a null patch into the empty string that the listing tests for before it writes
// `available_patch`.
std::string ManagerPatches::lastAvailablePatch(const std::string& productId, const std::string& version) const {
    std::shared_ptr<MUPatch> last = manager_.lastAvailablePatch(productId, version);
    return last ? last->version.toString() : std::string();
}

// Copies field by field, in the manager's order, so the listing holds no MUPatch. Empty texts and
// false flags are copied as they are; the listing leaves out their attributes.
std::vector<ReleasesReporter::Patch> ManagerPatches::getPatches(const std::string& productId,
                                                                const std::string& version) const {
    std::vector<ReleasesReporter::Patch> out;
    for (const std::shared_ptr<MUPatch>& p : manager_.getPatches(productId, version)) {
        ReleasesReporter::Patch patch;
        patch.version = p->version.toString();
        patch.timestamp = p->timestamp;
        patch.type = p->type;
        patch.security = p->security;
        patch.forced = p->forced;
        patch.revision = p->revision;
        out.push_back(patch);
    }
    return out;
}

// Both outputs are written only when a record is found. On false they keep the caller's values, so
// the result must be tested before either is read.
bool InstalledPatchesDB::lastPatch(const std::string& productId, const std::string& version,
                                   std::string& patchVersion, boost::posix_time::ptime& installedAt) const {
    const InstalledPatch* last = MUInstalledDB::instance()->lastPatch(productId, version);
    if (!last) return false;
    patchVersion = last->version.toString();
    installedAt = last->installedAt;
    return true;
}

// The time passes through unchanged. An unknown one needs no test here, since the listing skips
// special values such as not-a-date-time.
boost::posix_time::ptime InstalledPatchesDB::installedAt(const std::string& productId,
                                                         const std::string& version) const {
    return MUInstalledDB::instance()->installedAt(productId, version);
}

}  // namespace driver

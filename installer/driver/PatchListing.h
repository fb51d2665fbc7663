#pragma once
// What the release listing shows of patches, read from the run's patch
// manager (the patches the loaded builds offer) and from the installed-
// patches database (the last patch applied to a release and when).
#include "installer/driver/ReleasesReporter.h"

class MicroUpdateManager;

namespace driver {

// The manager must outlive the object.
class ManagerPatches : public ReleasesReporter::AvailablePatches {
public:
    explicit ManagerPatches(const MicroUpdateManager& manager) : manager_(manager) {}
    std::string lastAvailablePatch(const std::string& productId, const std::string& version) const override;
    std::vector<ReleasesReporter::Patch> getPatches(const std::string& productId,
                                                    const std::string& version) const override;

private:
    const MicroUpdateManager& manager_;
};

// The process-wide database; a file that cannot be read raises on the
// first question.
class InstalledPatchesDB : public ReleasesReporter::InstalledPatches {
public:
    bool lastPatch(const std::string& productId, const std::string& version, std::string& patchVersion,
                   boost::posix_time::ptime& installedAt) const override;
    boost::posix_time::ptime installedAt(const std::string& productId, const std::string& version) const override;
};

}  // namespace driver

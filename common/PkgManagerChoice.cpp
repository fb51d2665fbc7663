// The comparison levels between the list test of level 1 and the counts of
// level 5: installed state, conflicts and unmet requirements (level 2),
// preferred names (level 3) and trial resolutions of both choices (level 4),
// and the trial-based choice between two conflicting packages.
//
// Until those levels are in place every comparison here is undecided, so a
// deferred requirement goes on to level 5, and of two conflicting packages
// neither of which is requested the one later in the identity order is
// blacklisted (the last tie of the trial-based choice).
#include "common/FunctionTrace.h"
#include "common/Log.h"
#include "common/PkgManager.h"

int PkgManager::smartGravityInstalled(const Package*, const Package*) { return 0; }

int PkgManager::smartGravityPreferred(const Package*, const Package*) { return 0; }

int PkgManager::cmpBranches(const Package*, const Package*) { return 0; }

int PkgManager::countUnmetRequires(const Package*) { return 0; }

bool PkgManager::conflictsWithInstalledOrNecessary(const Package*) { return false; }

int PkgManager::selectBlackPackageByTrials(const Package* first, const Package* second, const ReasonPtr&) {
    LOG_DEBUG << "  selectBlackPackage: compare by index.";
    return PackageIdentityLess()(second, first) ? 1 : 0;
}

// The indirect checks of a package: what installing it changes for the
// installed system (older versions that installed packages rely on,
// obsoleted packages, conflicts both ways, other architectures), each solved
// by an upgrade, obsolete, arch, replace or remove solution.
//
// Not in place yet: the checks find nothing.
#include "common/PkgManager.h"

void PkgManager::findIndirectHardwired(const Package*) {}

void PkgManager::findIndirectObsoletes(const Package*) {}

void PkgManager::findIndirectConflicts(const Package*) {}

void PkgManager::findIndirectBackConflicts(const Package*) {}

void PkgManager::findIndirectArch(const Package*) {}

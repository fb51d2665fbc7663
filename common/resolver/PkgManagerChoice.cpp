// Comparison levels 2 and 3 of two candidates of different names: installed
// state and pending removals, conflicts with installed or listed packages,
// requirements that would need further packages (level 2), preferred names
// (level 3). Level 4 (trial resolutions) is in PkgManagerTrials.cpp.
#include "common/resolver/FunctionTrace.h"
#include "common/base/Log.h"
#include "common/resolver/PkgManager.h"

// Returns 1 to keep currBest, -1 to prefer currTest and 0 when nothing here tells them apart;
// smartGravityPreferred uses the same signs. The tests run in a fixed order and the first
// difference decides, so reordering them changes which provider wins. Versions play no part: a
// candidate counts as installed when any package of its name is.
int PkgManager::smartGravityInstalled(const Package* currBest, const Package* currTest) {
    const bool instBest = store->findInstalled(currBest->getName()) != nullptr;
    const bool instTest = store->findInstalled(currTest->getName()) != nullptr;
    auto gone = [this](const Package* p) { return listHasRemoverFor(p->getName()); };
    if (instBest || instTest) {
        // With just one of the two installed, that one wins, unless the list holds a remover for
        // its name: then it is about to go and the other wins.
        if (instBest && !instTest) {
            if (gone(currBest)) {
                LOG_DEBUG << "      reject currBest: currBest is obsoleted and installed.";
                return -1;
            }
            LOG_DEBUG << "      select currBest: it has some version already installed.";
            return 1;
        }
        if (!instBest && instTest) {
            if (gone(currTest)) {
                LOG_DEBUG << "      select currBest: currTest is obsoleted and installed.";
                return 1;
            }
            LOG_DEBUG << "      reject currBest: currTest has some version already installed.";
            return -1;
        }
        // Both names are installed here. currTest is asked first, so currBest also stays when both
        // have a remover.
        if (gone(currTest)) {
            LOG_DEBUG << "      select currBest: currTest is obsoleted and installed.";
            return 1;
        }
        if (gone(currBest)) {
            LOG_DEBUG << "      reject currBest: currBest is obsoleted and installed.";
            return -1;
        }
    }

    // Reached when neither name is installed, or when both are and neither has a remover.
    // Conflicts on both sides decide nothing, just like none at all.
    const bool conflictBest = conflictsWithInstalledOrNecessary(currBest);
    const bool conflictTest = conflictsWithInstalledOrNecessary(currTest);
    if (conflictBest && !conflictTest) {
        LOG_DEBUG << "      reject currBest: currBest conflicts with system or necessary package.";
        return -1;
    }
    if (conflictTest && !conflictBest) {
        LOG_DEBUG << "      select currBest: currTest conflicts with system or necessary package.";
        return 1;
    }

    // Only zero against non-zero matters: counts of 0 and 3 select currBest, while 2 and 5 fall
    // through to 0 although currBest needs fewer.
    const int unmetBest = countUnmetRequires(currBest);
    const int unmetTest = countUnmetRequires(currTest);
    if (unmetBest == 0 && unmetTest > 0) {
        LOG_DEBUG << "      select currBest: we can install it without any packages.";
        return 1;
    }
    if (unmetBest > 0 && unmetTest == 0) {
        LOG_DEBUG << "      reject currBest: we can install currTest without any packages.";
        return -1;
    }
    return 0;
}

// The set holds strings, so names are matched by their text and not by pointer. Two preferred
// candidates, or none, give 0.
int PkgManager::smartGravityPreferred(const Package* currBest, const Package* currTest) {
    const std::set<std::string>& preferred = preferredPackages();
    const bool prefBest = preferred.count(currBest->getName()) != 0;
    const bool prefTest = preferred.count(currTest->getName()) != 0;
    if (prefBest && !prefTest) {
        LOG_DEBUG << "      select currBest: it is a preferred package.";
        return 1;
    }
    if (prefTest && !prefBest) {
        LOG_DEBUG << "      reject currBest: currTest is a preferred package.";
        return -1;
    }
    return 0;
}

// Counts the requirements that no installed or listed package meets at this moment. A requirement
// without any resolver counts as unmet; a null entry is skipped.
int PkgManager::countUnmetRequires(const Package* package) {
    int unmet = 0;
    for (const DependencyPtr& d : package->getRequires()) {
        if (!d) continue;
        bool met = false;
        for (std::size_t i = 0; i < d->resolversCount() && !met; ++i) {
            const DependencyPtr provide = d->getResolver(static_cast<unsigned>(i));
            if (!provide) continue;
            const Package* m = provide->getMaster();
            // In a trial, listed() also records the name it looked at, which decides later whether
            // the trial's outcome may be reused. Asking the index directly would lose that record.
            met = m->getType() == Package::T_SYSTEM || listed(m);
        }
        if (!met) ++unmet;
    }
    return unmet;
}

// A partner found in both directions appears twice in the joined list, which does no harm because
// a single hit settles the answer.
bool PkgManager::conflictsWithInstalledOrNecessary(const Package* package) {
    // The conflict relation names every partner either way; a partner that
    // is listed, or installed, decides.
    cpkgs_t partners = store->conflictsOf(package);
    cpkgs_t back = store->conflictersOf(package);
    partners.insert(partners.end(), back.begin(), back.end());
    for (const Package* q : partners) {
        if (listed(q)) return true;
    }
    for (const Package* q : partners) {
        if (q->getType() == Package::T_SYSTEM) return true;
    }
    return false;
}

// The group search and the bookkeeping of group-by-group installation. The
// installer's own loop over the groups and the package tool that installs
// one group are in InstallerGroups.cpp.
#include "installer/install/InstallGroups.h"

#include <algorithm>
#include <sstream>
#include <unordered_set>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/error.h"
#include "common/resolver/FunctionTrace.h"
#include "common/resolver/PkgManager.h"
#include "installer/install/Installer.h"

namespace install_groups {

namespace {

// A group search that cannot settle one step gives up after this many tries;
// each try starts with what the earlier ones blacklisted.
const int kMaxAttempts = 100;

// Tests the type alone, so a package marked replaced ('z') counts as not installed as well.
bool installed(const Package* p) { return p->getType() == Package::T_SYSTEM; }

Package* writable(const Package* p) {
    // The lists hold const pointers to the repository's own packages; the
    // bookkeeping is the one place that changes them.
    return const_cast<Package*>(p);
}

// Two packages without a version count as equal, and one with a version never equals one without.
// getVersion() is read only when both have one.
bool sameVersion(const Package* a, const Package* b) {
    if (!a->hasVersion() || !b->hasVersion()) return a->hasVersion() == b->hasVersion();
    return a->getVersion() == b->getVersion();
}

// The other package of the list with the same name and an equal version: the
// second architecture of a multi-arch pair. Only the first such package is
// looked at, and it counts only while it is not installed.
const Package* findPartner(const Package* curr, const cpkgs_t& list) {
    for (const Package* p : list) {
        if (p == curr || p->getName() != curr->getName() || !sameVersion(p, curr)) continue;
        return installed(p) ? nullptr : p;
    }
    return nullptr;
}

}  // namespace

bool hasRemovers(const cpkgs_t& list) { return std::any_of(list.begin(), list.end(), isRemoverPackage); }

// False for an empty list. A caller can test this before each step, since prepareInstallStep()
// raises when the list holds no uninstalled package.
bool hasNotSystemInstalled(const cpkgs_t& list) {
    return std::any_of(list.begin(), list.end(), [](const Package* p) { return !installed(p); });
}

// The packages are shared, not copied: a type letter changed later by updateSystemRepository() is
// seen through `tiny` too, and the group search relies on that to notice what has been installed
// since.
void buildTinyRepository(Repository& tiny, const cpkgs_t& installList, Repository& run) {
    for (const Package* p : installList)
        if (!isRequirerPackage(p)) tiny.addPackage(writable(p), p->getSource());
    for (Package* p : run.getPackages())
        if (installed(p)) tiny.addPackage(p, p->getSource());
    // Linking comes after both loops, so that relations between new and installed packages are
    // covered.
    tiny.resolve();
}

// One step with a throwaway search. Reuse is off because a search that ends here could never use
// what it kept, and so `reused` stays 0 and is not passed on. The counts are added to `stats`, not
// assigned, so one object can total several steps; they are not added when the step raises.
void prepareInstallStep(cpkgs_t& group, const cpkgs_t& list, Repository& tiny,
                        const ResolverSettings& settings, SearchStats* stats) {
    GroupSearch search(tiny, list, settings, false);
    search.prepareInstallStep(group);
    if (stats) {
        stats->resolvers += search.stats().resolvers;
        stats->attempts += search.stats().attempts;
    }
}

GroupSearch::GroupSearch(Repository& tiny, const cpkgs_t& list, const ResolverSettings& settings, bool reuse)
    : tiny_(tiny), list_(list), settings_(settings), reuse_(reuse) {}

// A kept resolution holds only while its inputs stand. If a needed package had an uninstalled
// letter when the result was kept and is 's' now, the letters differ and the package is resolved
// again. A twin that was installed meanwhile changes the partner to null, which also ends the
// reuse.
bool GroupSearch::reusable(const Kept& kept, const Package* partner) const {
    if (kept.partner != partner || kept.repositorySize != tiny_.size()) return false;
    for (const auto& seen : kept.footprint)
        if (seen.first->getTypeLetter() != seen.second) return false;
    return true;
}

// Notes the type letters that reusable() will compare. It runs after the resolution, so the size
// it stores already counts removers which that resolution added to the tiny repository. Anything
// the resolver may look at must be noted here, or a stale result could be reused.
void GroupSearch::keep(const Package* curr, const Package* partner, const cpkgs_t& necessary) {
    std::unordered_set<const Package*> seen;
    Kept kept{partner, tiny_.size(), necessary, {}};
    // Skips null and packages already noted, so the overlapping ranges below leave one entry for
    // each package.
    auto note = [&](const Package* p) {
        if (p && seen.insert(p).second) kept.footprint.emplace_back(p, p->getTypeLetter());
    };
    auto range = [&](Repository::relation_range_t r) {
        for (auto it = r.first; it != r.second; ++it) note(it->second);
    };
    // A package and everything the resolver compares it with.
    auto relatives = [&](const Package* p) {
        note(p);
        Repository::names_range_t same = tiny_.equalRangeByName(p->getName());
        for (auto it = same.first; it != same.second; ++it) note(it->second);
        range(tiny_.getConflictsOf(p));
        range(tiny_.getConflictersOf(p));
        range(tiny_.getObsoletedBy(p));
        range(tiny_.getObsoletersOf(p));
    };
    for (const Package* p : {curr, partner}) {
        if (!p) continue;
        relatives(p);
        Repository::relation_range_t candidates = tiny_.getRequiredPackages(p);
        for (auto it = candidates.first; it != candidates.second; ++it) {
            relatives(it->second);
            // The candidates' own candidates are noted by letter only, without their relatives;
            // packages further down are covered when they are in `necessary`.
            range(tiny_.getRequiredPackages(it->second));
        }
    }
    for (const Package* p : necessary) relatives(p);
    kept_[curr] = std::move(kept);
}

// Leaves in `necessary` what `curr` and its partner need, from the kept result or from a new
// resolver. The resolver holds a pointer to `necessary` and writes its result there directly.
void GroupSearch::resolve(const Package* curr, const Package* partner, cpkgs_t& necessary) {
    if (reuse_) {
        auto found = kept_.find(curr);
        if (found != kept_.end() && reusable(found->second, partner)) {
            necessary = found->second.necessary;
            ++stats_.reused;
            return;
        }
    }
    PkgManager pm(&tiny_, &necessary, settings_.forceRemoveTree);
    ++stats_.resolvers;
    pm.os_arch = settings_.osArch;
    pm.level = 5;
    pm.addInstallList(list_);
    // The same resolver serves all tries, because its blacklist must survive from one to the next;
    // only the results are cleared. The partner is resolved in the same try, so its failure
    // discards the results for `curr` too.
    for (int attempt = 1;; ++attempt) {
        ++stats_.attempts;
        necessary.clear();
        pm.resolved.clear();
        try {
            pm.findRequiredFor(curr);
            if (partner) pm.findRequiredFor(partner);
            // Only a plain resolution is kept: a retry depended on the
            // blacklist, a trial on packages far beyond the footprint.
            if (reuse_ && attempt == 1 && pm.getStats().trials == 0) keep(curr, partner, necessary);
            return;
        } catch (PkgManager::unhappy&) {
            // The 100th failure raises, after 99 retries. Exceptions other than `unhappy` pass
            // through at once.
            if (attempt >= kMaxAttempts)
                throw error(error::C_DEPENDENCIES, error::R_NONE, error::S_STABLE, error::SP_NEED)
                    << msg(msgkey::err_prep_group);
            LOG_DEBUG << "In prepareInstallGroup: resolver failed, will try again now";
        }
    }
}

// Walks from the first uninstalled package through its needs until one needs nothing uninstalled.
// If A needs B and B needs C, the group grows to A, B, C, then C resolves to installed packages
// only and the group becomes C alone. If X needs A, and A and B need each other, the first pass
// ends with X, A, B and none ready; the second starts from B and returns B, A, leaving X for a
// later step.
void GroupSearch::prepareInstallStep(cpkgs_t& group) {
    const cpkgs_t& list = list_;
    group.clear();
    auto first = std::find_if(list.begin(), list.end(), [](const Package* p) { return !installed(p); });
    if (first == list.end()) throw CD_INTERNAL_ERROR() << " Assertion failed: i != installList.end()";
    group.push_back(*first);
    // Mirrors `group` for quick duplicate tests; whatever changes one must change the other, or a
    // cycle would be added without end.
    std::unordered_set<const Package*> members{*first};
    LOG_DEBUG << "DEBUG: prepareInstallStep: add init package " << (*first)->getFileName();

    bool stepReady = false;
    cpkgs_t necessary;
    for (;;) {
        bool groupReady = false;
        // Goes by index and rereads the size, because the body appends to the group and may
        // replace it. `curr` is a copy of the pointer, so it outlives that replacement.
        for (std::size_t k = 0; k < group.size(); ++k) {
            const Package* curr = group[k];
            const Package* partner = findPartner(curr, list);
            LOG_DEBUG << "DEBUG: prepareInstallStep: currPackage is " << curr;
            if (partner) {
                LOG_DEBUG << "DEBUG: prepareInstallStep: currPackage2 is " << partner;
            }

            resolve(curr, partner, necessary);

            if (FunctionTrace::enabled()) {
                Log(3) << "DEBUG: prepareInstallStep: resolve results for package(s):";
                for (const Package* p : necessary)
                    Log(3) << "DEBUG: (" << p->getTypeLetter() << ") " << p->getFileName();
                Log(3) << "DEBUG: ----  end of resolving results ---- ";
            }

            // The package itself and its twin are no obstacle, as they go in together; another
            // uninstalled package means that `curr` has to wait.
            const bool nonSystemFound = std::any_of(necessary.begin(), necessary.end(), [&](const Package* p) {
                return p != curr && p != partner && !installed(p);
            });
            if (nonSystemFound) {
                LOG_DEBUG << "DEBUG: prepareInstallStep: nonsystem_found = true;  (type != SYSTEM)";
                LOG_DEBUG << "DEBUG: prepareInstallStep: there is non-system packages in necessaryList,"
                          << " add all non-system packages to installGroup";
                for (const Package* p : necessary) {
                    if (installed(p)) continue;
                    if (!members.insert(p).second) {
                        LOG_DEBUG << "DEBUG: prepareInstallStep: " << p << " is already in installGroup.";
                    } else {
                        group.push_back(p);
                        LOG_DEBUG << "DEBUG: prepareInstallStep: add " << p->getFileName() << " to installGroup";
                    }
                }
            } else {
                LOG_DEBUG << "DEBUG: prepareInstallStep: there is no non-system packages in necessaryList,"
                          << " push only currPackage in installGroup, set groupReady flag";
                // Drops the packages that led here; they stay in the list for later steps. With
                // the group cut to one or two entries the loop usually ends, but a pair made at
                // index 0 gets one more round for the partner, which can rebuild the pair in the
                // opposite order.
                group.assign(1, curr);
                members = {curr};
                if (partner) {
                    group.push_back(partner);
                    members.insert(partner);
                    LOG_DEBUG << "DEBUG: prepareInstallStep: add currPackage2 " << partner << " to installGroup";
                }
                LOG_DEBUG << "DEBUG: prepareInstallStep: groupReady = true; ( installGroup.push_back(currPackage2) )";
                groupReady = true;
            }
        }
        if (groupReady) return;
        if (stepReady) {
            LOG_DEBUG << "DEBUG: prepareInstallStep: stepReady, set groupReady too";
            return;
        }
        // Every package reached needs another uninstalled one: a cycle. The
        // last one reached pulls in the whole cycle on the next pass.
        LOG_DEBUG << "DEBUG: prepareInstallStep: !groupReady && !stepready: "
                  << "remove all except last from installGroup, set stepReady flag";
        // The group is never empty here: it starts with one package and is only ever replaced by
        // at least one.
        group.erase(group.begin(), group.end() - 1);
        members = {group.back()};
        LOG_DEBUG << "DEBUG: prepareInstallStep: now in installGroup only " << group.back()->getFileName();
        stepReady = true;
    }
}

// The replaced packages are marked before the group becomes installed. Both marking loops touch
// installed packages only, so members of the group cannot mark each other as replaced; setting 's'
// first would break that.
void updateSystemRepository(Repository& run, const cpkgs_t& group) {
    LOG_DEBUG << "DEBUG: Installer::updateSystemRepository() entry:";
    for (const Package* p : group) {
        Repository::relation_range_t obsoleted = run.getObsoletedBy(p);
        for (auto it = obsoleted.first; it != obsoleted.second; ++it) {
            const Package* q = it->second;
            if (!installed(q)) continue;
            writable(q)->setType(Package::T_REPLACED);
            LOG_DEBUG << "DEBUG: The package " << q
                      << " was removed from the system because it was replaced (obsoleted) with package " << p;
        }
    }
    for (const Package* p : group) {
        if (!p->hasVersion()) continue;
        Repository::names_range_t same = run.equalRangeByName(p->getName());
        for (auto it = same.first; it != same.second; ++it) {
            Package* q = it->second;
            // Only a strictly older version gives way. With 1.2 and 1.3 installed and 1.3 in the
            // group, 1.2 is marked while the installed 1.3 stays, as does a same-version twin of
            // another architecture.
            if (q == p || !installed(q) || !q->hasVersion() || !(q->getVersion() < p->getVersion())) continue;
            q->setType(Package::T_REPLACED);
            LOG_DEBUG << "DEBUG: The package " << q
                      << " was removed from the system because it was replaced with the newer package " << p;
        }
    }
    for (const Package* p : group) {
        writable(p)->setType(Package::T_SYSTEM);
        LOG_DEBUG << "DEBUG: The package " << p << " is now installed in the system";
    }
    // Removal waits until the loops over the repository's ranges are done, so no range is changed
    // while it is being walked.
    run.removeReplacedPackages();
}

// The separator goes before each package but the first, so none trails, and an empty group gives
// an empty string.
std::string joinPackages(const cpkgs_t& group, const std::string& separator) {
    std::ostringstream os;
    for (std::size_t i = 0; i < group.size(); ++i) os << (i ? separator : "") << group[i];
    return os.str();
}

}  // namespace install_groups

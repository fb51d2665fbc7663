#pragma once
// Cutting a resolved package list into install groups, and the repository
// bookkeeping that follows each installed group.
//
// A group is the smallest set of not yet installed packages that can go in
// together: a package whose needs are all installed goes alone (with its
// same-version twin of another architecture), and a dependency cycle goes as
// a whole. The packages belong to the run's repository; these functions only
// change their type letters ('s' once installed, 'z' once replaced).
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/packages/Repository.h"

namespace install_groups {

// What every resolver of the group search is made with.
struct ResolverSettings {
    bool forceRemoveTree = false;
    std::string osArch;
};

// Some package of the list is a remover.
bool hasRemovers(const cpkgs_t& list);
// Some package of the list is not installed (type other than 's').
bool hasNotSystemInstalled(const cpkgs_t& list);

// Fills `tiny` with the non-requirer packages of installList (each with its
// own source) and the installed packages of `run`, and links it. The group
// search resolves over it: only what the run will install or has installed.
void buildTinyRepository(Repository& tiny, const cpkgs_t& installList, Repository& run);

// What the group search cost (benchmarks and tests).
struct SearchStats {
    unsigned long long resolvers = 0;  // resolvers made
    unsigned long long attempts = 0;   // resolution tries
    unsigned long long reused = 0;     // resolutions taken from an earlier step
};

// Fills `group` with the next group, taken from the not yet installed
// packages of `list`. The list must hold one (else an internal error).
// err_prep_group when one step's resolution fails 100 times.
void prepareInstallStep(cpkgs_t& group, const cpkgs_t& list, Repository& tiny,
                        const ResolverSettings& settings, SearchStats* stats = nullptr);

// The group search over one working list, step after step. A step walks
// from the first uninstalled package through what each package needs, so a
// long chain is walked again from its head at every step; the search keeps
// each package's resolution and reuses it while nothing that resolution
// could have looked at has changed: the types of the package, its own and
// its candidates' relatives (same name, conflicts, obsoletes), the
// candidates' own candidates, and the packages it resolved to, and the size
// of the tiny repository (the resolver may add removers to it). A
// resolution that needed more than one try or a trial resolution is never
// kept. The groups are those of the plain search; only the work differs.
class GroupSearch {
public:
    // The tiny repository and the list outlive the search; the list does
    // not change while it lives.
    GroupSearch(Repository& tiny, const cpkgs_t& list, const ResolverSettings& settings, bool reuse = true);
    void prepareInstallStep(cpkgs_t& group);
    const SearchStats& stats() const { return stats_; }

private:
    struct Kept {
        const Package* partner;
        std::size_t repositorySize;
        cpkgs_t necessary;
        std::vector<std::pair<const Package*, char>> footprint;  // package, type then
    };
    void resolve(const Package* curr, const Package* partner, cpkgs_t& necessary);
    void keep(const Package* curr, const Package* partner, const cpkgs_t& necessary);
    bool reusable(const Kept& kept, const Package* partner) const;

    Repository& tiny_;
    const cpkgs_t& list_;
    ResolverSettings settings_;
    bool reuse_;
    SearchStats stats_;
    std::unordered_map<const Package*, Kept> kept_;
};

// Records the group as installed in `run`: the installed packages that the
// group obsoletes or upgrades become 'z' and leave the repository, the
// group's packages become 's'.
void updateSystemRepository(Repository& run, const cpkgs_t& group);

// The group's packages in their printed form, joined by the separator.
std::string joinPackages(const cpkgs_t& group, const std::string& separator);

}  // namespace install_groups

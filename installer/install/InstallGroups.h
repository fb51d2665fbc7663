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

// Fills `group` with the next group, taken from the not yet installed
// packages of `list`. The list must hold one (else an internal error).
// err_prep_group when one step's resolution fails 100 times.
void prepareInstallStep(cpkgs_t& group, const cpkgs_t& list, Repository& tiny,
                        const ResolverSettings& settings);

// Records the group as installed in `run`: the installed packages that the
// group obsoletes or upgrades become 'z' and leave the repository, the
// group's packages become 's'.
void updateSystemRepository(Repository& run, const cpkgs_t& group);

// The group's packages in their printed form, joined by the separator.
std::string joinPackages(const cpkgs_t& group, const std::string& separator);

}  // namespace install_groups

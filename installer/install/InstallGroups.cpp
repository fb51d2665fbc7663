// The group search and the bookkeeping of group-by-group installation. The
// installer's own loop over the groups and the package tool that installs
// one group are in InstallerGroups.cpp.
#include "installer/install/InstallGroups.h"

#include <algorithm>
#include <sstream>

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

bool installed(const Package* p) { return p->getType() == Package::T_SYSTEM; }

Package* writable(const Package* p) {
    // The lists hold const pointers to the repository's own packages; the
    // bookkeeping is the one place that changes them.
    return const_cast<Package*>(p);
}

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

// Resolves what curr (and its partner) need on the tiny repository into
// `necessary`.
void resolveStep(const Package* curr, const Package* partner, const cpkgs_t& list, Repository& tiny,
                 const ResolverSettings& settings, cpkgs_t& necessary) {
    PkgManager pm(&tiny, &necessary, settings.forceRemoveTree);
    pm.os_arch = settings.osArch;
    pm.level = 5;
    pm.addInstallList(list);
    for (int attempt = 1;; ++attempt) {
        necessary.clear();
        pm.resolved.clear();
        try {
            pm.findRequiredFor(curr);
            if (partner) pm.findRequiredFor(partner);
            return;
        } catch (PkgManager::unhappy&) {
            if (attempt >= kMaxAttempts)
                throw error(error::C_DEPENDENCIES, error::R_NONE, error::S_STABLE, error::SP_NEED)
                    << msg(msgkey::err_prep_group);
            LOG_DEBUG << "In prepareInstallGroup: resolver failed, will try again now";
        }
    }
}

bool inGroup(const cpkgs_t& group, const Package* p) {
    return std::find(group.begin(), group.end(), p) != group.end();
}

}  // namespace

bool hasRemovers(const cpkgs_t& list) { return std::any_of(list.begin(), list.end(), isRemoverPackage); }

bool hasNotSystemInstalled(const cpkgs_t& list) {
    return std::any_of(list.begin(), list.end(), [](const Package* p) { return !installed(p); });
}

void buildTinyRepository(Repository& tiny, const cpkgs_t& installList, Repository& run) {
    for (const Package* p : installList)
        if (!isRequirerPackage(p)) tiny.addPackage(writable(p), p->getSource());
    for (Package* p : run.getPackages())
        if (installed(p)) tiny.addPackage(p, p->getSource());
    tiny.resolve();
}

void prepareInstallStep(cpkgs_t& group, const cpkgs_t& list, Repository& tiny,
                        const ResolverSettings& settings) {
    group.clear();
    auto first = std::find_if(list.begin(), list.end(), [](const Package* p) { return !installed(p); });
    if (first == list.end()) throw CD_INTERNAL_ERROR() << " Assertion failed: i != installList.end()";
    group.push_back(*first);
    LOG_DEBUG << "DEBUG: prepareInstallStep: add init package " << (*first)->getFileName();

    bool stepReady = false;
    cpkgs_t necessary;
    for (;;) {
        bool groupReady = false;
        for (std::size_t k = 0; k < group.size(); ++k) {
            const Package* curr = group[k];
            const Package* partner = findPartner(curr, list);
            LOG_DEBUG << "DEBUG: prepareInstallStep: currPackage is " << curr;
            if (partner) {
                LOG_DEBUG << "DEBUG: prepareInstallStep: currPackage2 is " << partner;
            }

            resolveStep(curr, partner, list, tiny, settings, necessary);

            if (FunctionTrace::enabled()) {
                Log(3) << "DEBUG: prepareInstallStep: resolve results for package(s):";
                for (const Package* p : necessary)
                    Log(3) << "DEBUG: (" << p->getTypeLetter() << ") " << p->getFileName();
                Log(3) << "DEBUG: ----  end of resolving results ---- ";
            }

            const bool nonSystemFound = std::any_of(necessary.begin(), necessary.end(), [&](const Package* p) {
                return p != curr && p != partner && !installed(p);
            });
            if (nonSystemFound) {
                LOG_DEBUG << "DEBUG: prepareInstallStep: nonsystem_found = true;  (type != SYSTEM)";
                LOG_DEBUG << "DEBUG: prepareInstallStep: there is non-system packages in necessaryList,"
                          << " add all non-system packages to installGroup";
                for (const Package* p : necessary) {
                    if (installed(p)) continue;
                    if (inGroup(group, p)) {
                        LOG_DEBUG << "DEBUG: prepareInstallStep: " << p << " is already in installGroup.";
                    } else {
                        group.push_back(p);
                        LOG_DEBUG << "DEBUG: prepareInstallStep: add " << p->getFileName() << " to installGroup";
                    }
                }
            } else {
                LOG_DEBUG << "DEBUG: prepareInstallStep: there is no non-system packages in necessaryList,"
                          << " push only currPackage in installGroup, set groupReady flag";
                group.assign(1, curr);
                if (partner) {
                    group.push_back(partner);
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
        group.erase(group.begin(), group.end() - 1);
        LOG_DEBUG << "DEBUG: prepareInstallStep: now in installGroup only " << group.back()->getFileName();
        stepReady = true;
    }
}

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
    run.removeReplacedPackages();
}

std::string joinPackages(const cpkgs_t& group, const std::string& separator) {
    std::ostringstream os;
    for (std::size_t i = 0; i < group.size(); ++i) os << (i ? separator : "") << group[i];
    return os.str();
}

}  // namespace install_groups

// InstallRPM's resolution. Its installation is the base's group-by-group
// installation (InstallerGroups.cpp).
#include "installer/install/InstallRPM.h"

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/ReportStream.h"
#include "common/base/error.h"
#include "common/resolver/PkgManager.h"
#include "common/system/Progress.h"
#include "installer/components/CdComponent.h"

// Completes the selected packages into a full install list by running the dependency resolver over
// the known packages. resolve() fills installList through the base's addSelectedPackages(), lets
// the NotCheckedToUpdates visitor change the type of some build packages, and then hands
// installList to PkgManager, which works on it in place. The visitor must run before the resolver,
// because the resolver has to see the changed types.
InstallRPM::InstallRPM(Repository* repository, ComponentManager* componentManager,
                       SystemSpecificConfigurator* configurator)
    : Installer(repository, componentManager, configurator) {}

// A package shared by a component being installed and one that is not lands in both sets, so
// nothing can be decided until finish() has seen the whole tree.
void InstallRPM::NotCheckedToUpdates::visit(CdComponent& component) {
    const bool install = component.getRequestMode() == REQ_INSTALL;
    for (Package* p : component.getPackages()) {
        if (!p) continue;
        all.insert(p);
        if (install) requested.insert(p);
    }
}

// The type is changed on the repository's own entry, found by exact name, version and
// architecture, since the collected pointers are const. Entries of a type other than T_BUILD, such
// as installed ones, keep their type.
void InstallRPM::NotCheckedToUpdates::finish() {
    for (const Package* p : all) {
        if (requested.count(p) || !p->hasVersion()) continue;
        Package* same = repository.findExact(p->getName(), p->getVersion(), p->getArch());
        if (same && same->getType() == Package::T_BUILD) same->setType(Package::T_THIRDPARTY);
    }
}

cpkgs_t& InstallRPM::resolve() {
    repository->getFullInfo();
    const std::string text = msg(msgkey::searching_need_pkgs);
    Progress::step("searching_need_pkgs", text);
    Log(0) << text;

    addSelectedPackages();
    if (installList.empty()) return installList;

    NotCheckedToUpdates notChecked(*repository);
    componentManager->accept(notChecked);
    repository->resolve();

    PkgManager pm(&*repository, &installList, groupSettings.resolver.forceRemoveTree);
    pm.os_arch = groupSettings.resolver.osArch;
    try {
        pm.blackUnresolvedPackages();
        pm.findNecessaryPackages(false);
    } catch (error& e) {
        // A cancel leaves as it came, with no dependency report attached, so it is not presented
        // as a resolver failure.
        if (e.canceled()) throw;
        const std::string report = pm.getReport();
        if (!report.empty()) {
            e << report;
            e.pushFront(error::C_DEPENDENCIES, error::R_NONE, error::S_STABLE, error::SP_NEED);
            // The report is in the error: the top level need not log it again.
            e.addFlag(error::FLAG_LOGGED);
        }
        ReportErrorStream(-1) << "Rpm failed to resolve packages:" << std::endl
                              << "Dependency report:\n" << (report.empty() ? std::string("(N/A)") : report)
                              << std::endl;
        throw;
    }
    return installList;
}

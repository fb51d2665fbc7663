#pragma once
// The installer back end of RPM catalogs on a system whose configurator
// brings no installer of its own: the run's resolver completes the list over
// the repository of known packages, and the list is installed group by group
// through librpm (the base's installPackages and installGroup).
#include <set>

#include "installer/components/ComponentManager.h"
#include "installer/install/Installer.h"

class InstallRPM : public Installer {
public:
    InstallRPM(Repository* repository, ComponentManager* componentManager, SystemSpecificConfigurator* configurator);

    // The selected packages and everything they need; a resolver failure
    // carries its dependency report.
    cpkgs_t& resolve() override;

    // Collects the packages of every component and of those to be
    // installed; at the end, the build packages of components not asked for
    // become foreign ('t'), so the resolver does not take them for the
    // catalog's choice.
    class NotCheckedToUpdates : public ComponentManager::Visitor {
    public:
        explicit NotCheckedToUpdates(Repository& repository) : repository(repository) {}
        void visit(CdComponent& component) override;
        void finish() override;

        Repository& repository;
        std::set<const Package*> all;        // ordered by address
        std::set<const Package*> requested;  // ordered by address
    };
};

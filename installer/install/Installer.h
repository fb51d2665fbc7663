#pragma once
// The package installer of one run. After the component tree has settled
// what is to be installed, updated or removed and the configurator has set
// up the package sources, an installer works out the final package list,
// checks it, and carries out the installation: fetching, the "prep" stage
// actions, the packages through the system's tool, the "post" stage actions,
// and the panel's extension packages before and after.
//
// Calling order (the drivers): construct, resolve(), packages(), check(),
// install(), commitSystemChanges(), destroy. resolve() runs once.
//
// Ownership: the repository, the component manager and the configurator
// belong to the driver and outlive the installer; the lists point to
// packages that belong to the repository. The installer owns the run's
// ProductsProgress, which lives exactly as long as the installer; other
// layers reach it through ProductsProgress::instance(). Everything runs on
// the installing thread; the progress object locks itself for its readers.
//
// The group-by-group installation (installPackages, installGroup and their
// helpers) is in InstallerGroups.cpp; the back ends override what their
// tools do themselves.
#include "common/base/checked_pointer.h"
#include "common/packages/Repository.h"
#include "installer/install/InstallGroups.h"
#include "installer/install/RpmTransaction.h"

class ComponentManager;
class ProductsProgress;
class SystemSpecificConfigurator;

// A dummy that stands for the removal of the package its first obsoletes
// entry names: isRemoverPackage (common/packages/Repository.h).
// A package the system does not have installed (type other than 's').
bool isNotSystemInstalled(const Package* package);
// A dummy that stands for the need of the package its first requires entry
// names.
bool isRequirerPackage(const Package* package);

class Installer {
public:
    // Creates the run's ProductsProgress and lets the component manager
    // register the packages it schedules there.
    Installer(Repository* repository, ComponentManager* componentManager, SystemSpecificConfigurator* configurator);
    virtual ~Installer();
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    // Fills and returns the install list: the bootstrapper packages, the
    // packages of the selected components, then what the back end adds. An
    // empty result means nothing needs installing.
    virtual cpkgs_t& resolve() = 0;
    cpkgs_t& packages() { return installList; }

    // Refuses a package older than the installed one (err_downgrade) unless
    // the configurator's package manager chooses versions itself.
    virtual void check();
    // Download, extension removals, "prep", the packages, "post", extension
    // installs. A failure of the package step runs the "pkgs" rollback
    // actions once and passes on the same error.
    virtual void install();
    // The configurator keeps its repository changes at the end of the run.
    void commitSystemChanges();

    // One install group of the group-by-group installation.
    virtual void installGroup(cpkgs_t& group);
    // The bootstrapper packages, then the "prep" actions; a failure of the
    // actions raises err_prep_actions_failed.
    virtual void installPrep();
    // Installs the list group by group.
    virtual void installPackages(cpkgs_t& list);
    // The "post" actions; a failure raises err_post_actions_failed.
    virtual void installPost();
    // Fetches the remote packages of the install list.
    virtual void downloadPackages();

    // How the group-by-group installation resolves its groups and where its
    // RPM transactions go. The defaults (forThisSystem) are the running
    // system's architecture, no forced removal of package trees and the
    // system's own root and database; the driver sets the force-remove
    // option.
    struct GroupSettings {
        install_groups::ResolverSettings resolver;
        RpmTarget rpm;
        static GroupSettings forThisSystem();
    };
    void setGroupSettings(const GroupSettings& settings) { groupSettings = settings; }

    // Whether the list holds a remover, or a package not installed.
    static bool hasRemovers(const cpkgs_t& list);
    static bool hasNotSystemInstalled(const cpkgs_t& list);

protected:
    // The first step of every back end's resolve(): the bootstrapper packages
    // into bootstrapperPackages and installList, then the packages of the
    // selected components. A list that is not empty is an internal error.
    void addSelectedPackages();

    // Helpers of the group-by-group installation.
    void prepareInstallStep(cpkgs_t& installGroup, cpkgs_t& installList, Repository& tinyRepository);
    void updateSystemRepository(const cpkgs_t& group);
    void reportNoLibrpm(const cpkgs_t& group);
    // The group's packages are done for the run progress (stage 3), whether
    // the group went in or failed.
    void markGroupDone(const cpkgs_t& group);

    checked_pointer<Repository> repository;
    checked_pointer<ComponentManager> componentManager;
    checked_pointer<SystemSpecificConfigurator> configurator;
    // What the stage actions need; also at the head of installList.
    cpkgs_t bootstrapperPackages;
    cpkgs_t installList;
    checked_autoclean_pointer<ProductsProgress> progress;
    GroupSettings groupSettings = GroupSettings::forThisSystem();
};

#pragma once
// Operations that the drivers share: the installed-package source of a run,
// the selection of the requested releases, installation types and explicit
// component lists, the holder of the run's configurator, the configuration
// caution, the releases' cautions, the loading of the catalog and the mirror
// mode.
#include <functional>
#include <iosfwd>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/base/checked_pointer.h"
#include "installer/catalog/BuildManager.h"
#include "installer/install/BuildLoader.h"
#include "installer/options/Options.h"
#include "installer/sysconfig/SystemSpecificConfigurator.h"

class CdComponent;
class ComponentManager;
class ComponentsExamine;
class FileFetcher;
class Installer;
class MicroUpdateManager;
class ParamManager;
class Repository;
class Source;
class SourceManager;
class SystemSpecificConfigurator;

namespace driver {

// The release id a request stands for: the product's latest release, its
// current (installed) one, or the one named.
std::string requestedReleaseId(const Options::ReleaseRequest& request, const BuildManager& catalog);

// Selects one release per entry of Options::releaseRequests.
void selectRequestedReleases(BuildManager* catalog);

// Loads the catalog of the source for the interactive drivers: makes the
// repository with the installed packages when there is none yet, replaces
// the fetcher and the catalog, and narrows the catalog to what may be
// installed here within the release tiers.
void loadCatalog(const std::string& source, const std::string& target,
                 checked_autoclean_pointer<Repository>& repository,
                 checked_autoclean_pointer<FileFetcher>& fetcher,
                 checked_autoclean_pointer<BuildManager>& catalog);

// The run's patch manager, with the options' reinstall and skip settings.
MicroUpdateManager* createPatchManager(FileFetcher& fetcher, ComponentManager* components);

// Loads the builds of the selected releases into the component tree, the
// sources, the settings and the patch manager; the loomsite addon of the
// main product is left out when loomsite itself is selected. A catalog that
// asks for another installer raises SelfUpgrade::NeedSelfUpgrade, which the
// caller handles as its front end does.
void loadSelectedBuilds(BuildManager& catalog, Repository* repository, ComponentManager* components,
                        FileFetcher* fetcher, SourceManager* sources, ParamManager* params,
                        MicroUpdateManager* patches, BuildLoader::guards_t* guards);

// Marks the components of an installation type of the product: "Full"
// every product's components, "Custom" the product's first type's list (or
// only its base component when that list is empty), any other type its own
// list. An unknown product or type raises its error.
void applyInstallationType(ComponentManager* manager, const std::string& typeName, const std::string& productId);

// Adds and removes components of the product by name, resolves what they
// need and applies it. Refused, changing nothing: an implicit removal of a
// component that denies it (err_deps_deny_implicit_remove with the
// components) and conflicting requests (err_deps_conflict with the names).
// What dependencies add or remove is logged on the console.
void applyComponentLists(ComponentManager* manager, const std::string& productId,
                         const std::vector<std::string>& add, const std::vector<std::string>& remove);

// "description (name), description (name)".
std::ostream& printComponentList(std::ostream& os, const std::vector<const CdComponent*>& components);

// The products of the selected releases that are installed new (neither an
// update nor an upgrade): their components are for the user to choose.
std::set<std::string> productsToCustomize(const BuildManager& catalog);

// The configuration caution of the run's package system: worked out by the
// first configurator passed in and kept for the process; later calls answer
// the kept text whatever they pass. The configurator choice drops it when
// the package system of the catalog changes (dropConfigurationCheckText).
std::string systemCaution(SystemSpecificConfigurator* configurator);

// Hands the caution text of every selected release to `show` (a console
// message, a line of the web page), in catalog order.
class CautionCollector : public BuildManager::Visitor {
public:
    explicit CautionCollector(std::function<void(const std::string&)> show) : show_(std::move(show)) {}
    void visitRelease(const std::shared_ptr<Release>& release) override;
    void visitAddon(Addon*) override {}
    void visitBuild(Build*) override {}

private:
    std::function<void(const std::string&)> show_;
};

// The owning holder of the run's system configurator; never empty: a
// DummyConfigurator stands in where no package-system configurator applies.
// Giving up a configurator (reset, destruction) removes its temporary
// configuration when cleanUp is set (the drivers pass !skipCleanup) and then
// commits or rolls back its persistent changes. reset lets those failures
// through; the destructor swallows them, so the holders destroyed after it
// still run.
class auto_configurator {
public:
    // Does nothing at all: no sources, no installer, no configuration.
    class DummyConfigurator : public SystemSpecificConfigurator {
    public:
        void updateSources() override {}
        Installer* createInstaller(ComponentManager*) override { return nullptr; }

    protected:
        Package* doGetAvailablePackage(const std::string&) override { return nullptr; }
        void doConfigureSystem() override {}
        void removeTemporaryConfiguration() override {}
        void finishPersistentConfiguration() override {}
    };

    // Takes ownership of configurator (null: a DummyConfigurator).
    auto_configurator(SystemSpecificConfigurator* configurator, bool cleanUp);
    ~auto_configurator();
    auto_configurator(const auto_configurator&) = delete;
    auto_configurator& operator=(const auto_configurator&) = delete;

    // Ends the held configurator as above and holds the new one (null: a
    // DummyConfigurator). The held one itself changes nothing. When ending
    // the held one fails, the error passes on, the new one is deleted and
    // the old one stays held.
    void reset(SystemSpecificConfigurator* configurator);

    SystemSpecificConfigurator* get() const { return configurator_.get(); }
    SystemSpecificConfigurator* operator->() const { return configurator_.get(); }

private:
    void finish();

    std::unique_ptr<SystemSpecificConfigurator> configurator_;
    bool cleanUp_;
};

// Mirror mode: copies the builds that Options::mirrorBuilds names from the
// remote source Options::source into Options::target.
void runMirrorMode();
// The same with the values given; a local source is refused (err_mirr_src).
void runMirrorMode(const std::string& source, const std::string& target,
                   const std::list<std::pair<std::string, std::string>>& requests);

// The package-system side of a loaded tree: the configurator is asked once
// for every key-package name, then each component's install mode is worked
// out against the installed packages and the configurator's candidates, and
// radio groups left empty or with one member are folded away.
void checkComponentsInstalled(ComponentManager* components, Repository* repository,
                              SystemSpecificConfigurator* configurator);

// The run's installer back end, owned by the caller: the configurator's own
// (APT, yum), else the rpm one when the catalog's base component holds RPM
// packages, else null. configurator may be null.
Installer* createInstaller(Repository* repository, ComponentManager* components,
                           SystemSpecificConfigurator* configurator, SourceManager* sources);

// The step after every successful installation: the configurator is told to
// keep its repository changes, the post-installation examination runs
// (critical results raise examine_unpassed, others are logged) unless
// skip-components-check, and the system-package cache file goes unless
// skip-cleanup.
void afterInstall(Installer* installer, ComponentsExamine* examine);
// The same with the options given, for the tests.
void afterInstall(Installer* installer, ComponentsExamine* examine, bool skipComponentsCheck, bool skipCleanup);
// Where afterInstall's cache file lives.
extern const char* const kSystemPackagesCache;

// The installation of a resolved, checked package list: the settings files
// exported, the addon repositories brought in line, the packages installed
// (the action-time report records the run, failed or not), the release
// states and the patch records brought up to date, the patches applied,
// then afterInstall. installer must not be null.
void runInstallation(BuildManager* catalog, ComponentManager* components, ComponentsExamine* examine,
                     FileFetcher* fetcher, Installer* installer, MicroUpdateManager* patches, ParamManager* params,
                     Repository* repository, SourceManager* sources, SystemSpecificConfigurator* configurator);

// The installation of a run whose package list came out empty: the addon
// repositories are brought in line with the selection, the patches are
// installed (the action-time report records the step when one went in), and
// then the drivers' common after-step runs (the system changes committed, the
// post-installation examination, the clean-up), which the caller hands over
// as afterInstall. installer and configurator may be null.
void installPatchesOnly(const BuildManager* catalog, ComponentManager* components, FileFetcher* fetcher,
                        const Installer* installer, MicroUpdateManager* patches, Repository* repository,
                        SourceManager* sources, SystemSpecificConfigurator* configurator,
                        const std::function<void()>& afterInstall);

}  // namespace driver

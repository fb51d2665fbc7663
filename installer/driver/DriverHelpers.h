#pragma once
// Operations that the drivers share: the selection of the requested
// releases, the loading of the catalog and the builds into the run's
// objects, installation types and explicit component lists, the
// configuration caution, the releases' cautions, the installation steps and
// the mirror mode. The steps that work on several of the run's objects take
// the run's holder (RunObjects.h), whose settings they follow.
#include <functional>
#include <iosfwd>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "installer/catalog/BuildManager.h"
#include "installer/driver/RunObjects.h"
#include "installer/options/Options.h"

class CdComponent;
class ComponentManager;
class Installer;
class SystemSpecificConfigurator;

namespace driver {

// The release id a request stands for: the product's latest release, its
// current (installed) one, or the one named.
std::string requestedReleaseId(const Options::ReleaseRequest& request, const BuildManager& catalog);

// Selects one release per entry of Options::releaseRequests.
void selectRequestedReleases(BuildManager* catalog);

// Makes the run's repository and registers the source of the installed
// packages in it (createSystemSource with the run's cache file setting).
void makeRepository(RunObjects& run, bool warnIfAllocated);

// Makes the run's fetcher for the directory of the source location and its
// catalog from the file the location names (the catalog index when it names
// none), read with the run's catalog settings.
void makeCatalog(const std::string& source, const std::string& target, RunObjects& run);

// Loads the catalog of the source for the interactive drivers: makes the
// run's repository with the installed packages when there is none yet,
// replaces its fetcher and its catalog, and narrows the catalog to what may
// be installed here within the release tiers.
void loadCatalog(const std::string& source, const std::string& target, RunObjects& run);

// Makes the objects the builds are loaded into afresh, in this order: the
// component tree, the sources, the settings and the patch manager (with the
// options' reinstall and skip settings). The installer and the examination
// of an earlier pass, made over the tree being replaced, go first.
void makeBuildObjects(RunObjects& run);

// Loads the builds of the selected releases into the run's component tree,
// sources, settings and patch manager; the loomsite addon of the main
// product is left out when loomsite itself is selected. A catalog that asks
// for another installer raises SelfUpgrade::NeedSelfUpgrade, which the
// caller handles as its front end does.
void loadSelectedBuilds(RunObjects& run);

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

// Mirror mode: copies the builds that Options::mirrorBuilds names from the
// remote source Options::source into Options::target.
void runMirrorMode();
// The same with the values given; a local source is refused (err_mirr_src).
void runMirrorMode(const std::string& source, const std::string& target,
                   const std::list<std::pair<std::string, std::string>>& requests,
                   const CatalogSettings& settings = CatalogSettings());

// The package-system side of the run's loaded tree: the configurator is
// asked once for every key-package name, then each component's install mode
// is worked out against the installed packages and the configurator's
// candidates, and radio groups left empty or with one member are folded
// away.
void checkComponentsInstalled(RunObjects& run);

// Walks the run's tree with the addon-repository processor: the addon
// repositories of the selected components are switched on, the others off.
void bringAddonRepositoriesInLine(RunObjects& run);

// A new package-system configurator for the run's loaded builds, owned by
// the caller, or null (createSystemConfigurator with the run's settings).
SystemSpecificConfigurator* createConfigurator(RunObjects& run, const std::string& source);

// A new installer back end for the run's tree, owned by the caller: the
// configurator's own (APT, yum), else the rpm one when the catalog's base
// component holds RPM packages, else null. Its group-by-group installation
// follows the run's force-remove setting.
Installer* createInstaller(RunObjects& run);

// The step after every successful installation: the configurator is told
// (through the run's installer, when there is one) to keep its repository
// changes, the post-installation examination runs (critical results raise
// examine_unpassed, others are logged) unless skip-components-check, and
// the system-package cache file goes unless skip-cleanup.
void afterInstall(RunObjects& run);
// Where afterInstall's cache file lives.
extern const char* const kSystemPackagesCache;

// The installation of a resolved, checked package list by the run's
// installer (which must be there): the settings files exported, the addon
// repositories brought in line, the packages installed (the action-time
// report records the run, failed or not), the release states and the patch
// records brought up to date, the patches applied, then afterInstall.
void runInstallation(RunObjects& run);

// The installation of a run whose package list came out empty: the addon
// repositories are brought in line with the selection, the patches are
// installed (the action-time report records the step when one went in), and
// then the drivers' common after-step runs (the system changes committed, the
// post-installation examination, the clean-up), which the caller hands over
// as afterInstall. The run's installer may be empty.
void installPatchesOnly(RunObjects& run, const std::function<void()>& afterInstall);

}  // namespace driver

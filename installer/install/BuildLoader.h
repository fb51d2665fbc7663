#pragma once
// From the catalog's selection to the run's working data. A driver makes one
// BuildLoader, walks it over the catalog (BuildManager::accept) and commits
// it. For every selected release the loader fetches the best build file for
// this system, makes a component for every component entry that fits, hands
// the build's packages to the package sources and its settings, stage
// actions, installation types and patch lists to their managers; each
// applicable addon's best build is attached to the first visited release it
// fits. commit() groups the components and fills the component tree.
//
// Ownership: the loader owns nothing of lasting value. Until commit the
// ComponentManager is not touched at all (no node, no installation type), so
// a walk that fails leaves the tree as it was. What the walk hands over
// elsewhere stays there: package sources and their packages (kept for the
// rest of the process, as the repository lists them), guards (in the
// driver's list), parsed build files (on their builds), settings (in the
// ParamManager, which keeps their owner components alive), preferred
// package names, ports archive and template names, patch lists.
//
// Used by the driver's thread only; commit runs at most once.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/base/checked_pointer.h"
#include "common/base/error.h"
#include "installer/catalog/BuildManager.h"
#include "installer/catalog/CatalogSettings.h"
#include "installer/catalog/SourceConfig.h"
#include "installer/components/ComponentGroups.h"
#include "installer/components/ComponentManager.h"

class FileFetcher;
class MicroUpdateManager;
class ParamManager;
class ProductInf3FileGuard;
class Repository;
class SourceManager;

class BuildLoader : public BuildManager::Visitor {
public:
    typedef std::vector<std::shared_ptr<ProductInf3FileGuard>> guards_t;

    // The error that stopped the loading of a release (or of an addon, with
    // the release it was being attached to). The web backend reads the
    // release; everyone else takes it for the plain error it copies.
    class ErrLoadRelease : public error {
    public:
        ErrLoadRelease(const error& cause, std::weak_ptr<Release> release);
        ~ErrLoadRelease() override;
        std::weak_ptr<Release> release;
    };

    // Load modes handed through the loading steps.
    enum { LOAD_RELEASE = 0, LOAD_ADDON = 1, LOAD_LAZY_ADDON = 2 };

    // None of the pointers is owned; guards is the driver's list, which
    // outlives the loader. A null microUpdates reads no patch lists.
    BuildLoader(Repository* repository, ComponentManager* componentManager, const FileFetcher* fileFetcher,
                SourceManager* sourceManager, ParamManager* paramManager, MicroUpdateManager* microUpdates,
                guards_t* guards);
    ~BuildLoader() override;
    BuildLoader(const BuildLoader&) = delete;
    BuildLoader& operator=(const BuildLoader&) = delete;

    // Failures become ErrLoadRelease carrying the release.
    void visitRelease(const std::shared_ptr<Release>& release) override;
    void visitAddon(Addon* addon) override;
    void visitBuild(Build*) override {}

    // Groups, roots, removers, the feedback flag. Once, after a walk that
    // raised nothing; a second call is an internal error.
    void commit();

    // Set by the driver before the walk: the separately selected product
    // "loomsite" brings its own component of that name, so the "orvik"
    // build's one is skipped.
    bool loomsiteSelected;
    // Set by the driver before the walk: catalog-hidden components are shown
    // (the show-hidden-components option).
    bool showHiddenComponents;
    // Set by the driver before the walk: what the build files are read with.
    CatalogSettings catalogSettings;

    // Told whether the loaded catalog offers customer feedback, at commit;
    // the driver layer plugs its flag in here.
    static std::function<void(bool)>& feedbackAvailability();

    bool isCommitted() const { return committed; }
    bool getSendFeedback() const { return sendFeedback; }
    const std::vector<std::shared_ptr<Release>>& getVisitedReleases() const { return visitedReleases; }
    const std::vector<std::shared_ptr<Build>>& getLoadedBuilds() const { return loadedBuilds; }
    const std::set<std::string>& getRemovablePackages() const { return removablePackages; }
    SourceConfig* getConfigSource() const { return configSource; }

private:
    void loadBuild(const std::shared_ptr<Build>& build, int mode, checked_pointer<SourceConfig> source);
    void loadComponents(const std::shared_ptr<Build>& build, int mode, checked_pointer<SourceConfig> source);
    void loadBootstrapper(const std::shared_ptr<Build>& build, checked_pointer<SourceConfig> source);
    void applyBuildSettings(const std::shared_ptr<Build>& build);
    void attachBuildFile(const std::shared_ptr<Build>& build);
    SourceConfig* lazyAddonSource(const std::shared_ptr<Build>& build);

    Repository* repository;
    ComponentManager* componentManager;
    const FileFetcher* fileFetcher;
    SourceManager* sourceManager;
    ParamManager* paramManager;
    MicroUpdateManager* microUpdateManager;
    guards_t* guards;
    SourceConfig* configSource;
    std::map<std::weak_ptr<Build>, SourceConfigLazyAddon*, std::owner_less<std::weak_ptr<Build>>>
        lazyAddonSources;
    bool committed;
    bool sendFeedback;
    loaded_components_t components;
    CdCompNodes groups;
    std::set<std::string> removablePackages;
    std::vector<std::shared_ptr<Release>> visitedReleases;
    std::vector<std::shared_ptr<Build>> loadedBuilds;
    // Installation types registered during the walk, handed to the
    // component manager at commit.
    ComponentManager::inst_types_t instTypes;
};

// The JX template names of a component: the given ones, or, when there are
// none, one made from the prefix ("orvik8" when empty): the prefix itself
// for "base", prefix-name for any other component.
std::vector<std::string> assignJXTemplateName(const std::string& component, const std::vector<std::string>& names,
                                              const std::string& prefix);

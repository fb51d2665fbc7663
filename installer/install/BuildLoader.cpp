// The build loader: the walk over the selected releases and addons, the
// loading of one build file into components, sources and settings, and the
// commit that fills the component tree.
#include "installer/install/BuildLoader.h"

#include <algorithm>
#include <sstream>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/resolver/PkgManager.h"
#include "common/system/Opsys.h"
#include "common/system/fileops.h"
#include "common/system/tinybind.h"
#include "installer/catalog/BootstrapperAction.h"
#include "installer/catalog/BuildInfFile.h"
#include "installer/catalog/ProductInf3FileGuard.h"
#include "installer/catalog/Release.h"
#include "installer/components/CdComponent.h"
#include "installer/components/CdGroup.h"
#include "installer/components/InstTypes.h"
#include "installer/components/ParamManager.h"
#include "installer/download/FileFetcher.h"
#include "installer/install/MicroUpdateManager.h"
#include "installer/sources/KeptPackages.h"
#include "installer/sources/SourceManager.h"

namespace {

// An entry of this name is no component: loadComponents takes its description as a path relative
// to the including build file.
const char* const kIncludeEntry = "dummy_component_name_for_include";

// The configuration sources hold packages the repository lists until the
// process ends, and the repository does not own its sources: they are kept
// here, registered, for the rest of the process.
template <class S>
S* keepSource(S* source) {
    // The vector is made on the heap and never deleted, so no source is destroyed while the
    // process shuts down, when others may still point at it.
    static std::vector<std::unique_ptr<Source>>* kept = new std::vector<std::unique_ptr<Source>>();
    kept->emplace_back(source);
    return source;
}

// The packages a build file made belong to nobody once the file is read;
// repositories and components only point at them.
void keepPackages(const BuildInfFile& inf) {
    // Packages hang in several places of a parsed file: three lists of the build, its
    // bootstrapper, and the packages and bootstrapper of each component. A new list of packages in
    // BuildInfFile needs a line here too, or its packages stay without an owner.
    auto keep = [](const BuildInfFile::packages_t& list) {
        for (Package* p : list) keepPackage(p);
    };
    keep(inf.update_packages);
    keep(inf.thirdparty_packages);
    keep(inf.ext_catalog_packages);
    keep(inf.bootstrapper.packages);
    for (const auto& c : inf.components) {
        keep(c->packages);
        keep(c->bootstrapper.packages);
    }
}

// The build file's directory with one trailing '/': the base of the paths
// its entries give.
std::string baseDirOf(const BuildInfFile& inf) {
    std::string dir = fileops::parent_path(inf.name);
    fileops::add_trailing(dir, '/');
    return dir;
}

Component::keypackages_list_t keyPackagesOf(const BuildInfFile::component_t& entry) {
    Component::keypackages_list_t list;
    for (const auto& t : entry.keypackages) {
        Component::keypackages_t k;
        k.keypackage = t.keypackage;
        k.nokeypackage = t.nokeypackage;
        k.keyprovide = t.keyprovide;
        list.push_back(k);
    }
    return list;
}

// Parses the actions of a bootstrapper element; the build keeps them.
std::vector<Bootstrapper::Action*> parseStageActions(Build& build, const TiXmlElement& element,
                                                     const std::string& parentName) {
    // The parser hands over owning pointers. Ownership moves to build.owned_actions, and callers
    // get plain pointers in the same order, valid while the build keeps its actions.
    Bootstrapper::owned_actions_t parsed;
    Bootstrapper::parseActions(tinybind::element(const_cast<TiXmlElement*>(&element)), parentName, parsed);
    std::vector<Bootstrapper::Action*> pointers;
    for (auto& a : parsed) {
        // The plain pointer is read before the move below, which leaves the owning pointer empty.
        pointers.push_back(a.get());
        build.owned_actions.push_back(std::shared_ptr<Bootstrapper::Action>(std::move(a)));
    }
    return pointers;
}

}  // namespace

std::vector<std::string> assignJXTemplateName(const std::string& component, const std::vector<std::string>& names,
                                              const std::string& prefix) {
    if (!names.empty()) return names;
    const std::string base = prefix.empty() ? "orvik8" : prefix;
    // With an empty prefix "base" gives "orvik8" and "web" gives "orvik8-web"; with prefix "abc"
    // they give "abc" and "abc-web".
    const std::string made = component == "base" ? base : base + "-" + component;
    Log(3) << "JX template name for component " << component << " was generated: " << made;
    return std::vector<std::string>(1, made);
}

// The cause is copied into the error base, so a handler for plain error still sees its contents.
// The release is held weakly: an error in flight does not keep it alive, and a reader must lock
// the pointer and expect null.
BuildLoader::ErrLoadRelease::ErrLoadRelease(const error& cause, std::weak_ptr<Release> release_)
    : error(cause), release(std::move(release_)) {}

BuildLoader::ErrLoadRelease::~ErrLoadRelease() = default;

std::function<void(bool)>& BuildLoader::feedbackAvailability() {
    // Made on first use and never destroyed, so it can be set from another file's static
    // initialisation and called at any time. The function starts empty, and commit tests for that.
    static std::function<void(bool)>* hook = new std::function<void(bool)>();
    return *hook;
}

// The shared configuration source is made and registered here, before anything is visited, and
// outlives the loader whether or not commit runs. Selected releases and addons that are not lazy
// put their packages into it.
BuildLoader::BuildLoader(Repository* repository_, ComponentManager* componentManager_,
                         const FileFetcher* fileFetcher_, SourceManager* sourceManager_,
                         ParamManager* paramManager_, MicroUpdateManager* microUpdates_, guards_t* guards_)
    : loomsiteSelected(false),
      showHiddenComponents(false),
      repository(repository_),
      componentManager(componentManager_),
      fileFetcher(fileFetcher_),
      sourceManager(sourceManager_),
      paramManager(paramManager_),
      microUpdateManager(microUpdates_),
      guards(guards_),
      configSource(keepSource(new SourceConfig(repository_))),
      committed(false),
      sendFeedback(false) {
    Log(3) << "DEBUG: BuildLoader::BuildLoader() entry";
}

BuildLoader::~BuildLoader() {
    // The flag is set as the last step of commit, so the warning also appears when commit was
    // entered but raised an error.
    if (!committed) Log(2) << "Warning: BuildLoader finish with unsuccess.";
}

// Must run before loadBuild, which dereferences inf_file. The guard joins the driver's list before
// the file is parsed, so it stays there even if parsing throws. The parser gets both the local
// path to read and the catalog's name for the file, and the packages are given an owner before the
// build takes the parsed file.
void BuildLoader::attachBuildFile(const std::shared_ptr<Build>& build) {
    auto guard = std::make_shared<ProductInf3FileGuard>(*fileFetcher, build->config);
    guards->push_back(guard);
    auto inf = std::make_shared<BuildInfFile>(guard->getLocalPath(), build->config, catalogSettings);
    keepPackages(*inf);
    build->inf_file = inf;
}

void BuildLoader::visitRelease(const std::shared_ptr<Release>& release) {
    try {
        // A release that is not selected leaves no trace, so no addon can attach to it later.
        if (!release->selected) return;
        Log(3) << "DEBUG: BuildLoader: visit release " << release->id;
        // visitAddon looks for its release in this list, so releases have to be visited before the
        // addons that belong to them.
        visitedReleases.push_back(release);

        const Opsys os;
        // Two different failures follow: no build was found at all, or the one found does not fit
        // this system. Each has its own message, and both leave through the handler below, which
        // adds the release.
        std::shared_ptr<Build> build = release->SelectBestBuild(os);
        if (!build) {
            Log(1) << "unable to find suitable to installation build from release " << release->id;
            throw error(error::C_USER, error::R_NONE, error::S_STABLE, error::SP_MAYBE)
                << msg(msgkey::err_rel_notsupp);
        }
        if (!build->fitsOs(os)) {
            std::ostringstream shown;
            os->print(shown);
            Log(1) << "This build is not compatible with current OS: Current OS is " << shown.str()
                   << "\n but this build for " << *build;
            throw error(error::C_USER, error::R_NONE, error::S_STABLE, error::SP_NONE)
                << msg(msgkey::err_build_incomp);
        }
        Log(3) << "BuildLoader: load " << *build;

        attachBuildFile(build);
        const BuildInfFile& inf = *build->inf_file;
        build->os_release_name = inf.os_release_name;
        build->parameters_file = inf.parameters_file;
        sendFeedback = inf.send_feedback;

        loadBuild(build, LOAD_RELEASE, configSource);

        // Has to come after loadBuild: loadComponents strikes the components that do not fit the
        // environment from inf.installation_types, and only then are the types free of names with
        // no component behind them. The types are staged in instTypes, and the component manager
        // sees them at commit.
        if (release->getUpdateMode() == Release::UM_INSTALL)
            InstTypes::addDefaultInstallTypes(instTypes, *build, inf.installation_types);

        if (microUpdateManager) microUpdateManager->parseBuildPatches(std::weak_ptr<Build>(build));
    } catch (const error& e) {
        // An exception thrown from one handler is not caught by the next one of the same try, so
        // the log line below is written only for exceptions that are not an error.
        throw ErrLoadRelease(e, release);
    } catch (...) {
        Log(3) << "DEBUG: BuildLoader: release visit failed (throwing an exception).";
        throw;
    }
}

void BuildLoader::visitAddon(Addon* addon) {
    try {
        Log(3) << "DEBUG: BuildLoader: visit addon " << addon->id;
        std::shared_ptr<Release> release;
        // The first match in visiting order wins: if an addon fits the second and third visited
        // releases, it goes to the second. An addon that fits none is passed over without an
        // error.
        for (const auto& r : visitedReleases)
            if (addon->applicableTo(r.get())) {
                release = r;
                break;
            }
        if (!release) return;

        std::shared_ptr<Build> build = addon->builds.getBestBuild(Opsys());
        // Unlike a release, an addon with no build for this system is skipped and the walk goes
        // on.
        if (!build) {
            Log(2) << "Addon " << addon->id << " have no build for current OS";
            return;
        }
        Log(2) << "Attach addon " << addon->id << " to release " << release->displayName();
        // The parent is set before loading because loadBootstrapper passes the parent release's id
        // to the action parser; without it the name would be empty.
        build->setParent(release);

        // Only from here on is there a release to name in the error. The ErrLoadRelease thrown
        // inside also passes through the outer handler, which logs it and throws it on unchanged.
        try {
            attachBuildFile(build);
            if (!addon->lazy)
                loadBuild(build, LOAD_ADDON, configSource);
            else
                loadBuild(build, LOAD_LAZY_ADDON, lazyAddonSource(build));
        } catch (const error& e) {
            throw ErrLoadRelease(e, release);
        }
    } catch (...) {
        Log(3) << "DEBUG: BuildLoader: addon visit failed (throwing an exception).";
        throw;
    }
}

// One source for each lazy build, made on first request and found again afterwards. The map
// compares weak pointers by owner, so the order of its keys holds even after a build is gone, and
// the map does not keep builds alive.
SourceConfig* BuildLoader::lazyAddonSource(const std::shared_ptr<Build>& build) {
    auto it = lazyAddonSources.find(build);
    if (it != lazyAddonSources.end()) return it->second;
    SourceConfigLazyAddon* source = keepSource(new SourceConfigLazyAddon(repository, build));
    lazyAddonSources.emplace(build, source);
    return source;
}

// Expects inf_file to be set. Packages reach the source in three portions: those of the
// components, those of the bootstrapper, and at the end the build's own three lists.
void BuildLoader::loadBuild(const std::shared_ptr<Build>& build, int mode, checked_pointer<SourceConfig> source) {
    const BuildInfFile& inf = *build->inf_file;
    loadComponents(build, mode, source);
    loadBootstrapper(build, source);
    build->gpgcheck = inf.gpgcheck;
    build->gpg_public_key = inf.gpg_public_key;
    // A lazy addon's build is not registered with the source manager; its packages go only into
    // the separate source that visitAddon passed in.
    if (mode != LOAD_LAZY_ADDON) sourceManager->addBuildSource(*fileFetcher, build);
    applyBuildSettings(build);
    build->uninstall_support = inf.uninstall_support;

    const std::string baseDir = baseDirOf(inf);
    // The entry is taken by value because base_dir is filled in on the copy, which leaves the
    // parsed file as it was read.
    for (BuildInfFile::examine_t entry : inf.examines) {
        entry.base_dir = baseDir;
        build->examine_entries.push_back(entry);
    }
    for (const auto* list : {&inf.update_packages, &inf.thirdparty_packages, &inf.ext_catalog_packages})
        for (Package* p : *list) source->addPackage(p);
}

void BuildLoader::loadBootstrapper(const std::shared_ptr<Build>& build, checked_pointer<SourceConfig> source) {
    const BuildInfFile& inf = *build->inf_file;
    std::vector<Bootstrapper::Action*> actions;
    // A build without a bootstrapper element still gets setBootstrapper, with its packages and an
    // empty action list.
    if (inf.bootstrapper.element) {
        const auto release = build->getParent();
        actions = parseStageActions(*build, *inf.bootstrapper.element, release ? release->id : std::string());
    }
    build->setBootstrapper(inf.bootstrapper.packages, actions);
    for (Package* p : inf.bootstrapper.packages) source->addPackage(p);
}

void BuildLoader::applyBuildSettings(const std::shared_ptr<Build>& build) {
    const BuildInfFile& inf = *build->inf_file;
    for (const auto& name : inf.preferred_packages) PkgManager::addPreferredPackage(name);
    // Names from all loaded builds gather in one set, so a name given by two builds gets a single
    // remover. The removers are made in commit, not here.
    removablePackages.insert(inf.removable_packages.begin(), inf.removable_packages.end());
    JXTemplateConfig& templates = sourceManager->getTemplateConfig();
    for (const auto& name : inf.force_remove_packages) templates.addForceRemovePackage(name);

    // The archive lies beside the build's updates; a directory that leads
    // out of the source is refused like any other path from the catalog.
    const std::string& updatesDir = inf.updates_repository.dir;
    if (!updatesDir.empty()) FileFetcher::checkConfined(updatesDir);
    const auto& urls = fileFetcher->getSourceUrls();
    // Only the first source URL is used, and it is joined without a separator, so it must end in
    // '/' itself. With URL "U/", build file directory "p" and updates directory "upd" the result
    // is "U/p/upd/ports.tgz".
    const std::string location = (urls.empty() ? std::string() : urls.front()) + fileops::dirname(inf.name) + "/" +
                                 updatesDir + "/ports.tgz";
    sourceManager->setPortsArchive(location, std::string());

    for (const auto& port : inf.port_options) templates.addPortOptions(port);
    if (inf.jx_template_suffix.empty())
        Log(2) << "Warning: jx_template_suffix is NOT defined in  " << inf.name;
    else
        templates.setOsTemplateName(inf.jx_template_suffix);
}

void BuildLoader::loadComponents(const std::shared_ptr<Build>& build, int mode,
                                 checked_pointer<SourceConfig> source) {
    BuildInfFile& inf = *build->inf_file;
    const std::string baseDir = baseDirOf(inf);

    Log(3) << "Load components from build " << inf.name;
    Log(3) << "Debug: from inf " << inf.components.size() << " components";
    {
        Log line(3);
        for (const auto& entry : inf.components) line << entry->name << " ";
    }

    for (const auto& entryPtr : inf.components) {
        const BuildInfFile::component_t& entry = *entryPtr;
        if (entry.name == kIncludeEntry) {
            // An included file lies beside the build file that includes it,
            // as its other relative paths do.
            const std::string dir = fileops::parent_path(inf.name);
            const std::string path = dir.empty() ? entry.description : dir + "/" + entry.description;
            FileFetcher fetcher(*fileFetcher);
            fetcher.getFile(path, std::string(), std::string(), Downloader::catalogLimits());
            throw error() << "  included components inside .build.inf3 temporary not supported";
        }
        // Both names must match: a component called "loomsite" in the build of another product is
        // still loaded.
        if (loomsiteSelected && inf.product_id == "orvik" && entry.name == "loomsite") {
            Log(3) << "Skip component " << entry.name << " by some hack";
            continue;
        }
        // The search covers components of every build loaded so far, not only this one. The
        // iterator is used again at the end of the loop body, so nothing in between may add to or
        // remove from components.
        auto found = std::find_if(components.begin(), components.end(), [&](const LoadedComponent& loaded) {
            return loaded.component->getName() == entry.name;
        });
        // A release never replaces a component, while an addon does: if two releases bring "web",
        // the first one stays, and an addon's "web" then takes its place. Skipping here, before
        // the packages are handed to the source, keeps the skipped entry's packages out of it.
        if (mode == LOAD_RELEASE && found != components.end()) {
            Log(2) << "Skip component " << found->component->getName() << " from " << inf.name
                   << " - it has already come from <include> or addon";
            continue;
        }

        auto component = std::make_shared<CdComponent>(build, entry.name, entry.description, entry.environment,
                                                        keyPackagesOf(entry));
        if (mode == LOAD_LAZY_ADDON) component->setLazyBuild(build);

        // Checked before anything is handed to the source or the ParamManager, so an unfit
        // component leaves nothing there. Its name must also go from the installation types, which
        // would otherwise list a component that was not made. If an addon's entry is unfit, an
        // earlier component of the same name stays in place.
        if (!component->fitsEnvironment()) {
            Log(2) << "Skip component " << entry.name << " because incompatible environment";
            for (auto& type : inf.installation_types) {
                auto& names = type.components;
                names.erase(std::remove(names.begin(), names.end(), entry.name), names.end());
            }
            Log(3) << "Removed component " << entry.name << " from all installation types";
            continue;
        }

        CdComponent& c = *component;
        c.getRequired() = entry.requires;
        c.getHardwired() = entry.hardwired_with;
        c.getConflicting() = entry.conflicts;
        c.setLegacy(entry.legacy);
        c.setComponent1(entry.component_1);
        c.setUninstallSupport(entry.uninstall_support);
        // The driver's option overrides the catalog only in one direction: it shows hidden
        // components but cannot hide a visible one.
        c.setHidden(entry.hidden && !showHiddenComponents);
        c.setShowInstalledHidden(entry.show_installed_hidden);
        // Without a suffix the component gets no templates at all, even if the entry lists some;
        // names are generated only when a suffix exists and the entry lists none.
        if (!inf.jx_template_suffix.empty())
            c.getJXTemplates() = assignJXTemplateName(entry.name, entry.jxtemplates, inf.jx_template_prefix);
        else
            c.getJXTemplates().clear();
        c.getPortOptions() = entry.port_options;
        c.getPackages().insert(c.getPackages().end(), entry.packages.begin(), entry.packages.end());
        c.getExPackages() = entry.expackages;
        c.getRmPackages() = entry.rmpackages;
        for (Component::examine_t x : entry.examines) {
            x.base_dir = baseDir;
            c.getExamines().push_back(x);
        }
        c.getClassSet().insert(entry.classes.begin(), entry.classes.end());
        // The component holds only pointers to these packages; the same pointers go to the source
        // so that the repository knows them. keepPackages has already given them an owner.
        for (Package* p : entry.packages) source->addPackage(p);
        for (Package* p : entry.bootstrapper.packages) {
            c.getBootstrapperPackages().push_back(p);
            source->addPackage(p);
        }
        // The component's name is the parent name here, where loadBootstrapper passes the release
        // id. The build owns the actions in both cases.
        if (entry.bootstrapper.element)
            for (Bootstrapper::Action* a : parseStageActions(*build, *entry.bootstrapper.element, entry.name))
                c.getBootstrapperActions().push_back(a);
        if (entry.settings) {
            // The settings name the component as their owner from now on,
            // whether or not it reaches the tree.
            paramManager->keepOwner(component);
            // createAll gets a plain pointer to the component, so keepOwner has to come first: a
            // component that an addon later replaces would otherwise be destroyed while its
            // settings still point at it.
            paramManager->createAll(component.get(), tinybind::element(entry.settings.get()));
        }

        // A new component goes to the end of the list. A replacement takes over the old one's
        // slot, so the order in which commit adds the nodes does not change.
        if (found == components.end()) {
            LoadedComponent loaded;
            loaded.component = component;
            components.push_back(loaded);
        } else {
            Log(2) << "Overwrite component " << found->component->getName()
                   << " with component from <include> or addon at " << inf.name;
            found->component = component;
        }
        c.setDenyImplicitRemoval(entry.deny_implicit_removal);
    }

    Log(3) << "Debug: after create CdComponent objects: " << components.size() << " components";
    {
        Log line(3);
        for (const auto& loaded : components) line << loaded.component->getName() << " ";
    }
    // Reached only when every entry was handled without an exception, so commit reads component
    // groups from completely loaded builds alone.
    loadedBuilds.push_back(build);
}

void BuildLoader::commit() {
    Log(3) << "DEBUG: BuildLoader::commit() entry";
    if (committed) throw CD_INTERNAL_ERROR();

    // Groups are made from the final component list, after all addons have had their chance to
    // replace components, and wait in groups until every build is done.
    for (const auto& build : loadedBuilds)
        for (const auto& entry : build->inf_file->component_groups)
            groups.push_back(createComponentGroups(entry, components, build));

    // Nothing is handed over before every group is made: a failure above
    // leaves the tree as it was.
    for (const auto& loaded : components)
        if (!loaded.grouped) componentManager->addNode(loaded.component);
    // A CdGroup that ended up empty is left out of the tree; a node of any other type is added
    // without that test.
    for (const auto& node : groups) {
        const auto* group = dynamic_cast<const CdGroup*>(node.get());
        if (!group || !group->empty()) componentManager->addNode(node);
    }

    auto& types = componentManager->getInstTypes();
    for (const auto& staged : instTypes) {
        // Types are merged by product id, and the manager's list is searched anew each time, so
        // two staged products with the same id also end up as one. If the manager has three types
        // for an id and two are staged, it then has five; equal types are not filtered out.
        auto it = std::find_if(types.begin(), types.end(),
                               [&](const std::shared_ptr<InstTypes::product_t>& p) { return p->id == staged->id; });
        if (it == types.end())
            types.push_back(staged);
        else
            (*it)->types.insert((*it)->types.end(), staged->types.begin(), staged->types.end());
    }

    for (const auto& name : removablePackages) repository->addRemoverFor(name);

    if (visitedReleases.empty()) Log(0) << "Warning: no any release selected!";
    Log(2) << "BuildLoader: " << visitedReleases.size() << " releases processed";
    // Calling an empty std::function throws, so the hook is called only when the driver layer has
    // set one.
    if (feedbackAvailability()) feedbackAvailability()(sendFeedback);
    committed = true;
}

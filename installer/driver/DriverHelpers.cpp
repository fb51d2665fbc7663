/*
 * Carries out the steps of an installer run on the objects held in RunObjects: it reads and
 * narrows the catalog, loads builds, marks components, and installs packages and patches. The
 * order matters because later objects take pointers to earlier ones. The repository and fetcher
 * come before makeBuildObjects, which makes the empty tree, sources, settings and patch manager
 * that loadSelectedBuilds then fills. The configurator and installer are made over that loaded
 * tree, and runInstallation or installPatchesOnly finishes the run. Mirror mode stands apart, with
 * a fetcher and catalog of its own. Refusals are thrown as errors for the caller to report.
 */
#include "installer/driver/DriverHelpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/packages/PackageSource.h"
#include "common/packages/Repository.h"
#include "common/system/Opsys.h"
#include "common/system/fileops.h"
#include "installer/catalog/BuildManager.h"
#include "installer/components/AvailablePackageSource.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ComponentsChangeset.h"
#include "installer/components/ComponentsExamine.h"
#include "installer/components/InstTypes.h"
#include "installer/components/ParamManager.h"
#include "installer/components/ShriveledRadioGroupsRemover.h"
#include "installer/download/FileFetcher.h"
#include "installer/download/SourceUrl.h"
#include "installer/driver/ReportError.h"
#include "installer/driver/TimeReport.h"
#include "installer/install/BuildLoader.h"
#include "installer/install/InstallRPM.h"
#include "installer/install/Installer.h"
#include "installer/install/MicroUpdateManager.h"
#include "installer/install/SystemConfiguratorFactory.h"
#include "installer/options/RcFile.h"
#include "installer/sources/Mirror.h"
#include "installer/sources/SourceManager.h"
#include "installer/install/SystemConfiguratorFactory.h"
#include "installer/sysconfig/RepositoryProcessor.h"
#include "installer/sysconfig/DebianAPTConfigurator.h"
#include "installer/sysconfig/YumConfigurator.h"

namespace driver {

namespace {

// Walks the tree marking the names with the mode for the product, as
// explicit requests.
void markByName(ComponentManager& manager, ComponentsChangeset& cs, const std::string& productId,
                const std::vector<std::string>& names, request_mode_t mode) {
    // The requests gather in cs, which the callers resolve and apply afterwards. That lets
    // applyComponentLists put its add and remove lists into a single changeset.
    ComponentsChangeset::MarkComponentsByName mark(&cs, productId, names, mode, true, Options::instance().strict);
    manager.accept(mark);
}

// The tree asks the configurator for candidates through its own narrow
// interface.
class Candidates : public AvailablePackageSource {
public:
    explicit Candidates(SystemSpecificConfigurator* configurator) : configurator_(configurator) {}
    Package* getAvailablePackage(const std::string& name) override {
        // Without a configurator the answer is null for every name, so the tree can be checked on
        // a run that has none.
        return configurator_ ? configurator_->getAvailablePackage(name) : nullptr;
    }

private:
    SystemSpecificConfigurator* configurator_;
};

// Gathers the names of the whole tree in one list, so that checkComponentsInstalled can hand them
// to the configurator in a single call.
class PackageNames : public ComponentManager::Visitor {
public:
    void visit(CdComponent& component) override { component.collectPackageNames(names); }
    std::vector<std::string> names;
};

// Both references must stay valid for the whole walk; checkComponentsInstalled keeps the
// candidates on its stack for that time.
class InstalledState : public ComponentManager::Visitor {
public:
    InstalledState(Repository& repository, AvailablePackageSource& candidates)
        : repository_(repository), candidates_(candidates) {}
    void visit(CdComponent& component) override { component.checkInstalled(repository_, &candidates_); }

private:
    Repository& repository_;
    AvailablePackageSource& candidates_;
};

// The installation clock as the log shows it.
void logInstallationTime(Timer& clock) {
    // The cast drops any fraction, so 12.7 seconds would be logged as 12.
    Log(2) << msg(msgkey::Cadrelle) << ": installation time " << static_cast<long>(clock.elapsed()) << " sec.";
}

void logNames(MessageKey title, const std::vector<std::string>& names) {
    // Leaves before the Log object exists, so an empty list does not put out a bare title.
    if (names.empty()) return;
    Log line(0);
    line << msg(title);
    for (const std::string& name : names) line << " '" << name << "'";
}

}  // namespace

std::string requestedReleaseId(const Options::ReleaseRequest& request, const BuildManager& catalog) {
    switch (request.kind) {
        case Options::ReleaseRequest::LATEST:
            return catalog.getLatestReleaseId(request.productId);
        case Options::ReleaseRequest::CURRENT: {
            // Installed, but with no release left that fits over it, is the
            // second error, not "not installed".
            if (!catalog.isProductInstalled(request.productId))
                throw error::userError() << rcfile::text(msgkey::err_prod_nocurrent, request.productId);
            std::string id = catalog.getCurrentReleaseId(request.productId);
            if (id.empty())
                throw error::userError() << rcfile::text(msgkey::err_rel_nocurrent, request.productId);
            return id;
        }
        case Options::ReleaseRequest::BY_ID:
            // The named id is passed on as given; it is not looked up in the catalog here.
            return request.releaseId;
        default:
            // Reached only by a kind outside the three above, which is a fault of the program and
            // not of the user's request.
            throw internal_error_at("installer/main", 927);
    }
}

void selectRequestedReleases(BuildManager* catalog) {
    if (!catalog) throw internal_error_at("installer/main", 940);
    // Requests are handled one by one, so an error in a later one leaves the earlier selections in
    // place.
    for (const Options::ReleaseRequest& request : Options::instance().releaseRequests)
        catalog->selectRelease(request.productId, requestedReleaseId(request, *catalog));
}

void makeRepository(RunObjects& run, bool warnIfAllocated) {
    // Replaces any earlier repository, so a pointer taken from run.repository before this call
    // must not be used after it.
    run.repository.reset(new Repository);
    createSystemSource(run.repository.get(), warnIfAllocated, run.settings.sysCacheFile, Opsys()->vendor);
}

void makeCatalog(const std::string& source, const std::string& target, RunObjects& run) {
    // The fetcher comes first because the catalog's constructor takes its pointer.
    run.fetcher.reset(new FileFetcher(SourceUrl(url_dir_with_slash(source)).str(), target));
    run.catalog.reset(new BuildManager(run.fetcher.get(), url_file_name(source), run.settings.catalog));
}

void loadCatalog(const std::string& source, const std::string& target, RunObjects& run) {
    // A repository that is already there is reused as it stands, so loading another catalog does
    // not ask it for the installed packages again.
    if (!run.repository) {
        makeRepository(run, false);
        run.repository->getBriefInfo();
    }
    makeCatalog(source, target, run);

    const Options& o = Options::instance();
    BuildManager& catalog = *run.catalog;
    // The states are worked out first, and the check for unsupported upgrades sees the list before
    // any release is removed from it. The removals and the crop to the tiers and selected ids come
    // after.
    catalog.calculateReleasesState(run.repository.get());
    catalog.checkUnsupportedUpgrades(o.releaseTiers);
    catalog.removeNotActualReleases();
    catalog.removeHiddenProductsReleases();
    catalog.cropReleasesByTags(o.releaseTiers, o.selectedReleaseIds);
}

void applyInstallationType(ComponentManager* manager, const std::string& typeName, const std::string& productId) {
    Log(2) << "Select components by installation type: product = " << productId
           << ", installation type = " << typeName;
    // Both lookups come before the choice by kind, so an unknown product or type raises its error
    // even where the product's list would not be used, as with the full kind.
    const InstTypes::product_t& product = InstTypes::getProduct(*manager, productId);
    const InstTypes::InstallType& type = product.getInstallType(typeName);
    const std::vector<std::string>* names = &type.components;
    switch (type.kind) {
        case InstTypes::KIND_FULL:
            // Marks the roots of the entire tree directly, not through a changeset, and so needs
            // no resolving step below.
            manager->markComponents(manager->getRoots().begin(), manager->getRoots().end(), REQ_INSTALL, "",
                                    false);
            return;
        case InstTypes::KIND_CUSTOM:
            // The custom kind borrows the list of the product's first type. If that type lists
            // server and client, both are marked as a starting choice.
            names = &product.types.front().components;
            if (names->empty()) {
                manager->changeComponentState(manager->getBaseComponent(productId), REQ_INSTALL);
                return;
            }
            break;
        default:
            break;
    }
    ComponentsChangeset cs;
    markByName(*manager, cs, productId, *names, REQ_INSTALL);
    manager->resolveAndApply(&cs);
}

// All requests collect in the local cs, and only the last line applies them to the tree. Each
// check in between throws before that point, so a refusal simply drops cs.
void applyComponentLists(ComponentManager* manager, const std::string& productId,
                         const std::vector<std::string>& add, const std::vector<std::string>& remove) {
    ComponentsChangeset cs;
    markByName(*manager, cs, productId, add, REQ_INSTALL);
    markByName(*manager, cs, productId, remove, REQ_REMOVE);
    // A component that may not be removed (its catalog entry says so) is
    // refused as the console wizard refuses it, before anything is resolved.
    // The build's own flag is left to the wizard: it is off unless a build
    // file sets it, and removals by name have always been taken from
    // scripts for such builds.
    for (const auto& entry : cs.getRequestModes())
        if (entry.second == REQ_REMOVE && cs.isExplicit(entry.first) && entry.first->isInstalled())
            entry.first->checkRemovalSupported(false);
    // Has to run before the denied removals, conflicts and implicit changes are read below, since
    // these are results of the resolving. The removal check above comes first and looks at
    // explicit requests for installed components only.
    manager->resolveComponents(&cs);

    const std::vector<const CdComponent*> denied = cs.getDeniedRemovals();
    if (!denied.empty()) {
        std::ostringstream list;
        printComponentList(list, denied);
        throw error(5, 1, 1, 2) << msg(msgkey::err_deps_deny_implicit_remove) << list.str();
    }
    const std::vector<std::string> conflicts = cs.getConflicts();
    if (!conflicts.empty()) {
        // A named object, so that the loop can add the names before the throw: conflicts x and y
        // end the message with "x, y".
        error e(5, 1, 1, 2);
        e << msg(msgkey::err_deps_conflict);
        for (std::size_t i = 0; i < conflicts.size(); ++i) e << (i ? ", " : "") << conflicts[i];
        throw e;
    }
    // Logged only once both checks have passed, so a refused request does not announce changes
    // that were never made.
    logNames(msgkey::added_comps_by_deps, cs.getImplicitInstalls());
    logNames(msgkey::removed_comps_by_deps, cs.getImplicitRemovals());
    manager->applyChangeset(cs);
}

std::ostream& printComponentList(std::ostream& os, const std::vector<const CdComponent*>& components) {
    for (std::size_t i = 0; i < components.size(); ++i)
        os << (i ? ", " : "") << components[i]->getDescription() << " (" << components[i]->getName() << ")";
    return os;
}

std::set<std::string> productsToCustomize(const BuildManager& catalog) {
    std::set<std::string> out;
    for (const std::shared_ptr<Release>& release : catalog.releases()) {
        if (!release->selected) continue;
        // Modes 2 and 3 keep a product out of the set; with any other value, such as 1, its id
        // goes in. Two selected releases of one product still give one entry.
        const int mode = release->getUpdateMode();
        if (mode != 2 && mode != 3) out.insert(release->prod()->id);
    }
    return out;
}

// The text is kept beside the configurator choice, which drops it when the
// kind of the catalog's packages changes.
std::string systemCaution(SystemSpecificConfigurator* configurator) {
    // The configurator is dereferenced on every call, even when the kept text is the answer, so it
    // must not be null.
    return configurationCheckText(*configurator);
}

void CautionCollector::visitRelease(const std::shared_ptr<Release>& release) {
    if (!release->selected) return;
    const std::string caution = release->getCaution();
    if (!caution.empty()) show_(caution);
}

void runMirrorMode() {
    const Options& o = Options::instance();
    runMirrorMode(o.source.str(), o.target, o.mirrorBuilds, runSettings(o).catalog);
}

void runMirrorMode(const std::string& source, const std::string& target,
                   const std::list<std::pair<std::string, std::string>>& requests, const CatalogSettings& settings) {
    // Set ahead of the first refusal, so that it is in place for any error raised below.
    ReportError::setSourceUrl(source);
    // The mirror is the local copy: a local source has nothing to copy from.
    if (!source.empty() && source[0] == '/') throw error::userError() << msg(msgkey::err_mirr_src);
    // The fetcher is declared before the catalog and the mirror that are built on it, and so is
    // destroyed after both.
    FileFetcher fetcher(SourceUrl(url_dir_with_slash(source)).str(), target);
    BuildManager catalog(&fetcher, url_file_name(source), settings);
    Mirror mirror(fetcher, Mirror::requests_t(requests.begin(), requests.end()), settings);
    // The mirror visits the catalog first; the copying starts only after that walk is complete.
    catalog.accept(mirror);
    mirror.doMirror();
}

// A const at namespace scope is local to its source file by default. The extern declaration in the
// header gives this one external linkage, so that other files can use it.
const char* const kSystemPackagesCache = "/tmp/cadrelle_system_packages.cache";

namespace {

// The cache lies in the shared /tmp, where any user may have put something
// under its name: only a file (or a link, never followed) is removed, and
// nothing that goes wrong here is the run's result.
void removeSystemPackagesCache() {
    // lstat describes a link itself and not its target. If it fails, typically because there is no
    // file, there is nothing to do and nothing is logged.
    struct stat st;
    if (::lstat(kSystemPackagesCache, &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        Log(1) << "Warning: " << kSystemPackagesCache << " is a directory, not the installer's cache; left in place";
        return;
    }
    // ENOENT means that the file went away between the two calls, which is the wanted result and
    // needs no warning.
    if (::unlink(kSystemPackagesCache) != 0 && errno != ENOENT)
        Log(1) << "Warning: can't remove " << kSystemPackagesCache << ": " << std::strerror(errno);
}

}  // namespace

// Takes three walks in a fixed order: collect the package names, work out each component's state,
// then fold the radio groups. The repository must exist; the configurator may be null, in which
// case no list is prepared and no candidates are offered.
void checkComponentsInstalled(RunObjects& run) {
    ComponentManager& components = *run.components;
    SystemSpecificConfigurator* configurator = run.configurator.get();
    PackageNames names;
    components.accept(names);
    if (configurator) configurator->prepareAvailablePackagesList(names.names);
    Candidates candidates(configurator);
    InstalledState state(*run.repository, candidates);
    components.accept(state);
    ComponentManager::ShriveledRadioGroupsRemover remover(&components);
    components.accept(remover);
}

// Fills the settings for both package systems, since the choice between them is made inside
// createSystemConfigurator. The repository, tree and sources have to be in place already.
SystemSpecificConfigurator* createConfigurator(RunObjects& run, const std::string& source) {
    YumConfigurator::Settings yum;
    yum.skipGpgCheck = run.settings.skipGpgCheck;
    yum.verbose = run.settings.debug;
    DebianAPTConfigurator::Settings apt;
    apt.skipGpgCheck = run.settings.skipGpgCheck;
    apt.tries = run.settings.downloadTries;
    return createSystemConfigurator(run.repository.get(), source, run.components.get(), run.sources.get(), Opsys(),
                                    yum, apt);
}

Installer* createInstaller(RunObjects& run) {
    SystemSpecificConfigurator* configurator = run.configurator.get();
    ComponentManager* components = run.components.get();
    // Held in a unique_ptr until the end, so an exception while the settings are applied does not
    // leak the installer. The rpm fallback is considered only when there is no configurator or it
    // returns null.
    std::unique_ptr<Installer> installer(configurator ? configurator->createInstaller(components) : nullptr);
    if (!installer && components->getBaseComponent()->isRpmBased())
        installer.reset(new InstallRPM(run.repository.get(), components, configurator));
    if (installer) {
        // Starts from the values for this system and overrides only the force-remove flag from the
        // run.
        Installer::GroupSettings groups = Installer::GroupSettings::forThisSystem();
        groups.resolver.forceRemoveTree = run.settings.forceRemovePackagesTree;
        installer->setGroupSettings(groups);
    }
    return installer.release();
}

// The commit comes first, so a critical examination result is raised with the system changes
// already kept.
void afterInstall(RunObjects& run) {
    if (run.installer) run.installer->commitSystemChanges();
    ComponentsExamine* examine = run.examine.get();
    // The condition also runs the examination, and its order matters: with the skip setting on, or
    // with no examination object, doPostExamine is not called. A false answer means that there are
    // results to show.
    if (!run.settings.skipComponentsCheck && examine && !examine->doPostExamine()) {
        const examine_results_t& results = examine->getPostResults();
        const std::string text = ExamineResultFormatter().format(results);
        // Critical results leave by the throw, so the cache file stays; others are logged and the
        // clean-up goes on.
        if (ComponentsExamine::hasCriticalIssues(results))
            throw error(6, 1, 1, 2) << msg(msgkey::examine_unpassed) << "\n" << text;
        Log(0) << msg(msgkey::examine_post_results) << "\n" << text;
    }
    if (!run.settings.skipCleanup) removeSystemPackagesCache();
}

void runInstallation(RunObjects& run) {
    BuildManager* catalog = run.catalog.get();
    ComponentManager* components = run.components.get();
    Installer* installer = run.installer.get();
    MicroUpdateManager& patches = *run.patches;

    run.params->exportFiles();
    ReportError::prepareSender();
    // Started after the settings files are exported; it covers the packages, the patches and
    // afterInstall.
    Timer clock;
    clock.start();
    {
        TimeReport timeReport;
        bringAddonRepositoriesInLine(run);
        try {
            run.installer->install();
        } catch (...) {
            // The failed run is recorded too; the failure goes on as it was.
            timeReport.report(catalog, components, false);
            throw;
        }
        // Stands outside the try block, so an error while reporting success is not caught above
        // and reported as a failed installation.
        timeReport.report(catalog, components, true);
    }

    // The packages have just changed, so the release states are worked out again before the patch
    // records are cleaned against the catalog and the patches installed.
    catalog->calculateReleasesState(run.repository.get());
    patches.cleanInstalledMUDB(catalog);
    {
        TimeReport timeReport;
        // Reported only when installPatches answers true. The component tree is passed as null
        // because this step concerns patches alone.
        if (patches.installPatches(installer, run.repository.get()))
            timeReport.report(catalog, nullptr, true);
    }
    // May throw on critical examination results; the time and the success message below are then
    // not logged.
    afterInstall(run);
    logInstallationTime(clock);
    Log(0) << "\n" << msg(msgkey::install_ok);
}

void installPatchesOnly(RunObjects& run, const std::function<void()>& afterInstall) {
    TimeReport timeReport;
    bringAddonRepositoriesInLine(run);
    Timer clock;
    clock.start();

    if (run.patches->installPatches(run.installer.get(), run.repository.get())) {
        timeReport.report(run.catalog.get(), nullptr, true);
        Log(0) << "\n" << msg(msgkey::install_ok);
    } else {
        Log(0) << msg(msgkey::components_allready_installed);
    }
    // The parameter hides the function of the same name in this namespace, so this calls what the
    // caller handed over. It runs whether or not a patch went in, and an empty function is
    // skipped.
    if (afterInstall) afterInstall();
    logInstallationTime(clock);
}

// Both runInstallation and installPatchesOnly call this before they install anything.
void bringAddonRepositoriesInLine(RunObjects& run) {
    RepositoryProcessor processor(run.repository.get(), run.fetcher.get(), run.sources.get(),
                                  run.configurator.get());
    run.components->accept(processor);
}

void makeBuildObjects(RunObjects& run) {
    run.installer.reset();
    run.examine.reset();
    run.components.reset(new ComponentManager);
    run.sources.reset(new SourceManager(run.repository.get(), run.settings.useOrvikUpdates));
    run.params.reset(new ParamManager);
    // Needs the fetcher, which is dereferenced here, and the new component tree, so it comes after
    // that tree is made.
    run.patches.reset(new MicroUpdateManager(*run.fetcher, run.components.get(), run.settings.patches));
}

void loadSelectedBuilds(RunObjects& run) {
    // The loader works on the objects that makeBuildObjects prepared, so that call has to come
    // first.
    BuildLoader loader(run.repository.get(), run.components.get(), run.fetcher.get(), run.sources.get(),
                       run.params.get(), run.patches.get(), &run.guards);
    // These fields have to be set before the catalog walk below, during which the loader does its
    // work.
    loader.loomsiteSelected = run.catalog->isProductSelected("loomsite");
    loader.showHiddenComponents = run.settings.showHiddenComponents;
    loader.catalogSettings = run.settings.catalog;
    run.catalog->accept(loader);
    // Reached only if the walk ends normally; an exception from it, such as the request for
    // another installer, skips the commit.
    loader.commit();
}

}  // namespace driver

// The unattended driver: one run of working mode 1 whose whole request
// comes from the options. It answers the catalog queries, loads the
// selected builds for the component queries, and otherwise installs,
// updates, upgrades, adds or removes components. Each query ends the run at
// the first step that can answer it. The run's objects live in one
// RunObjects, which gives them up in the order RunObjects.h explains, on
// success and on failure alike.
#include "installer/driver/UnattendedDriver.h"

#include <csignal>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/packages/Repository.h"
#include "common/system/HostUtils.h"
#include "common/system/Progress.h"
#include "installer/catalog/BuildManager.h"
#include "installer/catalog/ReleasesCompatibilityChecker.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ComponentsExamine.h"
#include "installer/components/InstTypes.h"
#include "installer/components/MarkComponentsForUpgrade.h"
#include "installer/components/ParamManager.h"
#include "installer/download/FileFetcher.h"
#include "installer/download/SourceUrl.h"
#include "installer/driver/ComponentsReporter.h"
#include "installer/driver/DriverHelpers.h"
#include "installer/driver/Feedback.h"
#include "installer/driver/InstallationTypesReporter.h"
#include "installer/driver/OSListReporter.h"
#include "installer/driver/PackagesReporter.h"
#include "installer/driver/PatchListing.h"
#include "installer/driver/ProductsReporter.h"
#include "installer/driver/ReleasesReporter.h"
#include "installer/driver/ReportError.h"
#include "installer/driver/RunObjects.h"
#include "installer/driver/RunSettings.h"
#include "installer/driver/StatusServer.h"
#include "installer/driver/driver.h"
#include "installer/install/Installer.h"
#include "installer/install/MicroUpdateManager.h"
#include "common/system/Progress.h"
#include "installer/catalog/ReleasesCompatibilityChecker.h"
#include "installer/install/SelfUpgrade.h"
#include "installer/install/SystemConfiguratorFactory.h"
#include "installer/options/Options.h"
#include "installer/options/ProgramArguments.h"
#include "installer/options/RcFile.h"
#include "installer/sources/SourceManager.h"
#include "installer/sysconfig/RepositoryProcessor.h"

namespace driver {

namespace {

[[noreturn]] void printAndSucceed(const Reporter& reporter) {
    printReport(reporter);
    exitWithSuccess();
}

// The installation types of the products installed fresh, as the listing
// shows them.
InstallationTypesReporter::list_t installationTypes(ComponentManager& components) {
    InstallationTypesReporter::list_t out;
    for (const auto& product : components.getInstTypes()) {
        InstallationTypesReporter::Product p{product->id, product->name, {}};
        for (const InstTypes::InstallType& type : product->types)
            p.types.push_back({type.names.empty() ? std::string() : type.names.front(), type.description});
        out.push_back(p);
    }
    return out;
}

std::vector<std::string> asVector(const std::list<std::string>& names) {
    return std::vector<std::string>(names.begin(), names.end());
}

std::string quotedNames(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += " '" + name + "'";
    return out;
}

// Turns one product's request into component marks.
void applyProductRequest(const Options& o, BuildManager& catalog, ComponentManager& components,
                         const std::string& productId, const Options::ProductRequest& request) {
    const std::string installed = catalog.getInstalledVersion(productId);
    const std::string selected = catalog.getSelectedReleaseVersion(productId);
    if (o.commandKind == Options::CMD_INSTALL && !installed.empty())
        throw error::refusedRequest()
            << rcfile::text(msgkey::err_prod_ver_already_installed, installed, productId);
    if (o.commandKind == Options::CMD_UPGRADE) {
        if (installed.empty())
            throw error::refusedRequest() << rcfile::text(msgkey::err_prod_nocurrent, productId);
        if (installed == selected)
            throw error::refusedRequest()
                << rcfile::text(msgkey::err_prod_ver_already_installed, installed, productId);
    }
    Log(3) << "Determining components selection from command line options for product '" << productId << "'";

    const std::vector<std::string> add = asVector(request.componentsToAdd);
    const std::vector<std::string> remove = asVector(request.componentsToRemove);
    switch (request.mode) {
        case Options::ProductRequest::ALL:
            Log(3) << "All components selected to install";
            components.markComponents(components.getRoots().begin(), components.getRoots().end(), REQ_INSTALL, "",
                                      false);
            break;
        case Options::ProductRequest::REMOVE_ALL:
            Log(3) << "All components selected to remove";
            components.markComponents(components.getRoots().begin(), components.getRoots().end(), REQ_REMOVE, "",
                                      false);
            break;
        case Options::ProductRequest::UPGRADE: {
            const std::vector<std::string> classes = asVector(request.componentClasses);
            Log(3) << "The following components selected for upgrade: " << quotedNames(classes);
            MarkComponentsForUpgrade upgrade(classes);
            components.accept(upgrade);
            upgrade.apply(components);
            break;
        }
        case Options::ProductRequest::INST_TYPE: {
            if (!installed.empty()) throw error::refusedRequest() << msg(msgkey::err_no_inst_types);
            Log(3) << "Components from preset '" << request.installationType << "' are selected";
            const InstTypes::InstallType& type =
                InstTypes::getProduct(components, productId).getInstallType(request.installationType);
            if (type.kind == InstTypes::KIND_CUSTOM && o.command.empty())
                throw error::refusedRequest() << msg(msgkey::err_custom_installation_in_non_interactive_mode);
            applyInstallationType(&components, request.installationType, productId);
            if (!add.empty() || !remove.empty()) applyComponentLists(&components, productId, add, remove);
            break;
        }
        case Options::ProductRequest::LISTS:
            Log(3) << "Components selected for installation: " << quotedNames(add);
            Log(3) << "Components selected for remove: " << quotedNames(remove);
            applyComponentLists(&components, productId, add, remove);
            break;
        default: throw error::userError() << msg(msgkey::err_no_command);
    }
}

// What dependencies add and take away beyond the request, on the console.
void logImpliedChanges(const ComponentManager& components, const cpkgs_t& packages, Repository& repository) {
    const std::vector<std::string> added = components.needAlsoInstall(packages);
    if (!added.empty()) Log(0) << msg(msgkey::added_comps_by_deps) << quotedNames(added);
    const std::vector<CdComponent*> removed = components.needAlsoRemove(packages, repository);
    if (!removed.empty()) {
        std::ostringstream list;
        printComponentList(list, std::vector<const CdComponent*>(removed.begin(), removed.end()));
        Log(0) << msg(msgkey::removed_comps_by_deps) << list.str();
    }
}

// The catalog asks for another installer version: fetch it and run it with
// this run's own arguments. A failure leaves this installer as it is and
// ends the run with the error.
[[noreturn]] void needSelfUpgrade(const Options& o) {
    SelfUpgrade::download(o.source.str());
    SelfUpgrade::restart(Options::relaunchArguments(savedArgc, savedArgv), o.proxy.password);
}

// The feedback choices are recorded and end the run.
void answerFeedbackActions(const Options& o) {
    switch (o.action) {
        case Options::ACT_ENABLE_FEEDBACK:
            feedback::setEnabled(true);
            exitWithSuccess();
        case Options::ACT_DISABLE_FEEDBACK:
            feedback::setEnabled(false);
            exitWithSuccess();
        case Options::ACT_SET_FEEDBACK_PRODUCT:
            feedback::setProduct(o.feedbackProduct);
            exitWithSuccess();
        case Options::ACT_SET_FEEDBACK_GROUP:
            feedback::setGroupId(o.feedbackGroupId);
            exitWithSuccess();
        default:
            break;
    }
}

// A failing host-name check only warns: the packages' scripts learn of it
// from the environment.
void checkHostName() {
    try {
        check_hostname();
    } catch (const error& e) {
        Log(0) << rcfile::text(msgkey::ignored_hostname_chk, e.message());
        set_env("ORVIK_DISABLE_HOSTNAME_CHECKING", "1");
    }
}

// The installed packages, the catalog of the source and the releases the
// selectors ask for.
void readCatalog(Options& o, RunObjects& run) {
    makeRepository(run, true);

    const std::string source = o.source.str();
    ReportError::setSourceUrl(source);
    try {
        makeCatalog(source, o.target, run);
    } catch (const SelfUpgrade::NeedSelfUpgrade&) {
        needSelfUpgrade(o);
    }

    run.repository->getBriefInfo();
    run.catalog->calculateReleasesState(run.repository.get());
    o.interpretSelectors(*run.catalog);
    run.settings.productSettings = o.productSettings;
}

// The listings that need only the catalog end the run here; the others go
// on with the requested releases selected.
void answerCatalogQueries(const Options& o, RunObjects& run) {
    BuildManager& catalog = *run.catalog;
    // The listings show the last patch applied to an installed release.
    const InstalledPatchesDB installedPatches;
    if (o.action == Options::ACT_LIST_ALL_RELEASES) {
        catalog.cropReleasesByTags(BuildManager::names_t(), BuildManager::names_t());
        printAndSucceed(
            ReleasesReporter(&catalog, nullptr, ReleasesReporter::MODE_LISTING, installedPatches));
    }
    if (o.action == Options::ACT_LIST_PRODUCTS) {
        catalog.removeNotActualReleases();
        printAndSucceed(ProductsReporter(&catalog));
    }
    if (o.action != Options::ACT_LIST_OS) {
        catalog.removeNotActualReleases();
        catalog.cropReleasesByTags(o.releaseTiers, o.selectedReleaseIds);
    }
    if (o.releaseRequests.empty()) throw error::userError() << msg(msgkey::releases_no_selected);

    bool selected = true;
    try {
        selectRequestedReleases(&catalog);
        for (const std::shared_ptr<Release>& r : catalog.releases())
            if (r->selected) ReportError::set_product_version(r->prod()->id, r->version.toString());
    } catch (const error& e) {
        // A release listing still answers: it shows what there is instead.
        if (o.action != Options::ACT_LIST_RELEASES) throw;
        Log(2) << "Release selection failed, listing the releases instead: " << e.message();
        selected = false;
    }
    if (!selected)
        printAndSucceed(
            ReleasesReporter(&catalog, nullptr, ReleasesReporter::MODE_LISTING, installedPatches));

    if (o.action == Options::ACT_LIST_OS) printAndSucceed(OSListReporter(&catalog));
}

// The selected releases checked against each other and their builds loaded;
// the installation-type listing, which needs no more, ends the run here.
void loadComponents(const Options& o, RunObjects& run) {
    ReleasesCompatibilityChecker checker(run.catalog.get(), run.repository.get());
    run.catalog->accept(checker);
    if (!checker.warningText().empty()) Log(0) << "Warning: " << checker.warningText();
    if (!checker.errorText().empty()) throw error::refusedRequest() << checker.errorText();

    makeBuildObjects(run);
    try {
        loadSelectedBuilds(run);
    } catch (const SelfUpgrade::NeedSelfUpgrade&) {
        needSelfUpgrade(o);
    }

    if (o.action == Options::ACT_LIST_INST_TYPES) {
        const InstallationTypesReporter::list_t types = installationTypes(*run.components);
        printAndSucceed(InstallationTypesReporter(&types));
    }
}

// The package system configured for the loaded builds, and every
// component's installed state and patches worked out.
void configureSystem(const Options& o, RunObjects& run) {
    run.sources->addExtensionSource(run.components.get());
    run.configurator.reset(createConfigurator(run, o.source.str()));
    run.configurator->configureSystem();
    run.repository->getBriefInfo();

    checkComponentsInstalled(run);
    run.patches->markComponentsWithMicroUpdates();
}

// The listings of the loaded components and releases end the run here.
void answerComponentQueries(const Options& o, RunObjects& run) {
    if (o.action == Options::ACT_LIST_COMPONENTS) {
        if (o.showOptions) run.params->loadValues(run.settings.productSettings);
        printAndSucceed(ComponentsReporter(run.catalog.get(), run.components.get(), run.params.get()));
    }
    const InstalledPatchesDB installedPatches;
    const ManagerPatches availablePatches(*run.patches);
    if (o.action == Options::ACT_LIST_RELEASES)
        printAndSucceed(ReleasesReporter(run.catalog.get(), &availablePatches, ReleasesReporter::MODE_LISTING,
                                         installedPatches));
    if (o.action == Options::ACT_CHECK_UPDATES)
        printAndSucceed(ReleasesReporter(run.catalog.get(), &availablePatches,
                                         ReleasesReporter::MODE_UPDATE_CHECK, installedPatches));
}

// Every product's request marked on the tree, the packages to remove added,
// and the addon repositories brought in line with the selection.
void applyRequests(const Options& o, RunObjects& run) {
    for (const auto& entry : o.productRequests)
        applyProductRequest(o, *run.catalog, *run.components, entry.first, entry.second);
    for (const std::string& name : o.removePackages)
        run.components->getAdditionalPackages().push_back(run.repository->addRemoverFor(name));
    bringAddonRepositoriesInLine(run);
}

// An older patch than the installed one cannot be reinstalled by a run that
// was not told what to do about it: the run ends with the options to say so.
void refuseUnconfirmedOldPatch(const Options& o, MicroUpdateManager& patches) {
    patches.setForceReinstall(false);
    if (patches.needsPatch("") || !patches.isPatchUnsafe() || o.reinstallPatch || o.skipPatch) return;
    const std::string option = o.command.empty() ? "--reinstall-patch" : "--repatch";
    printReport(
        Reporter(Reporter::STATUS_ERROR,
                 msg(msgkey::warning_old_patch_is_not_reinstalled) + "\n" +
                     rcfile::text(msgkey::warning_old_patch_is_not_reinstalled_non_interactive, option)));
    exitWithError();
}

// The examination, the settings, the package resolution, then the dry run's
// listing or the installation (of the patches alone when no package
// changes).
void resolveAndInstall(const Options& o, RunObjects& run) {
    run.examine.reset(new ComponentsExamine(run.components.get(), run.fetcher.get()));
    if (!o.skipComponentsCheck && !run.examine->doPreExamineAndCheckForCriticalIssues())
        throw error(6, 1, 1, 3) << msg(msgkey::examine_unpassed) << "\n"
                                << ExamineResultFormatter().format(run.examine->getPreResults());
    run.params->loadValues(run.settings.productSettings);
    ReportError::setToInstall(run.catalog.get(), run.components.get());

    Progress::stage(Progress::RESOLV, 3);
    run.installer.reset(createInstaller(run));
    if (!run.installer) throw CD_INTERNAL_ERROR() << "no installer for the packages of this system";
    cpkgs_t& packages = run.installer->resolve();
    ReportError::setPackages(&packages, run.repository.get());
    if (!packages.empty()) refuseUnconfirmedOldPatch(o, *run.patches);

    if (o.action == Options::ACT_DRY_RUN)
        printAndSucceed(PackagesReporter(&packages, run.repository.get(), Reporter::xmlOutput));

    if (packages.empty()) {
        installPatchesOnly(run, [&run] { afterInstall(run); });
        return;
    }
    run.installer->check();
    logImpliedChanges(*run.components, packages, *run.repository);
    runInstallation(run);
}

}  // namespace

void work_unattended() {
    Options& o = Options::instance();
    startStatusServer();
    // A plain kill stops the run the way the cancel keys do, so that the
    // holders still restore the package manager's sources on the way out.
    // Set after the status server's fork, which keeps its own handler.
    installTerminationHandlers({SIGTERM});

    answerFeedbackActions(o);
    feedback::setUnattendedRun();
    checkHostName();

    RunObjects run(runSettings(o));
    readCatalog(o, run);
    answerCatalogQueries(o, run);
    loadComponents(o, run);
    configureSystem(o, run);
    answerComponentQueries(o, run);
    applyRequests(o, run);
    resolveAndInstall(o, run);
}

}  // namespace driver

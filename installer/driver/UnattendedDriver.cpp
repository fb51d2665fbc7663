#include "installer/driver/UnattendedDriver.h"

#include <iostream>
#include <string>

#include "common/system/HostUtils.h"
#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/packages/Repository.h"
#include "common/base/StringUtils.h"
#include "common/base/checked_pointer.h"
#include "common/base/error.h"
#include "installer/catalog/BuildManager.h"
#include "installer/driver/DriverHelpers.h"
#include "installer/driver/Feedback.h"
#include "installer/download/FileFetcher.h"
#include "installer/options/Options.h"
#include "installer/driver/OSListReporter.h"
#include "installer/driver/PatchListing.h"
#include "installer/driver/ProductsReporter.h"
#include "installer/options/RcFile.h"
#include "installer/catalog/ReleasesCompatibilityChecker.h"
#include "installer/driver/ReleasesReporter.h"
#include "installer/driver/ReportError.h"
#include "installer/install/SelfUpgrade.h"
#include "installer/options/ProgramArguments.h"
#include "installer/download/SourceUrl.h"
#include "installer/driver/StatusServer.h"
#include "installer/driver/driver.h"

namespace driver {

namespace {

[[noreturn]] void printAndSucceed(const Reporter& reporter) {
    printReport(reporter);
    exitWithSuccess();
}

// What the actions that go beyond the catalog need first: the loaded builds
// with their component tree, and for installations the package sources and
// the installer back ends.
error actionNotAvailable(int action) {
    switch (action) {
        case Options::ACT_LIST_INST_TYPES: return notAvailable("The installation-type listing");
        case Options::ACT_LIST_COMPONENTS: return notAvailable("The component listing");
        case Options::ACT_DRY_RUN: return notAvailable("The package listing (dry run)");
        default: return notAvailable("Installing, updating and removing components");
    }
}

// The catalog asks for another installer version: fetch it and run it with
// this run's own arguments. A failure leaves this installer as it is and
// ends the run with the error.
[[noreturn]] void needSelfUpgrade(const Options& o) {
    SelfUpgrade::download(o.source.str());
    SelfUpgrade::restart(Options::relaunchArguments(savedArgc, savedArgv), o.proxy.password);
}

}  // namespace

void work_unattended() {
    Options& o = Options::instance();
    startStatusServer();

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
    feedback::setUnattendedRun();

    try {
        check_hostname();
    } catch (const error& e) {
        Log(0) << rcfile::text(msgkey::ignored_hostname_chk, e.message());
        set_env("ORVIK_DISABLE_HOSTNAME_CHECKING", "1");
    }

    // Holders in the order of their destruction, last first.
    checked_autoclean_pointer<Repository> repository(new Repository);
    SystemSourceGuard systemSourceGuard;
    createSystemSource(repository.get(), true);

    const std::string source = o.source.str();
    ReportError::setSourceUrl(source);
    checked_autoclean_pointer<FileFetcher> fetcher(
        new FileFetcher(SourceUrl(url_dir_with_slash(source)).str(), o.target));
    checked_autoclean_pointer<BuildManager> catalog;
    try {
        catalog.reset(new BuildManager(fetcher.get(), url_file_name(source)));
    } catch (const SelfUpgrade::NeedSelfUpgrade&) {
        needSelfUpgrade(o);
    }

    repository->getBriefInfo();
    catalog->calculateReleasesState(repository.get());

    o.interpretSelectors(*catalog);
    // The listings show the last patch applied to an installed release.
    const InstalledPatchesDB installedPatches;

    if (o.action == Options::ACT_LIST_ALL_RELEASES) {
        catalog->cropReleasesByTags(BuildManager::names_t(), BuildManager::names_t());
        printAndSucceed(ReleasesReporter(catalog.get(), nullptr, ReleasesReporter::MODE_LISTING, installedPatches));
    }
    if (o.action == Options::ACT_LIST_PRODUCTS) {
        catalog->removeNotActualReleases();
        printAndSucceed(ProductsReporter(catalog.get()));
    }
    if (o.action != Options::ACT_LIST_OS) {
        catalog->removeNotActualReleases();
        catalog->cropReleasesByTags(o.releaseTiers, o.selectedReleaseIds);
    }
    if (o.releaseRequests.empty()) throw error(2, 1, 1, 2) << msg(msgkey::releases_no_selected);

    bool selected = true;
    try {
        selectRequestedReleases(catalog.get());
        for (const std::shared_ptr<Release>& r : catalog->releases())
            if (r->selected) ReportError::set_product_version(r->prod()->id, r->version.toString());
    } catch (const error& e) {
        // A release listing still answers: it shows what there is instead.
        if (o.action != Options::ACT_LIST_RELEASES) throw;
        Log(2) << "Release selection failed, listing the releases instead: " << e.message();
        selected = false;
    }
    if (!selected) printAndSucceed(ReleasesReporter(catalog.get(), nullptr, ReleasesReporter::MODE_LISTING, installedPatches));

    if (o.action == Options::ACT_LIST_OS) printAndSucceed(OSListReporter(catalog.get()));

    {
        ReleasesCompatibilityChecker checker(catalog.get(), repository.get());
        catalog->accept(checker);
        if (!checker.warningText().empty()) Log(0) << "Warning: " << checker.warningText();
        if (!checker.errorText().empty()) throw error(2, 1, 1, 1) << checker.errorText();
    }

    // The release listing and the update check show the installed releases'
    // available patches once the builds' patch lists are loaded; until then
    // they are listed without them.
    if (o.action == Options::ACT_LIST_RELEASES)
        printAndSucceed(ReleasesReporter(catalog.get(), nullptr, ReleasesReporter::MODE_LISTING, installedPatches));
    if (o.action == Options::ACT_CHECK_UPDATES)
        printAndSucceed(ReleasesReporter(catalog.get(), nullptr, ReleasesReporter::MODE_UPDATE_CHECK, installedPatches));

    throw actionNotAvailable(o.action);
}

}  // namespace driver

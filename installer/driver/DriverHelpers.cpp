#include "installer/driver/DriverHelpers.h"

#include <memory>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/system/Opsys.h"
#include "common/packages/PackageSource.h"
#include "common/packages/Repository.h"
#include "common/base/error.h"
#include "installer/catalog/BuildManager.h"
#include "installer/components/ComponentManager.h"
#include "installer/driver/TimeReport.h"
#include "installer/install/MicroUpdateManager.h"
#include "installer/sysconfig/RepositoryProcessor.h"
#include "installer/download/FileFetcher.h"
#include "installer/options/RcFile.h"
#include "installer/download/SourceUrl.h"

namespace driver {

namespace {

std::unique_ptr<Source>& systemSource() {
    static std::unique_ptr<Source> source;
    return source;
}

}  // namespace

void createSystemSource(Repository* repository, bool onlyOnce) {
    std::unique_ptr<Source>& held = systemSource();
    if (onlyOnce && held) {
        Log(0) << "Warning: system reader Source is already allocated";
        return;
    }
    held.reset();
    const std::string vendor = Opsys()->vendor;
    if (vendor == "Apple") return;
    if (vendor == "Debian" || vendor == "Ubuntu")
        held.reset(new SourceSysDeb(repository));
    else
        held.reset(new SourceSysRPM(repository));
}

void dropSystemSource() { systemSource().reset(); }

std::string requestedReleaseId(const Options::ReleaseRequest& request, const BuildManager& catalog) {
    switch (request.kind) {
        case Options::ReleaseRequest::LATEST:
            return catalog.getLatestReleaseId(request.productId);
        case Options::ReleaseRequest::CURRENT: {
            // Installed, but with no release left that fits over it, is the
            // second error, not "not installed".
            if (!catalog.isProductInstalled(request.productId))
                throw error(2, 1, 1, 2) << rcfile::text(msgkey::err_prod_nocurrent, request.productId);
            std::string id = catalog.getCurrentReleaseId(request.productId);
            if (id.empty()) throw error(2, 1, 1, 2) << rcfile::text(msgkey::err_rel_nocurrent, request.productId);
            return id;
        }
        case Options::ReleaseRequest::BY_ID:
            return request.releaseId;
        default:
            throw internal_error_at("installer/main", 927);
    }
}

void selectRequestedReleases(BuildManager* catalog) {
    if (!catalog) throw internal_error_at("installer/main", 940);
    for (const Options::ReleaseRequest& request : Options::instance().releaseRequests)
        catalog->selectRelease(request.productId, requestedReleaseId(request, *catalog));
}

void loadCatalog(const std::string& source, const std::string& target,
                 checked_autoclean_pointer<Repository>& repository,
                 checked_autoclean_pointer<FileFetcher>& fetcher,
                 checked_autoclean_pointer<BuildManager>& catalog) {
    if (!repository) {
        repository.reset(new Repository);
        createSystemSource(repository.get(), false);
        repository->getBriefInfo();
    }
    fetcher.reset(new FileFetcher(SourceUrl(url_dir_with_slash(source)).str(), target));
    catalog.reset(new BuildManager(fetcher.get(), url_file_name(source)));

    const Options& o = Options::instance();
    catalog->calculateReleasesState(repository.get());
    catalog->checkUnsupportedUpgrades(o.releaseTiers);
    catalog->removeNotActualReleases();
    catalog->removeHiddenProductsReleases();
    catalog->cropReleasesByTags(o.releaseTiers, o.selectedReleaseIds);
}

void installPatchesOnly(const BuildManager* catalog, ComponentManager* components, FileFetcher* fetcher,
                        const Installer* installer, MicroUpdateManager* patches, Repository* repository,
                        SourceManager* sources, SystemSpecificConfigurator* configurator,
                        const std::function<void()>& afterInstall) {
    TimeReport timeReport;
    {
        RepositoryProcessor processor(repository, fetcher, sources, configurator);
        components->accept(processor);
    }
    Timer clock;
    clock.start();

    if (patches->installPatches(installer, repository)) {
        timeReport.report(catalog, nullptr, true);
        Log(0) << "\n" << msg(msgkey::install_ok);
    } else {
        Log(0) << msg(msgkey::components_allready_installed);
    }
    if (afterInstall) afterInstall();
    Log(2) << msg(msgkey::Cadrelle) << ": installation time " << static_cast<long>(clock.elapsed()) << " sec.";
}

}  // namespace driver

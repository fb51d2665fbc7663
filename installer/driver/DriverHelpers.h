#pragma once
// Operations that the drivers share: the installed-package source of a run,
// the selection of the requested releases and the loading of the catalog.
#include <functional>
#include <memory>
#include <string>

#include "common/base/checked_pointer.h"
#include "installer/options/Options.h"

class BuildManager;
class ComponentManager;
class FileFetcher;
class Installer;
class MicroUpdateManager;
class Repository;
class Source;
class SourceManager;
class SystemSpecificConfigurator;

namespace driver {

// Registers the process's source of installed packages in the repository:
// the dpkg database on Debian and Ubuntu, none on Apple, the rpm database
// everywhere else. With onlyOnce set and a source already made, only a
// warning is logged. The source must go before its repository does:
// dropSystemSource, or a SystemSourceGuard declared right after the
// repository's holder.
void createSystemSource(Repository* repository, bool onlyOnce);
void dropSystemSource();

class SystemSourceGuard {
public:
    SystemSourceGuard() = default;
    SystemSourceGuard(const SystemSourceGuard&) = delete;
    SystemSourceGuard& operator=(const SystemSourceGuard&) = delete;
    ~SystemSourceGuard() { dropSystemSource(); }
};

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

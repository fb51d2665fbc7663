#pragma once
// Operations that the drivers share: the installed-package source of a run,
// the selection of the requested releases and the loading of the catalog.
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "common/base/checked_pointer.h"
#include "installer/options/Options.h"

class BuildManager;
class FileFetcher;
class Repository;
class Source;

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

// Mirror mode: copies the builds that Options::mirrorBuilds names from the
// remote source Options::source into Options::target.
void runMirrorMode();
// The same with the values given; a local source is refused (err_mirr_src).
void runMirrorMode(const std::string& source, const std::string& target,
                   const std::list<std::pair<std::string, std::string>>& requests);

}  // namespace driver

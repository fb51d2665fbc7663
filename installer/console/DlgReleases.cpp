// The releases page's model: the catalog, the repository and the settings
// page it may open.
#include "installer/console/DlgReleases.h"

DlgReleases::DlgReleases(BuildManager* buildManager, Repository* repository)
    : buildManager(buildManager), repository(repository), advSettings(nullptr) {}

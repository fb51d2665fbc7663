#pragma once
// What the objects of a run take from the options, as plain values. A
// driver builds them once from Options (runSettings, the one place that
// reads the options for them) and hands them down through RunObjects; the
// classes below the drivers never read Options themselves, and the tests
// build a value instead of changing the process's options.
#include <string>

#include "installer/catalog/CatalogSettings.h"
#include "installer/components/ParamManager.h"
#include "installer/install/MicroUpdateManager.h"

class Options;

namespace driver {

struct RunSettings {
    // --skip-cleanup: the temporary repository configuration and the
    // system-package cache stay after the run.
    bool skipCleanup = false;
    // --skip-components-check: no pre- or post-installation examination.
    bool skipComponentsCheck = false;
    // How the catalog and the build files are read.
    CatalogSettings catalog;
    // --show-hidden-components: the build loader shows catalog-hidden
    // components.
    bool showHiddenComponents = false;
    // The installed packages come from this cache file instead of the
    // system's package database (the sys-cache-file option).
    std::string sysCacheFile;
    // The products' operating-system updates repositories are used (the rc
    // key USE_ORVIK_UPDATES).
    bool useOrvikUpdates = true;
    // The component settings given by the options and the settings file.
    ParamManager::values_t productSettings;
    // The patch manager's reinstall and skip options.
    MicroUpdateManager::Settings patches;
    // --skip-gpg-check, for the APT and yum configurators.
    bool skipGpgCheck = false;
    // --download-retry-count: how often apt-get tries a download.
    int downloadTries = 3;
    // --debug: the yum script writes its verbose log.
    bool debug = false;
    // --force-remove-packages-tree: the group-by-group installation removes
    // whole trees of dependent packages.
    bool forceRemovePackagesTree = false;
};

RunSettings runSettings(const Options& options);

}  // namespace driver

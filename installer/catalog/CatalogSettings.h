#pragma once
// What reading the catalog takes from the run's options, as a plain value
// the driver hands to the catalog and to the build loader.
#include <string>

struct CatalogSettings {
    // --disable-self-upgrade: a catalog file that demands another installer
    // version is read on, the demand only logged.
    bool selfUpgradeDisabled = false;
    // --ext-catalog-url: where the extension catalog feed is read, instead of
    // the address a build file names.
    std::string extCatalogUrl;
};

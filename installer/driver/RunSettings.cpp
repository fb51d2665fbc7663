// The run's settings from the options: the one place where the drivers
// turn Options into the values the objects below them take.
#include "installer/driver/RunSettings.h"

#include "installer/options/Options.h"

namespace driver {

RunSettings runSettings(const Options& o) {
    RunSettings s;
    s.skipCleanup = o.skipCleanup;
    s.skipComponentsCheck = o.skipComponentsCheck;
    s.catalog.selfUpgradeDisabled = o.disableSelfUpgrade;
    s.catalog.extCatalogUrl = o.extCatalogUrl;
    s.showHiddenComponents = o.showHiddenComponents;
    s.sysCacheFile = o.sysCacheFile;
    s.useOrvikUpdates = o.useOrvikUpdates;
    s.productSettings = o.productSettings;
    s.patches.reinstallPatch = o.reinstallPatch;
    s.patches.skipPatch = o.skipPatch;
    s.skipGpgCheck = o.skipGpgCheck;
    s.downloadTries = o.downloadTries;
    s.debug = o.debug;
    s.forceRemovePackagesTree = o.forceRemovePackagesTree;
    return s;
}

}  // namespace driver

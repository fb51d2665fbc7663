/*
 * Returns the version and source revision fixed at build time.
 */
#include "installer/options/InstallerInfo.h"

#include "version.h"

namespace driver {
const char* version() { return CADRELLE_VERSION_STRING; }
const char* revision() { return CADRELLE_REVISION_STRING; }
}  // namespace driver

// Reading packages from their files: the RPM header through librpm, the
// control fields of a Debian file through dpkg, and the file's own facts.
// Only the library set-up is here so far; the readers themselves follow.
#include <rpm/rpmlib.h>

#include "common/Log.h"
#include "common/Messages.h"
#include "common/Package.h"
#include "common/error.h"

namespace {
bool rpm_configured = false;
}  // namespace

void RPMPackage::configureLibrary() {
    if (rpm_configured) return;
    if (rpmReadConfigFiles(nullptr, nullptr) != 0) {
        Log(1) << "rpmReadConfigFiles() failed.";
        throw error(error::C_SYSTEM, error::R_NONE, error::S_STABLE, error::SP_MAYBE)
            << msg("err_rpm_read_config");
    }
    rpm_configured = true;
}

void RPMPackage::readInfo() { throw CD_INTERNAL_ERROR(); }

void DebPackage::readInfo() { throw CD_INTERNAL_ERROR(); }

void Package::readFileInfo() { throw CD_INTERNAL_ERROR(); }

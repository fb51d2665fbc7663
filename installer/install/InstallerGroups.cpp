// The group-by-group installation of the installer base: not here yet. The
// back ends that install through a tool of their own override
// installPackages and never come here.
#include "installer/install/Installer.h"

#include "common/base/error.h"

void Installer::installPackages(cpkgs_t&) {
    throw CD_INTERNAL_ERROR();
}

void Installer::installGroup(cpkgs_t&) {
    throw CD_INTERNAL_ERROR();
}

void Installer::prepareInstallStep(cpkgs_t&, cpkgs_t&, Repository&) {
    throw CD_INTERNAL_ERROR();
}

void Installer::updateSystemRepository(const cpkgs_t&) {
    throw CD_INTERNAL_ERROR();
}

void Installer::reportNoLibrpm(const cpkgs_t&) {
    throw CD_INTERNAL_ERROR();
}

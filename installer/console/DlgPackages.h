#pragma once
// The summary of the packages a run installs, upgrades and removes. The
// list (the installer's), its packages and the repository belong to the
// driver and outlive the dialog; the counts are fixed when it is made.
#include "common/base/checked_pointer.h"
#include "common/packages/Repository.h"
#include "installer/console/Dialog.h"

class DlgPackages : public Dialog {
public:
    DlgPackages(const cpkgs_t& packages, Repository* repository);

    const cpkgs_t* packages;
    checked_pointer<Repository> repository;
    int installs;
    int updates;
    int removals;
};

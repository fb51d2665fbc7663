#pragma once
// The products and releases page: its choices select releases in the
// catalog. The catalog and the repository belong to the driver and outlive
// the dialog.
#include "common/base/checked_pointer.h"
#include "installer/console/Dialog.h"

class BuildManager;
class DlgAdvSettings;
class Repository;
class UserQuestions;

class DlgReleases : public Dialog {
public:
    DlgReleases(BuildManager* buildManager, Repository* repository);

    // Whether the wizard may leave the page forward: a release is selected,
    // each upgrade is confirmed and the selected releases fit together (a
    // warning confirmed). Tells or asks the user on the way
    // (DlgReleasesCheck.cpp).
    bool canContinue(UserQuestions& user);

    BuildManager* buildManager;
    checked_pointer<Repository> repository;
    // The settings page that the releases page can show; not owned. The
    // driver stores it after making both; null until then.
    DlgAdvSettings* advSettings;
};

// DlgReleases::canContinue: the check before the wizard leaves the releases
// page forward (the rest of the model is DlgReleases.cpp).
#include "installer/console/DlgReleases.h"

#include <map>
#include <memory>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/error.h"
#include "installer/catalog/BuildManager.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"
#include "installer/catalog/ReleasesCompatibilityChecker.h"
#include "installer/console/UserQuestions.h"

// Decides whether the chosen releases may be taken further, stopping at the first refusal. The
// selected releases are gathered by product, upgrades are confirmed, and then the compatibility
// checker walks the catalog and its texts are read. Errors end the check, while warnings leave the
// decision to the user.
bool DlgReleases::canContinue(UserQuestions& user) {
    std::map<std::string, std::shared_ptr<Release>> selected;
    for (const auto& release : buildManager->releases()) {
        if (!release->selected) continue;
        // The map holds one release per product; emplace reports false for a second one, which
        // would break the catalog's selection rule.
        if (!selected.emplace(release->prod()->id, release).second) throw CD_INTERNAL_ERROR();
    }
    if (selected.empty()) {
        user.tell(msg(msgkey::releases_no_selected));
        return false;
    }
    // Upgrades are confirmed one product at a time, before anything is
    // checked, in product-id order.
    for (const auto& entry : selected) {
        const Release& release = *entry.second;
        if (release.getUpdateMode() != Release::UM_UPGRADE) continue;
        if (!user.ask(msg(msgkey::releases_upgrade_request1) + release.prod()->name + " " +
                      buildManager->getCurrentReleaseVersion(entry.first) +
                      msg(msgkey::releases_upgrade_request2)))
            return false;
    }

    Log(3) << "DlgReleases::canContinue: ReleasesCompatibilityChecker";
    ReleasesCompatibilityChecker checker(buildManager, &*repository);
    buildManager->accept(checker);
    // Both texts are meaningful only after the walk above. Errors are looked at first, so a
    // warning is never offered for consent when an error already rules the selection out.
    if (!checker.errorText().empty()) {
        Log(3) << "DlgReleases::canContinue: bwc.isError()";
        user.tell(checker.errorText() + "\n");
        return false;
    }
    if (!checker.warningText().empty()) {
        Log(3) << "DlgReleases::canContinue: bwc.isWarning()";
        return user.ask(checker.warningText() + "\n\n" + msg(msgkey::question_continue));
    }
    return true;
}

// The steps of one patch over its items, and its recording once applied.
#include "installer/install/MUPatch.h"

#include "common/base/Log.h"
#include "common/base/error.h"
#include "installer/install/MUEntity.h"
#include "installer/install/MUInstalledDB.h"

// Checks, fetches and applies a patch by running the same step on its items in list order, so the
// first item that raises ends the step and leaves the later ones untouched. Each step adds a line
// naming the patch to the error and rethrows it.
void MUPatch::check() {
    try {
        for (const std::shared_ptr<MUEntity>& e : entities) e->check();
    } catch (error& e) {
        e.push(0, 0, 0, 0) << "error during check patch " << *this;
        throw;
    }
}

void MUPatch::prepare() {
    try {
        for (const std::shared_ptr<MUEntity>& e : entities) e->prepare();
    } catch (error& e) {
        e.push(0, 0, 0, 0) << "error during prepare patch " << *this;
        throw;
    }
}

void MUPatch::finalize() {
    try {
        restoreSELinuxContext();
    } catch (error& e) {
        e.push(0, 0, 0, 0) << "can't finalize application of patch " << *this;
        throw;
    }
}

void MUPatch::apply() {
    unsigned long applied = 0, skipped = 0, failed = 0;
    try {
        for (const std::shared_ptr<MUEntity>& e : entities) {
            e->apply();
            // An item can end as MU_FAILED without raising; it is then only counted, and the loop
            // goes on.
            switch (e->getStatus()) {
                case MUEntity::MU_FAILED: ++failed; break;
                case MUEntity::MU_APPLIED: ++applied; break;
                default: ++skipped; break;
            }
        }
    } catch (error& e) {
        // What was written is relabelled all the same; the patch's own
        // failure is the one to report.
        try {
            finalize();
        } catch (...) {
        }
        e.push(0, 0, 0, 0) << "can't apply patch " << *this;
        throw;
    }
    // Relabelling comes before the recording, so an error raised here leaves the patch out of the
    // installed-patches database.
    finalize();
    Log(1) << "Patch " << *this << " installation summary: " << applied << " items applied, " << skipped
           << " items skipped, " << failed << " items failed.";
    MUInstalledDB::instance()->setInstalled(*this);
}

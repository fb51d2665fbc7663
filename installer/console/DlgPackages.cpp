// The package summary's model: one pass over the list counts what it
// installs, updates and removes.
#include "installer/console/DlgPackages.h"

#include "common/packages/Package.h"

DlgPackages::DlgPackages(const cpkgs_t& packages, Repository* repository)
    : packages(&packages), repository(repository), installs(0), updates(0), removals(0) {
    for (const Package* p : packages) {
        const bool dummy = p->getType() == Package::T_DUMMY;
        // A dummy that obsoletes something is a remover.
        if (dummy && p->getObsolete(0)) {
            ++removals;
        } else if (repository->findInstalled(p->getName())) {
            ++updates;
        } else if (!dummy) {
            ++installs;
        }
    }
}

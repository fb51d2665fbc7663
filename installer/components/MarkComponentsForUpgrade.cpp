// The upgrade marking: whole components by class, single packages by class.
#include "installer/components/MarkComponentsForUpgrade.h"

#include <algorithm>

#include "common/packages/Package.h"
#include "installer/components/CdComponent.h"

namespace {

// An empty wanted list gives false, so the caller has to test separately for the case where no
// classes were asked for.
bool anyOf(const std::vector<std::string>& wanted, const std::set<std::string>& have) {
    return std::any_of(wanted.begin(), wanted.end(), [&](const std::string& n) { return have.count(n) != 0; });
}

}  // namespace

MarkComponentsForUpgrade::MarkComponentsForUpgrade(const std::vector<std::string>& classes) : classes_(classes) {}

MarkComponentsForUpgrade::~MarkComponentsForUpgrade() = default;

void MarkComponentsForUpgrade::visit(CdComponent& c) {
    if (c.isLegacy() || c.getInstallMode() != CdComponent::MODE_UPGRADE) return;
    // A component marked whole returns early, so its packages are not collected a second time one
    // by one.
    if (classes_.empty() || anyOf(classes_, c.getClassSet())) {
        cs_.mark(&c, REQ_INSTALL);
        return;
    }
    bool added = false;
    for (const Package* p : c.getPackages())
        if (p && anyOf(classes_, p->getClassSet())) {
            packages_.push_back(p);
            added = true;
        }
    // The flag is set during the walk, before apply() has resolved anything, and only when at
    // least one package was collected.
    if (added) c.setHasUpgradedPackages(true);
}

void MarkComponentsForUpgrade::apply(ComponentManager& manager) {
    manager.resolveAndApply(&cs_);
    manager.markAdditionalPackagesForUpgrade(packages_);
}

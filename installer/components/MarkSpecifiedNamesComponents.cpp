// Applying names and a request mode to the components' own request modes.
#include "installer/components/MarkSpecifiedNamesComponents.h"

#include "common/base/Log.h"
#include "common/base/error.h"
#include "installer/components/CdComponent.h"
#include "installer/components/CdRadioGroup.h"

MarkSpecifiedNamesComponents::MarkSpecifiedNamesComponents(ComponentManager* manager, const std::string& product,
                                                           const std::vector<std::string>& names,
                                                           request_mode_t mode)
    : manager_(manager), product_(product), mode_(mode), names_(names.begin(), names.end()) {}

MarkSpecifiedNamesComponents::~MarkSpecifiedNamesComponents() = default;

// The name is erased only after the product matches, so a node of another product leaves it for a
// later node. Once erased, it cannot act on a second node, and duplicates in the request have
// already collapsed in the set.
bool MarkSpecifiedNamesComponents::takeName(const CdCompNode& node, const std::string& name) {
    if (!names_.count(name)) return false;
    if (!product_.empty() && node.getProductName() != product_) return false;
    names_.erase(name);
    return true;
}

void MarkSpecifiedNamesComponents::visit(CdComponent& c) {
    if (!takeName(c, c.getName())) return;
    const int mode = c.getInstallMode();
    // The name is already taken at this point, so finish() does not report the skipped component
    // as not found.
    if (mode == CdComponent::MODE_ERROR) {
        Log(2) << " skip component " << c.getName() << ": not available";
        return;
    }
    // mode_ is what the caller requests and mode the state the component is in; the pair decides
    // which marking is applied.
    switch (mode_) {
    case REQ_LEAVE:
        c.markLeave();
        break;
    case REQ_INSTALL:
        if (mode == CdComponent::MODE_UP2DATE)
            c.markLeave();
        else
            c.markForInstall();
        break;
    case REQ_REMOVE:
        if (mode == CdComponent::MODE_INSTALL)
            c.markLeave();
        else
            c.markForRemove();
        break;
    default:
        throw error(error::C_INTERNAL, error::R_NONE, error::S_STABLE, error::SP_NEED)
            << "MarkSpecifiedNamesComponents::visit: unexpected request_mode_t: " << static_cast<int>(mode_);
    }
}

// Under REQ_LEAVE the group's name is taken but no member is marked. Members in MODE_ERROR are
// passed over without a log line.
void MarkSpecifiedNamesComponents::enterRadioGroup(CdRadioGroup& group) {
    if (!takeName(group, group.getName())) return;
    if (mode_ == REQ_INSTALL) {
        // With a member already selected the request is met, and that choice is kept.
        if (group.isAnySelected()) return;
        CdComponent* member = group.getSelectedOrDefault();
        if (member->getInstallMode() != CdComponent::MODE_ERROR) member->markForInstall();
    } else if (mode_ == REQ_REMOVE) {
        // Without this check getSelectedOrDefault() would fall back to the default member, and a
        // member nobody selected would be marked for removal.
        if (!group.isAnySelected()) return;
        CdComponent* member = group.getSelectedOrDefault();
        if (member->getInstallMode() != CdComponent::MODE_ERROR) member->markForRemove();
    }
}

// Names still here were never taken by a node, including those carried only by nodes of another
// product.
void MarkSpecifiedNamesComponents::finish() {
    if (names_.empty()) return;
    if (product_.empty())
        Log(2) << "Warning: following component(s) not found: " << names_;
    else
        Log(2) << "Warning: following component(s) not found in product " << product_ << ": " << names_;
}

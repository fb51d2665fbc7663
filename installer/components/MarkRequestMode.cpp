// Marking a page of nodes with one request mode in a change set (select all,
// deselect all).
#include "installer/components/MarkRequestMode.h"

#include "common/base/error.h"
#include "installer/components/CdComponent.h"
#include "installer/components/CdRadioGroup.h"
#include "installer/components/CdSubGroup.h"
#include "installer/components/ComponentsChangeset.h"

MarkRequestMode::MarkRequestMode(ComponentsChangeset* cs, const std::string& product, request_mode_t mode,
                                 bool skipHidden, bool explicitName)
    : cs_(cs), product_(product), mode_(mode), explicit_(explicitName), skipHidden_(skipHidden) {}

void MarkRequestMode::apply(CdCompNodes::const_iterator first, CdCompNodes::const_iterator last) const {
    for (; first != last; ++first) {
        const CdCompNode* node = first->get();
        if (!node) throw CD_INTERNAL_ERROR();
        if (!product_.empty() && node->getProductName() != product_) continue;

        if (auto sub = dynamic_cast<const CdSubGroup*>(node)) {
            apply(sub->getChildren());
        } else if (auto group = dynamic_cast<const CdRadioGroup*>(node)) {
            if (mode_ == REQ_LEAVE || mode_ == REQ_REMOVE) {
                for (const auto& member : group->getMembers()) cs_->mark(member.get(), mode_, explicit_);
            } else if (mode_ == REQ_INSTALL) {
                const CdComponent* chosen = group->getSelectedOrDefault(cs_.get());
                if (!cs_->willBeInstalledNew(chosen)) cs_->mark(chosen, mode_, explicit_);
            }
        } else if (auto component = dynamic_cast<const CdComponent*>(node)) {
            // A hidden component is shown, and so selectable in bulk, only
            // once it is installed and the catalog asks to show it then.
            if (skipHidden_ && component->isHidden() &&
                !(component->isShowInstalledHidden() && component->isInstalled()))
                continue;
            cs_->mark(component, mode_, explicit_);
        } else {
            throw CD_INTERNAL_ERROR();
        }
    }
}

// ComponentManager, selection marking: a range of nodes marked with one mode,
// and what a required component needs. The visitors that mark by name, for
// upgrade and for required components have files of their own.
#include "installer/components/ComponentManager.h"

#include <map>

#include "common/base/error.h"
#include "installer/components/CdComponent.h"
#include "installer/components/CdRadioGroup.h"
#include "installer/components/CdSubGroup.h"
#include "installer/components/ComponentsChangeset.h"

// Sets a request mode on a range of nodes, and separately works out what a component needs in
// order to be installed. The marking recurses into sub groups, reduces a radio group to one member
// and filters the result before setting the mode; it looks at no dependencies. The second part
// reads only: a visitor splits the components into direct dependencies and the rest, and a growing
// list then follows the dependencies further.
void ComponentManager::markComponents(CdCompNodes::const_iterator first, CdCompNodes::const_iterator last,
                                      request_mode_t mode, const std::string& product, bool skipHidden) {
    for (; first != last; ++first) {
        CdCompNode* node = first->get();
        // Tested before the product is read: a null node has none.
        if (!node) throw CD_INTERNAL_ERROR();
        if (!product.empty() && node->getProductName() != product) continue;

        CdComponent* candidate = nullptr;
        if (auto sub = dynamic_cast<CdSubGroup*>(node)) {
            // The product is passed as empty because the sub group itself has already matched; its
            // children are not filtered by product again.
            markComponents(sub->getChildren().begin(), sub->getChildren().end(), mode, std::string(), skipHidden);
            continue;
        } else if (auto group = dynamic_cast<CdRadioGroup*>(node)) {
            candidate = group->getSelectedOrDefault();
        } else if (auto component = dynamic_cast<CdComponent*>(node)) {
            if (component->isLegacy()) continue;
            candidate = component;
        } else {
            throw CD_INTERNAL_ERROR();
        }

        if (skipHidden && candidate->isHidden() && !(candidate->isShowInstalledHidden() && candidate->isInstalled()))
            continue;
        if (candidate->getInstallMode() == CdComponent::MODE_ERROR) continue;
        // A required component keeps the mode it had, since it may not be marked to be left out.
        if (mode == REQ_LEAVE && candidate->isRequired()) continue;
        candidate->setRequestMode(mode);
    }
}

namespace {

class ComponentsForCheckWith : public ComponentManager::Visitor {
public:
    explicit ComponentsForCheckWith(const CdComponent* target) : target_(target) {}

    void visit(CdComponent& x) override {
        // Current components need no work, and dependencies that lead only through them are not
        // followed either.
        if (&x == target_ || x.getInstallMode() == CdComponent::MODE_UP2DATE) return;
        if (target_->dependsOn(x))
            found.push_back(&x);
        else
            candidates[&x] = true;
    }

    std::vector<const CdComponent*> found;
    std::map<const CdComponent*, bool, CdComponentOrder> candidates;

private:
    const CdComponent* target_;
};

}  // namespace

std::vector<std::string> ComponentManager::getComponentsForCheckWith(const CdComponent* target) const {
    if (!target) throw CD_INTERNAL_ERROR();
    ComponentsForCheckWith v(target);
    accept(v);
    std::vector<std::string> result;
    // The list grows inside the loop, so it is walked by index; push_back may invalidate
    // iterators.
    for (std::size_t i = 0; i < v.found.size(); ++i) {
        const CdComponent* needed = v.found[i];
        for (auto& candidate : v.candidates)
            if (candidate.second && needed->dependsOn(*candidate.first)) {
                v.found.push_back(candidate.first);
                // Keeps a component from being appended twice, which also ends the walk when A and
                // B depend on each other.
                candidate.second = false;
            }
        if (needed->getRequestMode() != REQ_INSTALL) result.push_back(needed->getName());
    }
    return result;
}

// Counting selected components per group for the console's component pages.
#include "installer/components/SelectedCounter.h"

#include "common/base/error.h"
#include "installer/components/CdComponent.h"
#include "installer/components/CdRadioGroup.h"
#include "installer/components/CdSubGroup.h"

// Counts during a walk over the components. groups_ is a stack of the open sub groups, with the
// empty name of the top level at the bottom, and a component adds to the entry on top. Leaving a
// sub group adds its counts to the one around it. Inside a radio group single components are
// skipped, and leaving it adds one for the whole group.
ComponentManager::SelectedCounter::SelectedCounter(const std::string& product) : product_(product), groups_(1) {}

ComponentManager::SelectedCounter::~SelectedCounter() = default;

// Looks up with find, so asking for an unknown name adds no entry to counts_.
ComponentManager::SelectedCounter::count_t ComponentManager::SelectedCounter::get(const std::string& group) const {
    auto it = counts_.find(group);
    return it == counts_.end() ? count_t(0, 0) : it->second;
}

void ComponentManager::SelectedCounter::visit(CdComponent& c) {
    if (inRadioGroup_ || c.getProductName() != product_) return;
    count_t& count = counts_[groups_.back()];
    ++count.second;
    if (c.willBeInstalled()) ++count.first;
}

void ComponentManager::SelectedCounter::enterRadioGroup(CdRadioGroup&) { inRadioGroup_ = true; }

void ComponentManager::SelectedCounter::leaveRadioGroup(CdRadioGroup& group) {
    inRadioGroup_ = false;
    if (group.getProductName() != product_) return;
    count_t& count = counts_[groups_.back()];
    ++count.second;
    if (group.isAnySelected()) ++count.first;
}

void ComponentManager::SelectedCounter::enterSubGroup(CdSubGroup& group) { groups_.push_back(group.getName()); }

void ComponentManager::SelectedCounter::leaveSubGroup(CdSubGroup& group) {
    if (groups_.empty()) throw CD_INTERNAL_ERROR();
    if (groups_.back() != group.getName()) throw CD_INTERNAL_ERROR();
    groups_.pop_back();
    // The top level's entry must stay, as the next line to use back() depends on it.
    if (groups_.empty()) throw CD_INTERNAL_ERROR();
    const count_t inner = get(group.getName());
    count_t& outer = counts_[groups_.back()];
    // An outer count of (1, 2) and an inner one of (2, 3) give (3, 5).
    outer.first += inner.first;
    outer.second += inner.second;
}

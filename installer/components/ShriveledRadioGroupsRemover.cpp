// Replacing radio groups that the switch rules leave with one member.
#include "installer/components/ShriveledRadioGroupsRemover.h"

#include "common/base/Log.h"
#include "installer/components/CdComponent.h"
#include "installer/components/CdRadioGroup.h"

// Edits the component tree in two phases. During the walk enterRadioGroup trims a group and notes
// it if one member or none is left, and visit pairs a one-member group with its member. After the
// walk finish removes the empty groups first and then makes the replacements.
ComponentManager::ShriveledRadioGroupsRemover::ShriveledRadioGroupsRemover(ComponentManager* manager)
    : manager_(manager) {}

ComponentManager::ShriveledRadioGroupsRemover::~ShriveledRadioGroupsRemover() = default;

void ComponentManager::ShriveledRadioGroupsRemover::enterRadioGroup(CdRadioGroup& group) {
    group.drop_not_allowed_switches();
    if (group.getMembers().size() == 1)
        pending_ = &group;
    else if (group.getMembers().empty())
        empty_.push_back(&group);
}

void ComponentManager::ShriveledRadioGroupsRemover::visit(CdComponent& c) {
    if (!pending_) return;
    // The next component visited after the group was entered counts as its remaining member, so
    // the walk has to visit members right after entering their group.
    replacements_.emplace_back(pending_, &c);
    pending_ = nullptr;
}

void ComponentManager::ShriveledRadioGroupsRemover::finish() {
    for (CdRadioGroup* group : empty_) manager_->edit_components_tree_remove(group);
    for (const auto& r : replacements_) {
        // The group goes away with the edit; its name is taken first.
        const std::string name = r.first->getName();
        Log(3) << "rename component " << r.second->getName() << "(" << static_cast<const void*>(r.second)
               << ") to " << name;
        manager_->edit_components_tree_replace(r.first, r.second);
        manager_->renameComponent(r.second, name);
    }
}

#pragma once
// Reshapes the tree once the installed state is known: each radio group
// first drops the members its switch rules forbid; a group left with one
// member is replaced by that member, which takes the group's name; a group
// left with none is taken out.
#include <utility>
#include <vector>

#include "installer/components/ComponentManager.h"

class ComponentManager::ShriveledRadioGroupsRemover : public ComponentManager::Visitor {
public:
    explicit ShriveledRadioGroupsRemover(ComponentManager* manager);
    ~ShriveledRadioGroupsRemover() override;

    void visit(CdComponent& component) override;
    void enterRadioGroup(CdRadioGroup& group) override;
    // The edits wait for the end of the walk: the tree must not change under
    // it.
    void finish() override;

private:
    ComponentManager* manager_;
    CdRadioGroup* pending_ = nullptr;
    std::vector<CdRadioGroup*> empty_;
    std::vector<std::pair<CdRadioGroup*, CdComponent*>> replacements_;
};

#pragma once
// Marks for installation what a required component (the base component)
// needs, directly or through other needed components.
#include "common/base/checked_pointer.h"
#include "installer/components/ComponentManager.h"

class MarkNeedForRequired : public ComponentManager::Visitor {
public:
    explicit MarkNeedForRequired(ComponentManager* manager);
    ~MarkNeedForRequired() override;

    // Runs a nested walk over the whole tree for each required component.
    void visit(CdComponent& component) override;

private:
    checked_pointer<ComponentManager> manager_;
};

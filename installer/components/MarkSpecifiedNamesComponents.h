#pragma once
// Sets the own request modes of the components named in a list, through the
// marking rules of the components (which refuse what a required or an
// unavailable component does not allow): how a resolved change set reaches
// the components.
#include <set>
#include <string>
#include <vector>

#include "installer/components/ComponentManager.h"
#include "installer/components/RequestMode.h"

class MarkSpecifiedNamesComponents : public ComponentManager::Visitor {
public:
    // product: only nodes of that product ("" for every product).
    MarkSpecifiedNamesComponents(ComponentManager* manager, const std::string& product,
                                 const std::vector<std::string>& names, request_mode_t mode);
    ~MarkSpecifiedNamesComponents() override;

    // A name acts on the first node of the walk that carries it. An install
    // request for an up-to-date component leaves it as it is, a removal of a
    // component that is not installed too. A refused marking stops the walk
    // with its error.
    void visit(CdComponent& component) override;
    // A group's name installs its default member when none is selected, or
    // removes its selected member.
    void enterRadioGroup(CdRadioGroup& group) override;
    // Names never met are logged, not raised.
    void finish() override;

private:
    bool takeName(const CdCompNode& node, const std::string& name);

    ComponentManager* manager_;
    std::string product_;
    request_mode_t mode_;
    std::set<std::string> names_;
};

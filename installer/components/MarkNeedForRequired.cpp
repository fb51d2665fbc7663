// What a required component needs, marked for installation by name.
#include "installer/components/MarkNeedForRequired.h"

#include "common/base/Log.h"
#include "installer/components/CdComponent.h"
#include "installer/components/MarkSpecifiedNamesComponents.h"

MarkNeedForRequired::MarkNeedForRequired(ComponentManager* manager) : manager_(manager) {}

MarkNeedForRequired::~MarkNeedForRequired() = default;

void MarkNeedForRequired::visit(CdComponent& c) {
    if (!c.isRequired()) return;
    const std::vector<std::string> names = manager_->getComponentsForCheckWith(&c);
    Log(3) << "MarkNeedForRequired: for " << c.getName() << " " << c.getDescription() << " also need: " << names;
    // A new marker is built for each required component because a marker uses up its names as it
    // meets them. The names are matched only within the component's own product, and the nested
    // walk sets the components' own request modes at once.
    MarkSpecifiedNamesComponents mark(manager_.get(), c.getProductName(), names, REQ_INSTALL);
    manager_->accept(mark);
}

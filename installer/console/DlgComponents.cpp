// The components page's model: the selection it opens on.
#include "installer/console/DlgComponents.h"

#include "installer/components/CdComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/MarkNeedForRequired.h"

// Prepares the selection before the page is shown. The base component is marked first, so that the
// walk for required components already sees it as selected.
DlgComponents::DlgComponents(ComponentManager* componentManager) : componentManager(componentManager) {
    if (componentManager->getBaseComponent()->getInstallMode() == CdComponent::MODE_INSTALL)
        componentManager->markBaseComponent();
    MarkNeedForRequired required(componentManager);
    componentManager->accept(required);
}

#pragma once
// The components page: the user marks components of the shown products for
// installation or removal. The component manager belongs to the driver and
// outlives the dialog.
#include <set>
#include <string>

#include "installer/console/Dialog.h"

class CdComponent;
class ComponentManager;
class UserQuestions;

class DlgComponents : public Dialog {
public:
    // Marks the base component for installation when it is not installed,
    // and whatever the selected components require, so the page opens on a
    // selection that can be installed. Errors of the component manager (no
    // base component) pass to the caller.
    explicit DlgComponents(ComponentManager* componentManager);

    // One toggle of the component through the change-state machine
    // (ChangeState.h), asking the user about implicit changes; true when the
    // change was applied. Refusals raise their error with the tree unchanged.
    bool toggle(CdComponent* component, UserQuestions& user);

    ComponentManager* componentManager;
    // The products whose components the page shows; the driver fills it
    // before every run.
    std::set<std::string> shownProducts;
};

#pragma once
// The installation types page: one chosen type per product that has types.
// The component manager belongs to the driver and outlives the dialog.
#include <string>
#include <utility>
#include <vector>

#include "common/base/checked_pointer.h"
#include "installer/console/Dialog.h"

class ComponentManager;

class DlgInstTypes : public Dialog {
public:
    typedef std::vector<std::pair<std::string, std::string>> choices_t;

    // Starts every product of the manager's installation types, in their
    // order, on its first type.
    explicit DlgInstTypes(ComponentManager* componentManager);

    // The chosen type name of the product: the entry's, or a new empty entry
    // appended at the end, so the list keeps the order of first use.
    std::string& choiceFor(const std::string& productId);

    checked_pointer<ComponentManager> componentManager;
    // (product id, chosen installation type name); the driver reads it.
    choices_t choices;
    // The user asked to choose the components of every product.
    bool showComponents;
};

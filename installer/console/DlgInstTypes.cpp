// The installation types page's model: the choices start on each product's
// first type.
#include "installer/console/DlgInstTypes.h"

#include "installer/components/ComponentManager.h"
#include "installer/components/InstTypes.h"

DlgInstTypes::DlgInstTypes(ComponentManager* componentManager)
    : componentManager(componentManager), showComponents(false) {
    for (const auto& product : this->componentManager->getInstTypes()) {
        std::string& choice = choiceFor(product->id);
        // A product is registered with its first type, never without one.
        choice = product->types.empty() ? std::string() : product->types.front().names.front();
    }
}

std::string& DlgInstTypes::choiceFor(const std::string& productId) {
    for (auto& entry : choices)
        if (entry.first == productId) return entry.second;
    choices.emplace_back(productId, std::string());
    return choices.back().second;
}

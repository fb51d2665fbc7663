#pragma once
// Collecting and running the stage actions of a sequence over the component
// tree: the actions of the components this run installs (or upgrades in
// part) and the build actions of each product, for the operation the
// product undergoes.
#include <string>

#include "installer/catalog/BootstrapperAction.h"

class ComponentManager;

namespace Bootstrapper {

// Appends the matching actions, sorted by sequence order (stable: component
// actions in walk order, then build actions by product id). The match's
// operation is left as given.
void getActionsSequence(const ComponentManager* manager, const SequenceMatch& match, actions_t& out);
// The "execute" actions of the sequence, then its "commit" or "rollback"
// actions by their outcome; the outcome of the first phase.
bool performStageActions(const ComponentManager* manager, const std::string& sequence);
// The "rollback" actions of "pkgs", after installing the packages failed.
bool performPkgsFailureActions(const ComponentManager* manager);

}  // namespace Bootstrapper

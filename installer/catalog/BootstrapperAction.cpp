// Stage actions: the base record, reading "action" elements and running a
// collected list. The command kind is in BootstrapperExecCmd.cpp.
#include "installer/catalog/BootstrapperAction.h"

#include "common/base/Log.h"
#include "common/base/StringUtils.h"
#include "installer/catalog/BootstrapperExecCmd.h"

namespace Bootstrapper {

// parseActions does not check attribute texts against these names. An action with an unknown
// sequence or stage is still stored, but a SequenceMatch built from these constants passes over
// it.
const char* const SEQ_PREP = "prep";
const char* const SEQ_PKGS = "pkgs";
const char* const SEQ_POST = "post";
const char* const SEQ_POST_PATCH = "post-patch";
const char* const OP_INSTALL = "install";
const char* const OP_REMOVE = "remove";
const char* const STAGE_EXECUTE = "execute";
const char* const STAGE_ROLLBACK = "rollback";
const char* const STAGE_COMMIT = "commit";

Action::Action(const std::string& sequence, const std::string& stage, int sequenceOrder,
               const std::string& operation, const std::string& parentName, bool critical)
    : sequence_(sequence),
      stage_(stage),
      sequenceOrder_(sequenceOrder),
      operation_(operation),
      parentName_(parentName),
      critical_(critical) {}

Action::~Action() = default;

void parseActions(const tinybind::element& bootstrapper, const std::string& parentName, owned_actions_t& out) {
    using tinybind::optionalAttribute;
    for (tinybind::child_iterator it(bootstrapper, "action"), end; it != end; ++it) {
        const tinybind::element e = *it;
        const std::string sequence = tinybind::requiredAttribute(e, "sequence");
        std::string stage = optionalAttribute(e, "stage");
        // The default depends on the attribute being absent, not on its text being empty: an
        // attribute written as "" does not become "execute". The operation below follows the same
        // rule.
        if (!e.node->Attribute("stage")) stage = STAGE_EXECUTE;
        // The number is only stored with the action; neither this loop nor runActions sorts by it.
        const int order = static_cast<int>(to_number(optionalAttribute(e, "sequence-order")));
        std::string operation = optionalAttribute(e, "operation");
        if (!e.node->Attribute("operation")) operation = OP_INSTALL;
        // Anything but exactly "false" keeps an action critical.
        const bool critical = optionalAttribute(e, "critical") != "false";
        // If this raises for a later element, the actions of the earlier ones are already in out
        // and stay there.
        const std::string command = tinybind::requiredAttribute(e, "exec-cmd");
        const std::string arch = optionalAttribute(e, "arch");
        Log(3) << " add action sequence: " << sequence << ", sequence_order:" << order << ", operation:" << operation
               << ", stage:" << stage << ", exec_cmd: " << command;
        // Each action has its own heap allocation, so the plain pointers in an actions_t stay
        // valid when this vector grows, as long as its owner keeps the elements.
        out.push_back(std::unique_ptr<Action>(
            new Action_ExecCmd(sequence, stage, order, operation, parentName, critical, command, arch)));
    }
}

// The action runs before its critical flag is looked at, so a failing non-critical one is passed
// over. If the second of three fails and is not critical, the third still runs and the result is
// true. An empty list also gives true.
bool runActions(const actions_t& actions) {
    for (const Action* a : actions)
        if (!a->execute() && a->isCritical()) return false;
    return true;
}

}  // namespace Bootstrapper

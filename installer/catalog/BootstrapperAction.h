#pragma once
// Stage actions: shell commands a build file attaches to the steps of an
// installation ("prep" before the packages, "post" after them, "pkgs" when
// installing them failed, "post-patch" after a patch). Each runs in two
// phases: the "execute" actions of a sequence, then its "commit" actions
// when all critical ones succeeded or its "rollback" actions when one
// failed. The collection over the component tree and the two-phase run are
// in installer/components/BootstrapperStages.
//
// Ownership: parseActions hands the new actions to its caller, who keeps
// them for the whole run; builds, components and collected lists point at
// them without owning them. A clone belongs to whoever asked for it.
#include <memory>
#include <string>
#include <vector>

#include "common/system/tinybind.h"

namespace Bootstrapper {

// Sequences, stages and operations, compared exactly.
extern const char* const SEQ_PREP;        // "prep"
extern const char* const SEQ_PKGS;        // "pkgs"
extern const char* const SEQ_POST;        // "post"
extern const char* const SEQ_POST_PATCH;  // "post-patch"
extern const char* const OP_INSTALL;      // "install"
extern const char* const OP_REMOVE;       // "remove"
extern const char* const STAGE_EXECUTE;   // "execute"
extern const char* const STAGE_ROLLBACK;  // "rollback"
extern const char* const STAGE_COMMIT;    // "commit"

class Action {
public:
    Action(const std::string& sequence, const std::string& stage, int sequenceOrder, const std::string& operation,
           const std::string& parentName, bool critical);
    virtual ~Action();

    // True when the command succeeded.
    virtual bool execute() const = 0;
    virtual std::unique_ptr<Action> clone() const = 0;
    // Replaces every occurrence of `what` in the command by a reference to
    // an environment variable that carries `value` when the command runs:
    // the value comes from a catalog or a patch list, and the command runs
    // as root through /bin/sh, which never reads the value as shell text.
    virtual void replace(const std::string& what, const std::string& value) = 0;

    const std::string& getSequence() const { return sequence_; }
    const std::string& getStage() const { return stage_; }
    int getSequenceOrder() const { return sequenceOrder_; }
    const std::string& getOperation() const { return operation_; }
    const std::string& getParentName() const { return parentName_; }
    bool isCritical() const { return critical_; }

private:
    std::string sequence_;
    std::string stage_;
    int sequenceOrder_;
    std::string operation_;
    std::string parentName_;
    bool critical_;
};

typedef std::vector<std::unique_ptr<Action>> owned_actions_t;
// A collected list: pointers into actions kept elsewhere.
typedef std::vector<const Action*> actions_t;

// Which actions a run takes: sequence, stage and operation, each exactly.
struct SequenceMatch {
    SequenceMatch(const std::string& sequence, const std::string& stage) : sequence(sequence), stage(stage) {}
    bool matches(const Action& action) const {
        return action.getSequence() == sequence && action.getStage() == stage && action.getOperation() == operation;
    }
    std::string sequence;
    std::string stage;
    std::string operation;  // filled in while actions are collected
};

// One action per "action" child of a bootstrapper element, in document
// order, appended to out; parentName (a release or component id) is only
// shown in logs. A missing "sequence" or "exec-cmd" raises the XML layer's
// missing-attribute error, a "sequence-order" with other than digits and
// signs err_non_digit.
void parseActions(const tinybind::element& bootstrapper, const std::string& parentName, owned_actions_t& out);

// Runs the list in order; a failing critical action stops it with false.
// Errors of the command runner (a signal, a cancel) pass through.
bool runActions(const actions_t& actions);

}  // namespace Bootstrapper

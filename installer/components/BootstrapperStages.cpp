// The two-phase run of stage actions over the component tree. The actions
// themselves are in installer/catalog/BootstrapperAction.
#include "installer/components/BootstrapperStages.h"

#include <algorithm>
#include <map>

#include "common/base/Log.h"
#include "common/base/error.h"
#include "installer/catalog/Build.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ComponentManager.h"

namespace Bootstrapper {

namespace {

// Collects actions in two steps. The walk over the tree takes the actions of single components and
// notes one operation per product; addBuildActions() then uses these notes, so it must run after
// the walk. match_ is a private copy because its operation changes along the way.
class SequenceGetter : public ComponentManager::Visitor {
public:
    SequenceGetter(const SequenceMatch& match, actions_t& out) : match_(match), out_(out) {}

    void visit(CdComponent& c) override {
        // A component that was not requested still gets its install actions when it is already
        // installed and has upgraded packages, unless it is to be removed.
        const request_mode_t request = c.getRequestMode();
        const bool takes = request == REQ_INSTALL ||
                           (request != REQ_REMOVE && c.isInstalled() && c.getHasUpgradedPackages());
        if (takes && !c.getBootstrapperActions().empty()) {
            match_.operation = OP_INSTALL;
            Log(3) << c.getName() << ": get component specific actions for " << match_.sequence << "/"
                   << match_.stage << "/" << match_.operation;
            for (const Action* a : c.getBootstrapperActions())
                if (match_.matches(*a)) out_.push_back(a);
        }
        std::string& mark = marks_[c.getProductName()];
        // Install outranks remove whatever the visiting order: a product with one component
        // removed and another installed ends up as OP_INSTALL. If neither happens, the mark stays
        // empty.
        if (c.willBeInstalled())
            mark = OP_INSTALL;
        else if (c.willBeRemoved() && mark != OP_INSTALL)
            mark = OP_REMOVE;
    }

    // Build actions per product, for the operation its components undergo.
    void addBuildActions(const ComponentManager& manager) {
        for (const auto& m : marks_) {
            match_.operation = m.second;
            Log(3) << m.first << ": get build specific actions for " << match_.sequence << "/" << match_.stage << "/"
                   << match_.operation;
            const CdComponent* base = manager.getBaseComponent(m.first);
            if (!base) continue;
            for (const Action* a : base->getBuild()->bootstrapper_actions)
                if (match_.matches(*a)) out_.push_back(a);
        }
    }

private:
    SequenceMatch match_;
    actions_t& out_;
    std::map<std::string, std::string> marks_;  // product id -> operation
};

}  // namespace

void getActionsSequence(const ComponentManager* manager, const SequenceMatch& match, actions_t& out) {
    if (!manager) throw CD_INTERNAL_ERROR();
    actions_t collected;
    SequenceGetter getter(match, collected);
    manager->accept(getter);
    getter.addBuildActions(*manager);
    // The sort must be stable: actions of equal order keep the collected sequence, component
    // actions first and then build actions by product id.
    std::stable_sort(collected.begin(), collected.end(), [](const Action* a, const Action* b) {
        return a->getSequenceOrder() < b->getSequenceOrder();
    });
    // Appends, so what the caller already had in out stays in front and is not sorted in.
    out.insert(out.end(), collected.begin(), collected.end());
}

// Runs the execute stage, then commit if it succeeded or rollback if it failed. The actions are
// collected afresh for the second stage, with the list cleared first so that the execute actions
// do not run twice. The returned value is the outcome of the execute stage alone.
bool performStageActions(const ComponentManager* manager, const std::string& sequence) {
    SequenceMatch match(sequence, STAGE_EXECUTE);
    actions_t actions;
    getActionsSequence(manager, match, actions);
    const bool result = runActions(actions);
    match.stage = result ? STAGE_COMMIT : STAGE_ROLLBACK;
    actions.clear();
    getActionsSequence(manager, match, actions);
    runActions(actions);
    return result;
}

// Runs only the rollback stage of the package sequence; the result tells how those rollback
// actions went.
bool performPkgsFailureActions(const ComponentManager* manager) {
    actions_t actions;
    getActionsSequence(manager, SequenceMatch(SEQ_PKGS, STAGE_ROLLBACK), actions);
    return runActions(actions);
}

}  // namespace Bootstrapper

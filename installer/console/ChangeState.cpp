// The component change-state machine: the row tables, the seven states, the
// apply step that resolves a one-entry change set, and the confirmation of
// implicit changes. The components page (TextDlgComponents.cpp) calls
// toggleComponent and confirmImplicitChanges.
#include "installer/console/ChangeState.h"

#include <utility>
#include <vector>

#include <boost/algorithm/string/join.hpp>
#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/error.h"
#include "installer/catalog/Build.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ComponentsChangeset.h"
#include "installer/console/DlgComponents.h"

// Turns one toggle into a resolved and confirmed change of the component tree. The install mode
// picks a row and the status mark a position in it; create builds the state for that position or
// for the one a toggle leads to. Running an applying state sends a one-entry change set through
// apply, which resolves it, has its implicit changes confirmed and only then applies it. A
// component with nowhere to go gets the invalid state, whose run raises an error instead.
ChangeState::BaseInstantiator::~BaseInstantiator() = default;
ChangeState::~ChangeState() = default;

namespace {

// The six states that apply a request mode.
template <request_mode_t Mode>
class ChangeStateApplying : public ChangeState {
public:
    using ChangeState::ChangeState;
    bool run(ComponentManager& manager, UserQuestions& user) override { return apply(manager, user, Mode); }
};

// Requests the same mode as the not-installed and no-update states; what leaving means follows
// from the component's row.
class ChangeStateLeaveInstalled : public ChangeStateApplying<REQ_LEAVE> {
    using ChangeStateApplying::ChangeStateApplying;
};
class ChangeStateLeaveNotInstalled : public ChangeStateApplying<REQ_LEAVE> {
    using ChangeStateApplying::ChangeStateApplying;
};
class ChangeStateInstall : public ChangeStateApplying<REQ_INSTALL> {
    using ChangeStateApplying::ChangeStateApplying;
};
// An upgrade is requested as an install; the row, not the mode, tells the two apart.
class ChangeStateUpdate : public ChangeStateApplying<REQ_INSTALL> {
    using ChangeStateApplying::ChangeStateApplying;
};
class ChangeStateNoUpdate : public ChangeStateApplying<REQ_LEAVE> {
    using ChangeStateApplying::ChangeStateApplying;
};
class ChangeStateRemove : public ChangeStateApplying<REQ_REMOVE> {
    using ChangeStateApplying::ChangeStateApplying;
};

// Why the component cannot change; the tree is never touched.
class ChangeStateInvalid : public ChangeState {
public:
    using ChangeState::ChangeState;
    bool run(ComponentManager&, UserQuestions&) override {
        // Unavailability is tested first, so the removal checks below see only rows 0 to 2 with an
        // ordinary mark.
        if (row == 3 || mark == '!')
            throw error(error::C_REPOSITORY, error::R_NONE, error::S_STABLE, error::SP_MAYBE)
                << boost::format(msg(msgkey::err_comp_notavail)) % component->getFullName();
        // Reached when create skipped the removal entry and came back to the mark it started from.
        // Should the call return, control falls through to the internal error.
        if (!component->getBuild()->uninstall_support || (mark == '=' && !component->getUninstallSupport()))
            component->checkRemovalSupported(true);
        Log(2) << "Warning: components state machine reached ChangeStateInvalid with unrecognized state";
        throw CD_INTERNAL_ERROR();
    }
};

// Shared pointers, because filling a vector from a braced list copies its elements, which unique
// pointers do not allow.
typedef std::vector<std::pair<char, std::shared_ptr<const ChangeState::BaseInstantiator>>> row_table_t;

template <class State>
std::pair<char, std::shared_ptr<const ChangeState::BaseInstantiator>> entry(char mark) {
    return {mark, std::make_shared<ChangeState::Instantiator<State>>()};
}

// Rows 0 (up to date), 1 (upgradable) and 2 (not installed); the order is
// the order a toggle cycles through.
const std::vector<row_table_t>& rowTables() {
    static const std::vector<row_table_t> tables = {
        {entry<ChangeStateLeaveInstalled>('='), entry<ChangeStateRemove>('X')},
        {entry<ChangeStateUpdate>('*'), entry<ChangeStateNoUpdate>(' '), entry<ChangeStateRemove>('X')},
        {entry<ChangeStateLeaveNotInstalled>(' '), entry<ChangeStateInstall>('*')},
    };
    return tables;
}

std::string joined(const std::vector<std::string>& names) {
    return boost::algorithm::join(names, ", ");
}

}  // namespace

int ChangeState::rowOf(int installMode) {
    switch (installMode) {
        case CdComponent::MODE_UP2DATE: return 0;
        case CdComponent::MODE_UPGRADE: return 1;
        case CdComponent::MODE_INSTALL: return 2;
        default: return 3;
    }
}

// The mark is searched in the row's table, and a toggle steps on from there, wrapping at the end.
// In row 1, '*' leads to ' ', ' ' to 'X' and 'X' back to '*'; without removal support ' ' goes
// straight to '*'.
std::unique_ptr<ChangeState> ChangeState::create(int row, char mark, CdComponent* component, bool next) {
    if (mark == '!' || row < 0 || row > 2)
        return std::unique_ptr<ChangeState>(new ChangeStateInvalid(row, mark, component));
    const row_table_t& table = rowTables()[row];
    std::size_t i = 0;
    while (i < table.size() && table[i].first != mark) ++i;
    // A mark that the row does not list, such as '*' in row 0, means that mode and mark disagree.
    if (i == table.size()) throw CD_INTERNAL_ERROR();
    if (!next) return table[i].second->instantiate(row, mark, component);

    i = (i + 1) % table.size();
    if (table[i].first == 'X' && !component->removalSupported()) i = (i + 1) % table.size();
    // Skipping removal can lead back to the start: in row 0, '=' steps to 'X', skips it and lands
    // on '=' again, so there is no change to offer.
    if (table[i].first == mark)
        return std::unique_ptr<ChangeState>(new ChangeStateInvalid(row, mark, component));
    return table[i].second->instantiate(row, mark, component);
}

// The change set is local and reaches the tree only through applyChangeset, so both the error and
// the early return leave before anything is written.
bool ChangeState::apply(ComponentManager& manager, UserQuestions& user, request_mode_t mode) {
    ComponentsChangeset cs;
    cs.setRequestMode(component, mode);
    if (!manager.resolveComponents(&cs))
        throw error(error::C_DEPENDENCIES, error::R_NONE, error::S_STABLE, error::SP_MAYBE)
            << boost::format("Unable to change state for %s due to inter-component dependencies") %
                   component->getFullName();
    if (!confirmImplicitChanges(cs, user)) return false;
    manager.applyChangeset(cs);
    return true;
}

bool toggleComponent(ComponentManager& manager, CdComponent* component, UserQuestions& user) {
    if (!component) throw CD_INTERNAL_ERROR();
    const int row = ChangeState::rowOf(component->getInstallMode());
    std::unique_ptr<ChangeState> target;
    {
        // The current state serves as a check that the mark fits the row and as the source of the
        // arguments for the next one; it is destroyed before the target runs.
        const std::unique_ptr<ChangeState> current =
            ChangeState::create(row, component->getStatusMark(), component, false);
        target = ChangeState::create(current->row, current->mark, current->component, true);
    }
    return target->run(manager, user);
}

// The order matters: conflicts refuse outright, a set without implicit changes passes silently,
// denied removals refuse, and only what remains becomes a question.
bool confirmImplicitChanges(const ComponentsChangeset& cs, UserQuestions& user) {
    const std::vector<std::string> conflicts = cs.getConflicts();
    if (!conflicts.empty()) {
        user.tell(msg(msgkey::components_group_deny_conflict) + "\n" + joined(conflicts) + "\n" +
                  msg(msgkey::components_group_deny_conflict_suggestion) + "\n");
        return false;
    }

    const std::vector<std::string> installs = cs.getImplicitInstalls();
    const std::vector<std::string> removals = cs.getImplicitRemovals();
    const std::vector<std::string> leaves = cs.getImplicitLeaves();
    // The explicit changes were the user's own request, so without implicit ones there is nothing
    // to ask.
    if (installs.empty() && removals.empty() && leaves.empty()) return true;

    const std::vector<const CdComponent*> denied = cs.getDeniedRemovals();
    if (!denied.empty()) {
        std::vector<std::string> names;
        for (const CdComponent* c : denied) names.push_back(c->getDescription() + " (" + c->getName() + ")");
        user.tell(msg(msgkey::components_deny_implicit_remove) + "\n" + joined(names) + "\n");
        return false;
    }

    // The wording depends on how many components were asked for by name: one for a single toggle,
    // otherwise the group text.
    std::string question = msg(cs.getExplicitNames().size() == 1 ? msgkey::components_toggle_also
                                                                 : msgkey::components_group_toggle_also) +
                           "\n";
    if (!installs.empty()) question += msg(msgkey::components_install_also) + joined(installs) + "\n";
    if (!removals.empty()) question += msg(msgkey::components_remove_also) + joined(removals) + "\n";
    if (!leaves.empty()) question += msg(msgkey::components_unmark_also) + joined(leaves) + "\n";
    question += "\n" + msg(msgkey::components_install_remove_them);
    return user.ask(question);
}

// Defined here rather than with the rest of the model, so that the model's own source file does
// not depend on the state machine.
bool DlgComponents::toggle(CdComponent* component, UserQuestions& user) {
    return toggleComponent(*componentManager, component, user);
}

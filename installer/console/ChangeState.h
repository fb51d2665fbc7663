#pragma once
// The change-state machine behind one toggle of one component on the
// components page, and the confirmation of the implicit changes that a
// resolved change set drags along (also used by select-all and
// deselect-all).
//
// A toggle never writes the tree directly: the next state is worked out from
// the component's install mode (the row) and its status mark, tried as a
// one-entry change set, resolved, explained to the user when it touches other
// components, and applied only on consent. Every refusal leaves the tree as
// it was.
//
// States live for one toggle and are owned by whoever made them
// (std::unique_ptr); the row tables are built once per process and never
// change afterwards.
#include <memory>
#include <string>

#include "installer/components/RequestMode.h"
#include "installer/console/UserQuestions.h"

class CdComponent;
class ComponentManager;
class ComponentsChangeset;

// Explains a resolved change set's conflicts, denied removals and implicit
// changes; true when the change set may be applied (nothing implicit, or the
// user said yes).
bool confirmImplicitChanges(const ComponentsChangeset& cs, UserQuestions& user);

class ChangeState {
public:
    class BaseInstantiator {
    public:
        virtual ~BaseInstantiator();
        virtual std::unique_ptr<ChangeState> instantiate(int row, char mark,
                                                         CdComponent* component) const = 0;
    };
    template <class State>
    class Instantiator : public BaseInstantiator {
    public:
        std::unique_ptr<ChangeState> instantiate(int row, char mark, CdComponent* component) const override {
            return std::unique_ptr<ChangeState>(new State(row, mark, component));
        }
    };

    ChangeState(int row, char mark, CdComponent* component) : row(row), mark(mark), component(component) {}
    virtual ~ChangeState();

    // Applies the state's change; false when the user declined it. Refusals
    // and an unresolvable change raise an error.
    virtual bool run(ComponentManager& manager, UserQuestions& user) = 0;

    // The row of an install mode: 0 up to date, 1 upgradable, 2 not
    // installed, 3 anything else.
    static int rowOf(int installMode);
    // With next false, the state the component is in; with next true, the
    // one a toggle moves it to (the old mark kept in it).
    static std::unique_ptr<ChangeState> create(int row, char mark, CdComponent* component, bool next);

    const int row;
    const char mark;
    CdComponent* const component;

protected:
    bool apply(ComponentManager& manager, UserQuestions& user, request_mode_t mode);
};

// One toggle of the component through the machine; true when applied.
bool toggleComponent(ComponentManager& manager, CdComponent* component, UserQuestions& user);

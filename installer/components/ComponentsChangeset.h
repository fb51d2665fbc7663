#pragma once
// A request for changes to the component tree: a request mode for some
// components, the names the user asked for (explicit) and the names the
// resolver found in conflict. Every selection is written into a change set
// first; the resolver completes it and only then copies it into the
// components' own request modes.
//
// A change set owns none of its components; they must outlive it (the
// component manager keeps them for the run). Entries are ordered by the
// components' creation, so its dump and lists come out the same in every run.
// The two name sets work by name: components of different products that
// share a name share their explicit and conflict marks.
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/base/checked_pointer.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/RequestMode.h"

class ComponentsChangeset {
public:
    typedef std::map<const CdComponent*, request_mode_t, CdComponentOrder> modes_t;
    typedef std::set<std::string> names_t;

    class MarkComponentsByName;

    ComponentsChangeset();
    ~ComponentsChangeset();

    // The given change set, else the process-wide one: always empty, so its
    // answers come from the components' own state.
    static const ComponentsChangeset* current(const ComponentsChangeset* cs = nullptr);

    // Writes the entry (inserting it when absent); with explicitName the
    // component's name also becomes explicit.
    void mark(const CdComponent* component, request_mode_t mode, bool explicitName = false);
    void setRequestMode(const CdComponent* component, request_mode_t mode) { mark(component, mode, false); }
    void addExplicit(const std::string& name) { explicitNames_.insert(name); }
    void addConflicting(const std::string& name) { conflictingNames_.insert(name); }

    // REQ_UNSPECIFIED for a component without entry.
    request_mode_t getRequestMode(const CdComponent* component) const;
    bool hasEntry(const CdComponent* component) const { return modes_.count(component) != 0; }
    // False for a null component.
    bool isExplicit(const CdComponent* component) const;
    bool isConflicting(const CdComponent* component) const;

    // The entry's answer where there is one, else the component's own state.
    // A null component is an internal error, and so is the install mode of
    // one not checked yet where the answer depends on it.
    bool isMarkedForInstall(const CdComponent* component) const;
    // respectDenial: a component that denies implicit removal counts only
    // when the user named it.
    bool isMarkedForRemove(const CdComponent* component, bool respectDenial) const;
    bool willBeInstalled(const CdComponent* component) const;
    bool willBeInstalledNew(const CdComponent* component) const;
    bool willBeInstalledOlder(const CdComponent* component) const;
    bool willBeNotInstalled(const CdComponent* component) const;

    // The conflicting names, sorted.
    std::vector<std::string> getConflicts() const;
    // Removals of components that deny implicit removal and were not named,
    // in entry order.
    std::vector<const CdComponent*> getDeniedRemovals() const;
    // Names of the entries with that mode, sorted; equal names of different
    // components all appear.
    std::vector<std::string> getNames(request_mode_t mode) const;
    std::vector<std::string> getRemovals() const { return getNames(REQ_REMOVE); }
    std::vector<std::string> getInstalls() const { return getNames(REQ_INSTALL); }
    std::vector<std::string> getLeaves() const { return getNames(REQ_LEAVE); }
    // The same minus the explicit names (one equal element per name).
    std::vector<std::string> getImplicitRemovals() const;
    std::vector<std::string> getImplicitInstalls() const;
    std::vector<std::string> getImplicitLeaves() const;
    bool hasImplicitChanges() const;

    bool empty() const { return modes_.empty(); }
    std::size_t size() const { return modes_.size(); }
    // The entries in the components' creation order (a sorted copy).
    modes_t getRequestModes() const;
    names_t getExplicitNames() const { return names_t(explicitNames_.begin(), explicitNames_.end()); }
    names_t getConflictingNames() const { return names_t(conflictingNames_.begin(), conflictingNames_.end()); }

private:
    std::vector<std::string> implicitNames(request_mode_t mode) const;

    // Hashed, not ordered: every walk of the tree asks for each component,
    // so a lookup must not grow with the tree.
    std::unordered_map<const CdComponent*, request_mode_t> modes_;
    std::unordered_set<std::string> explicitNames_;
    std::unordered_set<std::string> conflictingNames_;
};

// "ComponentsChangeset[ !+prod/a, =prod/b (conflict) ] (! is explicit, = is
// leave, + is install, ~ is remove)"
std::ostream& operator<<(std::ostream& os, const ComponentsChangeset& cs);

// Marks the components named in a list, walking the tree with the manager's
// accept: a name marks the first node the walk reaches with it, and a radio
// group is met before its members, so a group named like one of its members
// takes the name. Names never met are logged when the walk ends and, with
// strict set, raised as a user error.
class ComponentsChangeset::MarkComponentsByName : public ComponentManager::Visitor {
public:
    // product: only nodes of that product ("" for every product). strict:
    // names not found are an error, not a warning (the options' strict flag).
    MarkComponentsByName(ComponentsChangeset* cs, const std::string& product,
                         const std::vector<std::string>& names, request_mode_t mode, bool explicitName,
                         bool strict);
    ~MarkComponentsByName() override;

    void visit(CdComponent& component) override;
    void enterRadioGroup(CdRadioGroup& group) override;
    void finish() override;

    // The names not met so far, sorted.
    std::set<std::string> getNamesLeft() const { return std::set<std::string>(names_.begin(), names_.end()); }

private:
    bool takeName(const CdCompNode& node, const std::string& name);

    checked_pointer<ComponentsChangeset> cs_;
    std::string product_;
    request_mode_t mode_;
    bool explicit_;
    std::unordered_set<std::string> names_;
    bool strict_;
};

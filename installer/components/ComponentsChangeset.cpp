// The change set: its entries, what they say will happen to a component,
// the lists the front ends show, and its dump for the log. The visitor that
// marks components by name is in MarkComponentsByName.cpp.
#include "installer/components/ComponentsChangeset.h"

#include <algorithm>
#include <iterator>
#include <ostream>

#include "common/base/error.h"

// Keeps a table of request modes per component and answers from it what a run will do to each one.
// A query looks for an entry first, and without one it hands the question to the component's own
// state, so an empty change set gives the same answers as the tree itself. With an entry, the
// requested mode is combined with the component's install mode or installed state. The tables are
// hashed, so the functions that return lists, and the dump built on them, put the elements in
// order before anything leaves the class.
const char* request_mode_name(int mode) {
    switch (mode) {
    case REQ_UNSPECIFIED: return "REQ_UNSPECIFIED";
    case REQ_LEAVE: return "REQ_LEAVE";
    case REQ_INSTALL: return "REQ_INSTALL";
    case REQ_REMOVE: return "REQ_REMOVE";
    }
    return "REQ_UNKNOWN";
}

// REQ_UNSPECIFIED has no mark of its own and comes out as '?', like a value outside the
// enumeration.
char request_mode_mark(int mode) {
    switch (mode) {
    case REQ_LEAVE: return '=';
    case REQ_INSTALL: return '+';
    case REQ_REMOVE: return '~';
    }
    return '?';
}

namespace {

// The queries' precondition: a component, and for the answers that read the
// install mode, one whose mode has been checked (getInstallMode raises the
// internal error otherwise).
const CdComponent& given(const CdComponent* component) {
    if (!component) throw CD_INTERNAL_ERROR();
    return *component;
}

const CdComponent& checked(const CdComponent* component) {
    // Called only for the error it raises; the value is dropped. An unchecked component therefore
    // fails even where the entry alone would settle the answer, as with REQ_REMOVE.
    given(component).getInstallMode();
    return *component;
}

}  // namespace

ComponentsChangeset::ComponentsChangeset() = default;

ComponentsChangeset::~ComponentsChangeset() = default;

const ComponentsChangeset* ComponentsChangeset::current(const ComponentsChangeset* cs) {
    // Nothing ever writes into it; it only lets "no change set" answer from
    // the components' own state through the same queries.
    static const ComponentsChangeset processWide;
    return cs ? cs : &processWide;
}

void ComponentsChangeset::mark(const CdComponent* component, request_mode_t mode, bool explicitName) {
    // given raises on null before the table is touched. Marking a component again overwrites its
    // mode.
    modes_[&given(component)] = mode;
    // A later mark without the flag leaves an earlier explicit name in place.
    if (explicitName) explicitNames_.insert(component->getName());
}

request_mode_t ComponentsChangeset::getRequestMode(const CdComponent* component) const {
    auto it = modes_.find(component);
    // An entry holding REQ_UNSPECIFIED looks the same here as no entry; hasEntry tells them apart.
    return it == modes_.end() ? REQ_UNSPECIFIED : it->second;
}

bool ComponentsChangeset::isExplicit(const CdComponent* component) const {
    return component && explicitNames_.count(component->getName()) != 0;
}

bool ComponentsChangeset::isConflicting(const CdComponent* component) const {
    return component && conflictingNames_.count(component->getName()) != 0;
}

bool ComponentsChangeset::isMarkedForInstall(const CdComponent* component) const {
    const CdComponent& c = given(component);
    auto it = modes_.find(component);
    // The component's own request counts only without an entry: one requested for install but
    // entered as REQ_LEAVE answers false.
    if (it == modes_.end()) return c.getRequestMode() == REQ_INSTALL;
    return it->second == REQ_INSTALL;
}

bool ComponentsChangeset::isMarkedForRemove(const CdComponent* component, bool respectDenial) const {
    const CdComponent& c = given(component);
    auto it = modes_.find(component);
    if (it == modes_.end()) return c.getRequestMode() == REQ_REMOVE;
    if (it->second != REQ_REMOVE) return false;
    // With a REQ_REMOVE entry on a denying component the user did not name, the answer is false
    // when respectDenial is set and true when it is not.
    if (respectDenial && c.isDenyImplicitRemoval()) return isExplicit(component);
    return true;
}

bool ComponentsChangeset::willBeInstalled(const CdComponent* component) const {
    const CdComponent& c = checked(component);
    auto it = modes_.find(component);
    if (it == modes_.end()) return c.willBeInstalled();
    switch (it->second) {
    case REQ_LEAVE: return c.isInstalled();
    case REQ_INSTALL: return c.getInstallMode() != CdComponent::MODE_ERROR;
    default: return false;
    }
}

bool ComponentsChangeset::willBeInstalledNew(const CdComponent* component) const {
    const CdComponent& c = checked(component);
    auto it = modes_.find(component);
    if (it == modes_.end()) return c.willBeInstalledNew();
    switch (it->second) {
    // Left alone, a component ends up new only if it is already up to date; one with an upgrade
    // pending is reported by willBeInstalledOlder instead.
    case REQ_LEAVE: return c.getInstallMode() == CdComponent::MODE_UP2DATE;
    case REQ_INSTALL: return c.getInstallMode() != CdComponent::MODE_ERROR;
    default: return false;
    }
}

bool ComponentsChangeset::willBeInstalledOlder(const CdComponent* component) const {
    const CdComponent& c = checked(component);
    auto it = modes_.find(component);
    if (it == modes_.end()) return c.willBeInstalledOlder();
    return it->second == REQ_LEAVE && c.getInstallMode() == CdComponent::MODE_UPGRADE;
}

// Not the exact opposite of willBeInstalled: for an install entry in MODE_ERROR both answer false.
bool ComponentsChangeset::willBeNotInstalled(const CdComponent* component) const {
    const CdComponent& c = checked(component);
    auto it = modes_.find(component);
    if (it == modes_.end()) return c.willBeNotInstalled();
    switch (it->second) {
    case REQ_LEAVE: return !c.isInstalled();
    case REQ_REMOVE: return true;
    default: return false;
    }
}

ComponentsChangeset::modes_t ComponentsChangeset::getRequestModes() const {
    // The map's CdComponentOrder does the sorting as the entries are copied in.
    return modes_t(modes_.begin(), modes_.end());
}

std::vector<std::string> ComponentsChangeset::getConflicts() const {
    std::vector<std::string> out(conflictingNames_.begin(), conflictingNames_.end());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<const CdComponent*> ComponentsChangeset::getDeniedRemovals() const {
    std::vector<const CdComponent*> out;
    // Walks the ordered copy, since modes_ itself has no repeatable order.
    for (const auto& entry : getRequestModes())
        if (entry.second == REQ_REMOVE && entry.first->isDenyImplicitRemoval() && !isExplicit(entry.first))
            out.push_back(entry.first);
    return out;
}

std::vector<std::string> ComponentsChangeset::getNames(request_mode_t mode) const {
    std::vector<std::string> out;
    for (const auto& entry : modes_)
        if (entry.second == mode) out.push_back(entry.first->getName());
    // implicitNames also depends on this sort, because set_difference needs both ranges ordered.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> ComponentsChangeset::implicitNames(request_mode_t mode) const {
    // A difference of sorted lists: an explicit name takes away one of
    // equal names of different components, not all of them.
    const std::vector<std::string> all = getNames(mode);
    const names_t explicitNames = getExplicitNames();
    std::vector<std::string> out;
    // With all = a, a, b and the explicit name a, the result is a, b. Explicit names that have no
    // entry in this mode are skipped.
    std::set_difference(all.begin(), all.end(), explicitNames.begin(), explicitNames.end(),
                        std::back_inserter(out));
    return out;
}

std::vector<std::string> ComponentsChangeset::getImplicitRemovals() const { return implicitNames(REQ_REMOVE); }

std::vector<std::string> ComponentsChangeset::getImplicitInstalls() const { return implicitNames(REQ_INSTALL); }

std::vector<std::string> ComponentsChangeset::getImplicitLeaves() const { return implicitNames(REQ_LEAVE); }

bool ComponentsChangeset::hasImplicitChanges() const {
    return !getImplicitRemovals().empty() || !getImplicitInstalls().empty() || !getImplicitLeaves().empty();
}

std::ostream& operator<<(std::ostream& os, const ComponentsChangeset& cs) {
    os << "ComponentsChangeset[";
    bool first = true;
    for (const auto& entry : cs.getRequestModes()) {
        const CdComponent* c = entry.first;
        // The blank goes before each entry, so an empty change set prints as "ComponentsChangeset[
        // ]" followed by the legend.
        os << (first ? " " : ", ");
        first = false;
        if (cs.isExplicit(c)) os << '!';
        os << request_mode_mark(entry.second) << c->getProductName() << '/' << c->getName();
        if (cs.isConflicting(c)) os << " (conflict)";
    }
    return os << " ] (! is explicit, = is leave, + is install, ~ is remove)";
}

// A radio group: which member is selected or default, and the pruning of the
// members an installed one may not be switched to.
#include "installer/components/CdRadioGroup.h"

#include <algorithm>

#include "common/base/Log.h"
#include "common/base/error.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ComponentsChangeset.h"

CdRadioGroup::CdRadioGroup(const std::string& name, const std::string& description, std::shared_ptr<Build> build)
    : CdGroup(name, description, std::move(build)) {}

// The comparison with this matters because a member may since have been added to another group,
// whose back reference must survive.
CdRadioGroup::~CdRadioGroup() {
    Log(3) << "DEBUG: ~CdRadioGroup: " << getName() << " (" << static_cast<const void*>(this) << ")";
    // Members may outlive the group (the manager keeps them); they must not
    // keep pointing at it.
    for (const auto& member : members_)
        if (member->getRadioGroup().get() == this) member->setRadioGroup(nullptr);
}

char CdRadioGroup::getStatusMark() const { return isAnySelected(nullptr) ? '*' : ' '; }

// The new back reference replaces an earlier one, but the earlier group keeps the component in its
// own list. Duplicates are not filtered out.
void CdRadioGroup::addComponent(const std::shared_ptr<CdComponent>& component) {
    if (!component) throw CD_INTERNAL_ERROR();
    members_.push_back(component);
    component->setRadioGroup(this);
}

// Adding a rule does not switch the rules on; drop_not_allowed_switches ignores them until
// setHasSwitchRules(true) is called.
void CdRadioGroup::addSwitch(const std::string& from, const std::string& to) {
    switchRules_.emplace_back(from, to);
}

// When several members will be installed, the one added first wins.
CdComponent* CdRadioGroup::getSelected(const ComponentsChangeset* cs) const {
    cs = ComponentsChangeset::current(cs);
    for (const auto& member : members_)
        if (!member->isLegacy() && cs->willBeInstalled(member.get())) return member.get();
    return nullptr;
}

bool CdRadioGroup::isAnySelected(const ComponentsChangeset* cs) const { return getSelected(cs) != nullptr; }

// A default name that belongs to a legacy member, or to none, falls back to the first non-legacy
// member. An empty group throws as well.
CdComponent* CdRadioGroup::getDefault() const {
    CdComponent* firstUsable = nullptr;
    for (const auto& member : members_) {
        if (member->isLegacy()) continue;
        if (member->getName() == defaultName_) return member.get();
        if (!firstUsable) firstUsable = member.get();
    }
    if (!firstUsable) throw CD_INTERNAL_ERROR();
    return firstUsable;
}

CdComponent* CdRadioGroup::getSelectedOrDefault(const ComponentsChangeset* cs) const {
    CdComponent* selected = getSelected(cs);
    return selected ? selected : getDefault();
}

// Rules work in one direction and by exact name: (a, b) does not allow b to a.
bool CdRadioGroup::switchAllowed(const std::string& from, const std::string& to) const {
    return std::find(switchRules_.begin(), switchRules_.end(), std::make_pair(from, to)) != switchRules_.end();
}

// This must run after the installed-state check, since isInstalled throws before it. Declared
// rules with an empty list drop every member but the installed one.
void CdRadioGroup::drop_not_allowed_switches() {
    if (!hasSwitchRules_) return;
    const CdComponent* installed = nullptr;
    for (const auto& member : members_)
        if (member->isInstalled()) {
            installed = member.get();
            break;
        }
    const std::string from = installed ? installed->getName() : std::string();
    Log(3) << "DEBUG: drop_not_allowed_switches: from=" << from;
    if (from.empty()) return;

    // Whether a member may stay depends only on its own name, so one pass
    // decides what repeated scans from the first member would.
    members_t kept;
    // With a installed, members a, b, c and the single rule (a, c), the pass keeps a and c and
    // drops b. The installed member needs no rule to itself.
    for (const auto& member : members_) {
        if (member.get() == installed) {
            kept.push_back(member);
            continue;
        }
        Log(3) << "DEBUG: drop_not_allowed_switches: to=" << member->getName();
        const bool allowed = switchAllowed(from, member->getName());
        Log(3) << "DEBUG: drop_not_allowed_switches: allowed=" << allowed;
        if (allowed) {
            kept.push_back(member);
            continue;
        }
        Log(3) << "DEBUG: drop_not_allowed_switches: erase component " << static_cast<const void*>(member.get())
               << " " << member->getName();
        // The reference is cleared while members_ still owns the member; after the swap the
        // group's share is released, which may be the last.
        member->setRadioGroup(nullptr);
    }
    members_.swap(kept);
}

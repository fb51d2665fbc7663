#pragma once
// Components of which one is meant to be installed, with a default member
// and the switch rules that say to which members an installed one may be
// changed.
//
// The group shares ownership of its members and sets each member's back
// reference to itself; a member that leaves the group (switch rules, or the
// group's own end) has the back reference cleared, so no member ever points
// at a group that is gone.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "installer/components/CdGroup.h"

class CdComponent;
class ComponentsChangeset;

class CdRadioGroup : public CdGroup {
public:
    typedef std::vector<std::shared_ptr<CdComponent>> members_t;
    typedef std::vector<std::pair<std::string, std::string>> switch_rules_t;  // (from, to)

    CdRadioGroup(const std::string& name, const std::string& description, std::shared_ptr<Build> build);
    ~CdRadioGroup() override;

    // "*" when a member is selected under the current change set, else " ".
    char getStatusMark() const override;
    bool empty() const override { return members_.empty(); }

    void addComponent(const std::shared_ptr<CdComponent>& component);
    void addSwitch(const std::string& from, const std::string& to);
    const members_t& getMembers() const { return members_; }
    const switch_rules_t& getSwitchRules() const { return switchRules_; }

    // Set by the build loader: the member the catalog marks as default ("" for
    // none) and whether the group declares switch rules at all.
    void setDefaultName(const std::string& name) { defaultName_ = name; }
    const std::string& getDefaultName() const { return defaultName_; }
    void setHasSwitchRules(bool v) { hasSwitchRules_ = v; }
    bool hasSwitchRules() const { return hasSwitchRules_; }

    // Legacy members are never selected and never the default. A null change
    // set means the process-wide current one.
    //
    // The first member that will be installed under cs; null when none.
    CdComponent* getSelected(const ComponentsChangeset* cs = nullptr) const;
    bool isAnySelected(const ComponentsChangeset* cs = nullptr) const;
    // The member named as default, else the first member; an internal error
    // when every member is legacy.
    CdComponent* getDefault() const;
    CdComponent* getSelectedOrDefault(const ComponentsChangeset* cs = nullptr) const;

    // With switch rules declared, drops every member that the installed
    // member may not be switched to; nothing when no member is installed.
    void drop_not_allowed_switches();

private:
    bool switchAllowed(const std::string& from, const std::string& to) const;

    members_t members_;
    std::string defaultName_;
    switch_rules_t switchRules_;
    bool hasSwitchRules_ = false;
};

#pragma once
// A setting with named branches of child settings: a choice (a boolean or an
// enumeration) carries further settings that apply only while it holds one
// particular value. A branch applies when the setting's value equals its
// name.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "installer/components/Param.h"

class SubParams : public Param {
public:
    using branch_t = std::vector<std::shared_ptr<Param>>;

    SubParams(CdComponent* owner, const std::string& id);

    // Not set while it holds no value of its own; holding the name of a
    // branch, set only when every child of that branch is set.
    bool isSet() const override;

    // In ascending name order.
    std::vector<std::string> getBranchNames() const;
    bool hasBranch(const std::string& name) const { return branches_.count(name) != 0; }
    // Appends the child, creating the branch when it is new.
    void addToBranch(const std::string& name, const std::shared_ptr<Param>& child);
    // A copy of the branch; an unknown name is an internal error.
    branch_t getBranch(const std::string& name) const;

private:
    std::map<std::string, branch_t> branches_;
};

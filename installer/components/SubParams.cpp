// Branches of child settings under a choice.
#include "installer/components/SubParams.h"

#include "common/base/Log.h"
#include "common/base/error.h"

// Keeps child settings in a map from branch name to list, and lets the current value pick the list
// that counts. Only isSet looks at that choice; the branch methods work on whatever name they are
// given.
SubParams::SubParams(CdComponent* owner, const std::string& id) : Param(owner, id) {}

bool SubParams::isSet() const {
    if (isDefault()) return false;
    auto it = branches_.find(getValue());
    // A value that names no branch has no children to wait for, so having the value is enough.
    if (it == branches_.end()) return true;
    for (const auto& child : it->second)
        if (!child->isSet()) return false;
    return true;
}

std::vector<std::string> SubParams::getBranchNames() const {
    std::vector<std::string> names;
    for (const auto& b : branches_) names.push_back(b.first);
    return names;
}

void SubParams::addToBranch(const std::string& name, const std::shared_ptr<Param>& child) {
    branches_[name].push_back(child);
}

SubParams::branch_t SubParams::getBranch(const std::string& name) const {
    Log(3) << "DEBUG: SubParams::getBranch: br=" << name << ", param ID " << getId();
    auto it = branches_.find(name);
    if (it == branches_.end()) throw CD_INTERNAL_ERROR();
    return it->second;
}

// A sub group: its children, and the mark that sums them up.
#include "installer/components/CdSubGroup.h"

#include <set>

CdSubGroup::CdSubGroup(const std::string& name, const std::string& description, std::shared_ptr<Build> build)
    : CdGroup(name, description, std::move(build)) {}

CdSubGroup::~CdSubGroup() = default;

char CdSubGroup::getStatusMark() const {
    std::set<char> marks;
    for (const CdCompNodePtr& child : children_)
        if (child) marks.insert(child->getStatusMark());
    if (marks.empty()) return ' ';
    return marks.size() == 1 ? *marks.begin() : '.';
}

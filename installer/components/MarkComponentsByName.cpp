// Marking the components a user named (add and remove lists, installation
// types): a walk over the tree that takes each name at the first node that
// carries it, then reports the names it never met.
#include "installer/components/ComponentsChangeset.h"

#include <boost/algorithm/string/join.hpp>
#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/error.h"
#include "installer/components/CdComponent.h"
#include "installer/components/CdRadioGroup.h"

ComponentsChangeset::MarkComponentsByName::MarkComponentsByName(ComponentsChangeset* cs, const std::string& product,
                                                                const std::vector<std::string>& names,
                                                                request_mode_t mode, bool explicitName, bool strict)
    : cs_(cs), product_(product), mode_(mode), explicit_(explicitName), names_(names.begin(), names.end()),
      strict_(strict) {}

ComponentsChangeset::MarkComponentsByName::~MarkComponentsByName() = default;

// A node of another product never takes a name: a later node of the product
// asked for may carry it.
bool ComponentsChangeset::MarkComponentsByName::takeName(const CdCompNode& node, const std::string& name) {
    if (!product_.empty() && node.getProductName() != product_) return false;
    return names_.erase(name) != 0;
}

void ComponentsChangeset::MarkComponentsByName::visit(CdComponent& component) {
    if (takeName(component, component.getName())) cs_->mark(&component, mode_, explicit_);
}

void ComponentsChangeset::MarkComponentsByName::enterRadioGroup(CdRadioGroup& group) {
    if (!takeName(group, group.getName())) return;
    switch (mode_) {
    case REQ_LEAVE:
    case REQ_REMOVE:
        for (const auto& member : group.getMembers()) cs_->mark(member.get(), mode_, explicit_);
        break;
    case REQ_INSTALL:
        cs_->mark(group.getSelectedOrDefault(cs_.get()), mode_, explicit_);
        break;
    default:
        break;
    }
}

void ComponentsChangeset::MarkComponentsByName::finish() {
    if (names_.empty()) return;
    const std::set<std::string> left = getNamesLeft();
    if (product_.empty())
        Log(2) << "Warning: the following component(s) were not found: " << left;
    else
        Log(2) << "Warning: the following component(s) were not found in product " << product_ << ": " << left;
    if (!strict_) return;

    const std::string list = boost::algorithm::join(left, ", ");
    error e(error::C_USER, error::R_NONE, error::S_STABLE, error::SP_MAYBE);
    if (product_.empty())
        e << boost::format(msg(msgkey::err_comps_not_found) + msg(msgkey::err_comps_not_found_use_list)) % list;
    else
        e << boost::format(msg(msgkey::err_comps_not_found_in_prod) + msg(msgkey::err_comps_not_found_use_list)) % product_ %
                 list;
    throw e;
}

// The component manager: its registry of components, the walk, the base
// component, the small queries (each a local visitor) and the tree edit that
// replaces or removes a shrunken radio group.
#include "installer/components/ComponentManager.h"

#include <set>
#include <sstream>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/checked_pointer.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/Release.h"
#include "installer/components/CdComponent.h"
#include "installer/components/CdRadioGroup.h"
#include "installer/components/CdSubGroup.h"
#include "installer/components/ComponentsChangeset.h"

// Keeps the component tree together with a registry that owns the components found in it, and
// answers questions about the selection by walking the tree. A node passes through addNode into
// both; from then on lookups by name or pointer use the registry's indexes, while queries run a
// small visitor through accept and read its result afterwards. The three registry containers must
// change together: registryIndex_ holds positions in registry_, and byName_ holds plain pointers
// kept valid by it. Tree edits change the roots and the children of sub groups but leave the
// registry alone. Renames have to go through renameComponent, or the name index goes stale.
void ComponentManager::Visitor::enterRadioGroup(CdRadioGroup&) {}
void ComponentManager::Visitor::enterSubGroup(CdSubGroup&) {}
void ComponentManager::Visitor::leaveSubGroup(CdSubGroup&) {}
void ComponentManager::Visitor::leaveRadioGroup(CdRadioGroup&) {}
void ComponentManager::Visitor::finish() {}
ComponentManager::Visitor::~Visitor() = default;

ComponentManager::ComponentManager() = default;

ComponentManager::~ComponentManager() = default;

void ComponentManager::addNode(const CdCompNodePtr& node) {
    // Tested before anything is stored, so a refused call leaves both the roots and the registry
    // as they were.
    if (!node) throw CD_INTERNAL_ERROR();
    roots_.push_back(node);
    registerNode(node);
}

// Descends to the components below the node. Groups themselves are not registered, and a node of
// another kind is passed over here, although dispatch raises an error when a walk meets it.
void ComponentManager::registerNode(const CdCompNodePtr& node) {
    if (auto component = std::dynamic_pointer_cast<CdComponent>(node)) {
        registerComponent(component);
    } else if (auto group = std::dynamic_pointer_cast<CdRadioGroup>(node)) {
        for (const auto& member : group->getMembers()) registerComponent(member);
    } else if (auto sub = std::dynamic_pointer_cast<CdSubGroup>(node)) {
        for (const auto& child : sub->getChildren())
            if (child) registerNode(child);
    }
}

void ComponentManager::registerComponent(const std::shared_ptr<CdComponent>& component) {
    // The index stored is the current size, which is the position the push_back below fills: with
    // two components registered, the third gets 2. A component reached again through a second
    // group fails the emplace and is left as it is, so it has one position and one entry in the
    // name index.
    if (!registryIndex_.emplace(component.get(), registry_.size()).second) return;
    registry_.push_back(component);
    byName_[component->getName()].push_back(component.get());
}

// Looks up by address only and does not dereference the argument, so asking about a null or
// unregistered pointer just gives an empty result.
std::shared_ptr<CdComponent> ComponentManager::ownerOf(const CdComponent* component) const {
    auto it = registryIndex_.find(component);
    return it == registryIndex_.end() ? std::shared_ptr<CdComponent>() : registry_[it->second];
}

// Returns a copy of the list, so a caller may rename components while going through the result.
std::vector<CdComponent*> ComponentManager::findComponents(const std::string& name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? std::vector<CdComponent*>() : it->second;
}

CdComponent* ComponentManager::findComponent(const std::string& product, const std::string& name) const {
    auto it = byName_.find(name);
    if (it == byName_.end()) return nullptr;
    // The list is in registration order, so among several matches the component registered first
    // is returned.
    for (CdComponent* component : it->second)
        if (product.empty() || component->getProductName() == product) return component;
    return nullptr;
}

void ComponentManager::renameComponent(CdComponent* component, const std::string& name) {
    if (!component) throw CD_INTERNAL_ERROR();
    // The old entry has to be taken out before setName, because the component's current name is
    // the key it is filed under.
    auto it = byName_.find(component->getName());
    if (it != byName_.end()) {
        auto& list = it->second;
        for (auto pos = list.begin(); pos != list.end(); ++pos)
            if (*pos == component) {
                list.erase(pos);
                break;
            }
        // A name that nobody bears any more loses its key; `list` refers into that entry and must
        // not be used after this.
        if (list.empty()) byName_.erase(it);
    }
    component->setName(name);
    // A component that was not registered still gets its new name but does not enter the index.
    if (registryIndex_.count(component)) {
        // Keep registration order within the new name's list.
        auto& list = byName_[name];
        // Steps past the components registered earlier. If the list holds registry positions 1 and
        // 7 and the renamed component has position 4, it goes between them.
        auto pos = list.begin();
        while (pos != list.end() && registryIndex_.at(*pos) < registryIndex_.at(component)) ++pos;
        list.insert(pos, component);
    }
}

// Finds the node's kind by dynamic casts and drives the matching visitor calls. It recurses only
// into sub groups, as radio groups hold components directly.
void ComponentManager::dispatch(const CdCompNodePtr& node, Visitor& visitor) const {
    CdCompNode* raw = node.get();
    if (auto component = dynamic_cast<CdComponent*>(raw)) {
        visitor.visit(*component);
    } else if (auto group = dynamic_cast<CdRadioGroup*>(raw)) {
        visitor.enterRadioGroup(*group);
        // Read the members afresh at each step: entering may have pruned them.
        for (std::size_t i = 0; i < group->getMembers().size(); ++i) {
            // The copied pointer keeps the member alive through its visit even if the visitor
            // takes it out of the group.
            std::shared_ptr<CdComponent> member = group->getMembers()[i];
            visitor.visit(*member);
        }
        visitor.leaveRadioGroup(*group);
    } else if (auto sub = dynamic_cast<CdSubGroup*>(raw)) {
        visitor.enterSubGroup(*sub);
        // The size is read again at each step, so children appended during the walk are visited
        // too.
        for (std::size_t i = 0; i < sub->getChildren().size(); ++i) {
            CdCompNodePtr child = sub->getChildren()[i];
            dispatch(child, visitor);
        }
        visitor.leaveSubGroup(*sub);
    } else {
        // A null node ends up here as well, since each cast of a null pointer gives null.
        throw CD_INTERNAL_ERROR();
    }
}

void ComponentManager::accept(Visitor& visitor) const {
    // By position and with a copy of each node's pointer: a visitor may start
    // a nested walk or append, and the node must live through its visit.
    for (std::size_t i = 0; i < roots_.size(); ++i) {
        CdCompNodePtr node = roots_[i];
        dispatch(node, visitor);
    }
    // Not reached when a visitor throws, so finish() must not be relied on for clean-up.
    visitor.finish();
}

CdComponent* ComponentManager::getBaseComponent(const std::string& product) const {
    if (roots_.empty())
        throw error(error::C_INTERNAL, error::R_NONE, error::S_STABLE, error::SP_NEED) << msg(msgkey::err_binf3_nocomps2);
    // Two passes, so that the name wins over the position: with roots "extra" and "base" the
    // result is "base", although "extra" comes first. Only when this pass finds nothing does the
    // next one settle for the first root component of the product.
    for (const CdCompNodePtr& node : roots_) {
        auto component = dynamic_cast<CdComponent*>(node.get());
        if (!component) continue;
        if (!product.empty() && component->getProductName() != product) continue;
        if (component->getName() == "base") return component;
    }
    for (const CdCompNodePtr& node : roots_) {
        auto component = dynamic_cast<CdComponent*>(node.get());
        if (component && (product.empty() || component->getProductName() == product)) return component;
    }
    throw CD_INTERNAL_ERROR();
}

void ComponentManager::markBaseComponent() {
    CdComponent* base = getBaseComponent();
    // The build is asked before any marking, so a base component whose build supports
    // uninstallation keeps the state it had.
    if (base->getBuild()->uninstall_support) return;
    base->markForInstall();
    base->markRequired();
}

namespace {

// The walk has no early exit, so the flag is only ever raised; a later component cannot reset it.
class IsAnySelected : public ComponentManager::Visitor {
public:
    void visit(CdComponent& c) override {
        if (c.getRequestMode() == REQ_INSTALL || c.getRequestMode() == REQ_REMOVE) result = true;
    }
    bool result = false;
};

// Starts from true and can only be lowered, so one component in any other mode decides the answer.
class IsAllInstalled : public ComponentManager::Visitor {
public:
    void visit(CdComponent& c) override {
        if (c.getInstallMode() != CdComponent::MODE_UP2DATE) result = false;
    }
    bool result = true;
};

// A component that stands in two groups is visited once for each, and so is listed twice here.
class Selection : public ComponentManager::Visitor {
public:
    void visit(CdComponent& c) override {
        if (c.getRequestMode() == REQ_INSTALL) result.push_back(c.getFullName());
    }
    std::vector<std::string> result;
};

class Checker : public ComponentManager::Visitor {
public:
    explicit Checker(const Release* release) : release_(release) {}
    void visit(CdComponent& c) override {
        // Releases are compared by address: the caller has to pass the very object the builds
        // point to, not an equal one.
        if (c.getRequestMode() == REQ_INSTALL && c.getBuild()->getParent().get() == release_) result = true;
    }
    bool result = false;

private:
    const Release* release_;
};

class JXTemplListToInstall : public ComponentManager::Visitor {
public:
    void visit(CdComponent& c) override {
        if (c.getRequestMode() == REQ_INSTALL) result.insert(c.getJXTemplates().begin(), c.getJXTemplates().end());
    }
    std::set<std::string> result;
};

class CurrentChanges : public ComponentManager::Visitor {
public:
    explicit CurrentChanges(ComponentsChangeset* cs) : cs_(cs) {}
    void visit(CdComponent& c) override {
        // Components in the error mode are left out before their pending state is looked at, so
        // they add nothing to the change set.
        if (c.getInstallMode() == CdComponent::MODE_ERROR) return;
        if (c.needInstallation())
            cs_->mark(&c, REQ_INSTALL, true);
        else if (c.willBeRemoved())
            cs_->mark(&c, REQ_REMOVE, true);
    }

private:
    checked_pointer<ComponentsChangeset> cs_;
};

// Gives log messages a way to tell apart groups that have the same name.
std::string address(const void* p) {
    std::ostringstream os;
    os << p;
    return os.str();
}

}  // namespace

bool ComponentManager::isAnySelected() const {
    IsAnySelected v;
    accept(v);
    return v.result;
}

bool ComponentManager::isAllInstalled() const {
    IsAllInstalled v;
    accept(v);
    return v.result;
}

std::vector<std::string> ComponentManager::getSelection() const {
    Selection v;
    accept(v);
    return v.result;
}

bool ComponentManager::isSelectedFromRelease(const Release* release) const {
    Checker v(release);
    accept(v);
    return v.result;
}

std::vector<std::string> ComponentManager::getJXTemplListToInstall() const {
    JXTemplListToInstall v;
    accept(v);
    return std::vector<std::string>(v.result.begin(), v.result.end());
}

void ComponentManager::getCurrentChanges(ComponentsChangeset* cs) const {
    CurrentChanges v(cs);
    accept(v);
}

void ComponentManager::markAdditionalPackagesForUpgrade(const cpkgs_t& packages) {
    {
        Log line(3);
        line << "DEBUG ComponentManager::markAdditionalPackagesForUpgrade: ";
        if (packages.empty()) line << "(empty)";
        for (const Package* p : packages) line << *p << " ";
    }
    additionalPackagesForUpgrade_.insert(additionalPackagesForUpgrade_.end(), packages.begin(), packages.end());
}

// Searches depth first and edits the vector the group is found in, which is why the nodes come in
// by reference. The first match ends the search, so a group standing in two places is changed in
// one of them.
void ComponentManager::find_and_edit(CdCompNodes& nodes, CdGroup* group, CdComponent* replacement) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // This copy keeps the group alive for the rest of the step, even when the tree gives up
        // its own pointer below.
        CdCompNodePtr node = nodes[i];
        auto asGroup = dynamic_cast<CdGroup*>(node.get());
        // The first half of the test matters for a null group: a component node casts to null as
        // well and would otherwise match it.
        if (asGroup && asGroup == group) {
            if (replacement) {
                Log(3) << "DEBUG: find_and_edit: replace " << group->getName() << " (" << address(group) << ") with "
                       << replacement->getName() << " (" << address(replacement) << ")";
                // The position takes the component's existing owner; a new
                // shared_ptr from the raw pointer would delete it twice.
                std::shared_ptr<CdComponent> owner = ownerOf(replacement);
                // A component that was not registered can still have an owner among the group's
                // members, so they are searched by address.
                if (!owner)
                    if (auto radio = dynamic_cast<CdRadioGroup*>(group))
                        for (const auto& member : radio->getMembers())
                            if (member.get() == replacement) owner = member;
                // Raised before the vector is touched, so the tree is unchanged when no owner
                // turns up.
                if (!owner) throw CD_INTERNAL_ERROR();
                nodes[i] = owner;
                // The component now stands on its own, and the group it pointed to may be
                // destroyed once the local copy goes.
                replacement->setRadioGroup(nullptr);
                for (std::size_t j = 0; j < nodes.size(); ++j)
                    if (dynamic_cast<CdGroup*>(nodes[j].get())) {
                        std::swap(nodes[i], nodes[j]);
                        break;
                    }
            } else {
                Log(3) << "DEBUG: find_and_edit: erase " << address(group);
                nodes.erase(nodes.begin() + i);
            }
            // Leaves all levels of the recursion at once, so no loop goes on over a vector whose
            // positions have just changed.
            throw done();
        }
        if (auto sub = dynamic_cast<CdSubGroup*>(node.get())) find_and_edit(sub->getChildren(), group, replacement);
    }
}

// Here the exception means success, and a normal return from the search means the group was not
// found. Other errors, such as a missing owner, pass through to the caller.
void ComponentManager::edit_components_tree_replace(CdGroup* group, CdComponent* component) {
    try {
        find_and_edit(roots_, group, component);
    } catch (const done&) {
        return;
    }
    Log(3) << "DEBUG: edit_components_tree_replace: " << address(group) << " not found!";
}

void ComponentManager::edit_components_tree_remove(CdGroup* group) {
    try {
        find_and_edit(roots_, group, nullptr);
    } catch (const done&) {
        return;
    }
    Log(3) << "DEBUG: edit_components_tree_remove: " << address(group) << " not found!";
}

#pragma once
// The component tree of the releases loaded in one run, and the hub through
// which the front ends read and change the selection.
//
// Ownership: the roots share ownership of the top-level nodes. Besides, every
// component reached from a node given to addNode (radio-group members and
// sub-group children included) is kept in a registry for the manager's
// lifetime: change sets, visitors and lists hold plain component pointers,
// and a component that leaves the tree (switch rules, tree edits) must stay
// valid for them. Tree edits move the registry's own shared pointers; a raw
// pointer is never turned into a second owner.
//
// Walks go through Visitor and accept. The manager is used by one thread at
// a time; walks may nest (a visitor may start another walk), but no walk may
// run while the tree is edited.
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/packages/Repository.h"
#include "installer/components/CdCompNode.h"
#include "installer/components/RequestMode.h"

class CdComponent;
class CdGroup;
class CdRadioGroup;
class CdSubGroup;
class ComponentsChangeset;
class Release;
namespace InstTypes {
struct product_t;
}

class ComponentManager {
public:
    class Visitor {
    public:
        virtual void visit(CdComponent& component) = 0;
        virtual void enterRadioGroup(CdRadioGroup& group);
        virtual void enterSubGroup(CdSubGroup& group);
        virtual void leaveSubGroup(CdSubGroup& group);
        virtual void leaveRadioGroup(CdRadioGroup& group);
        // Once, after the last node.
        virtual void finish();
        virtual ~Visitor();
    };

    // Thrown by the tree edit to leave its recursive search; never leaves the
    // manager.
    struct done {};

    typedef std::vector<std::shared_ptr<InstTypes::product_t>> inst_types_t;

    // Visitors of their own headers (SelectedCounter.h,
    // ShriveledRadioGroupsRemover.h).
    class SelectedCounter;
    class ShriveledRadioGroupsRemover;

    ComponentManager();
    ~ComponentManager();
    ComponentManager(const ComponentManager&) = delete;
    ComponentManager& operator=(const ComponentManager&) = delete;

    // Appends a top-level node and registers every component under it. A null
    // node is refused with an internal error.
    void addNode(const CdCompNodePtr& node);

    // Walks the roots in order: a component is visited; a radio group is
    // entered, its members visited (legacy ones too) and left; a sub group is
    // entered, its children dispatched depth first and left. finish() ends
    // the walk. Whatever the visitor raises passes through.
    void accept(Visitor& visitor) const;

    // The root component named "base" of the product (any product when the
    // name is empty), else the product's first root component. Empty roots
    // raise err_binf3_nocomps2; a product without root components an internal
    // error. Components inside groups are never the base component.
    CdComponent* getBaseComponent(const std::string& product = std::string()) const;
    // Makes the base component of any product mandatory unless its build
    // supports uninstallation.
    void markBaseComponent();

    // Some component's own request mode is REQ_INSTALL or REQ_REMOVE.
    bool isAnySelected() const;
    // Every component reads up2date (true for an empty tree).
    bool isAllInstalled() const;
    // "product/name" (or the bare name) of each component to install, in walk
    // order.
    std::vector<std::string> getSelection() const;
    // Some component to install comes from a build of that release.
    bool isSelectedFromRelease(const Release* release) const;
    // The container template names of the components to install, each once,
    // sorted.
    std::vector<std::string> getJXTemplListToInstall() const;
    // Writes the components' own pending changes into cs, as explicit
    // entries. A null cs raises the checked pointer's error.
    void getCurrentChanges(ComponentsChangeset* cs) const;

    // Logs the packages and appends them, duplicates included.
    void markAdditionalPackagesForUpgrade(const cpkgs_t& packages);

    // Puts the component where the group stands (a radio group replaced by
    // its last member), or takes the group out of the tree. The whole tree is
    // searched; a group that is not in it changes nothing and is only logged.
    void edit_components_tree_replace(CdGroup* group, CdComponent* component);
    void edit_components_tree_remove(CdGroup* group);

    // ---- selection marking

    // Sets the own request mode of the components of a node range (sub
    // groups through their children, a radio group through its selected or
    // default member; legacy components are passed over). Unavailable
    // components are never marked, required ones never left, and with
    // skipHidden hidden components only once shown as installed. product:
    // only nodes of that product ("" for all). A null node or a node of an
    // unknown kind raises an internal error; what was marked stays.
    void markComponents(CdCompNodes::const_iterator first, CdCompNodes::const_iterator last, request_mode_t mode,
                        const std::string& product, bool skipHidden);
    // The names of the components the target needs, directly or through
    // other needed ones, that are neither up to date nor marked for
    // installation yet.
    std::vector<std::string> getComponentsForCheckWith(const CdComponent* target) const;

    // ---- resolution

    // Completes the change set with what conflicts, requirements, hardwired
    // components and radio groups demand, and records the first conflict
    // left. Writes only the change set; false when it holds a conflict.
    bool resolveComponents(ComponentsChangeset* cs) const;
    // Copies a change set into the components' own request modes, each
    // product's entries under that product; the components' marking rules
    // may refuse with their errors.
    void applyChangeset(const ComponentsChangeset& cs);
    // Resolves and applies; a conflict raises a dependencies error and
    // changes no component.
    void resolveAndApply(ComponentsChangeset* cs);
    // One change, resolved and applied the same way.
    void changeComponentState(CdComponent* component, request_mode_t mode);
    // The components nobody selected whose build packages are in the list,
    // sorted by name.
    std::vector<std::string> needAlsoInstall(const cpkgs_t& packages) const;
    // The installed components whose key packages the list's removers take
    // away. With denied given, only those that deny implicit removal when
    // there are any (and *denied says so).
    std::vector<CdComponent*> needAlsoRemove(const cpkgs_t& packages, Repository& repository,
                                             bool* denied = nullptr) const;

    // ---- names

    // Every registered component of that name, in registration order: an
    // index, so finding a component by name never walks the tree.
    std::vector<CdComponent*> findComponents(const std::string& name) const;
    // The registered component with that name of that product (any product
    // when empty); null when none.
    CdComponent* findComponent(const std::string& product, const std::string& name) const;
    // Renames a registered component and keeps the name index in step.
    void renameComponent(CdComponent* component, const std::string& name);
    // The registry's owning pointer of a component; empty when the component
    // was never registered.
    std::shared_ptr<CdComponent> ownerOf(const CdComponent* component) const;

    CdCompNodes& getRoots() { return roots_; }
    const CdCompNodes& getRoots() const { return roots_; }
    // Removers the unattended driver adds for the packages its options
    // remove.
    cpkgs_t& getAdditionalPackages() { return additionalPackages_; }
    const cpkgs_t& getAdditionalPackages() const { return additionalPackages_; }
    cpkgs_t& getAdditionalPackagesForUpgrade() { return additionalPackagesForUpgrade_; }
    const cpkgs_t& getAdditionalPackagesForUpgrade() const { return additionalPackagesForUpgrade_; }
    // Kept here for the installation-type operations; the manager never
    // reads it.
    inst_types_t& getInstTypes() { return instTypes_; }
    const inst_types_t& getInstTypes() const { return instTypes_; }

private:
    void dispatch(const CdCompNodePtr& node, Visitor& visitor) const;
    void registerNode(const CdCompNodePtr& node);
    void registerComponent(const std::shared_ptr<CdComponent>& component);
    void find_and_edit(CdCompNodes& nodes, CdGroup* group, CdComponent* replacement);

    inst_types_t instTypes_;
    CdCompNodes roots_;
    cpkgs_t additionalPackages_;
    cpkgs_t additionalPackagesForUpgrade_;

    std::vector<std::shared_ptr<CdComponent>> registry_;
    std::unordered_map<const CdComponent*, std::size_t> registryIndex_;
    std::unordered_map<std::string, std::vector<CdComponent*>> byName_;
};

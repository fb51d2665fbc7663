#pragma once
// Marks installed components that have a newer version for upgrade: every
// such component, or those of the classes asked for; of a component outside
// those classes, only its packages of those classes are upgraded.
#include <string>
#include <vector>

#include "common/packages/Repository.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ComponentsChangeset.h"

class MarkComponentsForUpgrade : public ComponentManager::Visitor {
public:
    // classes: the class names asked for; empty for every upgradable
    // component.
    explicit MarkComponentsForUpgrade(const std::vector<std::string>& classes);
    ~MarkComponentsForUpgrade() override;

    void visit(CdComponent& component) override;
    // Resolves and applies what the walk collected, then hands the single
    // packages to the manager. A conflict raises the resolver's error and
    // no package is added.
    virtual void apply(ComponentManager& manager);

    const ComponentsChangeset& getChangeset() const { return cs_; }
    const cpkgs_t& getPackagesForUpgrade() const { return packages_; }

private:
    std::vector<std::string> classes_;
    ComponentsChangeset cs_;
    cpkgs_t packages_;
};

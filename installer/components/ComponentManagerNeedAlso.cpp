// ComponentManager, after package resolution: the components that nobody
// selected but whose packages the resolver added, and the installed
// components whose key packages the resolver removes.
#include "installer/components/ComponentManager.h"

#include <map>
#include <set>

#include "common/base/Log.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "installer/components/CdComponent.h"

namespace {

// Traces packages from the resolver's list back to the components they belong to. Both queries
// work in the same two steps: a visitor walks the tree once and files package names under their
// components, then the package list is looked up in that result, so the tree is not walked again
// for each package. The request modes are read during the walk, so the selection must be marked
// before the call. Nothing is kept between calls, and the components and the package list are left
// unchanged.
class NeedAlso : public ComponentManager::Visitor {
public:
    void visit(CdComponent& c) override {
        const bool selected = c.getRequestMode() == REQ_INSTALL;
        auto take = [&](const std::string& name) {
            // A package shared by a selected and an unselected component lands in both
            // collections, so the lookup must ask selectedNames first. Among unselected components
            // sharing a package, the one visited last gives the name.
            if (selected)
                selectedNames.insert(name);
            else
                otherNames[name] = c.getName();
        };
        for (const Package* p : c.getPackages())
            if (p) take(p->getName());
        for (const auto& section : c.getKeyPackages())
            for (const std::string& name : section.keypackage) take(name);
    }
    std::set<std::string> selectedNames;
    std::map<std::string, std::string> otherNames;  // package name -> component name
};

// Components already marked for removal are skipped, since their going is no news to the caller.
// If two installed components share a key package, the one visited last holds the entry.
class NeedAlsoRemove : public ComponentManager::Visitor {
public:
    void visit(CdComponent& c) override {
        if (!c.isInstalled() || c.getRequestMode() == REQ_REMOVE) return;
        for (const auto& section : c.getKeyPackages())
            for (const std::string& name : section.keypackage) keyNames[name] = &c;
    }
    std::map<std::string, CdComponent*> keyNames;
};

}  // namespace

std::vector<std::string> ComponentManager::needAlsoInstall(const cpkgs_t& packages) const {
    NeedAlso v;
    accept(v);
    std::vector<std::string> packageNames;
    std::set<std::string> components;
    for (const Package* p : packages) {
        // Packages of a selected component drop out here, even when an unselected component names
        // them too.
        if (!p || p->getType() != Package::T_BUILD || v.selectedNames.count(p->getName())) continue;
        auto it = v.otherNames.find(p->getName());
        if (it == v.otherNames.end()) continue;
        packageNames.push_back(p->getName());
        // The set merges and sorts: two packages that both lead to component "docs" yield "docs"
        // once, while the log below still names both packages.
        components.insert(it->second);
    }
    Log(2) << "The following packages from not selected components will be installed because they are required by "
              "other components' packages you selected for installation: "
           << packageNames;
    return std::vector<std::string>(components.begin(), components.end());
}

std::vector<CdComponent*> ComponentManager::needAlsoRemove(const cpkgs_t& packages, Repository& repository,
                                                           bool* denied) const {
    NeedAlsoRemove v;
    accept(v);
    // Ordered by CdComponentOrder and not by address, so the result does not depend on where the
    // components lie in memory.
    std::set<CdComponent*, CdComponentOrder> hits, deniedHits;
    auto hit = [&](const std::string& name) {
        auto it = v.keyNames.find(name);
        if (it == v.keyNames.end()) return;
        hits.insert(it->second);
        if (it->second->isDenyImplicitRemoval()) deniedHits.insert(it->second);
    };
    for (const Package* p : packages) {
        if (!p || p->getType() != Package::T_DUMMY) continue;
        // A remover is matched both ways: through the packages the repository relates to it, and
        // through the names it obsoletes itself. The sets absorb a component found by both.
        auto range = repository.getObsoletedBy(p);
        for (auto it = range.first; it != range.second; ++it) hit(it->second->getName());
        // The number of obsoletes is not asked for; the first empty pointer marks their end.
        for (std::size_t i = 0;; ++i) {
            DependencyPtr obsolete = p->getObsolete(i);
            if (!obsolete) break;
            hit(obsolete->getName());
        }
    }
    // Example: hits are A and B, and B denies implicit removal. With `denied` given, the result is
    // B alone and *denied becomes true; with a null `denied`, the result is A and B.
    const bool refuse = denied && !deniedHits.empty();
    if (denied) *denied = refuse;
    const auto& chosen = refuse ? deniedHits : hits;
    std::vector<CdComponent*> result(chosen.begin(), chosen.end());
    std::string list;
    for (const CdComponent* c : result)
        list += (list.empty() ? "" : ", ") + c->getDescription() + " (" + c->getName() + ")";
    Log line(2);
    line << "The following components should be removed due to packages dependencies: ";
    if (!list.empty()) line << list;
    return result;
}

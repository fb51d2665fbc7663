// Making group nodes from the build files' group entries.
#include "installer/components/ComponentGroups.h"

#include "common/base/Log.h"
#include "installer/catalog/Build.h"
#include "installer/components/CdComponent.h"
#include "installer/components/CdRadioGroup.h"
#include "installer/components/CdSubGroup.h"

namespace {

// The first loaded component of that name and product; marks it grouped.
std::shared_ptr<CdComponent> take(loaded_components_t& components, const std::string& name,
                                  const std::string& product) {
    // The scan does not pass over entries that are already grouped, so a second group naming the
    // same component gets the same shared pointer. When two loaded entries share name and product,
    // the first one in the list wins.
    for (auto& loaded : components) {
        if (loaded.component->getName() == name && loaded.component->getProductName() == product) {
            loaded.grouped = true;
            return loaded.component;
        }
    }
    return nullptr;
}

}  // namespace

// Calls itself for nested plain groups, handing down the same component list and build, so that at
// each depth names are matched against the one product and the `grouped` flags land in the
// caller's list.
CdCompNodePtr createComponentGroups(const BuildInfFile::group_t& entry, loaded_components_t& components,
                                    const std::shared_ptr<Build>& build) {
    const std::string product = productNameOfBuild(build.get());
    if (entry.radio) {
        auto group = std::make_shared<CdRadioGroup>(entry.name, entry.description, build);
        group->setDefaultName(entry.default_component);
        if (entry.switch_rules) {
            group->setHasSwitchRules(true);
            // The allow pairs are copied only when the entry has switch rules; without them an
            // allow list in the entry has no effect.
            for (const auto& rule : entry.allow) group->addSwitch(rule.first, rule.second);
        }
        for (const auto& name : entry.components) {
            if (auto c = take(components, name, product))
                group->addComponent(c);
            else
                Log(3) << "components group warning: unable to find specified component " << name << " for group "
                       << entry.name << ", ignore";
        }
        // A radio group holds components only; nested entries make no nodes.
        return group;
    }
    auto group = std::make_shared<CdSubGroup>(entry.name, entry.description, build);
    // Components go in before nested groups, which gives the children the order that walks and
    // displays later follow.
    for (const auto& name : entry.components) {
        if (auto c = take(components, name, product))
            group->addChild(c);
        else
            Log(3) << "Components grouping warning: unable to find component with name " << name << " for group '"
                   << entry.name << "'";
    }
    for (const auto& nested : entry.groups) group->addChild(createComponentGroups(nested, components, build));
    return group;
}

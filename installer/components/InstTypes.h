#pragma once
// Installation types: preset selections of a product's components ("Full",
// "Custom" and the build file's own), registered per product while the
// releases to install are loaded and looked up afterwards by product id and
// type name. The list is part of the run's ComponentManager.
#include <string>
#include <vector>

#include "installer/catalog/BuildInfFile.h"
#include "installer/components/ComponentManager.h"

class Build;

namespace InstTypes {

enum kind_t { KIND_LISTED = 0, KIND_FULL = 1, KIND_CUSTOM = 2 };

struct InstallType {
    // The first is shown; the lookup accepts any of them, in any case.
    std::vector<std::string> names;
    std::string description;
    int kind = KIND_LISTED;
    std::vector<std::string> components;  // for KIND_LISTED only
};

struct product_t {
    std::string id;
    std::string name;
    std::vector<InstallType> types;  // in order of registration

    // The first type with that name, case ignored; an empty or unknown name
    // raises an internal error.
    const InstallType& getInstallType(const std::string& name) const;
};

// Registers the type for the product of the build's release. A type without
// names, or a listed type without components, is an internal error.
void addInstallType(ComponentManager& manager, const Build& build, const InstallType& type);
// The same on a list of the manager's kind kept elsewhere (the build loader
// gathers the types of a walk and hands them over when it commits).
void addInstallType(ComponentManager::inst_types_t& list, const Build& build, const InstallType& type);
// The product's entry, or the end.
ComponentManager::inst_types_t::const_iterator findProduct(const ComponentManager& manager,
                                                           const std::string& id);
// The product's entry; a product without types raises an internal error.
product_t& getProduct(ComponentManager& manager, const std::string& id);
// The build file's types (entries, from the build's file once the loader
// dropped the components that do not fit) in file order, then "Full" unless
// one of them has exactly that name, then "Custom".
void addDefaultInstallTypes(ComponentManager& manager, const Build& build,
                            const std::vector<BuildInfFile::insttype_t>& entries);
void addDefaultInstallTypes(ComponentManager::inst_types_t& list, const Build& build,
                            const std::vector<BuildInfFile::insttype_t>& entries);

}  // namespace InstTypes

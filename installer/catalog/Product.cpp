#include "installer/catalog/Product.h"

#include "common/base/Log.h"
#include "common/packages/Repository.h"

Product::GetSystemPackage::~GetSystemPackage() = default;

std::string Product::GetPkgVerDirectlyFromSystem::operator()(const std::string& name) const {
    // The probe asks the package tool and leaves the repository as it was.
    return repository_ ? const_cast<Repository*>(repository_)->getPkgVersionFromSystemDirectly(name)
                       : std::string();
}

Product::Product(const std::string& id_, const std::string& name_, bool hidden_to_install_)
    : id(id_), name(name_), hidden_to_install(hidden_to_install_) {}

std::string Product::detectInstalledVersion(const GetSystemPackage& source) const {
    // Product files always name key packages; a catalog made of a single
    // build file may not, and such a product counts as not installed.
    if (!hasKeyPackages()) {
        Log(2) << "Product " << id << " has no key packages: taken as not installed";
        return std::string();
    }
    for (const names_t& list : keypackages_) {
        for (const std::string& package : list) {
            std::string version = source(package);
            if (!version.empty()) return version;
        }
    }
    return std::string();
}

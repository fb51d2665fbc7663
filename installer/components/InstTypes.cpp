// Installation types of the products being installed. Their messages are
// English literals: they name faults of the catalog or of the caller.
#include "installer/components/InstTypes.h"

#include <algorithm>
#include <cctype>

#include "common/base/Regexp.h"
#include "common/base/error.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"

namespace InstTypes {

namespace {

// The sizes are compared first because std::equal with three iterators reads as many characters
// from b as a has, which would run past the end of a shorter b. The casts matter too: toupper is
// undefined for a negative char other than EOF.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

const InstallType& product_t::getInstallType(const std::string& name) const {
    if (name.empty()) throw error::internalError() << "InstTypes data: tname is empty in request";
    // Types are tried in order of registration, so when two types share a name the earlier one
    // answers. The returned reference points into types and dangles once another type registered
    // for the same product makes that vector grow.
    for (const auto& t : types)
        for (const auto& n : t.names)
            if (sameIgnoringCase(n, name)) return t;
    throw error::internalError() << "InstTypes data: can't get install type from product: " << id << "/"
                                 << name;
}

void addInstallType(ComponentManager& manager, const Build& build, const InstallType& type) {
    addInstallType(manager.getInstTypes(), build, type);
}

// The checks come before the list is touched, so a refused type leaves no empty product entry
// behind. Builds of one product share a single entry, matched by exact id, and its name stays the
// one the first build brought.
void addInstallType(ComponentManager::inst_types_t& list, const Build& build, const InstallType& type) {
    if (type.names.empty()) throw CD_INTERNAL_ERROR();
    if (type.kind == KIND_LISTED && type.components.empty()) throw CD_INTERNAL_ERROR();
    const auto release = build.getParent();
    if (!release || !release->prod()) throw CD_INTERNAL_ERROR();
    const Product& product = *release->prod();
    auto it = std::find_if(list.begin(), list.end(), [&](const std::shared_ptr<product_t>& p) { return p->id == product.id; });
    if (it == list.end()) {
        auto entry = std::make_shared<product_t>();
        entry->id = product.id;
        entry->name = product.name;
        list.push_back(entry);
        // push_back may move the vector's storage and invalidate it, so the iterator is taken
        // afresh before use below.
        it = list.end() - 1;
    }
    (*it)->types.push_back(type);
}

ComponentManager::inst_types_t::const_iterator findProduct(const ComponentManager& manager, const std::string& id) {
    const auto& list = manager.getInstTypes();
    return std::find_if(list.begin(), list.end(), [&](const std::shared_ptr<product_t>& p) { return p->id == id; });
}

product_t& getProduct(ComponentManager& manager, const std::string& id) {
    auto it = findProduct(manager, id);
    if (it == manager.getInstTypes().end())
        throw error::internalError() << "InstTypes data: can't get product by id='" << id << "'";
    // The reference is to the object the shared_ptr holds, not to a slot of the list, so it
    // survives the list growing but not the entry's removal.
    return **it;
}

void addDefaultInstallTypes(ComponentManager& manager, const Build& build,
                            const std::vector<BuildInfFile::insttype_t>& entries) {
    addDefaultInstallTypes(manager.getInstTypes(), build, entries);
}

void addDefaultInstallTypes(ComponentManager::inst_types_t& list, const Build& build,
                            const std::vector<BuildInfFile::insttype_t>& entries) {
    bool hasFull = false;
    for (const auto& entry : entries) {
        InstallType type;
        type.names = split_comma_list(entry.name);
        type.description = entry.description;
        type.kind = KIND_LISTED;
        type.components.assign(entry.components.begin(), entry.components.end());
        // This match is exact while the lookup ignores case. An entry named "Full,Complete" sets
        // hasFull and only "Custom" is added after it; one named "full" does not, so the built-in
        // type is registered too, yet a request for "Full" still finds the file's entry, which
        // comes first.
        if (std::find(type.names.begin(), type.names.end(), "Full") != type.names.end()) hasFull = true;
        // An entry without names or components raises here, and the entries before it stay
        // registered in the list.
        addInstallType(list, build, type);
    }
    if (!hasFull) {
        InstallType full;
        full.names = {"Full"};
        full.description = "Install all components.";
        full.kind = KIND_FULL;
        addInstallType(list, build, full);
    }
    InstallType custom;
    custom.names = {"Custom"};
    custom.description = "Custom components selection. Recommended only for experienced users.";
    custom.kind = KIND_CUSTOM;
    addInstallType(list, build, custom);
}

}  // namespace InstTypes

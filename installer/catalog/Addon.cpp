/*
 * Keeps an addon's compatibility windows and decides whether the addon fits a given release.
 * addCompatible fills the list from version texts, and applicableTo later searches it by product
 * id and version, so at least one window must be added before the first query.
 */
#include "installer/catalog/Addon.h"

#include "common/base/Log.h"
#include "common/base/error.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"

Addon::Addon(const std::string& id_, const std::string& name_, const std::string& version_, bool lazy_)
    : id(id_), name(name_), version(version_), lazy(lazy_) {}

void Addon::addCompatible(const std::string& product_id, const std::string& from, const std::string& to) {
    Log(3) << "DEBUG: Addon::addCompatible: prod_id=" << product_id << ", from=" << from << ", to=" << to;
    try {
        // Both versions are parsed before the list grows, so a bad text leaves the earlier windows
        // untouched.
        compatible.push_back(compat_t{product_id, Version(from), Version(to)});
    } catch (error& e) {
        e.push(0, 0, 0, 0) << "Wrong addon's compat info: " << product_id << "  from " << from << " to " << to;
        throw;
    }
}

bool Addon::applicableTo(const Release* release) const {
    // An addon without windows raises an internal error here; it does not count as fitting nothing
    // or everything.
    if (compatible.empty() || !release) throw CD_INTERNAL_ERROR();
    const std::string& product_id = release->prod()->id;
    for (const compat_t& entry : compatible) {
        if (entry.product_id != product_id) continue;
        Log(3) << "Addon::applicableTo: release " << release->version << ", addon applicable from "
               << entry.from_version << " to " << entry.to_version;
        if (release->version < entry.from_version) {
            Log(3) << "DEBUG: Addon::applicableTo: version too low for " << id;
            // A miss only rules out this window, since a product may have several. With windows
            // 1.0 to 1.5 and 2.0 to 2.5, release 2.1 is too high for the first and accepted by the
            // second.
            continue;
        }
        if (release->version > entry.to_version) {
            Log(3) << "DEBUG: Addon::applicableTo: version too high for " << id;
            continue;
        }
        Log(3) << "DEBUG: Addon::applicableTo: merge addon " << id << " because it fit for release "
               << release->displayName();
        return true;
    }
    return false;
}

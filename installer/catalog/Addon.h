#pragma once
// An addon of the catalog: builds that may be attached to releases of other
// products within version windows.
#include <string>
#include <vector>

#include "common/packages/Version.h"
#include "installer/catalog/BuildList.h"

class Release;

class Addon {
public:
    struct compat_t {
        std::string product_id;
        Version from_version;
        Version to_version;
    };

    Addon(const std::string& id, const std::string& name, const std::string& version, bool lazy);

    // Appends a compatibility window; a version text that does not parse
    // raises, with a line naming the entry.
    void addCompatible(const std::string& product_id, const std::string& from, const std::string& to);
    // Whether the release's version lies in a window (both bounds inclusive)
    // of the release's product.
    bool applicableTo(const Release* release) const;

    std::string id;
    std::string name;
    std::string version;  // a text: addons are ordered by it only when read
    bool lazy;
    BuildList builds;
    std::vector<compat_t> compatible;
};

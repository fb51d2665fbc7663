#pragma once
// Catalogs for the web answers' tests: products written as catalog files
// and read by the real BuildManager, with the installed state of a
// repository of hand-made installed packages.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "installer/catalog/BuildManager.h"
#include "installer/catalog/Release.h"
#include "unit/catalog_support.h"

namespace webtest {

const std::string kDebianBuild =
    "<build os_name=\"Linux\" os_vendor=\"Debian\" os_version=\"12\" os_arch=\"x86_64\" config=\"b.inf3\"/>";
const std::string kCentOSBuild =
    "<build os_name=\"Linux\" os_vendor=\"CentOS\" os_version=\"7\" os_arch=\"x86_64\" config=\"c.inf3\"/>";

struct CatalogRelease {
    std::string id;
    std::string version;
    std::string attributes = "";  // more attributes of the release element
    std::string build = kDebianBuild;
};
struct CatalogProduct {
    std::string id;
    std::string name;
    std::vector<CatalogRelease> releases;
    std::string inner = "";  // more children of the product element
};

// Writes the catalog into dir and reads it with the installed state of
// repo; each product's key package is "<id>-core".
inline std::unique_ptr<BuildManager> loadCatalog(const std::string& dir,
                                                 const std::vector<CatalogProduct>& products,
                                                 const Repository& repo) {
    std::vector<std::string> entries;
    std::vector<std::pair<std::string, std::string>> files;
    for (const CatalogProduct& p : products) {
        entries.push_back("<product id=\"" + p.id + "\" name=\"" + p.name + "\" reference=\"" + p.id +
                          ".inf3\"/>");
        std::string xml = "<product id=\"" + p.id + "\"><keypackages><keypackage>" + p.id +
                          "-core</keypackage></keypackages>" + p.inner + "\n";
        for (const CatalogRelease& r : p.releases)
            xml += "<release id=\"" + r.id + "\" name=\"" + r.id + " name\" codename=\"" + r.id +
                   "-code\" version=\"" + r.version + "\" upgrade_allowed_from=\"0.1\" " + r.attributes +
                   ">" + r.build + "</release>\n";
        files.emplace_back(p.id + ".inf3", xml + "</product>\n");
    }
    files.emplace_back("products.inf3", cattest::indexOf(entries));
    std::unique_ptr<BuildManager> bm = cattest::loadLocal(cattest::writeCatalog(dir, files));
    bm->calculateReleasesState(&repo, cattest::testOs());
    return bm;
}

inline std::shared_ptr<Release> releaseOf(const BuildManager& bm, const std::string& id) {
    std::shared_ptr<Release> r = bm.findRelease(id);
    if (!r) ADD_FAILURE() << "no release " << id;
    return r;
}

}  // namespace webtest

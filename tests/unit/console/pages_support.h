#pragma once
// Shared by the page tests: catalogs of several products written on the fly
// and read with their installed state, and the text of one drawn page.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "installer/catalog/BuildManager.h"
#include "installer/catalog/Release.h"
#include "unit/catalog_support.h"
#include "unit/console/console_support.h"

namespace pagetest {

// A build element for the test system, or for another one.
const std::string kDebian = cattest::kDebianBuild;
const std::string kCentOS = cattest::kCentOSBuild;

using Rel = cattest::CatalogRelease;
using Prod = cattest::CatalogProduct;

// Writes the catalog into dir and reads it; each product's key package is
// "<id>-core", so a package of that name in repo makes the product
// installed at its version.
inline std::unique_ptr<BuildManager> catalog(const std::string& dir, const std::vector<Prod>& products,
                                             const Repository& repo) {
    return cattest::loadProducts(dir, products, repo);
}

inline std::shared_ptr<Release> release(const BuildManager& bm, const std::string& id) {
    for (const auto& r : bm.releases())
        if (r->id == id) return r;
    ADD_FAILURE() << "no release " << id;
    return nullptr;
}

// The screen from the last header on: the page as last drawn.
inline std::string lastPage(const std::string& screen) {
    const std::string rule = "\n" + contest::kRule + "\n\n";
    const auto end = screen.rfind(rule);
    if (end == std::string::npos) return screen;
    const auto start = screen.rfind("\n\n\n\n\n", end);
    return screen.substr(start == std::string::npos ? 0 : start + 5);
}

inline std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto p = text.find(piece); p != std::string::npos; p = text.find(piece, p + 1)) ++n;
    return n;
}

}  // namespace pagetest

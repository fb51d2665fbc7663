/*
 * Reduces the catalog's releases to their distinct products and writes these as a text table or as
 * XML. An empty catalog gives an error status instead. Under the upgrade command the listing ends
 * in a user error that asks for a product, and the output mode decides whether the table comes
 * first.
 */
#include "installer/driver/ProductsReporter.h"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "common/base/Messages.h"
#include "common/base/error.h"
#include "installer/catalog/BuildManager.h"
#include "installer/options/Options.h"

ProductsReporter::ProductsReporter(const BuildManager* catalog) : Reporter(STATUS_OK, ""), catalog_(catalog) {}

ProductsReporter::~ProductsReporter() = default;

std::ostream& ProductsReporter::put(std::ostream& os) const {
    const BuildManager::releases_t& releases = catalog_->releases();
    if (releases.empty()) return Reporter(STATUS_ERROR, msg(msgkey::releases_reporter_list_empty)).put(os);

    // Each product once, where its first release stands.
    std::vector<std::pair<std::string, std::string>> products;
    for (const std::shared_ptr<Release>& r : releases) {
        const std::string& id = r->prod()->id;
        bool known = false;
        // A linear search keeps the catalog's order, which a sorted set would lose: releases of
        // products b, a, b give b, a. The name is taken from the first release of each product.
        for (const auto& p : products) known = known || p.first == id;
        if (!known) products.emplace_back(id, r->prod()->name);
    }

    const bool upgradeCommand = Options::instance().commandKind == Options::CMD_UPGRADE;
    auto upgradeNeedsProduct = [] {
        return error::userError() << msg(msgkey::err_cmd_upgrade_no_smth)
                                  << msg(msgkey::err_cmd_upgrade_no_product);
    };
    if (Reporter::xmlOutput) {
        // Thrown before the document is built, so no product list precedes the error on the
        // stream.
        if (upgradeCommand) throw upgradeNeedsProduct();
        TiXmlElement list("products");
        for (const auto& p : products) {
            TiXmlElement product("product");
            product.SetAttribute("id", p.first);
            product.SetAttribute("description", p.second);
            list.InsertEndChild(product);
        }
        return putXml(os, &list);
    }
    os << leftAligned("--- prod_id", 12) << ' ' << leftAligned("(description) ---", 40) << '\n';
    for (const auto& p : products) os << leftAligned(p.first, 12) << ' ' << leftAligned("(" + p.second + ")", 40) << '\n';
    // Thrown only after the table is written, so the user has the product ids to choose from next
    // to the error.
    if (upgradeCommand) throw upgradeNeedsProduct();
    return os;
}

#pragma once
// The components page on the console: one product and one level of its
// component tree at a time, numbered; the user toggles components and radio
// members, opens sub groups, switches products and selects or deselects a
// whole level. The catalog and the component manager belong to the driver
// and outlive the page.
#include <string>
#include <utility>
#include <vector>

#include "installer/components/CdCompNode.h"
#include "installer/console/DlgComponents.h"
#include "installer/console/TextDialog.h"

class BuildManager;
class CdComponent;
class CdSubGroup;

class TextDlgComponents : public DlgComponents, public TextDialog {
public:
    // Lists the products of the selected releases and marks the installed
    // components that have an upgrade. No selected release is an internal
    // error.
    TextDlgComponents(ComponentManager* componentManager, BuildManager* buildManager);

    // NEXT, BACK or QUIT. With nothing left to do (everything installed and
    // no selected build that can uninstall) QUIT at once. With no product in
    // shownProducts every product of the selected releases is shown, so the
    // page always offers a way on or back.
    dialog_result_t run() override;

    BuildManager* buildManager;
    // (product id, product name) per selected release, in catalog order.
    std::vector<std::pair<std::string, std::string>> products;
    std::string currentProduct;
    // The numbered lines as last drawn.
    int itemCount = 0;
    // The sub groups entered; the last one is the level shown.
    std::vector<CdSubGroup*> groupPath;
    // Some build of a selected release can uninstall components.
    bool anyUninstall = false;

private:
    // The products of `products` the page lists.
    std::vector<std::pair<std::string, std::string>> listedProducts() const;
    const CdCompNodes& levelNodes() const;
    // The numbered lines of the level shown: each numbered node (a component,
    // a radio member, a sub group) in drawing order.
    std::vector<CdCompNode*> numberedNodes() const;
    // "n of m components selected" for a product at the top level ("") or
    // in a sub group.
    std::string counts(const std::string& product, const std::string& group) const;
    void draw();
    // False when no line carries the number.
    bool select(int number);
    void changeLevel(bool selectAll);
};

// The components page: drawing one level of one product, the numbering that
// drawing and selecting share, and the page's keys. Toggles go through the
// change-state machine (ChangeState.cpp).
#include "installer/console/TextDlgComponents.h"

#include <iomanip>
#include <ostream>

#include <boost/format.hpp>

#include "common/base/Messages.h"
#include "common/base/error.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/BuildManager.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"
#include "installer/components/CdComponent.h"
#include "installer/components/CdRadioGroup.h"
#include "installer/components/CdSubGroup.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ComponentsChangeset.h"
#include "installer/components/MarkComponentsForUpgrade.h"
#include "installer/components/MarkRequestMode.h"
#include "installer/components/SelectedCounter.h"
#include "installer/console/ChangeState.h"
#include "installer/console/UserQuestions.h"

namespace {

// A hidden component shows only once installed, and only when the catalog
// asks for that.
bool passesHiddenFilter(const CdComponent& c) {
    // draw() and numberedNodes() both filter through this test, which keeps the numbers on the
    // screen equal to those select() looks up.
    return !c.isHidden() || (c.isShowInstalledHidden() && c.isInstalled());
}

// The machine's refusals, shown in place with the tree as it was. A cancel
// or the end of the input at a question asked on the way must end the run,
// not the toggle.
bool isRefusal(const error& e) {
    // Whatever fails this test is rethrown by run() and ends the page; the rest is shown as a
    // message and the page goes on.
    return e.eclass != error::C_INTERNAL && !e.canceled() && !TextDialog::isEndOfInput(e);
}

}  // namespace

// Collects one product entry per selected release and notes whether any of their builds can
// uninstall, which run() needs to decide if there is anything left to do. The upgrades are marked
// here and not in run(), so running the page again does not mark them a second time.
TextDlgComponents::TextDlgComponents(ComponentManager* componentManager, BuildManager* buildManager)
    : DlgComponents(componentManager), buildManager(buildManager) {
    for (const auto& release : buildManager->releases()) {
        if (!release->selected) continue;
        for (const auto& build : release->builds)
            if (build && build->uninstall_support) anyUninstall = true;
        products.emplace_back(release->prod()->id, release->prod()->name);
    }
    // Must come before front(), which is undefined on an empty vector.
    if (products.empty()) throw CD_INTERNAL_ERROR();
    currentProduct = products.front().first;

    // The braces matter: with empty parentheses in their place this line would declare a function.
    // The visitor has to walk the tree through accept() before apply() is called.
    MarkComponentsForUpgrade upgrades(std::vector<std::string>{});
    componentManager->accept(upgrades);
    upgrades.apply(*componentManager);
}

std::vector<std::pair<std::string, std::string>> TextDlgComponents::listedProducts() const {
    // With no product to show, every product is listed: the page is then the
    // way out of a selection the driver cannot go on with.
    if (shownProducts.empty()) return products;
    std::vector<std::pair<std::string, std::string>> listed;
    // Filtering keeps the catalog order. If shownProducts names none of the products the result is
    // empty, and draw() raises an internal error at the top level.
    for (const auto& p : products)
        if (shownProducts.count(p.first)) listed.push_back(p);
    return listed;
}

const CdCompNodes& TextDlgComponents::levelNodes() const {
    // The roots hold the nodes of more than one product, so callers compare each node's product
    // name with currentProduct.
    return groupPath.empty() ? componentManager->getRoots() : groupPath.back()->getChildren();
}

// Walks the level with the same tests and in the same order as draw(); a change to one needs the
// same change in the other, or a number picks the wrong line. A radio group has no number itself
// but its members do: a component, a radio group with two visible members and a sub group give 1,
// 2 and 3, and 4.
std::vector<CdCompNode*> TextDlgComponents::numberedNodes() const {
    std::vector<CdCompNode*> lines;
    for (const CdCompNodePtr& node : levelNodes()) {
        if (node->getProductName() != currentProduct) continue;
        if (auto group = dynamic_cast<CdRadioGroup*>(node.get())) {
            // Members pass the hidden filter only; legacy ones stay listed.
            for (const auto& member : group->getMembers())
                if (passesHiddenFilter(*member)) lines.push_back(member.get());
        } else if (auto component = dynamic_cast<CdComponent*>(node.get())) {
            if (!component->isLegacy() && passesHiddenFilter(*component)) lines.push_back(component);
        } else {
            lines.push_back(node.get());
        }
    }
    return lines;
}

std::string TextDlgComponents::counts(const std::string& product, const std::string& group) const {
    // Each call walks the whole tree again, so the numbers follow the selection as it is at that
    // moment.
    ComponentManager::SelectedCounter counter(product);
    componentManager->accept(counter);
    const auto c = counter.get(group);
    return (boost::format(msg(msgkey::components_page_num_selected)) % c.first % c.second).str();
}

// One running number covers the whole page. With two products listed they take 1 and 2 and the
// first component is 3; inside a sub group no products are listed and the numbering starts at 1.
void TextDlgComponents::draw() {
    const auto listed = listedProducts();
    int number = 0;
    if (!groupPath.empty()) {
        showHeader(msg(msgkey::components_page_hdr) + " / " + groupPath.back()->getName());
        out() << msg(msgkey::components_page_body3) << "\n";
    } else {
        std::string productName;
        for (const auto& p : listed)
            if (p.first == currentProduct) productName = p.second;
        if (listed.size() > 1) {
            showHeader(msg(msgkey::components_page_hdr));
            out() << msg(msgkey::components_page_body1) << "\n\n";
            for (const auto& p : listed)
                out() << ++number << ". (" << (p.first == currentProduct ? '*' : ' ') << ") " << p.second
                      << "  ........ " << counts(p.first, "") << "\n";
        } else {
            if (listed.empty()) throw CD_INTERNAL_ERROR();
            showHeader(msg(msgkey::components_page_hdr1) + productName);
            out() << " " << counts(currentProduct, "") << "\n";
        }
        // The message text must take exactly one argument, since boost::format throws by default
        // when the counts differ.
        out() << "\n" << boost::format(msg(msgkey::components_page_body2)) % productName << "\n\n";
    }

    bool anySubGroup = false;
    for (const CdCompNodePtr& node : levelNodes()) {
        if (node->getProductName() != currentProduct) continue;
        if (auto group = dynamic_cast<CdRadioGroup*>(node.get())) {
            out() << "\n  " << group->getDescription() << "\n";
            for (const auto& member : group->getMembers()) {
                if (!passesHiddenFilter(*member)) continue;
                out() << std::setw(2) << ++number << ". (" << member->getStatusMark() << ") "
                      << member->getDescription() << "\n";
            }
            out() << "\n";
        } else if (auto sub = dynamic_cast<CdSubGroup*>(node.get())) {
            anySubGroup = true;
            out() << std::setw(2) << ++number << ". [" << sub->getStatusMark() << "] <+> "
                  << sub->getDescription() << " // " << counts(currentProduct, sub->getName()) << "\n";
        } else if (auto component = dynamic_cast<CdComponent*>(node.get())) {
            if (component->isLegacy() || !passesHiddenFilter(*component)) continue;
            // A required component shows a star in place of its status mark but still takes a
            // number, as numberedNodes() counts it too.
            if (component->isRequired())
                out() << std::setw(2) << ++number << ".  *  " << component->getDescription() << "\n";
            else
                out() << std::setw(2) << ++number << ". [" << component->getStatusMark() << "] "
                      << component->getDescription() << "\n";
        } else {
            out() << std::setw(2) << ++number << ". [" << node->getStatusMark() << "] "
                  << node->getDescription() << "\n";
        }
    }
    // run() builds the key legend from this count, so five lines at the top level read
    // "F/b/q/a/d/1-5".
    itemCount = number;

    out() << "\n"
          << msg(anySubGroup ? msgkey::components_page_bottom_toggle_groups
                             : msgkey::components_page_bottom_toggle_components)
          << "\n\n";
    // Forward is offered at the top level only; run() refuses it inside a sub group.
    if (groupPath.empty())
        showLegend(
            {msgkey::wizard_legend_f_forward, msgkey::wizard_legend_b_back, msgkey::wizard_legend_q_quit,
             msgkey::wizard_legend_a_select_all, msgkey::wizard_legend_d_deselect_all},
            true);
    else
        showLegend({msgkey::wizard_legend_b_back, msgkey::wizard_legend_q_quit,
                    msgkey::wizard_legend_a_select_all, msgkey::wizard_legend_d_deselect_all},
                   true);
}

// Maps a typed number back to its line by undoing the numbering of draw(). With two products
// listed, 2 switches to the second product, while 4 becomes 2 after the subtraction and picks the
// second line of the tree.
bool TextDlgComponents::select(int number) {
    // Zero has to be stopped here, because n - 1 would wrap around on the unsigned type and index
    // out of range.
    if (number < 1) return false;
    std::size_t n = static_cast<std::size_t>(number);
    if (groupPath.empty()) {
        const auto listed = listedProducts();
        if (listed.size() > 1) {
            if (n <= listed.size()) {
                currentProduct = listed[n - 1].first;
                return true;
            }
            n -= listed.size();
        }
    }
    // The lines are computed afresh from the tree, not remembered from the last drawing, so run()
    // redraws after each step that may have changed them.
    const auto lines = numberedNodes();
    if (n > lines.size()) return false;
    CdCompNode* node = lines[n - 1];
    if (auto sub = dynamic_cast<CdSubGroup*>(node)) {
        // The path holds plain pointers into the component tree and owns nothing; run() takes the
        // last one off when the user goes back.
        groupPath.push_back(sub);
    } else if (auto component = dynamic_cast<CdComponent*>(node)) {
        DialogQuestions user(*this);
        toggle(component, user);
    } else {
        // A numbered node that is neither a sub group nor a component cannot be acted on;
        // isRefusal() does not hold for this error, so it ends the run.
        throw CD_INTERNAL_ERROR();
    }
    return true;
}

// Works in two change sets: level collects the marks for the nodes shown, cs takes over those that
// may be applied. cs is then resolved, confirmed by the user and only then applied, so a declined
// confirmation applies nothing.
void TextDlgComponents::changeLevel(bool selectAll) {
    ComponentsChangeset level;
    MarkRequestMode(&level, currentProduct, selectAll ? REQ_INSTALL : REQ_LEAVE, true, true)
        .apply(levelNodes());
    // Deselecting all leaves out the required components still to be
    // installed: the tree refuses to leave them, and that refusal in the
    // middle of applying would leave the level half deselected.
    ComponentsChangeset cs;
    for (const auto& entry : level.getRequestModes()) {
        const CdComponent* c = entry.first;
        // A required component that is not installed and is set to install keeps that mode when D
        // is pressed; one that is already installed is marked to be left like the others.
        if (entry.second == REQ_LEAVE && c->isRequired() && !c->isInstalled() &&
            c->getRequestMode() == REQ_INSTALL)
            continue;
        // The explicit flag is carried over so that cs tells explicit marks from the others just
        // as level does.
        cs.mark(c, entry.second, level.isExplicit(c));
    }
    // A failed resolution leaves its conflicts in the change set, and the
    // confirmation shows them.
    componentManager->resolveComponents(&cs);
    DialogQuestions user(*this);
    if (confirmImplicitChanges(cs, user)) componentManager->applyChangeset(cs);
}

// Starts at the top level and on the first listed product each time, so a page entered again does
// not open inside an old sub group.
dialog_result_t TextDlgComponents::run() {
    groupPath.clear();
    const auto listed = listedProducts();
    if (!listed.empty()) currentProduct = listed.front().first;

    if (componentManager->isAllInstalled() && !anyUninstall) {
        out() << "\n" << msg(msgkey::components_allready_installed) << "\n";
        return QUIT;
    }

    draw();
    for (;;) {
        const bool top = groupPath.empty();
        // An empty line takes the default key: forward at the top level, one level up inside a sub
        // group.
        const action_t action =
            readAction(keyLegend(top ? "F/b/q/a/d" : "B/q/a/d", itemCount), top ? 'F' : 'B');
        if (action.isNumber) {
            bool selected = false;
            try {
                selected = select(action.number);
            } catch (const error& e) {
                if (!isRefusal(e)) throw;
                waitForEnter(e.message());
                // The number was valid and only the change was refused, so the page is drawn again
                // instead of showing the retry text.
                selected = true;
            }
            if (selected)
                draw();
            else
                showRetry(true);
            continue;
        }
        switch (action.key) {
            case 'A':
            // The page is drawn again whether the change was applied, declined or refused, since
            // questions and messages may have followed the old drawing.
            case 'D': try { changeLevel(action.key == 'A');
                } catch (const error& e) {
                    if (!isRefusal(e)) throw;
                    waitForEnter(e.message());
                }
                draw();
                break;
            case 'B':
            case 'P':
                if (top) return BACK;
                // Not being at the top means the path has at least one entry, so pop_back() is
                // allowed here.
                groupPath.pop_back();
                draw();
                break;
            case 'F':
            case 'N':
                if (!top) {
                    // The level stays as drawn and the numbers on the screen remain valid, so the
                    // retry text is enough.
                    showRetry(true);
                } else if (componentManager->isAnySelected()) {
                    return NEXT;
                } else {
                    // Going forward needs at least one selected component; otherwise the user is
                    // told so and stays on the page.
                    waitForEnter(msg(msgkey::components_atleast_one));
                    draw();
                }
                break;
            case 'Q': return QUIT;
            default: showRetry(true);
        }
    }
}

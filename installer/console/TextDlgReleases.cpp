// The releases page: the list of products and releases, its numbering, and
// the page's keys. The check on leaving forward is DlgReleasesCheck.cpp.
#include "installer/console/TextDlgReleases.h"

#include <ostream>
#include <sstream>

#include <boost/format.hpp>

#include "common/base/Messages.h"
#include "common/base/error.h"
#include "installer/catalog/BuildManager.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"
#include "installer/console/DlgAdvSettings.h"
#include "installer/console/UserQuestions.h"

namespace {

// For an item with neither a product id nor a release, which is neither kind of line; draw() and
// select() both raise it.
error badItem() {
    return error(error::C_INTERNAL, error::R_NONE, error::S_STABLE, error::SP_NEED) << "bad item object";
}

}  // namespace

TextDlgReleases::TextDlgReleases(BuildManager* buildManager, Repository* repository, const Opsys& os)
    : DlgReleases(buildManager, repository), os_(os) {
    std::vector<Release*> unlisted;
    std::string lastProduct;
    // A product line is added whenever the product id changes, so releases A1, A2, B1 give the
    // items A, A1, A2, B, B1. This relies on the releases of a product standing next to each
    // other.
    for (const auto& release : buildManager->releases()) {
        if (!release->hasUsableBuild(os_)) {
            // Only collected here: the lookup of the selected release below must still find it, so
            // that its product opens even though that release is not listed.
            unlisted.push_back(release.get());
            continue;
        }
        const std::string productId = release->prod()->id;
        if (items.empty() || productId != lastProduct) {
            lastProduct = productId;
            // Decides only whether the product starts expanded. The release selected is the first
            // listed one, unless an installed one follows and replaces it.
            std::string chosen = buildManager->getSelectedReleaseId(productId);
            if (chosen.empty()) chosen = buildManager->getCurrentReleaseId(productId);
            item_t product;
            product.expanded = !chosen.empty();
            product.productId = productId;
            product.productName = release->prod()->name;
            items.push_back(product);
            if (product.expanded) buildManager->selectRelease(productId, release->id);
        }
        item_t line;
        line.release = release.get();
        items.push_back(line);
        if (release->isCurrent()) buildManager->selectRelease(productId, release->id);
    }
    // A selected release the page does not list could be neither seen nor
    // changed here, and loading it would fail later: it is dropped.
    for (Release* release : unlisted) release->selected = false;
}

void TextDlgReleases::draw() {
    showHeader(msg(msgkey::releases_page_hdr));
    if (items.empty()) {
        std::ostringstream system;
        system << *os_;
        out() << boost::format(msg(msgkey::releases_no_avail)) % system.str() << "\n\n\n";
    } else {
        out() << msg(msgkey::releases_page_body) << "\n";
        // Only visible lines take a number. With A closed and B open with two releases, A is 1, B
        // is 2 and its releases are 3 and 4. select() counts the same way and must be kept in
        // step.
        int number = 0;
        bool expanded = false;
        for (const item_t& item : items) {
            if (item.productId.empty() && !item.release) throw badItem();
            if (!item.release) {
                // Remembered for the release lines that follow, up to the next product line.
                expanded = item.expanded;
                out() << "\n"
                      << ++number << ". [" << (item.expanded ? '*' : ' ') << "] " << item.productName << "\n";
            } else if (expanded) {
                const Release& r = *item.release;
                out() << "  " << ++number << ". " << (r.selected ? "(*) " : "( ) ") << r.name;
                if (r.isShownIn(Release::HIDE_CLI, false)) out() << " (" << r.getDisplayTag() << ")";
                out() << "\n";
            }
        }
        out() << "\n";
        itemCount = number;
    }
    showLegend({msgkey::wizard_legend_f_forward, msgkey::wizard_legend_b_back, msgkey::wizard_legend_q_quit,
                msgkey::wizard_legend_s_advanced_settings},
               true);
}

void TextDlgReleases::selectRelease(const Release& release) {
    buildManager->selectRelease(release.prod()->id, release.id);
}

// Walks the items with the count draw() used, on the state last drawn. A product's number opens or
// closes it, and a release's number selects that release. False means that no visible line has the
// number, and nothing was changed.
bool TextDlgReleases::select(int number) {
    int n = 0;
    item_t* product = nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
        item_t& item = items[i];
        if (item.productId.empty() && !item.release) throw badItem();
        if (!item.release) {
            product = &item;
            if (++n != number) continue;
            if (item.expanded) {
                // Closing a product also drops its selection, so a closed product is one that is
                // not chosen.
                buildManager->deselectProduct(item.productId);
                item.expanded = false;
                return true;
            }
            // Only releases the page lists are chosen from, so the choice
            // made is always one the user sees.
            item.expanded = true;
            bool first = true;
            // Stops at the next product line. The first listed release is selected as a fallback,
            // and an installed one found later is selected after it: with R1 and an installed R2,
            // R2 is the last choice made.
            for (std::size_t j = i + 1; j < items.size() && items[j].release; ++j)
                if (first || items[j].release->isCurrent()) {
                    selectRelease(*items[j].release);
                    first = false;
                }
            return true;
        }
        // Releases of a closed product are passed over without counting, as they have no number on
        // the page.
        if (!product || !product->expanded) continue;
        if (++n == number) {
            selectRelease(*item.release);
            return true;
        }
    }
    return false;
}

dialog_result_t TextDlgReleases::run() {
    draw();
    for (;;) {
        // Built anew on each pass, because opening or closing a product changes itemCount.
        const action_t action = readAction(keyLegend("F/b/q/s", itemCount), 'F');
        if (action.isNumber) {
            if (select(action.number))
                draw();
            else
                showRetry(true);
            continue;
        }
        switch (action.key) {
            case 'B':
            case 'P': return BACK;
            case 'Q': return QUIT;
            case 'F':
            case 'N': {
                DialogQuestions user(*this);
                // The feedback question comes only after the check has passed. Otherwise the page
                // is drawn again and the wizard stays here.
                if (canContinue(user)) {
                    askCustomerFeedback();
                    return NEXT;
                }
                draw();
                break;
            }
            // Without a settings dialog the key just redraws the page. QUIT from the dialog ends
            // this page too, while any other result comes back to it.
            case 'S':
                // The driver's dialog, shown on this page's streams.
                if (advSettings && runHere(*advSettings) == QUIT) return QUIT;
                draw();
                break;
            default: showRetry(true);
        }
    }
}

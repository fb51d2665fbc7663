/*
 * Visits the releases of a catalog and compares each one that is selected, available and not yet
 * installed with the selected releases of other products. Incompatible pairs add a line to the
 * error text; a better matching version adds a warning line and a structured entry. verdict() is
 * derived from these two texts, so it means something only after the walk. The state of every
 * release in the catalog must be calculated beforehand, since isAvailable() and isCurrent() raise
 * otherwise.
 */
#include "installer/catalog/ReleasesCompatibilityChecker.h"

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/error.h"

ReleasesCompatibilityChecker::ReleasesCompatibilityChecker(const BuildManager* catalog, const Repository* repository)
    : catalog_(catalog), repository_(repository) {
    if (!catalog_) throw CD_INTERNAL_ERROR();
    Log(3) << "DEBUG: Checking selected releases for compatibility with each others.";
}

ReleasesCompatibilityChecker::Verdict ReleasesCompatibilityChecker::verdict() const {
    if (!error_.str().empty()) return INCOMPATIBLE;
    if (!warning_.str().empty()) return WARNING;
    return COMPATIBLE;
}

void ReleasesCompatibilityChecker::visitRelease(const std::shared_ptr<Release>& release) {
    const Release& a = *release;
    if (!a.isAvailable()) {
        Log(3) << a.displayName() << " not actual, skip check";
        return;
    }
    if (a.isCurrent()) {
        Log(3) << a.displayName() << " is currently installed, skip check";
        return;
    }
    if (!a.selected) {
        Log(3) << a.displayName() << " not checked, skip check";
        return;
    }
    Log(3) << "ReleasesCompatibilityChecker: check " << a.displayName();
    for (const std::shared_ptr<Release>& other : catalog_->releases()) {
        const Release& b = *other;
        // Skips the release itself and the other releases of its product, which are alternatives
        // to it and not partners.
        if (b.prod()->id == a.prod()->id) continue;
        if (b.isCurrent()) {
            Log(3) << "  secondary " << b.displayName() << " is current, skip";
            continue;
        }
        if (!b.selected) {
            Log(3) << "  secondary " << b.displayName() << " is not checked for install, skip";
            continue;
        }
        Log(3) << "  secondary is " << b.displayName() << " checked and current, check it";
        // Only the list of a's product is read here. A declaration on b's side is found when the
        // walk visits b, and if both products name each other the pair is reported twice.
        if (a.isIncompatibleWith(b)) {
            if (!error_.str().empty()) error_ << "\n";
            error_ << boost::format(msg(msgkey::err_incompatible_products)) % a.prod()->name % b.prod()->name;
        }
        if (isBestWith(a, b)) reportBest(a, b);
    }
}

// Looks at all releases of a's product, not at a alone. It can therefore be true while a has no
// record for b's product; reportBest() then finds no version and adds nothing.
bool ReleasesCompatibilityChecker::isBestWith(const Release& a, const Release& b) const {
    Log log(3);
    log << "debug: ReleasesCompatibilityChecker::isBestWith: have products " << a.displayName() << " and "
        << b.displayName() << " any best with link?... ";
    for (const std::shared_ptr<Release>& r : catalog_->releases()) {
        if (r->prod()->id != a.prod()->id || r->best_with.empty()) continue;
        if (r->best_with.count(b.prod()->id)) {
            log << "yes";
            return true;
        }
    }
    log << "no";
    return false;
}

// Stays silent if one of a's records equals the selected version of b; otherwise it names the
// highest recorded version. With records 1.2 and 1.4, a selected 1.2 gives no note, while a
// selected 1.3 gives one that recommends 1.4. The version 0.0 marks "no record found yet".
void ReleasesCompatibilityChecker::reportBest(const Release& a, const Release& b) {
    Log(3) << "  ReleasesCompatibilityChecker::reportBest: here I need report that " << a.displayName() << " fit to "
           << b.displayName();
    Log(3) << "    ReleasesCompatibilityChecker::reportBest: iterate by " << a.displayName() << " best_with records";
    const Version none("0.0");
    Version best = none;
    bool matched = false;
    for (auto it = a.best_with.begin(); it != a.best_with.end() && !matched; ++it) {
        Log(3) << "   iter: " << it->first << " - " << it->second;
        if (it->first != b.prod()->id) continue;
        const Version v(it->second);
        Log(3) << "    check: currVersion=" << v;
        if (v == b.version) {
            matched = true;
            Log(3) << "   currVersion == b->ver() == " << b.version << " - bestMatch set to true";
            break;
        }
        if (best == none) {
            best = v;
            Log(3) << "     bestVersion is None, = currVersion, " << best;
        }
        if (v > best) {
            best = v;
            Log(3) << "     currVersion > bestVersion, bestVersion = currVersion, " << best;
        }
    }
    if (matched || best == none) return;

    const std::string sentence = a.displayName() + " works better with " + b.prod()->name + " " + best.toString() +
                                 ", but " + b.displayName() + " was selected";
    Log(3) << sentence;
    warning_ << "\n" << sentence;

    BestWithInfo* info = nullptr;
    for (BestWithInfo& i : best_with_)
        if (i.product_id == a.prod()->id) info = &i;
    if (!info) {
        best_with_.push_back(BestWithInfo{a.prod()->id, a.prod()->name, a.version.getVersion(), {}});
        // Taken after push_back(), which may move the elements. Later notes for the same product
        // join this record, so there is one per product.
        info = &best_with_.back();
    }
    info->entries.push_back(BestWithEntry{b.prod()->id, b.prod()->name, best.getVersion(), b.version.getVersion()});
}

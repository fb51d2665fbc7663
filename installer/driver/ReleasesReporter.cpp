/*
 * Lists the catalog's releases, filtered by the requested products, as a text table or as XML.
 * put() settles the empty catalog and the upgrade command, then hands over to one of the two
 * writers. The XML form adds an action for each release and, for the current ones, the patch state
 * asked of the two interfaces AvailablePatches and InstalledPatches. In the update check, releases
 * that are up to date are left out of the XML.
 */
#include "installer/driver/ReleasesReporter.h"

#include <memory>
#include <ostream>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <tinyxml.h>

#include "common/base/Messages.h"
#include "common/base/error.h"
#include "installer/catalog/BuildManager.h"
#include "installer/options/Options.h"

namespace pt = boost::posix_time;

namespace {

// The context bit of the query listings in a release's hide policy.
const unsigned QUERY_CONTEXT = 4;

// Stands in where no database is given, so that putXmlListing can ask without a null test. A
// default ptime is not-a-date-time, so neither answer leads to an attribute.
class NoInstalledPatches : public ReleasesReporter::InstalledPatches {
public:
    bool lastPatch(const std::string&, const std::string&, std::string&, pt::ptime&) const override { return false; }
    pt::ptime installedAt(const std::string&, const std::string&) const override { return pt::ptime(); }
};

// With release requests only the releases of the products they name are
// listed.
bool passesFilter(const Release& release) {
    const Options& o = Options::instance();
    return o.releaseRequests.empty() || o.isProdIDSelected(release.prod()->id);
}

// Returns the error instead of throwing it, because put() raises it at a different point in each
// output mode.
error upgradeNeedsRelease() {
    return error::userError() << msg(msgkey::err_cmd_upgrade_no_smth)
                              << msg(msgkey::err_cmd_upgrade_no_release);
}

}  // namespace

ReleasesReporter::AvailablePatches::~AvailablePatches() = default;
ReleasesReporter::InstalledPatches::~InstalledPatches() = default;

const ReleasesReporter::InstalledPatches& ReleasesReporter::noInstalledPatches() {
    // The reporter keeps only a reference to its database, so the default argument needs an object
    // that outlives the constructor call; a function static does.
    static const NoInstalledPatches none;
    return none;
}

// Nothing is copied here: the catalog, the patches and the database must all live until the last
// put().
ReleasesReporter::ReleasesReporter(const BuildManager* catalog, const AvailablePatches* patches, int mode,
                                   const InstalledPatches& installed)
    : Reporter(STATUS_OK, ""), catalog_(catalog), patches_(patches), mode_(mode), installed_(installed) {}

ReleasesReporter::~ReleasesReporter() = default;

std::ostream& ReleasesReporter::put(std::ostream& os) const {
    if (catalog_->releases().empty()) {
        // An empty catalog means success to the update check, as there is nothing to update to,
        // but an error to a plain listing.
        if (mode_ == MODE_UPDATE_CHECK)
            return Reporter(STATUS_OK, msg(msgkey::releases_reporter_no_updates)).put(os);
        return Reporter(STATUS_ERROR, msg(msgkey::releases_reporter_list_empty)).put(os);
    }
    const bool upgradeCommand = Options::instance().commandKind == Options::CMD_UPGRADE;
    if (Reporter::xmlOutput) {
        // XML mode raises before any output; text mode below prints the table first, so the user
        // can pick a release from it.
        if (upgradeCommand) throw upgradeNeedsRelease();
        return putXmlListing(os);
    }
    putText(os);
    if (upgradeCommand) throw upgradeNeedsRelease();
    return os;
}

std::ostream& ReleasesReporter::putText(std::ostream& os) const {
    const Options& o = Options::instance();
    // The tier filter is passed on only when tiers were asked for and the action is not the
    // list-all one.
    const bool tiersFiltered = !o.releaseTiers.empty() && o.action != Options::ACT_LIST_ALL_RELEASES;
    os << leftAligned("--- prod_id", 12) << ' ' << leftAligned("release_id", 20) << ' ' << leftAligned("(description)", 40)
       << " (tiers) ---\n";
    for (const std::shared_ptr<Release>& r : catalog_->releases()) {
        if (!passesFilter(*r)) continue;
        os << leftAligned(r->prod()->id, 12) << ' ' << leftAligned(r->id, 20) << ' ' << leftAligned("(" + r->name + ")", 40);
        // Being hidden costs a release only its tag here; its line is still written.
        if (r->isShownIn(QUERY_CONTEXT, tiersFiltered)) os << " (" << r->getDisplayTag() << ")";
        os << '\n';
    }
    return os;
}

std::ostream& ReleasesReporter::putXmlListing(std::ostream& os) const {
    // Built whole before anything is written: a failure leaves no part of
    // the listing on the stream.
    TiXmlElement releases("releases");
    for (const std::shared_ptr<Release>& r : catalog_->releases()) {
        if (!passesFilter(*r)) continue;
        // An unavailable release gets "none" whatever its update mode, so the update check's skip
        // below does not drop it.
        const std::string action = r->isAvailable() ? r->getUpdateModeName() : "none";
        if (mode_ == MODE_UPDATE_CHECK && action == "up2date") continue;

        TiXmlElement release("release");
        release.SetAttribute("id", r->id);
        release.SetAttribute("codename", r->codename);
        release.SetAttribute("action", action);
        if (mode_ == MODE_UPDATE_CHECK) {
            // Any other grade is written as no attribute at all.
            const int grade = r->getUpdateGrade();
            if (grade == 1) release.SetAttribute("update_grade", "minor");
            else if (grade == 2) release.SetAttribute("update_grade", "major");
        }
        if (r->isCurrent()) {
            const std::string& product = r->prod()->id;
            const std::string version = r->version.toString();
            std::string patchVersion;
            pt::ptime patchTime;
            const bool hasPatch = installed_.lastPatch(product, version, patchVersion, patchTime);
            if (hasPatch) release.SetAttribute("installed_patch", patchVersion);
            // The later of the two times that are real dates.
            pt::ptime last;
            // Special values are skipped, and the first real date is taken without a comparison. A
            // patch of 5 March on an installation of 1 March gives 5 March; without a patch the
            // installation time alone counts. If neither is real, `last` stays special and the
            // attribute is left out.
            for (const pt::ptime& t : {hasPatch ? patchTime : pt::ptime(), installed_.installedAt(product, version)})
                if (!t.is_special() && (last.is_special() || t > last)) last = t;
            if (!last.is_special()) release.SetAttribute("last_update", pt::to_simple_string(last));
            if (patches_) {
                const std::string available = patches_->lastAvailablePatch(product, version);
                if (!available.empty()) release.SetAttribute("available_patch", available);
                // With a patch manager the `patches` element is written even when it is empty;
                // without one it is missing.
                TiXmlElement list("patches");
                for (const Patch& p : patches_->getPatches(product, version)) {
                    TiXmlElement patch("patch");
                    patch.SetAttribute("version", p.version);
                    if (!p.timestamp.empty()) patch.SetAttribute("timestamp", p.timestamp);
                    if (!p.type.empty()) patch.SetAttribute("type", p.type);
                    if (p.security) patch.SetAttribute("security", "true");
                    if (p.forced) patch.SetAttribute("forced", "true");
                    if (!p.revision.empty()) patch.SetAttribute("revision", p.revision);
                    // InsertEndChild stores a copy, so an element has to be complete before it is
                    // inserted; changes to the local one afterwards would not reach the document.
                    list.InsertEndChild(patch);
                }
                release.InsertEndChild(list);
            }
        }
        auto textChild = [&release](const char* name, const std::string& text) {
            TiXmlElement child(name);
            child.InsertEndChild(TiXmlText(text));
            release.InsertEndChild(child);
        };
        textChild("description", r->name);
        textChild("version", r->version.toString());
        if (!r->hqv_api_version.empty()) textChild("hqv_api_version", r->hqv_api_version);
        if (!r->dispatcher_api_version.empty()) textChild("dispatcher_api_version", r->dispatcher_api_version);
        releases.InsertEndChild(release);
    }
    // When the filters drop every release, an empty `releases` element is still written, unlike
    // the plain status that put() gives for an empty catalog.
    return putXml(os, &releases);
}

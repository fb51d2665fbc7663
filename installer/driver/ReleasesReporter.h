#pragma once
// The release listing of the catalog queries (list, list-all, the update
// check): a padded text table, or the status document with a `releases`
// child that also tells the patch state of the installed releases.
#include <iosfwd>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "common/base/checked_pointer.h"
#include "installer/driver/Reporter.h"

class BuildManager;

class ReleasesReporter : public Reporter {
public:
    enum { MODE_LISTING = 0, MODE_UPDATE_CHECK = 1 };

    // One available patch of a product version, as the listing shows it.
    struct Patch {
        std::string version;
        std::string timestamp;
        std::string type;
        bool security = false;
        bool forced = false;
        std::string revision;
    };

    // What the listing reads of the run's patch manager. The version text is
    // the release's version text.
    class AvailablePatches {
    public:
        virtual ~AvailablePatches();
        // The newest available patch's version text; "" when there is none.
        virtual std::string lastAvailablePatch(const std::string& productId, const std::string& version) const = 0;
        // Every available patch, in the manager's own order.
        virtual std::vector<Patch> getPatches(const std::string& productId, const std::string& version) const = 0;
    };

    // What the listing reads of the installed-patches database.
    class InstalledPatches {
    public:
        virtual ~InstalledPatches();
        // The last installed patch of the product version: true with its
        // version text and installation time filled, false when none.
        virtual bool lastPatch(const std::string& productId, const std::string& version, std::string& patchVersion,
                               boost::posix_time::ptime& installedAt) const = 0;
        // When the product version was installed; not-a-date-time when not
        // known.
        virtual boost::posix_time::ptime installedAt(const std::string& productId,
                                                     const std::string& version) const = 0;
    };

    // A database that knows of no patch and no installation time; the
    // drivers pass the real one (PatchListing.h).
    static const InstalledPatches& noInstalledPatches();

    // patches may be null: every available-patch item is then left out.
    ReleasesReporter(const BuildManager* catalog, const AvailablePatches* patches, int mode,
                     const InstalledPatches& installed = noInstalledPatches());
    ~ReleasesReporter() override;

    std::ostream& put(std::ostream& os) const override;

private:
    std::ostream& putText(std::ostream& os) const;
    std::ostream& putXmlListing(std::ostream& os) const;

    checked_pointer<const BuildManager> catalog_;
    checked_pointer<const AvailablePatches> patches_;
    int mode_;
    const InstalledPatches& installed_;
};

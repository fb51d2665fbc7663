#pragma once
// The package listing of a dry run, of the console's summary page and of the
// error report: what the resolved package list installs, upgrades and
// removes, as numbered text lines or as the status document with a
// `packages` child grouped by where the packages come from.
//
// The list, its packages and the repository belong to the caller and must
// outlive the reporter. The repository is not const: its lookups build its
// caches on first use.
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "common/base/checked_pointer.h"
#include "installer/driver/Reporter.h"

class Package;
class Repository;

class PackagesReporter : public Reporter {
public:
    // The installer back end's resolved list (cpkgs_t).
    typedef std::vector<const Package*> packages_t;

    enum action_t { ACTION_INSTALL = 0, ACTION_UPGRADE = 1, ACTION_REMOVE = 2 };

    // One line of the listing; the package is not owned.
    struct pkgentry {
        pkgentry(const Package* package, int action);
        const Package* package;
        int action;
    };
    typedef std::vector<pkgentry> entries_t;

    PackagesReporter(const packages_t* packages, Repository* repository, bool xml);
    // Gives the console's package page this listing in text form (the page
    // sits below the driver). Done when this file's object is linked in; a
    // caller that uses only the page calls it to make sure of the link.
    static void plugIntoWizard();
    ~PackagesReporter() override;

    std::ostream& put(std::ostream& os) const override;

    // The listing's entries in their written order: by action (install,
    // upgrade, remove), then by name in byte order, equal keys in list
    // order. Each installed package is removed once, however many packages
    // of the list take it away.
    entries_t entries() const;

private:
    std::ostream& putText(std::ostream& os, const entries_t& entries) const;
    std::ostream& putXmlListing(std::ostream& os, const entries_t& entries) const;

    checked_pointer<const packages_t> packages_;
    checked_pointer<Repository> repository_;
    bool xml_;
};

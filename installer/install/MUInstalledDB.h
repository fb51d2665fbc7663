#pragma once
// The record of which micro-update patches were applied to which installed
// product release: ~/.cadrelle/microupdates.xml, plus a one-line summary for
// other software on the server, /var/tessaline/installed-patches ("id-ver-patch"
// tokens joined by single blanks).
//
// One process-wide object, loaded on first use and written back by flush()
// when it changed. Both files are replaced through a temporary file and a
// rename, so a crash leaves the old or the new file, never a cut one; the
// summary is written only after the database was saved, so the two never
// disagree. The object takes no lock: one thread at a time uses it.
#include <list>
#include <optional>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "common/packages/Version.h"

struct MUPatch;

struct InstalledPatch {
    Version version;
    std::string timestamp;                 // as the patch list gave it
    boost::posix_time::ptime installedAt;  // local time, whole seconds
    std::string revision;                  // as the patch list gave it
};

struct InstalledProduct {
    std::string id;
    std::string version;  // the release version text
    boost::posix_time::ptime installedAt;
    std::vector<InstalledPatch> patches;  // in the order appended
};

class MUInstalledDB {
public:
    typedef boost::posix_time::ptime time_type;

    static const char* const summaryPath;  // "/var/tessaline/installed-patches"

    // The process-wide database. A database file that cannot be read raises
    // here on every call, until it is repaired or removed.
    static MUInstalledDB* instance();
    // Forgets the process-wide database without saving it: the next
    // instance() reads the file again (tests use it between cases).
    static void drop();
    // ~/.cadrelle/microupdates.xml of the effective user.
    static std::string fileName();

    // Empty; loads fileName() when that file exists.
    MUInstalledDB();
    MUInstalledDB(const MUInstalledDB&) = delete;
    MUInstalledDB& operator=(const MUInstalledDB&) = delete;

    // The record of (id, version), appended with no patches when missing
    // (with installedAt, or the current time when none is given). Does not
    // count as a change.
    InstalledProduct& prod(const std::string& id, const std::string& version,
                           std::optional<time_type> installedAt = std::nullopt);
    // Adds a record of (id, version) when there is none, as a change.
    void ensureProduct(const std::string& id, const std::string& version);
    // Records the patch as applied now; each product keeps only its latest.
    void setInstalled(const MUPatch& patch);
    void keepLastPatches();

    // Null when there is no such record or it holds no patch.
    const InstalledPatch* lastPatch(const std::string& id, const std::string& version) const;
    // not-a-date-time when there is no such record.
    time_type installedAt(const std::string& id, const std::string& version) const;
    // This very patch version is recorded.
    bool sameInstalled(const MUPatch& patch) const;
    // This patch version or a later one is recorded.
    bool installedOrNewer(const MUPatch& patch) const;

    // Saves when changed. A failed save raises and keeps the change pending;
    // the error names the patches of this run that are not on disk.
    void flush();
    bool changed() const { return changed_; }
    const std::list<InstalledProduct>& products() const { return products_; }

    // Writes the database to path and then the summary. Per product id only
    // the record of its greatest version is written.
    void save_db_to_file(const std::string& path);
    void load(const std::string& path);

    // The file form of a time: ISO basic ("20261217T084501") or the special
    // values "not-a-date-time", "-infinity", "+infinity"; anything else reads
    // as not-a-date-time.
    static std::string timeToText(const time_type& t);
    static time_type timeFromText(const std::string& text);

private:
    const InstalledProduct* find(const std::string& id, const std::string& version) const;

    std::list<InstalledProduct> products_;  // file order, then this run's
    bool changed_;
    std::vector<std::string> unsaved_;  // patches recorded since the last save
};

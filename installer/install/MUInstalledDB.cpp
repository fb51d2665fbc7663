// The installed-patches database: loading, the queries of the patch
// decisions and the reports, and the save of the database and its summary.
#include "installer/install/MUInstalledDB.h"

#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include <tinyxml.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/base/Log.h"
#include "common/base/error.h"
#include "common/system/fileops.h"
#include "common/system/tinybind.h"
#include "installer/install/MUPatch.h"

namespace pt = boost::posix_time;

// Keeps the applied patches in memory as a list of product records, each keyed by its exact id and
// version texts, and turns that list into XML and back. Loading fills the list through the same
// lookup-or-append step that recording a patch uses, so one pair never gets two records. Recording
// marks the object changed and remembers the patch's text; a flush writes only when that mark is
// set, and clears both once the save has returned. The saved file can hold less than memory does,
// because the save writes one release per product id.
const char* const MUInstalledDB::summaryPath = "/var/tessaline/installed-patches";

namespace {

// The text is taken when the patch is recorded, so a later failed flush can name the patch without
// needing the caller's object to still exist.
std::string printed(const MUPatch& patch) {
    std::ostringstream os;
    os << patch;
    return os.str();
}

// The parent directory of a state file: made when missing; anything else in
// its place is an error, since the file could not be written there.
void prepareDirectory(const std::string& path) {
    const std::string dir = fileops::dirname(path);
    if (dir.empty()) return;
    if (fileops::exists(dir) && !fileops::is_directory(dir))
        throw error::unsureSystemError() << "path " << dir << " exists, but it is not directory";
    fileops::create_directory(dir);
}

}  // namespace

namespace {
std::mutex instanceMutex;
// The mutex covers only this pointer, not the object behind it, which callers use after the lock
// is released.
MUInstalledDB* instanceDb = nullptr;  // guarded by instanceMutex
}  // namespace

MUInstalledDB* MUInstalledDB::instance() {
    // Never destroyed: nothing is saved at exit unless a caller flushes. A
    // failed load stores nothing, so the next call tries again.
    std::lock_guard<std::mutex> g(instanceMutex);
    if (!instanceDb) instanceDb = new MUInstalledDB();
    return instanceDb;
}

// Pointers and references obtained from the old object dangle after this, and changes not yet
// flushed are lost.
void MUInstalledDB::drop() {
    std::lock_guard<std::mutex> g(instanceMutex);
    delete instanceDb;
    instanceDb = nullptr;
}

std::string MUInstalledDB::fileName() {
    return get_home_dir() + "/" + ".cadrelle/microupdates.xml";
}

MUInstalledDB::MUInstalledDB() : changed_(false) {
    const std::string path = fileName();
    if (fileops::exists(path)) load(path);
}

std::string MUInstalledDB::timeToText(const time_type& t) {
    return pt::to_iso_string(t);
}

// The two infinities are matched first, in the spelling timeToText writes for them, so they
// survive a save and a load.
MUInstalledDB::time_type MUInstalledDB::timeFromText(const std::string& text) {
    if (text == "-infinity") return time_type(boost::date_time::neg_infin);
    if (text == "+infinity") return time_type(boost::date_time::pos_infin);
    try {
        return pt::from_iso_string(text);
    } catch (...) {
        // Boost raises several unrelated types for a malformed time.
        return time_type(boost::date_time::not_a_date_time);
    }
}

// Both texts must match exactly: "1.0" and "1.0.0" are two different records here, whatever a
// version comparison would say.
const InstalledProduct* MUInstalledDB::find(const std::string& id, const std::string& version) const {
    for (const InstalledProduct& p : products_)
        if (p.id == id && p.version == version) return &p;
    return nullptr;
}

// The records sit in a std::list, so the returned reference stays valid while further products are
// appended.
InstalledProduct& MUInstalledDB::prod(const std::string& id, const std::string& version,
                                      std::optional<time_type> installedAt) {
    for (InstalledProduct& p : products_)
        if (p.id == id && p.version == version) return p;
    Log(3) << "MUInstalledDB::prod new entry";
    products_.push_back(
        InstalledProduct{id, version, installedAt ? *installedAt : pt::second_clock::local_time(), {}});
    return products_.back();
}

// Looking first keeps a repeated call from setting the changed mark, so a known product causes no
// rewrite at the next flush.
void MUInstalledDB::ensureProduct(const std::string& id, const std::string& version) {
    if (find(id, version)) return;
    prod(id, version);
    changed_ = true;
}

void MUInstalledDB::setInstalled(const MUPatch& patch) {
    Log(3) << "MUInstalledDB::setInstalled: append " << patch;
    prod(patch.productId, patch.productVersion)
        .patches.push_back(
            InstalledPatch{patch.version, patch.timestamp, pt::second_clock::local_time(), patch.revision});
    // Must follow the append, since trimming keeps whatever stands last, which is now this patch.
    keepLastPatches();
    changed_ = true;
    unsaved_.push_back(printed(patch));
}

// Last means last appended, not greatest: patches 3 and 5 followed by 4 leave only 4. It runs over
// all products, so longer lists read from the file are also cut when some patch is recorded.
void MUInstalledDB::keepLastPatches() {
    for (InstalledProduct& p : products_)
        if (p.patches.size() > 1) p.patches.erase(p.patches.begin(), p.patches.end() - 1);
}

// The pointer leads into the record's vector, so use it before the next setInstalled, which may
// move or erase the entry.
const InstalledPatch* MUInstalledDB::lastPatch(const std::string& id, const std::string& version) const {
    const InstalledProduct* p = find(id, version);
    if (!p || p->patches.empty()) return nullptr;
    return &p->patches.back();
}

MUInstalledDB::time_type MUInstalledDB::installedAt(const std::string& id, const std::string& version) const {
    const InstalledProduct* p = find(id, version);
    return p ? p->installedAt : time_type(boost::date_time::not_a_date_time);
}

bool MUInstalledDB::sameInstalled(const MUPatch& patch) const {
    const InstalledProduct* p = find(patch.productId, patch.productVersion);
    if (!p) return false;
    for (const InstalledPatch& i : p->patches)
        if (i.version == patch.version) return true;
    return false;
}

// With patch 5 recorded, this is true for 4 and 5 and false for 6, while sameInstalled is true for
// 5 alone.
bool MUInstalledDB::installedOrNewer(const MUPatch& patch) const {
    const InstalledProduct* p = find(patch.productId, patch.productVersion);
    if (!p) return false;
    for (const InstalledPatch& i : p->patches)
        if (i.version == patch.version || i.version > patch.version) return true;
    return false;
}

void MUInstalledDB::flush() {
    Log(3) << "MUInstalledDB::flush entry";
    if (!changed_) return;
    try {
        save_db_to_file(fileName());
    } catch (error& e) {
        // The run must say which applied patches the next run will not know
        // of: it would offer them again.
        if (!unsaved_.empty()) {
            e.push(4, 2, 2, 2) << "Patches applied but not recorded as installed:";
            for (const std::string& name : unsaved_) e << " " << name;
        }
        throw;
    }
    // Reached only when the save did not throw, so after a failure the next flush tries again with
    // the same list of names.
    changed_ = false;
    unsaved_.clear();
}

// Adds to the records already held instead of replacing them, and leaves the changed mark alone.
// If an error interrupts it, what was read up to then stays in the list.
void MUInstalledDB::load(const std::string& path) {
    try {
        tinybind::Document doc(path);
        tinybind::element root(doc.root("patches"));
        for (tinybind::child_iterator pi(root, "product"), end; pi != end; ++pi) {
            // The result is passed on even when it is not-a-date-time, so an unreadable time stays
            // unknown and prod does not put the current time in its place.
            const time_type at = timeFromText(tinybind::optionalAttribute(*pi, "installed-at"));
            const std::string version = tinybind::optionalAttribute(*pi, "version");
            const std::string id = tinybind::optionalAttribute(*pi, "id");
            // Elements of one (id, version) merge into the first.
            InstalledProduct& product = prod(id, version, at);
            for (tinybind::child_iterator ci(*pi, "patch"); ci != end; ++ci) {
                const time_type patchAt = timeFromText(tinybind::optionalAttribute(*ci, "installed-at"));
                Version patchVersion(tinybind::optionalAttribute(*ci, "version"));
                product.patches.push_back(
                    InstalledPatch{patchVersion, tinybind::optionalAttribute(*ci, "timestamp"), patchAt,
                                   tinybind::optionalAttribute(*ci, "revision")});
            }
        }
    } catch (error& e) {
        e.push(4, 2, 2, 2) << "Can't load installed patches DB from XML file.";
        throw;
    }
}

void MUInstalledDB::save_db_to_file(const std::string& path) {
    Log(3) << "MUInstalledDB::save_db_to_file entry";
    if (products_.empty()) return;
    prepareDirectory(path);

    // Only the greatest version of each product is kept: records of a
    // product's older releases drop out here and are gone after the next load.
    std::map<std::string, const InstalledProduct*> newest;
    // The pointers stay good because the list is not altered during the save. On a tie in the
    // comparison the earlier record stays.
    for (const InstalledProduct& p : products_) {
        auto it = newest.find(p.id);
        if (it == newest.end())
            newest.emplace(p.id, &p);
        else if (compareVersionTexts(it->second->version, p.version) < 0)
            it->second = &p;
    }

    TiXmlDocument doc;
    // LinkEndChild hands each new node to its parent, so the document frees the whole tree, also
    // when an exception leaves this function.
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
    TiXmlElement* root = new TiXmlElement("patches");
    doc.LinkEndChild(root);
    std::string summary;
    for (const InstalledProduct& p : products_) {
        // With releases 1.0 and 2.0 of one id, only the 2.0 record passes, and the summary leaves
        // out the patches of 1.0 too.
        if (newest.at(p.id)->version != p.version) continue;
        TiXmlElement* product = new TiXmlElement("product");
        product->SetAttribute("id", p.id);
        product->SetAttribute("version", p.version);
        product->SetAttribute("installed-at", timeToText(p.installedAt));
        root->LinkEndChild(product);
        for (const InstalledPatch& i : p.patches) {
            const std::string shortVersion = i.version.versionString();
            TiXmlElement* patch = new TiXmlElement("patch");
            patch->SetAttribute("version", shortVersion);
            patch->SetAttribute("timestamp", i.timestamp);
            patch->SetAttribute("installed-at", timeToText(i.installedAt));
            patch->SetAttribute("revision", i.revision);
            product->LinkEndChild(patch);
            if (!summary.empty()) summary += ' ';
            // Product "abc" release "2.0" with patch "7" gives "abc-2.0-7". A product without
            // patches gets an XML element but no token here.
            summary += p.id + "-" + p.version + "-" + shortVersion;
        }
    }
    // The whole document is printed to memory first, so the file is replaced with finished text in
    // a single call.
    TiXmlPrinter printer;
    doc.Accept(&printer);
    try {
        fileops::write_file_atomic(path, printer.Str(), 0600);
    } catch (error& e) {
        e.push(4, 2, 2, 2) << "Can't store installed patches DB to XML file " << path;
        throw;
    }

    // Other software reads the summary; it must not fail the save of the
    // database, which is what this run relies on.
    try {
        prepareDirectory(summaryPath);
        // Mode 0644 lets other accounts read the summary, while the database itself is written
        // with 0600 for its owner alone.
        fileops::write_file_atomic(summaryPath, summary, 0644);
    } catch (const error& e) {
        Log(2) << "Unable to save installed patches summary: " << e.message();
    }
}

// The patch manager's catalogue: reading the patch lists of the loaded
// builds, the acceptance walk over the available patches against the
// installed-patches database, and the questions the run asks of it. The
// patch step itself is in MicroUpdateManagerApply.cpp.
#include "installer/install/MicroUpdateManager.h"

#include <sstream>

#include "common/base/Log.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/system/tinybind.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/BuildManager.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/download/Downloader.h"
#include "installer/install/MUEntity.h"
#include "installer/install/MUInstalledDB.h"

namespace {

std::string positionText(const tinybind::element& e) {
    return " (line " + std::to_string(e.node->Row()) + " column " + std::to_string(e.node->Column()) + ")";
}

// An error's lines as one text, for a console line.
std::string textOf(const error& e) {
    // An error's message can end in line breaks; dropping them keeps the text usable in the middle
    // or at the end of a single log line.
    std::string m = e.message();
    while (!m.empty() && m.back() == '\n') m.pop_back();
    return m;
}

// A permission attribute counts only as exactly "true" or "false"; anything
// else keeps the bit as the existing file has it.
void permissionBit(const tinybind::element& e, const char* name, unsigned bit, unsigned& set, unsigned& clear) {
    const std::string v = tinybind::optionalAttribute(e, name);
    if (v == "true") set |= bit;
    if (v == "false") clear |= bit;
}

// "read", "write" and "exec" of one class of users: the bits 4, 2 and 1
// shifted to that class's place (6 user, 3 group, 0 others).
void accessBits(const tinybind::element& e, unsigned shift, unsigned& set, unsigned& clear) {
    // With shift 6, read is 04 << 6 = 0400 and exec is 01 << 6 = 0100; with shift 3 they become
    // 040 and 010.
    permissionBit(e, "read", 04u << shift, set, clear);
    permissionBit(e, "write", 02u << shift, set, clear);
    permissionBit(e, "exec", 01u << shift, set, clear);
}

// Gives an empty element when the parent has no child of that name. Callers test the result as a
// condition, so a missing child is not an error here.
tinybind::element firstChild(const tinybind::element& parent, const std::string& name) {
    tinybind::child_iterator it(parent, name);
    return it == tinybind::child_iterator() ? tinybind::element() : *it;
}

// Raises an internal error when the build has no release, so callers may dereference the result
// without a test of their own.
std::shared_ptr<Release> releaseOf(const CdComponent& component) {
    std::shared_ptr<Release> release = component.getBuild()->getParent();
    if (!release) throw CD_INTERNAL_ERROR();
    return release;
}

}  // namespace

MicroUpdateManager::Settings::Settings()
    : reinstallPatch(false), skipPatch(false), targetRoots(defaultTargetRoots()), serviceScript("/etc/init.d/orp") {}

std::vector<std::string> MicroUpdateManager::defaultTargetRoots() { return {"/usr/local/orp", "/opt/orp"}; }

MicroUpdateManager::Visitor::~Visitor() = default;

// The flags are only ever raised, so one object gathers the reasons over a whole walk, across
// several patches and products. A fresh question needs a fresh object.
void MicroUpdateManager::PatchesCheck::visit(const std::weak_ptr<MUPatch>&, CdComponent*, accept_reason_t reason) {
    switch (reason) {
        case ACCEPT_NOT_INSTALLED: seenNotInstalled = true; break;
        case ACCEPT_FORCE_REINSTALL: seenForced = true; break;
        case ACCEPT_REINSTALL_OLD: seenOld = true; break;
    }
}

std::ostream& operator<<(std::ostream& os, const MicroUpdateManager::ProductPatches& record) {
    return os << record.id << "-" << record.version;
}

MicroUpdateManager::MicroUpdateManager(const FileFetcher& fetcher_, ComponentManager* components_,
                                       const Settings& settings_)
    : fetcher(&fetcher_),
      ownFetcher(fetcher_),
      patchProgress(std::make_shared<ProgressValue<unsigned long>>(0, 0)),
      downloadProgress(std::make_shared<ProgressValue<unsigned long>>(0, 0)),
      components(components_),
      forceReinstall(false),
      reinstallOld(false),
      settings(settings_) {
    // Passing true raises both flags, so the --reinstall-patch setting also brings back patches
    // older than the recorded one, not just the recorded version itself.
    if (settings.reinstallPatch) setForceReinstall(true);
}

MicroUpdateManager::~MicroUpdateManager() {
    Log(3) << "MicroUpdateManager::~MicroUpdateManager entry";
    // An exception leaving a destructor would end the program, so a failed save is only logged.
    // Code that must know whether the database was saved has to call flush() itself beforehand.
    try {
        MUInstalledDB::instance()->flush();
    } catch (const error& e) {
        Log(1) << "Error: failed to read or save microupdates.xml: " << textOf(e);
    } catch (const tinybind::err& e) {
        Log(1) << "Error: failed to read or save microupdates.xml: " << e.message;
    } catch (...) {
        Log(1) << "Error: failed to read or save microupdates.xml: " << "unexpected error";
    }
}

void MicroUpdateManager::parseBuildPatches(const std::weak_ptr<Build>& build) {
    std::shared_ptr<Build> b = build.lock();
    if (!b) throw CD_INTERNAL_ERROR();
    // The local shared pointer keeps the build, and with it the list being walked, alive while
    // parseUrl() locks the weak pointer again for itself.
    for (const std::string& path : b->patches) parseUrl(build, path);
}

// Fetches the list, picks the product entries that match the build's release, and turns each patch
// element into an MUPatch filed by store(). The build must still be alive and belong to a release
// with a product, otherwise an internal error is raised before anything is fetched.
void MicroUpdateManager::parseUrl(const std::weak_ptr<Build>& weakBuild, const std::string& path) {
    Log(3) << "MicroUpdateManager::parseUrl: " << path;
    std::shared_ptr<Build> build = weakBuild.lock();
    if (!build) throw CD_INTERNAL_ERROR();
    std::shared_ptr<Release> release = build->getParent();
    if (!release || !release->prod()) throw CD_INTERNAL_ERROR();
    std::string local;
    try {
        FileFetcher lists(*fetcher);
        local = lists.getFile(path, std::string(), std::string(), Downloader::catalogLimits());
    } catch (const error& e) {
        // A cancellation by the user must stop the run, so it is passed on. Any other fetch error
        // costs only this list: it is printed and the build goes on loading without it.
        if (e.canceled()) throw;
        Log(0) << "Unable to process patch config: " << path << ": " << textOf(e);
        return;
    }
    // Not well-formed, no root or another root: the XML layer's error
    // travels out to the build loader, which fails the release.
    tinybind::Document doc(local);
    tinybind::element root(doc.root("patches"));

    const std::string source = fetcher->getMainSourceUrl();
    if (starts_with(source, "http://") || starts_with(source, "ftp://"))
        Log(0) << "Warning: the patch list " << path << " came over " << source.substr(0, source.find(':'))
               << " without any integrity check: its items are unauthenticated";

    // For the path "a/b/list.xml" the last slash is at 3, so the prefix becomes "a/b/". It keeps
    // its slash because item names are appended to it directly.
    const std::string::size_type slash = path.rfind('/');
    // The items' contents lie beside the list; a list at the top of the
    // source has them at the top too.
    const std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    try {
        for (tinybind::child_iterator pi(root, "product"), end; pi != end; ++pi) {
            const std::string id = tinybind::optionalAttribute(*pi, "id");
            const std::string version = tinybind::optionalAttribute(*pi, "version");
            // The id must match as text, while the versions are compared as Version values, so a
            // different spelling that Version holds equal still passes. An entry for another
            // product or version is normal and is skipped, not treated as a fault.
            if (id != release->prod()->id || !(Version(version) == release->version)) {
                std::ostringstream printed;
                printed << *build;
                Log(2) << "Skipping the patch from " << path << " for " << id << " version " << version
                       << " because it is incompatible with " << printed.str();
                continue;
            }
            for (tinybind::child_iterator ti(*pi, "patch"); ti != end; ++ti) {
                // The patch keeps the version text exactly as the list writes it, and that text is
                // what store() and the lookups compare later.
                auto patch = std::make_shared<MUPatch>(id, version, Version(tinybind::optionalAttribute(*ti, "version")));
                patch->timestamp = tinybind::optionalAttribute(*ti, "timestamp");
                patch->security = to_bool(tinybind::optionalAttribute(*ti, "security"));
                patch->forced = to_bool(tinybind::optionalAttribute(*ti, "forced"));
                patch->type = tinybind::optionalAttribute(*ti, "type");
                patch->revision = tinybind::optionalAttribute(*ti, "revision");
                // Items are parsed before the patch is stored, so a bad item drops its whole patch
                // and no half-read patch reaches the catalogue.
                parseItems(*patch, *ti, prefix);
                store(patch);
            }
        }
    } catch (const error& e) {
        if (e.canceled()) throw;
        Log(0) << "Unable to process patch config: " << path << ": " << textOf(e);
    }
}

// Records are matched by the exact text of id and version. Two spellings of one version would
// therefore get separate records, each with its own set of patches.
void MicroUpdateManager::store(const std::shared_ptr<MUPatch>& patch) {
    for (ProductPatches& record : products)
        if (record.id == patch->productId && record.version == patch->productVersion) {
            record.patches.insert(patch);
            return;
        }
    // A record is created only together with its first patch. accept() raises an internal error on
    // an empty record, and apply() dereferences the last patch without looking, so a new record
    // must never be left empty.
    products.push_back(ProductPatches{patch->productId, patch->productVersion, patches_t()});
    products.back().patches.insert(patch);
}

void MicroUpdateManager::parseItems(MUPatch& patch, const tinybind::element& node, const std::string& prefix) {
    // A patch element without any child node is valid and gives a patch with no items. Once it has
    // a child node, a package element is required.
    if (!node.node->FirstChild()) return;
    tinybind::element package = firstChild(node, "package");
    if (!package) throw CD_INTERNAL_ERROR();
    for (tinybind::child_iterator it(package), end; it != end; ++it) {
        const tinybind::element e = *it;
        // Both handlers add the element's position. Exceptions of other types are turned into a
        // catalogue error, so that parseUrl() can report them like the other faults of a list
        // instead of letting them escape.
        try {
            const std::string name = tinybind::elementName(e);
            if (name == "file") {
                parse_file_entity(patch, e, prefix);
            } else if (name == "shell") {
                patch.addEntity(std::make_shared<MUEntityCmd>(patchProgress, tinybind::optionalAttribute(e, "cmd")));
            } else {
                throw error::catalogError() << "Unsupported item type: " << name << " " << positionText(e);
            }
        } catch (error& err) {
            err.push(1, 1, 1, 3) << "Failed to parse the patch file at " << positionText(e);
            throw;
        } catch (...) {
            throw error::catalogError() << "Failed to parse the patch file at " << positionText(e);
        }
    }
}

// Builds one file item. The attributes and both paths are checked before the item is made, so a
// refused entry never joins the patch.
void MicroUpdateManager::parse_file_entity(MUPatch& patch, const tinybind::element& e, const std::string& prefix) {
    const std::string md5 = tinybind::optionalAttribute(e, "md5");
    if (md5.empty())
        throw error::catalogError() << "parse error: attribute 'md5' is empty at " << positionText(e);
    const std::string name = tinybind::optionalAttribute(e, "name");
    const std::string target = tinybind::optionalAttribute(e, "target");
    // Both paths come from the update source: the content must stay inside
    // it, the target inside the product's directories.
    FileFetcher::checkConfined(prefix + name);
    MUEntityFile::checkTarget(target, settings.targetRoots);
    // The item receives the address of ownFetcher, a member of this manager. Patches handed out
    // through shared pointers must therefore not fetch their items once the manager is gone; this
    // also depends on the manager not being copyable.
    auto item = std::make_shared<MUEntityFile>(&ownFetcher, prefix + name, target, md5,
                                               to_bool(tinybind::optionalAttribute(e, "create_new")), patchProgress,
                                               downloadProgress);
    item->setAllowedRoots(settings.targetRoots);
    Log(3) << "DEBUG: parse_file_entity: " << name;
    tinybind::element permissions = firstChild(e, "permissions");
    // Without a permissions element setPermissions() is not called at all. Inside one, a missing
    // user, group or others element simply adds no bits.
    if (permissions) {
        // Two masks describe the change: bits to turn on and bits to turn off. A user element with
        // read "true" and write "false" gives set 0400 and clear 0200, and a bit in neither mask
        // stays as it is. Each bit is looked at once, so it cannot land in both.
        unsigned set = 0, clear = 0;
        permissionBit(permissions, "sticky", 01000, set, clear);
        std::string user, group;
        if (tinybind::element u = firstChild(permissions, "user")) {
            user = tinybind::optionalAttribute(u, "name");
            accessBits(u, 6, set, clear);
            permissionBit(u, "suid", 04000, set, clear);
        }
        if (tinybind::element g = firstChild(permissions, "group")) {
            group = tinybind::optionalAttribute(g, "name");
            accessBits(g, 3, set, clear);
            // The attribute is called "suid" here too, but on the group element it stands for the
            // set-group-ID bit, 02000.
            permissionBit(g, "suid", 02000, set, clear);
        }
        if (tinybind::element o = firstChild(permissions, "others")) accessBits(o, 0, set, clear);
        item->setPermissions(user, group, set, clear);
    }
    patch.addEntity(item);
}

// Walks the records in the order they were first stored and each record's patches from lowest to
// highest version, asking the database about each patch just before its visit. A visitor that
// applies patches changes that database during the walk, so later decisions already see what
// earlier visits recorded.
void MicroUpdateManager::accept(Visitor& visitor, const std::string& productId) const {
    Log(3) << "DEBUG: MicroUpdateManager::accept entry: iterate patches";
    MUInstalledDB* db = MUInstalledDB::instance();
    for (const ProductPatches& record : products) {
        if (!productId.empty() && record.id != productId) continue;
        CdComponent* base = components->getBaseComponent(record.id);
        const std::shared_ptr<Release> release = releaseOf(*base);
        // Patches stay in the catalogue for every build that was read, but only those for the
        // release of the product's loaded base component may be visited.
        if (!(release->version == Version(record.version))) {
            Log(2) << "Skip patches for product " << record << " "
                   << "because loaded components for release version " << release->version.toString();
            continue;
        }
        Log(3) << "DEBUG: MicroUpdateManager::accept: iterate patches for " << record;
        if (record.patches.empty()) throw CD_INTERNAL_ERROR();
        // The set is sorted by ascending version, so its last element is the newest patch.
        const std::shared_ptr<MUPatch>& last = *record.patches.rbegin();
        for (const std::shared_ptr<MUPatch>& p : record.patches) {
            if (p->productId != record.id || p->productVersion != record.version) throw CD_INTERNAL_ERROR();
            accept_reason_t reason;
            // The order of these tests matters: past the first one, this patch or a newer one is
            // known to be recorded. With patch 5 recorded, patch 6 is accepted as not installed,
            // patch 5 only when reinstallation is forced, and patch 4 only when old patches are
            // forced as well.
            if (!db->installedOrNewer(*p)) {
                reason = ACCEPT_NOT_INSTALLED;
                Log(3) << "DEBUG: patch " << *p << " not installed, accept.";
            } else if (forceReinstall && db->sameInstalled(*p)) {
                reason = ACCEPT_FORCE_REINSTALL;
                Log(3) << "DEBUG: accept patch " << *p << " because force_reinstall.";
            } else if (forceReinstall && reinstallOld) {
                // reinstallOld has no effect by itself; forceReinstall must be set too.
                reason = ACCEPT_REINSTALL_OLD;
                Log(3) << "DEBUG: accept patch " << *p
                       << " because --reinstall-patch forces reinstallation of old patches";
            } else if (forceReinstall) {
                Log(3) << "DEBUG: patch " << *p << " is older than already installed, skip it";
                continue;
            } else {
                Log(3) << "DEBUG: patch " << *p << " is already installed, skip it.";
                continue;
            }
            if (!p->entities.empty() && p != last)
                Log(3) << "DEBUG: Warning: product " << record << " contains non-empty patch "
                       << p->version.versionString() << " that is not last "
                       << "(among " << record.patches.size() << " patches). Will process it anyway.";
            // The visitor gets a weak pointer, since the catalogue owns the patch; a visitor that
            // works on it has to lock it first.
            visitor.visit(p, base, reason);
        }
    }
}

// Flags are only raised here: a later call with false does not take back an earlier true.
void MicroUpdateManager::setForceReinstall(bool old) {
    Log(3) << "DEBUG: set force reinstall patches flag" << (old ? " (force_old)" : "");
    forceReinstall = true;
    if (old) reinstallOld = true;
}

// Any accepted patch counts, so under forced reinstallation the answer can be true for a product
// whose patches are all recorded already. An empty id asks about every product.
bool MicroUpdateManager::needsPatch(const std::string& productId) const {
    Log(3) << "DEBUG: MicroUpdateManager::needsPatch entry";
    PatchesCheck check(components);
    accept(check, productId);
    const bool result = check.seenNotInstalled || check.seenForced || check.seenOld;
    Log(3) << "DEBUG: MicroUpdateManager::needsPatch(" << productId << "): exited with "
           << (result ? "true" : "false");
    return result;
}

// Raises reinstallOld for one walk, so that accept() reports the older patches it would otherwise
// skip. With patch 5 recorded, patch 4 available and reinstallation forced, the result is true;
// without forced reinstallation it is false, because accept() never gives the old reason then.
bool MicroUpdateManager::isPatchUnsafe() {
    const bool saved = reinstallOld;
    reinstallOld = true;
    PatchesCheck check(components);
    try {
        accept(check, std::string());
    } catch (...) {
        // The flag is put back on the error path as well; left raised, it would make the later
        // apply passes accept old patches.
        reinstallOld = saved;
        throw;
    }
    reinstallOld = saved;
    Log(3) << "DEBUG: MicroUpdateManager::isPatchUnsafe: exited with " << (check.seenOld ? "true" : "false");
    return check.seenOld;
}

void MicroUpdateManager::markComponentsWithMicroUpdates() const {
    Log(3) << "DEBUG: MicroUpdateManager::markComponentsWithMicroUpdates entry";
    if (products.empty()) Log(3) << "No any patches";
    class Mark : public Visitor {
    public:
        void visit(const std::weak_ptr<MUPatch>&, CdComponent* base, accept_reason_t) override {
            Log(3) << "DEBUG: MicroUpdateManager::markComponentsWithMicroUpdates: mark " << base->getName() << " "
                   << base->getDescription();
            // A component is marked once for each of its accepted patches, so marking has to bear
            // repetition.
            base->setMicroUpdateAvailable();
        }
    } mark;
    accept(mark, std::string());
    Log(3) << "DEBUG: MicroUpdateManager::markComponentsWithMicroUpdates exit";
}

// Nothing is removed here: the catalogue walk only adds missing records through ensureProduct().
void MicroUpdateManager::cleanInstalledMUDB(const BuildManager* catalog) const {
    class V : public BuildManager::Visitor {
    public:
        explicit V(MUInstalledDB* db_) : db(db_) {}
        void visitRelease(const std::shared_ptr<Release>& release) override {
            // Both conditions must hold, so a release that is selected but not current gets no
            // record from this walk.
            if (release->selected && release->isCurrent())
                db->ensureProduct(release->prod()->id, release->version.toString());
        }
        void visitAddon(Addon*) override {}
        void visitBuild(Build*) override {}
        MUInstalledDB* db;
    };
    MUInstalledDB* db = MUInstalledDB::instance();
    V v(db);
    catalog->accept(v);
    // Saves right away rather than waiting for the destructor; an error raised here reaches the
    // caller, whereas the destructor would only log it.
    db->flush();
}

// Returns a copy of the set, which still shares the patches themselves with the catalogue. The
// version must be spelled as in the patch list, since it is compared as text; an unknown pair
// gives an empty set.
MicroUpdateManager::patches_t MicroUpdateManager::getPatches(const std::string& productId,
                                                             const std::string& version) const {
    for (const ProductPatches& record : products)
        if (record.id == productId && record.version == version) return record.patches;
    return patches_t();
}

// Matches id and version as text, like getPatches(), and takes the highest patch version. The
// result is null when nothing matches, so callers must test it.
std::shared_ptr<MUPatch> MicroUpdateManager::lastAvailablePatch(const std::string& productId,
                                                                const std::string& version) const {
    for (const ProductPatches& record : products)
        if (record.id == productId && record.version == version && !record.patches.empty())
            return *record.patches.rbegin();
    return std::shared_ptr<MUPatch>();
}

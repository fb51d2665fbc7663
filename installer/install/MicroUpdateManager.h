#pragma once
// Everything a run knows about micro-update patches. While the builds load,
// the manager fetches each build's patch lists and keeps the patches of the
// products and versions that match the loaded build. Afterwards it answers
// the run's questions (which base components have a pending patch, whether a
// product needs one, whether applying would put an older patch over a newer
// installed one, what a release offers) and, after the packages, applies the
// patches product by product and records them in the installed-patches
// database (MicroUpdateManagerApply.cpp).
//
// One object per run, made by the driver after the component tree and before
// the builds load; used by one thread. It points at the run's fetcher and
// component manager without owning them; it owns a copy of the fetcher for
// the items' contents, its patches, and both progress counters, which the
// items share. The destructor writes the installed-patches database.
//
// A patch list carries no checksum of its own: its items are only as
// trustworthy as the way it came. Over HTTPS the download layer verifies the
// server; a list read over plain HTTP or FTP is logged as unauthenticated.
// Every item's content is fetched and checked against the list's MD5 before
// any file of the product is written, and file targets must be absolute
// paths inside the product's directories.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "installer/download/FileFetcher.h"
#include "installer/download/ProgressValue.h"
#include "installer/install/MUPatch.h"

namespace tinybind {
struct element;
}
class Build;
class BuildManager;
class CdComponent;
class ComponentManager;
class Installer;
class Repository;

class MicroUpdateManager {
public:
    typedef std::shared_ptr<ProgressValue<unsigned long>> progress_ptr;

    // What the run asks of the patches; the drivers fill it from Options.
    struct Settings {
        Settings();
        bool reinstallPatch;  // --reinstall-patch / --repatch
        bool skipPatch;       // --skip-patch
        // The product's directories: a file item's target must lie in one
        // of them (empty: any absolute path).
        std::vector<std::string> targetRoots;
        // The control panel's service script, restarted after patching.
        std::string serviceScript;
    };
    // /usr/local/orp and /opt/orp.
    static std::vector<std::string> defaultTargetRoots();

    enum accept_reason_t {
        ACCEPT_NOT_INSTALLED = 0,    // neither this patch nor a newer one is recorded
        ACCEPT_FORCE_REINSTALL = 1,  // this very version is recorded, reinstall forced
        ACCEPT_REINSTALL_OLD = 2     // only newer ones are recorded, old ones forced too
    };

    class Visitor {
    public:
        virtual ~Visitor();
        virtual void visit(const std::weak_ptr<MUPatch>& patch, CdComponent* base, accept_reason_t reason) = 0;
    };

    // Records which reasons the walk met.
    class PatchesCheck : public Visitor {
    public:
        explicit PatchesCheck(ComponentManager* components_) : components(components_) {}
        void visit(const std::weak_ptr<MUPatch>& patch, CdComponent* base, accept_reason_t reason) override;

        ComponentManager* components;
        bool seenNotInstalled = false;
        bool seenForced = false;
        bool seenOld = false;
    };

    // Patches in ascending version order; one patch per version, the first
    // read wins.
    struct PatchOrder {
        bool operator()(const std::shared_ptr<MUPatch>& a, const std::shared_ptr<MUPatch>& b) const {
            return a->version < b->version;
        }
    };
    typedef std::set<std::shared_ptr<MUPatch>, PatchOrder> patches_t;

    // The patches of one (product id, version) pair as the lists write them;
    // never empty. Prints as id + "-" + version.
    struct ProductPatches {
        std::string id;
        std::string version;
        patches_t patches;
    };

    MicroUpdateManager(const FileFetcher& fetcher, ComponentManager* components, const Settings& settings = Settings());
    ~MicroUpdateManager();
    MicroUpdateManager(const MicroUpdateManager&) = delete;
    MicroUpdateManager& operator=(const MicroUpdateManager&) = delete;

    // Reads every patch list of a loaded build, in catalog order.
    void parseBuildPatches(const std::weak_ptr<Build>& build);
    // Reads one patch list (path relative to the source). A list that is not
    // XML or has another root raises the XML layer's error; any other fault
    // is shown on the console and ends the reading of that list, keeping the
    // patches stored from it so far.
    void parseUrl(const std::weak_ptr<Build>& build, const std::string& path);

    // Walks the accepted patches of the product ("" for every product).
    void accept(Visitor& visitor, const std::string& productId) const;

    void setForceReinstall(bool old);
    bool needsPatch(const std::string& productId) const;
    bool isPatchUnsafe();
    void markComponentsWithMicroUpdates() const;
    // Makes sure the installed-patches database has a record of every
    // selected, current release, and saves it.
    void cleanInstalledMUDB(const BuildManager* catalog) const;

    patches_t getPatches(const std::string& productId, const std::string& version) const;
    std::shared_ptr<MUPatch> lastAvailablePatch(const std::string& productId, const std::string& version) const;

    // The patch step of a run: every product that may be patched now, each
    // in three passes (check, fetch, apply), its post-patch actions, then the
    // service restart. True when a product was patched.
    bool installPatches(const Installer* installer, const Repository* repository);
    void apply(const Installer* installer, const Repository* repository, const std::string& productId);
    void performPostPatchActions(const std::string& productId, const std::shared_ptr<Build>& build);

    const std::vector<ProductPatches>& getProducts() const { return products; }
    const progress_ptr& getPatchProgress() const { return patchProgress; }
    const progress_ptr& getDownloadProgress() const { return downloadProgress; }
    bool getForceReinstall() const { return forceReinstall; }
    bool getReinstallOld() const { return reinstallOld; }

private:
    void parseItems(MUPatch& patch, const tinybind::element& node, const std::string& prefix);
    void parse_file_entity(MUPatch& patch, const tinybind::element& node, const std::string& prefix);
    void store(const std::shared_ptr<MUPatch>& patch);

    const FileFetcher* fetcher;  // not owned
    FileFetcher ownFetcher;
    progress_ptr patchProgress;
    progress_ptr downloadProgress;
    ComponentManager* components;  // not owned
    std::vector<ProductPatches> products;
    bool forceReinstall;
    bool reinstallOld;
    Settings settings;
};

std::ostream& operator<<(std::ostream& os, const MicroUpdateManager::ProductPatches& record);

// Runs "<script> restart" when the script exists; its outcome is not looked
// at.
void restartPanelService(const std::string& script = "/etc/init.d/orp");

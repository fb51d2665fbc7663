// The patch step of an installation run: which products may be patched
// now, the three passes over a product's accepted patches (check every item,
// fetch every item, apply every item), the post-patch actions with the
// installed patch version, and the service restart. The catalogue and the
// acceptance walk are in MicroUpdateManager.cpp.
#include "installer/install/MicroUpdateManager.h"

#include <regex>
#include <set>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/error.h"
#include "common/system/Exec.h"
#include "common/system/fileops.h"
#include "common/base/StringUtils.h"
#include "installer/catalog/BootstrapperAction.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/Release.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/install/MUInstalledDB.h"
#include "installer/install/PatchingProgressRenderer.h"
#include "installer/install/ProductsProgress.h"

namespace {

// A patch version as the post-patch commands may receive it.
bool isVersionText(const std::string& text) {
    static const std::regex grammar("[0-9A-Za-z.+~:-]+");
    return std::regex_match(text, grammar);
}

}  // namespace

// The installer and repository are part of the interface; the items need
// neither.
void MicroUpdateManager::apply(const Installer*, const Repository*, const std::string& productId) {
    for (const ProductPatches& record : products) {
        const std::shared_ptr<MUPatch>& last = *record.patches.rbegin();
        for (const std::shared_ptr<MUPatch>& p : record.patches)
            if (!p->entities.empty() && p != last) {
                Log(2) << "Warning: patch for product " << record << " is not cumulative";
                break;
            }
    }
    ownFetcher.observeProgress(downloadProgress);
    std::shared_ptr<PatchingProgressRenderer> renderer = PatchingProgressRenderer::create();
    renderer->attach(patchProgress);

    // The patches the check and prepare passes handled. The apply pass walks
    // the database afresh, and a database holding several records of one
    // product could let it meet a patch the first passes skipped, whose
    // items were never counted or fetched: such a patch is left alone.
    std::set<const MUPatch*> prepared;

    class Check : public Visitor {
    public:
        void visit(const std::weak_ptr<MUPatch>& patch, CdComponent*, accept_reason_t) override {
            std::shared_ptr<MUPatch> p = patch.lock();
            if (p) p->check();
        }
    } check;
    accept(check, productId);

    class Prepare : public Visitor {
    public:
        explicit Prepare(std::set<const MUPatch*>& prepared_) : prepared(prepared_) {}
        void visit(const std::weak_ptr<MUPatch>& patch, CdComponent*, accept_reason_t) override {
            std::shared_ptr<MUPatch> p = patch.lock();
            if (!p) return;
            p->prepare();
            prepared.insert(p.get());
        }
        std::set<const MUPatch*>& prepared;
    } prepare(prepared);
    accept(prepare, productId);

    class Apply : public Visitor {
    public:
        explicit Apply(const std::set<const MUPatch*>& prepared_) : prepared(prepared_) {}
        void visit(const std::weak_ptr<MUPatch>& patch, CdComponent* base, accept_reason_t) override {
            std::shared_ptr<MUPatch> p = patch.lock();
            if (!p) return;
            if (!prepared.count(p.get())) {
                Log(2) << "Warning: patch " << *p << " was not prepared in this run, skip it";
                return;
            }
            ProductsProgress* progress = ProductsProgress::instance();
            const std::string name = base->getName() + " patches";
            if (progress) progress->add_product_package(base->getBuild()->getParent(), name);
            p->apply();
            if (progress) progress->set_progress(3, name);
        }
        const std::set<const MUPatch*>& prepared;
    } applyPass(prepared);
    accept(applyPass, productId);
}

bool MicroUpdateManager::installPatches(const Installer* installer, const Repository* repository) {
    if (settings.skipPatch) {
        Log(1) << "Patches will not be installed since --skip-patch option was specified.";
        return false;
    }
    bool result = false;
    for (const ProductPatches& record : products) {
        CdComponent* base = components->getBaseComponent(record.id);
        const std::shared_ptr<Release> release = base->getBuild()->getParent();
        if (!release) throw CD_INTERNAL_ERROR();
        if (!(release->version == Version(record.version))) {
            Log(2) << "Skip patches for product " << record << " "
                   << "because components were loaded for other product version or not loaded at all.";
            continue;
        }
        const std::string installed = base->getInstalledVersion();
        const std::string available = base->getAvailableVersion();
        const bool upgrading = base->needInstallation();
        Log(3) << "DEBUG: " << base->getName() << " v." << installed << " was installed, and we "
               << (upgrading ? "did" : "did not") << " upgrade to v." << available;
        const bool current = release->isCurrent();
        const bool upToDate = upgrading || installed == available;
        if (current && upToDate && needsPatch(record.id)) {
            Log(1) << "Patch for " << record.id << " " << record.version << " will be installed.";
            if (!result) Log(0) << msg(msgkey::process_install_patches);
            apply(installer, repository, record.id);
            performPostPatchActions(record.id, base->getBuild());
            result = true;
        } else {
            const char* why = !current    ? " will not be installed since the product is not installed."
                              : !upToDate ? " will not be installed since the product is not up-to-date."
                                          : " will not be installed since it is already applied.";
            Log(1) << "Patch for " << record.id << " " << record.version << why;
        }
    }
    if (result) {
        MUInstalledDB::instance()->flush();
        restartPanelService(settings.serviceScript);
        Log(0) << "\n" << msg(msgkey::process_patches_installed);
    }
    return result;
}

void MicroUpdateManager::performPostPatchActions(const std::string& productId, const std::shared_ptr<Build>& build) {
    const std::shared_ptr<Release> release = build->getParent();
    if (!release) throw CD_INTERNAL_ERROR();
    const InstalledPatch* last = MUInstalledDB::instance()->lastPatch(productId, release->version.getVersion());
    std::string version;
    bool known = false;
    if (last) {
        version = last->version.versionString();
        known = true;
    } else {
        Log(2) << "Warning: apply post-mu actions for product " << productId << " but patch was not found";
    }
    if (known && !isVersionText(version)) {
        // The text goes into root's shell commands: refuse anything that is
        // not a plain version rather than hand the shell an odd word.
        throw error::catalogError() << "Refusing to run the post-patch actions of " << productId
                                    << ": the installed patch version '" << version
                                    << "' is not a version text";
    }
    for (const Bootstrapper::Action* action : build->bootstrapper_actions) {
        if (!action || action->getSequence() != Bootstrapper::SEQ_POST_PATCH) continue;
        std::unique_ptr<Bootstrapper::Action> copy = action->clone();
        if (known) copy->replace("$MICROUPDATE_VERSION", version);
        copy->execute();
    }
}

void restartPanelService(const std::string& script) {
    if (!fileops::exists(script)) return;
    execute(shell_quote(script) + " restart", false, false);
}

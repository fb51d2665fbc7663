// The web backend loop. A command only records what is wanted (flags,
// selections, answers to keep); the staged steps of the next pass do the
// work and complete the answer, which is then sent before the next request
// is read. So an answer carries what its command wrote plus what the pass
// after it added, and a step may restart the pass (a question for the user)
// without sending anything.
//
// The run's objects live in a RunObjects; the loop's own holders are
// declared after it, so that they go first: the web server is stopped, the
// transport closed, the answer builder dropped, the download job let go
// (its thread keeps its own share), and a running installation job joined
// before the objects it works on are destroyed.
//
// While an installation job exists, no command changes those objects, and
// none of the tree reads is answered while it runs: the pages show the
// progress page instead.
#include "installer/driver/WebDriver.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/packages/Repository.h"
#include "common/system/Opsys.h"
#include "common/system/Progress.h"
#include "common/system/tinybind.h"
#include "installer/catalog/BuildManager.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"
#include "installer/catalog/ReleasesCompatibilityChecker.h"
#include "installer/catalog/SelfUpgrade.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ComponentsChangeset.h"
#include "installer/components/ComponentsExamine.h"
#include "installer/components/MarkComponentsForUpgrade.h"
#include "installer/components/MarkNeedForRequired.h"
#include "installer/components/Param.h"
#include "installer/components/ParamManager.h"
#include "installer/download/Downloader.h"
#include "installer/download/FileFetcher.h"
#include "installer/download/SourceUrl.h"
#include "installer/driver/DriverHelpers.h"
#include "installer/driver/Feedback.h"
#include "installer/driver/ReportError.h"
#include "installer/driver/RunObjects.h"
#include "installer/driver/RunSettings.h"
#include "installer/driver/WebJobs.h"
#include "installer/driver/driver.h"
#include "installer/install/BuildLoader.h"
#include "installer/install/Installer.h"
#include "installer/install/MicroUpdateManager.h"
#include "installer/install/SelfUpgrade.h"
#include "installer/install/SystemConfiguratorFactory.h"
#include "installer/options/Options.h"
#include "installer/sources/SourceManager.h"
#include "installer/web/BackendProtocol.h"

namespace driver {

namespace {

// Used where a launcher must exist but no web server can be started. launch() throws from within
// the WebLoop constructor, so web_ui() leaves with that exception before the first pass and stop()
// has no child to act on.
class NotBuilt : public WebServerLauncher {
public:
    pid_t launch() override { throw notAvailable("The web interface"); }
    void stop(pid_t, int) override {}
};

// The command does not fit the pages reached or the job state: answered
// with the current page, which the front end then shows.
struct bad_page {};

// The web server child as the loop's launcher started it, stopped
// through that launcher when the loop's holders go.
class LaunchedWebServer {
public:
    // If launch() throws here, the object was never built, so its destructor does not run and no
    // stop is tried.
    explicit LaunchedWebServer(WebServerLauncher& launcher) : launcher_(launcher), pid_(launcher.launch()) {}
    // A destructor is noexcept by default, so an exception leaving it would end the process before
    // the transport and the job are let go.
    ~LaunchedWebServer() {
        try {
            stop(500);
        } catch (...) {
            // Already logged where it failed; the other holders must go.
        }
    }
    // A copy would hold the same pid, and both destructors would then try to stop it.
    LaunchedWebServer(const LaunchedWebServer&) = delete;
    LaunchedWebServer& operator=(const LaunchedWebServer&) = delete;

    // pid_ is zeroed only after the launcher's stop has returned. A throw therefore leaves the pid
    // in place, which is what lets restartIntoNewInstaller() try again, while a call after a
    // successful stop does nothing.
    void stop(int waitMs) {
        if (pid_ == 0) return;
        launcher_.stop(pid_, waitMs);
        pid_ = 0;
    }

private:
    WebServerLauncher& launcher_;
    pid_t pid_;
};

// The request as the debug log shows it: the proxy password and the
// browser's session id masked.
std::string maskedRequest(const std::string& text) {
    // The name, the spacing and the equals sign are kept and just the quoted value is replaced:
    // password = 'abc' is logged as password = "***". Both quote styles are matched because XML
    // allows either. The pattern is static, so it is compiled once.
    static const std::regex secret(R"(\b(password|session_id)(\s*=\s*)("[^"]*"|'[^']*'))");
    return std::regex_replace(text, secret, "$1$2\"***\"");
}

// Builds the lists in the log lines: {"a", "b"} gives "a, b", and an empty list gives an empty
// string.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// The (product, id) of every secret setting that holds a value.
class StoredSecrets : public ParamManager::Visitor {
public:
    // Stores the key in the same shape as the posted answers, product first and then id, so that
    // dropStoredSecretsPostedEmpty() can look an answer up directly. A secret without a value is
    // left out, since there is nothing to keep for it.
    void visit(const std::shared_ptr<Param>& param) override {
        if (param->isSecret() && !param->getValue().empty())
            held.insert({param->firstComponent().getProductName(), param->getId()});
    }
    std::set<std::pair<std::string, std::string>> held;
};

// A state machine driven by its fields. dispatch() sets flags and selections, and each step tests
// the ones it waits for, consumes them and may set the one for a later step. Since pass() runs all
// steps in order, one command can carry the run through several stages. A stored failure holds
// back most steps until resetFailure() clears it.
class WebLoop {
public:
    // Members are built in the order of their declaration, not of this list. The transport
    // therefore exists before the web server is launched, and a failing launch unwinds the
    // transport and the run's objects by itself.
    WebLoop(WebServerLauncher& launcher, const WebUiSettings& settings)
        : o_(Options::instance()),
          run_(runSettings(o_)),
          settings_(settings),
          transport_(WebUiTransport::SERVER, settings.timeoutSeconds, settings.socketPath),
          server_(launcher),
          source_(o_.source.str()),
          target_(o_.target),
          pageOverride_(o_.webUiDefaultPage) {
        ReportError::setSourceUrl(source_);
        protocol_.reset();
    }

    void run();

private:
    // ---- the staged steps; each answers true to restart the pass
    void pass();
    bool step1LoadCatalog();
    bool step2RequestedReleases();
    bool step3LoadBuilds();
    bool step4Presets();
    bool step5ReleaseList();
    bool step6ComponentsForUpdate();
    bool step7Components();
    bool step8SelectionCheck();
    bool step9Examination();
    bool step10Settings();
    bool step11SettingsAnswers();
    bool step12StartInstallation();

    // ---- the requests
    void handleRequest();
    void dispatch(const std::string& name, const tinybind::element& request);
    void answerSelfUpgradeState(const std::string& name, const tinybind::element& request);
    [[noreturn]] void restartIntoNewInstaller();
    void getReleasesList(const tinybind::element& request);
    void setPreferences(const tinybind::element& request);
    void getProgress(bool delta);
    void getProductIcon(const tinybind::element& request);
    void cancel();

    // ---- helpers
    void resetRunObjects();
    void resetAllObjects();
    // These three flags speak about the loaded component tree, so they must go whenever that tree
    // goes. An examination passed for an old tree would otherwise send step10Settings() to
    // settings that no longer exist.
    void clearRunFlags() { reinstallOldPatch_ = examinationPassed_ = preResolved_ = false; }
    void resetPages();
    void setCurrent(const std::string& page);
    // pages_ is the trail of pages reached since the last reset. Commands test it to decide
    // whether they fit, and the last entry is the page shown.
    bool contains(const std::string& page) const {
        return std::find(pages_.begin(), pages_.end(), page) != pages_.end();
    }
    std::string currentPage() const { return pages_.empty() ? std::string() : pages_.back(); }
    std::string pagesText() const { return joined(pages_); }
    // The message doubles as the flag: failureStored() tests whether it is empty. The page trail
    // is copied with it because step7Components() later needs to know how far the user had come
    // when the failure happened.
    void storeFailure(const std::string& message) {
        failurePages_ = pages_;
        failure_ = message;
    }
    // Also shortens the page trail to the first page. A caller that wants to keep the user's place
    // has to save pages_ before and put it back, as step7Components() does.
    void resetFailure() {
        resetPages();
        failurePages_ = pages_;
        failure_.clear();
    }
    bool failureStored() const { return !failure_.empty(); }
    // Throws a new error with the stored text and leaves it stored, so later commands that ask get
    // the same answer until the failure is reset.
    void rethrowFailure() const {
        if (!failure_.empty()) throw error::internalError() << failure_;
    }
    // The usual handler of a step: logged, kept for the later commands,
    // answered.
    void stepFailed(const error& e) {
        Log(0) << "Error: " << e.message();
        storeFailure(e.message());
        protocol_.sendError(e);
    }
    // A failed loading of the builds also goes to the error report, unless
    // the run was cancelled or the error is the user's expected end.
    void buildsFailed(const error& e) {
        Log(0) << "Error: " << e.message();
        if (!Progress::isStopped() && !e.hasFlag(error::FLAG_EXPECTED_END)) {
            ReportError::stream(-1) << "ERROR: " << "\n" << e.report() << "\n";
            ReportError::send(e.message());
        }
        storeFailure(e.message());
        protocol_.sendError(e);
    }
    // The stored failure is tested first, so that the user sees why no tree was loaded and not
    // merely that there is none.
    void requireComponents() const {
        rethrowFailure();
        if (!run_.components) throw error::internalError() << "releases not selected yet";
    }
    // Tests that a job exists, not that it runs. A finished job still blocks changes, until
    // getReleasesList() drops it together with the objects it worked on.
    void refuseWhileJob() const {
        if (job_) throw error::internalError() << "background installation task in progress";
    }
    // The weaker test, for reads: once the thread has ended, the tree can be shown again even
    // though the job object is still kept.
    bool jobRunning() const { return job_ && !job_->finished(); }
    // True when the resolved changeset contains something the user did not ask for or cannot have:
    // a conflict, a change that follows from another one, or a removal that was denied.
    bool changesNeedAnswer(const ComponentsChangeset& cs) const {
        return !cs.getConflicts().empty() || cs.hasImplicitChanges() || !cs.getDeniedRemovals().empty();
    }
    // Shows the changeset next to the tree without applying it.
    void answerChanges(const ComponentsChangeset& cs) {
        protocol_.sendComponents(*run_.components, presetProducts_, &cs);
        protocol_.sendComponentsDependenciesInfo(*run_.components, cs);
    }
    // The component tree may be null here. That is the normal case in step2RequestedReleases(),
    // which has just dropped the old tree when it sends the list.
    void sendReleasesList() {
        protocol_.sendReleasesList(*run_.catalog, run_.components.get(), feedback::isUndefined(), os_);
    }
    void startSelfUpgrade();
    void dropStoredSecretsPostedEmpty();

    Options& o_;
    Opsys os_;

    // Holders, destroyed in reverse: see the file's head.
    RunObjects run_;
    // Stays set after the thread has ended, so that the progress, the log and the final state can
    // still be read. getReleasesList() is the place that drops it.
    std::unique_ptr<InstallationThread> job_;
    // Once set, handleRequest() sends each request to answerSelfUpgradeState() and no longer to
    // dispatch(). A failed job is replaced by a new one, not by null.
    std::shared_ptr<SelfUpgradeJob> upgrade_;
    BackendProtocol protocol_;
    const WebUiSettings settings_;
    WebUiTransport transport_;
    LaunchedWebServer server_;

    // The source in use now. It starts as the value from the options and setPreferences() may
    // change it, while o_.source keeps the original. Comparing the two shows whether the run still
    // uses the source it was started with.
    std::string source_;
    std::string target_;
    std::string pageOverride_;  // used once
    // The browser's session id, kept for a restart's web server only: never
    // in this process's environment, which package scripts inherit.
    std::string sessionId_;
    // The last system caution shown. The builds can be loaded many times in a run, and the same
    // text is not repeated for each load.
    std::string lastCaution_;

    // Read by step2RequestedReleases() and again by step4Presets(). It has to survive step 2 when
    // the selection is accepted, and clearing it is how step 2 keeps the presets from being
    // applied.
    std::vector<ProductSelection> requested_;
    std::vector<ComponentSelection> componentSelection_;
    // Products whose installation type was taken as it is, without customizing. They are handed to
    // the protocol with each component list.
    std::vector<std::string> presetProducts_;
    BackendProtocol::settings_values_t settingsAnswers_;

    std::vector<std::string> pages_;
    std::vector<std::string> failurePages_;
    std::string failure_;

    // The command-line releases are applied once. A later reload of the catalog, for example after
    // new preferences, must not bring them back over the user's choice.
    bool commandLineReleasesApplied_ = false;
    // Set by product_selection. The next page depends on which products are already installed, and
    // step2RequestedReleases() finds that out.
    bool installationTypePagePending_ = false;
    bool applyPresets_ = false;
    bool sendReleaseList_ = false;
    bool componentsForUpdate_ = false;
    // This flag and the next ones form a chain: componentsApplied_ lets step 8 run,
    // examinationDue_ step 9, examinationPassed_ step 10 and startInstallation_ step 12. Each step
    // clears its flag before it works, so a failed stage is not repeated by the next pass.
    bool componentsApplied_ = false;
    bool examinationDue_ = false;
    bool examinationPassed_ = false;
    bool startInstallation_ = false;
    // The user's answer about reinstalling an old patch, kept from component_selection until
    // step12StartInstallation() passes it to the patch manager.
    bool reinstallOldPatch_ = false;
    // The question about the old patch has been answered, so step7Components() must not ask it
    // again for this tree.
    bool preResolved_ = false;
    bool exit_ = false;
    // A request was read and its answer is not sent yet.
    bool answerDue_ = false;
};

// The first pass runs before any request is read, so the catalog is loaded by the time the browser
// asks. What that pass writes into the answer is dropped by the reset below, as no answer is due.
// Failures from that time reach the user because they are stored.
void WebLoop::run() {
    for (;;) {
        pass();
        if (answerDue_) {
            transport_.sendAnswer(protocol_.getAnswer());
            answerDue_ = false;
        }
        protocol_.reset();
        try {
            transport_.waitRequest();
        } catch (const WebUiTransport::timeout&) {
            // Without a running installation, a silent front end ends the whole run through this
            // exception. With one, the loop goes round again, and since answerDue_ is false
            // nothing is sent.
            if (!jobRunning()) throw;
            continue;  // an installation runs: wait on
        }
        // Set before the request is handled, because restartIntoNewInstaller() sends its own
        // answer in there and clears the flag.
        answerDue_ = true;
        handleRequest();
        if (exit_) {
            sleep(1);
            return;
        }
    }
}

// The order matters: each step uses what earlier ones loaded or decided. A restart goes back to
// step 1 with the answer so far kept. A step that returns true must first have cleared the input
// that led it there, or this loop would not end.
void WebLoop::pass() {
    for (;;) {
        if (step1LoadCatalog()) continue;
        if (step2RequestedReleases()) continue;
        if (step3LoadBuilds()) continue;
        if (step4Presets()) continue;
        if (step5ReleaseList()) continue;
        if (step6ComponentsForUpdate()) continue;
        if (step7Components()) continue;
        if (step8SelectionCheck()) continue;
        if (step9Examination()) continue;
        if (step10Settings()) continue;
        if (step11SettingsAnswers()) continue;
        step12StartInstallation();
        return;
    }
}

// ---- pages and objects

void WebLoop::resetPages() {
    // The trail starts with one page and is not emptied, so after the first reset currentPage()
    // has a page to name.
    pages_.assign(1, "summary");
    Log(3) << "web_ui: pages: reset";
}

// A page already in the trail is not moved to its end. With summary, components, params, a call
// for components leaves params as the current page, which is why callers that go back reset the
// trail first.
void WebLoop::setCurrent(const std::string& page) {
    if (contains(page)) {
        Log(3) << "web_ui: pages: set current: " << page << " skipped (" << pagesText() << ")";
        return;
    }
    Log(3) << "web_ui: pages: set current: " << page << "(" << pagesText() << ")";
    pages_.push_back(page);
}

void WebLoop::resetRunObjects() {
    // The installer unhooks itself from the tree, so it goes first; the
    // configurator's temporary sources go before the trees they came from.
    run_.installer.reset();
    run_.examine.reset();
    run_.patches.reset();
    run_.configurator.reset(nullptr);
    run_.guards.clear();
    run_.params.reset();
    run_.sources.reset();
    run_.components.reset();
    // With the tree gone, step3LoadBuilds() sees no components and loads the builds again in the
    // next pass, starting from these cleared flags.
    clearRunFlags();
}

void WebLoop::resetAllObjects() {
    resetRunObjects();
    run_.catalog.reset();
    run_.fetcher.reset();
    run_.repository.reset();
}

void WebLoop::startSelfUpgrade() {
    // A download under way still writes into its job, and a finished one
    // waits for the restart: only a failed one is tried again.
    if (upgrade_ && upgrade_->state() != SelfUpgradeJob::FAILED) return;
    // Step 1 can run again on each pass while the catalog is missing, so without the test above a
    // new download would be started each time.
    upgrade_ = SelfUpgradeJob::start(source_);
}

// ---- the steps

bool WebLoop::step1LoadCatalog() {
    // Passes when all three objects exist, which makes it cheap for most passes. It loads at the
    // start, after clear, after changed preferences and after a finished installation was cleaned
    // up.
    if (run_.repository && run_.fetcher && run_.catalog) return false;
    // Answers and selections refer to the catalog that is gone, so they are dropped with it. The
    // failure goes too, since loading again is the new attempt.
    resetFailure();
    componentSelection_.clear();
    settingsAnswers_.clear();
    requested_.clear();
    presetProducts_.clear();
    Progress::stage(Progress::INIT, 0);
    // Comes after resetFailure(), which would otherwise remove the page from the trail again.
    if (!pageOverride_.empty()) {
        setCurrent(pageOverride_);
        pageOverride_.clear();
    }
    try {
        resetRunObjects();
        Log(3) << "DEBUG: web_ui: create Repository and FileFetcher, source=" << source_;
        loadCatalog(source_, target_, run_);
        BuildManager& catalog = *run_.catalog;

        Log(3) << "DEBUG: web_ui: select current releases";
        // Selecting the current releases here gives step3LoadBuilds() something to load in the
        // same pass, before the user has chosen anything.
        for (const std::shared_ptr<Release>& r : catalog.releases())
            if (r->isCurrent()) catalog.selectRelease(r->prod()->id, r->id);

        // A restart after a self-upgrade carries the user's releases on its
        // command line.
        if (!o_.releaseRequests.empty() && !commandLineReleasesApplied_ &&
            (o_.webUiDefaultPage == "installation-types" || o_.webUiDefaultPage == "releases")) {
            Log(3) << "DEBUG: web_ui: select releases based on command line options";
            // Keyed by product, so that one product ends up with one release: if the command line
            // names two for the same product, the later one wins.
            std::map<std::string, ProductSelection> byProduct;
            for (const Options::ReleaseRequest& request : o_.releaseRequests) {
                ProductSelection s;
                s.releaseId = requestedReleaseId(request, catalog);
                s.productId = request.productId;
                // A request may name just a release. Its product is then taken from the catalog,
                // and a release the catalog does not know is logged and skipped without failing
                // the load.
                if (s.productId.empty()) {
                    const std::shared_ptr<Release> release = catalog.findRelease(s.releaseId);
                    if (!release) {
                        Log(1) << "Error: Unable to get information about release " << s.releaseId;
                        continue;
                    }
                    s.productId = release->prod()->id;
                }
                byProduct[s.productId] = s;
            }
            for (const auto& entry : byProduct) requested_.push_back(entry.second);
            commandLineReleasesApplied_ = true;
        }
    } catch (const SelfUpgrade::NeedSelfUpgrade&) {
        startSelfUpgrade();
    } catch (const error& e) {
        Log(0) << "Error: " << e.message();
        // Stored but not written into the answer. The commands that need the catalog rethrow it
        // when they arrive.
        storeFailure(e.message());
    }
    return false;
}

bool WebLoop::step2RequestedReleases() {
    if (!run_.catalog || requested_.empty() || failureStored()) return false;
    try {
        Log(3) << "DEBUG: web_ui: select requested releases";
        BuildManager& catalog = *run_.catalog;
        // Remembered so that choosing the same releases again does not throw away the loaded
        // builds and the marks in their tree.
        const std::vector<std::string> before = catalog.getSelectedReleaseIds();
        catalog.deselectAllReleases();
        bool anyNew = false;
        for (const ProductSelection& s : requested_) {
            catalog.selectRelease(s.productId, s.releaseId);
            // An empty installed version means the product is new on this system. One new product
            // among several is enough to open the page with the installation types.
            if (catalog.getInstalledVersion(s.productId).empty()) anyNew = true;
        }
        if (installationTypePagePending_) {
            if (anyNew) {
                setCurrent("installation-types");
            } else {
                setCurrent("releases");
                // Products that are all installed have no type to choose, so the presets are
                // applied in this same pass, without waiting for installation_type_selection.
                applyPresets_ = true;
            }
            installationTypePagePending_ = false;
        } else if (!anyNew) {
            applyPresets_ = true;
        }

        const std::vector<std::string> after = catalog.getSelectedReleaseIds();
        if (after == before) {
            Log(3) << "DEBUG: web_ui:  builds selection not changed";
            // requested_ is kept on purpose: step4Presets() still has to apply the types to the
            // tree that stays.
            return false;
        }
        Log(3) << "DEBUG: web_ui: builds selection changed: new selection is " << joined(after)
               << ", re-create objects";
        resetRunObjects();
        // The repository outlives resetRunObjects(), so packages that came with the previous
        // builds have to be taken out before other builds are loaded into it.
        run_.repository->removeNonSystemPackages();
        ReleasesCompatibilityChecker checker(run_.catalog.get(), run_.repository.get());
        catalog.accept(checker);
        // On a warning the releases stay selected, so after the restart step 3 loads their builds.
        // On an error, below, they are all deselected and step 3 finds nothing to load. Both clear
        // the request, which ends the restarts and leaves the presets alone.
        if (checker.isWarning()) {
            sendReleasesList();
            protocol_.sendBestWithInfo(checker.bestWith());
            requested_.clear();
            return true;
        }
        if (checker.isError()) {
            requested_.clear();
            catalog.deselectAllReleases();
            sendReleasesList();
            protocol_.sendWarning(checker.errorText());
            return true;
        }
        std::vector<std::string> cautions;
        CautionCollector collect([&cautions](const std::string& text) { cautions.push_back(text); });
        catalog.accept(collect);
        // Without cautions the request lives on and the pass continues to the builds and the
        // presets. With them, the user sees the texts beside the release list first.
        if (cautions.empty()) return false;
        sendReleasesList();
        for (const std::string& text : cautions) protocol_.sendWarning(text);
        requested_.clear();
        return true;
    } catch (const error& e) {
        // Answered but not stored, so a refused selection does not block the later steps and
        // commands.
        protocol_.sendError(e);
        requested_.clear();
    }
    return false;
}

bool WebLoop::step3LoadBuilds() {
    // The component tree serves as the sign that the builds are loaded, so dropping it is enough
    // to have them loaded again.
    if (!run_.catalog || run_.components || failureStored()) return false;
    BuildManager& catalog = *run_.catalog;
    const std::vector<std::string> ids = catalog.getSelectedReleaseIds();
    if (ids.empty()) return false;
    try {
        Log(3) << "DEBUG: web_ui: load builds from selected releases: " << joined(ids);
        for (const std::shared_ptr<Release>& r : catalog.releases())
            if (r->selected) ReportError::set_product_version(r->prod()->id, r->version.toString());
        if (!run_.fetcher) throw CD_INTERNAL_ERROR();
        makeBuildObjects(run_);
        loadSelectedBuilds(run_);

        run_.sources->addExtensionSource(run_.components.get());
        run_.configurator.reset(createConfigurator(run_, source_));
        run_.configurator->configureSystem();
        const std::string caution = systemCaution(run_.configurator.get());
        if (!caution.empty() && caution != lastCaution_) {
            protocol_.addWarning(caution);
            lastCaution_ = caution;
        }

        ComponentManager& components = *run_.components;
        run_.repository->getBriefInfo();
        checkComponentsInstalled(run_);
        components.markBaseComponent();
        run_.patches->markComponentsWithMicroUpdates();
        MarkComponentsForUpgrade upgrade{std::vector<std::string>()};
        components.accept(upgrade);
        // The upgrade marks are applied after the visitor has been through the tree, and the marks
        // for required components are set last, on a tree that already carries the upgrades.
        upgrade.apply(components);
        MarkNeedForRequired required(&components);
        components.accept(required);
        ReportError::setToInstall(run_.catalog.get(), run_.components.get());
    } catch (const BuildLoader::ErrLoadRelease& e) {
        // The error holds a weak pointer, so the release may be gone. Leaving a release out is
        // accepted just for a current one that a source other than the default does not offer. In
        // other cases the failed load is reported and stored.
        const std::shared_ptr<Release> release = e.release.lock();
        if (source_ != Options::defaultSource() && release && release->isCurrent()) {
            Log(2) << "Info: Recover on error during working without current release in repository." << "\n"
                   << "(Error was: " << e.message() << ")";
            catalog.removeRelease(e.release);
            return false;
        }
        buildsFailed(e);
    } catch (const SelfUpgrade::NeedSelfUpgrade&) {
        // Cleared so that steps 2 and 4 do not act on the selection in the passes that follow
        // while the new installer is downloaded.
        requested_.clear();
        // The restarted installer opens on the page the user was on.
        set_env("CD_WEB_UI_DEFAULT_PAGE_OVERRIDE", currentPage());
        Log(3) << "DEBUG: web_ui: caught NeedSelfUpgrade - set CD_WEB_UI_DEFAULT_PAGE_OVERRIDE to "
               << currentPage();
        startSelfUpgrade();
    } catch (const error& e) {
        buildsFailed(e);
    }
    return false;
}

bool WebLoop::step4Presets() {
    if (!run_.components || requested_.empty() || !applyPresets_ || failureStored()) return false;
    try {
        Log(3) << "DEBUG: web_ui: select components by product install types preset";
        presetProducts_.clear();
        bool customize = false;
        ComponentManager& components = *run_.components;
        for (const ProductSelection& s : requested_) {
            // A product with a type first has its marks set back to REQ_LEAVE, so the type starts
            // from a clean state. One without a type keeps the marks that step 3 gave it.
            if (!s.installationType.empty()) {
                components.markComponents(components.getRoots().begin(), components.getRoots().end(), REQ_LEAVE,
                                          s.productId, false);
                applyInstallationType(&components, s.installationType, s.productId);
            }
            // One customized product is enough to stop on the components page. With product A on a
            // plain type and product B on "Custom", just A is listed as preset, componentsApplied_
            // stays false and the run waits for component_selection.
            if (!s.customize && s.installationType != "Custom")
                presetProducts_.push_back(s.productId);
            else
                customize = true;
        }
        setCurrent("components");
        if (!customize) {
            bringAddonRepositoriesInLine(run_);
            // Lets step 8 take over in this pass, so a run with plain types goes on to the
            // examination without a component_selection.
            componentsApplied_ = true;
        }
        ReportError::setToInstall(run_.catalog.get(), run_.components.get());
        protocol_.sendOk();
    } catch (const error& e) {
        stepFailed(e);
    }
    // Also reached after a failure, so that the same request is not applied again on the next
    // pass.
    requested_.clear();
    applyPresets_ = false;
    return false;
}

bool WebLoop::step5ReleaseList() {
    if (!sendReleaseList_ || failureStored()) return false;
    try {
        Log(3) << "DEBUG: web_ui: cmd_get_releases, send release list.";
        if (!run_.catalog) throw CD_INTERNAL_ERROR();
        sendReleasesList();
        for (const std::string& text : run_.catalog->messages()) protocol_.sendWarning(text);
    } catch (const SelfUpgrade::NeedSelfUpgrade&) {
        startSelfUpgrade();
        // The list was asked for by a request that still waits, so it gets this answer instead.
        // Later requests are answered from the state of the download.
        protocol_.sendPrepareSelfUpgrade();
    } catch (const error& e) {
        storeFailure(e.message());
        protocol_.sendError(e);
    }
    sendReleaseList_ = false;
    return false;
}

bool WebLoop::step6ComponentsForUpdate() {
    // No test for a stored failure here: requireComponents() rethrows it, and so it becomes the
    // answer. The list is sent from a step and not from dispatch() because the command may have
    // dropped the tree, which step 3 has rebuilt by now.
    if (!componentsForUpdate_) return false;
    try {
        requireComponents();
        protocol_.sendComponents(*run_.components, presetProducts_, nullptr);
        if (!job_) {
            resetPages();
            setCurrent("components");
        }
    } catch (const error& e) {
        storeFailure(e.message());
        protocol_.sendError(e);
    }
    componentsForUpdate_ = false;
    return false;
}

bool WebLoop::step7Components() {
    if (!run_.components || componentSelection_.empty()) return false;
    if (failureStored()) {
        // A failure after the components page: a new selection tries again.
        if (std::find(failurePages_.begin(), failurePages_.end(), "components") == failurePages_.end())
            return false;
        // resetFailure() would send the user back to the first page, although the selection just
        // posted belongs to the page reached.
        const std::vector<std::string> pages = pages_;
        resetFailure();
        pages_ = pages;
    }
    try {
        Log(3) << "DEBUG: web_ui: select specified components";
        ComponentManager& components = *run_.components;
        ComponentsChangeset cs;
        for (const ComponentSelection& s : componentSelection_) {
            // Each product starts again from REQ_LEAVE before its install and remove lists are
            // applied, so a component left out of both lists loses an earlier mark.
            components.markComponents(components.getRoots().begin(), components.getRoots().end(), REQ_LEAVE,
                                      s.productId, true);
            ComponentsChangeset::MarkComponentsByName install(&cs, s.productId, s.install, REQ_INSTALL, true,
                                                              o_.strict);
            components.accept(install);
            ComponentsChangeset::MarkComponentsByName remove(&cs, s.productId, s.remove, REQ_REMOVE, true,
                                                             o_.strict);
            components.accept(remove);
        }
        // Cleared before the checks below, since each of them may restart the pass and this step
        // would then run again with the same selection.
        componentSelection_.clear();

        components.resolveComponents(&cs);
        // First of three checks: what the selection brings along through its dependencies.
        // Returning here leaves componentsApplied_ false, so the run stops at the question until
        // another component_selection arrives.
        if (changesNeedAnswer(cs)) {
            answerChanges(cs);
            return true;
        }

        components.applyChangeset(cs);
        bringAddonRepositoriesInLine(run_);
        {
            // What the packages of the selection take away beyond it.
            run_.installer.reset();
            // The trial installer lives only inside this block, and run_.installer is dropped just
            // before it, so that two installers are not tied to the same tree at once.
            std::unique_ptr<Installer> trial(createInstaller(run_));
            if (!trial) throw CD_INTERNAL_ERROR() << "no installer for the packages of this system";
            const cpkgs_t& packages = trial->resolve();
            const std::vector<CdComponent*> removed = components.needAlsoRemove(packages, *run_.repository);
            for (CdComponent* c : removed) cs.mark(c, REQ_REMOVE);
            // Resolved again only when the packages force further removals, because those can have
            // dependants of their own. The second check below then shows them to the user.
            if (!removed.empty()) components.resolveComponents(&cs);
        }
        if (changesNeedAnswer(cs)) {
            answerChanges(cs);
            return true;
        }

        components.applyChangeset(cs);
        // The third check starts from the changes held in the tree instead of the posted lists, so
        // marks set before this request, such as upgrades from step 3, are resolved together with
        // it.
        ComponentsChangeset current;
        components.getCurrentChanges(&current);
        components.resolveComponents(&current);
        if (changesNeedAnswer(current)) {
            answerChanges(current);
            return true;
        }
        components.applyChangeset(current);

        if (!preResolved_) {
            Log(3) << "DEBUG: web_ui: pre-resolve packages to check for conflicts and whether patch is needed";
            std::unique_ptr<Installer> trial(createInstaller(run_));
            if (!trial) throw CD_INTERNAL_ERROR() << "no installer for the packages of this system";
            const cpkgs_t& packages = trial->resolve();
            if (!packages.empty()) {
                MicroUpdateManager& patches = *run_.patches;
                // An earlier choice to force the reinstallation must not influence the question.
                // The forced state is set again in step 12 if the user agrees.
                patches.setForceReinstall(false);
                if (!patches.needsPatch("") && patches.isPatchUnsafe()) {
                    protocol_.sendConfirmReinstallOldPatch(true);
                    // The run waits here for a component_selection with the answer. That sets
                    // preResolved_, and this block is then skipped.
                    return true;
                }
            }
        }
        componentsApplied_ = true;
    } catch (const error& e) {
        // Otherwise the next pass would find the same selection, reset the failure just stored and
        // run into it again.
        componentSelection_.clear();
        stepFailed(e);
    }
    return false;
}

bool WebLoop::step8SelectionCheck() {
    if (!componentsApplied_ || failureStored()) return false;
    componentsApplied_ = false;
    try {
        // A selection that changes nothing would start an empty installation. It is turned into an
        // error that is flagged as an expected end.
        if (!run_.components->isAnySelected())
            throw error::refusedRequest().addFlag(error::FLAG_EXPECTED_END)
                << msg(msgkey::components_allready_installed);
        examinationDue_ = true;
    } catch (const error& e) {
        stepFailed(e);
    }
    return false;
}

bool WebLoop::step9Examination() {
    if (!examinationDue_ || failureStored()) return false;
    examinationDue_ = false;
    try {
        run_.examine.reset(new ComponentsExamine(run_.components.get(), run_.fetcher.get()));
        // Set before the examination runs, so that its page is reachable for get_pre_examine and
        // set_pre_examine also when the checks do not pass.
        setCurrent("examine");
        // With the skip setting the checks are not run at all, because the right side of the
        // condition is not evaluated.
        if (run_.settings.skipComponentsCheck || run_.examine->doPreExamine()) {
            examinationPassed_ = true;
        } else {
            // A failed check is reported but not stored as a failure. The run rests on the
            // examination page, and set_pre_examine can still set examinationPassed_ and carry it
            // on.
            const std::string text = ExamineResultFormatter().format(run_.examine->getPreResults());
            ReportError::stream(-1) << msg(msgkey::examine_unpassed) << "\n" << text << "\n";
            ReportError::send(msg(msgkey::examine_unpassed) + "\n");
        }
        protocol_.sendOk();
    } catch (const error& e) {
        stepFailed(e);
    }
    return false;
}

bool WebLoop::step10Settings() {
    // Reached from step 9 in the same pass, or from set_pre_examine in a later one.
    if (!examinationPassed_ || failureStored()) return false;
    examinationPassed_ = false;
    try {
        Log(3) << "DEBUG: web_ui: pre examine passed, go to params page.";
        run_.params->prepare();
        run_.params->loadValues(run_.settings.productSettings);
        // With no editable setting left there is nothing to ask, so the params page is skipped and
        // step 12 starts the installation in this pass.
        if (run_.params->countComponentsWithEditableParams() < 1) {
            startInstallation_ = true;
            Log(3) << "DEBUG: web_ui: all comp params have answer, jump to installation.";
        } else {
            setCurrent("params");
        }
        protocol_.sendOk();
    } catch (const error& e) {
        stepFailed(e);
    }
    return false;
}

// A form posts an empty field to keep a stored secret: such answers are
// dropped, so the loader does not see them as a new, empty value.
void WebLoop::dropStoredSecretsPostedEmpty() {
    StoredSecrets secrets;
    run_.params->accept(secrets);
    for (auto& product : settingsAnswers_)
        for (auto it = product.second.begin(); it != product.second.end();) {
            // With a stored value for (P, pw), the posted P: {pw: ""} is erased and the old value
            // stays. If nothing is stored, the empty answer goes on to the loader. erase() returns
            // the next position, so the iterator advances in just one of the two branches.
            if (it->second.empty() && secrets.held.count({product.first, it->first}))
                it = product.second.erase(it);
            else
                ++it;
        }
}

bool WebLoop::step11SettingsAnswers() {
    if (settingsAnswers_.empty() || failureStored()) return false;
    try {
        Log(3) << "DEBUG: web_ui: apply 'component_params' values from user.";
        dropStoredSecretsPostedEmpty();
        // The loader writes its complaints into this stream, so an empty text is the sign that the
        // answers were accepted.
        std::ostringstream errors;
        ParamManager::ParamLoader loader(settingsAnswers_, errors);
        run_.params->accept(loader);
        settingsAnswers_.clear();
        if (errors.str().empty()) {
            startInstallation_ = true;
            protocol_.sendOk();
        } else {
            Log(3) << "DEBUG: web_ui: error while processing component_params, stay on params page.";
            // startInstallation_ stays false, and the settings are sent back so that the user can
            // correct them and post again.
            protocol_.sendComponentParams(*run_.params);
        }
    } catch (const error& e) {
        settingsAnswers_.clear();
        stepFailed(e);
    }
    return false;
}

bool WebLoop::step12StartInstallation() {
    if (job_ || !startInstallation_ || failureStored()) return false;
    startInstallation_ = false;
    try {
        Log(3) << "DEBUG: web_ui: start background installation job here.";
        ReportError::setToInstall(run_.catalog.get(), run_.components.get());
        Progress::stage(Progress::RESOLV, 3);
        if (reinstallOldPatch_) run_.patches->setForceReinstall(true);
        bringAddonRepositoriesInLine(run_);
        // Dropped in a statement of its own: in the next line alone, the new installer would be
        // created while the old one was still tied to the tree.
        run_.installer.reset();
        run_.installer.reset(createInstaller(run_));
        if (!run_.installer) throw CD_INTERNAL_ERROR() << "no installer for the packages of this system";
        // From start() on, the thread works on run_ itself, not on a copy. This is why commands
        // that change those objects are refused while job_ is set.
        job_.reset(new InstallationThread(run_));
        job_->start();
        Log(0) << "Installation started in background";
        setCurrent("installation");
    } catch (const error& e) {
        Log(0) << "Error: " << e.message();
        storeFailure(e.message());
    }
    return false;
}

// ---- the requests

void WebLoop::handleRequest() {
    const std::string text = transport_.getRequest();
    Log(3) << "DEBUG: web_ui: command arrives:\n" << maskedRequest(text);
    Log(3) << "  =======";
    try {
        tinybind::Document doc;
        const tinybind::element request = BackendProtocol::parseRequest(text, doc);
        const std::string name = BackendProtocol::commandName(request);
        if (name == "get_releases_list")
            sessionId_ = tinybind::optionalAttribute(tinybind::requiredChild(request, "command"), "session_id");
        if (upgrade_)
            answerSelfUpgradeState(name, request);
        else
            dispatch(name, request);
    } catch (const bad_page&) {
        // A failure inside a command becomes its answer and is not stored, so one bad request does
        // not hold back the steps or the commands after it.
        protocol_.sendBadPage(currentPage());
    } catch (const tinybind::err& e) {
        protocol_.sendError(e.message, "user");
    } catch (const error& e) {
        protocol_.sendError(e);
    }
}

void WebLoop::answerSelfUpgradeState(const std::string& name, const tinybind::element& request) {
    // The one command still carried out during a self-upgrade. The others, whatever they ask for,
    // are answered with the state of the download.
    if (name == "set_locale") {
        const std::string locale = protocol_.parseSetLocale(request);
        Log(3) << "DEBUG: web_ui: set locale command (during bg_prepareselfupgrade_job). Try to set new locale: "
               << locale;
        Messages().setLocale(locale);
        protocol_.sendOk();
        return;
    }
    switch (upgrade_->state()) {
        case SelfUpgradeJob::DOWNLOADING:
            protocol_.sendPrepareSelfUpgrade();
            return;
        case SelfUpgradeJob::FAILED:
            protocol_.sendError(msg(msgkey::err_self_upgrade_failed) + upgrade_->message(), upgrade_->errorClass());
            return;
        case SelfUpgradeJob::READY:
            // Does not come back, so the switch needs no return after it.
            restartIntoNewInstaller();
    }
}

void WebLoop::restartIntoNewInstaller() {
    protocol_.sendStartSelfUpgrade();
    // Sent from here because this process does not get back to run(), which normally sends the
    // answers. The pause gives it time to go out before the web server is stopped.
    transport_.sendAnswer(protocol_.getAnswer());
    answerDue_ = false;
    sleep(2);
    Log(3) << "DEBUG: web_ui: attempting to shut down WebInterface";
    for (int attempt = 1;; ++attempt) {
        try {
            server_.stop(500);
            break;
        } catch (const error& e) {
            // Up to five attempts are made, and the fifth failure is passed on. A failed stop
            // keeps the pid, so each further attempt acts on the same child.
            if (attempt >= 5) throw;
            Log(1) << "Unable to stop the web interface: " << e.message();
        }
    }
    // The restarted backend's web server adopts the browser's session.
    if (!sessionId_.empty()) set_env("CD_WEB_UI_SESSION_ID", sessionId_);
    const Downloader::Proxy proxy = Downloader::proxy();
    SelfUpgrade::restart(
        SelfUpgrade::get_arguments_with_state("webUI", Options::relaunchArguments(savedArgc, savedArgv),
                                             SourceUrl(source_), target_, proxy, run_.catalog),
        proxy.password);
}

void WebLoop::dispatch(const std::string& name, const tinybind::element& request) {
    // Changes nothing, but like each command it is followed by a full pass, whose output becomes
    // the answer.
    if (name == "ping") return;
    if (name == "get_current_page") {
        protocol_.sendCurrentPage(currentPage());
        return;
    }
    if (name == "set_locale") {
        refuseWhileJob();
        const std::string locale = protocol_.parseSetLocale(request);
        Log(3) << "DEBUG: web_ui: set locale command. Try to set new locale: " << locale;
        Messages().setLocale(locale);
        return;
    }
    if (name == "get_releases_list") return getReleasesList(request);
    if (name == "get_preferences") {
        // Locked means the run was started with a source of its own: source_ still equals the
        // option and differs from the default. A run started on the default source may be moved to
        // another one.
        const bool locked = source_ == o_.source.str() && source_ != Options::defaultSource();
        protocol_.sendPreferences(source_, locked, target_, Downloader::proxy());
        return;
    }
    if (name == "set_preferences") return setPreferences(request);
    if (name == "product_selection" || name == "installation_type_selection") {
        refuseWhileJob();
        rethrowFailure();
        requested_ = protocol_.parseProductSelection(request, [](bool enabled) { feedback::setEnabled(enabled); });
        // With the types already chosen, the presets can be applied at once. With products alone,
        // step 2 first decides which page comes next.
        if (name == "installation_type_selection")
            applyPresets_ = true;
        else
            installationTypePagePending_ = true;
        resetPages();
        return;
    }
    if (name == "get_components_list") {
        // The installation thread changes the tree while it runs.
        if (jobRunning()) throw bad_page();
        requireComponents();
        protocol_.sendComponents(*run_.components, presetProducts_, nullptr);
        // With a finished job still kept, the trail is left alone, so the current page remains the
        // installation's.
        if (!job_) {
            resetPages();
            setCurrent("components");
        }
        return;
    }
    if (name == "get_components_for_update") {
        if (job_) throw bad_page();
        rethrowFailure();
        if (!run_.catalog) throw CD_INTERNAL_ERROR();
        BuildManager& catalog = *run_.catalog;
        const std::vector<std::string> before = catalog.getSelectedReleaseIds();
        catalog.deselectAllReleases();
        for (const std::shared_ptr<Release>& r : catalog.releases())
            if (r->isCurrent()) catalog.selectRelease(r->prod()->id, r->id);
        // If the current releases were selected already, the loaded tree and its marks are kept.
        // Otherwise it is dropped and step 3 loads the right builds before step 6 sends the list.
        if (catalog.getSelectedReleaseIds() != before) resetRunObjects();
        componentsForUpdate_ = true;
        return;
    }
    if (name == "component_selection") {
        refuseWhileJob();
        if (!contains("components") && !contains("params")) throw bad_page();
        Log(3) << "DEBUG: web_ui: component_select = wur.parseComponentSelection(root)  - before";
        componentSelection_ = protocol_.parseComponentSelection(request);
        Log(3) << "DEBUG: web_ui: component_select = wur.parseComponentSelection(root)  - after";
        if (protocol_.parseReinstallOldPatch(request, reinstallOldPatch_)) preResolved_ = true;
        // Going back from the settings. Without the shortened trail, setCurrent("examine") could
        // be skipped as already present, and params would stay the current page during the
        // examination.
        if (contains("params")) {
            resetPages();
            setCurrent("components");
        }
        return;
    }
    if (name == "get_pre_examine") {
        if (jobRunning() || !contains("examine")) throw bad_page();
        requireComponents();
        if (!run_.examine) throw CD_INTERNAL_ERROR();
        protocol_.sendExamineResult(*run_.examine);
        return;
    }
    if (name == "set_pre_examine") {
        // After it the settings are prepared again: not under a job.
        if (job_ || !contains("examine")) throw bad_page();
        requireComponents();
        if (!run_.examine) throw CD_INTERNAL_ERROR();
        // The parsed decision goes straight into the flag of step 10: true moves on to the
        // settings in this pass, false leaves the user on the page.
        examinationPassed_ = protocol_.parseSetPreExamine(request, *run_.examine);
        return;
    }
    if (name == "get_components_settings") {
        if (jobRunning()) throw bad_page();
        requireComponents();
        protocol_.sendComponentParams(*run_.params);
        if (!job_) {
            resetPages();
            setCurrent("components");
            setCurrent("params");
        }
        return;
    }
    if (name == "set_component_params") {
        refuseWhileJob();
        if (!contains("params")) throw bad_page();
        settingsAnswers_ = protocol_.parseComponentParams(request);
        return;
    }
    if (name == "get_progress" || name == "get_progress_delta") {
        if (!job_) throw bad_page();
        return getProgress(name == "get_progress_delta");
    }
    if (name == "get_log") {
        if (!job_) throw bad_page();
        const long size = protocol_.parseLogRequest(request);
        protocol_.sendLog(job_->console().get_log(size));
        return;
    }
    if (name == "get_product_icon") return getProductIcon(request);
    if (name == "cancel") {
        if (!job_) throw bad_page();
        return cancel();
    }
    if (name == "clear") {
        if (job_) throw bad_page();
        resetAllObjects();
        resetPages();
        presetProducts_.clear();
        clearRunFlags();
        return;
    }
    if (name == "exit") {
        // A running installation is joined when the holders go.
        if (jobRunning())
            protocol_.sendError("Unable to exit now. Background job is active", "user");
        exit_ = true;
        return;
    }
    if (name == "another_command") throw error::internalError() << "not implemented yet";
    throw error::internalError() << "Unknown command '" << name << "'";
}

void WebLoop::getReleasesList(const tinybind::element&) {
    Log(3) << "DEBUG: web_ui: get_releases_list command arrives.";
    if (!run_.fetcher || !run_.catalog) rethrowFailure();
    if (job_) {
        if (!job_->finished()) throw bad_page();
        // The first request after the end is turned away with the current page, and the next one
        // cleans up. If getProgress() has already reported the end, the flag is set and the
        // clean-up happens at once.
        if (!job_->finalStatusAsked()) {
            // The front end shows the installation's final page first.
            job_->setFinalStatusAsked();
            throw bad_page();
        }
        Log(3) << "DEBUG: web_ui: clean-up bg_installation_job and all objects.";
        resetPages();
        presetProducts_.clear();
        // The job goes before the objects because its thread worked on them. With the catalog gone
        // as well, step 1 reads everything afresh in the coming pass, and step 5 then sends the
        // list.
        job_.reset();
        resetAllObjects();
        clearRunFlags();
    }
    sendReleaseList_ = true;
}

void WebLoop::setPreferences(const tinybind::element& request) {
    refuseWhileJob();
    const tinybind::element preferences = tinybind::requiredChild(request, "preferences");
    const Downloader::Proxy stored = Downloader::proxy();
    PreferencesValues values;
    // Filled with the present values before parsing, so whatever the parser leaves untouched
    // counts as unchanged in the comparisons below.
    values.source = source_;
    values.target = target_;
    values.proxyHost = stored.host;
    values.proxyPort = stored.port;
    values.proxyUser = stored.user;
    values.proxyPassword = stored.password;
    if (!protocol_.parsePreferences(values, preferences)) return;
    // The form never shows the stored password: an empty one for the same
    // user keeps it.
    if (!values.proxyUser.empty() && values.proxyUser == stored.user && values.proxyPassword.empty())
        values.proxyPassword = stored.password;

    const bool locked = source_ == o_.source.str() && source_ != Options::defaultSource();
    bool changed = false;
    // An empty source, the present one or any change to a locked one is ignored, while the other
    // fields of the form still take effect.
    if (!values.source.empty() && values.source != source_ && !locked) {
        source_ = SourceUrl(values.source).str();
        ReportError::setSourceUrl(source_);
        changed = true;
    }
    if (!values.target.empty() && values.target != target_) {
        target_ = values.target;
        changed = true;
    }
    Downloader::Proxy proxy;
    proxy.host = values.proxyHost;
    proxy.port = values.proxyPort;
    proxy.user = values.proxyUser;
    proxy.password = values.proxyPassword;
    if (changed || proxy.host != stored.host || proxy.port != stored.port || proxy.user != stored.user ||
        proxy.password != stored.password) {
        // The catalog is read again with the new settings; the installed
        // packages stay as they were read.
        resetRunObjects();
        // A missing catalog is what makes step 1 load again in the coming pass. The proxy is
        // applied below before that pass starts, so the loading already uses it.
        run_.catalog.reset();
        run_.fetcher.reset();
    }
    applyProxy(proxy);
    protocol_.sendOk();
    resetPages();
}

void WebLoop::getProgress(bool delta) {
    Log(3) << "DEBUG: web_ui: begin of 'get_progress' command processing.";
    // Read before the text: a job seen finished has written its last line.
    const bool finished = job_->finished();
    const std::string text =
        delta ? js_quote(job_->console().get_new_messages()) : nl2br(job_->console().get_messages());
    // The end is announced only when nothing is left to show; two characters still count as
    // nothing, which leaves room for a pair of quotes around an empty delta. If the job has
    // finished and 40 characters are new, final is false, and the next poll with nothing new makes
    // it true.
    const bool final = finished && text.size() <= 2;
    protocol_.sendProgress(text, final, job_->succeeded(), *run_.catalog);
    Log(3) << "DEBUG: web_ui: bg_installation_job: finished = " << finished;
    if (finished) {
        // A cancellation does not outlive its job.
        Progress::resetSignal();
        job_->setFinalStatusAsked();
        Log(3) << "DEBUG: web_ui: bg_installation_job->final_status_asked = true in get_progress.";
    }
    Log(3) << "DEBUG: web_ui: end of 'get_progress' command processing.";
}

void WebLoop::getProductIcon(const tinybind::element& request) {
    if (!run_.catalog) throw CD_INTERNAL_ERROR();
    const ProductIconRequest icon = protocol_.parseProductIconRequest(request);
    const std::shared_ptr<Product> product = run_.catalog->findProduct(icon.productId);
    if (!product) throw error::internalError() << "Unknown product '" << icon.productId << "'";
    const std::string& url = icon.enabled ? product->active_icon : product->disabled_icon;
    if (url.empty()) throw error(3, 1, 1, 1) << "A URL for a product icon is not defined.";
    // Downloaded on the loop's own thread, so the next request is read only after it is done.
    const std::vector<char> bytes = downloadUrl(url);
    protocol_.sendBase64Data(std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

void WebLoop::cancel() {
    Progress::signalReceived(0);
    // Checks once a second and stops early when the job ends. With a setting of 10 it sleeps at
    // most ten times. After that the user is told that the job is still active, and the request to
    // stop remains in force until getProgress() sees the end.
    for (int i = 0; i < settings_.cancelWaitSeconds && !job_->finished(); ++i) sleep(1);
    if (!job_->finished()) protocol_.sendError(msg(msgkey::not_canceled_yet), "user");
}

}  // namespace

WebServerLauncher& webServerNotBuilt() {
    // Static because WebLoop keeps a reference to the launcher, which has to outlive the loop.
    static NotBuilt launcher;
    return launcher;
}

void web_ui(WebServerLauncher& launcher, const WebUiSettings& settings) {
    // The constructor already starts the web server. Leaving this function, by return or by
    // exception, runs the holders' destructors and so stops it again.
    WebLoop loop(launcher, settings);
    loop.run();
}

}  // namespace driver

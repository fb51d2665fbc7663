// The console wizard: pages 1 to 8 (welcome, releases, build loading,
// installation type, components, settings, package summary, installation)
// walked with next and back. A reached mark keeps each page's one-time work
// (catalog loading, build loading and system configuration, tree
// preparation, resolution) to one run per set of choices; an earlier page
// whose choice changed lowers the mark so the later pages redo theirs. The
// run's objects live in the Wizard's RunObjects, which goes after the held
// dialogs that show them.
#include "installer/driver/InteractiveDriver.h"

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/packages/Repository.h"
#include "common/system/HostUtils.h"
#include "common/system/Progress.h"
#include "installer/catalog/BuildManager.h"
#include "installer/catalog/Release.h"
#include "installer/catalog/SelfUpgrade.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ComponentsExamine.h"
#include "installer/components/InstTypes.h"
#include "installer/components/ParamManager.h"
#include "installer/console/Dialog.h"
#include "installer/console/DlgAdvSettings.h"
#include "installer/console/DlgComponents.h"
#include "installer/console/DlgInstTypes.h"
#include "installer/console/DlgMaker.h"
#include "installer/console/DlgReleases.h"
#include "installer/download/Downloader.h"
#include "installer/download/FileFetcher.h"
#include "installer/download/SourceUrl.h"
#include "installer/driver/DriverHelpers.h"
#include "installer/driver/ReportError.h"
#include "installer/driver/RunObjects.h"
#include "installer/driver/RunSettings.h"
#include "installer/install/Installer.h"
#include "installer/install/MicroUpdateManager.h"
#include "installer/install/SelfUpgrade.h"
#include "installer/install/SystemConfiguratorFactory.h"
#include "installer/options/Options.h"
#include "installer/options/ProgramArguments.h"
#include "installer/sources/SourceManager.h"
#include "installer/sysconfig/RepositoryProcessor.h"

namespace driver {

namespace {

// The separator goes in only once something has been written, so {"a", "b"} with ", " gives "a, b"
// and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names, const char* separator) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : separator) + name;
    return out;
}

// Runs a dialog made by the factory and deletes it.
dialog_result_t runOnce(Dialog* dialog) {
    std::unique_ptr<Dialog> owned(dialog);
    return owned->run();
}

// A state machine over the page number: run() calls page(current_), the page method answers with a
// dialog result, and that result moves current_ by one or ends the run. The page methods share
// run_ and the reached_ mark.
class Wizard {
public:
    // Members are initialised in the order of their declaration, so o_ has to stay declared before
    // run_, source_ and target_, which are all made from it.
    Wizard(DlgMaker& maker, ConfiguratorMaker makeConfigurator)
        : maker_(maker),
          makeConfigurator_(std::move(makeConfigurator)),
          o_(Options::instance()),
          run_(runSettings(o_)),
          source_(o_.source.str()),
          target_(o_.target) {}

    void run();

private:
    dialog_result_t page(int number);
    dialog_result_t welcome();
    dialog_result_t releases();
    // The page methods that take a result may have nothing to show; they then hand the previous
    // page's result back, so the walk goes on in the direction it already had.
    dialog_result_t loadBuilds(dialog_result_t result);
    dialog_result_t installationType(dialog_result_t result);
    dialog_result_t components(dialog_result_t result);
    dialog_result_t processComponents();
    dialog_result_t settings(dialog_result_t result);
    dialog_result_t packages();
    void install();

    void loadCatalog(bool selectDefault);
    [[noreturn]] void selfUpgrade();
    void makeReleasesDialog();
    // Keeps the selected releases as the releases page's choice: page 2's
    // one-time work is done.
    void rememberReleases();
    std::set<std::string> selectedProducts() const;

    DlgMaker& maker_;
    // Empty: the system's own choice (createConfigurator).
    const ConfiguratorMaker makeConfigurator_;
    Options& o_;

    // The run's objects; they outlive the dialogs below, which show them.
    RunObjects run_;

    // The held dialogs, one of each kind; they go before the objects they show.
    std::unique_ptr<Dialog> hello_;
    // Declared before releases_, which keeps a plain pointer to it: members are destroyed in
    // reverse order, so the releases dialog goes first.
    std::unique_ptr<DlgAdvSettings> advSettings_;
    std::unique_ptr<DlgReleases> releases_;
    std::unique_ptr<DlgInstTypes> instTypes_;
    std::unique_ptr<DlgComponents> componentsDlg_;
    std::unique_ptr<Dialog> options_;
    std::unique_ptr<Dialog> packages_;

    const std::string source_;
    const std::string target_;

    int current_ = 1;
    // 0 nothing done, 1 host name check passed or waived, 2 release choice kept, 3 builds loaded
    // and system configured, 4 installation types applied, 5 packages resolved, 8 installation
    // begun. Pages 6 and 7 have no one-time work, so they set no value.
    int reached_ = 0;
    dialog_result_t result_ = 0;
    // Ends the loop in run() whatever the page returned; set after a refused host name question, a
    // patches-only run or the installation itself.
    bool finished_ = false;
    // The choices last acted upon. A page compares the present choice with them to decide whether
    // reached_ must be lowered.
    std::vector<std::string> releaseIds_;
    DlgInstTypes::choices_t typeChoices_;
    std::vector<std::string> selection_;
    // Products whose components page 5 shows. When it is empty, page 5 shows no dialog and only
    // does its processing.
    std::set<std::string> customize_;
    // True when the last applied types were followed by a components page asked for by
    // showComponents, where the marks may have been edited by hand.
    bool customizeSeen_ = false;
};

void Wizard::run() {
    Progress::stage(Progress::PREP, 10);
    Progress::step("check_system_packages", msg(msgkey::check_system_packages));
    ReportError::setSourceUrl(source_);

    if (!o_.interactionModeSet) {
        current_ = 1, reached_ = 0, result_ = 0;
    } else if (o_.releaseRequests.empty()) {
        // Mark 1 counts the host name check as done, so going back to the welcome page and forward
        // again does not ask about it.
        current_ = 2, reached_ = 1, result_ = Dialog::NEXT;
    } else {
        // Restarted after a self-upgrade with the releases the user had chosen:
        // they count as chosen on the releases page, so going back there and
        // forward with the same ones keeps the loaded builds.
        loadCatalog(false);
        // The catalog was loaded without a default selection, and the requested releases are
        // marked before rememberReleases() reads the selection.
        selectRequestedReleases(run_.catalog.get());
        rememberReleases();
        current_ = 3, result_ = Dialog::NEXT;
    }

    while (!finished_) {
        try {
            // result_ still holds the previous page's answer while page() runs. Coming back from
            // page 7 with no settings to edit, page 6 receives BACK and returns it, and the wizard
            // lands on page 5.
            result_ = page(current_);
        } catch (const error& e) {
            // A stop by the user and an expected end, such as a refused question, are no failures
            // to report. Progress is told of the failure in either case, and the error goes on to
            // the caller.
            if (!Progress::isStopped() && !e.hasFlag(error::FLAG_EXPECTED_END)) {
                ReportError::stream(-1) << "ERROR: " << "\n" << e.report() << "\n";
                ReportError::send(e.message());
            }
            Progress::fail(e.report());
            throw;
        }
        // Tested before the switch, so the result of a finishing page is not taken for a move.
        if (finished_) break;
        switch (result_) {
            case Dialog::NEXT:
                if (current_ < 8) ++current_;
                break;
            case Dialog::BACK:
                if (current_ > 1) --current_;
                break;
            case Dialog::QUIT:
                return;
            default:
                break;  // the same page again
        }
    }
}

dialog_result_t Wizard::page(int number) {
    switch (number) {
        case 1: return welcome();
        case 2: return releases();
        case 3: return loadBuilds(result_);
        case 4: return installationType(result_);
        case 5: return components(result_);
        case 6: return settings(result_);
        case 7: return packages();
        default: install(); return Dialog::DONE;
    }
}

dialog_result_t Wizard::welcome() {
    if (!hello_) hello_.reset(maker_.createHello());
    const dialog_result_t result = hello_->run();
    if (result != Dialog::NEXT) return result;
    if (reached_ == 0) {
        try {
            check_hostname();
        } catch (const error& e) {
            Log(1) << "Hostname check failed: " << e.message();
            const std::string question = msg(msgkey::hostname_check_failed) + "\n" + msg(msgkey::question_continue);
            // Any answer but YES ends the run. Only YES lets the installation go on with the host
            // name as it is.
            if (runOnce(maker_.createYesNo(question)) != Dialog::YES) {
                finished_ = true;
                return Dialog::QUIT;
            }
            // For the package scripts the installation runs.
            set_env("ORVIK_DISABLE_HOSTNAME_CHECKING", "1");
        }
        reached_ = 1;
    }
    return Dialog::NEXT;
}

void Wizard::makeReleasesDialog() {
    // The old releases dialog points at the old settings dialog, so it is deleted before
    // advSettings_ is replaced.
    releases_.reset();
    advSettings_.reset(static_cast<DlgAdvSettings*>(maker_.createAdvSettings(source_, target_, o_.proxy)));
    releases_.reset(
        static_cast<DlgReleases*>(maker_.createReleases(run_.catalog.get(), run_.repository.get())));
    releases_->advSettings = advSettings_.get();
}

void Wizard::loadCatalog(bool selectDefault) {
    try {
        // The qualifier is needed: inside the class the plain name would find this method and not
        // the function in the driver namespace.
        driver::loadCatalog(source_, target_, run_);
        if (selectDefault) run_.catalog->selectDefaultRelease();
    } catch (const SelfUpgrade::NeedSelfUpgrade&) {
        // Does not return, so no releases dialog is made over a catalog that needs a newer
        // installer.
        selfUpgrade();
    }
    makeReleasesDialog();
}

void Wizard::selfUpgrade() {
    SelfUpgrade::download(source_);
    // The new process gets the relaunch arguments together with the source, target, proxy and
    // catalog of this run. The proxy password is handed over as a separate argument.
    SelfUpgrade::restart(SelfUpgrade::get_arguments_with_state("textUI", Options::relaunchArguments(savedArgc, savedArgv),
                                                               SourceUrl(source_), target_,
                                                               Downloader::proxy(), run_.catalog),
                         o_.proxy.password);
}

dialog_result_t Wizard::releases() {
    run_.configurator->rollback();
    // Mark 1 means no release choice has been kept yet, so the catalog is loaded again on each
    // visit until the user goes forward from this page.
    if (reached_ <= 1) {
        try {
            loadCatalog(true);
        } catch (const error& e) {
            if (e.canceled()) throw;  // a stop ends the run, it is no bad source
            const std::string question = e.message() + "\n" + msg(msgkey::question_show_settings);
            if (runOnce(maker_.createYesNoDefaultYes(question)) != Dialog::YES) return Dialog::QUIT;
            // After a failed first load there is no settings dialog yet, because
            // makeReleasesDialog() runs only after a successful one.
            if (!advSettings_)
                advSettings_.reset(static_cast<DlgAdvSettings*>(maker_.createAdvSettings(source_, target_, o_.proxy)));
            // Not reset here: the next successful load replaces this dialog with a new one.
            advSettings_->quitOnly = true;
            const dialog_result_t result = advSettings_->run();
            // Forward retries the loading; the quit-only page's quit ends the run.
            return result == Dialog::NEXT ? 0 : result;
        }
    }
    for (const std::string& text : run_.catalog->messages()) runOnce(maker_.createMessage(text));

    const dialog_result_t result = releases_->run();
    if (result != Dialog::NEXT) return result;

    // A changed choice outdates all later work. With {"A"} kept, {"A", "B"} now selected and a
    // mark of 5, the mark drops to 1, rememberReleases() raises it to 2, and page 3 loads the
    // builds again. With the same choice the mark stays at 5 and page 3 is passed over.
    if (run_.catalog->getSelectedReleaseIds() != releaseIds_) reached_ = 1;
    if (reached_ <= 1) rememberReleases();
    return Dialog::NEXT;
}

void Wizard::rememberReleases() {
    releaseIds_ = run_.catalog->getSelectedReleaseIds();
    Log(2) << "Product page: selected releases: " << joined(releaseIds_, ", ");
    for (const std::shared_ptr<Release>& r : run_.catalog->releases())
        if (r->selected) ReportError::set_product_version(r->prod()->id, r->version.toString());
    reached_ = 2;
}

dialog_result_t Wizard::loadBuilds(dialog_result_t result) {
    if (reached_ >= 3) return result;

    // Page 5's objects of an earlier pass were made over the tree and the
    // configurator about to be replaced: they go first (the installer
    // unhooks itself from its tree when it goes).
    makeBuildObjects(run_);
    // Done before the loading, so that packages from an earlier choice of releases do not mix with
    // those of the new builds.
    run_.repository->removeNonSystemPackages();
    try {
        loadSelectedBuilds(run_);
    } catch (const SelfUpgrade::NeedSelfUpgrade&) {
        selfUpgrade();
    }
    CautionCollector cautions([this](const std::string& text) { runOnce(maker_.createMessage(text)); });
    run_.catalog->accept(cautions);

    // The configurator made next is given run_.sources, so the extension source is added first.
    run_.sources->addExtensionSource(run_.components.get());
    run_.configurator.reset(
        makeConfigurator_ ? makeConfigurator_(run_.repository.get(), source_, run_.components.get(), run_.sources.get())
                          : createConfigurator(run_, source_));
    run_.configurator->configureSystem();

    const std::string caution = systemCaution(run_.configurator.get());
    // Only an explicit NO stops here, while most other questions of the wizard need a YES to go
    // on. The flag on the error keeps run() from reporting the user's refusal as a failure.
    if (!caution.empty() &&
        runOnce(maker_.createYesNoDefaultYes(caution + "\n" + msg(msgkey::question_continue))) == Dialog::NO)
        throw error::repositoryError().addFlag(error::FLAG_EXPECTED_END) << msg(msgkey::err_stopped_by_user);
    reached_ = 3;
    return result;
}

std::set<std::string> Wizard::selectedProducts() const {
    std::set<std::string> out;
    for (const std::shared_ptr<Release>& r : run_.catalog->releases())
        if (r->selected) out.insert(r->prod()->id);
    return out;
}

dialog_result_t Wizard::installationType(dialog_result_t result) {
    ComponentManager& components = *run_.components;
    // Below 4 the component tree may be new, so the installed state is read into it and the dialog
    // is made over it again.
    if (reached_ < 4) {
        run_.repository->getBriefInfo();
        checkComponentsInstalled(run_);
        run_.patches->markComponentsWithMicroUpdates();
        // An older version of a base installed: it must stay.
        if (components.getBaseComponent("")->getInstallMode() == CdComponent::MODE_UPGRADE)
            components.markBaseComponent();
        instTypes_.reset(static_cast<DlgInstTypes*>(maker_.createInstTypes(&components)));
    }
    // With no types to choose from, the mark is left as it is and the page passes in either
    // direction.
    if (instTypes_->choices.empty()) {
        customize_ = productsToCustomize(*run_.catalog);
        return result;
    }
    const dialog_result_t answer = instTypes_->run();
    if (answer != Dialog::NEXT) return answer;

    // Three reasons to apply the types again: another type was chosen, the components page is
    // wanted, or it was shown last time. In the last case the choices can be equal while the marks
    // were edited there, so turning showComponents off has to restore the plain type.
    if (instTypes_->choices != typeChoices_ || instTypes_->showComponents || customizeSeen_) {
        reached_ = 3;
        customizeSeen_ = false;
    } else if (reached_ > 3) {
        return Dialog::NEXT;
    }

    typeChoices_ = instTypes_->choices;
    customize_ = productsToCustomize(*run_.catalog);
    for (const auto& choice : typeChoices_) {
        const std::string& product = choice.first;
        Log(2) << "Installation types page: product: " << product << ", installation type: " << choice.second;
        // Earlier requests for this product are set back to REQ_LEAVE first; otherwise components
        // of a type chosen before could stay marked beside those of the new one.
        components.markComponents(components.getRoots().begin(), components.getRoots().end(), REQ_LEAVE,
                                  product, false);
        applyInstallationType(&components, choice.second, product);
        // A custom type needs the components page, and any other type drops the product from it,
        // even if productsToCustomize() named it. showComponents then puts the product back in
        // whatever its type.
        if (InstTypes::getProduct(components, product).getInstallType(choice.second).kind ==
            InstTypes::KIND_CUSTOM)
            customize_.insert(product);
        else
            customize_.erase(product);
        if (instTypes_->showComponents) {
            customizeSeen_ = true;
            customize_.insert(product);
        }
    }
    ReportError::setToInstall(run_.catalog.get(), &components);
    reached_ = 4;
    return Dialog::NEXT;
}

dialog_result_t Wizard::components(dialog_result_t result) {
    // Until page 5 has completed, the dialog is made anew, since the tree or its marks may have
    // changed. Afterwards it is kept for going back and forth.
    if (reached_ < 5 || !componentsDlg_)
        componentsDlg_.reset(
            static_cast<DlgComponents*>(maker_.createComponents(run_.components.get(), run_.catalog.get())));

    if (!customize_.empty()) {
        componentsDlg_->shownProducts = customize_;
        const dialog_result_t answer = componentsDlg_->run();
        if (answer != Dialog::NEXT) return answer;
        // Another selection than the one last processed makes the resolution stale. An unchanged
        // one at mark 5 skips processComponents() and its questions; at a lower mark it is
        // processed again.
        if (run_.components->getSelection() != selection_)
            reached_ = 4;
        else if (reached_ > 4)
            return Dialog::NEXT;
    } else if (reached_ > 4) {
        // A refused question with no page to show: returning would repeat
        // it at once, so the user chooses the components instead.
        if (result == Dialog::NO) {
            customize_ = selectedProducts();
            return Dialog::NO;
        }
        return result;
    }

    const dialog_result_t processed = processComponents();
    if (processed == Dialog::NO && customize_.empty()) {
        // Without a components page the same question would come back
        // after every answer: show the selected products' components.
        customize_ = selectedProducts();
    }
    return processed;
}

dialog_result_t Wizard::processComponents() {
    // Kept before any question is asked, so it names what was last tried, not what was accepted.
    // Acceptance is shown by reached_ being 5.
    selection_ = run_.components->getSelection();
    Log(2) << "The following components were selected: " << joined(selection_, ", ");
    bringAddonRepositoriesInLine(run_);

    dialog_result_t result = Dialog::NEXT;
    run_.examine.reset(new ComponentsExamine(run_.components.get(), run_.fetcher.get()));
    // The check runs only when it is not switched off, and a question appears only when it fails.
    if (!o_.skipComponentsCheck && !run_.examine->doPreExamine()) {
        const std::string text = ExamineResultFormatter().format(run_.examine->getPreResults());
        result = runOnce(maker_.createYesNo(msg(msgkey::examine_unpassed) + "\n" + text + "\n" +
                                            msg(msgkey::examine_skip_yesno) + "\n" + msg(msgkey::question_continue)));
        ReportError::stream(-1) << msg(msgkey::examine_unpassed) << "\n" << text << "\n"
                                << "User continued installation: " << (result == Dialog::NO ? "No" : "Yes") << "\n";
        // Sent for both answers, before the refusal is acted upon. The error thrown for NO carries
        // the expected-end flag, so run() does not send a second report.
        ReportError::send(msg(msgkey::examine_unpassed) + "\n");
        if (result == Dialog::NO)
            throw error::systemError().addFlag(error::FLAG_EXPECTED_END)
                << msg(msgkey::err_stopped_by_user) << msg(msgkey::err_examine_stopped);
    }
    run_.params->prepare();
    run_.params->loadValues(run_.settings.productSettings);
    ReportError::setToInstall(run_.catalog.get(), run_.components.get());

    // The earlier pass's installer unhooks itself from the tree when it
    // goes, so it must go before the new one hooks in.
    run_.installer.reset();
    run_.installer.reset(createInstaller(run_));
    if (!run_.installer) throw CD_INTERNAL_ERROR() << "no installer for the packages of this system";
    cpkgs_t& packages = run_.installer->resolve();
    ReportError::setPackages(&packages, run_.repository.get());

    // Nothing to install or remove remains, so only patches are handled here. finished_ then ends
    // the wizard without pages 6 to 8.
    if (packages.empty()) {
        installPatchesOnly(run_, [this] { afterInstall(run_); });
        finished_ = true;
        return Dialog::DONE;
    }

    MicroUpdateManager& patches = *run_.patches;
    // Clears the answer of an earlier pass; without this a YES given before going back would still
    // hold when the question is not asked again.
    patches.setForceReinstall(false);
    if (!patches.needsPatch("") && patches.isPatchUnsafe()) {
        result = runOnce(maker_.createYesNo(msg(msgkey::warning_old_patch_is_not_reinstalled) + "\n" +
                                            msg(msgkey::confirm_reinstallation_of_old_patch)));
        if (result == Dialog::YES) {
            Log(3) << "DEBUG: old patch reinstallation is confirmed";
            patches.setForceReinstall(true);
        } else {
            Log(3) << "DEBUG: old patch reinstallation is cancelled";
        }
    }

    run_.installer->check();

    // Additions are only announced, whereas removals below need consent.
    const std::vector<std::string> added = run_.components->needAlsoInstall(packages);
    if (!added.empty()) runOnce(maker_.createMessage(msg(msgkey::need_also_message) + joined(added, ", ")));

    bool denied = false;
    const std::vector<CdComponent*> removed =
        run_.components->needAlsoRemove(packages, *run_.repository, &denied);
    // run() moves on NEXT and BACK only, so a YES left over from a question is turned into NEXT;
    // returned as it is, it would show page 5 again.
    if (removed.empty()) {
        reached_ = 5;
        return result == Dialog::YES ? Dialog::NEXT : result;
    }
    std::ostringstream text;
    text << msg(denied ? msgkey::components_deny_implicit_remove : msgkey::need_also_remove_message) << "\n";
    // The copy is needed because a vector of plain pointers does not convert to a vector of
    // pointers to const.
    printComponentList(text, std::vector<const CdComponent*>(removed.begin(), removed.end()));
    // A denied removal offers no way on, so it is a message and not a question. reached_ stays
    // below 5, so going forward with the same selection runs the whole processing again.
    if (denied) {
        runOnce(maker_.createMessage(text.str()));
        return Dialog::NO;
    }
    if (runOnce(maker_.createYesNoDefaultYes(text.str() + "\n" + msg(msgkey::question_continue))) != Dialog::YES)
        return Dialog::NO;
    // Set only after consent, so a refused removal is never taken for finished work when page 5 is
    // entered again.
    reached_ = 5;
    return Dialog::NEXT;
}

dialog_result_t Wizard::settings(dialog_result_t result) {
    if (run_.params->countComponentsWithEditableParams() == 0) {
        Log(3) << "DEBUG: Skipping the component options page because no components need to be set up";
        return result;
    }
    Log(2) << "Custom configuration page: create";
    // Made anew on each visit, because page 5 may have prepared other parameters since the last
    // one.
    options_.reset(maker_.createOptions(run_.params.get()));
    const dialog_result_t answer = options_->run();
    Log(2) << "Custom configuration page: close";
    return answer;
}

dialog_result_t Wizard::packages() {
    // Page 5 may have replaced the installer since the last visit, and a kept dialog would then
    // show the package list of the deleted one.
    packages_.reset(maker_.createPackages(run_.installer->packages(), run_.repository.get()));
    return packages_->run();
}

void Wizard::install() {
    // Raised before the work starts. An error from runInstallation() leaves finished_ false and
    // goes through the handler in run(), which rethrows it.
    reached_ = 8;
    runInstallation(run_);
    finished_ = true;
}

}  // namespace

// The wizard keeps a reference to the maker, so the maker must live until run() is over and the
// held dialogs are gone.
void work_interactive(DlgMaker& maker, const ConfiguratorMaker& makeConfigurator) {
    Wizard wizard(maker, makeConfigurator);
    wizard.run();
}

// Owns the maker for the whole run; it is deleted only after the wizard and its dialogs, also when
// an error passes through.
void work_interactive() {
    std::unique_ptr<DlgMaker> maker(DlgMaker::create());
    work_interactive(*maker);
}

}  // namespace driver

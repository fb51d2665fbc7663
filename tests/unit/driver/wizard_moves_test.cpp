// The console wizard's page moves, driven by scripted dialogs against the
// sample update source: forward, back and quit on each page, what going
// back keeps (the builds are loaded and the system configured once per
// release choice, the tree prepared and resolved once per installation-type
// and component choice), the questions on the way and the pages' failures.
// The package system is a stand-in: a configurator that configures nothing
// and an installer that records what it would install.
#include <cstdlib>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/base/Messages.h"
#include "common/base/error.h"
#include "common/base/md5.h"
#include "common/system/Progress.h"
#include "common/system/fileops.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/BuildManager.h"
#include "installer/catalog/Release.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/console/DlgAdvSettings.h"
#include "installer/console/DlgComponents.h"
#include "installer/console/DlgInstTypes.h"
#include "installer/console/DlgMaker.h"
#include "installer/console/DlgReleases.h"
#include "installer/driver/DriverHelpers.h"
#include "installer/driver/Feedback.h"
#include "installer/driver/InteractiveDriver.h"
#include "installer/driver/ReportError.h"
#include "installer/install/Installer.h"
#include "installer/install/MUInstalledDB.h"
#include "installer/install/MUPatch.h"
#include "installer/install/ProductsProgress.h"
#include "installer/install/SystemConfiguratorFactory.h"
#include "installer/options/Options.h"
#include "installer/options/ProgramArguments.h"
#include "unit/catalog_support.h"

namespace {

const auto* const kLogEnv = ::testing::AddGlobalTestEnvironment(new cattest::LogEnvironment);

const std::string kSample = CADRELLE_SOURCE_DIR "/examples/sample-source/";
const std::string kDir = "/tmp/wizard-moves";

// What the run did to the stand-in package system.
struct World {
    int configured = 0;                // configurators set up: the builds were loaded
    int resolved = 0;                  // package lists worked out: page 5 processed
    int installed = 0;                 // installations run
    bool emptyList = false;            // resolve to no package (patches only)
    std::string caution;               // the configuration caution to show
    std::vector<bool> finished;        // each end of a set-up configurator: committed?
    std::string release;               // the base component's release at that resolution
    std::string obsoleted;             // an installed package the resolution removes
    std::size_t progressReleases = 0;  // releases the run progress showed at the installation
};

class StandInInstaller : public Installer {
public:
    StandInInstaller(Repository* repository, ComponentManager* components,
                     SystemSpecificConfigurator* configurator, World& world)
        : Installer(repository, components, configurator), world_(world) {}
    cpkgs_t& resolve() override {
        ++world_.resolved;
        if (!world_.emptyList) addSelectedPackages();
        if (!world_.obsoleted.empty()) {
            // What the package tool would plan: a package that replaces an
            // installed one.
            remover_.reset(new Package("orvik-replacement", "1.0"));
            remover_->setType(Package::T_DUMMY);
            remover_->addObsolete(world_.obsoleted);
            installList.push_back(remover_.get());
        }
        world_.release = componentManager->getBaseComponent("")->getBuild()->getParent()->id;
        return installList;
    }
    void check() override {}
    void install() override {
        ++world_.installed;
        std::vector<ReleaseProgress> progress;
        ProductsProgress::current_progress(progress);
        world_.progressReleases = progress.size();
    }

private:
    World& world_;
    std::unique_ptr<Package> remover_;
};

class StandInConfigurator : public driver::auto_configurator::DummyConfigurator {
public:
    StandInConfigurator(Repository* repository, World& world) : repository_(repository), world_(world) {}
    Installer* createInstaller(ComponentManager* components) override {
        return new StandInInstaller(repository_, components, this, world_);
    }

protected:
    void doConfigureSystem() override { ++world_.configured; }
    std::string doCheckConfiguration() override { return world_.caution; }
    void finishPersistentConfiguration() override { world_.finished.push_back(willCommit()); }

private:
    Repository* repository_;
    World& world_;
};

// The end of a script that the wizard went past: the test fails, and the
// exception takes the wizard down with its holders.
struct ScriptEnded {};

// One dialog run: the dialog expected (see Script::kind), its answer, and
// what the user changes on it before answering.
struct Step {
    std::string kind;
    dialog_result_t answer;
    std::function<void(Dialog&)> act = nullptr;
};

// The scripted user: hands out the steps in order and records every dialog
// run, by kind, and the texts of the questions and messages.
class Script {
public:
    explicit Script(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}

    dialog_result_t run(const std::string& kind, Dialog& dialog) {
        shown.push_back(kind);
        if (steps_.empty()) {
            ADD_FAILURE() << "no step left for the dialog " << kind << " after: " << shownText();
            throw ScriptEnded();
        }
        Step step = steps_.front();
        steps_.pop_front();
        if (step.kind != kind) {
            ADD_FAILURE() << "expected the dialog " << step.kind << ", shown: " << shownText();
            throw ScriptEnded();
        }
        if (step.act) step.act(dialog);
        return step.answer;
    }
    std::string shownText() const {
        std::string out;
        for (const std::string& k : shown) out += (out.empty() ? "" : " ") + k;
        return out;
    }
    std::size_t left() const { return steps_.size(); }

    std::vector<std::string> shown;
    std::vector<std::string> texts;  // of "ask", "yesno" and "message", in order

private:
    std::deque<Step> steps_;
};

template <class Model>
class Scripted : public Model {
public:
    template <class... Args>
    Scripted(Script& script, const char* kind, Args&&... args)
        : Model(std::forward<Args>(args)...), script_(script), kind_(kind) {}
    dialog_result_t run() override { return script_.run(kind_, *this); }

private:
    Script& script_;
    const char* kind_;
};

class Plain : public Dialog {
public:
    Plain(Script& script, const char* kind) : script_(script), kind_(kind) {}
    dialog_result_t run() override { return script_.run(kind_, *this); }

private:
    Script& script_;
    const char* kind_;
};

// Dialog kinds: "hello", "settings" (download settings), "releases",
// "types", "components", "options", "packages"; the questions "ask" (yes by
// default) and "yesno", and "message".
class ScriptedMaker : public DlgMaker {
public:
    explicit ScriptedMaker(Script& script) : s_(script) {}
    Dialog* createHello() override { return new Plain(s_, "hello"); }
    Dialog* createAdvSettings(const std::string& source, const std::string& target,
                              const Downloader::Proxy& proxy) override {
        return new Scripted<DlgAdvSettings>(s_, "settings", source, target, proxy);
    }
    Dialog* createReleases(BuildManager* catalog, Repository* repository) override {
        return new Scripted<DlgReleases>(s_, "releases", catalog, repository);
    }
    Dialog* createInstTypes(ComponentManager* components) override {
        return new Scripted<DlgInstTypes>(s_, "types", components);
    }
    Dialog* createComponents(ComponentManager* components, BuildManager*) override {
        return new Scripted<DlgComponents>(s_, "components", components);
    }
    Dialog* createOptions(ParamManager*) override { return new Plain(s_, "options"); }
    Dialog* createPackages(const cpkgs_t&, Repository*) override { return new Plain(s_, "packages"); }
    Dialog* createYesNoDefaultYes(const std::string& question) override { return text("ask", question); }
    Dialog* createYesNo(const std::string& question) override { return text("yesno", question); }
    Dialog* createMessage(const std::string& text) override { return this->text("message", text); }
    Dialog* createPrompt(const std::string&, const std::string&) override { return new Plain(s_, "prompt"); }

private:
    Dialog* text(const char* kind, const std::string& text) {
        s_.texts.push_back(text);
        return new Plain(s_, kind);
    }
    Script& s_;
};

const dialog_result_t N = Dialog::NEXT, B = Dialog::BACK, Q = Dialog::QUIT, Y = Dialog::YES, NO = Dialog::NO;

// Actions on the pages' models.
std::function<void(Dialog&)> selectRelease(const std::string& product, const std::string& id) {
    return [product, id](Dialog& d) {
        static_cast<DlgReleases&>(d).buildManager->selectRelease(product, id);
    };
}
std::function<void(Dialog&)> chooseType(const std::string& type) {
    return [type](Dialog& d) { static_cast<DlgInstTypes&>(d).choiceFor("orvik") = type; };
}
std::function<void(Dialog&)> askForComponents() {
    return [](Dialog& d) { static_cast<DlgInstTypes&>(d).showComponents = true; };
}

std::string hostName() {
    char host[256] = "";
    ::gethostname(host, sizeof host - 1);
    return host;
}

// The host name resolves (to the loopback address, which can be bound), or
// does not resolve at all.
void hostNameResolves(bool resolves) {
    fileops::write_file_atomic("/etc/nsswitch.conf", "hosts: files\n", 0644);
    fileops::write_file_atomic("/etc/hosts",
                               "127.0.0.1 localhost" + (resolves ? " " + hostName() : "") + "\n", 0644);
}

// A copy of the sample source in dir that a test may change.
std::string copySample(const std::string& dir) {
    EXPECT_EQ(0, std::system(("mkdir -p " + kDir + " && cp -r " + kSample + " " + dir).c_str()));
    return dir;
}

// Puts xml right after the start tag of the root element of a catalog file.
void addToRoot(const std::string& path, const std::string& xml) {
    std::string file = cattest::slurp(path);
    std::size_t start = file.find('<', file.find("?>") + 2);
    while (file.compare(start, 4, "<!--") == 0) start = file.find('<', file.find("-->", start) + 3);
    file.insert(file.find('>', start) + 1, xml);
    cattest::spit(path, file);
}

class WizardMoves : public ::testing::Test {
protected:
    void SetUp() override {
        world = World();
        fileops::remove_all(kDir);
        fileops::remove_all("/root/.cadrelle");
        // The patches an earlier case installed are forgotten with the file.
        MUInstalledDB::drop();
        hostNameResolves(true);
        ::unsetenv("ORVIK_DISABLE_HOSTNAME_CHECKING");
        Options& o = Options::instance();
        o.source = SourceUrl(kSample);
        o.target = kDir + "/target";
        o.interactionModeSet = false;
        o.releaseRequests.clear();
        o.skipCleanup = false;
        // Each run chooses its configurator afresh, so the caution is worked
        // out from this run's stand-in.
        dropConfigurationCheckText();
        Progress::resetSignal();
    }

    // Runs the wizard with the script; "" when it returned, else the
    // message of the error that left it.
    std::string run(Script& script) {
        ScriptedMaker maker(script);
        try {
            driver::work_interactive(
                maker, [this](Repository* repository, const std::string&, ComponentManager*, SourceManager*) {
                    return new StandInConfigurator(repository, world);
                });
        } catch (const error& e) {
            return e.message();
        } catch (const ScriptEnded&) {
            return "script ended";
        }
        EXPECT_EQ(script.left(), 0u) << "steps left after the wizard ended; shown: " << script.shownText();
        return "";
    }

    World world;
};

// The pages a script walks through, how many times the one-time work of
// pages 3 and 5 ran, and how the run ended.
TEST_F(WizardMoves, ForwardBackAndQuit) {
    struct Case {
        const char* label;
        std::vector<Step> steps;
        const char* shown;
        int configured;
        int resolved;
        int installed;
        std::string release = "orvik-18.1";  // resolved for; the default is the latest
    };
    const std::vector<Case> cases = {
        // The recommended type customises nothing: no components page, and
        // the mail server's settings bring the options page.
        {"forward to the installation",
         {{"hello", N}, {"releases", N}, {"types", N}, {"options", N}, {"packages", N}},
         "hello releases types options packages", 1, 1, 1},
        {"back from the releases to the welcome page",
         {{"hello", N}, {"releases", B}, {"hello", N}, {"releases", N}, {"types", N}, {"options", N},
          {"packages", N}},
         "hello releases hello releases types options packages", 1, 1, 1},
        // Page 3 passes the move on and keeps its work.
        {"back from the installation types through the build loading",
         {{"hello", N}, {"releases", N}, {"types", B}, {"releases", N}, {"types", N}, {"options", N},
          {"packages", N}},
         "hello releases types releases types options packages", 1, 1, 1},
        // Page 5 without a dialog passes the move on and keeps its work.
        {"back from the options to the installation types",
         {{"hello", N}, {"releases", N}, {"types", N}, {"options", B}, {"types", N}, {"options", N},
          {"packages", N}},
         "hello releases types options types options packages", 1, 1, 1},
        {"back from the packages to the options",
         {{"hello", N}, {"releases", N}, {"types", N}, {"options", N}, {"packages", B}, {"options", N},
          {"packages", N}},
         "hello releases types options packages options packages", 1, 1, 1},
        // Another release: the builds are loaded and the system configured
        // again.
        {"other releases after going back",
         {{"hello", N}, {"releases", N}, {"types", B}, {"releases", N, selectRelease("orvik", "orvik-18.0")},
          {"types", N}, {"options", N}, {"packages", N}},
         "hello releases types releases types options packages", 2, 1, 1, "orvik-18.0"},
        // The same after page 5 made an installer over the first tree.
        {"other releases after the resolution",
         {{"hello", N}, {"releases", N}, {"types", N}, {"options", B}, {"types", B},
          {"releases", N, selectRelease("orvik", "orvik-18.0")}, {"types", N}, {"options", N},
          {"packages", N}},
         "hello releases types options types releases types options packages", 2, 2, 1, "orvik-18.0"},
        // Another type: resolved again; the minimal type has no settings,
        // so the options page is skipped both ways.
        {"another installation type after going back",
         {{"hello", N}, {"releases", N}, {"types", N}, {"options", N}, {"packages", B}, {"options", B},
          {"types", N, chooseType("Minimal")}, {"packages", B}, {"types", N}, {"packages", N}},
         "hello releases types options packages options types packages types packages", 1, 2, 1},
        // Custom, or the request to choose components, shows page 5.
        {"the custom type shows the components",
         {{"hello", N}, {"releases", N}, {"types", N, chooseType("Custom")}, {"components", B}, {"types", N},
          {"components", N}, {"options", N}, {"packages", N}},
         "hello releases types components types components options packages", 1, 1, 1},
        {"the request to choose components shows them",
         {{"hello", N}, {"releases", N}, {"types", N, askForComponents()}, {"components", N}, {"options", B},
          {"components", N}, {"options", N}, {"packages", N}},
         "hello releases types components options components options packages", 1, 1, 1},
        {"quit on the welcome page", {{"hello", Q}}, "hello", 0, 0, 0},
        {"quit on the releases page", {{"hello", N}, {"releases", Q}}, "hello releases", 0, 0, 0},
        {"quit on the installation types",
         {{"hello", N}, {"releases", N}, {"types", Q}}, "hello releases types", 1, 0, 0},
        {"quit on the components",
         {{"hello", N}, {"releases", N}, {"types", N, chooseType("Custom")}, {"components", Q}},
         "hello releases types components", 1, 0, 0},
        {"quit on the options",
         {{"hello", N}, {"releases", N}, {"types", N}, {"options", Q}},
         "hello releases types options", 1, 1, 0},
        {"quit on the packages",
         {{"hello", N}, {"releases", N}, {"types", N}, {"options", N}, {"packages", Q}},
         "hello releases types options packages", 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        Script script(c.steps);
        EXPECT_EQ(run(script), "");
        EXPECT_EQ(script.shownText(), c.shown);
        EXPECT_EQ(world.configured, c.configured);
        EXPECT_EQ(world.resolved, c.resolved);
        EXPECT_EQ(world.installed, c.installed);
        if (c.resolved) {
            EXPECT_EQ(world.release, c.release);
        }
        // The installation's progress shows the release of its packages,
        // however often the packages were resolved.
        if (c.installed) {
            EXPECT_EQ(world.progressReleases, 1u);
        }
        // The system keeps the run's configuration only after an
        // installation; every other end rolls it back.
        if (c.configured) {
            ASSERT_FALSE(world.finished.empty());
            EXPECT_EQ(world.finished.back(), c.installed == 1);
        } else {
            EXPECT_TRUE(world.finished.empty());
        }
    }
}

// The host name check runs on the first forward pass only; a refusal ends
// the wizard, an acceptance lets the installation's scripts know.
TEST_F(WizardMoves, HostNameQuestion) {
    struct Case {
        const char* label;
        std::vector<Step> steps;
        const char* shown;
        const char* env;  // ORVIK_DISABLE_HOSTNAME_CHECKING afterwards, or null
    };
    const std::vector<Case> cases = {
        {"refused", {{"hello", N}, {"yesno", NO}}, "hello yesno", nullptr},
        {"accepted, then asked no more",
         {{"hello", N}, {"yesno", Y}, {"releases", B}, {"hello", N}, {"releases", Q}},
         "hello yesno releases hello releases", "1"},
        {"quit before the check", {{"hello", Q}}, "hello", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        hostNameResolves(false);
        Script script(c.steps);
        EXPECT_EQ(run(script), "");
        EXPECT_EQ(script.shownText(), c.shown);
        const char* env = std::getenv("ORVIK_DISABLE_HOSTNAME_CHECKING");
        EXPECT_EQ(env ? std::string(env) : "(unset)", c.env ? c.env : "(unset)");
        if (!script.texts.empty()) {
            EXPECT_EQ(script.texts.front(),
                      msg(msgkey::hostname_check_failed) + "\n" + msg(msgkey::question_continue));
        }
        EXPECT_EQ(world.configured, 0);
    }
}

// A catalog that cannot be loaded: the user may see the download settings
// (a page that only quits) or end the wizard; forward from the settings
// tries the loading again. The error itself does not leave the wizard.
TEST_F(WizardMoves, CatalogLoadingFailure) {
    struct Case {
        const char* label;
        std::vector<Step> steps;
        const char* shown;
    };
    auto quitOnly = [](Dialog& d) { EXPECT_TRUE(static_cast<DlgAdvSettings&>(d).quitOnly); };
    const std::vector<Case> cases = {
        {"settings refused", {{"hello", N}, {"ask", NO}}, "hello ask"},
        {"settings shown, then quit",
         {{"hello", N}, {"ask", Y}, {"settings", Q, quitOnly}},
         "hello ask settings"},
        {"forward from the settings loads again",
         {{"hello", N}, {"ask", Y}, {"settings", N, quitOnly}, {"ask", NO}}, "hello ask settings ask"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        Options::instance().source = SourceUrl(kDir + "/no-such-source/");
        Script script(c.steps);
        EXPECT_EQ(run(script), "");
        EXPECT_EQ(script.shownText(), c.shown);
        ASSERT_FALSE(script.texts.empty());
        const std::string& question = script.texts.front();
        const std::string tail = "\n" + msg(msgkey::question_show_settings);
        ASSERT_GT(question.size(), tail.size());
        EXPECT_EQ(question.substr(question.size() - tail.size()), tail);
        EXPECT_NE(question.find("no-such-source"), std::string::npos) << question;
        EXPECT_EQ(world.configured, 0);
    }
}

// A release's caution is shown once its build is loaded; the package
// system's caution is asked, and a no ends the run as the user's stop with
// the system's configuration rolled back.
TEST_F(WizardMoves, Cautions) {
    {
        SCOPED_TRACE("the release's caution");
        Options& o = Options::instance();
        const std::list<std::string> tiers = o.releaseTiers;
        o.releaseTiers.push_back("testing");
        Script script({{"hello", N},
                       {"releases", N, selectRelease("orvik", "orvik-18.2")},
                       {"message", Dialog::DONE},
                       {"types", Q}});
        EXPECT_EQ(run(script), "");
        EXPECT_EQ(script.shownText(), "hello releases message types");
        ASSERT_EQ(script.texts.size(), 1u);
        EXPECT_EQ(script.texts[0], "A preview release: do not use it on production servers.");
        o.releaseTiers = tiers;
    }
    {
        SCOPED_TRACE("the package system's caution accepted");
        SetUp();
        world.caution = "Packages are not checked against their signatures.";
        Script script({{"hello", N}, {"releases", N}, {"ask", Y}, {"types", Q}});
        EXPECT_EQ(run(script), "");
        EXPECT_EQ(script.shownText(), "hello releases ask types");
        ASSERT_EQ(script.texts.size(), 1u);
        EXPECT_EQ(script.texts[0], world.caution + "\n" + msg(msgkey::question_continue));
    }
    {
        SCOPED_TRACE("the package system's caution refused");
        SetUp();
        world.caution = "Packages are not checked against their signatures.";
        Script script({{"hello", N}, {"releases", N}, {"ask", NO}});
        const std::string left = run(script);
        EXPECT_NE(left.find(msg(msgkey::err_stopped_by_user)), std::string::npos) << left;
        EXPECT_EQ(world.configured, 1);
        ASSERT_FALSE(world.finished.empty());
        EXPECT_FALSE(world.finished.back());
        EXPECT_EQ(world.resolved, 0);
    }
}

// An empty package list installs the patches only and ends the wizard
// without the settings, the summary and the installation pages.
TEST_F(WizardMoves, NothingToInstallEndsAfterTheComponents) {
    world.emptyList = true;
    Script script({{"hello", N}, {"releases", N}, {"types", N}});
    EXPECT_EQ(run(script), "");
    EXPECT_EQ(script.shownText(), "hello releases types");
    EXPECT_EQ(world.resolved, 1);
    EXPECT_EQ(world.installed, 0);
    // The run ended as a success: the configuration is kept.
    ASSERT_FALSE(world.finished.empty());
    EXPECT_TRUE(world.finished.back());
}

// Restarted by a self-upgrade: without release requests on the releases
// page; with them, on the installation types with the requested release
// loaded, and back from there on the releases page without loading again.
TEST_F(WizardMoves, RestartedStart) {
    Options& o = Options::instance();
    {
        SCOPED_TRACE("no release requests");
        o.interactionModeSet = true;
        Script script({{"releases", Q}});
        EXPECT_EQ(run(script), "");
        EXPECT_EQ(script.shownText(), "releases");
    }
    {
        SCOPED_TRACE("a requested release");
        SetUp();
        o.interactionModeSet = true;
        Options::ReleaseRequest request;
        request.productId = "orvik";
        request.kind = Options::ReleaseRequest::BY_ID;
        request.releaseId = "orvik-18.0";
        o.releaseRequests.push_back(request);
        std::string loaded;
        Script script({{"types", B,
                        [&loaded](Dialog& d) {
                            loaded = static_cast<DlgInstTypes&>(d)
                                         .componentManager->getBaseComponent("")
                                         ->getBuild()
                                         ->getParent()
                                         ->id;
                        }},
                       {"releases", N},
                       {"types", N},
                       {"options", N},
                       {"packages", N}});
        EXPECT_EQ(run(script), "");
        EXPECT_EQ(script.shownText(), "types releases types options packages");
        EXPECT_EQ(loaded, "orvik-18.0");
        EXPECT_EQ(world.configured, 1);
        EXPECT_EQ(world.installed, 1);
        EXPECT_EQ(world.release, "orvik-18.0");
        o.releaseRequests.clear();
    }
}

// A page that fails ends the wizard with its error: the progress record is
// marked failed and the error report goes out, unless the error is the
// user's own stop.
TEST_F(WizardMoves, AFailedPageEndsTheRunAndIsReported) {
    ReportError::setSenderProgram("#!/bin/sh\ncat > " + kDir + "/report.part && mv " + kDir +
                                  "/report.part " + kDir + "/report\n");
    feedback::setEnabled(true);
    feedback::setAvailable(true);
    fileops::create_directory(kDir);
    auto diskFull = [](Dialog&) { throw error(error::C_SYSTEM, 1, 1, 2) << "No space left on the device"; };
    {
        SCOPED_TRACE("the user's stop");
        world.caution = "Packages are not checked against their signatures.";
        ReportError::stream(-1) << "kept";
        Script script({{"hello", N}, {"releases", N}, {"ask", NO}});
        EXPECT_NE(run(script), "");
        EXPECT_TRUE(ProgressShm().record()->failed);
        // Nothing was sent: the report still holds what was there.
        EXPECT_EQ(ReportError::bufferText(), "kept");
        ReportError::send("");
    }
    {
        SCOPED_TRACE("a failure");
        SetUp();
        fileops::create_directory(kDir);
        // The builds loaded above said whether reports may be sent.
        feedback::setAvailable(true);
        // Before the builds are loaded: a build may make the report
        // unavailable.
        Script script({{"hello", N}, {"releases", N, diskFull}});
        EXPECT_EQ(run(script), "No space left on the device\n");
        ProgressShm shm;
        EXPECT_TRUE(shm.record()->failed);
        EXPECT_NE(std::string(shm.record()->fail_text).find("No space left on the device"),
                  std::string::npos);
        // The sender runs detached.
        for (int i = 0; i < 200 && !fileops::exists(kDir + "/report"); ++i) ::usleep(50000);
        const std::string report = fileops::exists(kDir + "/report") ? cattest::slurp(kDir + "/report") : "";
        EXPECT_NE(report.find("ERROR: \n"), std::string::npos) << report;
        EXPECT_NE(report.find("No space left on the device"), std::string::npos) << report;
    }
    feedback::setAvailable(false);
}

// A catalog file that demands another installer, met on page 2 (the index)
// or on page 3 (the build of the chosen release): the demanded installer
// is fetched and started in place of this process with the source, the
// target, the chosen releases and the console mode. The wizard runs in a
// child process; the stand-in installer records its arguments.
TEST_F(WizardMoves, ADemandedInstallerIsStartedInstead) {
    struct Case {
        const char* label;
        const char* demandIn;  // the catalog file that demands it
        std::vector<Step> steps;
        const char* releases;  // the release arguments it is started with
    };
    const std::vector<Case> cases = {
        {"demanded by the index", "products.inf3", {{"hello", N}}, ""},
        {"demanded by the build", "orvik/deb12/18.0.inf3",
         {{"hello", N}, {"releases", N, selectRelease("orvik", "orvik-18.0")}},
         "--select-release-id\norvik-18.0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        fileops::remove_all("/var/cache/tessaline_installer");
        const std::string src = copySample(kDir + "/src");
        // In the catalog's default binary directory, beside the index.
        const std::string bin = src + "/Tessaline_Installer/inst-bin";
        ::mkdir((src + "/Tessaline_Installer").c_str(), 0755);
        cattest::spit(bin,
                      "#!/bin/sh\n"
                      "if [ \"$1\" = --print-version-of-this-binary ]; then echo 6.0.0; exit 0; fi\n"
                      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + kDir + "/ran\n");
        addToRoot(src + "/" + c.demandIn,
                  "<exact_required_cadrelle version=\"6.0.0\" binary_name=\"inst-bin\" md5=\"" +
                      md5_file(bin) + "\"/>");
        Options::instance().source = SourceUrl(src + "/");

        char arg0[] = "cadrelle";
        char* argv[] = {arg0, nullptr};
        driver::setArguments(1, argv);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Script script(c.steps);
            const std::string left = run(script);
            // Only reached when the wizard went on in this process.
            cattest::spit(kDir + "/went-on", left);
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        driver::setArguments(0, nullptr);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_FALSE(fileops::exists(kDir + "/went-on"))
            << (fileops::exists(kDir + "/went-on") ? cattest::slurp(kDir + "/went-on") : "");
        const std::string ran =
            fileops::exists(kDir + "/ran") ? cattest::slurp(kDir + "/ran") : "(not started)";
        EXPECT_EQ(ran, "--source\n" + src + "/\n--target\n" + kDir + "/target\n" + c.releases +
                           "--disable-browser\n--set-user-interaction-mode\ntextUI\n");
    }
}

// An installed component that the resolution would remove: the user is
// asked, or told when the component denies it; a refusal with no product
// to customise offers the components of the selected products, and forward
// with the same selection resolves again.
TEST_F(WizardMoves, ComponentsTheResolutionRemoves) {
    const std::string status = "/var/lib/dpkg/status";
    const std::string original = cattest::slurp(status);
    // The namespace's copy of the package database, put back whatever fails.
    struct Restore {
        const std::string& path;
        const std::string& text;
        ~Restore() {
            cattest::spit(path, text);
            fileops::remove_all(driver::kSystemPackagesCache);
        }
    } restore{status, original};
    cattest::spit(status, original + (original.empty() || original.back() == '\n' ? "" : "\n") +
                              "\nPackage: orvik-dns\nStatus: install ok installed\nPriority: optional\n"
                              "Section: misc\nMaintainer: Tests <tests@example.invalid>\n"
                              "Architecture: amd64\nVersion: 18.0.4-1\nDescription: stand-in\n");
    auto deny = [](Dialog& d) {
        static_cast<DlgInstTypes&>(d)
            .componentManager->findComponent("orvik", "dns")
            ->setDenyImplicitRemoval(true);
    };
    const std::string removed = "\nDNS server (dns)";
    const std::string question =
        msg(msgkey::need_also_remove_message) + removed + "\n" + msg(msgkey::question_continue);
    const std::string refusal = msg(msgkey::components_deny_implicit_remove) + removed;
    struct Case {
        const char* label;
        std::vector<Step> steps;
        const char* shown;
        int resolved;
        int installed;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"accepted",
         {{"hello", N}, {"releases", N}, {"types", N}, {"ask", Y}, {"options", N}, {"packages", N}},
         "hello releases types ask options packages", 1, 1, {question}},
        {"refused, then accepted with the same selection",
         {{"hello", N}, {"releases", N}, {"types", N}, {"ask", NO}, {"components", N}, {"ask", Y},
          {"options", N}, {"packages", N}},
         "hello releases types ask components ask options packages", 2, 1, {question, question}},
        {"refused, then back to the installation types",
         {{"hello", N}, {"releases", N}, {"types", N}, {"ask", NO}, {"components", B}, {"types", Q}},
         "hello releases types ask components types", 1, 0, {question}},
        {"denied",
         {{"hello", N}, {"releases", N}, {"types", N, deny}, {"message", Dialog::DONE}, {"components", N},
          {"message", Dialog::DONE}, {"components", B}, {"types", Q}},
         "hello releases types message components message components types", 2, 0, {refusal, refusal}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        fileops::remove_all(driver::kSystemPackagesCache);
        world.obsoleted = "orvik-dns";
        Script script(c.steps);
        EXPECT_EQ(run(script), "");
        EXPECT_EQ(script.shownText(), c.shown);
        EXPECT_EQ(world.resolved, c.resolved);
        EXPECT_EQ(world.installed, c.installed);
        ASSERT_EQ(script.texts.size(), c.texts.size());
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
            // The text starts with the message and the list.
            EXPECT_EQ(script.texts[i].substr(0, c.texts[i].size()), c.texts[i]) << i;
        }
    }
}

// A pre-installation check that reports an issue: the user may go on, or
// end the run as the user's own stop (not reported as a failure of the
// wizard).
TEST_F(WizardMoves, AnExaminationIssueIsAsked) {
    struct Case {
        const char* label;
        dialog_result_t answer;
        const char* shown;
        bool stopped;
    };
    const Case cases[] = {
        {"went on", Y, "hello releases types yesno options packages", false},
        {"stopped", NO, "hello releases types yesno", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        const std::string src = copySample(kDir + "/src");
        cattest::spit(src + "/orvik/deb12/check.sh",
                      "#!/bin/sh\necho 'Only 1 MB free in /usr/local' >&2\nexit 1\n");
        ASSERT_EQ(0, ::chmod((src + "/orvik/deb12/check.sh").c_str(), 0755));
        addToRoot(src + "/orvik/deb12/18.1.inf3",
                  "<examine scope=\"pre_any\" name=\"Disk space\" script=\"check.sh\"/>");
        Options::instance().source = SourceUrl(src + "/");
        std::vector<Step> steps = {{"hello", N}, {"releases", N}, {"types", N}, {"yesno", c.answer}};
        if (!c.stopped) steps.insert(steps.end(), {{"options", N}, {"packages", N}});
        Script script(steps);
        const std::string left = run(script);
        EXPECT_EQ(script.shownText(), c.shown);
        ASSERT_EQ(script.texts.size(), 1u);
        const std::string& question = script.texts[0];
        const std::string head = msg(msgkey::examine_unpassed) + "\n";
        EXPECT_EQ(question.substr(0, head.size()), head);
        EXPECT_NE(question.find("Disk space"), std::string::npos) << question;
        EXPECT_NE(question.find("Only 1 MB free in /usr/local"), std::string::npos) << question;
        const std::string tail = msg(msgkey::examine_skip_yesno) + "\n" + msg(msgkey::question_continue);
        EXPECT_EQ(question.substr(question.size() - tail.size()), tail);
        if (c.stopped) {
            EXPECT_NE(left.find(msg(msgkey::err_stopped_by_user)), std::string::npos) << left;
            EXPECT_NE(left.find(msg(msgkey::err_examine_stopped)), std::string::npos) << left;
            EXPECT_EQ(world.resolved, 0);
            ASSERT_FALSE(world.finished.empty());
            EXPECT_FALSE(world.finished.back());
        } else {
            EXPECT_EQ(left, "");
            EXPECT_EQ(world.installed, 1);
        }
    }
}

// A newer patch of the release is installed than the source offers: the
// user is asked whether the older one may be applied again. A no comes
// back to the components of the selected products, and forward with the
// same selection goes on without asking again.
TEST_F(WizardMoves, AnOlderPatchIsAsked) {
    struct Case {
        const char* label;
        std::vector<Step> steps;
        const char* shown;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"confirmed",
         {{"hello", N}, {"releases", N}, {"types", N}, {"yesno", Y}, {"options", N}, {"packages", N}},
         "hello releases types yesno options packages", "DEBUG: old patch reinstallation is confirmed"},
        {"refused, no product to customise",
         {{"hello", N}, {"releases", N}, {"types", N}, {"yesno", NO}, {"components", N}, {"options", N},
          {"packages", N}},
         "hello releases types yesno components options packages",
         "DEBUG: old patch reinstallation is cancelled"},
        {"refused with the custom type",
         {{"hello", N}, {"releases", N}, {"types", N, chooseType("Custom")}, {"components", N}, {"yesno", NO},
          {"components", N}, {"options", N}, {"packages", N}},
         "hello releases types components yesno components options packages",
         "DEBUG: old patch reinstallation is cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        MUInstalledDB::instance()->setInstalled(MUPatch("orvik", "18.1.2", Version("2")));
        MUInstalledDB::instance()->flush();
        MUInstalledDB::drop();
        cattest::LogMark log;
        Script script(c.steps);
        EXPECT_EQ(run(script), "");
        EXPECT_EQ(script.shownText(), c.shown);
        ASSERT_EQ(script.texts.size(), 1u);
        EXPECT_EQ(script.texts[0], msg(msgkey::warning_old_patch_is_not_reinstalled) + "\n" +
                                       msg(msgkey::confirm_reinstallation_of_old_patch));
        EXPECT_EQ(world.resolved, 1);
        EXPECT_EQ(world.installed, 1);
        EXPECT_TRUE(log.has(c.logged));
    }
}

}  // namespace

// The installer's flow with a small back end whose package step only notes
// what it was given: the order of extension removals, bootstrapper
// packages, real shell stage actions, the packages and extension installs;
// where each failure stops the run and which rollback runs; the downgrade
// check by configurator; the run progress the installer owns.
//
// The panel's extension utility is a stand-in script at its real path, on a
// tmpfs over /usr/local inside the private mount namespace of nsrun.sh.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/format.hpp>

#include "common/base/Messages.h"
#include "common/base/Regexp.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "installer/catalog/BootstrapperAction.h"
#include "installer/install/ExtensionPackages.h"
#include "installer/install/Installer.h"
#include "installer/install/ProductsProgress.h"
#include "installer/sources/ExtensionUtility.h"
#include "installer/sources/SourceManager.h"
#include "installer/sysconfig/DebianAPTConfigurator.h"
#include "installer/sysconfig/SystemSpecificConfigurator.h"
#include "unit/components/components_support.h"
#include "unit/components/settings_support.h"
#include "unit/download_servers.h"
#include "unit/package_model_support.h"

namespace {

using pmtest::run;
using pmtest::slurp;
using pmtest::spit;
using testutil::caught;

const std::string kDir = "/tmp/installer_flow_test";
const std::string kTrace = kDir + "/trace";

// Notes its arguments, one line per call, with the variable the panel's
// tool wants; fails with the code and error text put in files.
const char* const kTool =
    "#!/bin/sh\n"
    "d=/tmp/installer_flow_test\n"
    "printf 'ext[%s]' \"$ORVIK_INTERNAL_PHP_EXEC\" >> $d/trace\n"
    "for a in \"$@\"; do printf ' <%s>' \"$a\" >> $d/trace; done\n"
    "echo >> $d/trace\n"
    "if [ -f $d/tool-fails ]; then echo 'tool says no' >&2; echo partial; exit $(cat $d/tool-fails); fi\n";

// A stage action that notes its name; it fails while the named file exists.
std::string note(const std::string& name) {
    return "echo " + name + " >> " + kTrace + "; test ! -e " + kDir + "/fail-" + name;
}

class NoteConfigurator : public SystemSpecificConfigurator {
public:
    explicit NoteConfigurator(bool choosesVersions) : choosesVersions_(choosesVersions) {}
    void updateSources() override {}
    Installer* createInstaller(ComponentManager*) override { return nullptr; }
    bool choosesPackageVersions() const override { return choosesVersions_; }

protected:
    Package* doGetAvailablePackage(const std::string&) override { return nullptr; }
    void doConfigureSystem() override {}
    void removeTemporaryConfiguration() override {}

private:
    bool choosesVersions_;
};

// The back end of these tests: resolution is the base's first step plus the
// packages a test adds; the package step notes its list and fails on a
// marker file.
class NoteInstaller : public Installer {
public:
    NoteInstaller(Repository* r, ComponentManager* cm, SystemSpecificConfigurator* c) : Installer(r, cm, c) {}
    cpkgs_t& resolve() override {
        addSelectedPackages();
        installList.insert(installList.end(), extra.begin(), extra.end());
        return installList;
    }
    void installPackages(cpkgs_t& list) override {
        std::string line = "packages:";
        for (const Package* p : list) line += std::string(" ") + p->getName();
        run("echo '" + line + "' >> " + kTrace);
        const bool bootstrap = list.size() == 1;
        if (::access((kDir + (bootstrap ? "/fail-bootstrap" : "/fail-packages")).c_str(), F_OK) == 0)
            throw error(6, 1, 3, 3) << "the package tool failed";
    }
    void downloadPackages() override { run("echo download >> " + kTrace); }
    cpkgs_t extra;
};

class InstallerFlow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testsrv::inTestNamespace()) return;
        mounted = ::mount("installer-flow-test", "/usr/local", "tmpfs", 0, "mode=0755") == 0;
    }
    void SetUp() override {
        if (!mounted) GTEST_SKIP() << "needs the private mount namespace of nsrun.sh";
        run("rm -rf " + kDir + " /usr/local/orp && mkdir -p " + kDir + " /usr/local/orp/bin");
        spit(extension_utility::toolPath(), kTool);
        ::chmod(extension_utility::toolPath().c_str(), 0755);

        // Component "web" is installed with a bootstrapper package; its
        // actions note themselves. The old extension is installed, the new
        // one comes from the catalog.
        web->getPackages() = {add(new Package("web-pkg", "2.0"), Package::T_BUILD),
                              newExt = ext("ext-new", "new", "http://ext.example/new.zip", Package::T_EXTENSION)};
        web->getBootstrapperPackages() = {add(new Package("helper", "1.0"), Package::T_BUILD)};
        oldExt = ext("ext-old", "old", "", Package::T_SYSTEM);
        for (const char* seq : {"prep", "post"})
            for (const char* stage : {"execute", "commit", "rollback"})
                action(std::string("<action sequence='") + seq + "' stage='" + stage + "' exec-cmd='" +
                       note(std::string(seq) + "-" + stage) + "'/>");
        action("<action sequence='pkgs' stage='rollback' exec-cmd='" + note("pkgs-rollback") + "'/>");
        manager.addNode(base);
        manager.addNode(web);
        configurator.configureSystem();
    }

    Package* add(Package* p, Package::type_t type) {
        owned.emplace_back(p);
        p->setType(type);
        p->setArch("noarch");
        repository.addPackage(p, nullptr);
        return p;
    }
    ExtCatalogPackage* ext(const std::string& name, const std::string& code, const std::string& url,
                           Package::type_t type) {
        auto* p = new ExtCatalogPackage(name, "1.0-1");
        p->setCode(code);
        p->setDisplayName("The " + code + " extension");
        p->setDownloadUrl(url);
        add(p, type);
        return p;
    }
    void action(const std::string& xml) {
        settest::Xml doc("<bootstrapper>" + xml + "</bootstrapper>");
        Bootstrapper::owned_actions_t parsed;
        Bootstrapper::parseActions(doc.root(), "web", parsed);
        for (auto& a : parsed) {
            web->getBootstrapperActions().push_back(a.get());
            actions.push_back(std::move(a));
        }
    }
    std::unique_ptr<NoteInstaller> installer() {
        std::unique_ptr<NoteInstaller> i(new NoteInstaller(&repository, &manager, &configurator));
        i->extra = {repository.addRemoverFor("ext-old")};
        i->resolve();
        return i;
    }
    static std::string names(const cpkgs_t& list) {
        std::string out;
        for (const Package* p : list) out += std::string(out.empty() ? "" : " ") + p->getName();
        return out;
    }

    static bool mounted;
    comptest::ProductFixture p{"p"};
    std::shared_ptr<CdComponent> base = comptest::component(p, "base", CdComponent::MODE_UP2DATE, REQ_LEAVE);
    std::shared_ptr<CdComponent> web = comptest::component(p, "web", CdComponent::MODE_INSTALL, REQ_INSTALL);
    ExtCatalogPackage* newExt = nullptr;
    ExtCatalogPackage* oldExt = nullptr;
    Repository repository;
    ComponentManager manager;
    NoteConfigurator configurator{false};
    std::vector<std::unique_ptr<Package>> owned;
    Bootstrapper::owned_actions_t actions;
};
bool InstallerFlow::mounted = false;

}  // namespace

// Resolution starts from the bootstrapper packages, then the selection; the
// component tree's scheduled packages land in the installer's run progress.
TEST_F(InstallerFlow, ResolveAndRunProgress) {
    EXPECT_EQ(ProductsProgress::instance(), nullptr);
    {
        auto i = installer();
        EXPECT_EQ(names(i->packages()), "helper web-pkg ext-new dummy_obsoleter_ext-old");
        EXPECT_TRUE(comptest::isInternal(caught([&] { i->resolve(); }))) << "resolve on a filled list";
        ASSERT_NE(ProductsProgress::instance(), nullptr);
        std::vector<ReleaseProgress> figures;
        ASSERT_TRUE(ProductsProgress::current_progress(figures));
        ASSERT_EQ(figures.size(), 1u);
        EXPECT_EQ(figures[0].release, p.release);
        i->commitSystemChanges();
        EXPECT_TRUE(configurator.willCommit());
    }
    EXPECT_EQ(ProductsProgress::instance(), nullptr);
}

// Where each failure stops the run, and which rollback runs: the "pkgs"
// rollback only for the package step, once, with the package step's own
// error passed on.
TEST_F(InstallerFlow, OrderAndFailures) {
    const std::string uninstallOld = "ext[1] <--uninstall> <old>\n";
    const std::string head = "download\n" + uninstallOld + "packages: helper\nprep-execute\n";
    const std::string packages = "packages: helper web-pkg ext-new dummy_obsoleter_ext-old\n";
    struct Case {
        const char* fail;  // the step that fails, "" for none
        std::string trace;
        std::string error;  // its text, "" for success
        std::string classes;
    } cases[] = {
        {"", head + "prep-commit\n" + packages + "post-execute\npost-commit\next[1] <--upgrade-url> <http://ext.example/new.zip>\n",
         "", ""},
        {"prep-execute", head + "prep-rollback\n", msg(msgkey::err_prep_actions_failed) + "\n", "4/0/2/2"},
        {"bootstrap", "download\n" + uninstallOld + "packages: helper\n", "the package tool failed\n", "6/1/3/3"},
        {"packages", head + "prep-commit\n" + packages + "pkgs-rollback\n", "the package tool failed\n", "6/1/3/3"},
        {"post-execute", head + "prep-commit\n" + packages + "post-execute\npost-rollback\n",
         msg(msgkey::err_post_actions_failed) + "\n", "4/0/2/2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail);
        run("rm -f " + kTrace + " " + kDir + "/fail-*");
        if (*c.fail) spit(kDir + "/fail-" + c.fail, "");
        comptest::LogCapture log;
        auto i = installer();
        if (c.error.empty()) {
            i->install();
            EXPECT_TRUE(log.has("Install command successfully completed"));
        } else {
            const error e = caught([&] { i->install(); });
            EXPECT_EQ(e.message(), c.error);
            EXPECT_EQ(comptest::classOf(e), c.classes);
            EXPECT_FALSE(log.has("Install command successfully completed"));
        }
        EXPECT_EQ(slurp(kTrace), c.trace);
        EXPECT_EQ(log.has("DEBUG: Bootstrapper::performPkgsFailureActions"), std::string(c.fail) == "packages");
    }
}

// The downgrade check bites only where the package manager does not choose
// versions itself.
TEST_F(InstallerFlow, DowngradeCheckByConfigurator) {
    add(new Package("web-pkg", "3.0"), Package::T_SYSTEM);
    SourceManager sources(&repository, false);
    DebianAPTConfigurator::Settings settings;
    DebianAPTConfigurator apt("/srv/none/", &sources, &repository, settings);
    NoteConfigurator choosing(true);
    choosing.configureSystem();
    struct Case {
        const char* label;
        SystemSpecificConfigurator* configurator;
        bool refused;
    } cases[] = {
        {"no package manager", &configurator, true},
        {"one that chooses versions", &choosing, false},
        {"apt", &apt, false},
    };
    for (const Case& c : cases) {
        NoteInstaller i(&repository, &manager, c.configurator);
        i.packages() = {owned[0].get()};  // web-pkg 2.0, older than the installed 3.0
        comptest::LogCapture log;
        if (!c.refused) {
            EXPECT_NO_THROW(i.check()) << c.label;
            continue;
        }
        const error e = caught([&] { i.check(); });
        EXPECT_EQ(e.message(), (boost::format(msg(msgkey::err_downgrade)) % "web-pkg").str() + "\n") << c.label;
        EXPECT_EQ(comptest::classOf(e), "5/1/1/2");
        EXPECT_TRUE(log.has("Package web-pkg-2.0.noarch is within installation list\nbut newer package "
                            "web-pkg-3.0.noarch is already installed in system."))
            << log.text();
    }
    // An installed package itself is not checked.
    NoteInstaller same(&repository, &manager, &configurator);
    same.packages() = {repository.findInstalled(StringPool::intern("web-pkg"))};
    EXPECT_NO_THROW(same.check());
}

// The extension operations on their own: failures with the tool's error
// text, packages skipped, and a hostile code that stays one argument word.
TEST_F(InstallerFlow, ExtensionPackages) {
    struct Case {
        const char* label;
        std::function<void()> call;
        std::string trace;
    } cases[] = {
        {"installed ones and ordinary removers are skipped",
         [&] {
             add(new Package("plain", "1.0"), Package::T_SYSTEM);
             installExtensionPackages(repository, {oldExt, newExt, owned[0].get()});
             removeExtensionPackages(repository, {repository.addRemoverFor("plain"), newExt});
         },
         "ext[1] <--upgrade-url> <http://ext.example/new.zip>\n"},
        {"hostile code",
         [&] {
             auto* bad = ext("ext-bad", "x'; touch " + kDir + "/pwned; echo '", "$(touch " + kDir + "/pwned)",
                             Package::T_SYSTEM);
             uninstallExtensionPackage(bad);
             installExtensionPackage(bad);
             uninstallExtensionPackage(nullptr);
             installExtensionPackage(owned[0].get());
         },
         "ext[1] <--uninstall> <x'; touch " + kDir + "/pwned; echo '>\next[1] <--upgrade-url> <$(touch " + kDir +
             "/pwned)>\n"},
    };
    for (const Case& c : cases) {
        run("rm -f " + kTrace);
        c.call();
        EXPECT_EQ(slurp(kTrace), c.trace) << c.label;
    }
    EXPECT_FALSE(pmtest::run("test -e " + kDir + "/pwned && echo yes") == "yes\n");

    run("rm -f " + kTrace);
    spit(kDir + "/tool-fails", "3");
    comptest::LogCapture log;
    error e = caught([&] { installExtensionPackages(repository, {newExt, newExt}); });
    EXPECT_EQ(e.message(), "Failed to install or upgrade the extension 'The new extension' (package: new):\n"
                           "tool says no\n\n");
    EXPECT_EQ(comptest::classOf(e), "4/0/2/2");
    EXPECT_TRUE(log.has("Extension package ext-new 1.0-1 installation failed with code 3, stdout: partial\n\n"
                        "stderr: tool says no\n"))
        << log.text();
    e = caught([&] { removeExtensionPackages(repository, {repository.addRemoverFor("ext-old")}); });
    EXPECT_EQ(e.message(), "Failed to uninstall the extension 'The old extension' (package: old):\ntool says no\n\n");
    const std::string calls = slurp(kTrace);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 2) << "the first failure ends each call";
}

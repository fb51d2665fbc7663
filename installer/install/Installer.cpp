// The installer's own share of a run: the common first step of resolution,
// the downgrade check and the installation flow around the back end's
// package step. The group-by-group package step is in InstallerGroups.cpp.
#include "installer/install/Installer.h"

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/Regexp.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/system/Progress.h"
#include "installer/components/AvailablePackageSource.h"
#include "installer/components/BootstrapperStages.h"
#include "installer/components/ComponentManager.h"
#include "installer/install/ExtensionPackages.h"
#include "installer/install/ProductsProgress.h"
#include "installer/sysconfig/SystemSpecificConfigurator.h"

// Carries a run through the steps that do not depend on the package tool, leaving the package work
// to virtual methods. install() is the spine: download, extension removals, prep, packages, post
// and extension installs follow one another, and an error in one of them keeps the later ones from
// starting. installPrep() may itself call installPackages() for the bootstrapper packages, so that
// method can run twice in a run. The constructor and destructor set and clear the callback through
// which the component manager feeds the product progress, and the type tests here decide which
// packages still count as work.
bool isNotSystemInstalled(const Package* package) {
    return package && package->getType() != Package::T_SYSTEM;
}

// True only with at least one requires entry, so a caller can read the first entry after this
// test. Null gives false.
bool isRequirerPackage(const Package* package) {
    return package && package->getType() == Package::T_DUMMY && !package->getRequires().empty();
}

namespace {

// The component tree asks for candidates through its own narrow interface;
// the configurator answers them.
class ConfiguratorCandidates : public AvailablePackageSource {
public:
    // The pointer is borrowed. addSelectedPackages() makes this adapter on the stack for one call,
    // within the configurator's lifetime.
    explicit ConfiguratorCandidates(SystemSpecificConfigurator* configurator) : configurator_(configurator) {}
    Package* getAvailablePackage(const std::string& name) override {
        return configurator_->getAvailablePackage(name);
    }

private:
    SystemSpecificConfigurator* configurator_;
};

// A step of the progress record that the console shows as well.
void progressStep(const std::string& id, const std::string& text) {
    Progress::step(id, text);
    Log(0) << text;
}

}  // namespace

Installer::Installer(Repository* repository, ComponentManager* componentManager,
                     SystemSpecificConfigurator* configurator)
    : repository(repository), componentManager(componentManager), configurator(configurator) {
    Log(3) << "Installer::Installer: create ProductsProgress";
    progress.reset(new ProductsProgress);
    // The callback captures nothing and looks the progress object up at each call, so it does
    // nothing when there is none.
    if (componentManager)
        componentManager->setPackageScheduled([](const std::shared_ptr<Release>& release, const std::string& name) {
            if (ProductsProgress* p = ProductsProgress::instance()) p->add_product_package(release, name);
        });
}

// The component manager outlives the installer, so the callback is taken back here. The destructor
// body runs before the members are destroyed, hence the callback is gone before the progress
// object is.
Installer::~Installer() {
    if (componentManager) componentManager->setPackageScheduled(nullptr);
}

void Installer::addSelectedPackages() {
    // A second resolve() on a filled list would add the selection twice.
    if (!installList.empty()) throw CD_INTERNAL_ERROR();
    // Bootstrapper packages are kept in a list of their own for installPrep() and also lead
    // installList, so download and check() cover them too.
    componentManager->getBootstrapperPackagesToInstall(bootstrapperPackages, *repository);
    installList.insert(installList.end(), bootstrapperPackages.begin(), bootstrapperPackages.end());
    if (configurator) {
        ConfiguratorCandidates candidates(configurator.get());
        componentManager->getPackagesToInstall(installList, *repository, &candidates);
    } else {
        componentManager->getPackagesToInstall(installList, *repository, nullptr);
    }
}

void Installer::check() {
    Log(1) << "Check package set before installation";
    // yum and apt settle versions themselves.
    if (configurator && configurator->choosesPackageVersions()) return;
    // Packages are compared only when the same name is installed and both sides have a version.
    // With 2.0 installed, 1.5 in the list raises the error while 2.0 or 2.1 passes. The first
    // downgrade found ends the check.
    for (const Package* p : installList) {
        if (!isNotSystemInstalled(p)) continue;
        const Package* installed = repository->findInstalled(StringPool::intern(p->getName()));
        if (!installed || !p->hasVersion() || !installed->hasVersion()) continue;
        if (p->getVersion() < installed->getVersion()) {
            Log(1) << "Package " << *p << " is within installation list\nbut newer package " << *installed
                   << " is already installed in system.";
            throw error(5, 1, 1, 2) << boost::format(msg(msgkey::err_downgrade)) % installed->getName();
        }
    }
}

void Installer::install() {
    // The whole list is fetched before anything on the system changes, so a failed download leaves
    // the extension packages in place and no stage action run.
    downloadPackages();
    Progress::stage(Progress::INST, 1);
    progressStep("install_start", msg(msgkey::installling_pkgs));
    removeExtensionPackages(*repository, installList);
    installPrep();
    try {
        // Only this call is covered by the rollback actions. Errors from installPrep(), its
        // bootstrapper packages included, and from the steps after this one go straight to the
        // caller.
        installPackages(installList);
    } catch (const error& e) {
        Log(3) << "DEBUG: Bootstrapper::performPkgsFailureActions";
        // The package step's error is what the run reports: a failing
        // rollback action must not take its place.
        try {
            Bootstrapper::performPkgsFailureActions(componentManager.get());
        } catch (const error& rollback) {
            Log(1) << "Warning: the rollback actions after the failed package step failed: " << rollback.message();
        }
        // The inner handler has ended by now, so this rethrows the package step's error and not
        // the one from the rollback.
        throw;
    }
    installPost();
    installExtensionPackages(*repository, installList);
    Log(1) << "Install command successfully completed";
}

void Installer::installPrep() {
    // What the actions need is present before they run.
    if (!bootstrapperPackages.empty()) installPackages(bootstrapperPackages);
    Log(3) << "installPrep: Perform PREP actions";
    if (!Bootstrapper::performStageActions(componentManager.get(), Bootstrapper::SEQ_PREP))
        throw error(4, 0, 2, 2) << msg(msgkey::err_prep_actions_failed);
}

void Installer::installPost() {
    Log(3) << "installPost: Perform POST actions";
    if (!Bootstrapper::performStageActions(componentManager.get(), Bootstrapper::SEQ_POST))
        throw error(4, 0, 2, 2) << msg(msgkey::err_post_actions_failed);
}

void Installer::downloadPackages() {
    repository->downloadPackages(installList, ProductsProgress::instance());
}

void Installer::commitSystemChanges() {
    configurator->setCommitChanges();
}

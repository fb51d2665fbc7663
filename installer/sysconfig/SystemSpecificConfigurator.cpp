// The configurator base: the order of operations every configurator keeps.
#include "installer/sysconfig/SystemSpecificConfigurator.h"

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/error.h"

// Wraps the hooks of the derived configurators in state checks, so that these need not test the
// state themselves. Configuring sets initialised_; queries before that raise an internal error,
// while the end steps silently do nothing. The commit flag is only stored here: a derived
// finishPersistentConfiguration() reads it through willCommit().
SystemSpecificConfigurator::SystemSpecificConfigurator()
    : initialised_(false), commitChanges_(false), checkCached_(false) {}

SystemSpecificConfigurator::~SystemSpecificConfigurator() = default;

void SystemSpecificConfigurator::prepareAvailablePackagesList(const std::vector<std::string>&) {}

std::string SystemSpecificConfigurator::doCheckConfiguration() { return std::string(); }

void SystemSpecificConfigurator::finishPersistentConfiguration() {}

void SystemSpecificConfigurator::configureSystem() {
    if (initialised_) throw CD_INTERNAL_ERROR();
    doConfigureSystem();
    // Reached only when the hook returned. After a throw the end steps skip their hooks, unless
    // the hook called markInitialised() first.
    initialised_ = true;
}

std::string SystemSpecificConfigurator::checkConfiguration() {
    if (!initialised_) throw CD_INTERNAL_ERROR();
    if (!checkCached_) {
        checkText_ = doCheckConfiguration();
        checkCached_ = true;
    }
    return checkText_;
}

Package* SystemSpecificConfigurator::getAvailablePackage(const std::string& name) {
    if (!initialised_) throw error::internalError() << msg(msgkey::err_sysconf_init);
    return doGetAvailablePackage(name);
}

void SystemSpecificConfigurator::setCommitChanges() {
    Log(3) << "SystemSpecificConfigurator: set commitChanges flag = true";
    commitChanges_ = true;
}

void SystemSpecificConfigurator::rollback() {
    Log(3) << "SystemSpecificConfigurator: rollback";
    // Cleared first, so the finishing hook undoes the changes even after setCommitChanges().
    commitChanges_ = false;
    finishPersistent();
}

void SystemSpecificConfigurator::removeTemporary() {
    if (initialised_) removeTemporaryConfiguration();
}

void SystemSpecificConfigurator::finishPersistent() {
    if (initialised_) finishPersistentConfiguration();
}

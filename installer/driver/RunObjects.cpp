// The run's holders and the holder of its configurator. The order of the
// holders, and why, is in RunObjects.h.
#include "installer/driver/RunObjects.h"

#include "common/packages/Repository.h"
#include "installer/catalog/BuildManager.h"
#include "installer/catalog/ProductInf3FileGuard.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ComponentsExamine.h"
#include "installer/components/ParamManager.h"
#include "installer/download/FileFetcher.h"
#include "installer/install/Installer.h"
#include "installer/install/MicroUpdateManager.h"
#include "installer/sources/SourceManager.h"

namespace driver {

auto_configurator::auto_configurator(SystemSpecificConfigurator* configurator, bool cleanUp)
    : configurator_(configurator ? configurator : new DummyConfigurator), cleanUp_(cleanUp) {}

auto_configurator::~auto_configurator() {
    try {
        finish();
    } catch (...) {
        // The holders destroyed after this one must still run; the failure
        // was logged where it happened.
    }
}

void auto_configurator::reset(SystemSpecificConfigurator* configurator) {
    if (configurator && configurator == configurator_.get()) return;
    // Owned from here on: when ending the old one fails, the new one goes
    // and the old one stays held for the destructor's second try.
    std::unique_ptr<SystemSpecificConfigurator> next(configurator ? configurator : new DummyConfigurator);
    finish();
    configurator_ = std::move(next);
}

void auto_configurator::finish() {
    if (cleanUp_) configurator_->removeTemporary();
    configurator_->finishPersistent();
}

RunObjects::RunObjects(const RunSettings& settings_)
    : settings(settings_), configurator(nullptr, !settings_.skipCleanup) {}

// Out of line: the holders delete objects whose classes the header only
// names.
RunObjects::~RunObjects() = default;

}  // namespace driver

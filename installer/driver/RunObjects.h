#pragma once
// The objects of one run, owned in one place. Each driver (the unattended
// run, the console wizard, the web backend) holds one RunObjects and hands
// it to the helpers of DriverHelpers.h, instead of a list of pointers per
// helper. A holder is empty until the run's step that needs its object
// makes it; later steps replace objects by resetting their holders.
//
// The holders are declared in the order the run makes their objects, so
// they are destroyed in the reverse one, on return and on unwinding alike:
//   - the configurator holder first: its temporary APT or yum sources go and
//     its permanent changes are kept only when an installation asked so
//     (rolled back otherwise), while the installer and the trees it was made
//     from still exist;
//   - the patch manager, which writes the installed-patches database;
//   - the installer, which unhooks itself from the component tree;
//   - the examination, then the build-file guards (each looks for a build
//     file changed on the download site, not while an exception passes);
//   - the settings, which save the component-settings file and remove the
//     exported ones; the sources; the component tree;
//   - the catalog, the fetcher and last the repository, which every object
//     above points into.
#include <memory>
#include <vector>

#include "common/base/checked_pointer.h"
#include "installer/driver/RunSettings.h"
#include "installer/sysconfig/SystemSpecificConfigurator.h"

class BuildManager;
class ComponentManager;
class ComponentsExamine;
class FileFetcher;
class Installer;
class MicroUpdateManager;
class ParamManager;
class ProductInf3FileGuard;
class Repository;
class SourceManager;

namespace driver {

// The owning holder of the run's system configurator; never empty: a
// DummyConfigurator stands in where no package-system configurator applies.
// Giving up a configurator (reset, destruction) removes its temporary
// configuration when cleanUp is set (the drivers pass !skipCleanup) and then
// commits or rolls back its persistent changes. reset lets those failures
// through; the destructor swallows them, so the holders destroyed after it
// still run.
class auto_configurator {
public:
    // Does nothing at all: no sources, no installer, no configuration.
    class DummyConfigurator : public SystemSpecificConfigurator {
    public:
        void updateSources() override {}
        Installer* createInstaller(ComponentManager*) override { return nullptr; }

    protected:
        Package* doGetAvailablePackage(const std::string&) override { return nullptr; }
        void doConfigureSystem() override {}
        void removeTemporaryConfiguration() override {}
        void finishPersistentConfiguration() override {}
    };

    // Takes ownership of configurator (null: a DummyConfigurator).
    auto_configurator(SystemSpecificConfigurator* configurator, bool cleanUp);
    ~auto_configurator();
    auto_configurator(const auto_configurator&) = delete;
    auto_configurator& operator=(const auto_configurator&) = delete;

    // Ends the held configurator as above and holds the new one (null: a
    // DummyConfigurator). The held one itself changes nothing. When ending
    // the held one fails, the error passes on, the new one is deleted and
    // the old one stays held.
    void reset(SystemSpecificConfigurator* configurator);

    SystemSpecificConfigurator* get() const { return configurator_.get(); }
    SystemSpecificConfigurator* operator->() const { return configurator_.get(); }

private:
    void finish();

    std::unique_ptr<SystemSpecificConfigurator> configurator_;
    bool cleanUp_;
};

struct RunObjects {
    // Empty holders; the configurator holder holds a DummyConfigurator and
    // cleans up unless settings.skipCleanup.
    explicit RunObjects(const RunSettings& settings);
    ~RunObjects();
    RunObjects(const RunObjects&) = delete;
    RunObjects& operator=(const RunObjects&) = delete;

    // Taken from the options when the run starts; the driver brings the
    // product settings up to date once the selectors, which may carry
    // --options, are read.
    RunSettings settings;

    checked_autoclean_pointer<Repository> repository;
    checked_autoclean_pointer<FileFetcher> fetcher;
    checked_autoclean_pointer<BuildManager> catalog;
    checked_autoclean_pointer<ComponentManager> components;
    checked_autoclean_pointer<SourceManager> sources;
    checked_autoclean_pointer<ParamManager> params;
    // Filled by the build loader, one per build file read.
    std::vector<std::shared_ptr<ProductInf3FileGuard>> guards;
    checked_autoclean_pointer<ComponentsExamine> examine;
    checked_autoclean_pointer<Installer> installer;
    checked_autoclean_pointer<MicroUpdateManager> patches;
    auto_configurator configurator;
};

}  // namespace driver

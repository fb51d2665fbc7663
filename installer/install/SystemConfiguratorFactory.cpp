// The configurator factory, the back ends it names, and the drivers' kept
// configuration-check text.
#include "installer/install/SystemConfiguratorFactory.h"

#include <memory>

#include "common/base/Log.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/install/InstallDeb.h"
#include "installer/install/InstallYum.h"
#include "installer/sysconfig/DebianAPTConfigurator.h"

namespace {

// The flag is kept apart from the text so that an empty check result also counts as worked out and
// is not asked for again.
struct CheckText {
    bool present = false;
    std::string text;
    // "1" or "0": whether the base component was Debian-based at the last
    // configurator choice; "" before the first.
    std::string debianBased;
};

CheckText& checkText() {
    static CheckText t;
    return t;
}

bool isYumVendor(const std::string& vendor) {
    return vendor == "CentOS" || vendor == "RedHat" || vendor == "CloudLinux" || vendor == "VORavez";
}

}  // namespace

SystemSpecificConfigurator* createSystemConfigurator(Repository* repository, const std::string& sourceLocation,
                                                     ComponentManager* componentManager,
                                                     SourceManager* sourceManager, const Opsys& os,
                                                     const YumConfigurator::Settings& yumSettings,
                                                     const DebianAPTConfigurator::Settings& aptSettings) {
    // Asked first, on every system: a catalog without a usable base
    // component fails here.
    const bool debian = componentManager->getBaseComponent(std::string())->isDebBased();
    const std::string kind = debian ? "1" : "0";
    // Before the first choice the kept kind is "", which differs from both "1" and "0", so a text
    // worked out before then is dropped as well.
    if (kind != checkText().debianBased) {
        dropConfigurationCheckText();
        checkText().debianBased = kind;
    }

    // The vendor is tested before the package kind, so a CentOS system with a Debian-based catalog
    // still gets yum.
    if (isYumVendor(os->vendor)) {
        std::unique_ptr<YumConfigurator> yum(new YumConfigurator(sourceManager, repository, yumSettings));
        // The unique_ptr holds the configurator until release(), so an exception from this check
        // or from attachInstaller() frees it.
        yum->checkYumAvailable();
        attachInstaller(*yum);
        return yum.release();
    }
    if (debian) {
        DebianAPTConfigurator::Settings settings = aptSettings;
        settings.os = os;
        std::unique_ptr<DebianAPTConfigurator> apt(
            new DebianAPTConfigurator(sourceLocation, sourceManager, repository, settings));
        attachInstaller(*apt);
        return apt.release();
    }
    Log(2) << "No package-system configurator for " << *os;
    return nullptr;
}

void attachInstaller(YumConfigurator& configurator) {
    // verbose() is read when the maker is called, from the configurator passed in, so the lambda
    // captures nothing and cannot hold a stale reference.
    configurator.setInstallerMaker(
        [](YumConfigurator& yum, Repository* repository, ComponentManager* componentManager) -> Installer* {
            InstallYum::Settings settings;
            settings.verbose = yum.verbose();
            return new InstallYum(repository, componentManager, &yum, settings);
        });
}

void attachInstaller(DebianAPTConfigurator& configurator) {
    configurator.setInstallerMaker([](DebianAPTConfigurator& apt, Repository* repository,
                                      ComponentManager* componentManager) -> Installer* {
        return new InstallDeb(repository, componentManager, &apt);
    });
}

std::string configurationCheckText(SystemSpecificConfigurator& configurator) {
    CheckText& t = checkText();
    if (!t.present) {
        t.text = configurator.checkConfiguration();
        // Set after checkConfiguration() returns: if that throws, nothing counts as kept and the
        // next request tries again. Once set, later calls ignore which configurator they are
        // given.
        t.present = true;
    }
    return t.text;
}

void dropConfigurationCheckText() {
    // debianBased is left as it is, so the next configurator choice still compares against the
    // last kind.
    checkText().present = false;
    checkText().text.clear();
}

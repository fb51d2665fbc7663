// The configurator factory and the drivers' kept configuration-check text.
#include "installer/sysconfig/SystemConfiguratorFactory.h"

#include <memory>

#include "common/base/Log.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/sysconfig/DebianAPTConfigurator.h"

namespace {

// Picks the configurator for the system and keeps the text of its configuration check for the
// whole process. createSystemConfigurator() drops that text when the base component's packaging
// kind differs from the last choice; otherwise configurationCheckText() returns it even for a
// newly made configurator. When no text is kept, the configurator handed in must be configured
// already, since checkConfiguration() raises an error before that.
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
    if (kind != checkText().debianBased) {
        dropConfigurationCheckText();
        checkText().debianBased = kind;
    }

    // The vendor decides before the base component's kind does: on CentOS the yum configurator is
    // made even when debian is true.
    if (isYumVendor(os->vendor)) {
        std::unique_ptr<YumConfigurator> yum(new YumConfigurator(sourceManager, repository, yumSettings));
        // Raises an error when yum is missing; the unique_ptr then frees the configurator.
        yum->checkYumAvailable();
        return yum.release();
    }
    if (debian) {
        DebianAPTConfigurator::Settings settings = aptSettings;
        settings.os = os;
        return new DebianAPTConfigurator(sourceLocation, sourceManager, repository, settings);
    }
    Log(2) << "No package-system configurator for " << *os;
    return nullptr;
}

std::string configurationCheckText(SystemSpecificConfigurator& configurator) {
    CheckText& t = checkText();
    if (!t.present) {
        t.text = configurator.checkConfiguration();
        // Set after the check returned, so a check that throws is asked again. The flag also tells
        // a kept empty text from none.
        t.present = true;
    }
    return t.text;
}

void dropConfigurationCheckText() {
    checkText().present = false;
    checkText().text.clear();
}

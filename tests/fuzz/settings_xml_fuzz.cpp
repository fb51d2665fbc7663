// Fuzz target for the settings XML of the build files: a document whose root
// holds setting elements becomes the settings of one component, which are
// then walked, validated and saved the way a run does. The settings file is
// saved in the target's scratch directory, never under ~/.cadrelle. The
// build loader lets `error` and the binding layer's `tinybind::err` pass to
// its caller; anything else escaping, a sanitizer report or a leak is a
// finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/base/error.h"
#include "common/system/tinybind.h"
#include "fuzz_support.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"
#include "installer/components/CdComponent.h"
#include "installer/components/Param.h"
#include "installer/components/ParamManager.h"

namespace {

// Reads every setting the walk reaches, as the pages and reports do.
class Reader : public ParamManager::Visitor {
public:
    void visit(const std::shared_ptr<Param>& param) override {
        param->getId();
        param->getValue();
        param->isSecret();
        param->isDefault();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLog();
    tinybind::Document doc;
    try {
        doc.parse(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const tinybind::err&) {
        return 0;
    }
    TiXmlElement* root = doc.RootElement();
    if (!root) return 0;

    auto product = std::make_shared<Product>("p", "p", false);
    auto release = std::make_shared<Release>(product, "r1", "R1", "", "1.0", "1.0", "1.0");
    auto build = std::make_shared<Build>(release, "Linux", "Debian", "12", "x86_64", "", "", "b.inf3", "");
    auto component = std::make_shared<CdComponent>(build, "c", "c", "", Component::keypackages_list_t());
    component->setInstallMode(CdComponent::MODE_INSTALL);
    component->markForInstall();
    try {
        ParamManager settings(fuzz::scratch() + "/options.ini");
        settings.createAll(component.get(), tinybind::element(root));
        Reader reader;
        settings.accept(reader);
        // Values for every setting the document names, as options.ini or
        // the command line give them.
        ParamManager::values_t values;
        for (const auto& p : settings.getSettings()) values["p"][p->getId()] = "1";
        settings.loadValues(values);
    } catch (const error&) {
    } catch (const tinybind::err&) {
    }
    return 0;
}

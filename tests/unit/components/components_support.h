#pragma once
// Shared pieces of the component-tree tests: products with one release and
// one build each, components in a chosen install and request state, a
// visitor that records the walk, and the log capture.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/Log.h"
#include "common/base/error.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"
#include "installer/components/CdComponent.h"
#include "installer/components/CdRadioGroup.h"
#include "installer/components/CdSubGroup.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ComponentsChangeset.h"
#include "unit/error_support.h"
#include "unit/log_capture.h"
#include "unit/test_files.h"

namespace comptest {

using testutil::caught;

struct LogCapture : testutil::LogCapture {
    LogCapture() : testutil::LogCapture("/tmp/components_test.log") {}
};

// A product with one release (installed and up to date, so that the release
// records updates) and one build of it.
struct ProductFixture {
    std::shared_ptr<Product> product;
    std::shared_ptr<Release> release;
    std::shared_ptr<Build> build;

    explicit ProductFixture(const std::string& id) {
        product = std::make_shared<Product>(id, id + " product", false);
        release = std::make_shared<Release>(product, id + "-1.0", id + " 1.0", "", "1.0", "1.0", "1.0");
        release->state = Release::STATE_ACTUAL;
        release->installed_version = "1.0";
        release->update_mode = Release::UM_UP2DATE;
        build = std::make_shared<Build>(release, "Linux", "Debian", "12", "x86_64", "", "", "b.inf3", "");
        release->addBuild(build);
    }
};

// Sets the component's own request mode through the marking rules, under an
// install mode for which they all accept (not installed for install and
// remove, installed for leave), then restores the mode.
inline void setRequest(CdComponent& c, request_mode_t request) {
    const int mode = c.getInstallMode();
    c.setInstallMode(request == REQ_LEAVE ? CdComponent::MODE_UPGRADE : CdComponent::MODE_INSTALL);
    if (request == REQ_INSTALL) c.markForInstall();
    if (request == REQ_REMOVE) c.markForRemove();
    if (request == REQ_LEAVE) c.markLeave();
    c.setInstallMode(mode);
}

inline std::shared_ptr<CdComponent> component(const ProductFixture& p, const std::string& name,
                                              int mode = CdComponent::MODE_INSTALL,
                                              request_mode_t request = REQ_LEAVE) {
    auto c = std::make_shared<CdComponent>(p.build, name, name + " description", "",
                                           Component::keypackages_list_t());
    c->setInstallMode(mode);
    if (mode != CdComponent::NOT_CHECKED) setRequest(*c, request);
    return c;
}

inline std::shared_ptr<CdRadioGroup> radio(const ProductFixture& p, const std::string& name,
                                           const std::vector<std::shared_ptr<CdComponent>>& members,
                                           const std::string& defaultName = std::string()) {
    auto g = std::make_shared<CdRadioGroup>(name, name + " group", p.build);
    for (const auto& m : members) g->addComponent(m);
    g->setDefaultName(defaultName);
    return g;
}

inline std::shared_ptr<CdSubGroup> sub(const ProductFixture& p, const std::string& name,
                                       const std::vector<CdCompNodePtr>& children) {
    auto s = std::make_shared<CdSubGroup>(name, name + " sub group", p.build);
    for (const auto& c : children) s->addChild(c);
    return s;
}

// Records every call of the walk as one word each.
class Recorder : public ComponentManager::Visitor {
public:
    void visit(CdComponent& c) override { calls.push_back("visit " + c.getName()); }
    void enterRadioGroup(CdRadioGroup& g) override { calls.push_back("enter " + g.getName()); }
    void enterSubGroup(CdSubGroup& s) override { calls.push_back("enter " + s.getName()); }
    void leaveSubGroup(CdSubGroup& s) override { calls.push_back("leave " + s.getName()); }
    void leaveRadioGroup(CdRadioGroup& g) override { calls.push_back("leave " + g.getName()); }
    void finish() override { calls.push_back("finish"); }
    std::vector<std::string> calls;
};

inline std::vector<std::string> walk(const ComponentManager& cm) {
    Recorder r;
    cm.accept(r);
    return r.calls;
}

inline std::string classOf(const error& e) {
    return std::to_string(e.eclass) + "/" + std::to_string(e.rep) + "/" + std::to_string(e.sys) + "/" +
           std::to_string(e.supp);
}

inline bool isInternal(const error& e) {
    return e.eclass == error::C_INTERNAL && e.message().find("An internal error occured") != std::string::npos;
}

}  // namespace comptest

// The addon repository processor: a build's repositories follow whether any
// of its components will be installed, and the configurator rewrites its
// configuration only when something changed.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/packages/Repository.h"
#include "installer/download/FileFetcher.h"
#include "installer/sources/SourceManager.h"
#include "installer/sources/SourceOrvik.h"
#include "installer/sysconfig/RepositoryProcessor.h"
#include "installer/sysconfig/SystemSpecificConfigurator.h"
#include "unit/components/components_support.h"
#include "unit/package_model_support.h"
#include "unit/sources/sources_support.h"

namespace {

const std::string kDir = "/tmp/repository_processor_test";

class CountingConfigurator : public SystemSpecificConfigurator {
public:
    int updates = 0;
    void updateSources() override { ++updates; }
    Installer* createInstaller(ComponentManager*) override { return nullptr; }

protected:
    Package* doGetAvailablePackage(const std::string&) override { return nullptr; }
    void doConfigureSystem() override {}
    void removeTemporaryConfiguration() override {}
};

// A build with dist and extras repositories, and a component of it in the
// given state.
struct Addon {
    std::shared_ptr<Build> build;
    std::shared_ptr<CdComponent> component;

    Addon(const std::string& name, int mode, request_mode_t request) {
        build = srctest::makeBuild(kDir + "/build.xml", name + "/b.inf3", "build_dir=\"dist\"",
                                   "<extras extras_dir=\"ex\"/>");
        component = std::make_shared<CdComponent>(build, name, name, "", Component::keypackages_list_t());
        component->setInstallMode(mode);
        comptest::setRequest(*component, request);
    }
};

std::vector<std::string> printed(const SourceManager& m) {
    std::vector<std::string> out;
    for (const auto& s : m.getSources()) {
        std::ostringstream os;
        s->print(os);
        auto* o = dynamic_cast<SourceOrvik*>(s.get());
        out.push_back(os.str() + " " + (o ? o->getFetcher().getSubdirOffset() : ""));
    }
    return out;
}

}  // namespace

TEST(RepositoryProcessor, RepositoriesFollowTheSelection) {
    pmtest::run("rm -rf " + kDir + " && mkdir -p " + kDir);
    Repository repo;
    SourceManager manager(&repo, true);
    FileFetcher fetcher("/srv/mirror/", kDir + "/target");
    ComponentManager cm;

    // lazy: an addon without repositories whose component is selected;
    // dropped: a release build none of whose components stays; kept: an
    // installed build that stays installed; idle: neither, without
    // repositories.
    Addon lazy("lazy", CdComponent::MODE_INSTALL, REQ_INSTALL);
    Addon dropped("dropped", CdComponent::MODE_INSTALL, REQ_LEAVE);
    Addon kept("kept", CdComponent::MODE_UP2DATE, REQ_LEAVE);
    Addon idle("idle", CdComponent::MODE_INSTALL, REQ_LEAVE);
    auto droppedToo = std::make_shared<CdComponent>(dropped.build, "dropped-2", "", "", Component::keypackages_list_t());
    droppedToo->setInstallMode(CdComponent::MODE_UP2DATE);
    comptest::setRequest(*droppedToo, REQ_REMOVE);
    manager.addBuildSource(fetcher, dropped.build);
    manager.addBuildSource(fetcher, kept.build);
    for (const auto& c : {lazy.component, dropped.component, droppedToo, kept.component, idle.component}) cm.addNode(c);

    CountingConfigurator conf;
    {
        RepositoryProcessor processor(&repo, &fetcher, &manager, &conf);
        cm.accept(processor);
    }
    EXPECT_EQ(printed(manager), (std::vector<std::string>{"OrvikSource_b_r1 kept/dist/", "OrvikSource_x_r1 kept/ex/",
                                                         "OrvikSource_b_r1 lazy/dist/", "OrvikSource_x_r1 lazy/ex/"}));
    EXPECT_EQ(conf.updates, 1);

    // A second walk changes nothing and rewrites nothing.
    comptest::LogCapture log;
    {
        RepositoryProcessor processor(&repo, &fetcher, &manager, &conf);
        cm.accept(processor);
    }
    EXPECT_EQ(manager.getSources().size(), 4u);
    EXPECT_EQ(conf.updates, 1);
    EXPECT_FALSE(log.has("reconfiguring sources"));

    // Without a configurator the repositories still change.
    comptest::setRequest(*lazy.component, REQ_LEAVE);
    {
        RepositoryProcessor processor(&repo, &fetcher, &manager, nullptr);
        cm.accept(processor);
    }
    EXPECT_EQ(printed(manager), (std::vector<std::string>{"OrvikSource_b_r1 kept/dist/", "OrvikSource_x_r1 kept/ex/"}));
}

// The configurator factory: the kind it chooses for each system and
// catalog, the back end each kind makes, yum's presence check, the faults of
// a catalog without a base component, and when the drivers' kept check text
// is dropped.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/base/Messages.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "installer/install/InstallDeb.h"
#include "installer/install/InstallYum.h"
#include "installer/install/SystemConfiguratorFactory.h"
#include "installer/sources/SourceManager.h"
#include "installer/sysconfig/DebianAPTConfigurator.h"
#include "installer/sysconfig/YumConfigurator.h"
#include "unit/components/components_support.h"
#include "unit/package_model_support.h"

namespace {

using comptest::ProductFixture;
using testutil::caught;

const std::string kDir = "/tmp/configurator_factory_test";

// A tree whose base component holds one package of the kind given ("deb",
// "rpm" or "" for none).
struct Tree {
    explicit Tree(const std::string& kind) : product("p") {
        auto base = comptest::component(product, "base");
        if (kind == "deb") package.reset(new DebPackage("p-base", "1.0-1"));
        if (kind == "rpm") package.reset(new RPMPackage("p-base", "1.0-1"));
        if (package) base->getPackages().push_back(package.get());
        manager.addNode(base);
    }
    ProductFixture product;
    std::unique_ptr<Package> package;
    ComponentManager manager;
};

// Answers the check with a text of its own.
class Checked : public SystemSpecificConfigurator {
public:
    explicit Checked(const std::string& text) : text_(text) { configureSystem(); }
    void updateSources() override {}
    Installer* createInstaller(ComponentManager*) override { return nullptr; }

protected:
    Package* doGetAvailablePackage(const std::string&) override { return nullptr; }
    void doConfigureSystem() override {}
    std::string doCheckConfiguration() override { return text_; }
    void removeTemporaryConfiguration() override {}

private:
    std::string text_;
};

class Factory : public ::testing::Test {
protected:
    void SetUp() override {
        pmtest::run("rm -rf " + kDir + " && mkdir -p " + kDir + " && touch " + kDir + "/yum");
        yum.yumPath = kDir + "/yum";
    }
    std::unique_ptr<SystemSpecificConfigurator> make(Tree& tree, const Opsys& os) {
        return std::unique_ptr<SystemSpecificConfigurator>(
            createSystemConfigurator(&repo, "/srv/mirror/", &tree.manager, &sources, os, yum));
    }
    Repository repo;
    SourceManager sources{&repo, false};
    YumConfigurator::Settings yum;
};

Opsys os(const char* vendor) { return Opsys("Linux", vendor, "9", "x86_64", ""); }

}  // namespace

TEST_F(Factory, KindBySystemAndCatalog) {
    struct Case {
        const char* vendor;
        const char* packages;
        const char* kind;
    } cases[] = {
        {"CentOS", "rpm", "yum"},
        {"CentOS", "deb", "yum"},  // the vendor decides first
        {"RedHat", "rpm", "yum"},
        {"CloudLinux", "rpm", "yum"},
        {"VORavez", "deb", "yum"},
        {"Debian", "deb", "apt"},
        {"Ubuntu", "deb", "apt"},
        {"Debian", "rpm", "none"},
        {"FreeBSD", "rpm", "none"},
        {"Centos", "rpm", "none"},  // vendors are compared exactly
    };
    for (const Case& c : cases) {
        Tree tree(c.packages);
        std::unique_ptr<SystemSpecificConfigurator> conf = make(tree, os(c.vendor));
        const char* kind = dynamic_cast<YumConfigurator*>(conf.get())         ? "yum"
                           : dynamic_cast<DebianAPTConfigurator*>(conf.get()) ? "apt"
                           : conf                                             ? "other"
                                                                              : "none";
        EXPECT_STREQ(kind, c.kind) << c.vendor << " " << c.packages;
        if (!conf) continue;
        EXPECT_FALSE(conf->isInitialised());
        // Each kind makes its own back end, named by the factory.
        std::unique_ptr<Installer> backEnd(conf->createInstaller(&tree.manager));
        const char* made = dynamic_cast<InstallYum*>(backEnd.get())   ? "yum"
                           : dynamic_cast<InstallDeb*>(backEnd.get()) ? "apt"
                                                                      : "other";
        EXPECT_STREQ(made, c.kind) << c.vendor << " " << c.packages;
    }
}

TEST_F(Factory, Failures) {
    // yum missing on an RPM system.
    yum.yumPath = kDir + "/none";
    Tree rpm("rpm");
    error e = caught([&] { make(rpm, os("CentOS")); });
    EXPECT_EQ(e.message(), msg(msgkey::err_yum_not_found) + "\n");
    EXPECT_EQ(e.eclass, 4);

    // No component, or a base component without packages: on every system.
    for (const char* vendor : {"CentOS", "Debian", "FreeBSD"}) {
        ComponentManager empty;
        EXPECT_EQ(caught([&] {
                      createSystemConfigurator(&repo, "/srv/mirror/", &empty, &sources, os(vendor), yum);
                  }).message(),
                  msg(msgkey::err_binf3_nocomps2) + "\n")
            << vendor;
        Tree bare("");
        EXPECT_EQ(caught([&] { make(bare, os(vendor)); }).message(), "There are no packages in the base component.\n")
            << vendor;
    }
}

TEST_F(Factory, CheckTextKeptUntilTheCatalogKindChanges) {
    Tree deb("deb"), rpm("rpm");
    make(deb, os("FreeBSD"));
    Checked first("first"), second("second");
    EXPECT_EQ(configurationCheckText(first), "first");
    EXPECT_EQ(configurationCheckText(second), "first") << "kept for the process";
    make(deb, os("FreeBSD"));
    EXPECT_EQ(configurationCheckText(second), "first") << "the same kind of catalog";
    make(rpm, os("FreeBSD"));
    EXPECT_EQ(configurationCheckText(second), "second") << "dropped for another kind";
    make(rpm, os("FreeBSD"));
    EXPECT_EQ(configurationCheckText(first), "second");
}

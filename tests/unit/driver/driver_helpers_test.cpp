// The driver helpers that work on the component tree and the catalog:
// installation types, explicit component lists, the products to customize,
// the configuration caution, the releases' cautions and the holder of the
// run's configurator.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "installer/catalog/BuildManager.h"
#include "installer/components/InstTypes.h"
#include "installer/download/FileFetcher.h"
#include "installer/driver/DriverHelpers.h"
#include "installer/install/SystemConfiguratorFactory.h"
#include "installer/options/Options.h"
#include "unit/components/components_support.h"

namespace {

using namespace comptest;

const int M_INS = CdComponent::MODE_INSTALL;
const int M_UTD = CdComponent::MODE_UP2DATE;

// Two products: p with a base component, a, b and the installation type
// "Web" (a only); q with a base component and x, and only the default types.
struct Tree {
    ProductFixture p{"p"}, q{"q"};
    ComponentManager cm;
    std::vector<std::shared_ptr<CdComponent>> all;

    Tree() {
        for (const char* name : {"base", "a", "b"}) add(p, name);
        for (const char* name : {"base", "x"}) add(q, name);
        InstTypes::addDefaultInstallTypes(cm, *p.build, {{"Web", "Web only", {"a"}}});
        InstTypes::addDefaultInstallTypes(cm, *q.build, {});
    }
    std::shared_ptr<CdComponent> add(const ProductFixture& f, const std::string& name, int mode = M_INS) {
        auto c = component(f, name, mode);
        cm.addNode(c);
        all.push_back(c);
        return c;
    }
    // The components marked for installation ("p/a") or removal ("-p/a").
    std::string marked() const {
        std::string out;
        for (const auto& c : all) {
            if (c->getRequestMode() == REQ_INSTALL) out += c->getFullName() + " ";
            if (c->getRequestMode() == REQ_REMOVE) out += "-" + c->getFullName() + " ";
        }
        return out;
    }
};

std::string outcome(const std::function<void()>& f) {
    try {
        f();
        return "ok";
    } catch (const error& e) {
        return classOf(e) + ": " + e.message();
    }
}

TEST(DriverHelpers, InstallationTypes) {
    struct Case {
        const char* type;
        const char* product;
        const char* marked;
    } cases[] = {
        {"Full", "q", "p/base p/a p/b q/base q/x "},  // every product's components
        {"web", "p", "p/a "},
        {"Custom", "p", "p/a "},     // the product's first type's list
        {"Custom", "q", "q/base "},  // its first type lists none: the base component
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.product);
        Tree t;
        LogCapture log;
        driver::applyInstallationType(&t.cm, c.type, c.product);
        EXPECT_EQ(t.marked(), c.marked);
        EXPECT_TRUE(log.has(std::string("Select components by installation type: product = ") + c.product +
                            ", installation type = " + c.type));
    }
    Tree t;
    EXPECT_EQ(outcome([&] { driver::applyInstallationType(&t.cm, "Mail", "p"); }),
              "3/1/1/3: InstTypes data: can't get install type from product: p/Mail\n");
    EXPECT_EQ(t.marked(), "");
}

TEST(DriverHelpers, ComponentLists) {
    {
        Tree t;
        auto k = t.add(t.p, "k");
        t.add(t.p, "gone", M_UTD)->getRequired().push_back("b");
        t.all[1]->getRequired().push_back("k");  // a needs k
        t.all[2]->setInstallMode(M_UTD);
        LogCapture log;
        driver::applyComponentLists(&t.cm, "p", {"a"}, {"b"});
        EXPECT_EQ(t.marked(), "p/a -p/b p/k -p/gone ");
        EXPECT_TRUE(log.has("components you selected: 'k'\n")) << log.text();
        EXPECT_TRUE(log.has("you selected to install or require the components you selected to remove: 'gone'\n"))
            << log.text();
    }
    {
        // b would go with a, but b may only go when asked for by name.
        Tree t;
        t.all[1]->setInstallMode(M_UTD);
        t.all[2]->setInstallMode(M_UTD);
        t.all[2]->getRequired().push_back("a");
        t.all[2]->setDenyImplicitRemoval(true);
        EXPECT_EQ(outcome([&] { driver::applyComponentLists(&t.cm, "p", {}, {"a"}); }),
                  "5/1/1/2: To remove some of the requested components, you also need to explicitly remove the "
                  "following components: b description (b)\n");
        EXPECT_EQ(t.marked(), "");
        EXPECT_EQ(outcome([&] { driver::applyComponentLists(&t.cm, "p", {}, {"a", "b"}); }), "ok");
        EXPECT_EQ(t.marked(), "-p/a -p/b ");
    }
    {
        // A component whose catalog entry forbids its removal is refused by
        // name with the wizard's error, and nothing is marked.
        Tree t;
        t.all[2]->setInstallMode(M_UTD);
        t.all[2]->setUninstallSupport(false);
        EXPECT_EQ(outcome([&] { driver::applyComponentLists(&t.cm, "p", {"a"}, {"b"}); }),
                  "2/1/1/1: The component b description cannot be removed.\n");
        EXPECT_EQ(t.marked(), "");
    }
    {
        // Installing a while removing what it needs.
        Tree t;
        t.all[1]->getRequired().push_back("b");
        t.all[2]->setInstallMode(M_UTD);
        const std::string got = outcome([&] { driver::applyComponentLists(&t.cm, "p", {"a"}, {"b"}); });
        EXPECT_EQ(got.rfind("5/1/1/2: Installation or removal requests for the following components conflict with "
                            "each other: ", 0),
                  0u)
            << got;
        EXPECT_EQ(t.marked(), "");
    }
}

TEST(DriverHelpers, PrintComponentList) {
    Tree t;
    std::ostringstream out;
    driver::printComponentList(out, {t.all[1].get(), t.all[4].get()});
    EXPECT_EQ(out.str(), "a description (a), x description (x)");
    std::ostringstream none;
    driver::printComponentList(none, {});
    EXPECT_EQ(none.str(), "");
}

// A configurator that records how it is ended.
class Recording : public SystemSpecificConfigurator {
public:
    Recording(std::string* journal, const std::string& caution, bool failing = false)
        : journal_(journal), caution_(caution), failing_(failing) {
        configureSystem();
    }
    ~Recording() override { *journal_ += "deleted "; }
    void updateSources() override {}
    Installer* createInstaller(ComponentManager*) override { return nullptr; }

protected:
    Package* doGetAvailablePackage(const std::string&) override { return nullptr; }
    void doConfigureSystem() override {}
    std::string doCheckConfiguration() override { return caution_; }
    void removeTemporaryConfiguration() override { *journal_ += "temporary "; }
    void finishPersistentConfiguration() override {
        *journal_ += willCommit() ? "commit " : "rollback ";
        if (failing_) throw error(4, 1, 1, 2) << "cannot restore";
    }

private:
    std::string* journal_;
    std::string caution_;
    bool failing_;
};

TEST(DriverHelpers, ConfiguratorHolder) {
    std::string journal;
    {
        driver::auto_configurator held(new Recording(&journal, ""), true);
        held->setCommitChanges();
    }
    EXPECT_EQ(journal, "temporary commit deleted ");

    journal.clear();
    { driver::auto_configurator held(new Recording(&journal, ""), false); }
    EXPECT_EQ(journal, "rollback deleted ");

    // reset ends the old one; the same one again changes nothing; none
    // gives the stand-in, which does nothing at all.
    journal.clear();
    {
        Recording* first = new Recording(&journal, "");
        driver::auto_configurator held(first, true);
        held.reset(first);
        EXPECT_EQ(journal, "");
        held.reset(nullptr);
        EXPECT_EQ(journal, "temporary rollback deleted ");
        EXPECT_NE(dynamic_cast<driver::auto_configurator::DummyConfigurator*>(held.get()), nullptr);
        held->configureSystem();
        EXPECT_EQ(held->createInstaller(nullptr), nullptr);
        EXPECT_EQ(held->checkConfiguration(), "");
        EXPECT_EQ(held->getAvailablePackage("apache2"), nullptr);
    }

    // A failing end: reset lets it through (the new one is not taken), the
    // destructor swallows it.
    journal.clear();
    {
        driver::auto_configurator held(new Recording(&journal, "", true), false);
        EXPECT_EQ(outcome([&] { held.reset(new Recording(&journal, "")); }), "4/1/1/2: cannot restore\n");
        EXPECT_EQ(journal, "rollback deleted ");
    }
    EXPECT_EQ(journal, "rollback deleted rollback deleted ");
}

TEST(DriverHelpers, SystemCautionIsTheFirstConfiguratorsUntilForgotten) {
    std::string journal;
    Recording apt(&journal, "The APT sources list names a CD."), other(&journal, "another text");
    dropConfigurationCheckText();
    EXPECT_EQ(driver::systemCaution(&apt), "The APT sources list names a CD.");
    EXPECT_EQ(driver::systemCaution(&other), "The APT sources list names a CD.");
    dropConfigurationCheckText();
    EXPECT_EQ(driver::systemCaution(&other), "another text");
    dropConfigurationCheckText();
}

// A catalog of three products with a release each, read from a directory.
std::unique_ptr<BuildManager> threeProducts() {
    const std::string dir = "/tmp/driver-helpers-catalog";
    std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
    std::string index = "<vendors><vendor><products>";
    for (const char* id : {"o", "p", "q"}) {
        index += std::string("<product id=\"") + id + "\" name=\"" + id + "\" reference=\"" + id + ".inf3\"/>";
        testutil::spit(dir + "/" + id + ".inf3",
                       std::string("<product id=\"") + id + "\"><keypackages><keypackage>k-" + id +
                           "</keypackage></keypackages><release id=\"" + id + "-1\" name=\"" + id +
                           " 1\" version=\"1.0\" upgrade_allowed_from=\"0.1\"><build os_name=\"Linux\" "
                           "os_vendor=\"Debian\" os_version=\"12\" os_arch=\"x86_64\" config=\"b.inf3\"/>"
                           "</release></product>");
    }
    testutil::spit(dir + "/products.inf3", index + "</products></vendor></vendors>");
    const FileFetcher fetcher(dir + "/products.inf3", "/tmp/driver-helpers-target");
    return std::unique_ptr<BuildManager>(new BuildManager(&fetcher, ""));
}

TEST(DriverHelpers, ProductsToCustomizeAndCautions) {
    std::unique_ptr<BuildManager> catalog = threeProducts();
    ASSERT_EQ(catalog->releases().size(), 3u);
    const int modes[] = {Release::UM_INSTALL, Release::UM_UPGRADE, Release::UM_UPDATE};
    for (std::size_t i = 0; i < 3; ++i) {
        Release& r = *catalog->releases()[i];
        r.state = Release::STATE_ACTUAL;
        r.update_mode = modes[i];
        r.selected = true;
    }
    catalog->releases()[0]->caution = "Back up first.";
    catalog->releases()[2]->caution = "Read the notes.";
    EXPECT_EQ(driver::productsToCustomize(*catalog), (std::set<std::string>{"o"}));

    std::vector<std::string> shown;
    driver::CautionCollector collect([&](const std::string& text) { shown.push_back(text); });
    catalog->accept(collect);
    EXPECT_EQ(shown, (std::vector<std::string>{"Back up first.", "Read the notes."}));

    catalog->releases()[0]->selected = false;
    EXPECT_TRUE(driver::productsToCustomize(*catalog).empty());
    shown.clear();
    catalog->accept(collect);
    EXPECT_EQ(shown, (std::vector<std::string>{"Read the notes."}));
}

}  // namespace

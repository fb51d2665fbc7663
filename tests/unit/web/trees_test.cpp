// The tree answers as golden texts: the releases list of a real catalog,
// the component tree of a hand-made tree of two products (groups, a radio
// group inside a sub group, hidden components, a product left out), the
// implied changes of a change set, and the settings tree of settings made
// from their XML (one and two owners, choices, yes/no, groups, a rejected
// integer, a password).
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "common/base/error.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ComponentsChangeset.h"
#include "installer/components/InstTypes.h"
#include "installer/components/ParamManager.h"
#include "installer/web/BackendProtocol.h"
#include "installer/web/XmlText.h"
#include "unit/catalog_support.h"
#include "unit/components/components_support.h"
#include "unit/components/settings_support.h"
#include "unit/web/web_support.h"

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

// Cuts the declaration off by its length without comparing it, so an answer must begin with
// exactly this text. An answer has to be sent first, as the document pointer is dereferenced
// unchecked.
std::string body(BackendProtocol& p) {
    return webxml::compactText(*p.getAnswer()).substr(kDecl.size());
}

}  // namespace

TEST(BackendReleasesList, GoldenFromARealCatalog) {
    webtest::LogCapture log;
    // Of all the releases below, only version 18.0 of orvik gets a package here. That is the
    // version the expected text gives as current.
    cattest::HandRepository repo;
    repo.add("orvik-core", "18.0");
    std::unique_ptr<BuildManager> bm = cattest::loadProducts(
        "/tmp/web-releases-catalog",
        {{"orvik",
          "Orvik",
          {{"orvik-18.0", "18.0", cattest::kDebianBuild,
            "codename='Aster' details_url='https://orvik.example/18.0'", "Orvik 18.0"},
           {"orvik-18.1", "18.1", cattest::kDebianBuild, "tags='testing'", "Orvik 18.1"},
           {"orvik-19.0", "19.0", cattest::kCentOSBuild}},
          "<product_site src='https://orvik.example/'/>"},
         {"loomsite", "LoomSite", {{"loomsite-5.0", "5.0", cattest::kCentOSBuild}}},
         {"kestrel", "Kestrel", {{"kestrel-1", "1.0"}, {"kestrel-2", "2.0"}}}},
        repo.repository);
    // The two components added here give num_of_not_installed_components="2" in the expected text.
    // The release must have at least one build, since front() is called on the list.
    const std::shared_ptr<Release> current = bm->findRelease("orvik-18.0");
    current->addNotInstalledComponent("mail");
    current->addNotInstalledComponent("dns");
    current->builds.front()->uninstall_support = true;
    bm->selectRelease("orvik", "orvik-18.1");
    // Kestrel is selected twice and the later choice counts: kestrel-1 is expected without a
    // selected mark, although its product has one.
    bm->selectRelease("kestrel", "kestrel-1");
    bm->selectRelease("kestrel", "kestrel-2");

    ComponentManager cm;
    InstTypes::InstallType full;
    // Only the first name, "Full", is printed in the type element. The second one appears nowhere
    // in the answer.
    full.names = {"Full", "Everything"};
    full.description = "All components";
    full.kind = InstTypes::KIND_FULL;
    InstTypes::addInstallType(cm, *bm->findRelease("orvik-18.1")->builds.front(), full);
    // Kestrel's table holds a type without names: its selected release
    // cannot be listed with its types and is left out.
    auto broken = std::make_shared<InstTypes::product_t>();
    broken->id = "kestrel";
    broken->types.emplace_back();
    cm.getInstTypes().push_back(broken);

    BackendProtocol p;
    p.reset();
    // The third argument is what adds customer_feedback_required to the products element. The call
    // further down passes false and expects no such attribute.
    p.sendReleasesList(*bm, &cm, true, cattest::testOs());
    // The catalog rows with kCentOSBuild, orvik-19.0 and loomsite-5.0, are not listed for the test
    // system, yet LoomSite itself stays with an empty releases element. A release without a name
    // shows its id, a missing codename is printed as an empty attribute, and a release without
    // tags is "stable", as kestrel-1 shows.
    EXPECT_EQ(body(p),
              "<cadrelle status=\"ok\"><products customer_feedback_required=\"true\">"
              "<product name=\"Orvik\" id=\"orvik\" current_version=\"18.0\" selected=\"true\">"
              "<product_site src=\"https://orvik.example/\" /><releases>"
              "<release id=\"orvik-18.0\" version=\"18.0\" name=\"Orvik 18.0\" codename=\"Aster\" "
              "display_tag=\"currently installed\" action=\"up2date\" num_of_not_installed_components=\"2\" "
              "uninstall_support=\"true\" details_url=\"https://orvik.example/18.0\" />"
              "<release id=\"orvik-18.1\" version=\"18.1\" name=\"Orvik 18.1\" codename=\"\" "
              "display_tag=\"testing\" selected=\"true\" action=\"upgrade\"><installation_types>"
              "<type name=\"Full\" description=\"All components\" /></installation_types></release>"
              "</releases></product>"
              "<product name=\"LoomSite\" id=\"loomsite\"><releases /></product>"
              "<product name=\"Kestrel\" id=\"kestrel\" selected=\"true\"><releases>"
              "<release id=\"kestrel-1\" version=\"1.0\" name=\"kestrel-1\" codename=\"\" "
              "display_tag=\"stable\" action=\"install\" /></releases></product>"
              "</products></cadrelle>");
    // The failure for one release is logged and does not end the call, so the other releases and
    // products are still sent.
    EXPECT_TRUE(log.has("Can't get installation types for kestrel-2\n: An internal error occured"))
        << log.text();

    SCOPED_TRACE("once a feedback choice exists, and without a component manager");
    p.reset();
    // Without a component manager no installation types are looked up. Nothing can fail for
    // kestrel-2 then, and it is listed again.
    p.sendReleasesList(*bm, nullptr, false, cattest::testOs());
    const std::string text = body(p);
    EXPECT_EQ(text.find("customer_feedback_required"), std::string::npos);
    EXPECT_EQ(text.find("installation_types"), std::string::npos);
    EXPECT_NE(text.find("<release id=\"kestrel-2\""), std::string::npos);
}

namespace {

// Two products: orvik with top-level components (one required, two hidden
// of which one is installed and shown when installed) and a sub group that
// holds a component and a radio group; loomsite with a sub group.
struct Tree {
    // Members are destroyed in reverse order, so the two product fixtures, declared first, outlive
    // the manager and the components made from them.
    comptest::ProductFixture orvik{"orvik"};
    comptest::ProductFixture loomsite{"loomsite"};
    ComponentManager cm;
    // Kept as members besides the nodes in the manager, so that tests can mark a component through
    // its pointer without searching the tree.
    std::shared_ptr<CdComponent> base, hiddenNew, hiddenShown, cli, mysql, pgsql, gallery, legacy;

    Tree() {
        orvik.build->uninstall_support = true;
        base = comptest::component(orvik, "base", CdComponent::MODE_UPGRADE);
        base->markRequired();
        // Base is the one component with versions and build times that differ between server and
        // machine. The others keep their defaults, which are printed as zeros and empty strings.
        base->setAvailableVersion("18.1.2");
        base->setInstalledVersion("18.1.1");
        base->setAvailableBuildTime(1700000200);
        base->setInstalledBuildTime(1700000100);
        hiddenNew = comptest::component(orvik, "secret-new");
        hiddenNew->setHidden(true);
        // Both hidden components have the same two flags and differ in their state: this one is
        // not installed and must stay out of the answer, while the installed one is listed.
        hiddenNew->setShowInstalledHidden(true);
        hiddenShown = comptest::component(orvik, "secret-shown", CdComponent::MODE_UP2DATE);
        hiddenShown->setHidden(true);
        hiddenShown->setShowInstalledHidden(true);
        hiddenShown->setUninstallSupport(false);
        cli = comptest::component(orvik, "cli");
        mysql = comptest::component(orvik, "mysql", CdComponent::MODE_UP2DATE);
        pgsql = comptest::component(orvik, "pgsql");
        legacy = comptest::component(orvik, "legacy", CdComponent::MODE_UP2DATE);
        legacy->setDenyImplicitRemoval(true);
        gallery = comptest::component(loomsite, "gallery");
        // The order of these calls is the order in the answer: base, the shown hidden component,
        // the tools group, then legacy. Moving a call changes the golden text.
        cm.addNode(base);
        cm.addNode(hiddenNew);
        cm.addNode(hiddenShown);
        cm.addNode(
            comptest::sub(orvik, "tools", {cli, comptest::radio(orvik, "db", {mysql, pgsql}, "mysql")}));
        cm.addNode(legacy);
        cm.addNode(comptest::sub(loomsite, "extras", {gallery}));
    }
};

const std::string kOrvikProduct =
    "<product id=\"orvik\" name=\"orvik product\" action=\"up2date\" uninstall_support=\"true\">";

// The caller passes the remaining attributes as finished text, in the order the answer prints
// them, because the comparison is by bytes and not by meaning.
std::string component(const std::string& id, const std::string& action, const std::string& rest) {
    return "<component id=\"" + id + "\" action=\"" + action + "\" " + rest + " />";
}

}  // namespace

TEST(BackendComponentTree, GoldenWithGroupsHiddenAndLeftOut) {
    Tree t;
    ComponentsChangeset cs;
    // The two marks swap the choice inside the radio group: pgsql goes in and mysql goes out. The
    // group is still expected as selected, because one of its members remains wanted.
    cs.mark(t.pgsql.get(), REQ_INSTALL, true);
    cs.mark(t.mysql.get(), REQ_REMOVE);
    const std::string plain =
        "serverbuildtime=\"0\" localbuildtime=\"0\" serverversion=\"\" localversion=\"\"";
    // The action tells the state of a component and not the plan for it: mysql stays "up2date" and
    // installed="true" while markedForRemove is "true".
    const std::string tools =
        "<group name=\"tools\" description=\"tools sub group\">" +
        component("cli", "install",
                  plain +
                      " markedForInstall=\"false\" markedForRemove=\"false\" installed=\"false\" "
                      "uninstall_support=\"true\" description=\"cli description\"") +
        "<alternative_components name=\"db\" description=\"db group\" selected=\"true\">" +
        component("mysql", "up2date",
                  plain +
                      " markedForInstall=\"false\" markedForRemove=\"true\" installed=\"true\" "
                      "uninstall_support=\"true\" description=\"mysql description\"") +
        component("pgsql", "install",
                  plain +
                      " markedForInstall=\"true\" markedForRemove=\"false\" installed=\"false\" "
                      "uninstall_support=\"true\" description=\"pgsql description\"") +
        "</alternative_components></group>";
    // Base is expected as marked for install although the change set holds no mark for it. It is
    // required and in upgrade mode. The required attribute appears on this component alone; the
    // others lack it instead of saying "false".
    const std::string orvik =
        kOrvikProduct + "<components>" +
        component(
            "base", "upgrade",
            "serverbuildtime=\"1700000200\" localbuildtime=\"1700000100\" serverversion=\"18.1.2\" "
            "localversion=\"18.1.1\" markedForInstall=\"true\" markedForRemove=\"false\" installed=\"true\" "
            "uninstall_support=\"true\" required=\"true\" description=\"base description\"") +
        component("secret-shown", "up2date",
                  plain +
                      " markedForInstall=\"false\" markedForRemove=\"false\" installed=\"true\" "
                      "uninstall_support=\"false\" description=\"secret-shown description\"") +
        tools +
        component("legacy", "up2date",
                  plain +
                      " markedForInstall=\"false\" markedForRemove=\"false\" installed=\"true\" "
                      "uninstall_support=\"true\" description=\"legacy description\"") +
        "</components></product>";
    {
        SCOPED_TRACE("loomsite's components left out; its group still sent");
        BackendProtocol p;
        p.reset();
        p.sendComponents(t.cm, {"loomsite"}, &cs);
        EXPECT_EQ(body(p),
                  "<cadrelle status=\"ok\"><products>" + orvik +
                      "<product id=\"loomsite\" name=\"loomsite product\" action=\"up2date\" "
                      "uninstall_support=\"false\"><components><group name=\"extras\" "
                      "description=\"extras sub group\" /></components></product></products></cadrelle>");
    }
    {
        SCOPED_TRACE("everything, marks of the components' own state");
        BackendProtocol p;
        p.reset();
        p.sendComponents(t.cm, {}, nullptr);
        webtest::Parsed back(body(p));
        // Loomsite is the second product because its group was added to the manager last.
        TiXmlElement* loom =
            back.root()->FirstChildElement("products")->FirstChildElement("product")->NextSiblingElement();
        ASSERT_NE(loom, nullptr);
        TiXmlElement* gallery =
            loom->FirstChildElement("components")->FirstChildElement("group")->FirstChildElement();
        ASSERT_NE(gallery, nullptr);
        EXPECT_STREQ(gallery->Attribute("id"), "gallery");
        // The search by element name passes over the plain components and lands on the tools
        // group, whose radio group is the only alternative_components element in it.
        TiXmlElement* db = back.root()
                               ->FirstChildElement("products")
                               ->FirstChildElement("product")
                               ->FirstChildElement("components")
                               ->FirstChildElement("group")
                               ->FirstChildElement("alternative_components");
        ASSERT_NE(db, nullptr);
        // With no change set the installed mysql is enough to make the group selected, whereas
        // above it was the mark on pgsql that did so.
        EXPECT_STREQ(db->Attribute("selected"), "true") << "mysql is installed and left so";
        const std::string text = body(p);
        EXPECT_EQ(text.find("secret-new"), std::string::npos) << "hidden and not installed";
    }
    {
        SCOPED_TRACE("a component whose state is not known yet");
        ComponentManager cm;
        comptest::ProductFixture f("orvik");
        cm.addNode(comptest::component(f, "unchecked", CdComponent::NOT_CHECKED));
        BackendProtocol p;
        p.reset();
        // An unchecked component has no action that could be printed, so the whole call fails with
        // an internal error instead of sending a partly true tree.
        const error e = testutil::caught([&] { p.sendComponents(cm, {}, nullptr); });
        EXPECT_EQ(e.eclass, error::C_INTERNAL);
    }
}

TEST(BackendComponentTree, ImpliedChangesAndConflicts) {
    Tree t;
    // The marks are set in another order than the one expected: the list follows the tree, so
    // mysql stands before pgsql although it is marked after it. Base, marked to be left alone,
    // gives no line.
    ComponentsChangeset cs;
    cs.mark(t.cli.get(), REQ_INSTALL, true);  // asked for: not listed
    cs.mark(t.pgsql.get(), REQ_INSTALL);
    cs.mark(t.mysql.get(), REQ_REMOVE);
    cs.mark(t.legacy.get(), REQ_REMOVE);  // refuses an implicit removal
    cs.mark(t.base.get(), REQ_LEAVE);
    // The conflict is given by id only, and gallery has no mark of its own. Its description in the
    // answer is found through the tree in the manager.
    cs.addConflicting("gallery");
    BackendProtocol p;
    p.reset();
    p.sendComponentsDependenciesInfo(t.cm, cs);
    EXPECT_EQ(body(p),
              "<cadrelle status=\"warning\"><dependencies_info>"
              "<component id=\"mysql\" description=\"mysql description\" type=\"remove\" />"
              "<component id=\"pgsql\" description=\"pgsql description\" type=\"install\" />"
              "<component id=\"legacy\" description=\"legacy description\" type=\"denied-remove\" />"
              "<component id=\"gallery\" description=\"gallery description\" type=\"conflict\" />"
              "</dependencies_info></cadrelle>");
}

TEST(BackendSettingsTree, GoldenWithOwnersChoicesGroupsAndARejectedValue) {
    // Declared before the manager, so the product and its components are destroyed after it. The
    // raw pointers below stay valid for the whole test.
    settest::Product product("orvik");
    ParamManager m(settest::kScratchOptions);
    CdComponent* web = product.component("web");
    CdComponent* mail = product.component("mail");
    settest::createFrom(
        m, web,
        "<setting id='port' type='integer' default-value='8443'><name>Port</name>"
        "<description>The port</description><error-message>Bad port</error-message></setting>"
        "<setting id='pw' type='password'><name>Password</name></setting>"
        "<setting id='db' type='enum' default-value='mysql'><name>Database</name>"
        "  <choice id='mysql'><name>MySQL</name><setting id='db-port' type='integer'/></choice>"
        "  <choice id='pg'><name>PostgreSQL</name></choice>"
        "</setting>"
        "<setting id='ssl' type='boolean'><setting id='cert' type='string'/></setting>"
        "<group><description>First</description><setting id='g1' type='string'/></group>"
        "<group><description>Second</description><setting id='g2' type='string'/></group>");
    settest::createFrom(m, mail, "<setting id='shared' type='string' default-value='x'/>");
    // A setting with a second owner moves out of the components: it is expected once, in the
    // settings element of the product. Mail has no other setting, so the answer holds no component
    // element for it at all.
    settest::find(m, "shared")->addOwner(web);
    ASSERT_TRUE(settest::find(m, "pw")->setValue("Hunter2-secret"));
    // A refused value is still kept. The answer shows "80a" so that the user can correct it, adds
    // the setting's own error message as an error element, and turns the status of the whole
    // answer into "bad_values".
    ASSERT_FALSE(settest::find(m, "port")->setValue("80a"));
    // The value is accepted here, yet ssl is expected with an empty one, because cert below it has
    // no value.
    ASSERT_TRUE(settest::find(m, "ssl")->setValue("true"));

    BackendProtocol p;
    p.reset();
    p.sendComponentParams(m);
    const std::string text = body(p);
    // The password must be nowhere in the answer. Its setting has an empty value, and
    // value_set="true" tells that there is one.
    EXPECT_EQ(text.find("Hunter2"), std::string::npos);
    // A setting prints these three elements even when it has no texts. A choice is different and
    // prints only its name.
    const std::string empty = "<name></name><description></description><error-message></error-message>";
    // The default attribute is expected on the enum alone; port and shared have defaults too but
    // print none. Settings below a choice or a boolean are wrapped in a settings element, those of
    // a group are not, and the choice pg, which has none, gets no wrapper. The two groups have no
    // id, so their order and descriptions tell them apart.
    EXPECT_EQ(
        text,
        "<cadrelle status=\"bad_values\"><products><product id=\"orvik\" name=\"orvik\"><components>"
        "<component id=\"web\" description=\"web\"><settings>"
        "<setting id=\"port\" type=\"integer\" value=\"80a\"><name>Port</name><description>The "
        "port</description>"
        "<error-message>Bad port</error-message><error>Bad port</error></setting>"
        "<setting id=\"pw\" type=\"password\" value=\"\" value_set=\"true\"><name>Password</name>"
        "<description></description><error-message></error-message></setting>"
        "<setting id=\"db\" type=\"enum\" value=\"mysql\" default=\"mysql\"><name>Database</name>"
        "<description></description><error-message></error-message>"
        "<choice id=\"mysql\"><name>MySQL</name><settings><setting id=\"db-port\" type=\"integer\" "
        "value=\"\">" +
            empty +
            "</setting></settings></choice><choice id=\"pg\"><name>PostgreSQL</name></choice>"
            "</setting>"
            // Not set while a setting of its branch is not.
            "<setting id=\"ssl\" type=\"boolean\" value=\"\">" +
            empty + "<settings><setting id=\"cert\" type=\"string\" value=\"\">" + empty +
            "</setting></settings></setting>"
            "<group><description>First</description><setting id=\"g1\" type=\"string\" value=\"\">" +
            empty +
            "</setting></group><group><description>Second</description><setting id=\"g2\" type=\"string\" "
            "value=\"\">" +
            empty +
            "</setting></group>"
            "</settings></component></components>"
            "<settings><setting id=\"shared\" type=\"string\" value=\"x\">" +
            empty + "</setting></settings></product></products></cadrelle>");
}

// Group nodes made from the build files' group entries, and the
// installation types of the products being installed.
#include <gtest/gtest.h>

#include <string>

#include "installer/components/ComponentGroups.h"
#include "installer/components/InstTypes.h"
#include "unit/components/components_support.h"

namespace {

using comptest::component;
using comptest::ProductFixture;

// Builds an entry with the description derived from the name, "web" giving "web description". The
// default member, the switch rules and the allowed sets are not parameters, so a test that needs
// them sets them on the result.
BuildInfFile::group_t group(const std::string& name, bool radio, std::vector<std::string> components,
                            std::vector<BuildInfFile::group_t> nested = {}) {
    BuildInfFile::group_t g;
    g.name = name;
    g.description = name + " description";
    g.radio = radio;
    g.components = std::move(components);
    g.groups = std::move(nested);
    return g;
}

// The names come out in the order the group holds them, so comparing the result checks the order
// as well as the membership.
std::vector<std::string> memberNames(const CdRadioGroup& g) {
    std::vector<std::string> out;
    for (const auto& m : g.getMembers()) out.push_back(m->getName());
    return out;
}

}  // namespace

TEST(ComponentGroups, MembersByNameWithinTheProduct) {
    comptest::LogCapture log;
    ProductFixture p("p"), other("other");
    // Order counts here: the test later refers to nginx as loaded[1]. mysql is loaded too but
    // belongs to the other product, so a lookup made for p.build must pass it by.
    loaded_components_t loaded = {{component(p, "apache")}, {component(p, "nginx")}, {component(p, "php")},
                                  {component(other, "mysql")}, {component(p, "mail")}};
    // mysql can only fail on the product, since a component of that name is loaded. The nested
    // entry checks that a radio group does not descend into its groups: mail has to stay
    // ungrouped.
    auto radioEntry = group("web", true, {"apache", "nginx", "mysql"}, {group("ignored", false, {"mail"})});
    radioEntry.default_component = "nginx";
    radioEntry.switch_rules = true;
    radioEntry.allow = {{"apache", "nginx"}};
    auto radio = std::dynamic_pointer_cast<CdRadioGroup>(createComponentGroups(radioEntry, loaded, p.build));
    // The cast gives null for any other node type, and the lines below dereference the result, so
    // the test has to stop here.
    ASSERT_TRUE(radio);
    EXPECT_EQ(memberNames(*radio), (std::vector<std::string>{"apache", "nginx"}));
    EXPECT_EQ(radio->getDefault()->getName(), "nginx");
    EXPECT_TRUE(log.has("components group warning: unable to find specified component mysql for group web, ignore"));

    // A plain group: its components, then its nested groups, empty ones too;
    // a component named by two groups is in both.
    auto plain = std::dynamic_pointer_cast<CdSubGroup>(createComponentGroups(
        group("stack", false, {"php", "nginx", "absent"}, {group("none-found", true, {"absent"})}), loaded, p.build));
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->getChildren().size(), 3u);
    // Compared by address: the group must hold the loaded component itself. A copy would have a
    // request state of its own, apart from the one in the radio group.
    EXPECT_EQ(plain->getChildren()[1].get(), loaded[1].component.get());
    EXPECT_TRUE(std::dynamic_pointer_cast<CdRadioGroup>(plain->getChildren()[2])->empty());
    EXPECT_TRUE(log.has("Components grouping warning: unable to find component with name absent for group 'stack'"));

    // The flags add up over both calls: apache and nginx come from the radio entry, php from the
    // plain one. Neither mysql nor mail was placed in a group.
    std::vector<std::string> grouped;
    for (const auto& l : loaded)
        if (l.grouped) grouped.push_back(l.component->getName());
    EXPECT_EQ(grouped, (std::vector<std::string>{"apache", "nginx", "php"}));  // mail: only in an ignored entry
}

TEST(InstallationTypes, DefaultsAndLookups) {
    ProductFixture p("p");
    ComponentManager manager;
    InstTypes::addDefaultInstallTypes(manager, *p.build,
                                      {{"full", "Lower-case full", {"a"}}, {"Web, Mail", "Two names", {"web", "mail"}}});
    auto& product = InstTypes::getProduct(manager, "p");
    std::vector<std::string> shown;
    for (const auto& t : product.types) shown.push_back(t.names.front());
    // The build's types keep their order and the two defaults follow. "Web, Mail" is split at the
    // comma, so its first name is "Web". An own type named "full" does not stop "Full" from being
    // added.
    EXPECT_EQ(shown, (std::vector<std::string>{"full", "Web", "Full", "Custom"}));
    // Names are compared without regard to case and the first match wins, so the build's "full"
    // hides the default "Full" behind it.
    EXPECT_EQ(product.getInstallType("Full").description, "Lower-case full");  // registered first
    EXPECT_EQ(product.getInstallType("MAIL").description, "Two names");
    EXPECT_EQ(product.getInstallType("custom").kind, InstTypes::KIND_CUSTOM);

    struct Case {
        const char* label;
        std::function<void()> call;
        std::string message;
    };
    // Type names ignore case but product ids do not: "P" fails although "p" is registered.
    const Case cases[] = {
        {"empty name", [&] { product.getInstallType(""); }, "InstTypes data: tname is empty in request\n"},
        {"unknown name", [&] { product.getInstallType("Minimal"); },
         "InstTypes data: can't get install type from product: p/Minimal\n"},
        {"other case of the product id", [&] { InstTypes::getProduct(manager, "P"); },
         "InstTypes data: can't get product by id='P'\n"},
    };
    for (const auto& c : cases) {
        const error e = testutil::caught(c.call);
        EXPECT_EQ(e.message(), c.message) << c.label;
        EXPECT_EQ(comptest::classOf(e), "3/1/1/3") << c.label;
    }
    // Unlike getProduct, which throws for an unknown id, findProduct answers with the end
    // iterator, which callers have to test for.
    EXPECT_TRUE(InstTypes::findProduct(manager, "q") == manager.getInstTypes().end());

    // A type without names or without components cannot be registered.
    for (const BuildInfFile::insttype_t& bad : {BuildInfFile::insttype_t{" , ,", "", {"a"}},
                                                BuildInfFile::insttype_t{"Minimal", "", {}}}) {
        // A new manager for each bad entry keeps the product registered above, and the previous
        // failure, from influencing the result. " , ," counts as nameless because nothing but
        // blanks is left between its commas.
        ComponentManager m;
        EXPECT_TRUE(comptest::isInternal(testutil::caught([&] { InstTypes::addDefaultInstallTypes(m, *p.build, {bad}); })))
            << bad.name;
    }

    // Without types of its own a product has "Full", then "Custom".
    ProductFixture q("q");
    // The same manager now holds both products, so this also shows that p's own types do not leak
    // into q.
    InstTypes::addDefaultInstallTypes(manager, *q.build, {});
    const auto& plain = InstTypes::getProduct(manager, "q");
    ASSERT_EQ(plain.types.size(), 2u);
    EXPECT_EQ(plain.types[0].names, std::vector<std::string>{"Full"});
    EXPECT_EQ(plain.types[0].kind, InstTypes::KIND_FULL);
    EXPECT_EQ(plain.types[1].description, "Custom components selection. Recommended only for experienced users.");
}

/*
 * Checks how a Component splits one text into name and description, what a newly built one
 * contains, and how its package list decides between Debian and RPM. Each test builds its own
 * components and reads them back through the getters; getClassSet and getPackages give access to
 * the stored containers, which the tests fill directly. A missing name and an empty package list
 * are both reported by throwing error, and its codes are compared along with the message.
 */
#include <gtest/gtest.h>

#include "common/packages/Component.h"
#include "common/packages/Package.h"
#include "common/base/error.h"

TEST(Component, NameAndDescriptionFromText) {
    // The name ends at the first blank and the rest is kept as it is, so a second blank stays in
    // the description. A tab does not separate.
    struct Case { const char* text; const char* name; const char* description; } cases[] = {
        {"foo Web server", "foo", "Web server"},
        {"foo", "foo", "foo(no description available"},
        {"foo ", "foo", "foo(no description available"},
        {"foo  two blanks", "foo", " two blanks"},
        {"foo\tbar", "foo\tbar", "foo\tbar(no description available"},
    };
    for (const auto& c : cases) {
        Component comp(c.text);
        EXPECT_EQ(comp.getName(), c.name) << c.text;
        EXPECT_EQ(comp.getDescription(), c.description) << c.text;
    }
    // A leading blank means an empty name, even when words follow.
    for (const char* text : {" foo Web server", "", " "}) {
        try {
            Component comp(text);
            ADD_FAILURE() << text;
        } catch (error& e) {
            EXPECT_EQ(e.message(), "You did not specify component name in a component's description.\n");
            EXPECT_EQ(e.eclass, error::C_REPOSITORY);
            EXPECT_EQ(e.rep, 1);
            EXPECT_EQ(e.sys, 1);
            EXPECT_EQ(e.supp, 1);
        }
    }
    // A failed change keeps the record as it was.
    Component comp("base Base");
    EXPECT_THROW(comp.setNameDescription(" x"), error);
    EXPECT_EQ(comp.getName(), "base");
}

TEST(Component, ConstructionDefaults) {
    Component::keypackages_list_t keys(1);
    keys[0].keypackage = {"orvik-core"};
    keys[0].keyprovide = {"orvik-api"};
    Component c("base", "Base files", "dedicated", std::move(keys));
    EXPECT_EQ(c.getName(), "base");
    EXPECT_EQ(c.getDescription(), "Base files");
    EXPECT_EQ(c.getEnvironment(), "dedicated");
    ASSERT_EQ(c.getKeyPackages().size(), 1u);
    EXPECT_EQ(c.getKeyPackages()[0].keyprovide, Component::names_t{"orvik-api"});
    EXPECT_TRUE(c.getUninstallSupport());
    EXPECT_FALSE(c.isHidden() || c.isLegacy() || c.isComponent1() || c.isShowInstalledHidden() ||
                 c.isDenyImplicitRemoval());
    EXPECT_TRUE(c.getPackages().empty() && c.getBootstrapperActions().empty() && c.getExamines().empty());
    // The classes come back in sorted order, not in the order given.
    c.getClassSet() = {"web", "mail"};
    EXPECT_EQ(c.getClasses(), "mail,web");
}

TEST(Component, PackageKindOfTheFirstPackage) {
    DebPackage deb("foo", "1.0-1");
    RPMPackage rpm("foo", "1.0-1");
    struct Case { std::list<Package*> packages; bool deb; bool rpm; } cases[] = {
        {{&deb, &rpm}, true, false},
        {{&rpm, &deb}, false, true},
        {{nullptr, &rpm}, false, false},
    };
    for (auto& c : cases) {
        Component comp("foo Foo");
        // The same two local packages are used in several components, so a Component must not
        // delete its packages. A null first entry makes both answers false; the search does not go
        // on to the next package.
        comp.getPackages() = c.packages;
        EXPECT_EQ(comp.isDebBased(), c.deb);
        EXPECT_EQ(comp.isRpmBased(), c.rpm);
    }
    Component empty("mail Mail server");
    for (bool deb : {true, false}) {
        try {
            deb ? empty.isDebBased() : empty.isRpmBased();
            ADD_FAILURE();
        } catch (error& e) {
            EXPECT_EQ(e.message(), "There are no packages in the mail component.\n");
            EXPECT_EQ(e.eclass, error::C_REPOSITORY);
            EXPECT_EQ(e.supp, 3);
        }
    }
}

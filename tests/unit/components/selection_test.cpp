// Selection marking: a range of nodes with one mode, names applied through
// the components' marking rules, the upgrade marking, what a required
// component needs, the per-group counts and the reshaping of shrunken radio
// groups.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/packages/Package.h"
#include "installer/components/MarkComponentsForUpgrade.h"
#include "installer/components/MarkNeedForRequired.h"
#include "installer/components/MarkSpecifiedNamesComponents.h"
#include "installer/components/SelectedCounter.h"
#include "installer/components/ShriveledRadioGroupsRemover.h"
#include "unit/components/components_support.h"

using namespace comptest;

namespace {

// As the cases below use them, M_INS is a component not installed yet, M_UPG one with an upgrade
// to install, M_UTD one already current and M_ERR one that is unavailable.
enum { M_INS = CdComponent::MODE_INSTALL, M_UPG = CdComponent::MODE_UPGRADE, M_UTD = CdComponent::MODE_UP2DATE,
       M_ERR = CdComponent::MODE_ERROR };

// Calls markRequired while the component is in install mode, then puts its own mode back, so a
// case can make a component required without losing the mode it was built with.
void require(CdComponent& c) {
    const int mode = c.getInstallMode();
    c.setInstallMode(M_INS);
    c.markRequired();
    c.setInstallMode(mode);
}

// Each row gets a fresh manager with one component. Where a row expects REQ_LEAVE although another
// mode was asked for, the component was passed over. A required component resists REQ_LEAVE but
// still takes REQ_REMOVE.
TEST(MarkComponents, CandidatesAndTheComponentsTheyMayNotChange) {
    const struct {
        const char* label;
        int mode;
        bool required, legacy, hidden, showInstalled;
        request_mode_t to;
        // With this filter on, a hidden component is passed over unless it is both installed and
        // flagged showInstalled: the M_UTD row with the flag becomes REQ_REMOVE, while the M_INS
        // row with the same flag stays REQ_LEAVE.
        bool skipHidden;
        request_mode_t expected;
    } cases[] = {
        {"plain install", M_INS, false, false, false, false, REQ_INSTALL, false, REQ_INSTALL},
        {"unavailable untouched", M_ERR, false, false, false, false, REQ_INSTALL, false, REQ_LEAVE},
        {"required not left", M_INS, true, false, false, false, REQ_LEAVE, false, REQ_INSTALL},
        {"required removed", M_INS, true, false, false, false, REQ_REMOVE, false, REQ_REMOVE},
        {"legacy passed over", M_UTD, false, true, false, false, REQ_REMOVE, false, REQ_LEAVE},
        {"hidden, filter", M_UTD, false, false, true, false, REQ_REMOVE, true, REQ_LEAVE},
        {"hidden shown installed, filter", M_UTD, false, false, true, true, REQ_REMOVE, true, REQ_REMOVE},
        {"hidden shown, not installed, filter", M_INS, false, false, true, true, REQ_INSTALL, true, REQ_LEAVE},
        {"hidden, no filter", M_INS, false, false, true, false, REQ_INSTALL, false, REQ_INSTALL},
    };
    ProductFixture p("P");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        ComponentManager cm;
        auto c = component(p, "c", k.mode);
        if (k.required) require(*c);
        c->setLegacy(k.legacy);
        c->setHidden(k.hidden);
        c->setShowInstalledHidden(k.showInstalled);
        cm.addNode(c);
        cm.markComponents(cm.getRoots().begin(), cm.getRoots().end(), k.to, "", k.skipHidden);
        EXPECT_EQ(c->getRequestMode(), k.expected);
    }
}

// Marking goes down into groups. The plain group passes the request on to inner, while the radio
// group gives it to its default m2 alone, so m1 stays out of the selection. The product argument
// keeps Q's component out.
TEST(MarkComponents, GroupsProductsAndNullNodes) {
    ProductFixture p("P");
    ProductFixture q("Q");
    ComponentManager cm;
    auto a = component(p, "a");
    auto inner = component(p, "inner");
    auto m1 = component(p, "m1");
    auto m2 = component(p, "m2");
    auto foreign = component(q, "f");
    cm.addNode(a);
    cm.addNode(sub(p, "s", {inner}));
    cm.addNode(foreign);
    cm.addNode(radio(p, "g", {m1, m2}, "m2"));
    cm.markComponents(cm.getRoots().begin(), cm.getRoots().end(), REQ_INSTALL, "P", false);
    EXPECT_EQ(cm.getSelection(), (std::vector<std::string>{"P/a", "P/inner", "P/m2"}));
    EXPECT_EQ(foreign->getRequestMode(), REQ_LEAVE);

    // A null node is an internal error before anything reads its product.
    CdCompNodes broken = {a, nullptr};
    // The good node comes first in the range, and it had REQ_INSTALL from the marking above. It
    // ends at REQ_LEAVE, so nodes ahead of the null are marked before the error is thrown and are
    // not rolled back.
    EXPECT_TRUE(isInternal(caught([&] { cm.markComponents(broken.begin(), broken.end(), REQ_LEAVE, "P", false); })));
    EXPECT_EQ(a->getRequestMode(), REQ_LEAVE);
}

// A request that has nothing to do is dropped without an error: installing a current component or
// removing an absent one leaves REQ_LEAVE.
TEST(MarkSpecifiedNames, RequestsGoThroughTheMarkingRules) {
    const struct {
        const char* label;
        int mode;
        request_mode_t request;
        request_mode_t expected;
    } cases[] = {
        {"install new", M_INS, REQ_INSTALL, REQ_INSTALL},
        {"install upgrade", M_UPG, REQ_INSTALL, REQ_INSTALL},
        {"install current leaves it", M_UTD, REQ_INSTALL, REQ_LEAVE},
        {"remove installed", M_UTD, REQ_REMOVE, REQ_REMOVE},
        {"remove absent leaves it", M_INS, REQ_REMOVE, REQ_LEAVE},
        {"unavailable skipped", M_ERR, REQ_INSTALL, REQ_REMOVE},
    };
    ProductFixture p("P");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        ComponentManager cm;
        // The unavailable component starts at REQ_REMOVE rather than REQ_LEAVE, so the row can
        // tell a component that was skipped from one whose request was reset.
        auto c = component(p, "c", k.mode, k.mode == M_ERR ? REQ_REMOVE : REQ_LEAVE);
        cm.addNode(c);
        LogCapture log;
        MarkSpecifiedNamesComponents mark(&cm, "P", {"c"}, k.request);
        cm.accept(mark);
        EXPECT_EQ(c->getRequestMode(), k.expected);
        // Compares both ways: the skip message must appear for the unavailable component and must
        // be absent in the other rows.
        EXPECT_EQ(log.has(" skip component c: not available"), k.mode == M_ERR);
    }
}

// The steps share one manager and build on each other: m1 must be marked for removal before the
// group's name can install m2, and x still holds its install request when the refusals at the end
// are tried.
TEST(MarkSpecifiedNames, NamesNotFoundRadioGroupsAndErrors) {
    ProductFixture p("P");
    ComponentManager cm;
    auto x = component(p, "x");
    auto m1 = component(p, "m1", M_UTD);
    auto m2 = component(p, "m2");
    auto g = radio(p, "g", {m1, m2}, "m2");
    cm.addNode(x);
    cm.addNode(g);

    LogCapture log;
    // One call mixes a plain component, an unknown name and a radio group. The unknown 'y' gives
    // just a warning, and x is still marked.
    MarkSpecifiedNamesComponents install(&cm, "P", {"x", "y", "g"}, REQ_INSTALL);
    cm.accept(install);
    EXPECT_EQ(x->getRequestMode(), REQ_INSTALL);
    // The group has its installed member: nothing to install.
    EXPECT_EQ(m1->getRequestMode(), REQ_LEAVE);
    EXPECT_EQ(m2->getRequestMode(), REQ_LEAVE);
    EXPECT_TRUE(log.has("Warning: following component(s) not found in product P:  'y'\n")) << log.text();

    // For a removal, the group's name stands for its installed member, so m1 gets the request and
    // not the default m2.
    MarkSpecifiedNamesComponents remove(&cm, "", {"g"}, REQ_REMOVE);
    cm.accept(remove);
    EXPECT_EQ(m1->getRequestMode(), REQ_REMOVE);
    // Without a selection, the group's name installs its default member.
    MarkSpecifiedNamesComponents again(&cm, "", {"g"}, REQ_INSTALL);
    cm.accept(again);
    EXPECT_EQ(m2->getRequestMode(), REQ_INSTALL);

    // The 0 in the expected message is the numeric value of REQ_UNSPECIFIED, so renumbering
    // request_mode_t would break this check.
    MarkSpecifiedNamesComponents odd(&cm, "", {"x"}, REQ_UNSPECIFIED);
    const error e = caught([&] { cm.accept(odd); });
    EXPECT_EQ(classOf(e), "3/1/1/3");
    EXPECT_EQ(e.message(), "MarkSpecifiedNamesComponents::visit: unexpected request_mode_t: 0\n");

    // A refusal of the marking rules stops the walk with its own error.
    require(*x);
    // By name, leaving a required component throws, whereas markComponents above keeps the request
    // at REQ_INSTALL without an error.
    MarkSpecifiedNamesComponents leave(&cm, "", {"x"}, REQ_LEAVE);
    EXPECT_EQ(caught([&] { cm.accept(leave); }).message(),
              "Unable to exclude the component P/x:\nit is required component.\n");
}

// With no classes given, every upgradable component that is not legacy is taken whole. With
// classes, a component whose own class matches is taken whole, and otherwise just its matching
// packages are: web matches by c2, mail gives up libssl by c1, and postfix stays behind.
TEST(MarkForUpgrade, WholeComponentsOrSinglePackagesByClass) {
    ProductFixture p("P");
    ComponentManager cm;
    auto web = component(p, "web", M_UPG);
    web->getClassSet().insert("c2");
    auto mail = component(p, "mail", M_UPG);
    Package security("libssl", "3.0-1");
    security.addClass("c1");
    Package plain("postfix", "3.7-1");
    mail->getPackages() = {&plain, &security};
    auto old = component(p, "old", M_UPG);
    old->setLegacy(true);
    auto current = component(p, "current", M_UTD);
    for (auto c : {web, mail, old, current}) cm.addNode(c);

    MarkComponentsForUpgrade all({});
    cm.accept(all);
    // The legacy component and the current one are missing. The names carry no product prefix, and
    // mail precedes web although web was added first.
    EXPECT_EQ(all.getChangeset().getInstalls(), (std::vector<std::string>{"mail", "web"}));
    EXPECT_TRUE(all.getPackagesForUpgrade().empty());

    MarkComponentsForUpgrade byClass({"c1", "c2"});
    cm.accept(byClass);
    EXPECT_EQ(byClass.getChangeset().getInstalls(), (std::vector<std::string>{"web"}));
    EXPECT_EQ(byClass.getPackagesForUpgrade(), (cpkgs_t{&security}));
    // The flag marks a component that gets single packages upgraded. One that is upgraded whole,
    // such as web, does not carry it.
    EXPECT_TRUE(mail->getHasUpgradedPackages());
    EXPECT_FALSE(web->getHasUpgradedPackages());

    // Hands the collected result to the manager: web becomes an install request, while mail keeps
    // REQ_LEAVE and its package goes to the additional list.
    byClass.apply(cm);
    EXPECT_EQ(web->getRequestMode(), REQ_INSTALL);
    EXPECT_EQ(mail->getRequestMode(), REQ_LEAVE);
    EXPECT_EQ(cm.getAdditionalPackagesForUpgrade(), (cpkgs_t{&security}));
}

// The component c is there to offer a package by class while a and b clash. The failed apply must
// leave neither that package nor a request on a behind.
TEST(MarkForUpgrade, ConflictAddsNoPackages) {
    ProductFixture p("P");
    ComponentManager cm;
    auto a = component(p, "a", M_UPG);
    auto b = component(p, "b", M_UPG);
    // The conflict is declared on one side only, which is enough for apply to refuse the pair.
    a->getConflicting().push_back("b");
    auto c = component(p, "c", M_UPG);
    c->getClassSet().insert("other");
    Package pkg("libx", "1-1");
    pkg.addClass("sec");
    c->getPackages() = {&pkg};
    for (auto n : {a, b, c}) cm.addNode(n);
    MarkComponentsForUpgrade upgrade({"sec"});
    // The visitor already exists here, but the classes of a component matter only once accept
    // visits it.
    a->getClassSet().insert("sec");
    b->getClassSet().insert("sec");
    cm.accept(upgrade);
    EXPECT_EQ(caught([&] { upgrade.apply(cm); }).eclass, error::C_DEPENDENCIES);
    EXPECT_TRUE(cm.getAdditionalPackagesForUpgrade().empty());
    EXPECT_EQ(a->getRequestMode(), REQ_LEAVE);
}

// The chain runs from base to x, from x to y and done, and from y to cur. Only x and y are
// reported as needed, since cur is already current and done is already requested.
TEST(MarkNeedForRequired, MarksWhatTheBaseNeedsTransitively) {
    ProductFixture p("P");
    p.build->uninstall_support = false;
    ComponentManager cm;
    auto base = component(p, "base");
    base->getRequired().push_back("x");
    auto x = component(p, "x");
    x->getRequired() = {"y", "done"};
    auto y = component(p, "y");
    auto current = component(p, "cur", M_UTD);
    y->getRequired().push_back("cur");
    auto done = component(p, "done", M_INS, REQ_INSTALL);
    auto unrelated = component(p, "z");
    for (auto n : {base, x, y, current, done, unrelated}) cm.addNode(n);
    cm.markBaseComponent();

    EXPECT_EQ(cm.getComponentsForCheckWith(base.get()), (std::vector<std::string>{"x", "y"}));
    LogCapture log;
    MarkNeedForRequired need(&cm);
    cm.accept(need);
    EXPECT_TRUE(log.has("MarkNeedForRequired: for base base description also need:  'x' 'y'\n")) << log.text();
    // The selection follows the order the nodes were added. It includes done because of its
    // earlier request, and leaves out cur, which has nothing to install.
    EXPECT_EQ(cm.getSelection(), (std::vector<std::string>{"P/base", "P/x", "P/y", "P/done"}));
    EXPECT_EQ(unrelated->getRequestMode(), REQ_LEAVE);
}

// A count is a pair of selected and total. In t the installed d gives (1, 1). In s, b adds (0, 1)
// and t adds (1, 1), while Q's c is ignored, giving (1, 2). The top level adds a and g, (1, 1)
// each, to reach (3, 4).
TEST(SelectedCounterTest, CountsPerGroupAndIncludesNestedGroups) {
    ProductFixture p("P");
    ProductFixture q("Q");
    ComponentManager cm;
    cm.addNode(component(p, "a", M_INS, REQ_INSTALL));
    cm.addNode(sub(p, "s", {component(p, "b"), component(q, "c", M_INS, REQ_INSTALL),
                            sub(p, "t", {component(p, "d", M_UTD)})}));
    cm.addNode(radio(p, "g", {component(p, "m1", M_UTD), component(p, "m2")}));
    cm.addNode(radio(q, "h", {component(q, "n1", M_UTD)}));

    ComponentManager::SelectedCounter counter("P");
    cm.accept(counter);
    typedef ComponentManager::SelectedCounter::count_t count_t;
    EXPECT_EQ(counter.get("t"), count_t(1, 1));
    EXPECT_EQ(counter.get("s"), count_t(1, 2));
    // a, the radio group g as one, and s's counts.
    EXPECT_EQ(counter.get(""), count_t(3, 4));
    // A group name that was never visited yields zeros rather than an error.
    EXPECT_EQ(counter.get("unknown"), count_t(0, 0));
}

// Enter and leave calls must nest. Leaving with no group open fails, and so does leaving t while s
// is the open one.
TEST(SelectedCounterTest, UnpairedSubGroupsAreInternalErrors) {
    ProductFixture p("P");
    auto s = sub(p, "s", {});
    auto t = sub(p, "t", {});
    ComponentManager::SelectedCounter counter("P");
    EXPECT_TRUE(isInternal(caught([&] { counter.leaveSubGroup(*s); })));
    ComponentManager::SelectedCounter other("P");
    // A second counter is used, so the mismatch is tested on one that has not failed before.
    other.enterSubGroup(*s);
    EXPECT_TRUE(isInternal(caught([&] { other.leaveSubGroup(*t); })));
}

// With switching forbidden and php74 installed, php80 drops out and the group shrinks to one
// member, which takes over the group's place and name. The group without members vanishes, and db
// with two stays.
TEST(ShriveledRadioGroups, ReplacedByTheLastMemberOrRemoved) {
    ProductFixture p("P");
    ComponentManager cm;
    auto a = component(p, "a");
    auto php = component(p, "php74", M_UTD);
    auto other = component(p, "php80");
    auto shrinking = radio(p, "php", {php, other});
    shrinking->setHasSwitchRules(true);  // no switch allowed
    auto empty = radio(p, "nothing", {});
    auto kept = radio(p, "db", {component(p, "mysql"), component(p, "pgsql")});
    cm.addNode(a);
    cm.addNode(shrinking);
    cm.addNode(empty);
    cm.addNode(kept);
    // Drops the test's own references, so that they do not keep the two groups alive after the
    // remover takes them out of the tree.
    shrinking.reset();
    empty.reset();

    LogCapture log;
    ComponentManager::ShriveledRadioGroupsRemover remover(&cm);
    cm.accept(remover);
    // The member changes places with the first group after it.
    EXPECT_EQ(walk(cm), (std::vector<std::string>{"visit a", "enter db", "visit mysql", "visit pgsql", "leave db",
                                                  "visit php", "finish"}));
    EXPECT_EQ(php->getName(), "php");
    EXPECT_FALSE(php->getRadioGroup());
    // Lookup must follow the rename: the new name finds the very same component object, and the
    // old name finds nothing.
    EXPECT_EQ(cm.findComponent("P", "php"), php.get());
    EXPECT_TRUE(cm.findComponents("php74").empty());
    // The message holds the component's address, which differs from run to run, so the text before
    // it and after it is matched separately.
    EXPECT_TRUE(log.has("rename component php74(0x")) << log.text();
    EXPECT_TRUE(log.has(") to php\n"));
}

}  // namespace

// Component resolution: completing a change set from the relations between
// components, the conflict that is left, applying it (across products), and
// the components that package resolution adds or removes.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "unit/components/components_support.h"

using namespace comptest;

namespace {

// M_INS marks a component that is not installed and M_ERR one that is unavailable; the other two
// are installed, older or current.
enum { M_INS = CdComponent::MODE_INSTALL, M_UPG = CdComponent::MODE_UPGRADE, M_UTD = CdComponent::MODE_UP2DATE,
       M_ERR = CdComponent::MODE_ERROR };

// Cuts the text at the end of the entries, giving for example "ComponentsChangeset[ !+P/a, +P/b".
// "!" marks an entry that was asked for, "+" is install, "=" leave and "~" remove. A "(conflict)"
// mark would stay in, since the cut looks for the closing bracket as well.
std::string dump(const ComponentsChangeset& cs) {
    std::ostringstream os;
    os << cs;
    const std::string text = os.str();
    // Only the entries: the legend is the same every time.
    return text.substr(0, text.find(" ] ("));
}

struct Fixture {
    ProductFixture p{"P"};
    ComponentManager cm;
    // Each component becomes a root of the tree in the order of the calls, and that is the order
    // in which dump shows the entries. By default it is not installed and has no request.
    // Relations can be set afterwards through the returned pointer.
    std::shared_ptr<CdComponent> add(const std::string& name, int mode = M_INS, request_mode_t request = REQ_LEAVE) {
        auto c = component(p, name, mode, request);
        cm.addNode(c);
        return c;
    }
};

TEST(Resolve, EmptyChangesetStaysEmpty) {
    Fixture f;
    f.add("a");
    ComponentsChangeset cs;
    // Resolving nothing succeeds and adds nothing, and applying the empty set leaves every request
    // as it was. A null change set is an error and is not treated as empty.
    EXPECT_TRUE(f.cm.resolveComponents(&cs));
    EXPECT_TRUE(cs.empty());
    f.cm.applyChangeset(cs);
    EXPECT_FALSE(f.cm.isAnySelected());
    EXPECT_NE(caught([&] { f.cm.resolveComponents(nullptr); }).message().find("Try of use NULL pointer"),
              std::string::npos);
}

TEST(Resolve, RulesCompleteTheChangeset) {
    // In the expected text, k has no "!" because a rule decided on it and nobody asked. If k is
    // not listed, no rule had to act: a requirement already installed and a conflict not installed
    // both leave it out.
    const struct {
        const char* label;
        // x: the requested component; k: the one the rules decide on
        int xMode, kMode;
        request_mode_t kOwn;  // k's own request
        request_mode_t request;
        const char* relation;  // "x requires k", "k requires x", "x conflicts k", "x hardwired k",
                               // "k hardwired x"
        const char* expected;
    } cases[] = {
        {"a requirement is installed", M_INS, M_INS, REQ_LEAVE, REQ_INSTALL, "x requires k", "[ !+P/x, +P/k"},
        {"an installed requirement stays", M_INS, M_UTD, REQ_LEAVE, REQ_INSTALL, "x requires k", "[ !+P/x"},
        {"removing what another needs removes it", M_UTD, M_UTD, REQ_LEAVE, REQ_REMOVE, "k requires x",
         "[ !~P/x, ~P/k"},
        {"installing a conflict removes the other", M_INS, M_UTD, REQ_LEAVE, REQ_INSTALL, "x conflicts k",
         "[ !+P/x, ~P/k"},
        {"a conflict not installed is left alone", M_INS, M_INS, REQ_LEAVE, REQ_INSTALL, "x conflicts k",
         "[ !+P/x"},
        // x stays at its older version and lists k: k may not move ahead,
        // so an upgrade of k is dropped and anything else removed.
        {"held back, upgrade requested", M_UPG, M_UPG, REQ_INSTALL, REQ_LEAVE, "x hardwired k", "[ !=P/x, =P/k"},
        {"held back, current", M_UPG, M_UTD, REQ_LEAVE, REQ_LEAVE, "x hardwired k", "[ !=P/x, ~P/k"},
        {"held back, requested but not installed", M_UPG, M_INS, REQ_INSTALL, REQ_LEAVE, "x hardwired k",
         "[ !=P/x, ~P/k"},
        {"held back, left older", M_UPG, M_UPG, REQ_LEAVE, REQ_LEAVE, "x hardwired k", "[ !=P/x"},
        // x moves ahead; k, which lists x, comes along.
        {"hardwired follows an upgrade", M_UPG, M_UPG, REQ_LEAVE, REQ_INSTALL, "k hardwired x", "[ !+P/x, +P/k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new tree for each row, so that relations and requests do not carry over.
        Fixture f;
        auto x = f.add("x", c.xMode);
        auto k = f.add("k", c.kMode, c.kOwn);
        const std::string relation = c.relation;
        // One of these must match the row's text. A relation written differently in the table
        // would set nothing, and x would be resolved alone.
        if (relation == "x requires k") x->getRequired().push_back("k");
        if (relation == "k requires x") k->getRequired().push_back("x");
        if (relation == "x conflicts k") x->getConflicting().push_back("k");
        if (relation == "x hardwired k") x->getHardwired().push_back("k");
        if (relation == "k hardwired x") k->getHardwired().push_back("x");
        ComponentsChangeset cs;
        // Only x is marked. k's own request stays on the component, where the resolver reads it:
        // in the first held-back row this is why k turns to leave and is not removed.
        cs.mark(x.get(), c.request);
        EXPECT_TRUE(f.cm.resolveComponents(&cs));
        EXPECT_EQ(dump(cs), std::string("ComponentsChangeset") + c.expected);
        // The resolver writes only the change set.
        EXPECT_EQ(x->getRequestMode(), REQ_LEAVE);
        // The decision about k shows up in the change set alone; it reaches the component when the
        // set is applied.
        EXPECT_EQ(k->getRequestMode(), c.kOwn);
    }
}

TEST(Resolve, RadioGroupKeepsOneMember) {
    Fixture f;
    auto a = component(f.p, "a");
    auto b = component(f.p, "b");
    auto c = component(f.p, "c", M_UTD);
    // The members are in the tree through their group alone, so they were made without adding them
    // to the manager.
    f.cm.addNode(radio(f.p, "g", {a, b, c}));
    ComponentsChangeset cs;
    // b is marked first on purpose. The entries go by the place in the tree and not by the order
    // of marking, so a still comes before b and wins.
    cs.mark(b.get(), REQ_INSTALL);
    cs.mark(a.get(), REQ_INSTALL);
    EXPECT_TRUE(f.cm.resolveComponents(&cs));
    // a comes first in the change set, so it wins; the members it pushes out
    // count as asked for, since a was.
    EXPECT_EQ(dump(cs), "ComponentsChangeset[ !+P/a, !~P/b, !~P/c");
    EXPECT_TRUE(cs.getConflicts().empty());

    // With b alone asked for, a is pushed out although it comes first and was never installed.
    // Being first only helps a member that is itself requested.
    ComponentsChangeset one;
    one.mark(b.get(), REQ_INSTALL);
    EXPECT_TRUE(f.cm.resolveComponents(&one));
    EXPECT_EQ(dump(one), "ComponentsChangeset[ !~P/a, !+P/b, !~P/c");
}

TEST(Resolve, CyclicRequirementsTerminate) {
    Fixture f;
    auto a = f.add("a");
    auto b = f.add("b");
    auto c = f.add("c");
    // a needs b, b needs c and c needs a again. The resolver must stop once a turns up already
    // marked for installation.
    a->getRequired().push_back("b");
    b->getRequired().push_back("c");
    c->getRequired().push_back("a");
    ComponentsChangeset cs;
    cs.mark(a.get(), REQ_INSTALL);
    EXPECT_TRUE(f.cm.resolveComponents(&cs));
    EXPECT_EQ(dump(cs), "ComponentsChangeset[ !+P/a, +P/b, +P/c");

    // They have to count as installed, so that removing a affects those that need it: c needs a, b
    // needs c and a needs b. The same cycle is now walked backwards.
    for (auto n : {a, b, c}) n->setInstallMode(M_UTD);
    ComponentsChangeset removal;
    removal.mark(a.get(), REQ_REMOVE);
    EXPECT_TRUE(f.cm.resolveComponents(&removal));
    EXPECT_EQ(dump(removal), "ComponentsChangeset[ !~P/a, ~P/b, ~P/c");
}

TEST(Resolve, ConflictIsReportedOnce) {
    Fixture f;
    auto x = f.add("x");
    auto k = f.add("k", M_UTD);
    auto other = f.add("other");
    x->getConflicting().push_back("k");
    ComponentsChangeset cs;
    cs.mark(x.get(), REQ_INSTALL);
    // Asking for k to stay closes the way out used in the rules table, where an unmarked k is
    // removed to make room. x and k now contradict each other.
    cs.mark(k.get(), REQ_LEAVE, true);
    // Unrelated to the conflict. It is there to be counted in the warning and to show up without a
    // conflict mark.
    cs.mark(other.get(), REQ_INSTALL);
    LogCapture log;
    EXPECT_FALSE(f.cm.resolveComponents(&cs));
    // Plain names without the product, with k before x although x comes first in the tree.
    EXPECT_EQ(cs.getConflicts(), (std::vector<std::string>{"k", "x"}));
    // Three changes were marked: x is named and the other two are counted. k is said to be
    // installed after the change because it is current and would be left so.
    EXPECT_TRUE(log.has("Warning: found inter-component dependencies conflict between 'x' (will be installed: 1, "
                        "request = REQ_INSTALL) and 'k' (will be installed: 1, request = REQ_LEAVE) while trying to "
                        "resolve REQ_INSTALL of component 'x' and 2 more change(s)\n"))
        << log.text();
    EXPECT_TRUE(log.has("DEBUG: ComponentManager::resolveComponents() after resolve: ComponentsChangeset[ "
                        "!+P/x (conflict), !=P/k (conflict), !+P/other ] (! is explicit, = is leave, + is install, "
                        "~ is remove); resolution resulted in conflicts\n"))
        << log.text();

    // The same change set is resolved again and fails again, this time as an exception for the
    // user.
    const error e = caught([&] { f.cm.resolveAndApply(&cs); });
    EXPECT_EQ(classOf(e), "5/1/1/2");
    EXPECT_EQ(e.message(),
              "Unable to resolve components request mode changeset due to inter-component dependencies. You possibly "
              "need to remove some of the conflicting components. Check '" +
                  Log::file_path() + "' for more details.\n");
    // The error comes before anything is applied, so even the harmless request for other is not
    // carried out.
    EXPECT_FALSE(f.cm.isAnySelected());
}

TEST(Resolve, ChangeComponentStateAppliesOrRefuses) {
    Fixture f;
    auto x = f.add("x");
    auto y = f.add("y");
    auto k = f.add("k", M_UTD);
    auto gone = f.add("gone", M_UTD);
    // Two separate pairs: installing x must bring y along, and removing gone must take k with it.
    x->getRequired().push_back("y");
    k->getRequired().push_back("gone");
    f.cm.changeComponentState(x.get(), REQ_INSTALL);
    // y is selected although only x was asked for, so the completed change set has been applied
    // and not just the one request.
    EXPECT_EQ(f.cm.getSelection(), (std::vector<std::string>{"P/x", "P/y"}));
    f.cm.changeComponentState(gone.get(), REQ_REMOVE);
    EXPECT_EQ(k->getRequestMode(), REQ_REMOVE);

    // v needs w, which will not stay beside it: no resolution.
    auto v = f.add("v");
    auto w = f.add("w");
    // Installing v brings in w, and w conflicts with v. Dropping either one would break the
    // request or the requirement.
    v->getRequired().push_back("w");
    w->getConflicting().push_back("v");
    const error e = caught([&] { f.cm.changeComponentState(v.get(), REQ_INSTALL); });
    EXPECT_EQ(classOf(e), "5/1/1/2");
    // This call names the component that was to change, unlike the message of resolveAndApply,
    // which speaks of the change set as a whole.
    EXPECT_EQ(e.message(), "Unable to change state for P/v due to inter-component dependencies. Check '" +
                               Log::file_path() + "' for more details.\n");
    // Neither component keeps a trace of the failed attempt, so the caller need not undo anything.
    EXPECT_EQ(v->getRequestMode(), REQ_LEAVE);
    EXPECT_EQ(w->getRequestMode(), REQ_LEAVE);
}

TEST(Apply, EveryProductsEntriesAreApplied) {
    ProductFixture p("P");
    ProductFixture q("Q");
    ComponentManager cm;
    // Both products have a component "web"; Q's comes first in the tree.
    auto qWeb = component(q, "web", M_UPG);
    auto pWeb = component(p, "web", M_UPG);
    auto pOld = component(p, "old", M_UTD);
    auto qMail = component(q, "mail", M_UTD);
    // The tree goes Q, P, P, Q while the marks below go P, P, Q, Q. Matching by name alone, or
    // stopping after the first product, would mix up the two web components or miss an entry.
    for (auto c : {qWeb, pWeb, pOld, qMail}) cm.addNode(c);
    ComponentsChangeset cs;
    cs.mark(pWeb.get(), REQ_INSTALL);
    cs.mark(pOld.get(), REQ_REMOVE);
    cs.mark(qWeb.get(), REQ_INSTALL);
    cs.mark(qMail.get(), REQ_LEAVE);
    cm.applyChangeset(cs);
    EXPECT_EQ(qWeb->getRequestMode(), REQ_INSTALL);
    EXPECT_EQ(pWeb->getRequestMode(), REQ_INSTALL);
    EXPECT_EQ(pOld->getRequestMode(), REQ_REMOVE);
    EXPECT_EQ(qMail->getRequestMode(), REQ_LEAVE);

    // Unspecified entries are not applied; an unavailable component is
    // passed over with a log line.
    ComponentsChangeset refused;
    // old still has its removal request from the first set. An unspecified entry must leave that
    // in place and not reset it.
    refused.mark(pOld.get(), REQ_UNSPECIFIED);
    auto broken = component(p, "broken", M_ERR);
    cm.addNode(broken);
    // Marking an unavailable component is possible; it is the applying that passes over it. No
    // error is raised.
    refused.mark(broken.get(), REQ_INSTALL);
    LogCapture log;
    cm.applyChangeset(refused);
    EXPECT_EQ(pOld->getRequestMode(), REQ_REMOVE);
    EXPECT_TRUE(log.has(" skip component broken: not available"));
}

TEST(NeedAlso, InstallNamesComponentsBroughtInByPackages) {
    Fixture f;
    auto selected = f.add("sel", M_INS, REQ_INSTALL);
    auto helper = f.add("helper");
    auto other = f.add("other");
    // libshared belongs both to the selected component and to helper, so on its own it must not
    // count as a reason to install helper.
    Package shared("libshared", "1-1");
    Package helperPkg("helper-bin", "1-1");
    Package otherPkg("other-bin", "1-1");
    // Same name and version as the package of other, but of the installed type. Only the type
    // keeps other from being reported.
    Package systemPkg("other-bin", "1-1");
    for (Package* p : {&shared, &helperPkg, &otherPkg}) p->setType(Package::T_BUILD);
    systemPkg.setType(Package::T_SYSTEM);
    selected->getPackages() = {&shared};
    // helper-bin is found in no selected component, so it is what makes helper needed.
    helper->getPackages() = {&helperPkg, &shared};
    other->getPackages() = {&otherPkg};

    LogCapture log;
    // libshared comes with the selection; the installed other-bin is not a
    // build package.
    EXPECT_EQ(f.cm.needAlsoInstall({&shared, &helperPkg, &systemPkg}), (std::vector<std::string>{"helper"}));
    // The log names the packages that caused the addition, while the return value names the
    // components.
    EXPECT_TRUE(log.has("will be installed because they are required by other components' packages you selected "
                        "for installation:  'helper-bin'\n"))
        << log.text();
    // No packages means no components, but the log line is still written, with nothing after the
    // colon.
    EXPECT_TRUE(f.cm.needAlsoInstall({}).empty());
    EXPECT_TRUE(log.has("for installation: \n"));
}

TEST(NeedAlso, RemoveByRemoversOfKeyPackages) {
    Fixture f;
    Component::keypackages_list_t keysA(1), keysB(1);
    // The components are recognised by these key packages; neither of them lists any packages of
    // its own.
    keysA[0].keypackage = {"a-key"};
    keysB[0].keypackage = {"b-key"};
    auto a = std::make_shared<CdComponent>(f.p.build, "a", "Component A", "", std::move(keysA));
    auto b = std::make_shared<CdComponent>(f.p.build, "b", "Component B", "", std::move(keysB));
    // Both are installed, one current and one older, so each can be affected by a removal.
    a->setInstallMode(M_UTD);
    b->setInstallMode(M_UPG);
    // b must not go unnoticed as a side effect of other changes. Whether that matters depends on
    // the caller passing a flag to needAlsoRemove.
    b->setDenyImplicitRemoval(true);
    f.cm.addNode(a);
    f.cm.addNode(b);
    Repository repository;
    // A remover stands for the package it was made for, so the lookup goes from the remover to the
    // key package and from there to the component.
    const cpkgs_t removers = {repository.addRemoverFor("a-key"), repository.addRemoverFor("b-key")};

    LogCapture log;
    // Without the flag b's denial is not looked at, and both components are reported in tree
    // order.
    EXPECT_EQ(f.cm.needAlsoRemove(removers, repository), (std::vector<CdComponent*>{a.get(), b.get()}));
    EXPECT_TRUE(log.has("The following components should be removed due to packages dependencies: Component A (a), "
                        "Component B (b)\n"))
        << log.text();
    bool denied = false;
    // With the flag, a component that denies its removal takes over the answer: only b is returned
    // and a is left out, so the list then tells what blocks the change.
    EXPECT_EQ(f.cm.needAlsoRemove(removers, repository, &denied), (std::vector<CdComponent*>{b.get()}));
    EXPECT_TRUE(denied);
    // Nobody denies here, so the list is the ordinary one again. The flag was true from the
    // previous call and has to be set back, not just left alone.
    EXPECT_EQ(f.cm.needAlsoRemove({removers[0]}, repository, &denied), (std::vector<CdComponent*>{a.get()}));
    EXPECT_FALSE(denied);
    // A component already on its way out is not reported again.
    setRequest(*a, REQ_REMOVE);
    EXPECT_TRUE(f.cm.needAlsoRemove({removers[0]}, repository).empty());
}

}  // namespace

// The component tree's nodes: how a component reads its install mode, what
// its own state says will happen, its status marks, the marking rules,
// environment fit, relations, radio-group choice and switch pruning, and the
// sub-group mark.
#include <algorithm>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include "common/base/Messages.h"
#include "common/system/Opsys.h"
#include "unit/components/components_support.h"

using namespace comptest;

namespace {

// Tables of cases and short scenarios build components, groups and change sets on a product
// fixture, drive them through their public calls and compare predicates, marks, errors and log
// text with literal expectations. Data runs from an install mode plus a request, through a
// component's own predicates, up into relations, radio groups and sub-groups. A change set passed
// to a query overrides the requests for that query alone, while the components keep their own
// state. Groups and members are held by shared pointers in the test bodies, so those locals decide
// how long a group stays reachable from its members.
enum { M_INS = CdComponent::MODE_INSTALL, M_UPG = CdComponent::MODE_UPGRADE, M_UTD = CdComponent::MODE_UP2DATE,
       M_ERR = CdComponent::MODE_ERROR };

// One row pairs the inputs that decide a component's state with the predicate results and the mark
// they must give. The predicates are packed into a string so that a failure shows the whole state
// at once.
struct OwnStateCase {
    const char* label;
    int mode;
    bool microUpdate;
    // Applied when the component is built, before the optional micro-update flag is set.
    request_mode_t request;
    // isInstalled, needInstallation, willBeInstalled, willBeInstalledNew,
    // willBeInstalledOlder, willBeRemoved, willBeNotInstalled
    const char* expected;
    char mark;
};

// Renders the predicates as digits in the order listed in OwnStateCase, so reordering this list
// silently changes the meaning of the table's strings. For example, an older installed component
// left alone gives 1010100: installed, will be installed, and will be the older one.
std::string ownState(const CdComponent& c) {
    std::string s;
    for (bool b : {c.isInstalled(), c.needInstallation(), c.willBeInstalled(), c.willBeInstalledNew(),
                   c.willBeInstalledOlder(), c.willBeRemoved(), c.willBeNotInstalled()})
        s += b ? '1' : '0';
    return s;
}

// The rows show that willBeInstalled and willBeNotInstalled are not exact opposites: an
// unavailable component asked to install answers false to both, giving 0000000. Removing something
// that is not installed also leaves willBeRemoved false, because nothing would go away.
TEST(CdComponentState, PredicatesAndMarksByModeAndRequest) {
    const OwnStateCase cases[] = {
        {"not installed, left", M_INS, false, REQ_LEAVE, "0000001", ' '},
        {"not installed, to install", M_INS, false, REQ_INSTALL, "0111000", '*'},
        {"not installed, to remove", M_INS, false, REQ_REMOVE, "0000001", 'X'},
        {"older installed, left", M_UPG, false, REQ_LEAVE, "1010100", ' '},
        {"older installed, to install", M_UPG, false, REQ_INSTALL, "1111000", '*'},
        {"older installed, to remove", M_UPG, false, REQ_REMOVE, "1000011", 'X'},
        {"current, left", M_UTD, false, REQ_LEAVE, "1011000", '='},
        {"current, to install", M_UTD, false, REQ_INSTALL, "1011000", '='},
        {"current, to remove", M_UTD, false, REQ_REMOVE, "1000011", 'X'},
        // A pending micro-update makes a current component an older one.
        {"current with patch, left", M_UTD, true, REQ_LEAVE, "1010100", ' '},
        {"current with patch, to install", M_UTD, true, REQ_INSTALL, "1111000", '*'},
        {"unavailable, left", M_ERR, false, REQ_LEAVE, "0000001", '!'},
        {"unavailable, to install", M_ERR, false, REQ_INSTALL, "0000000", '!'},
        {"unavailable, to remove", M_ERR, false, REQ_REMOVE, "0000001", 'X'},
    };
    ProductFixture p("prodA");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        // A fresh component is built per row because the micro-update call below changes its mode,
        // which would otherwise leak into later rows.
        auto c = component(p, "c", k.mode, k.request);
        // Must come before the predicates are read: it turns an up-to-date component into an
        // upgradable one, so 1011000 with mark '=' becomes 1010100 with mark ' '.
        if (k.microUpdate) c->setMicroUpdateAvailable();
        EXPECT_EQ(ownState(*c), k.expected);
        EXPECT_EQ(c->getStatusMark(), k.mark);
        // Without an entry, a change set answers from the component's own
        // state.
        const ComponentsChangeset* cs = ComponentsChangeset::current();
        EXPECT_EQ(cs->willBeInstalled(c.get()), c->willBeInstalled());
        EXPECT_EQ(cs->willBeInstalledNew(c.get()), c->willBeInstalledNew());
        EXPECT_EQ(cs->willBeInstalledOlder(c.get()), c->willBeInstalledOlder());
        EXPECT_EQ(cs->willBeNotInstalled(c.get()), c->willBeNotInstalled());
        EXPECT_EQ(cs->isMarkedForInstall(c.get()), k.request == REQ_INSTALL);
        // A removal request counts as marked even when the component is not installed, unlike
        // willBeRemoved, which needs something installed to remove.
        EXPECT_EQ(cs->isMarkedForRemove(c.get(), true), k.request == REQ_REMOVE);
    }
}

// Checks the mode names, then that a micro-update rewrites the mode itself rather than only the
// text shown for it.
TEST(CdComponentState, ModeNamesAndMicroUpdate) {
    ProductFixture p("prodA");
    const std::pair<int, const char*> names[] = {
        {M_INS, "install"}, {M_UPG, "upgrade"}, {M_UTD, "up2date"}, {M_ERR, "error"}};
    for (const auto& n : names) EXPECT_EQ(component(p, "c", n.first)->getInstallModeName(), n.second);

    // Capture has to start before setMicroUpdateAvailable, since the debug line is written during
    // that call.
    LogCapture log;
    auto c = component(p, "web", M_UTD);
    c->setMicroUpdateAvailable();
    EXPECT_EQ(c->getInstallMode(), M_UPG);
    EXPECT_EQ(c->getInstallModeName(), "upgrade");
    EXPECT_TRUE(log.has("DEBUG: CdComponent::setMicroUpdateAvailable: web have microupdate"));
    // The installed, current release now reports a minor update.
    EXPECT_TRUE(p.release->minor_update);

    // The value 7 is outside the four named modes. It is accepted when the component is built and
    // fails only when the name is asked for.
    const error e = caught([&] { component(p, "odd", 7)->getInstallModeName(); });
    EXPECT_EQ(classOf(e), "3/1/1/3");
    EXPECT_EQ(e.message(), msg(msgkey::err_unkn_comp_status) + "\n");
}

// Reading a component whose mode was never determined must fail loudly instead of giving a default
// answer. This holds for direct getters, for marking, and for a query that reaches the component
// through a change set.
TEST(CdComponentState, UncheckedModeIsAnInternalError) {
    ProductFixture p("prodA");
    auto c = component(p, "c", CdComponent::NOT_CHECKED);
    // The lambdas capture the component by reference, so it must outlive this list. A new method
    // that depends on the install mode can be covered by adding a row here.
    const std::vector<std::pair<const char*, std::function<void()>>> reads = {
        {"getInstallMode", [&] { c->getInstallMode(); }},
        {"isInstalled", [&] { c->isInstalled(); }},
        {"getStatusMark", [&] { c->getStatusMark(); }},
        {"getInstalledBuildTime", [&] { c->getInstalledBuildTime(); }},
        {"getAvailableBuildTime", [&] { c->getAvailableBuildTime(); }},
        {"getInstalledVersion", [&] { c->getInstalledVersion(); }},
        {"getAvailableVersion", [&] { c->getAvailableVersion(); }},
        {"markForInstall", [&] { c->markForInstall(); }},
        {"change set query", [&] { ComponentsChangeset::current()->willBeInstalled(c.get()); }},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.first);
        const error e = caught(r.second);
        EXPECT_TRUE(isInternal(e)) << e.message();
        // The message has to name the component's own source path, which shows that the check
        // fired there and not in the change set or another caller.
        EXPECT_NE(e.message().find("installer/components/CdComponent"), std::string::npos) << e.message();
    }
    // markForInstall was among the calls above, so this shows that the mode check comes before the
    // request is changed and a failed call leaves no trace.
    EXPECT_EQ(c->getRequestMode(), REQ_LEAVE);
}

// The error is raised by the constructor, so a component without a build never comes into
// existence and later methods need not handle one.
TEST(CdComponentState, ConstructorRefusesAnEmptyBuild) {
    const error e = caught([] {
        CdComponent c(nullptr, "c", "d", "", Component::keypackages_list_t());
    });
    EXPECT_TRUE(isInternal(e));
}

// The slash appears only when there is a product id: "prodA" gives "prodA/web", while an empty id
// gives plain "web" and not "/web".
TEST(CdComponentState, FullNameUsesTheProductId) {
    ProductFixture a("prodA");
    ProductFixture bare("");
    EXPECT_EQ(component(a, "web")->getFullName(), "prodA/web");
    EXPECT_EQ(component(bare, "web")->getFullName(), "web");
}

// A row describes one marking call on a component: its starting state, the call, the error
// expected if it is refused, and the request left afterwards.
struct MarkCase {
    const char* label;
    int mode;
    bool required;
    // Set directly before the call, so a row can start from a state that the marking rules
    // themselves might refuse to reach.
    request_mode_t before;
    char op;  // 'i' markForInstall, 'l' markLeave, 'r' markForRemove
    const char* errorKey;  // null: no error
    // Compared only when errorKey is set; the empty strings in the successful rows are
    // placeholders.
    const char* errorClass;
    request_mode_t after;
};

// A refused call must leave the request as it was. For a required component that is not installed,
// leaving it is refused when it was to be installed, yet marking it for removal is accepted. Once
// it is installed the two swap: leaving is accepted and removal is refused, unless removal was
// already requested.
TEST(CdComponentMarking, RulesGuardUnavailableAndRequiredComponents) {
    const MarkCase cases[] = {
        {"install available", M_INS, false, REQ_LEAVE, 'i', nullptr, "", REQ_INSTALL},
        {"install unavailable", M_ERR, false, REQ_LEAVE, 'i', "err_comp_notavail", "1/1/1/2", REQ_LEAVE},
        {"remove unavailable", M_ERR, false, REQ_LEAVE, 'r', "err_comp_notavail", "1/1/1/2", REQ_LEAVE},
        {"leave required to install", M_INS, true, REQ_INSTALL, 'l', "err_comp_required", "2/1/1/1", REQ_INSTALL},
        {"leave required installed", M_UPG, true, REQ_INSTALL, 'l', nullptr, "", REQ_LEAVE},
        {"leave required not installed, already left", M_INS, true, REQ_LEAVE, 'l', nullptr, "", REQ_LEAVE},
        {"remove required installed", M_UTD, true, REQ_INSTALL, 'r', "err_comprem_required", "2/1/1/1",
         REQ_INSTALL},
        {"remove required installed, already removed", M_UTD, true, REQ_REMOVE, 'r', nullptr, "", REQ_REMOVE},
        {"remove required not installed", M_INS, true, REQ_INSTALL, 'r', nullptr, "", REQ_REMOVE},
        {"remove plain installed", M_UTD, false, REQ_LEAVE, 'r', nullptr, "", REQ_REMOVE},
    };
    ProductFixture p("prodA");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        auto c = component(p, "web", k.mode);
        // markRequired runs while the component looks available and not installed, and the row's
        // real mode is put back afterwards. Rows for installed components therefore get the
        // required flag under the same conditions as the others.
        if (k.required) {
            const int mode = c->getInstallMode();
            c->setInstallMode(M_INS);
            c->markRequired();
            c->setInstallMode(mode);
        }
        // Comes after markRequired so that the row's starting request wins over any request left
        // by the setup.
        setRequest(*c, k.before);
        auto op = [&] {
            if (k.op == 'i') c->markForInstall();
            if (k.op == 'l') c->markLeave();
            if (k.op == 'r') c->markForRemove();
        };
        if (k.errorKey) {
            const error e = caught(op);
            EXPECT_EQ(classOf(e), k.errorClass);
            // The text is the message template filled with the full product/component name, plus a
            // trailing newline, so the short name "web" alone would not match.
            EXPECT_EQ(e.message(), (boost::format(Messages().getMessage(k.errorKey)) % "prodA/web").str() + "\n");
        } else {
            // Called outside caught, so an unexpected exception fails the test instead of being
            // swallowed.
            op();
        }
        EXPECT_EQ(c->getRequestMode(), k.after);
    }
}

// The match is not symmetric or a plain string comparison. An empty component environment fits a
// "kn" system, but a "kn" component does not fit an empty one. "dedicated" also accepts a system
// with no environment, and "vps" is refused even on a "vps" system.
TEST(CdComponentEnvironment, FitsBySystemEnvironment) {
    const struct {
        const char* component;
        const char* system;
        bool fits;
    } cases[] = {
        {"", "", true},          {"", "kn", true},
        {"dedicated", "", true}, {"dedicated", "dedicated", true}, {"dedicated", "kn", false},
        {"kn", "kn", true},      {"kn", "dedicated", false},       {"kn", "", false},
        {"vps", "", false},      {"vps", "vps", false},
    };
    ProductFixture p("prodA");
    for (const auto& k : cases) {
        CdComponent c(p.build, "c", "d", k.component, Component::keypackages_list_t());
        EXPECT_EQ(c.fitsEnvironment(Opsys("Linux", "Debian", "12", "x86_64", k.system)), k.fits)
            << "'" << k.component << "' on '" << k.system << "'";
    }
}

// Names are appended behind what the list already holds, section by section, with the no-key
// packages of a section ahead of its key packages. Provided capabilities such as "cap" are left
// out, and a name with a path is kept whole.
TEST(CdComponentEnvironment, CollectsNoKeyAndKeyPackageNames) {
    ProductFixture p("prodA");
    Component::keypackages_list_t sections(2);
    sections[0].keypackage = {"k1", "path/k2"};
    sections[0].nokeypackage = {"n1"};
    sections[0].keyprovide = {"cap"};
    sections[1].keypackage = {"k3"};
    CdComponent c(p.build, "c", "d", "", std::move(sections));
    std::vector<std::string> names = {"already"};
    c.collectPackageNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"already", "n1", "k1", "path/k2", "k3"}));
}

// Relations are looked up by name, judged by what the components will become, and confined to one
// product. Queries without a change set use the components' own state.
TEST(CdComponentRelations, ConflictsHoldBackAndDependencies) {
    ProductFixture p("prodA");
    ProductFixture q("prodB");

    auto a = component(p, "a");
    auto b = component(p, "b");
    a->getConflicting().push_back("b");
    EXPECT_TRUE(a->conflictsWith(*b));
    EXPECT_TRUE(b->conflictsWith(*a));  // either side's list counts

    // o hardwired with c holds c back while o stays at its older version.
    auto c = component(p, "c", M_UTD);
    // An upgradable component left alone stays older, while c is already current. That mismatch is
    // what makes the hardwired pair a problem.
    auto o = component(p, "o", M_UPG);
    o->getHardwired().push_back("c");
    EXPECT_TRUE(c->isHeldBackBy(*o));
    EXPECT_TRUE(c->dependsOn(*o));
    // Marking o for install in the change set makes it new as well, so both sides match and the
    // hold-back and the dependency disappear. The request stored in o is not touched.
    ComponentsChangeset upgrading;
    upgrading.mark(o.get(), REQ_INSTALL);
    EXPECT_FALSE(c->isHeldBackBy(*o, &upgrading));
    EXPECT_FALSE(c->dependsOn(*o, &upgrading));

    // Requiring a component that will not be installed.
    auto x = component(p, "x");
    auto y = component(p, "y");
    // Only x lists y. The dependency is open while y would stay absent and is met once the change
    // set installs y, as checked below.
    x->getRequired().push_back("y");
    EXPECT_TRUE(x->dependsOn(*y));
    ComponentsChangeset selected;
    selected.mark(y.get(), REQ_INSTALL);
    EXPECT_FALSE(x->dependsOn(*y, &selected));

    // Different products never relate, whatever the lists say.
    auto foreign = component(q, "b", M_UPG);
    foreign->getHardwired().push_back("a");
    foreign->getConflicting().push_back("a");
    a->getRequired().push_back("b");
    EXPECT_FALSE(a->conflictsWith(*foreign));
    EXPECT_FALSE(a->isHeldBackBy(*foreign));
    EXPECT_FALSE(a->dependsOn(*foreign));
    // Control for the checks above: the same "b" entry in a's list does match the component of a's
    // own product, so the earlier false results come from the product and not from an ineffective
    // list.
    EXPECT_TRUE(a->dependsOn(*b));
}

// A required name may be that of a radio group, here "db", instead of a component. The requirement
// is met while the group has a selected member, whichever one that is.
TEST(CdComponentRelations, RequiringARadioGroupByName) {
    ProductFixture p("prodA");
    auto needer = component(p, "needer");
    needer->getRequired().push_back("db");
    auto mysql = component(p, "mysql", M_UTD);
    auto pgsql = component(p, "pgsql", M_INS);
    // The group has to be kept in a local variable: members do not keep their group alive, and
    // without it the name "db" would lead nowhere.
    auto group = radio(p, "db", {mysql, pgsql}, "pgsql");

    // mysql is installed and stays: the group has a selection, nothing needed.
    EXPECT_FALSE(needer->dependsOn(*pgsql));
    EXPECT_FALSE(needer->dependsOn(*mysql));

    // With mysql going away, the group has no selection: the default member
    // and the member being removed stand for it.
    ComponentsChangeset cs;
    cs.mark(mysql.get(), REQ_REMOVE);
    EXPECT_TRUE(needer->dependsOn(*pgsql, &cs));
    EXPECT_TRUE(needer->dependsOn(*mysql, &cs));

    // Without a default name the group's default falls back to its first non-legacy member, here
    // mysql, so pgsql no longer stands for the group. mysql still does, as the member being
    // removed.
    group->setDefaultName("");
    EXPECT_FALSE(needer->dependsOn(*pgsql, &cs));
    EXPECT_TRUE(needer->dependsOn(*mysql, &cs));
}

// Legacy members can be installed yet are passed over when the selection is worked out. The steps
// go from no selection, to one made only in a change set, to one made in the component's own
// request.
TEST(CdRadioGroupChoice, SelectionSkipsLegacyMembers) {
    ProductFixture p("prodA");
    auto old = component(p, "old", M_UTD);
    old->setLegacy(true);
    auto a = component(p, "a");
    auto b = component(p, "b");
    auto g = radio(p, "g", {old, a, b}, "b");

    // The installed legacy member is never the selection.
    EXPECT_EQ(g->getSelected(), nullptr);
    EXPECT_FALSE(g->isAnySelected());
    EXPECT_EQ(g->getStatusMark(), ' ');
    // With nothing selected the named default is returned, so callers get a member even though
    // getSelected gives null.
    EXPECT_EQ(g->getSelectedOrDefault(), b.get());

    ComponentsChangeset cs;
    cs.mark(a.get(), REQ_INSTALL);
    EXPECT_EQ(g->getSelected(&cs), a.get());
    EXPECT_EQ(g->getSelectedOrDefault(&cs), a.get());
    EXPECT_EQ(g->getStatusMark(), ' ');  // the mark reads the components' own state
    // Storing the request in the component itself is what changes the group's mark; the change set
    // entry made earlier did not.
    setRequest(*a, REQ_INSTALL);
    EXPECT_EQ(g->getStatusMark(), '*');
    EXPECT_EQ(a->getRadioGroup().get(), g.get());
}

// The named default is used if it exists and is not legacy; otherwise the first non-legacy member
// is taken. With old (legacy), b, c and the default "old", the result is b. If no such member is
// left, asking for the default is an internal error, not a null result.
TEST(CdRadioGroupChoice, DefaultFallsBackPastLegacyMembers) {
    const struct {
        const char* label;
        std::vector<std::pair<const char*, bool>> members;  // name, legacy
        const char* defaultName;
        const char* expected;  // null: internal error
    } cases[] = {
        {"named default", {{"a", false}, {"b", false}}, "b", "b"},
        {"no default name", {{"a", false}, {"b", false}}, "", "a"},
        {"unknown default name", {{"a", false}, {"b", false}}, "zz", "a"},
        {"legacy default", {{"old", true}, {"b", false}, {"c", false}}, "old", "b"},
        {"only legacy members", {{"old", true}, {"older", true}}, "old", nullptr},
        {"no members", {}, "", nullptr},
    };
    ProductFixture p("prodA");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        std::vector<std::shared_ptr<CdComponent>> members;
        for (const auto& m : k.members) {
            members.push_back(component(p, m.first));
            members.back()->setLegacy(m.second);
        }
        auto g = radio(p, "g", members, k.defaultName);
        if (k.expected) {
            EXPECT_EQ(g->getDefault()->getName(), k.expected);
        } else {
            EXPECT_TRUE(isInternal(caught([&] { g->getDefault(); })));
            // With nothing selected this call has to fall back to the default, so it must fail in
            // the same way.
            EXPECT_TRUE(isInternal(caught([&] { g->getSelectedOrDefault(); })));
        }
    }
}

// Pruning keeps the installed member and those it may switch to. It does nothing when no rules are
// declared or no member is installed.
TEST(CdRadioGroupSwitches, DropsMembersTheInstalledOneMayNotBecome) {
    const struct {
        const char* label;
        // Kept apart from the rule list because an empty list means two things: undeclared rules
        // allow every switch, while declared but empty rules allow none.
        bool declared;
        // Pairs of from and to, read in one direction. In the last row b is installed, so {b, c}
        // keeps c, but {a, b} does not let b become a, and a is dropped.
        std::vector<std::pair<std::string, std::string>> rules;
        const char* installed;  // member name, or "" for none
        std::vector<std::string> kept;
    } cases[] = {
        {"no rules declared", false, {}, "b", {"a", "b", "c"}},
        {"declared, none given", true, {}, "b", {"b"}},
        {"nothing installed", true, {}, "", {"a", "b", "c"}},
        {"every switch allowed", true, {{"b", "a"}, {"b", "c"}}, "b", {"a", "b", "c"}},
        {"one switch allowed", true, {{"b", "c"}, {"a", "b"}}, "b", {"b", "c"}},
    };
    ProductFixture p("prodA");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        std::vector<std::shared_ptr<CdComponent>> members;
        for (const char* name : {"a", "b", "c"})
            members.push_back(component(p, name, name == std::string(k.installed) ? M_UTD : M_INS));
        auto g = radio(p, "g", members);
        // The flag is set separately from adding rules, so the "declared, none given" row can be
        // expressed at all.
        g->setHasSwitchRules(k.declared);
        for (const auto& r : k.rules) g->addSwitch(r.first, r.second);

        g->drop_not_allowed_switches();
        // Names are collected after pruning and in member order, so the comparison also checks
        // that the survivors keep their order.
        std::vector<std::string> kept;
        for (const auto& m : g->getMembers()) kept.push_back(m->getName());
        EXPECT_EQ(kept, k.kept);
        // Dropped members are still alive here (the test holds them) and no
        // longer point at the group.
        for (const auto& m : members)
            EXPECT_EQ(m->getRadioGroup().get() == g.get(),
                      std::find(kept.begin(), kept.end(), m->getName()) != kept.end());
    }
}

// An upgradable member counts as installed here too, so a is the starting point. The rule a to c
// leaves b as the one member to erase.
TEST(CdRadioGroupSwitches, LogsTheDecisions) {
    ProductFixture p("prodA");
    auto a = component(p, "a", M_UPG);
    auto b = component(p, "b");
    auto c = component(p, "c");
    auto g = radio(p, "g", {a, b, c});
    g->setHasSwitchRules(true);
    g->addSwitch("a", "c");
    LogCapture log;
    g->drop_not_allowed_switches();
    const std::string text = log.text();
    for (const char* line : {"DEBUG: drop_not_allowed_switches: from=a", "DEBUG: drop_not_allowed_switches: to=b",
                             "DEBUG: drop_not_allowed_switches: allowed=false",
                             "DEBUG: drop_not_allowed_switches: to=c",
                             "DEBUG: drop_not_allowed_switches: allowed=true"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // The log prints the component's address, which differs between runs, so a pattern is used in
    // place of a fixed string.
    EXPECT_TRUE(std::regex_search(text, std::regex("drop_not_allowed_switches: erase component 0x[0-9a-f]+ b\n")))
        << text;
    // The allowed member must not be reported as erased; the "allowed=true" line alone would not
    // prove that.
    EXPECT_FALSE(std::regex_search(text, std::regex("erase component 0x[0-9a-f]+ c\n")));
}

// A member's link to its group does not own it. When the last outside holder goes at the end of
// the inner block, the group is destroyed, its destructor logs, and the member's link reads as
// empty.
TEST(CdRadioGroupLifetime, MembersForgetAGroupThatIsGone) {
    ProductFixture p("prodA");
    auto m = component(p, "m");
    LogCapture log;
    {
        auto g = radio(p, "g", {m});
        EXPECT_TRUE(m->getRadioGroup());
    }
    EXPECT_FALSE(m->getRadioGroup());
    EXPECT_TRUE(log.has("DEBUG: ~CdRadioGroup: g (0x"));
    // A required group on a component without one is the checked pointer's
    // error, not a crash.
    const error e = caught([&] { m->getRadioGroup()->getName(); });
    EXPECT_NE(e.message().find("Try of use NULL pointer: "), std::string::npos);
}

// Equal child marks pass through unchanged, differing ones merge into '.', and no children give a
// blank. For example '*' with '*' gives '*', but '=' with '*' gives '.'. A nested sub-group
// contributes its own merged mark, so the rule works level by level.
TEST(CdSubGroupMark, MergesTheChildrenMarks) {
    ProductFixture p("prodA");
    auto current = component(p, "cur", M_UTD);
    auto chosen = component(p, "new", M_INS, REQ_INSTALL);
    auto chosen2 = component(p, "new2", M_INS, REQ_INSTALL);
    EXPECT_EQ(sub(p, "s", {})->getStatusMark(), ' ');
    EXPECT_TRUE(sub(p, "s", {})->empty());
    EXPECT_EQ(sub(p, "s", {chosen, chosen2})->getStatusMark(), '*');
    EXPECT_EQ(sub(p, "s", {current, chosen})->getStatusMark(), '.');
    EXPECT_EQ(sub(p, "s", {sub(p, "inner", {current})})->getStatusMark(), '=');
}

// A group finds its product name through its build's release. An empty radio group still answers,
// because the name does not come from its members.
TEST(CdGroupNames, ProductAndDescription) {
    ProductFixture p("prodA");
    auto g = radio(p, "g", {});
    EXPECT_EQ(g->getProductName(), "prodA");
    EXPECT_EQ(g->getDescription(), "g group");
    EXPECT_TRUE(g->empty());
    // A build that lost its release is a programming error.
    auto orphan = std::make_shared<Build>(std::shared_ptr<Release>(), "Linux", "Debian", "12", "x86_64", "", "",
                                          "b.inf3", "");
    // Building the group on such a build is accepted; the internal error comes only when the
    // product name is requested, which is why just that call is wrapped.
    CdSubGroup s("s", "d", orphan);
    EXPECT_TRUE(isInternal(caught([&] { s.getProductName(); })));
}

}  // namespace

// The change set: what an entry says will happen to a component, its lists
// and dump, and the two ways a selection is written into it (by name over
// the tree, and a page of nodes at once).
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/Messages.h"
#include "installer/components/MarkRequestMode.h"
#include "unit/components/components_support.h"

using namespace comptest;

namespace {

// Short names for the install modes keep the tables below readable. The enum is unscoped, so its
// values convert to the plain int fields that hold a mode there.
enum { M_INS = CdComponent::MODE_INSTALL, M_UPG = CdComponent::MODE_UPGRADE, M_UTD = CdComponent::MODE_UP2DATE,
       M_ERR = CdComponent::MODE_ERROR };

// isMarkedForInstall, isMarkedForRemove (respecting denial), willBeInstalled,
// willBeInstalledNew, willBeInstalledOlder, willBeNotInstalled
std::string answers(const ComponentsChangeset& cs, const CdComponent* c) {
    // Each query adds one digit, so "001010" reads: no to both marks, will be installed, not as
    // the new version, as the older one, and not "will be not installed".
    std::string s;
    // The braced list is built from left to right before the first pass of the loop. The order of
    // the calls therefore fixes the order of the digits, and changing it would change the meaning
    // of each expected string in the tests.
    for (bool b : {cs.isMarkedForInstall(c), cs.isMarkedForRemove(c, true), cs.willBeInstalled(c),
                   cs.willBeInstalledNew(c), cs.willBeInstalledOlder(c), cs.willBeNotInstalled(c)})
        s += b ? '1' : '0';
    return s;
}

// Crosses the four request modes with four install modes. Leaving an upgradable component gives
// "001010": unmarked, but present in its older version. Installing one in error mode gives
// "100000": the mark is there, yet it counts neither as going to be installed nor as going to be
// absent.
TEST(ChangesetQueries, EntryAnswersByInstallMode) {
    const struct {
        request_mode_t entry;
        int mode;
        // Six digits in the order of the queries in answers().
        const char* expected;
    } cases[] = {
        // An unspecified entry says nothing will happen either way.
        {REQ_UNSPECIFIED, M_INS, "000000"}, {REQ_UNSPECIFIED, M_UPG, "000000"},
        {REQ_UNSPECIFIED, M_UTD, "000000"}, {REQ_UNSPECIFIED, M_ERR, "000000"},
        {REQ_LEAVE, M_INS, "000001"},       {REQ_LEAVE, M_UPG, "001010"},
        {REQ_LEAVE, M_UTD, "001100"},       {REQ_LEAVE, M_ERR, "000001"},
        {REQ_INSTALL, M_INS, "101100"},     {REQ_INSTALL, M_UPG, "101100"},
        {REQ_INSTALL, M_UTD, "101100"},     {REQ_INSTALL, M_ERR, "100000"},
        {REQ_REMOVE, M_INS, "010001"},      {REQ_REMOVE, M_UPG, "010001"},
        {REQ_REMOVE, M_UTD, "010001"},      {REQ_REMOVE, M_ERR, "010001"},
    };
    ProductFixture p("prodA");
    for (const auto& k : cases) {
        // The component's own request points the other way, so an answer
        // taken from it instead of the entry shows.
        auto c = component(p, "c", k.mode, k.entry == REQ_INSTALL ? REQ_REMOVE : REQ_INSTALL);
        // A fresh change set for each row keeps an entry of one row from answering for the next.
        ComponentsChangeset cs;
        cs.mark(c.get(), k.entry);
        // The rows carry no label, so the message names the entry and the mode. The digits alone
        // could not tell which row failed, since several rows expect the same string.
        EXPECT_EQ(answers(cs, c.get()), k.expected)
            << request_mode_name(k.entry) << " on mode " << k.mode;
    }
}

// In the table above, REQ_LEAVE on an up-to-date component reads "001100". The micro update flag
// moves the fourth digit to the fifth, giving "001010", although the install mode itself is
// unchanged.
TEST(ChangesetQueries, MicroUpdateReadsAsOlderVersion) {
    ProductFixture p("prodA");
    auto c = component(p, "c", M_UTD);
    c->setMicroUpdateAvailable();
    ComponentsChangeset cs;
    cs.mark(c.get(), REQ_LEAVE);
    EXPECT_EQ(answers(cs, c.get()), "001010");
}

// The second argument of isMarkedForRemove decides whether a denial counts. The entry stays
// REQ_REMOVE throughout the test; what changes the answer halfway is the explicit name.
TEST(ChangesetQueries, DenialOfImplicitRemovalYieldsToTheUsersName) {
    ProductFixture p("prodA");
    auto c = component(p, "mail", M_UTD);
    c->setDenyImplicitRemoval(true);
    ComponentsChangeset cs;
    cs.mark(c.get(), REQ_REMOVE);
    EXPECT_FALSE(cs.isMarkedForRemove(c.get(), true));
    EXPECT_TRUE(cs.isMarkedForRemove(c.get(), false));
    // The list holds the component pointers themselves, so this compares identity and not names.
    EXPECT_EQ(cs.getDeniedRemovals(), (std::vector<const CdComponent*>{c.get()}));
    // Explicitness is recorded by name, without touching the entry. The same query that was false
    // above now yields true, and the component leaves the list of denied removals.
    cs.addExplicit("mail");
    EXPECT_TRUE(cs.isMarkedForRemove(c.get(), true));
    EXPECT_TRUE(cs.getDeniedRemovals().empty());
}

// Null is an ordinary "no" for the two lookups of explicit and conflicting names, while the
// queries about installation treat it as an internal error.
TEST(ChangesetQueries, PreconditionsAreInternalErrors) {
    ComponentsChangeset cs;
    EXPECT_FALSE(cs.isExplicit(nullptr));
    EXPECT_FALSE(cs.isConflicting(nullptr));
    EXPECT_TRUE(isInternal(caught([&] { cs.willBeInstalled(nullptr); })));
    EXPECT_TRUE(isInternal(caught([&] { cs.isMarkedForInstall(nullptr); })));
    ProductFixture p("prodA");
    // This pointer is valid and gets an entry on the next line, which leaves the unchecked install
    // mode as the thing under test. willBeNotInstalled needs that mode and must refuse to answer
    // without it.
    auto unchecked = component(p, "c", CdComponent::NOT_CHECKED);
    cs.mark(unchecked.get(), REQ_UNSPECIFIED);
    EXPECT_TRUE(isInternal(caught([&] { cs.willBeNotInstalled(unchecked.get()); })));
    EXPECT_FALSE(cs.isMarkedForInstall(unchecked.get()));  // reads no install mode
}

// Covers the dump for an empty set, for entries with their marks and suffixes, and for an entry
// written twice.
TEST(ChangesetText, DumpShowsMarksExplicitAndConflicts) {
    ProductFixture p("prodA");
    auto comp1 = component(p, "comp1");
    auto comp2 = component(p, "comp2");
    auto comp3 = component(p, "comp3");
    ComponentsChangeset cs;
    std::ostringstream empty;
    empty << cs;
    // With no entries a single space stands between the brackets, and the legend is printed all
    // the same.
    EXPECT_EQ(empty.str(), "ComponentsChangeset[ ] (! is explicit, = is leave, + is install, ~ is remove)");

    // Entries come out in the components' creation order, not in the order
    // they were written.
    cs.mark(comp3.get(), REQ_UNSPECIFIED);
    cs.mark(comp2.get(), REQ_LEAVE);
    // The third argument makes the entry explicit, which the dump shows as "!" before the mode
    // mark.
    cs.mark(comp1.get(), REQ_INSTALL, true);
    // A conflict is recorded by name, not by component, and shows as a suffix after the entry.
    cs.addConflicting("comp2");
    // The second mark replaces the unspecified entry made first, so comp3 appears once, with "~".
    cs.mark(comp3.get(), REQ_REMOVE);
    std::ostringstream text;
    text << cs;
    EXPECT_EQ(text.str(),
              "ComponentsChangeset[ !+prodA/comp1, =prodA/comp2 (conflict), ~prodA/comp3 ] "
              "(! is explicit, = is leave, + is install, ~ is remove)");

    // The same text reaches the log.
    LogCapture log;
    // The capture is set up before this write so that the text falls into it. The check below
    // looks for a piece of the line, so whatever the log puts around it does not matter.
    Log(2) << cs;
    EXPECT_TRUE(log.has("!+prodA/comp1, =prodA/comp2 (conflict)"));
}

// Pins the numeric values of the modes as well as their names. The values 4 and -1 lie just
// outside the range 0 to 3 on either side and must fall back to "REQ_UNKNOWN". Their mark '?' is
// the same as that of the unspecified mode, so the mark alone does not tell them apart.
TEST(ChangesetText, ModeNamesAndMarks) {
    const struct {
        int mode;
        const char* name;
        char mark;
    } cases[] = {{0, "REQ_UNSPECIFIED", '?'}, {1, "REQ_LEAVE", '='}, {2, "REQ_INSTALL", '+'},
                 {3, "REQ_REMOVE", '~'},      {4, "REQ_UNKNOWN", '?'}, {-1, "REQ_UNKNOWN", '?'}};
    for (const auto& k : cases) {
        EXPECT_STREQ(request_mode_name(k.mode), k.name);
        EXPECT_EQ(request_mode_mark(k.mode), k.mark);
    }
}

// Two products share the name "web" here, which shows that the lists work on names and keep
// duplicates. An implicit list is the full list less the explicit names.
TEST(ChangesetLists, NamesImplicitListsAndConflicts) {
    ProductFixture p("prodA");
    ProductFixture q("prodB");
    auto web = component(p, "web");
    auto webB = component(q, "web");  // same name, other product
    auto dns = component(p, "dns", M_UTD);
    auto mail = component(p, "mail", M_UTD);
    auto ftp = component(p, "ftp", M_UPG);
    ComponentsChangeset cs;
    // The explicit flag is kept under the name "web", so the entry of the other product counts as
    // explicit too, although it is marked without the flag below.
    cs.mark(web.get(), REQ_INSTALL, true);
    cs.mark(webB.get(), REQ_INSTALL);
    cs.mark(mail.get(), REQ_REMOVE);
    cs.mark(dns.get(), REQ_REMOVE, true);
    cs.mark(ftp.get(), REQ_LEAVE);
    cs.addConflicting("mail");
    cs.addConflicting("ftp");

    EXPECT_EQ(cs.getInstalls(), (std::vector<std::string>{"web", "web"}));
    // mail was marked before dns, so the list does not follow the order of writing.
    EXPECT_EQ(cs.getRemovals(), (std::vector<std::string>{"dns", "mail"}));
    EXPECT_EQ(cs.getLeaves(), (std::vector<std::string>{"ftp"}));
    EXPECT_TRUE(cs.getNames(REQ_UNSPECIFIED).empty());
    // One explicit "web" takes away one of the two equal names.
    EXPECT_EQ(cs.getImplicitInstalls(), (std::vector<std::string>{"web"}));
    // dns was marked explicitly and drops out, which leaves mail.
    EXPECT_EQ(cs.getImplicitRemovals(), (std::vector<std::string>{"mail"}));
    EXPECT_EQ(cs.getImplicitLeaves(), (std::vector<std::string>{"ftp"}));
    // The names were added as mail, then ftp, and come back in alphabetical order.
    EXPECT_EQ(cs.getConflicts(), (std::vector<std::string>{"ftp", "mail"}));
    // Names are shared across products.
    EXPECT_TRUE(cs.isExplicit(webB.get()));
    EXPECT_TRUE(cs.hasImplicitChanges());

    // Every install explicit: the removals and leaves decide.
    ComponentsChangeset only;
    // With a single explicit install there is nothing implicit to report. The leave added
    // afterwards is enough to turn hasImplicitChanges to true.
    only.mark(web.get(), REQ_INSTALL, true);
    EXPECT_TRUE(only.getImplicitInstalls().empty());
    EXPECT_FALSE(only.hasImplicitChanges());
    only.mark(ftp.get(), REQ_LEAVE);
    EXPECT_TRUE(only.hasImplicitChanges());
}

// A small tree: component a, radio group db [mysql (installed), pgsql],
// sub group extras [b, hidden h], and component base of product prodB.
struct Tree {
    // Members are initialised in the order they are declared: the products must stand before the
    // components made from them, and the components before the radio group that takes them as
    // members.
    ProductFixture p{"prodA"};
    ProductFixture q{"prodB"};
    std::shared_ptr<CdComponent> a = component(p, "a");
    std::shared_ptr<CdComponent> mysql = component(p, "mysql", M_UTD);
    std::shared_ptr<CdComponent> pgsql = component(p, "pgsql");
    std::shared_ptr<CdComponent> b = component(p, "b");
    std::shared_ptr<CdComponent> h = component(p, "h");
    // Named "a" like the component of prodA, so a search by name has to choose between the
    // products.
    std::shared_ptr<CdComponent> base = component(q, "a");
    // The last argument makes pgsql the default member, which matters once mysql is no longer the
    // selection.
    std::shared_ptr<CdRadioGroup> db = radio(p, "db", {mysql, pgsql}, "pgsql");
    ComponentManager cm;

    Tree() {
        h->setHidden(true);
        // prodA's "a" goes in before prodB's, so a walk meets it first. The test of marking
        // without a product filter depends on this order.
        cm.addNode(a);
        cm.addNode(sub(p, "extras", {b, h}));
        cm.addNode(base);
        cm.addNode(db);
    }
};

// The visitor marks nodes while the manager walks the tree, and names that matched nothing are
// reported in the end. With the last argument false that report is a warning in the log and no
// error.
TEST(MarkComponentsByName, MarksEachNameOnceAndReportsTheRest) {
    Tree t;
    LogCapture log;
    ComponentsChangeset cs;
    ComponentsChangeset::MarkComponentsByName byName(&cs, "", {"b", "a", "b", "zz", "yy"}, REQ_INSTALL, true,
                                                    false);
    t.cm.accept(byName);
    std::ostringstream text;
    text << cs;
    // "a" is taken by the first node of that name, prodA's.
    EXPECT_EQ(text.str(),
              "ComponentsChangeset[ !+prodA/a, !+prodA/b ] (! is explicit, = is leave, + is install, ~ is remove)");
    // The names come out as 'yy' 'zz' although they were passed the other way round. The second
    // "b" of the request is not reported as missing.
    EXPECT_TRUE(log.has("Warning: the following component(s) were not found:  'yy' 'zz'\n")) << log.text();
}

// With the filter prodB, "a" matches the component of that product, while "b" exists only in prodA
// and counts as not found. Strict mode adds an error to the logged warning.
TEST(MarkComponentsByName, ProductFilterAndStrictError) {
    Tree t;
    LogCapture log;
    ComponentsChangeset cs;
    ComponentsChangeset::MarkComponentsByName byName(&cs, "prodB", {"a", "b", "b"}, REQ_REMOVE, false, true);
    const error e = caught([&] { t.cm.accept(byName); });
    // The marks made before the error stay in the change set, so a caller that catches it must not
    // take the set for unchanged.
    EXPECT_EQ(cs.getRequestMode(t.base.get()), REQ_REMOVE);
    EXPECT_EQ(cs.getRequestMode(t.a.get()), REQ_UNSPECIFIED);
    EXPECT_FALSE(cs.isExplicit(t.base.get()));
    // "b" was asked for twice and is reported once.
    EXPECT_TRUE(log.has("Warning: the following component(s) were not found in product prodB:  'b'\n"))
        << log.text();
    EXPECT_EQ(classOf(e), "2/1/1/2");
    EXPECT_EQ(e.message(),
              "The following component(s) were not found in the product 'prodB': b. "
              "Use the 'list' command to check the names of available components.\n");

    // Without a product filter the message has another wording, and it joins several missing names
    // with commas.
    ComponentsChangeset all;
    ComponentsChangeset::MarkComponentsByName anyProduct(&all, "", {"x", "y"}, REQ_INSTALL, false, true);
    EXPECT_EQ(caught([&] { t.cm.accept(anyProduct); }).message(),
              "The following product component(s) were not found: x, y. "
              "Use the 'list' command to check the names of available components.\n");
}

// A radio group can be named in place of its members. Installing has to settle on one of them,
// while removing and leaving apply to all.
TEST(MarkComponentsByName, RadioGroupsByName) {
    const struct {
        const char* label;
        request_mode_t mode;
        const char* expected;
    } cases[] = {
        {"install takes the selected member", REQ_INSTALL, "+prodA/mysql"},
        {"remove takes every member", REQ_REMOVE, "~prodA/mysql, ~prodA/pgsql"},
        {"leave takes every member", REQ_LEAVE, "=prodA/mysql, =prodA/pgsql"},
        {"unspecified takes none", REQ_UNSPECIFIED, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        // A new tree for each row starts from the same selection, with mysql installed.
        Tree t;
        ComponentsChangeset cs;
        ComponentsChangeset::MarkComponentsByName byName(&cs, "prodA", {"db"}, k.mode, false, true);
        t.cm.accept(byName);
        std::ostringstream text;
        text << cs;
        // The extra space is added only when entries are expected. For the last row the pieces
        // join to "ComponentsChangeset[ ]", the same text as for an empty set.
        EXPECT_EQ(text.str(), std::string("ComponentsChangeset[") + (*k.expected ? " " : "") + k.expected +
                                  " ] (! is explicit, = is leave, + is install, ~ is remove)");
    }

    // Without a selection the default member is taken; a member named like
    // its group is passed over because the group took the name first.
    Tree t;
    // A request to remove mysql takes away the group's selection, so the install below falls to
    // the default, pgsql.
    setRequest(*t.mysql, REQ_REMOVE);
    auto twin = component(t.p, "web");
    auto other = component(t.p, "nginx");
    auto webGroup = radio(t.p, "web", {other, twin}, "nginx");
    t.cm.addNode(webGroup);
    ComponentsChangeset cs;
    // Strict mode is on, so a name left without a match would throw out of the walk and fail the
    // test.
    ComponentsChangeset::MarkComponentsByName byName(&cs, "", {"db", "web"}, REQ_INSTALL, false, true);
    t.cm.accept(byName);
    EXPECT_EQ(cs.getRequestMode(t.pgsql.get()), REQ_INSTALL);
    EXPECT_EQ(cs.getRequestMode(other.get()), REQ_INSTALL);
    EXPECT_FALSE(cs.hasEntry(twin.get()));
}

// Unlike the marking by name, this works directly on a list of nodes. The fourth argument turns on
// the filter for hidden components, the fifth makes the entries explicit.
TEST(MarkRequestModeOp, PageSelectAllAndDeselectAll) {
    Tree t;
    ComponentsChangeset cs;
    MarkRequestMode(&cs, "prodA", REQ_INSTALL, true, true).apply(t.cm.getRoots());
    std::ostringstream text;
    text << cs;
    // mysql is installed and current: the group already has its choice, so
    // nothing is written for it; the hidden h is left out; prodB is skipped.
    EXPECT_EQ(text.str(),
              "ComponentsChangeset[ !+prodA/a, !+prodA/b ] (! is explicit, = is leave, + is install, ~ is remove)");

    ComponentsChangeset off;
    MarkRequestMode(&off, "", REQ_LEAVE, false, false).apply(t.cm.getRoots());
    // An empty product name takes in both products, hence "a" twice, and h appears because the
    // filter is off. Leaving applies to both members of the group.
    EXPECT_EQ(off.getLeaves(), (std::vector<std::string>{"a", "a", "b", "h", "mysql", "pgsql"}));
    EXPECT_TRUE(off.getExplicitNames().empty());
}

// The filter lets a hidden component through when two things hold: its flag for showing it once
// installed is set, and it is installed, whether current or upgradable. The first two rows each
// lack one of them.
TEST(MarkRequestModeOp, HiddenComponentsShownOnceInstalled) {
    const struct {
        bool showInstalled;
        int mode;
        bool marked;
    } cases[] = {
        {false, M_UTD, false}, {true, M_INS, false}, {true, M_UPG, true}, {true, M_UTD, true},
    };
    ProductFixture p("prodA");
    for (const auto& k : cases) {
        auto h = component(p, "h", k.mode);
        h->setHidden(true);
        h->setShowInstalledHidden(k.showInstalled);
        CdCompNodes page = {h};
        ComponentsChangeset filtered, unfiltered;
        MarkRequestMode(&filtered, "", REQ_REMOVE, true, false).apply(page);
        MarkRequestMode(&unfiltered, "", REQ_REMOVE, false, false).apply(page);
        EXPECT_EQ(filtered.hasEntry(h.get()), k.marked) << k.showInstalled << " " << k.mode;
        // With the filter off the same component is marked in each row, so a missing entry above
        // comes from the filter.
        EXPECT_TRUE(unfiltered.hasEntry(h.get()));
    }
}

// The remove request leaves the group without a selection, so the page install takes the default
// member, as the marking by name does.
TEST(MarkRequestModeOp, RadioGroupInstallPicksOneMember) {
    Tree t;
    setRequest(*t.mysql, REQ_REMOVE);
    CdCompNodes page = {t.db};
    ComponentsChangeset cs;
    MarkRequestMode(&cs, "", REQ_INSTALL, false, false).apply(page);
    EXPECT_EQ(cs.getInstalls(), (std::vector<std::string>{"pgsql"}));

    // A null node stops the marking with an internal error; what came
    // before stays.
    CdCompNodes broken = {t.a, nullptr, t.b};
    ComponentsChangeset partial;
    // The entry for a is written before the null is reached, and b after it is never marked.
    EXPECT_TRUE(isInternal(caught([&] { MarkRequestMode(&partial, "", REQ_INSTALL, false, false).apply(broken); })));
    EXPECT_EQ(partial.getInstalls(), (std::vector<std::string>{"a"}));

    // The page is valid here, so the error is about the missing change set.
    const error e = caught([&] { MarkRequestMode(nullptr, "", REQ_INSTALL, false, false).apply(page); });
    EXPECT_NE(e.message().find("Try of use NULL pointer: "), std::string::npos);
}

}  // namespace

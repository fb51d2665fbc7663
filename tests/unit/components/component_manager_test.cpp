// The component manager: the walk, the base component, the small queries,
// the pending changes, the additional packages, the tree edits and who keeps
// the components alive.
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/Messages.h"
#include "common/packages/Package.h"
#include "unit/components/components_support.h"

using namespace comptest;

namespace {

// The unnamed namespace keeps this enum local to the test source, so another source can declare
// the same short names.
enum { M_INS = CdComponent::MODE_INSTALL, M_UPG = CdComponent::MODE_UPGRADE, M_UTD = CdComponent::MODE_UP2DATE,
       M_ERR = CdComponent::MODE_ERROR };

// Lists the top level of the tree only, in order. The casts are needed because the roots are held
// as plain nodes, and the name is read from the component or group type. The cast to CdGroup
// covers radio groups and sub groups alike. A node of another kind is skipped.
std::vector<std::string> rootNames(const ComponentManager& cm) {
    std::vector<std::string> names;
    for (const auto& node : cm.getRoots()) {
        if (auto c = dynamic_cast<CdComponent*>(node.get()))
            names.push_back(c->getName());
        else if (auto g = dynamic_cast<CdGroup*>(node.get()))
            names.push_back(g->getName());
    }
    return names;
}

// Children are visited between the enter and leave calls of their group, to any depth used here,
// and roots follow the order in which they were added.
TEST(ComponentManagerWalk, VisitsInTreeOrder) {
    ProductFixture p("prodA");
    ComponentManager cm;
    // An empty manager still makes the closing call, so a visitor can rely on it for its final
    // work.
    EXPECT_EQ(walk(cm), (std::vector<std::string>{"finish"}));

    auto m1 = component(p, "m1");
    m1->setLegacy(true);  // legacy members are walked all the same
    cm.addNode(component(p, "a"));
    cm.addNode(radio(p, "g", {m1, component(p, "m2")}));
    cm.addNode(sub(p, "s", {component(p, "b"), sub(p, "inner", {component(p, "c")})}));
    // A group without members still gives its pair of enter and leave calls.
    cm.addNode(radio(p, "empty", {}));
    EXPECT_EQ(walk(cm), (std::vector<std::string>{"visit a", "enter g", "visit m1", "visit m2", "leave g",
                                                  "enter s", "visit b", "enter inner", "visit c", "leave inner",
                                                  "leave s", "enter empty", "leave empty", "finish"}));
}

// An error raised during a walk ends it at once and passes out of accept, whether it comes from
// the walk itself or from the visitor.
TEST(ComponentManagerWalk, ForeignNodesAndVisitorErrorsStopTheWalk) {
    // Derives straight from the node type, so it is neither a component nor a group and the walk
    // has no visitor call for it. The overrides merely make it possible to create one.
    struct Stranger : CdCompNode {
        char getStatusMark() const override { return ' '; }
        std::string getDescription() const override { return ""; }
        std::string getProductName() const override { return ""; }
    };
    ProductFixture p("prodA");
    ComponentManager cm;
    cm.addNode(component(p, "a"));
    cm.addNode(std::make_shared<Stranger>());
    Recorder r;
    EXPECT_TRUE(isInternal(caught([&] { cm.accept(r); })));
    // The component before the foreign node was visited. There is no "finish", so a visitor cannot
    // count on its closing call after an error.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"visit a"}));
    EXPECT_TRUE(isInternal(caught([&] { cm.addNode(nullptr); })));

    // A marking refused inside a walk reaches the caller as it is.
    ComponentManager unavailable;
    unavailable.addNode(component(p, "gone", M_ERR));
    // markForInstall throws for a component in error mode, which puts the error inside the
    // visitor's own call.
    struct Installer : ComponentManager::Visitor {
        void visit(CdComponent& c) override { c.markForInstall(); }
    } installer;
    EXPECT_EQ(caught([&] { unavailable.accept(installer); }).message(),
              "The component prodA/gone is not available.\n");
}

// The search goes over the roots, optionally limited to one product: a root named "base" wins,
// otherwise the first root is taken.
TEST(ComponentManagerBase, PrefersARootNamedBase) {
    ProductFixture p("P");
    ProductFixture q("Q");
    ProductFixture r("R");
    ComponentManager cm;
    // A manager without nodes gives an ordinary error with a message for the user, unlike the
    // internal error for an unknown product at the end of the test.
    const error empty = caught([&] { cm.getBaseComponent(); });
    EXPECT_EQ(classOf(empty), "3/1/1/3");
    EXPECT_EQ(empty.message(), msg(msgkey::err_binf3_nocomps2) + "\n");

    auto x = component(p, "x");
    auto qBase = component(q, "base");
    auto pBaseInGroup = component(p, "base");
    // This "base" is added first, so a search that went into sub groups would find it before the
    // others.
    cm.addNode(sub(p, "s", {pBaseInGroup}));
    cm.addNode(x);
    cm.addNode(qBase);
    // qBase is the last root and still wins over x, which stands before it, because the name
    // counts more than the position.
    EXPECT_EQ(cm.getBaseComponent(), qBase.get());
    EXPECT_EQ(cm.getBaseComponent("Q"), qBase.get());
    // Only roots count: the "base" inside the sub group is not P's base.
    EXPECT_EQ(cm.getBaseComponent("P"), x.get());
    // The tree has nodes, but none of product R.
    const error none = caught([&] { cm.getBaseComponent("R"); });
    EXPECT_TRUE(isInternal(none));
    // The text of an internal error names the source it was raised in. Only part of the path is
    // compared.
    EXPECT_NE(none.message().find("installer/components/ComponentManager"), std::string::npos);
}

// When the build does not support uninstalling, the base component is requested for installation
// and becomes required. With uninstall support it is left as it was.
TEST(ComponentManagerBase, MarkedRequiredUnlessUninstallable) {
    const struct {
        bool uninstallSupport;
        int mode;
        request_mode_t request;
        bool required;
        const char* error;
    } cases[] = {
        {false, M_INS, REQ_INSTALL, true, nullptr},
        {false, M_UTD, REQ_INSTALL, true, nullptr},
        {true, M_INS, REQ_LEAVE, false, nullptr},
        {false, M_ERR, REQ_LEAVE, false, "The component P/base is not available.\n"},
    };
    for (const auto& k : cases) {
        ProductFixture p("P");
        // The flag belongs to the build shared by the fixture's components, so each row makes its
        // own product.
        p.build->uninstall_support = k.uninstallSupport;
        ComponentManager cm;
        auto base = component(p, "base", k.mode);
        cm.addNode(base);
        if (k.error)
            EXPECT_EQ(caught([&] { cm.markBaseComponent(); }).message(), k.error);
        else
            cm.markBaseComponent();
        // These checks also run after the error row. There the request is still REQ_LEAVE and the
        // component is not required, so a refused marking leaves nothing half done.
        EXPECT_EQ(base->getRequestMode(), k.request);
        EXPECT_EQ(base->isRequired(), k.required);
    }
}

// The tree grows step by step, and each check depends on the requests and flags set before it.
TEST(ComponentManagerQueries, SelectionAndInstalledState) {
    ProductFixture p("P");
    ProductFixture bare("");
    ComponentManager cm;
    EXPECT_FALSE(cm.isAnySelected());
    // With no components nothing contradicts "all installed", so the answer is true.
    EXPECT_TRUE(cm.isAllInstalled());

    auto a = component(p, "a", M_UTD);
    auto b = component(p, "b", M_UTD);
    cm.addNode(a);
    cm.addNode(sub(p, "s", {b}));
    EXPECT_FALSE(cm.isAnySelected());
    EXPECT_TRUE(cm.isAllInstalled());
    // b sits inside a sub group and its mode stays up to date. The pending micro update alone
    // makes the answer false, which also shows that the query looks below the roots.
    b->setMicroUpdateAvailable();
    EXPECT_FALSE(cm.isAllInstalled());

    // A request to remove counts as a selection for isAnySelected, but getSelection lists what is
    // to be installed and so stays empty.
    setRequest(*a, REQ_REMOVE);
    EXPECT_TRUE(cm.isAnySelected());
    EXPECT_TRUE(cm.getSelection().empty());

    auto c = component(p, "c", M_INS, REQ_INSTALL);
    auto d = component(bare, "d", M_INS, REQ_INSTALL);
    // Both new components name tpl-a. The result below has it once, with the names in alphabetical
    // order, and leaves out the template of b, which has no install request.
    c->getJXTemplates() = {"tpl-b", "tpl-a"};
    d->getJXTemplates() = {"tpl-a", "tpl-c"};
    b->getJXTemplates() = {"tpl-z"};  // not to be installed
    cm.addNode(radio(p, "g", {c}));
    cm.addNode(d);
    // A product with an empty name gives no prefix and no slash, so the second entry is plain "d".
    EXPECT_EQ(cm.getSelection(), (std::vector<std::string>{"P/c", "d"}));
    EXPECT_EQ(cm.getJXTemplListToInstall(), (std::vector<std::string>{"tpl-a", "tpl-b", "tpl-c"}));
    EXPECT_TRUE(cm.isSelectedFromRelease(p.release.get()));
    EXPECT_TRUE(cm.isSelectedFromRelease(bare.release.get()));
    // No component of this product was added to the manager.
    ProductFixture other("O");
    EXPECT_FALSE(cm.isSelectedFromRelease(other.release.get()));
}

// Turns the requests held by the components into change set entries, but only where something
// would really happen. Of the seven components three remain: an install, an upgrade and a removal.
TEST(ComponentManagerQueries, CurrentChangesAreTheComponentsOwnPendingChanges) {
    ProductFixture p("P");
    ComponentManager cm;
    cm.addNode(component(p, "new", M_INS, REQ_INSTALL));
    cm.addNode(component(p, "upgrade", M_UPG, REQ_INSTALL));
    cm.addNode(component(p, "current", M_UTD, REQ_INSTALL));  // nothing to do
    cm.addNode(component(p, "gone", M_UTD, REQ_REMOVE));
    cm.addNode(component(p, "absent", M_INS, REQ_REMOVE));     // nothing to remove
    cm.addNode(component(p, "broken", M_ERR, REQ_INSTALL));    // skipped
    // An upgrade is available but nobody asked for it, so no entry is written.
    cm.addNode(component(p, "kept", M_UPG));
    ComponentsChangeset cs;
    cm.getCurrentChanges(&cs);
    std::ostringstream text;
    text << cs;
    // All three entries carry "!", since a component's own request is taken over as explicit.
    EXPECT_EQ(text.str(), "ComponentsChangeset[ !+P/new, !+P/upgrade, !~P/gone ] "
                          "(! is explicit, = is leave, + is install, ~ is remove)");

    const error e = caught([&] { cm.getCurrentChanges(nullptr); });
    EXPECT_NE(e.message().find("Try of use NULL pointer: "), std::string::npos);
}

// The packages are kept as pointers in the order given, and duplicates are not merged.
TEST(ComponentManagerPackages, AdditionalPackagesForUpgradeAreLoggedAndKept) {
    ComponentManager cm;
    LogCapture log;
    // An empty list is logged too, with "(empty)" in place of the names.
    cm.markAdditionalPackagesForUpgrade({});
    EXPECT_TRUE(log.has("DEBUG ComponentManager::markAdditionalPackagesForUpgrade: (empty)\n"));

    Package one("libfoo", "1.2-3");
    Package two("bar", "0.5");
    // The architecture shows in the log as ".x86_64" after the version. The other package has none
    // set and is logged without a suffix.
    two.setArch("x86_64");
    cm.markAdditionalPackagesForUpgrade({&one, &two, &one});
    EXPECT_TRUE(log.has("DEBUG ComponentManager::markAdditionalPackagesForUpgrade: libfoo-1.2-3 bar-0.5.x86_64 "
                        "libfoo-1.2-3 \n"))
        << log.text();
    EXPECT_EQ(cm.getAdditionalPackagesForUpgrade(), (cpkgs_t{&one, &two, &one}));
    // The packages for upgrade are a list of their own and do not show up among the other
    // additional packages.
    EXPECT_TRUE(cm.getAdditionalPackages().empty());
}

// The expected orders fit a member that takes the slot of its group and then changes places with
// the first group left. In the second row m replaces g in the last slot and trades with s, giving
// c1, m, c2, s. In the first it trades with g2, and in the third no group is left to trade with.
TEST(ComponentManagerEdit, ReplaceMovesTheComponentBeforeTheFirstGroup) {
    const struct {
        const char* label;
        std::vector<std::string> before;  // "g" is the group replaced by its member m
        std::vector<std::string> after;
    } cases[] = {
        {"groups after the components", {"c1", "c2", "g", "g2"}, {"c1", "c2", "g2", "m"}},
        {"a sub group among the components", {"c1", "s", "c2", "g"}, {"c1", "m", "c2", "s"}},
        {"the only group", {"c1", "g"}, {"c1", "m"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        ProductFixture p("P");
        ComponentManager cm;
        auto m = component(p, "m");
        auto g = radio(p, "g", {m});
        // A weak pointer observes the group without keeping it alive, so the check below can tell
        // whether the tree let go of it.
        std::weak_ptr<CdRadioGroup> watch = g;
        for (const std::string& name : k.before) {
            if (name == "g")
                cm.addNode(g);
            else if (name == "g2")
                cm.addNode(radio(p, "g2", {component(p, "x"), component(p, "y")}));
            else if (name == "s")
                cm.addNode(sub(p, "s", {component(p, "z")}));
            else
                cm.addNode(component(p, name));
        }
        // Gives up the test's own reference. If it stayed, the group could not expire after the
        // replacement.
        g.reset();
        // The temporary from lock() lives until the end of this statement, so the group stays
        // valid during the call even when the tree drops it. After the statement nothing here
        // holds it.
        cm.edit_components_tree_replace(watch.lock().get(), m.get());
        EXPECT_EQ(rootNames(cm), k.after);
        // The group is gone, its member is held by the roots and no longer
        // points at it.
        EXPECT_TRUE(watch.expired());
        EXPECT_FALSE(m->getRadioGroup());
        // The position of "m" in the expected names gives the index, 3 in the first row. Comparing
        // pointers shows that the very same component moved there.
        EXPECT_EQ(cm.getRoots()[std::find(k.after.begin(), k.after.end(), "m") - k.after.begin()].get(), m.get());
    }
}

// The same edits must reach groups below the root level. The children go from a, gone, inner to a,
// inner and then to a, m.
TEST(ComponentManagerEdit, ReplaceAndRemoveInsideSubGroups) {
    ProductFixture p("P");
    ComponentManager cm;
    auto m = component(p, "m");
    auto inner = radio(p, "inner", {m});
    auto gone = radio(p, "gone", {});
    auto s = sub(p, "s", {component(p, "a"), gone, inner});
    cm.addNode(s);
    LogCapture log;
    cm.edit_components_tree_remove(gone.get());
    cm.edit_components_tree_replace(inner.get(), m.get());
    // This has to be fatal, because the next line reads the child at index 1.
    ASSERT_EQ(s->getChildren().size(), 2u);
    EXPECT_EQ(s->getChildren()[1].get(), m.get());
    const std::string text = log.text();
    // The log line contains the address of the group, which differs between runs, so a pattern is
    // matched in place of a fixed text.
    EXPECT_TRUE(std::regex_search(text, std::regex("DEBUG: find_and_edit: erase 0x[0-9a-f]+\n"))) << text;
    EXPECT_TRUE(std::regex_search(
        text, std::regex("DEBUG: find_and_edit: replace inner \\(0x[0-9a-f]+\\) with m \\(0x[0-9a-f]+\\)\n")))
        << text;
}

// The test keeps the stray group alive, so the pointers passed are valid and merely unknown to the
// tree. Both edits then log that fact and return without an error.
TEST(ComponentManagerEdit, GroupNotInTheTreeChangesNothing) {
    ProductFixture p("P");
    ComponentManager cm;
    cm.addNode(component(p, "a"));
    auto stray = radio(p, "stray", {component(p, "m")});
    LogCapture log;
    cm.edit_components_tree_remove(stray.get());
    cm.edit_components_tree_replace(stray.get(), stray->getMembers()[0].get());
    EXPECT_EQ(rootNames(cm), (std::vector<std::string>{"a"}));
    const std::string text = log.text();
    EXPECT_TRUE(std::regex_search(text, std::regex("DEBUG: edit_components_tree_remove: 0x[0-9a-f]+ not found!\n")));
    EXPECT_TRUE(
        std::regex_search(text, std::regex("DEBUG: edit_components_tree_replace: 0x[0-9a-f]+ not found!\n")));
}

// Follows two components through pruning and replacement, with weak pointers as the only
// references held outside the manager.
TEST(ComponentManagerOwnership, ComponentsLiveAsLongAsTheManager) {
    ProductFixture p("P");
    std::weak_ptr<CdComponent> dropped, kept, replaced;
    {
        ComponentManager cm;
        {
            // The shared pointers of this block end with it, so from then on the components live
            // through what the manager holds.
            auto installed = component(p, "installed", M_UTD);
            auto other = component(p, "other");
            auto g = radio(p, "g", {installed, other});
            g->setHasSwitchRules(true);  // no rules: every switch is refused
            cm.addNode(g);
            dropped = other;
            kept = installed;
        }
        // The walk prunes the group, as the installed-state stage does, and
        // the group is then replaced by its one member.
        struct Pruner : ComponentManager::Visitor {
            void enterRadioGroup(CdRadioGroup& g) override {
                // Pruning happens on entering the group, before its members are visited, so the
                // dropped member gets no visit. The installed one remains.
                g.drop_not_allowed_switches();
                group = &g;
            }
            void visit(CdComponent& c) override { members.push_back(&c); }
            CdRadioGroup* group = nullptr;
            std::vector<CdComponent*> members;
        } pruner;
        cm.accept(pruner);
        // Must be fatal, since members[0] is used further down.
        ASSERT_EQ(pruner.members.size(), 1u);
        // Change sets and lists may still hold the dropped member.
        ASSERT_FALSE(dropped.expired());
        // The dropped component lives on, but no longer points at the group it was taken from.
        EXPECT_FALSE(dropped.lock()->getRadioGroup());
        ComponentsChangeset cs;
        cs.mark(dropped.lock().get(), REQ_REMOVE);

        cm.edit_components_tree_replace(pruner.group, pruner.members[0]);
        EXPECT_EQ(rootNames(cm), (std::vector<std::string>{"installed"}));
        // One owner family: the registry's, the root's.
        EXPECT_EQ(cm.ownerOf(pruner.members[0]).get(), kept.lock().get());
        // The temporary pointers of the line above are gone by now. One still alive would raise
        // the count to 3.
        EXPECT_EQ(kept.use_count(), 2);
        replaced = kept;
        // A pruned component is out of the tree but can still be found by name.
        EXPECT_EQ(cm.findComponents("other"), (std::vector<CdComponent*>{dropped.lock().get()}));
        EXPECT_EQ(cm.findComponent("P", "installed"), kept.lock().get());
        EXPECT_EQ(cm.findComponent("Q", "installed"), nullptr);
    }
    // The end of the block destroyed the manager. If one of these were still alive, something
    // other than the manager would own the component.
    EXPECT_TRUE(dropped.expired());
    EXPECT_TRUE(kept.expired());
    EXPECT_TRUE(replaced.expired());
}

// Renames a component to a name that is already taken. Both are then found under "php", in the
// order they were added, and the old name finds nothing.
TEST(ComponentManagerOwnership, RenameKeepsTheNameIndex) {
    ProductFixture p("P");
    ComponentManager cm;
    auto first = component(p, "php");
    auto second = component(p, "php74");
    cm.addNode(first);
    cm.addNode(second);
    // The rename goes through the manager because it looks components up by name and has to move
    // the entry along with the change.
    cm.renameComponent(second.get(), "php");
    EXPECT_EQ(second->getName(), "php");
    EXPECT_EQ(cm.findComponents("php"), (std::vector<CdComponent*>{first.get(), second.get()}));
    EXPECT_TRUE(cm.findComponents("php74").empty());
}

}  // namespace

// One toggle of one component: the cycle of marks per install mode and
// uninstall flags, the refusals, the dependency error, and the confirmation
// of implicit changes (asked, declined, denied, in conflict).
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/Messages.h"
#include "installer/console/ChangeState.h"
#include "unit/components/components_support.h"

using namespace comptest;

namespace {

// Short spellings of the install modes. Being plain enumerators they convert to int, which is what
// add() and the case tables take.
enum {
    M_INS = CdComponent::MODE_INSTALL,
    M_UPG = CdComponent::MODE_UPGRADE,
    M_UTD = CdComponent::MODE_UP2DATE,
    M_ERR = CdComponent::MODE_ERROR
};

// Answers the questions from a list (yes when it runs out) and keeps what
// was shown.
class ScriptedUser : public UserQuestions {
public:
    explicit ScriptedUser(std::deque<bool> answers = {}) : answers_(std::move(answers)) {}
    void tell(const std::string& text) override { told.push_back(text); }
    bool ask(const std::string& question) override {
        // The question is kept before the answer is looked up, so it shows in asked whether the
        // list or the default answers it.
        asked.push_back(question);
        // With no answer left a stray question counts as agreed to, so a test that expects silence
        // has to check that asked is empty.
        if (answers_.empty()) return true;
        const bool a = answers_.front();
        answers_.pop_front();
        return a;
    }
    std::vector<std::string> told, asked;

private:
    std::deque<bool> answers_;
};

// One product and a manager to hold its components. Members are destroyed in reverse order, so cm
// goes before p.
struct Fixture {
    ProductFixture p{"P"};
    ComponentManager cm;
    // The defaults give a component that is not installed and has no request, whose mark is a
    // blank. Tests add relations and flags through the returned pointer after the node is in the
    // manager, so they count on these being read at the toggle and not at addNode().
    std::shared_ptr<CdComponent> add(const std::string& name, int mode = M_INS,
                                     request_mode_t request = REQ_LEAVE) {
        auto c = component(p, name, mode, request);
        cm.addNode(c);
        return c;
    }
};

// The marks of the tree's components, in order: "=X*" and so on.
std::string marks(const std::vector<std::shared_ptr<CdComponent>>& cs) {
    std::string out;
    for (const auto& c : cs) out += c->getStatusMark();
    return out;
}

// Toggles until an error; each step leaves its mark, an error "E:" and the
// class and message.
std::string cycle(Fixture& f, CdComponent& c, int toggles) {
    // The mark before the first toggle comes first, so n toggles without an error give n + 1
    // characters.
    std::string out(1, c.getStatusMark());
    for (int i = 0; i < toggles; ++i) {
        // A new user for each step, so that a question is charged to the toggle that raised it.
        ScriptedUser user;
        try {
            // The returned bool is not looked at; the mark added below shows whether the step
            // changed anything.
            toggleComponent(f.cm, &c, user);
        } catch (const error& e) {
            return out + " E:" + classOf(e) + " " + e.message();
        }
        // No expected string holds this text, so a toggle that asks or tells something fails the
        // comparison.
        if (!user.asked.empty() || !user.told.empty()) return out + " (asked)";
        out += c.getStatusMark();
    }
    return out;
}

TEST(ChangeState, CycleByRowAndUninstallFlags) {
    const struct {
        int mode;
        // Both flags must be true before 'X' can appear. For an up to date component they also
        // pick the message: with the build flag off it is "already installed", with only the
        // component flag off it is "cannot be removed".
        bool buildUninstall, componentUninstall;
        const char* expected;
    } cases[] = {
        // up to date: '=' and 'X', unless removal is not allowed
        {M_UTD, true, true, "=X=X="},
        {M_UTD, true, false, "= E:2/1/1/1 The component c description cannot be removed.\n"},
        {M_UTD, false, true, "= E:2/1/1/1 The component c description is already installed.\n"},
        {M_UTD, false, false, "= E:2/1/1/1 The component c description is already installed.\n"},
        // upgradable: ' ', 'X', '*', ' '; without removal '*' and ' ' only
        {M_UPG, true, true, " X* X"},
        {M_UPG, true, false, " * * "},
        {M_UPG, false, true, " * * "},
        {M_UPG, false, false, " * * "},
        // not installed: ' ' and '*' whatever the flags
        {M_INS, true, true, " * * "},
        {M_INS, false, false, " * * "},
        // not available: refused in every case
        {M_ERR, true, true, "! E:1/1/1/2 The component P/c is not available.\n"},
        {M_ERR, false, false, "! E:1/1/1/2 The component P/c is not available.\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.mode) + " build " + std::to_string(k.buildUninstall) + " component " +
                     std::to_string(k.componentUninstall));
        // Requests stay on the components between toggles, so each row starts from a new tree.
        Fixture f;
        f.p.build->uninstall_support = k.buildUninstall;
        auto c = f.add("c", k.mode);
        c->setUninstallSupport(k.componentUninstall);
        // Four toggles show the longest cycle closing: " X* X" goes blank, 'X', '*', blank, and
        // the fourth step is 'X' again.
        EXPECT_EQ(cycle(f, *c, 4), k.expected);
    }
}

TEST(ChangeState, RefusalsLeaveTheTreeAsItWas) {
    // Not installed but marked for removal: no row has that pair.
    {
        Fixture f;
        auto c = f.add("c", M_INS);
        // Set directly, since toggling a component that is not installed only moves between ' '
        // and '*' and would never reach this pair.
        c->setRequestMode(REQ_REMOVE);
        ScriptedUser user;
        EXPECT_TRUE(isInternal(caught([&] { toggleComponent(f.cm, c.get(), user); })));
        EXPECT_EQ(c->getRequestMode(), REQ_REMOVE);
    }
    // v needs w, which will not stay beside it.
    {
        Fixture f;
        auto v = f.add("v");
        auto w = f.add("w");
        // Installing v pulls in w, and w excludes v, so no set of changes can satisfy the toggle.
        // The error comes before any question, and both marks stay blank.
        v->getRequired().push_back("w");
        w->getConflicting().push_back("v");
        ScriptedUser user;
        const error e = caught([&] { toggleComponent(f.cm, v.get(), user); });
        EXPECT_EQ(classOf(e), "5/1/1/2");
        EXPECT_EQ(e.message(), "Unable to change state for P/v due to inter-component dependencies\n");
        EXPECT_EQ(marks({v, w}), "  ");
        EXPECT_TRUE(user.asked.empty());
        EXPECT_TRUE(user.told.empty());
    }
}

TEST(ChangeState, ImplicitChangesAreAskedAndNoKeepsTheTree) {
    // The questions name only k, the component changed as a consequence; x, the one toggled, is
    // not listed.
    const std::string install = msg(msgkey::components_toggle_also) + "\n" +
                                msg(msgkey::components_install_also) + "k\n\n" +
                                msg(msgkey::components_install_remove_them);
    const std::string remove = msg(msgkey::components_toggle_also) + "\n" +
                               msg(msgkey::components_remove_also) + "k\n\n" +
                               msg(msgkey::components_install_remove_them);
    const std::string unmark = msg(msgkey::components_toggle_also) + "\n" +
                               msg(msgkey::components_unmark_also) + "k\n\n" +
                               msg(msgkey::components_install_remove_them);
    const struct {
        const char* label;
        int xMode, kMode;
        request_mode_t xOwn, kOwn;
        const char* relation;
        std::string question;
        const char* before;
        const char* afterYes;
    } cases[] = {
        {"installing x installs what it needs", M_INS, M_INS, REQ_LEAVE, REQ_LEAVE, "x requires k", install,
         "  ", "**"},
        {"removing x removes what needs it", M_UTD, M_UTD, REQ_LEAVE, REQ_LEAVE, "k requires x", remove,
         "==", "XX"},
        // x stays at its older version and lists k, so k may not move ahead.
        {"keeping x old keeps k old", M_UPG, M_UPG, REQ_INSTALL, REQ_INSTALL, "x hardwired k", unmark, "**",
         "  "},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        for (bool yes : {false, true}) {
            Fixture f;
            // Needed by the removal row: without build support, toggling an up to date x would be
            // refused as already installed.
            f.p.build->uninstall_support = true;
            auto x = f.add("x", k.xMode, k.xOwn);
            auto kk = f.add("k", k.kMode, k.kOwn);
            // Copied to a std::string so that == below compares the text and not two pointers.
            const std::string relation = k.relation;
            if (relation == "x requires k") x->getRequired().push_back("k");
            if (relation == "k requires x") kk->getRequired().push_back("x");
            if (relation == "x hardwired k") x->getHardwired().push_back("k");
            // Checks the starting point first. In the last row both are marked '*', so toggling x
            // takes it to blank and k has to follow.
            ASSERT_EQ(marks({x, kk}), k.before);
            ScriptedUser user({yes});
            EXPECT_EQ(toggleComponent(f.cm, x.get(), user), yes);
            ASSERT_EQ(user.asked.size(), 1u);
            EXPECT_EQ(user.asked[0], k.question);
            EXPECT_TRUE(user.told.empty());
            EXPECT_EQ(marks({x, kk}), yes ? k.afterYes : k.before);
            // After a "no" the requests themselves, not just the marks, must be what add() was
            // given.
            if (!yes) {
                EXPECT_EQ(x->getRequestMode(), k.xOwn);
                EXPECT_EQ(kk->getRequestMode(), k.kOwn);
            }
        }
    }
}

TEST(ChangeState, DeniedImplicitRemovalIsToldAndNothingApplied) {
    Fixture f;
    f.p.build->uninstall_support = true;
    auto x = f.add("x", M_UTD);
    auto k = f.add("k", M_UTD);
    auto other = f.add("other", M_UTD);
    // Removing x would take k along, which k's flag forbids. The outcome is a message and false,
    // not an exception.
    k->getRequired().push_back("x");
    k->setDenyImplicitRemoval(true);
    // Has no scripted answers, so a question here would be agreed to; the empty asked list proves
    // none was put.
    ScriptedUser user;
    EXPECT_FALSE(toggleComponent(f.cm, x.get(), user));
    EXPECT_TRUE(user.asked.empty());
    ASSERT_EQ(user.told.size(), 1u);
    EXPECT_EQ(user.told[0], msg(msgkey::components_deny_implicit_remove) + "\nk description (k)\n");
    EXPECT_EQ(marks({x, k, other}), "===");
}

TEST(ChangeState, ConflictsAndGroupsOfChanges) {
    Fixture f;
    auto x = f.add("x");
    auto k = f.add("k", M_UTD);
    auto y = f.add("y");
    auto z = f.add("z");
    x->getConflicting().push_back("k");
    y->getRequired().push_back("z");

    // Select-all style change set left in conflict: told, never asked.
    ComponentsChangeset conflict;
    // x is to be installed while k, which it conflicts with, stays installed, so resolving fails
    // and the set keeps the conflict for confirmImplicitChanges() to report.
    conflict.mark(x.get(), REQ_INSTALL, true);
    conflict.mark(k.get(), REQ_LEAVE, true);
    EXPECT_FALSE(f.cm.resolveComponents(&conflict));
    ScriptedUser user;
    EXPECT_FALSE(confirmImplicitChanges(conflict, user));
    ASSERT_EQ(user.told.size(), 1u);
    EXPECT_EQ(user.told[0], msg(msgkey::components_group_deny_conflict) + "\nk, x\n" +
                                msg(msgkey::components_group_deny_conflict_suggestion) + "\n");
    EXPECT_TRUE(user.asked.empty());

    // Two names asked for: the group wording.
    ComponentsChangeset two;
    // x asks for no change but still counts as a name asked for, which makes two and selects the
    // group wording. Only z, added by resolving because y requires it, is listed.
    two.mark(x.get(), REQ_LEAVE, true);
    two.mark(y.get(), REQ_INSTALL, true);
    ASSERT_TRUE(f.cm.resolveComponents(&two));
    ScriptedUser group;
    EXPECT_TRUE(confirmImplicitChanges(two, group));
    ASSERT_EQ(group.asked.size(), 1u);
    EXPECT_EQ(group.asked[0], msg(msgkey::components_group_toggle_also) + "\n" +
                                  msg(msgkey::components_install_also) + "z\n\n" +
                                  msg(msgkey::components_install_remove_them));

    // Nothing implicit: nothing asked, applied at once.
    ScriptedUser quiet;
    // Confirming did not apply the set above: z is still blank, so one toggle brings it to '*'.
    EXPECT_TRUE(toggleComponent(f.cm, z.get(), quiet));
    EXPECT_TRUE(quiet.asked.empty() && quiet.told.empty());
    EXPECT_EQ(z->getStatusMark(), '*');
}

}  // namespace

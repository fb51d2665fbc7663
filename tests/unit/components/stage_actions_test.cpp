// Stage actions: reading "action" elements, running lists, collecting a
// sequence over the component tree in its order, the two-phase run, and
// values from a patch reaching a command only shell-quoted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "installer/catalog/BootstrapperExecCmd.h"
#include "installer/components/BootstrapperStages.h"
#include "unit/components/components_support.h"
#include "unit/components/settings_support.h"

using namespace Bootstrapper;

namespace {

const std::string kTrace = "/tmp/stage_actions_trace";

// A command that notes its name in the trace file and ends with the code.
std::string note(const std::string& name, int code = 0) {
    return "echo " + name + " >> " + kTrace + "; exit " + std::to_string(code);
}

std::string trace() { return testutil::slurp(kTrace); }

owned_actions_t parse(const std::string& children, const std::string& parent = "p") {
    settest::Xml xml("<bootstrapper><package name='ignored'/>" + children + "</bootstrapper>");
    owned_actions_t out;
    parseActions(xml.root(), parent, out);
    return out;
}

actions_t pointers(const owned_actions_t& owned) {
    actions_t out;
    for (const auto& a : owned) out.push_back(a.get());
    return out;
}

class StageActions : public ::testing::Test {
protected:
    void SetUp() override {
        comptest::LogCapture capture;  // quiet console, log to file
        std::remove(kTrace.c_str());
    }
};

}  // namespace

TEST_F(StageActions, ReadingActionElements) {
    const auto actions = parse(
        "<action sequence='prep' exec-cmd='a'/>"
        "<action sequence='post' stage='commit' sequence-order='-5' operation='remove' critical='false' "
        "exec-cmd='b [x]' arch='x86_64'/>"
        "<action sequence='prep' critical='False' exec-cmd='c'/>"
        "<action sequence='prep' critical='' exec-cmd='d'/>",
        "rel-1");
    ASSERT_EQ(actions.size(), 4u);
    const auto& a = dynamic_cast<const Action_ExecCmd&>(*actions[0]);
    EXPECT_EQ(a.getStage(), "execute");
    EXPECT_EQ(a.getOperation(), "install");
    EXPECT_EQ(a.getSequenceOrder(), 0);
    EXPECT_TRUE(a.isCritical());
    EXPECT_EQ(a.getParentName(), "rel-1");
    const auto& b = dynamic_cast<const Action_ExecCmd&>(*actions[1]);
    EXPECT_EQ(b.getSequence(), "post");
    EXPECT_EQ(b.getStage(), "commit");
    EXPECT_EQ(b.getSequenceOrder(), -5);
    EXPECT_EQ(b.getOperation(), "remove");
    EXPECT_FALSE(b.isCritical());
    EXPECT_EQ(b.getCommand(), "b [x]");  // taken as written
    EXPECT_EQ(b.getArch(), "x86_64");
    EXPECT_TRUE(actions[2]->isCritical() && actions[3]->isCritical());  // only "false" makes it non-critical

    try {
        parse("<action sequence='prep'/>");
        ADD_FAILURE() << "no error for a missing exec-cmd";
    } catch (const tinybind::err& e) {
        EXPECT_EQ(e.message, "There is no attribute 'exec-cmd' in element action (row:1 col:40)");
    }
    const error e = testutil::caught([] { parse("<action sequence='prep' sequence-order='1x' exec-cmd='a'/>"); });
    EXPECT_EQ(e.message(), "Invalid number format.\n");
}

TEST_F(StageActions, CriticalFailureStopsAList) {
    struct Case {
        const char* label;
        std::string critical;  // of the second action
        bool result;
        std::string ran;
    };
    const Case cases[] = {
        {"critical", "", false, "one\ntwo\n"},
        {"not critical", " critical='false'", true, "one\ntwo\nthree\n"},
    };
    for (const auto& c : cases) {
        std::remove(kTrace.c_str());
        const auto actions = parse("<action sequence='prep' exec-cmd='" + note("one") + "'/>"
                                   "<action sequence='prep' exec-cmd='" + note("two", 1) + "'" + c.critical + "/>"
                                   "<action sequence='prep' exec-cmd='" + note("three") + "'/>");
        EXPECT_EQ(runActions(pointers(actions)), c.result) << c.label;
        EXPECT_EQ(trace(), c.ran) << c.label;
    }
    EXPECT_TRUE(runActions({}));
}

// Values from a patch go into the command quoted: a hostile version text
// runs nothing. Every occurrence is replaced, the replacement never again.
TEST_F(StageActions, PatchVersionReachesTheShellQuoted) {
    const auto actions =
        parse("<action sequence='post-patch' exec-cmd='echo $MICROUPDATE_VERSION $MICROUPDATE_VERSION >> " + kTrace +
              "'/>");
    std::remove("/tmp/pwned");
    auto copy = actions[0]->clone();
    copy->replace("$MICROUPDATE_VERSION", "1.0$(touch /tmp/pwned);`touch /tmp/pwned`");
    EXPECT_TRUE(copy->execute());
    EXPECT_FALSE(std::ifstream("/tmp/pwned").good());
    EXPECT_EQ(trace(), "1.0$(touch /tmp/pwned);`touch /tmp/pwned` 1.0$(touch /tmp/pwned);`touch /tmp/pwned`\n");

    auto again = actions[0]->clone();
    again->replace("$MICROUPDATE_VERSION", "v$MICROUPDATE_VERSION");
    EXPECT_EQ(dynamic_cast<Action_ExecCmd&>(*again).getCommand(),
              "echo 'v$MICROUPDATE_VERSION' 'v$MICROUPDATE_VERSION' >> " + kTrace);
    // The original is untouched by its copies.
    EXPECT_EQ(dynamic_cast<const Action_ExecCmd&>(*actions[0]).getCommand(),
              "echo $MICROUPDATE_VERSION $MICROUPDATE_VERSION >> " + kTrace);
}

// The version goes in quoted for where it stands in the command: /bin/sh
// reads back exactly the value, bare, inside double quotes or inside single
// quotes, and a hostile value runs nothing. An escaped placeholder stays as
// the catalog wrote it.
TEST_F(StageActions, PatchVersionQuotedForItsPlace) {
    const std::string out = " >> " + kTrace;
    const struct Context {
        const char* label;
        std::string command;
        std::string (*expected)(const std::string& value);
    } contexts[] = {
        {"bare", "printf '%s\\n' $MICROUPDATE_VERSION" + out, [](const std::string& v) { return v + "\n"; }},
        {"double quotes", "printf '%s\\n' \"v=$MICROUPDATE_VERSION.\"" + out,
         [](const std::string& v) { return "v=" + v + ".\n"; }},
        {"single quotes", "printf '%s\\n' 'v=$MICROUPDATE_VERSION.'" + out,
         [](const std::string& v) { return "v=" + v + ".\n"; }},
        {"quotes of the other kind around it", "printf '%s\\n' \"a'b\"$MICROUPDATE_VERSION'c\"d'" + out,
         [](const std::string& v) { return "a'b" + v + "c\"d\n"; }},
        {"escaped", "printf '%s\\n' \\$MICROUPDATE_VERSION \"\\\"$MICROUPDATE_VERSION\"" + out,
         [](const std::string& v) { return "$MICROUPDATE_VERSION\n\"" + v + "\n"; }},
    };
    const std::string values[] = {
        "2:7-1",
        "",
        "$(touch /tmp/pwned)`touch /tmp/pwned`",
        "it's \"quoted\"; touch /tmp/pwned",
        "a\\b\\\\c\\",
        "x' ; touch /tmp/pwned ; '",
        "x\" ; touch /tmp/pwned ; \"",
    };
    for (const Context& c : contexts) {
        for (const std::string& value : values) {
            SCOPED_TRACE(std::string(c.label) + ": " + value);
            std::remove(kTrace.c_str());
            std::remove("/tmp/pwned");
            Action_ExecCmd action("post-patch", "execute", 0, "install", "p", true, c.command, "");
            action.replace("$MICROUPDATE_VERSION", value);
            EXPECT_TRUE(action.execute()) << action.getCommand();
            EXPECT_EQ(trace(), c.expected(value)) << action.getCommand();
            EXPECT_FALSE(std::ifstream("/tmp/pwned").good()) << action.getCommand();
        }
    }
}

// The tree: product "p" with a component to install, one to remove and one
// left alone; the build carries actions for both operations.
class StageTree : public StageActions {
protected:
    void SetUp() override {
        StageActions::SetUp();
        addTo(*install, "<action sequence='prep' sequence-order='10' exec-cmd='" + note("install-10") + "'/>"
                        "<action sequence='prep' sequence-order='-5' exec-cmd='" + note("install-minus5") + "'/>"
                        "<action sequence='prep' stage='rollback' exec-cmd='" + note("install-rollback") + "'/>"
                        "<action sequence='prep' stage='commit' exec-cmd='" + note("install-commit") + "'/>");
        addTo(*remove, "<action sequence='prep' exec-cmd='" + note("remove-own") + "'/>");
        addTo(*left, "<action sequence='prep' exec-cmd='" + note("left-own") + "'/>");
        buildActions_ = parse("<action sequence='prep' sequence-order='10' exec-cmd='" + note("build-10") + "'/>"
                              "<action sequence='prep' exec-cmd='" + note("build-0") + "'/>"
                              "<action sequence='prep' operation='remove' exec-cmd='" + note("build-remove") + "'/>",
                              "p-1.0");
        for (const auto& a : buildActions_) p.build->bootstrapper_actions.push_back(a.get());
        for (const auto& c : {base, install, remove, left}) manager.addNode(c);
    }

    void addTo(CdComponent& c, const std::string& xml) {
        for (auto& a : parse(xml, c.getName())) {
            c.getBootstrapperActions().push_back(a.get());
            owned_.push_back(std::move(a));
        }
    }

    std::vector<std::string> collected(const std::string& stage) {
        actions_t list;
        getActionsSequence(&manager, SequenceMatch(SEQ_PREP, stage), list);
        std::vector<std::string> out;
        for (const Action* a : list) {
            const std::string cmd = dynamic_cast<const Action_ExecCmd&>(*a).getCommand();
            out.push_back(cmd.substr(5, cmd.find(' ', 5) - 5));
        }
        return out;
    }

    comptest::ProductFixture p{"p"};
    std::shared_ptr<CdComponent> base = comptest::component(p, "base", CdComponent::MODE_UP2DATE, REQ_LEAVE);
    std::shared_ptr<CdComponent> install = comptest::component(p, "install", CdComponent::MODE_INSTALL, REQ_INSTALL);
    std::shared_ptr<CdComponent> remove = comptest::component(p, "remove", CdComponent::MODE_UP2DATE, REQ_REMOVE);
    std::shared_ptr<CdComponent> left = comptest::component(p, "left", CdComponent::MODE_UP2DATE, REQ_LEAVE);
    ComponentManager manager;
    owned_actions_t owned_;
    owned_actions_t buildActions_;
};

// By sequence order, stable: components in walk order before the build's
// actions of the same order; the product is installed, so its "remove"
// build action is not taken; removed and untouched components give none.
TEST_F(StageTree, CollectedInOrder) {
    EXPECT_EQ(collected("execute"),
              (std::vector<std::string>{"install-minus5", "build-0", "install-10", "build-10"}));
}

// A product whose components are all to be removed takes only its build's
// "remove" actions.
TEST_F(StageTree, RemovedProductTakesRemoveActions) {
    comptest::setRequest(*install, REQ_LEAVE);
    install->setInstallMode(CdComponent::MODE_INSTALL);
    comptest::setRequest(*base, REQ_REMOVE);
    comptest::setRequest(*left, REQ_REMOVE);
    EXPECT_EQ(collected("execute"), std::vector<std::string>{"build-remove"});
}

// An installed component with upgraded packages brings its own actions.
TEST_F(StageTree, PartlyUpgradedComponentTakesPart) {
    left->setHasUpgradedPackages(true);
    EXPECT_EQ(collected("execute"),
              (std::vector<std::string>{"install-minus5", "left-own", "build-0", "install-10", "build-10"}));
}

TEST_F(StageTree, TwoPhases) {
    EXPECT_TRUE(performStageActions(&manager, SEQ_PREP));
    EXPECT_EQ(trace(), "install-minus5\nbuild-0\ninstall-10\nbuild-10\ninstall-commit\n");

    // A critical failure stops the first phase and runs the rollback.
    std::remove(kTrace.c_str());
    addTo(*install, "<action sequence='prep' sequence-order='1' exec-cmd='" + note("fails", 1) + "'/>");
    EXPECT_FALSE(performStageActions(&manager, SEQ_PREP));
    EXPECT_EQ(trace(), "install-minus5\nbuild-0\nfails\ninstall-rollback\n");

    std::remove(kTrace.c_str());
    EXPECT_TRUE(performPkgsFailureActions(&manager));
    EXPECT_EQ(trace(), "");
}

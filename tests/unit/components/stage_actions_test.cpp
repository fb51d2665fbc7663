// Stage actions: reading "action" elements, running lists, collecting a
// sequence over the component tree in its order, the two-phase run, and
// values from a patch reaching a command only through its environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "installer/catalog/BootstrapperExecCmd.h"
#include "installer/components/BootstrapperStages.h"
#include "common/system/fileops.h"
#include "unit/components/components_support.h"
#include "unit/components/settings_support.h"
#include "unit/shell_template_cases.h"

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

// A value from a patch never goes into the command's text: the command
// refers to it, and it reaches the shell through the environment. Every
// occurrence is replaced, the replacement never again; the original is
// untouched by its copies.
TEST_F(StageActions, PatchVersionReachesTheShellThroughTheEnvironment) {
    const auto actions =
        parse("<action sequence='post-patch' exec-cmd='echo $MICROUPDATE_VERSION $MICROUPDATE_VERSION >> " + kTrace +
              "'/>");
    auto copy = actions[0]->clone();
    copy->replace("$MICROUPDATE_VERSION", "v$MICROUPDATE_VERSION");
    const auto& filled = dynamic_cast<Action_ExecCmd&>(*copy);
    EXPECT_EQ(filled.getCommand(), "echo \"${CADRELLE_V1}\" \"${CADRELLE_V1}\" >> " + kTrace);
    EXPECT_EQ(filled.getEnvironment(), std::vector<std::string>{"CADRELLE_V1=v$MICROUPDATE_VERSION"});
    EXPECT_TRUE(copy->execute());
    EXPECT_EQ(trace(), "v$MICROUPDATE_VERSION v$MICROUPDATE_VERSION\n");
    EXPECT_EQ(dynamic_cast<const Action_ExecCmd&>(*actions[0]).getCommand(),
              "echo $MICROUPDATE_VERSION $MICROUPDATE_VERSION >> " + kTrace);

    // An escaped placeholder stays as the catalog wrote it.
    Action_ExecCmd escaped("post-patch", "execute", 0, "install", "p", true,
                           "printf '%s\\n' \\$MICROUPDATE_VERSION \"\\\"$MICROUPDATE_VERSION\" >> " + kTrace, "");
    escaped.replace("$MICROUPDATE_VERSION", "7");
    std::remove(kTrace.c_str());
    EXPECT_TRUE(escaped.execute()) << escaped.getCommand();
    EXPECT_EQ(trace(), "$MICROUPDATE_VERSION\n\"7\n");
}

// The table of places and hostile values: wherever the command puts the
// version (quotes, command substitutions, backquotes, comments,
// here-documents), the version runs nothing, and where the place hands it on
// as one word the command sees it whole.
TEST_F(StageActions, PatchVersionRunsNothingWhereverTheCommandPutsIt) {
    const std::string out = "/tmp/stage_actions_out";
    for (const auto& t : shellcases::templates()) {
        for (const std::string& value : shellcases::values()) {
            SCOPED_TRACE(std::string(t.label) + ": " + value);
            std::remove(out.c_str());
            std::remove(shellcases::kPwned.c_str());
            Action_ExecCmd action("post-patch", "execute", 0, "install", "p", true,
                                  shellcases::fill(t.command, "$MICROUPDATE_VERSION", out), "");
            action.replace("$MICROUPDATE_VERSION", value);
            action.execute();
            EXPECT_FALSE(fileops::exists(shellcases::kPwned)) << action.getCommand();
            EXPECT_TRUE(fileops::exists(out)) << action.getCommand();
            if (t.expected) {
                EXPECT_EQ(testutil::slurp(out), t.expected(value)) << action.getCommand();
            }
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

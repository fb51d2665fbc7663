// The dialog models and the smaller console pages driven through string
// streams: the installation types page's numbering for one and two
// products, the package counts and the summary page, the welcome page's
// legend and retry text, the yes/no, message and prompt dialogs, and what
// the factory makes.
#include <memory>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "common/base/Messages.h"
#include "installer/components/InstTypes.h"
#include "installer/components/MarkNeedForRequired.h"
#include "installer/console/DlgComponents.h"
#include "installer/console/DlgMaker.h"
#include "installer/console/TextDlgHello.h"
#include "installer/console/TextDlgInstTypes.h"
#include "installer/console/TextDlgMessage.h"
#include "installer/console/TextDlgPackages.h"
#include "installer/console/TextDlgPrompt.h"
#include "installer/console/TextDlgYesNo.h"
#include "unit/components/components_support.h"
#include "unit/console/console_support.h"
#include "unit/resolver_support.h"

namespace {

using contest::header;
using contest::Terminal;

// A model alone, without a console to run it.
template <class M>
struct Model : M {
    using M::M;
    // Gives the model a run() that reads and prints nothing. The tests that use Model look at what
    // the constructor filled in and at what choiceFor() changes, so the result 0 is not compared
    // with anything.
    dialog_result_t run() override { return 0; }
};

std::string text(MessageKey key) { return msg(key); }

// Builds the end of an expected page: the legend's title line, one line per key in the order
// given, an empty line, then the prompt. The prompt gets no line end because the bracketed choices
// follow it on the same line. Pass numbered as true for pages whose items can be picked by number,
// since they use a different prompt text.
std::string legend(std::initializer_list<MessageKey> keys, bool numbered) {
    std::string s = text(msgkey::wizard_legend_header) + "\n";
    for (const MessageKey& k : keys) s += text(k) + "\n";
    return s + "\n" + text(numbered ? msgkey::wizard_prompt_action_or_number : msgkey::wizard_prompt_action);
}

// ---- welcome page: the page conventions in full

TEST(TextDlgHelloTest, GoldenScreenWithRetry) {
    // retries is how many answers the page refuses before it accepts one. In the last case b, xx
    // and 7 are each refused, which makes 3, and Q then quits. The b counts as wrong here because
    // this page offers only F and q.
    struct Case {
        const char* input;
        dialog_result_t result;
        int retries;
    } cases[] = {
        {"\n", Dialog::NEXT, 0},  {"f\n", Dialog::NEXT, 0}, {"n\n", Dialog::NEXT, 0},
        {"q\n", Dialog::QUIT, 0}, {"b\nxx\n7\nQ\n", Dialog::QUIT, 3},
    };
    for (const Case& c : cases) {
        TextDlgHello hello;
        Terminal t(c.input);
        t.attach(hello);
        EXPECT_EQ(hello.run(), c.result) << c.input;
        std::string expected = header(text(msgkey::hello_page_hdr)) + text(msgkey::hello_page_body) + "\n" +
                               legend({msgkey::wizard_legend_f_forward, msgkey::wizard_legend_q_quit}, false) +
                               " [F/q]: ";
        // The retry text stands where the page was, and the brackets follow
        // it on the same line.
        for (int i = 0; i < c.retries; ++i) expected += text(msgkey::wizard_prompt_action_retry) + " [F/q]: ";
        // The page itself appears once in the expected text, so this also fails if a refused
        // answer draws the whole page again.
        EXPECT_EQ(t.screen(), expected) << c.input;
    }
}

// ---- installation types

class InstTypesTest : public ::testing::Test {
protected:
    // Makes a type with two names, "Typical" and "Typical-alias" for instance. The tests expect
    // the first one both on the screen and in choices. Only a listed type gets a component list;
    // the full and custom kinds are left without one.
    static InstTypes::InstallType type(const std::string& name, int kind, const std::string& description) {
        InstTypes::InstallType t;
        t.names = {name, name + "-alias"};
        t.kind = kind;
        t.description = description;
        if (kind == InstTypes::KIND_LISTED) t.components = {"base"};
        return t;
    }
    // The order of these calls matters: Typical comes first and is therefore the choice a product
    // starts with, and the numbers on the page follow the same order. The names and descriptions
    // must stay equal to the ones in types().
    void addProduct(const comptest::ProductFixture& p) {
        InstTypes::addInstallType(cm, *p.build, type("Typical", InstTypes::KIND_LISTED, "The usual set."));
        InstTypes::addInstallType(cm, *p.build, type("Full", InstTypes::KIND_FULL, "Everything."));
        InstTypes::addInstallType(cm, *p.build, type("Custom", InstTypes::KIND_CUSTOM, "You choose."));
    }
    // Draws the three types as the page should. first is the number of the first line, while
    // chosen is an index from 0 and not a number on the page. types(3, 2) numbers them 3, 4 and 5
    // and puts the star on 5, Custom. Numbers below ten get a leading space.
    static std::string types(int first, int chosen) {
        const char* names[] = {"Typical", "Full", "Custom"};
        const char* descriptions[] = {"The usual set.", "Everything.", "You choose."};
        std::string s;
        for (int i = 0; i < 3; ++i)
            s += (first + i < 10 ? " " : "") + std::to_string(first + i) + ". (" + (i == chosen ? '*' : ' ') + ") " +
                 names[i] + "\n       " + descriptions[i] + "\n\n";
        return s;
    }
    // Puts the name where the message has its %s. A message without %s makes replace() throw
    // std::out_of_range, so a changed text stops the test and cannot slip through as a wrong
    // header.
    static std::string productHeader(const std::string& name) {
        std::string h = text(msgkey::insttypes_page_hdr1);
        return h.replace(h.find("%s"), 2, name);
    }
    // items is the highest number the page accepts. It counts every numbered line: 3 for one
    // product, whose own line is not shown, and 5 for two products plus the three types of the one
    // on display.
    static std::string tail(int items) {
        return "\n" +
               legend({msgkey::wizard_legend_f_forward, msgkey::wizard_legend_b_back, msgkey::wizard_legend_q_quit},
                      true) +
               " [F/b/q/1-" + std::to_string(items) + "]: ";
    }

    // The products are declared before the manager that is given their builds, so the manager is
    // destroyed first.
    comptest::ProductFixture p{"panel"};
    comptest::ProductFixture q{"mail"};
    ComponentManager cm;
};

// The model takes its choices from the manager when it is constructed, so the products must be
// added before that. Here mail is added ahead of panel, and the expected list keeps this order and
// does not sort by id.
TEST_F(InstTypesTest, ChoicesStartOnEachProductsFirstType) {
    EXPECT_TRUE(Model<DlgInstTypes>(&cm).choices.empty());
    addProduct(q);
    addProduct(p);
    Model<DlgInstTypes> model(&cm);
    EXPECT_EQ(model.choices, (DlgInstTypes::choices_t{{"mail", "Typical"}, {"panel", "Typical"}}));
    // A product not in the list is appended, empty, in the order of use.
    EXPECT_EQ(model.choiceFor("other"), "");
    // choiceFor() gives access to the stored entry itself, so assigning to its result changes
    // choices.
    model.choiceFor("panel") = "Full";
    EXPECT_EQ(model.choices,
              (DlgInstTypes::choices_t{{"mail", "Typical"}, {"panel", "Full"}, {"other", ""}}));
}

// showComponents is set beforehand to prove that run() resets it even when there is nothing to
// draw. The terminal has no input at all, so the page has to finish without an answer.
TEST_F(InstTypesTest, NoProductWithTypesGoesOnWithoutDrawing) {
    TextDlgInstTypes page(&cm);
    Terminal t;
    t.attach(page);
    page.showComponents = true;
    EXPECT_EQ(page.run(), Dialog::NEXT);
    EXPECT_FALSE(page.showComponents);
    EXPECT_EQ(t.screen(), "");
}

TEST_F(InstTypesTest, OneProductNumbersTypesFromOne) {
    addProduct(p);
    TextDlgInstTypes page(&cm);
    // 2 chooses Full; 4 names nothing; F goes on.
    Terminal t("2\n4\nf\n");
    t.attach(page);
    EXPECT_EQ(page.run(), Dialog::NEXT);
    EXPECT_EQ(page.choices, (DlgInstTypes::choices_t{{"panel", "Full"}}));
    EXPECT_FALSE(page.showComponents);
    // With a single product its own header serves as the page title, without the colon it carries
    // when several products are listed, and no product lines are drawn.
    const std::string top = header(productHeader("panel product")) + text(msgkey::insttypes_page_body) + "\n\n";
    // The page is drawn twice, at the start with Typical starred and after 2 with Full starred.
    // The refused 4 adds only the retry text and the choices, not a third page.
    EXPECT_EQ(t.screen(), top + types(1, 0) + tail(3) + top + types(1, 1) + tail(3) +
                              text(msgkey::wizard_prompt_action_or_number_retry) + " [F/b/q/1-3]: ");
}

TEST_F(InstTypesTest, TwoProductsSwitchByNumberAndTypesFollowThem) {
    addProduct(p);
    addProduct(q);
    TextDlgInstTypes page(&cm);
    // 2 shows mail, 5 chooses its Custom, 1 shows panel again, L asks for the
    // components of every product.
    Terminal t("2\n5\n1\nl\n");
    t.attach(page);
    EXPECT_EQ(page.run(), Dialog::NEXT);
    EXPECT_TRUE(page.showComponents);
    EXPECT_EQ(page.choices, (DlgInstTypes::choices_t{{"panel", "Typical"}, {"mail", "Custom"}}));

    // Describes one drawing of the page with two products. Numbers 1 and 2 are the products, so
    // the types start at 3 and the answer 5 is index 2, Custom. Only mail's type is a parameter,
    // because panel stays on Typical throughout the test.
    auto screen = [&](bool panelShown, const std::string& mailType, int chosen) {
        return header(text(msgkey::insttypes_page_hdr)) + text(msgkey::insttypes_page_body) + "\n\n" + " 1. (" +
               (panelShown ? '*' : ' ') + ") panel product (Typical installation)\n" + " 2. (" +
               (panelShown ? ' ' : '*') + ") mail product (" + mailType + " installation)\n" + "\n" +
               productHeader(panelShown ? "panel product" : "mail product") + ":\n\n" + types(3, chosen) + tail(5);
    };
    // There are four drawings, one at the start and one after each of 2, 5 and 1; L ends the page
    // without another. In the last one panel's own Typical is starred again, while mail's line
    // still says Custom, so each product keeps its own choice.
    EXPECT_EQ(t.screen(), screen(true, "Typical", 0) + screen(false, "Typical", 0) + screen(false, "Custom", 2) +
                              screen(true, "Custom", 0));
}

// One page object serves all the cases, so each run also checks that nothing is left over from the
// run before. Each input is preceded by 2, which shows mail, and this makes it visible whether a
// later run starts at panel again.
TEST_F(InstTypesTest, KeysAndStartAgainAtTheFirstProduct) {
    addProduct(p);
    addProduct(q);
    struct Case {
        const char* input;
        dialog_result_t result;
        bool showComponents;
    } cases[] = {
        {"b\n", Dialog::BACK, false}, {"P\n", Dialog::BACK, false},  {"q\n", Dialog::QUIT, false},
        {"\n", Dialog::NEXT, false},  {"L\nN\n", Dialog::NEXT, false}, {"0\n-1\n6\nx\nl\n", Dialog::NEXT, true},
    };
    TextDlgInstTypes page(&cm);
    for (const Case& c : cases) {
        Terminal t(std::string("2\n") + c.input);
        t.attach(page);
        const dialog_result_t result = page.run();
        if (std::string(c.input) == "L\nN\n") {
            // L ended the first run; the second starts at the first product.
            EXPECT_EQ(result, Dialog::NEXT);
            // The first run stopped at L and left showComponents true, with the N unread. The
            // second run gets its own terminal and goes on with n, which must set the flag back to
            // false; that is the value the case lists and the check after the branch reads.
            Terminal again("n\n");
            again.attach(page);
            EXPECT_EQ(page.run(), Dialog::NEXT);
            EXPECT_NE(again.screen().find(" 1. (*) panel product"), std::string::npos);
        } else {
            EXPECT_EQ(result, c.result) << c.input;
        }
        EXPECT_EQ(page.showComponents, c.showComponents) << c.input;
    }
    // Numbers that select nothing print the retry text with the legend.
    Terminal t("0\n-1\n6\nq\n");
    t.attach(page);
    page.run();
    const std::string retry = text(msgkey::wizard_prompt_action_or_number_retry) + " [F/b/q/1-5]: ";
    const std::string screen = t.screen();
    // The last three retry texts must stand directly behind one another at the very end of the
    // screen. This shows that none of the three numbers drew the page again and that q printed
    // nothing.
    EXPECT_EQ(screen.substr(screen.size() - 3 * retry.size()), retry + retry + retry);
}

// Replaces the id stored in choices with one that was not added to the manager. The lookup error
// has to leave run() unchanged, and the page must not skip the entry.
TEST_F(InstTypesTest, UnknownProductEndsThePage) {
    addProduct(p);
    TextDlgInstTypes page(&cm);
    page.choices.front().first = "gone";
    Terminal t("f\n");
    t.attach(page);
    const error e = testutil::caught([&] { page.run(); });
    EXPECT_EQ(e.message(), "InstTypes data: can't get product by id='gone'\n");
}

// ---- packages

// Installed: foo, gone. The list: bar (new), foo (update), a remover of
// gone, a dummy without obsoletes that is not installed (not counted), an
// extension package (new).
class PackagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        s.installed({restest::Rec("foo", "1.0"), restest::Rec("gone", "1.0")});
        s.build({restest::Rec("bar", "1.0"), restest::Rec("foo", "2.0")});
        s.add(Package::T_EXTENSION, {restest::Rec("ext", "0.1")});
        s.add(Package::T_DUMMY, {restest::Rec("dummy-plain", "0.0")});
        // The tests pick entries by position: 0 is bar, 1 is foo, 2 is the remover, 3 is the dummy
        // and 4 is the extension package. Reordering the list changes what the cases below mean.
        list = {s.pkg("bar-1.0.x86_64", 'b'), s.pkg("foo-2.0.x86_64", 'b'), s.repo.addRemoverFor("gone"),
                s.pkg("dummy-plain-0.0.x86_64", 'd'), s.pkg("ext-0.1.x86_64", 'e')};
    }
    // Builds the whole expected page from the three counts. The install and update lines are
    // written for any number, zero included, while the removal line appears only above zero.
    static std::string body(int installs, int updates, int removals) {
        auto fill = [](MessageKey key, int n) {
            std::string t = text(key);
            return t.replace(t.find("%s"), 2, std::to_string(n)) + "\n";
        };
        std::string s = header(text(msgkey::packages_page_hdr)) + fill(msgkey::packages_page_body_install, installs) +
                        fill(msgkey::packages_page_body_upgrade, updates);
        if (removals > 0) s += fill(msgkey::packages_page_body_remove, removals);
        return s + "\n" +
               legend({msgkey::wizard_legend_f_forward, msgkey::wizard_legend_b_back, msgkey::wizard_legend_q_quit,
                       msgkey::wizard_legend_s_show_packages},
                      false) +
               " [F/b/q/s]: ";
    }

    restest::Scenario s;
    cpkgs_t list;
};

TEST_F(PackagesTest, Counts) {
    struct Case {
        const char* label;
        cpkgs_t packages;
        int installs, updates, removals;
    } cases[] = {
        {"mixed", list, 2, 1, 1},
        {"empty", {}, 0, 0, 0},
        {"only a dummy without obsoletes", {list[3]}, 0, 0, 0},
        {"a remover only", {list[2]}, 0, 0, 1},
    };
    // In the mixed list bar and ext are the 2 installs, foo is the update and the remover is the
    // removal. That adds up to four out of five packages, because the plain dummy falls into no
    // group.
    for (const Case& c : cases) {
        Model<DlgPackages> model(c.packages, &s.repo);
        EXPECT_EQ(model.installs, c.installs) << c.label;
        EXPECT_EQ(model.updates, c.updates) << c.label;
        EXPECT_EQ(model.removals, c.removals) << c.label;
    }
}

TEST_F(PackagesTest, PageShowsTheRemovalLineOnlyWithRemovals) {
    {
        TextDlgPackages page(list, &s.repo);
        Terminal t("x\nb\n");
        t.attach(page);
        EXPECT_EQ(page.run(), Dialog::BACK);
        // x is refused with the retry text on the same page, and b then leaves it.
        EXPECT_EQ(t.screen(), body(2, 1, 1) + text(msgkey::wizard_prompt_action_retry) + " [F/b/q/s]: ");
    }
    // Only bar and foo, which gives one install, one update and no removal line.
    const cpkgs_t noRemovals = {list[0], list[1]};
    struct Case {
        const char* input;
        dialog_result_t result;
    } cases[] = {{"\n", Dialog::NEXT}, {"n\n", Dialog::NEXT}, {"p\n", Dialog::BACK}, {"Q\n", Dialog::QUIT}};
    for (const Case& c : cases) {
        TextDlgPackages page(noRemovals, &s.repo);
        Terminal t(c.input);
        t.attach(page);
        EXPECT_EQ(page.run(), c.result) << c.input;
        EXPECT_EQ(t.screen(), body(1, 1, 0)) << c.input;
    }
}

TEST_F(PackagesTest, ListingFailureNamesTheListStep) {
    TextDlgPackages page(list, &s.repo);
    Terminal t("s\n");
    t.attach(page);
    // The listing function is a static hook shared by all pages, so the old one is kept and put
    // back before the checks. Otherwise later tests would run with the failing one.
    TextDlgPackages::listing_t saved = TextDlgPackages::listing();
    TextDlgPackages::listing() = [](std::ostream&, const cpkgs_t&, Repository*) {
        throw error() << "listing broke";
    };
    const error e = testutil::caught([&] { page.run(); });
    TextDlgPackages::listing() = saved;
    // The message names the step that failed first and then the cause, each on its own line.
    EXPECT_EQ(e.message(), text(msgkey::err_show_pkglist) + "\nlisting broke\n");
    EXPECT_EQ(comptest::classOf(e), "4/1/1/2");
}

// ---- the generic dialogs

TEST(TextDlgYesNoTest, Answers) {
    const std::string retry = text(msgkey::yesno_retry);
    // The capital letter in the brackets shows the default. With [Y/n] an empty line means yes;
    // with [y/n] it is refused like any other wrong word. In the case with two retries, the empty
    // line and nope are refused before y is taken.
    struct Case {
        bool defaultYes;
        const char* input;
        dialog_result_t result;
        std::string screen;
    } cases[] = {
        {false, "y\n", Dialog::YES, "\nProceed? [y/n]: "},
        {false, "YES\n", Dialog::YES, "\nProceed? [y/n]: "},
        {false, "Yes\n", Dialog::YES, "\nProceed? [y/n]: "},
        {false, "N\n", Dialog::NO, "\nProceed? [y/n]: "},
        {false, "no\n", Dialog::NO, "\nProceed? [y/n]: "},
        // No default: an empty answer asks again, on the retry text's line.
        {false, "\nnope\ny\n", Dialog::YES, "\nProceed? [y/n]: " + retry + " [y/n]: " + retry + " [y/n]: "},
        {true, "\n", Dialog::YES, "\nProceed? [Y/n]: "},
        {true, "x\nn\n", Dialog::NO, "\nProceed? [Y/n]: " + retry + " [Y/n]: "},
    };
    for (const Case& c : cases) {
        TextDlgYesNo dialog("Proceed?", c.defaultYes);
        Terminal t(c.input);
        t.attach(dialog);
        EXPECT_EQ(dialog.run(), c.result) << c.input;
        EXPECT_EQ(t.screen(), c.screen) << c.input;
    }
}

TEST(TextDlgPromptTest, AnswerOrInitial) {
    // make_pair() turns the literals into plain pointers, so both pairs have the same type, as the
    // braced list needs.
    for (const auto& c : {std::make_pair("\n", "/var/cache"), std::make_pair("/srv\n", "/srv")}) {
        TextDlgPrompt prompt("Directory", "/var/cache");
        Terminal t(c.first);
        t.attach(prompt);
        EXPECT_EQ(prompt.run(), Dialog::DONE);
        EXPECT_EQ(prompt.answer, c.second);
        // The screen is the same for both answers, because string streams do not echo what is
        // typed.
        EXPECT_EQ(t.screen(), "Directory [/var/cache]: ");
    }
}

TEST(TextDlgMessageTest, WaitsForEnter) {
    TextDlgMessage message("Read this.");
    Terminal t("\n");
    t.attach(message);
    EXPECT_EQ(message.run(), Dialog::DONE);
    // Nothing follows the prompt but one space, and a single line end is enough to finish the
    // dialog.
    EXPECT_EQ(t.screen(), "\n\nRead this.\n" + text(msgkey::message_press_enter) + " ");
}

TEST(DlgMakerTest, MakesTheConsoleDialogsWithTheirArguments) {
    std::unique_ptr<DlgMaker> maker(DlgMaker::create());
    std::unique_ptr<Dialog> yes(maker->createYesNoDefaultYes("Q1"));
    std::unique_ptr<Dialog> no(maker->createYesNo("Q2"));
    // typeid on the dereferenced pointer gives the type of the object that was really made. The
    // check is an ASSERT because the static_cast that follows does not verify the type itself.
    ASSERT_EQ(typeid(*yes), typeid(TextDlgYesNo));
    EXPECT_TRUE(static_cast<TextDlgYesNo&>(*yes).defaultYes);
    EXPECT_EQ(static_cast<TextDlgYesNo&>(*no).question, "Q2");
    EXPECT_FALSE(static_cast<TextDlgYesNo&>(*no).defaultYes);
    std::unique_ptr<Dialog> prompt(maker->createPrompt("C", "I"));
    ASSERT_EQ(typeid(*prompt), typeid(TextDlgPrompt));
    EXPECT_EQ(static_cast<TextDlgPrompt&>(*prompt).initial, "I");
    std::unique_ptr<Dialog> hello(maker->createHello());
    EXPECT_EQ(typeid(*hello), typeid(TextDlgHello));
    std::unique_ptr<Dialog> message(maker->createMessage("M"));
    EXPECT_EQ(static_cast<TextDlgMessage&>(*message).text, "M");
}

// ---- the components page's opening selection

TEST(DlgComponentsTest, MarksTheBaseWhenNotInstalledAndWhatSelectedOnesNeed) {
    // baseMode is the state of the base component, and baseMarked tells whether opening the page
    // should select it. Only a base that is not installed is marked; a pending upgrade is not
    // enough.
    struct Case {
        const char* label;
        int baseMode;
        bool baseMarked;
    } cases[] = {
        {"base not installed", CdComponent::MODE_INSTALL, true},
        {"base installed, older", CdComponent::MODE_UPGRADE, false},
        {"base up to date", CdComponent::MODE_UP2DATE, false},
    };
    for (const Case& c : cases) {
        comptest::ProductFixture p("P");
        p.build->uninstall_support = false;
        ComponentManager cm;
        // There are two separate chains: base needs x, and chosen needs y. The first shows whether
        // the base was marked, the second that a component selected earlier has its needs marked
        // whatever the state of the base.
        auto base = comptest::component(p, "base", c.baseMode);
        base->getRequired().push_back("x");
        auto x = comptest::component(p, "x");
        // Selected already: what it needs is marked in every case.
        auto chosen = comptest::component(p, "chosen", CdComponent::MODE_INSTALL, REQ_INSTALL);
        chosen->getRequired().push_back("y");
        chosen->markRequired();
        auto y = comptest::component(p, "y");
        for (auto n : {base, x, chosen, y}) cm.addNode(n);
        comptest::LogCapture quiet;
        // Constructing the model does the marking, so the components and their requirements must
        // be complete and added to the manager by now. run() is not called.
        Model<DlgComponents> model(&cm);
        EXPECT_EQ(base->getRequestMode() == REQ_INSTALL, c.baseMarked) << c.label;
        EXPECT_EQ(base->isRequired(), c.baseMarked) << c.label;
        // x is marked only through base, so the two change together from case to case.
        EXPECT_EQ(x->getRequestMode() == REQ_INSTALL, c.baseMarked) << c.label;
        EXPECT_EQ(y->getRequestMode(), REQ_INSTALL) << c.label;
        EXPECT_TRUE(model.shownProducts.empty());
    }
}

}  // namespace

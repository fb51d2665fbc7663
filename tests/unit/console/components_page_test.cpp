// The components page driven through its streams: the numbering across
// products, radio groups and sub groups, the filters, the keys, the
// refusals shown in place, select-all and deselect-all with their question,
// and the page's ways out.
#include <csignal>
#include <istream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/Messages.h"
#include "common/system/Progress.h"
#include "installer/console/TextDlgComponents.h"
#include "unit/components/components_support.h"
#include "unit/console/pages_support.h"
#include "unit/file_environment.h"

using namespace pagetest;
using comptest::caught;
using comptest::isInternal;

namespace {

const auto* const kLogEnv = testutil::addFileEnvironment(__FILE__, new cattest::LogEnvironment);

enum {
    M_INS = CdComponent::MODE_INSTALL,
    M_UPG = CdComponent::MODE_UPGRADE,
    M_UTD = CdComponent::MODE_UP2DATE
};

// Two products, P and Q, one selected release each, and a tree:
//   P: base (up to date), up (upgradable), a, radio g (r1, r2, r3), hidden
//      ones (h shown once installed, h2 never), legacy l, sub group s (c, d);
//   Q: z.
struct Tree {
    cattest::HandRepository repo;
    std::unique_ptr<BuildManager> bm;
    ComponentManager cm;
    std::shared_ptr<Build> pBuild, qBuild;
    std::shared_ptr<CdComponent> base, up, a, r1, r2, r3, h, h2, l, c, d, z;
    std::shared_ptr<CdSubGroup> s;

    explicit Tree(bool uninstall = true) {
        bm = catalog("/tmp/components-page",
                     {{"p", "P product", {{"p-1", "1.0"}}}, {"q", "Q product", {{"q-1", "1.0"}}}},
                     repo.repository);
        bm->selectRelease("p", "p-1");
        bm->selectRelease("q", "q-1");
        pBuild = release(*bm, "p-1")->builds.front();
        qBuild = release(*bm, "q-1")->builds.front();
        pBuild->uninstall_support = uninstall;
        qBuild->uninstall_support = uninstall;
        base = make(pBuild, "base", M_UTD);
        up = make(pBuild, "up", M_UPG);
        a = make(pBuild, "a");
        r1 = make(pBuild, "r1");
        r2 = make(pBuild, "r2");
        r3 = make(pBuild, "r3");
        h = make(pBuild, "h", M_UTD);
        h->setHidden(true);
        h->setShowInstalledHidden(true);
        h2 = make(pBuild, "h2");
        h2->setHidden(true);
        h2->setShowInstalledHidden(true);
        l = make(pBuild, "l");
        l->setLegacy(true);
        c = make(pBuild, "c");
        d = make(pBuild, "d");
        z = make(qBuild, "z");
        auto g = std::make_shared<CdRadioGroup>("g", "g group", pBuild);
        for (const auto& m : {r1, r2, r3}) g->addComponent(m);
        s = std::make_shared<CdSubGroup>("s", "s sub group", pBuild);
        s->addChild(c);
        s->addChild(d);
        for (const CdCompNodePtr& n : std::vector<CdCompNodePtr>{base, up, a, g, h, h2, l, s, z})
            cm.addNode(n);
    }
    std::shared_ptr<CdComponent> make(const std::shared_ptr<Build>& b, const std::string& name,
                                      int mode = M_INS) {
        auto comp = std::make_shared<CdComponent>(b, name, name + " description", "",
                                                  Component::keypackages_list_t());
        comp->setInstallMode(mode);
        return comp;
    }
};

struct Page {
    contest::Terminal term;
    TextDlgComponents dlg;
    Page(Tree& t, const std::string& input, std::set<std::string> shown = {"p", "q"})
        : term(input), dlg(&t.cm, t.bm.get()) {
        term.attach(dlg);
        dlg.shownProducts = std::move(shown);
    }
};

const std::string kLegendTop =
    msg(msgkey::wizard_legend_header) + "\n" + msg(msgkey::wizard_legend_f_forward) + "\n" +
    msg(msgkey::wizard_legend_b_back) + "\n" + msg(msgkey::wizard_legend_q_quit) + "\n" +
    msg(msgkey::wizard_legend_a_select_all) + "\n" + msg(msgkey::wizard_legend_d_deselect_all) + "\n\n" +
    msg(msgkey::wizard_prompt_action_or_number);

TEST(ComponentsPage, NumberingAcrossProductsRadioGroupsAndFilters) {
    Tree t;
    // 2: show Q; 1: back to P; 5: component a; 10: open s.
    Page page(t, "2\n1\n5\n10\nb\nq\n");
    EXPECT_EQ(page.dlg.run(), Dialog::QUIT);
    const std::string screen = page.term.screen();

    // The first page drawn: the upgradable component starts out marked.
    const std::string first =
        contest::header(msg(msgkey::components_page_hdr)) + msg(msgkey::components_page_body1) + "\n\n" +
        "1. (*) P product  ........ 3 of 9 components selected\n"
        "2. ( ) Q product  ........ 0 of 1 components selected\n"
        "\nPlease select the components of P product you want to install:\n\n"
        " 3. [=] base description\n"
        " 4. [*] up description\n"
        " 5. [ ] a description\n"
        "\n  g group\n"
        " 6. ( ) r1 description\n"
        " 7. ( ) r2 description\n"
        " 8. ( ) r3 description\n"
        "\n"
        " 9. [=] h description\n"
        "10. [ ] <+> s sub group // 0 of 2 components selected\n"
        "\n" +
        msg(msgkey::components_page_bottom_toggle_groups) + "\n\n" + kLegendTop + " [F/b/q/a/d/1-10]: ";
    EXPECT_EQ(screen.substr(0, first.size()), first);

    // Q: its one component right after the product lines.
    EXPECT_NE(
        screen.find("\n 3. [ ] z description\n\n" + msg(msgkey::components_page_bottom_toggle_components) +
                    "\n\n" + kLegendTop + " [F/b/q/a/d/1-3]: "),
        std::string::npos);
    // Number 5 after switching back is component a, not the radio member.
    EXPECT_EQ(t.a->getRequestMode(), REQ_INSTALL);
    EXPECT_EQ(t.r2->getRequestMode(), REQ_LEAVE);
    // Inside s: its children numbered from 1, no forward key.
    EXPECT_NE(screen.find(contest::header(msg(msgkey::components_page_hdr) + " / s") +
                          msg(msgkey::components_page_body3) + "\n" +
                          " 1. [ ] c description\n 2. [ ] d description\n"),
              std::string::npos);
    EXPECT_NE(
        screen.find(msg(msgkey::wizard_legend_header) + "\n" + msg(msgkey::wizard_legend_b_back) + "\n" +
                    msg(msgkey::wizard_legend_q_quit) + "\n" + msg(msgkey::wizard_legend_a_select_all) +
                    "\n" + msg(msgkey::wizard_legend_d_deselect_all) + "\n\n" +
                    msg(msgkey::wizard_prompt_action_or_number) + " [B/q/a/d/1-2]: "),
        std::string::npos);

    // A radio member, toggled by its own number.
    Page again(t, "1\n7\nq\n");
    EXPECT_EQ(again.dlg.run(), Dialog::QUIT);
    EXPECT_EQ(t.r2->getStatusMark(), '*');
    EXPECT_NE(lastPage(again.term.screen()).find(" 7. (*) r2 description\n"), std::string::npos);
}

TEST(ComponentsPage, OneProductHeaderAndSubGroupKeys) {
    Tree t;
    // F inside the group is refused; B leaves it; B at the top goes back.
    Page page(t, "8\nf\nb\nb\n", {"p"});
    EXPECT_EQ(page.dlg.run(), Dialog::BACK);
    const std::string screen = page.term.screen();
    const std::string top =
        contest::header(msg(msgkey::components_page_hdr1) + "P product") +
        " 3 of 9 components selected\n\nPlease select the components of P product you want to "
        "install:\n\n 1. [=] base description\n";
    EXPECT_EQ(screen.substr(0, top.size()), top);
    EXPECT_NE(screen.find(" [B/q/a/d/1-2]: " + msg(msgkey::wizard_prompt_action_or_number_retry) +
                          " [B/q/a/d/1-2]: "),
              std::string::npos);
    EXPECT_EQ(count(screen, contest::kRule), 3u);
}

TEST(ComponentsPage, ForwardNeedsASelection) {
    Tree t;
    t.up->setInstallMode(M_UTD);  // nothing upgradable, so nothing marked
    Page page(t, "f\n\n3\nf\n", {"p"});
    EXPECT_EQ(page.dlg.run(), Dialog::NEXT);
    const std::string screen = page.term.screen();
    EXPECT_NE(
        screen.find("\n\n" + msg(msgkey::components_atleast_one) + "\n" + msg(msgkey::message_press_enter)),
        std::string::npos);
    EXPECT_EQ(count(screen, contest::kRule), 3u);
    EXPECT_EQ(t.a->getRequestMode(), REQ_INSTALL);
}

TEST(ComponentsPage, RefusalIsShownAndTheTreeKept) {
    Tree t(false);
    t.c->setInstallMode(M_UTD);
    // Nothing can be uninstalled, but not everything is installed: the page
    // is drawn. 1: base, up to date on a build without uninstall support.
    Page page(t, "1\n\nq\n", {"p"});
    EXPECT_EQ(page.dlg.run(), Dialog::QUIT);
    EXPECT_NE(page.term.screen().find("\n\nThe component base description is already installed.\n\n" +
                                      msg(msgkey::message_press_enter)),
              std::string::npos);
    EXPECT_EQ(t.base->getStatusMark(), '=');
    EXPECT_EQ(count(page.term.screen(), contest::kRule), 2u);
}

TEST(ComponentsPage, SelectAllAndDeselectAllAskAboutOtherComponents) {
    Tree t;
    t.d->getRequired().push_back("a");  // a lives at the top level
    // In s: select all needs a too; "n" keeps the tree, "y" applies, and
    // deselect all asks nothing since a stays as asked for.
    Page page(t, "8\na\nn\na\ny\nd\nb\nq\n", {"p"});
    EXPECT_EQ(page.dlg.run(), Dialog::QUIT);
    const std::string question = msg(msgkey::components_group_toggle_also) + "\n" +
                                 msg(msgkey::components_install_also) + "a\n\n" +
                                 msg(msgkey::components_install_remove_them) + " [Y/n]: ";
    EXPECT_EQ(count(page.term.screen(), question), 2u);
    EXPECT_EQ(count(page.term.screen(), msg(msgkey::wizard_prompt_action_or_number_retry)), 0u);
    EXPECT_EQ(t.c->getRequestMode(), REQ_LEAVE);
    EXPECT_EQ(t.d->getRequestMode(), REQ_LEAVE);
    EXPECT_EQ(t.a->getRequestMode(), REQ_INSTALL);
}

// Input that brings a termination request when the reader reaches the line
// of the given number (from 0), as Ctrl+C at that prompt would.
class StopAtLine : public std::streambuf {
public:
    StopAtLine(std::string text, int line) : text_(std::move(text)), stopLine_(line) {}

protected:
    int_type underflow() override {
        if (pos_ == text_.size()) return traits_type::eof();
        if (line_ == stopLine_ && !stopped_) {
            stopped_ = true;
            Progress::signalReceived(SIGINT);
        }
        ch_ = text_[pos_++];
        if (ch_ == '\n') ++line_;
        setg(&ch_, &ch_, &ch_ + 1);
        return traits_type::to_int_type(ch_);
    }

private:
    std::string text_;
    int stopLine_;
    std::size_t pos_ = 0;
    int line_ = 0;
    bool stopped_ = false;
    char ch_ = 0;
};

// Ctrl+C or Ctrl+D at a question asked by a toggle or by select-all ends
// the page with the stop or the end-of-input error; neither is shown as a
// refusal with the page going on.
TEST(ComponentsPage, StopOrEndOfInputAtAQuestionEndsThePage) {
    struct Case {
        const char* label;
        const char* input;
        int stopLine;  // -1: no stop, the input ends at the question
    };
    // In s: 2 toggles d, which needs a; "a" selects all, which needs a too.
    const Case cases[] = {
        {"stop at the toggle's question", "8\n2\ny\nq\n", 2},
        {"stop at select-all's question", "8\na\ny\nq\n", 2},
        {"end of input at the toggle's question", "8\n2\n", -1},
        {"end of input at select-all's question", "8\na\n", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Tree t;
        t.d->getRequired().push_back("a");
        Progress::resetSignal();
        StopAtLine input(c.input, c.stopLine);
        std::istream in(&input);
        std::ostringstream out;
        TextDlgComponents dlg(&t.cm, t.bm.get());
        dlg.useStreams(in, out);
        dlg.setNoClear(true);
        dlg.shownProducts = {"p"};
        const error e = caught([&] { dlg.run(); });
        Progress::resetSignal();
        if (c.stopLine >= 0) {
            EXPECT_TRUE(e.canceled()) << out.str();
        } else {
            EXPECT_EQ(e.eclass, error::C_SYSTEM) << out.str();
            EXPECT_EQ(e.message(), TextDialog::endOfInput().message());
        }
        EXPECT_EQ(out.str().find(msg(msgkey::message_press_enter)), std::string::npos) << out.str();
        EXPECT_EQ(out.str().find(msg(msgkey::err_user_lost)), std::string::npos) << out.str();
        EXPECT_EQ(t.a->getRequestMode(), REQ_LEAVE);
        EXPECT_EQ(t.d->getRequestMode(), REQ_LEAVE);
    }
}

TEST(ComponentsPage, DeselectAllKeepsRequiredComponents) {
    Tree t(false);
    // Not installed, on a build that cannot uninstall, the base component is
    // marked required when the page is made; deselecting everything must
    // still deselect the rest.
    t.base->setInstallMode(M_INS);
    t.a->setRequestMode(REQ_INSTALL);
    t.z->setRequestMode(REQ_INSTALL);
    Page page(t, "d\nq\n", {"p"});
    ASSERT_TRUE(t.base->isRequired());
    EXPECT_EQ(page.dlg.run(), Dialog::QUIT);
    EXPECT_EQ(t.base->getRequestMode(), REQ_INSTALL);
    EXPECT_EQ(t.a->getRequestMode(), REQ_LEAVE);
    EXPECT_EQ(t.up->getRequestMode(), REQ_LEAVE);
    EXPECT_EQ(t.z->getRequestMode(), REQ_INSTALL);  // another product
    EXPECT_EQ(page.term.screen().find(msg(msgkey::message_press_enter)), std::string::npos)
        << page.term.screen();
    EXPECT_NE(lastPage(page.term.screen()).find(" 1.  *  base description\n"), std::string::npos);
}

TEST(ComponentsPage, NothingToDoQuitsAtOnce) {
    Tree t(false);
    for (auto comp : {t.up, t.a, t.r1, t.r2, t.r3, t.h2, t.l, t.c, t.d, t.z}) comp->setInstallMode(M_UTD);
    Page page(t, "");
    EXPECT_EQ(page.dlg.run(), Dialog::QUIT);
    EXPECT_EQ(page.term.screen(), "\n" + msg(msgkey::components_allready_installed) + "\n");
}

// With no product to customise (the driver's case after a refused removal)
// the page lists every product, so the user can change the selection or go
// back instead of meeting the same refusal again.
TEST(ComponentsPage, NoShownProductListsEveryProduct) {
    Tree t;
    Page page(t, "b\n", {});
    EXPECT_EQ(page.dlg.run(), Dialog::BACK);
    const std::string screen = page.term.screen();
    EXPECT_NE(screen.find("1. (*) P product"), std::string::npos);
    EXPECT_NE(screen.find("2. ( ) Q product"), std::string::npos);
}

TEST(ComponentsPage, NoSelectedReleaseIsAnInternalError) {
    Tree t;
    t.bm->deselectAllReleases();
    EXPECT_TRUE(isInternal(caught([&] { TextDlgComponents dlg(&t.cm, t.bm.get()); })));
}

}  // namespace

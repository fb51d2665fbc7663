// The releases page driven through its streams: which products and
// releases it lists and selects when made, the numbering with collapsed
// products, the selection rules, and the checks on the way forward.
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <boost/format.hpp>

#include "common/base/Messages.h"
#include "installer/console/FeedbackChoice.h"
#include "installer/console/TextDlgAdvSettings.h"
#include "installer/console/TextDlgReleases.h"
#include "unit/console/pages_support.h"
#include "unit/file_environment.h"

using namespace pagetest;

namespace {

const auto* const kLogEnv = testutil::addFileEnvironment(__FILE__, new cattest::LogEnvironment);

// This string is built while the file's statics are initialised, so msg() has to work before main
// starts. It covers the legend and the prompt but not the bracketed choices, since those depend on
// how many numbers the page shows.
const std::string kLegend =
    msg(msgkey::wizard_legend_header) + "\n" + msg(msgkey::wizard_legend_f_forward) + "\n" +
    msg(msgkey::wizard_legend_b_back) + "\n" + msg(msgkey::wizard_legend_q_quit) + "\n" +
    msg(msgkey::wizard_legend_s_advanced_settings) + "\n\n" + msg(msgkey::wizard_prompt_action_or_number);

// P is installed at 1.0 and has a release for another system only; S's
// first release is for another system; R has no release for this one.
struct Catalog {
    cattest::HandRepository repo;
    std::unique_ptr<BuildManager> bm;
    // The package goes into the repository first, because the products' installed state is
    // determined when the catalog is read. Added later, p-core would not make P 1.0 the installed
    // product, and the page would open without a selection.
    Catalog() {
        repo.add("p-core", "1.0");
        bm = catalog("/tmp/releases-page",
                     {{"p", "P product", {{"p-1", "1.0"}, {"p-2", "2.0", kCentOS}, {"p-3", "3.0"}}},
                      {"q", "Q product", {{"q-1", "1.0"}}},
                      {"s", "S product", {{"s-1", "1.0", kCentOS}, {"s-2", "2.0"}}},
                      {"r", "R product", {{"r-1", "1.0", kCentOS}}}},
                     repo.repository);
    }
    std::vector<std::string> selected() const { return bm->getSelectedReleaseIds(); }
};

// Constructing a Page already changes the selection in the catalog, before run() is called. The
// terminal is declared first so that it exists before the dialog is attached to its streams and is
// destroyed after it.
struct Page {
    contest::Terminal term;
    TextDlgReleases dlg;
    Page(Catalog& c, const std::string& input)
        : term(input), dlg(c.bm.get(), &c.repo.repository, cattest::testOs()) {
        term.attach(dlg);
    }
};

typedef std::vector<std::string> V;

TEST(ReleasesPage, ListingAndSelectionWhenMade) {
    Catalog c;
    // Chosen elsewhere: R's release, which this system cannot install.
    c.bm->selectRelease("r", "r-1");
    Page page(c, "q\n");
    // Checked before run(): the constructor dropped r-1, which does not fit this system, and
    // selected the installed p-1.
    EXPECT_EQ(c.selected(), V{"p-1"});
    EXPECT_EQ(page.dlg.run(), Dialog::QUIT);
    // Products and releases share one sequence of numbers, and a collapsed product takes just one.
    // P uses 1 to 3, so Q is 4 and S is 5. The release p-2 and the product R are left out and use
    // up no number.
    EXPECT_EQ(page.term.screen(), contest::header(msg(msgkey::releases_page_hdr)) +
                                      msg(msgkey::releases_page_body) +
                                      "\n"
                                      "\n1. [*] P product\n"
                                      "  2. (*) p-1 (currently installed)\n"
                                      "  3. ( ) p-3 (stable)\n"
                                      "\n4. [ ] Q product\n"
                                      "\n5. [ ] S product\n"
                                      "\n" +
                                      kLegend + " [F/b/q/s/1-5]: ");
}

// Each number in an input refers to the page as drawn at that moment. Expanding Q with 4 adds q-1
// as 5 and moves S from 5 to 6, while Q itself stays 4, so a second 4 collapses it again. In the
// re-expanding case 3 picks p-3, the first 1 drops it, and the second 1 brings back p-1 and not
// the earlier pick.
TEST(ReleasesPage, SelectionRules) {
    const struct {
        const char* label;
        const char* input;
        V selected;
        const char* lastLines;  // the numbered lines as last drawn
    } cases[] = {
        {"a release line picks it",
         "3\n",
         {"p-3"},
         "1. [*] P product\n  2. ( ) p-1 (currently installed)\n  3. (*) p-3 (stable)\n\n4. [ ] Q "
         "product\n\n5. [ ] "
         "S product\n"},
        {"expanding selects the first release",
         "4\n",
         {"p-1", "q-1"},
         "1. [*] P product\n  2. (*) p-1 (currently installed)\n  3. ( ) p-3 (stable)\n\n4. [*] Q product\n  "
         "5. (*) "
         "q-1 (stable)\n\n6. [ ] S product\n"},
        {"expanding then collapsing leaves nothing of it",
         "4\n4\n",
         {"p-1"},
         "1. [*] P product\n  2. (*) p-1 (currently installed)\n  3. ( ) p-3 (stable)\n\n4. [ ] Q "
         "product\n\n5. [ ] "
         "S product\n"},
        {"collapsing the installed product",
         "1\n",
         {},
         "1. [ ] P product\n\n2. [ ] Q product\n\n3. [ ] S product\n"},
        {"re-expanding prefers the installed release",
         "3\n1\n1\n",
         {"p-1"},
         "1. [*] P product\n  2. (*) p-1 (currently installed)\n  3. ( ) p-3 (stable)\n\n4. [ ] Q "
         "product\n\n5. [ ] "
         "S product\n"},
        // S's first release is for another system: the one shown is chosen.
        {"expanding never picks an unlisted release",
         "5\n",
         {"p-1", "s-2"},
         "1. [*] P product\n  2. (*) p-1 (currently installed)\n  3. ( ) p-3 (stable)\n\n4. [ ] Q "
         "product\n\n5. [*] S "
         "product\n  6. (*) s-2 (stable)\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        // The selection is stored in the catalog's manager, so each case needs a new one. The q
        // added to the input ends the run without changing the selection.
        Catalog c;
        Page page(c, std::string(k.input) + "q\n");
        EXPECT_EQ(page.dlg.run(), Dialog::QUIT);
        EXPECT_EQ(c.selected(), k.selected);
        const std::string last = lastPage(page.term.screen());
        const auto from = last.find("\n1. ");
        const auto to = last.find("\n\n" + msg(msgkey::wizard_legend_header));
        ASSERT_NE(from, std::string::npos);
        // Cuts out the numbered lines. The start skips the line end in front of "1. ", and the
        // length reaches just far enough to keep the line end of the last item, which is why the
        // expected texts end with one.
        EXPECT_EQ(last.substr(from + 1, to - from), k.lastLines);
    }
}

TEST(ReleasesPage, NumbersThatSelectNothing) {
    Catalog c;
    Page page(c, "6\n0\n-1\n 3\nq\n");
    EXPECT_EQ(page.dlg.run(), Dialog::QUIT);
    const std::string retry = msg(msgkey::wizard_prompt_action_or_number_retry) + " [F/b/q/s/1-5]: ";
    // 6 is one past the last item, and 0 and -1 lie below the first, so three answers are refused.
    // The blank in front of 3 does no harm.
    EXPECT_EQ(count(page.term.screen(), retry), 3u);
    // " 3" is item 3.
    EXPECT_EQ(c.selected(), V{"p-3"});
}

TEST(ReleasesPage, ForwardWithoutSelectionStays) {
    Catalog c;
    // 1 collapses P and with it removes the only selection, f is then answered by the message, the
    // empty line dismisses that, and b leaves the page.
    Page page(c, "1\nf\n\nb\n");
    EXPECT_EQ(page.dlg.run(), Dialog::BACK);
    const std::string screen = page.term.screen();
    EXPECT_NE(
        screen.find("\n\n" + msg(msgkey::releases_no_selected) + "\n" + msg(msgkey::message_press_enter)),
        std::string::npos);
    // The page is drawn at the start, after the collapse and after the message, which makes three
    // header rules.
    EXPECT_EQ(count(screen, contest::kRule), 3u);
}

TEST(ReleasesPage, UpgradesAskedInProductOrderBeforeTheCheck) {
    // B before A in the catalog; both installed at 1.0 with an upgrade.
    cattest::HandRepository repo;
    repo.add("a-core", "1.0");
    repo.add("b-core", "1.0");
    const std::string upgrade = "update_from=\"2.0\"";
    // Both products are installed and therefore open expanded: B is 1 with its releases as 2 and
    // 3, and A is 4 with 5 and 6. The answers 3 and 6 thus pick b-2 and a-2. On the first way
    // forward A gets y and B gets n, which leads back to the page. On the second, the empty line
    // takes the default yes for A and y confirms B.
    auto bm = catalog("/tmp/releases-upgrades",
                      {{"b", "B product", {{"b-1", "1.0"}, {"b-2", "2.0", kDebian, upgrade}}},
                       {"a", "A product", {{"a-1", "1.0"}, {"a-2", "2.0", kDebian, upgrade}}}},
                      repo.repository);
    // The last answer is the customer-feedback question's.
    contest::Terminal term("3\n6\nf\ny\nn\nf\n\ny\nn\n");
    TextDlgReleases dlg(bm.get(), &repo.repository, cattest::testOs());
    term.attach(dlg);
    std::vector<bool> feedback;
    FeedbackChoice::store().isUndefined = [] { return true; };
    FeedbackChoice::store().setEnabled = [&](bool on) { feedback.push_back(on); };
    cattest::LogMark log;
    EXPECT_EQ(dlg.run(), Dialog::NEXT);
    // Exactly one entry: the refused first attempt did not reach the feedback question, and the
    // final n was passed on as false.
    EXPECT_EQ(feedback, std::vector<bool>{false});

    const std::string askA = msg(msgkey::releases_upgrade_request1) + "A product 1.0" +
                             msg(msgkey::releases_upgrade_request2) + " [Y/n]: ";
    const std::string askB = msg(msgkey::releases_upgrade_request1) + "B product 1.0" +
                             msg(msgkey::releases_upgrade_request2) + " [Y/n]: ";
    const std::string screen = term.screen();
    EXPECT_EQ(count(screen, askA), 2u);
    EXPECT_EQ(count(screen, askB), 2u);
    // A is asked about first although B stands first in the catalog.
    EXPECT_LT(screen.find(askA), screen.find(askB));
    // The no to B drew the page again, without the compatibility check.
    EXPECT_EQ(log.count("DlgReleases::canContinue: ReleasesCompatibilityChecker"), 1u);
    // The last drawing of the page comes before the second question about A, so both products were
    // asked about again after the return, including A, which had already been confirmed.
    EXPECT_LT(screen.rfind(contest::kRule), screen.rfind(askA));
}

TEST(ReleasesPage, NothingForThisSystem) {
    cattest::HandRepository repo;
    auto bm = catalog("/tmp/releases-none", {{"r", "R product", {{"r-1", "1.0", kCentOS}}}}, repo.repository);
    // The first empty line tries to go forward and brings up the message about the missing
    // selection, the second dismisses it, and q quits.
    contest::Terminal term("\n\nq\n");
    TextDlgReleases dlg(bm.get(), &repo.repository, cattest::testOs());
    term.attach(dlg);
    EXPECT_EQ(dlg.run(), Dialog::QUIT);
    std::ostringstream system;
    system << *cattest::testOs();
    const std::string screen = term.screen();
    // With no products to list, the page names the system in place of the list and offers only b
    // and q in the brackets, though the legend above is unchanged.
    EXPECT_NE(screen.find(contest::header(msg(msgkey::releases_page_hdr)) +
                          (boost::format(msg(msgkey::releases_no_avail)) % system.str()).str() + "\n\n\n" +
                          kLegend + " [b/q]: "),
              std::string::npos);
    // The empty line still means forward: nothing selected is told.
    EXPECT_NE(screen.find(msg(msgkey::releases_no_selected)), std::string::npos);
}

TEST(ReleasesPage, AdvancedSettingsFromThePage) {
    for (const char* answer : {"b", "q"}) {
        SCOPED_TRACE(answer);
        Catalog c;
        Page page(c, std::string("s\n") + answer + "\nq\n");
        // The settings dialog is not attached to the terminal here, yet its text is expected on
        // the page's screen and its answer comes from the page's input. The no-clear setting is
        // made on it separately. The page is given only a pointer, so the object must live until
        // run() returns.
        TextDlgAdvSettings settings("/srv/mirror", "/tmp/t", Downloader::Proxy());
        settings.setNoClear(true);
        page.dlg.advSettings = &settings;
        EXPECT_EQ(page.dlg.run(), Dialog::QUIT);
        const std::string screen = page.term.screen();
        EXPECT_NE(screen.find(msg(msgkey::settings_page_hdr)), std::string::npos);
        // Back from the settings draws the releases page again.
        EXPECT_EQ(count(screen, msg(msgkey::releases_page_hdr) + "\n"), answer[0] == 'b' ? 2u : 1u);
    }
}

}  // namespace

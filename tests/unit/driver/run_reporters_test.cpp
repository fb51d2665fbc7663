// The reporters of a loaded run: the component listing (text with and
// without settings, XML per selected release), the install summary of the
// error report, and the error report's texts made from them.
#include <sstream>

#include <tinyxml.h>

#include "installer/components/CdRadioGroup.h"
#include "installer/components/CdSubGroup.h"
#include "installer/components/ParamManager.h"
#include "installer/driver/ComponentsReporter.h"
#include "installer/driver/ReportError.h"
#include "installer/driver/ToInstallReporter.h"
#include "installer/install/MUInstalledDB.h"
#include "installer/options/Options.h"
#include "unit/components/settings_support.h"
#include "unit/driver/run_fixture.h"
#include "unit/file_environment.h"

using runtest::LoadedRun;
using cattest::LogMark;

namespace {

// The fixture loads a catalog against a system that has orvik 1.0 and selects orvik-2; tests then
// add components, hand the tree and the catalog to a reporter and compare what it puts into a
// string stream. Much of the output is compared in full, so a changed column width, indentation or
// attribute order shows up here. Two process-wide switches, Reporter::xmlOutput and Options'
// showOptions, steer the format and are put back around each test. printUntilError keeps the text
// written before an exception, which tells a failure midway from a refusal up front.
const auto* const kLogEnv = testutil::addFileEnvironment(__FILE__, new cattest::LogEnvironment);

const std::string kNoOptions = "None of the components have installation settings.";
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

class RunReportersTest : public ::testing::Test {
protected:
    // The files are written once per suite, while each test loads its own catalog from them in
    // SetUp. ComponentSettingsTest inherits this function and is a suite of its own, so it writes
    // them again to the same path.
    static void SetUpTestSuite() { dir_ = runtest::writeRunCatalog("/tmp/run-reporters-catalog"); }

    void SetUp() override {
        // Both switches outlive a test. Clearing them here as well as in TearDown means that a
        // value left by any earlier test in the process does not change the expected text.
        Reporter::xmlOutput = false;
        Options::instance().showOptions = false;
        // orvik 1.0 is installed; the run upgrades it to orvik-2.
        run_.reset(new LoadedRun(dir_, {{"orvik-core", "1.0"}}));
        run_->catalog->selectRelease("orvik", "orvik-2");
    }
    void TearDown() override {
        Reporter::xmlOutput = false;
        Options::instance().showOptions = false;
    }

    template <class R>
    static std::string print(const R& reporter) {
        std::ostringstream out;
        reporter.put(out);
        return out.str();
    }

    // What put wrote before it failed, and the failure's class and message.
    template <class R>
    static std::string printUntilError(const R& reporter) {
        // Declared outside the try block so that its text survives the exception. The bar marks
        // the point of failure: a result that starts with the bar means nothing was written, and
        // text before it is what went out first.
        std::ostringstream out;
        try {
            reporter.put(out);
            return out.str() + "|no error";
        } catch (const error& e) {
            return out.str() + "|" + cattest::classOf(e) + ": " + e.message();
        }
    }

    // By default there are neither settings nor a patch database; the settings tests pass the
    // first and the full XML listing passes the second.
    std::string components(ParamManager* settings = nullptr, const MUInstalledDB* db = nullptr) {
        return print(ComponentsReporter(run_->catalog.get(), &run_->cm, settings, db));
    }

    static std::string dir_;
    std::unique_ptr<LoadedRun> run_;
};

std::string RunReportersTest::dir_;

// ---------------------------------------------------------------- component listing, text

TEST_F(RunReportersTest, ComponentLinesWalkTheWholeTree) {
    // Components are nested in two ways, in a radio group and in a subgroup. The groups print no
    // line of their own and add no indentation, so the result is one flat list in tree order.
    LoadedRun& r = *run_;
    r.add("orvik-2", "base", CdComponent::MODE_UP2DATE);
    auto apache = r.make("orvik-2", "apache", CdComponent::MODE_UPGRADE);
    auto nginx = r.make("orvik-2", "nginx");
    auto radio = std::make_shared<CdRadioGroup>("web", "web servers", r.build("orvik-2"));
    radio->addComponent(apache);
    radio->addComponent(nginx);
    r.cm.addNode(radio);
    auto sub = std::make_shared<CdSubGroup>("extras", "extras", r.build("orvik-2"));
    // The name column is padded to eighteen characters: "base" gets fourteen spaces. This name has
    // twenty-seven, so it is printed whole and the bracket follows with no space.
    sub->addChild(r.make("orvik-2", "a-name-longer-than-eighteen", CdComponent::MODE_ERROR));
    r.cm.addNode(sub);
    r.add("beta-1", "beta-thing");  // every component, whatever its release

    EXPECT_EQ(components(),
              "  base              [up2date] - base part\n"
              "  apache            [upgrade] - apache part\n"
              "  nginx             [install] - nginx part\n"
              "  a-name-longer-than-eighteen[error] - a-name-longer-than-eighteen part\n"
              "  beta-thing        [install] - beta-thing part\n");
}

TEST_F(RunReportersTest, ComponentWithoutInstalledStateFailsTheListing) {
    // Added before the unchecked component so that one good line is written first, which shows
    // that the failure comes during the walk.
    run_->add("orvik-2", "fine");
    run_->add("orvik-2", "unchecked", CdComponent::NOT_CHECKED);
    const std::string out = printUntilError(ComponentsReporter(run_->catalog.get(), &run_->cm, nullptr));
    // The first colon follows the error class, so the cut keeps the finished line, the bar and the
    // class. The message after it is only searched for its fixed phrase.
    EXPECT_EQ(out.substr(0, out.find(':')), "  fine              [install] - fine part\n|3/1/1/3");
    EXPECT_NE(out.find("An internal error occured"), std::string::npos) << out;
}

// ---------------------------------------------------------------- component listing, settings

class ComponentSettingsTest : public RunReportersTest {
protected:
    void SetUp() override {
        // The base SetUp comes first because it turns showOptions off; the other way round, the
        // next line's effect would be lost.
        RunReportersTest::SetUp();
        Options::instance().showOptions = true;
        settings_.reset(new ParamManager(settest::kScratchOptions));
    }
    void TearDown() override {
        // The settings were created from components of run_, so their manager is let go while
        // those components still exist.
        settings_.reset();
        RunReportersTest::TearDown();
    }
    // The settings of all components go into one manager, and settest::find is given only that
    // manager and an id. The ids within a test therefore differ even across components.
    void settingsOf(CdComponent& c, const std::string& xml) { settest::createFrom(*settings_, &c, xml); }

    std::unique_ptr<ParamManager> settings_;
};

TEST_F(ComponentSettingsTest, EachComponentListsItsOwnSettings) {
    CdComponent& web = run_->add("orvik-2", "web", CdComponent::MODE_INSTALL, REQ_INSTALL);
    CdComponent& mail = run_->add("orvik-2", "mail", CdComponent::MODE_INSTALL, REQ_INSTALL);
    run_->add("orvik-2", "bare");
    // The kinds differ in what they print: "note" has neither value nor default, so its option
    // line stands alone, and the hidden "secret" leaves no trace. The group becomes a heading with
    // its settings one step further in.
    settingsOf(web,
               "<setting id='port' type='integer' default-value='8443'><description>The port</description></setting>"
               "<setting id='note' type='string'><description>No value, no default</description></setting>"
               "<setting id='secret' type='hidden' default-value='x'/>"
               "<setting id='ssl' type='boolean' default-value='false'><description>Use TLS</description>"
               "  <setting id='cert' type='string' default-value='/etc/c.pem'><description>Cert</description>"
               "  </setting>"
               "</setting>"
               "<setting id='db' type='enum' default-value='pg'><description>Database</description>"
               "  <choice id='mysql'><name>MySQL</name>"
               "    <setting id='db-port' type='integer' default-value='3306'><description>DB port</description>"
               "    </setting></choice>"
               "  <choice id='pg'><name>PostgreSQL &amp; co</name></choice>"
               "</setting>"
               "<group><description>Mail relay</description>"
               "  <setting id='relay' type='string' default-value='localhost'><description>Relay</description>"
               "  </setting>"
               "</group>");
    settingsOf(mail, "<setting id='mailbox' type='string' default-value='inbox'><description>Box</description>"
                     "</setting>");
    // A set value takes the place of the default in the listing: port declares 8443 and is set to
    // 8080, so the output has a Current line and no Default line.
    ASSERT_TRUE(settest::find(*settings_, "port")->setValue("8080"));

    LogMark log;
    // Sub-options are listed under the variant they belong to even when that variant is not
    // chosen: ssl defaults to no, yet cert appears for 'yes', and db defaults to pg, yet db-port
    // appears for 'mysql'. A variant without sub-options, such as pg, gets no such heading. Each
    // level adds two spaces.
    EXPECT_EQ(components(settings_.get()),
              "  web               [install] - web part\n"
              "    Option: port - The port\n"
              "      Current: 8080\n"
              "    Option: note - No value, no default\n"
              "    Option: ssl - Use TLS\n"
              "      Default: no\n"
              "    For variant 'yes' following sub-options available:\n"
              "      Option: cert - Cert\n"
              "        Default: /etc/c.pem\n"
              "    Option: db - Database\n"
              "      mysql - MySQL\n"
              "      pg - PostgreSQL & co\n"
              "      Default: pg\n"
              "    For variant 'mysql' following sub-options available:\n"
              "      Option: db-port - DB port\n"
              "        Default: 3306\n"
              "    === Mail relay ===\n"
              "      Option: relay - Relay\n"
              "        Default: localhost\n"
              "  mail              [install] - mail part\n"
              "    Option: mailbox - Box\n"
              "      Default: inbox\n"
              "  bare              [install] - bare part\n");
    // "bare" has no settings, but the message speaks for all components, so it must stay out as
    // soon as one of them has listed something.
    EXPECT_FALSE(log.has(kNoOptions));
}

TEST_F(ComponentSettingsTest, SecretValuesAreMasked) {
    CdComponent& c = run_->add("orvik-2", "db", CdComponent::MODE_INSTALL, REQ_INSTALL);
    // Two separate marks lead to masking: the type "password", and the behaviour "secure" on an
    // ordinary string. "plain" has neither and serves as the control that must stay readable.
    settingsOf(c,
               "<setting id='pw' type='password'><description>Set</description></setting>"
               "<setting id='pw-default' type='password' default-value='defpass'><description>Def</description>"
               "</setting>"
               "<setting id='token' type='string' behaviour='secure'><description>Secure</description></setting>"
               "<setting id='plain' type='string'><description>Plain</description></setting>");
    ASSERT_TRUE(settest::find(*settings_, "pw")->setValue("abc"));
    ASSERT_TRUE(settest::find(*settings_, "token")->setValue("tok-\xc3\xa9"));  // "tok-é": five characters
    ASSERT_TRUE(settest::find(*settings_, "plain")->setValue("shown"));

    // There is one star per character, not per byte, and defaults are masked like set values:
    // "abc" gives three stars and "defpass" seven. The last letter of the token takes two bytes in
    // UTF-8 but counts once, which gives five.
    EXPECT_EQ(components(settings_.get()),
              "  db                [install] - db part\n"
              "    Option: pw - Set\n"
              "      Current: ***\n"
              "    Option: pw-default - Def\n"
              "      Default: *******\n"
              "    Option: token - Secure\n"
              "      Current: *****\n"
              "    Option: plain - Plain\n"
              "      Current: shown\n");
}

TEST_F(ComponentSettingsTest, NoSettingsAnywhereIsSaidOnce) {
    run_->add("orvik-2", "a");
    CdComponent& b = run_->add("orvik-2", "b");
    settingsOf(b, "<setting id='h' type='hidden' default-value='x'/>");  // shown to nobody
    LogMark log;
    EXPECT_EQ(components(settings_.get()), "  a                 [install] - a part\n  b                 [install] - b part\n");
    // Two components have nothing to show, so a count of one proves that the message is given per
    // listing and not per component. It goes to the log; the listing itself holds just the
    // component lines.
    EXPECT_EQ(log.count(kNoOptions), 1u) << log.text();
}

TEST_F(ComponentSettingsTest, BooleanWithoutYesOrNoIsAnInternalError) {
    CdComponent& c = run_->add("orvik-2", "c");
    // Booleans are printed as yes or no, and "maybe" is neither. Creating the setting succeeds, as
    // this call stands outside printUntilError; the error arises only when the value is printed.
    settingsOf(c, "<setting id='flag' type='boolean' default-value='maybe'><description>F</description></setting>");
    const std::string out = printUntilError(ComponentsReporter(run_->catalog.get(), &run_->cm, settings_.get()));
    // What was written before the failure stays.
    EXPECT_EQ(out.substr(0, out.find('|')), "  c                 [install] - c part\n    Option: flag - F\n");
    EXPECT_NE(out.find("|3/1/1/3: An internal error occured"), std::string::npos) << out;
}

// ---------------------------------------------------------------- component listing, XML

TEST_F(RunReportersTest, XmlListsEachSelectedReleaseWithItsOwnComponents) {
    LoadedRun& r = *run_;
    r.catalog->selectRelease("orvik-sitebuilder", "sb-1");
    CdComponent& base = r.add("orvik-2", "base", CdComponent::MODE_UPGRADE, REQ_INSTALL, "Core <\"&'> parts");
    // The server time is above 2147483647, the largest signed 32-bit value, so a narrower type
    // anywhere between the setter and the output would change the printed number.
    LoadedRun::versions(base, "1.0-1", "2.0-3", 1700000000, 4102444800);  // the second after 2038
    // The required attribute appears only on a marked component: base has it, while the other two
    // elements are expected without it.
    base.markRequired();
    // The classes are expected as "Mail,api,web", in sorted order and not as given here; capitals
    // come before small letters.
    base.getClassSet() = {"web", "Mail", "api"};
    base.getHardwired() = {"h1"};
    base.getRequired() = {"r1", "r2"};
    base.getConflicting() = {"c1"};
    CdComponent& old = r.add("orvik-2", "old", CdComponent::MODE_INSTALL);
    // These two marks turn the element into component_1 with a legacy attribute ahead of the id.
    // Code that reads the document by the name "component" alone would not find it.
    old.setComponent1(true);
    old.setLegacy(true);
    // An empty local version and zero times are written out as localversion="" and "0"; the
    // attributes are not left out.
    LoadedRun::versions(old, "", "2.0-1");
    CdComponent& sb = r.add("sb-1", "builder", CdComponent::MODE_UP2DATE);
    LoadedRun::versions(sb, "1.0-1", "1.0-1", 5, 5);
    LoadedRun::versions(r.add("orvik-1", "not-selected"), "", "");  // its release is not listed

    MUInstalledDB db;
    // The patch is filed under product and version, so it lands on orvik-2 as installed_patch="7".
    // sb-1 has no entry in the database, and its release element has no such attribute.
    db.prod("orvik", "2.0").patches.push_back(InstalledPatch{Version("7"), "", {}, ""});

    Reporter::xmlOutput = true;
    const std::string out = components(nullptr, &db);
    EXPECT_EQ(out,
              kDecl +
                  "<cadrelle status=\"ok\"><releases>"
                  "<release id=\"orvik-2\" version=\"2.0\" installed_patch=\"7\"><description>orvik-2</description>"
                  "<components>"
                  "<component id=\"base\" classes=\"Mail,api,web\" action=\"upgrade\" serverbuildtime=\"4102444800\" "
                  "localbuildtime=\"1700000000\" serverversion=\"2.0-3\" localversion=\"1.0-1\" kernelupdate=\"false\" "
                  "required=\"true\"><description>Core &lt;&quot;&amp;&apos;&gt; parts</description><dependencies>"
                  "<dependency id=\"h1\" type=\"hardwired\" /><dependency id=\"r1\" type=\"required\" />"
                  "<dependency id=\"r2\" type=\"required\" /><dependency id=\"c1\" type=\"conflict\" />"
                  "</dependencies></component>"
                  "<component_1 legacy=\"true\" id=\"old\" classes=\"\" action=\"install\" serverbuildtime=\"0\" "
                  "localbuildtime=\"0\" serverversion=\"2.0-1\" localversion=\"\" kernelupdate=\"false\">"
                  "<description>old part</description><dependencies /></component_1>"
                  "</components></release>"
                  "<release id=\"sb-1\" version=\"1.0\"><description>sb-1</description><components>"
                  "<component id=\"builder\" classes=\"\" action=\"up2date\" serverbuildtime=\"5\" localbuildtime=\"5\" "
                  "serverversion=\"1.0-1\" localversion=\"1.0-1\" kernelupdate=\"false\">"
                  "<description>builder part</description><dependencies /></component>"
                  "</components></release>"
                  "</releases></cadrelle>\n");

    // The document reads back with the texts as they were.
    TiXmlDocument doc;
    doc.Parse(out.c_str());
    // An assertion that stops the test is needed here: the chained calls below would go through
    // null pointers if the document had not parsed.
    ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
    const TiXmlElement* component =
        doc.RootElement()->FirstChildElement("releases")->FirstChildElement("release")->FirstChildElement("components")
            ->FirstChildElement("component");
    ASSERT_TRUE(component);
    EXPECT_STREQ(component->FirstChildElement("description")->GetText(), "Core <\"&'> parts");
}

TEST_F(RunReportersTest, XmlWithSettingsIsRefusedBeforeAnythingIsWritten) {
    Reporter::xmlOutput = true;
    Options::instance().showOptions = true;
    MUInstalledDB db;
    // No component of a selected release: nothing to refuse.
    run_->add("orvik-1", "elsewhere");
    // With an empty database the release has no installed_patch attribute, and a release without
    // components still gets an empty components element.
    EXPECT_EQ(print(ComponentsReporter(run_->catalog.get(), &run_->cm, nullptr, &db)),
              kDecl + "<cadrelle status=\"ok\"><releases><release id=\"orvik-2\" version=\"2.0\">"
                      "<description>orvik-2</description><components /></release></releases></cadrelle>\n");
    // This component belongs to the selected release, so now there is something to refuse. The
    // expected text starts with the bar: the check comes before even the XML declaration, so a
    // reader never receives half a document.
    LoadedRun::versions(run_->add("orvik-2", "c"), "", "1");
    EXPECT_EQ(printUntilError(ComponentsReporter(run_->catalog.get(), &run_->cm, nullptr, &db)),
              "|3/1/1/3: ComponentsReporter: --show-options with --enable-xml-output is not implemented.\n");
}

// ---------------------------------------------------------------- install summary

TEST_F(RunReportersTest, SummaryOfReleasesAndComponents) {
    LoadedRun& r = *run_;
    r.catalog->selectRelease("beta", "beta-1");  // selected but not installable here
    // The leading letter is the request and the bracketed mark combines it with the mode. "new" is
    // wanted and absent, giving I [*] [install]; "current" is wanted but already there, giving I
    // [=]. "gone" is installed and to be removed, giving R [X] [remove ], while "never-was" has
    // nothing to remove and its mode stays blank. An unspecified request is shown as L, like
    // REQ_LEAVE.
    struct Case {
        const char* name;
        int mode;
        request_mode_t request;
    } cases[] = {
        {"new", CdComponent::MODE_INSTALL, REQ_INSTALL},       {"newer", CdComponent::MODE_UPGRADE, REQ_INSTALL},
        {"current", CdComponent::MODE_UP2DATE, REQ_INSTALL},   {"gone", CdComponent::MODE_UP2DATE, REQ_REMOVE},
        {"never-was", CdComponent::MODE_INSTALL, REQ_REMOVE},  {"old-kept", CdComponent::MODE_UPGRADE, REQ_LEAVE},
        {"not-wanted", CdComponent::MODE_INSTALL, REQ_LEAVE},  {"broken", CdComponent::MODE_ERROR, REQ_LEAVE},
        {"as-is", CdComponent::MODE_UP2DATE, REQ_UNSPECIFIED},
    };
    // All rows get the same versions, even the up2date ones: the mode is set by hand and not
    // derived from them, so the lines differ only by name and state.
    for (const Case& c : cases) LoadedRun::versions(r.add("orvik-2", c.name, c.mode, c.request), "1.0", "2.0");
    // The component listing fails on such a component; the summary puts the error text into its
    // line instead and still completes.
    r.add("orvik-2", "unchecked", CdComponent::NOT_CHECKED, REQ_INSTALL);

    const std::string out = print(ToInstallReporter(r.catalog.get(), &r.cm));
    // The quoted text has 12 characters and 58 spaces fill it up, so the versions column is 70
    // wide.
    const std::string versions = "'1.0 => 2.0'" + std::string(58, ' ');
    // The unchecked line carries an error text that is not fixed here, so the expected value
    // borrows it from the output, from the known phrase to the closing " >". The search for that
    // end starts at "unchecked" because the beta release line above ends the same way and would be
    // found first.
    EXPECT_EQ(out,
              "==== Releases ======================\n"
              "Installed orvik           orvik-1         [up2date]\n"
              "Selected  orvik           orvik-2         [update]\n"
              "Selected  beta            beta-1          < release beta-1: update mode is not calculated. >\n"
              "==== Components ====================\n"
              "chked component                mode      'from => to' versions (use only as a hint)"
              "                            "
              "   description\n"
              "I [*] new                      [install] " + versions + " - new part\n"
              "I [*] newer                    [upgrade] " + versions + " - newer part\n"
              "I [=] current                  [up2date] " + versions + " - current part\n"
              "R [X] gone                     [remove ] " + versions + " - gone part\n"
              "R [X] never-was                [       ] " + versions + " - never-was part\n"
              "L [ ] old-kept                 [       ] " + versions + " - old-kept part\n"
              "L [ ] not-wanted               [       ] " + versions + " - not-wanted part\n"
              "L [!] broken                   [error  ] " + versions + " - broken part\n"
              "L [=] as-is                    [up2date] " + versions + " - as-is part\n"
              "I [?] unchecked                < " +
                  out.substr(out.find("An internal error occured"),
                             out.find(" >\n", out.find("unchecked")) - out.find("An internal error occured")) +
                  " >\n");
    // The borrowed text was compared with itself above, so this check is what ties the error to
    // CdComponent.
    EXPECT_NE(out.find("installer/components/CdComponent"), std::string::npos) << out;
}

TEST_F(RunReportersTest, SummaryIsTextEvenInXmlMode) {
    Reporter::xmlOutput = true;
    const std::string out = print(ToInstallReporter(run_->catalog.get(), &run_->cm));
    // The heading is 36 characters plus a line break, 37 in all. Comparing from position 0 also
    // shows that nothing stands before it.
    EXPECT_EQ(out.compare(0, 37, "==== Releases ======================\n"), 0) << out;
    EXPECT_EQ(out.find("<?xml"), std::string::npos);
}

// ---------------------------------------------------------------- the error report's texts

TEST_F(RunReportersTest, ErrorReportCarriesSummaryAndPackages) {
    LoadedRun& r = *run_;
    LoadedRun::versions(r.add("orvik-2", "web", CdComponent::MODE_INSTALL, REQ_INSTALL), "", "2.0");
    // The repository and the list are both given this plain pointer. The test deletes the package
    // itself on its last line, after the last report has been composed.
    Package* pkg = new DebPackage("orvik-web", "2.0-1");
    pkg->setType(Package::T_BUILD);
    r.repo.repository.addPackage(pkg, nullptr);
    const std::vector<const Package*> list{pkg};

    ReportError::setToInstall(r.catalog.get(), &r.cm);
    ReportError::setPackages(&list, &r.repo.repository);
    const std::string report = ReportError::composeReport("It failed");
    // The summary is made again by the same reporter, so this test fixes how the parts are joined
    // and leaves the layout of the summary to the test above.
    std::ostringstream summary;
    ToInstallReporter(r.catalog.get(), &r.cm).put(summary);
    // The order is summary, packages heading, numbered package lines, then a closing rule of 36
    // signs, as wide as the headings, and an empty line.
    const std::string expected = summary.str() + "==== Packages ======================\n  1. [I] orvik-web-2.0-1\n" +
                                 std::string(36, '=') + "\n\n";
    EXPECT_NE(report.find(expected), std::string::npos) << report;

    // A summary that cannot be made leaves the earlier text in place.
    EXPECT_THROW(ReportError::setToInstall(nullptr, &r.cm), error);
    EXPECT_NE(ReportError::composeReport("again").find(expected), std::string::npos);
    delete pkg;
}

}  // namespace

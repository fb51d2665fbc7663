// The rc file and the component-settings file: the line syntax, the keys,
// where the rc file is looked for, and options.ini with its sections and
// the escapes its writer produces.
#include <sstream>

#include "common/base/StringUtils.h"
#include "unit/options_test_helpers.h"

using namespace optest;

namespace {

// Feeds configuration text to the Options readers and compares the settings or errors that come
// out. The first tests give single lines to readRcLine through string streams, driven by tables.
// The fixture tests write real files where Options looks for them, then call readRcFile or
// readComponentSettings on a default object, or construct one from arguments to see how errors are
// reported at start-up. Both files share the basic line syntax, but only the settings file has
// product sections and hexadecimal escapes.
struct LineCase {
    // Has no final line end, so the end of the input must finish a setting too.
    const char* input;
    // Blanks around the name are dropped and its case is kept.
    const char* name;
    // Trailing blanks, a carriage return and an unquoted comment are removed, and blanks between
    // words stay. A # needs no blank before it: va#lue gives va.
    const char* value;
};

// One setting line per case; every case holds exactly one setting.
const LineCase kLines[] = {
    {"NAME=value", "NAME", "value"},
    {"  \t NAME  =   value", "NAME", "value"},
    {"a_1B=x", "a_1B", "x"},
    {"NAME=value\r", "NAME", "value"},
    {"NAME=value   # comment", "NAME", "value"},
    {"NAME=va#lue", "NAME", "va"},
    {"NAME=two  words", "NAME", "two  words"},
    {"NAME=two \t words  ", "NAME", "two \t words"},
    {"TARGET=\"/a dir/with blank\" # comment", "TARGET", "/a dir/with blank"},
    {"NAME=\"keeps # and  blanks\"", "NAME", "keeps # and  blanks"},
    {"NAME=\"\"", "NAME", ""},
    {"NAME=\"esc \\\" quote \\\\ slash \\n\"", "NAME", "esc \" quote \\ slash n"},
    {"NAME=\"joined\"after", "NAME", "joinedafter"},
    {"NAME=\"a\"\"b\"", "NAME", "ab"},
    {"NAME=un\"quoted\\", "NAME", "un\"quoted\\"},
    {"NAME=word \"quoted two\" end", "NAME", "word quoted two end"},
    // Without the settings file's escapes, \x is a plain x.
    {"NAME=\"\\x41\"", "NAME", "x41"},
    {"Name=case", "Name", "case"},
};

// A double quote opens a quoted part at the start of a word or right after another quoted part, as
// in "a""b", which gives ab. In the middle of a plain word it is an ordinary character.
// Backslashes work only inside quotes, where they yield the next character as it is, so \n becomes
// n.
TEST(RcLine, ReadsOneSettingPerCase) {
    for (const auto& c : kLines) {
        SCOPED_TRACE(c.input);
        std::istringstream in(c.input);
        std::string name, value;
        ASSERT_TRUE(Options::readRcLine(in, name, value));
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(value, c.value);
        // At the end of the input the reader returns false and clears both strings, so no old
        // setting is left behind.
        EXPECT_FALSE(Options::readRcLine(in, name, value));
        EXPECT_EQ(name, "");
        EXPECT_EQ(value, "");
    }
}

// One call skips as many blank and comment lines as it takes to reach a setting, and the comment
// after the last one leads to false rather than an error.
TEST(RcLine, SkipsBlankAndCommentLinesBetweenSettings) {
    std::istringstream in("\n   \n# comment\n  # indented comment\nA=1\n\n\t\nB = \"2\"\n# end\n");
    std::string name, value;
    ASSERT_TRUE(Options::readRcLine(in, name, value));
    EXPECT_EQ(name + "=" + value, "A=1");
    ASSERT_TRUE(Options::readRcLine(in, name, value));
    EXPECT_EQ(name + "=" + value, "B=2");
    EXPECT_FALSE(Options::readRcLine(in, name, value));
}

// The key tells how far reading got: no valid name, nothing after the name, something other than
// an equals sign, no value, or a quote left open.
struct BadLine {
    const char* input;
    MessageKey key;
    bool quotesLine;  // the key's text is filled with the line as read
    // Zero means the error carries no classification of its own, as with an unclosed quote.
    int eclass;
};

const BadLine kBadLines[] = {
    {"1NAME=value", msgkey::err_rc_param, false, 2},
    {"=value", msgkey::err_rc_param, false, 2},
    {"NAME", msgkey::err_rc_line, true, 2},
    {"  NAME   # comment", msgkey::err_rc_line, true, 2},
    {"NAME value", msgkey::err_rc_eqsign, true, 2},
    {"NAME=", msgkey::err_rc_value, true, 2},
    {"NAME=   # nothing", msgkey::err_rc_value, true, 2},
    {"NAME=\"never closed", msgkey::err_noquote_closed, false, 0},
    {"NAME=\"backslash at end\\", msgkey::err_noquote_closed, false, 0},
};

TEST(RcLine, BadLinesRaiseTheirTexts) {
    for (const auto& c : kBadLines) {
        SCOPED_TRACE(c.input);
        std::istringstream in(c.input);
        std::string name, value;
        try {
            Options::readRcLine(in, name, value);
            // Does not end the test, so the remaining rows still run.
            ADD_FAILURE() << "no error";
        } catch (const error& e) {
            // The quoted line is the whole input, with its leading blanks and its comment.
            std::string expected = c.quotesLine ? rcfile::text(c.key, c.input) : msg(c.key);
            EXPECT_EQ(e.message(), expected + "\n");
            EXPECT_EQ(e.eclass, c.eclass);
        }
    }
}

TEST(RcLine, YesNoTakesOnlyFourSpellings) {
    EXPECT_TRUE(Options::parseYesNo("yes", "K"));
    EXPECT_TRUE(Options::parseYesNo("YES", "K"));
    EXPECT_FALSE(Options::parseYesNo("no", "K"));
    EXPECT_FALSE(Options::parseYesNo("NO", "K"));
    // Mixed case and other common ways to say yes or no are refused, and the message names both
    // the value and the key.
    for (const char* bad : {"Yes", "No", "true", "1", ""}) {
        std::string m = errorOf([&] { Options::parseYesNo(bad, "TRUNCATE_LOG"); });
        EXPECT_EQ(m, rcfile::text(msgkey::err_bool_val, bad, "TRUNCATE_LOG") + "\n") << bad;
    }
}

// Pins the size of both lists, so adding a key means changing this test. The 26 keys in
// EveryKeySetsItsField and the four in TierKeysApplyInFileOrder make up the 30.
TEST(RcKeys, ThirtyKeysAndNineIgnored) {
    EXPECT_EQ(rcfile::knownKeys().size(), 30u);
    EXPECT_EQ(rcfile::ignoredKeys().size(), 9u);
}

class RcFileTest : public OptionsTest {};

// The home directory is the fallback and comes second. An absolute XDG_CONFIG_HOME replaces the
// .config directory, while a relative one is taken from the home directory: relative/conf becomes
// a path below it.
TEST_F(RcFileTest, CandidatesFollowXdgConfigHome) {
    const std::string h = home();
    EXPECT_EQ(Options::rcFileCandidates(),
              (std::vector<std::string>{h + "/.config/.cadrellerc", h + "/.cadrellerc"}));
    setenv("XDG_CONFIG_HOME", "/etc/xdg", 1);
    EXPECT_EQ(Options::rcFileCandidates()[0], "/etc/xdg/.cadrellerc");
    setenv("XDG_CONFIG_HOME", "relative/conf", 1);
    EXPECT_EQ(Options::rcFileCandidates()[0], h + "/relative/conf/.cadrellerc");
    EXPECT_EQ(Options::rcFileCandidates()[1], h + "/.cadrellerc");
}

// The files are not merged: the first existing candidate is read and the other is left alone.
TEST_F(RcFileTest, FirstExistingCandidateOnlyAndDirectoriesPassedOver) {
    EXPECT_EQ(Options::findRcFile(), "");
    writeFile(rcPath(), "TARGET=/from/home\n");
    EXPECT_EQ(Options::findRcFile(), rcPath());
    writeFile(xdgRcPath(), "TARGET=/from/config\n");
    EXPECT_EQ(Options::findRcFile(), xdgRcPath());
    Options o;
    o.readRcFile();
    EXPECT_EQ(o.target, "/from/config");

    ::unlink(xdgRcPath().c_str());
    // A directory now has the name of the first candidate, and the search moves on to the second.
    ASSERT_EQ(::mkdir(xdgRcPath().c_str(), 0755), 0);
    EXPECT_EQ(Options::findRcFile(), rcPath());
}

// The values differ from the defaults where those are known from DefaultsOnly, such as
// USE_ORVIK_UPDATES=no, so a key that had no effect would be noticed.
TEST_F(RcFileTest, EveryKeySetsItsField) {
    writeFile(rcPath(),
              "SOURCE=http://mirror.example/products\n"
              "USE_ORVIK_UPDATES=no\n"
              "TARGET=\"/var/dl dir\"  # where\n"
              "PROXY_HOST=proxy.local\n"
              "PROXY_PORT=8080x\n"
              "PROXY_USER=bob\n"
              "PROXY_PASSWORD=\"p w\"\n"
              "REMOVE_PACKAGES_TREE=yes\n"
              "SKIP_EXAMINE=YES\n"
              "NOTIFY_EMAIL=root@localhost\n"
              "CLEAR_SCREEN=no\n"
              "TRUNCATE_LOG=yes\n"
              "SEPARATE_LOGS=yes\n"
              "STRICT=yes\n"
              "DEBUG=yes\n"
              "OVERRIDE_OS_NAME=CentOS\n"
              "OVERRIDE_OS_VENDOR=centos\n"
              "OVERRIDE_OS_VERSION=7\n"
              "OVERRIDE_OS_ARCH=x86_64\n"
              "OVERRIDE_ENVIRONMENT=kn\n"
              "SHOW_HIDDEN_COMPONENTS=yes\n"
              "DOWNLOAD_RETRY_COUNT=+7\n"
              "SKIP_GPG_CHECK=yes\n"
              "EXT_CATALOG_URL=http://ext.example/feed\n"
              "SSL_PROTOCOLS=TLSv1.2\n"
              "SSL_CIPHERS=HIGH:!aNULL\n");
    Options o;
    o.readRcFile();
    EXPECT_EQ(o.source.str(), SourceUrl("http://mirror.example/products").str());
    EXPECT_FALSE(o.useOrvikUpdates);
    EXPECT_EQ(o.target, "/var/dl dir");
    EXPECT_EQ(o.proxy.host, "proxy.local");
    // The port is read up to the first character that is not a digit, so 8080x gives 8080.
    EXPECT_EQ(o.proxy.port, 8080);
    EXPECT_EQ(o.proxy.user, "bob");
    EXPECT_EQ(o.proxy.password, "p w");
    EXPECT_TRUE(o.forceRemovePackagesTree);
    EXPECT_TRUE(o.skipComponentsCheck);
    EXPECT_EQ(o.notifyEmail, "root@localhost");
    // The field has the opposite sense of its key: CLEAR_SCREEN=no turns noClear on.
    EXPECT_TRUE(o.noClear);
    EXPECT_TRUE(o.truncateLog);
    EXPECT_TRUE(o.separateLogs);
    EXPECT_TRUE(o.strict);
    EXPECT_TRUE(o.debug);
    EXPECT_EQ(o.osOverride[Options::OS_NAME], "CentOS");
    EXPECT_EQ(o.osOverride[Options::OS_VENDOR], "centos");
    EXPECT_EQ(o.osOverride[Options::OS_VERSION], "7");
    EXPECT_EQ(o.osOverride[Options::OS_ARCH], "x86_64");
    EXPECT_EQ(o.osOverride[Options::OS_ENVIRONMENT], "kn");
    EXPECT_TRUE(o.showHiddenComponents);
    // A leading plus sign is accepted.
    EXPECT_EQ(o.downloadTries, 7);
    EXPECT_TRUE(o.skipGpgCheck);
    EXPECT_EQ(o.extCatalogUrl, "http://ext.example/feed");
    EXPECT_EQ(o.sslProtocols, "TLSv1.2");
    EXPECT_EQ(o.sslCiphers, "HIGH:!aNULL");
    // Untouched by the file.
    EXPECT_TRUE(o.releaseTiersDefault);
}

// The keys act on one list in the order they appear. A filter followed by SHOW_ALL_RELEASES=yes
// ends up empty, while in reverse order the filter remains. DISABLE_RELEASE_TIERS_FILTER=no
// changes nothing.
TEST_F(RcFileTest, TierKeysApplyInFileOrder) {
    struct Case {
        const char* file;
        std::list<std::string> tiers;
    } cases[] = {
        {"RELEASE_TIERS_FILTER=stable,beta\n", {"stable", "beta"}},
        {"RELEASE_TIERS_FILTER=\"\"\n", {}},
        {"RELEASE_TIERS_FILTER=a\nSHOW_ALL_RELEASES=yes\n", {}},
        {"SHOW_ALL_VERSIONS=yes\nRELEASE_TIERS_FILTER=a\n", {"a"}},
        {"RELEASE_TIERS_FILTER=a\nDISABLE_RELEASE_TIERS_FILTER=no\n", {"a"}},
        {"RELEASE_TIERS_FILTER=a\nDISABLE_RELEASE_TIERS_FILTER=yes\n", {}},
        {"RELEASE_TIERS_FILTER=a\nRELEASE_TIERS_FILTER=b\n", {"b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(rcPath(), c.file);
        Options o;
        o.readRcFile();
        EXPECT_EQ(o.releaseTiers, c.tiers);
        // Cleared even when the list ends up empty, which keeps a deliberately empty filter apart
        // from an untouched default.
        EXPECT_FALSE(o.releaseTiersDefault);
    }
}

// The retry count must be a whole number of at least 1. 99999999999 does not fit a 32-bit int and
// is refused rather than cut down.
TEST_F(RcFileTest, ValueErrors) {
    struct Case {
        const char* file;
        std::string message;
    } cases[] = {
        {"TRUNCATE_LOG=Yes\n", rcfile::text(msgkey::err_bool_val, "Yes", "TRUNCATE_LOG")},
        {"DOWNLOAD_RETRY_COUNT=0\n", rcfile::text(msgkey::err_retry_arg, "DOWNLOAD_RETRY_COUNT")},
        {"DOWNLOAD_RETRY_COUNT=three\n", rcfile::text(msgkey::err_retry_arg, "DOWNLOAD_RETRY_COUNT")},
        {"DOWNLOAD_RETRY_COUNT=-2\n", rcfile::text(msgkey::err_retry_arg, "DOWNLOAD_RETRY_COUNT")},
        {"DOWNLOAD_RETRY_COUNT=99999999999\n", rcfile::text(msgkey::err_retry_arg, "DOWNLOAD_RETRY_COUNT")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(rcPath(), c.file);
        Options o;
        // The object is made outside errorOf because the default constructor does not read the
        // file; only readRcFile is expected to throw.
        EXPECT_EQ(errorOf([&] { o.readRcFile(); }), c.message + "\n");
    }
}

// Unlike the retry count, a port that does not begin with a number raises no error.
TEST_F(RcFileTest, PortWithoutNumberIsZero) {
    writeFile(rcPath(), "PROXY_PORT=none\n");
    Options o;
    o.readRcFile();
    EXPECT_EQ(o.proxy.port, 0);
}

// TARGET comes last in the file, so its value shows that neither warning stopped the reading.
TEST_F(RcFileTest, IgnoredAndUnknownKeysWarnOnTheConsoleAndReadingGoesOn) {
    writeFile(rcPath(), "USE_YUM=yes\nNO_SUCH_KEY=1\nTARGET=/after\n");
    Options o;
    testing::internal::CaptureStderr();
    o.readRcFile();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(msg(msgkey::err_rc_ignored) + "'USE_YUM' = 'yes'"), std::string::npos) << err;
    EXPECT_NE(err.find(msg(msgkey::err_rc_param) + "'NO_SUCH_KEY' = '1'"), std::string::npos) << err;
    EXPECT_EQ(o.target, "/after");
}

TEST_F(RcFileTest, SyntaxErrorEndsConstructionWithRcSyntaxLineFirst) {
    // The comment line is valid, so the error has to quote the second line.
    writeFile(rcPath(), "# settings\nTARGET /tmp\n");
    Argv args{};
    try {
        Options o(args.argc(), args.argv());
        FAIL() << "no error";
    } catch (const error& e) {
        // The general rc message comes first and the detail from the line reader second, each on
        // its own line.
        EXPECT_EQ(e.message(), msg(msgkey::err_rc_syntax) + "\n" + rcfile::text(msgkey::err_rc_eqsign, "TARGET /tmp") + "\n");
        EXPECT_EQ(e.eclass, 2);
    }
    writeFile(rcPath(), "NAME\n");
    // Spelled out in full here, so a change in the wording of these messages shows up.
    EXPECT_EQ(errorOf([&] { Options o(args.argc(), args.argv()); }),
              "Syntax error in Orvik Installer's configuration file:\n'NAME'\n"
              "All lines should be in the format 'parameter_name=parameter_value'.\n");
    // An unclosed quote has no classification of its own: it gets the rc one.
    writeFile(rcPath(), "TARGET=\"/tmp\n");
    try {
        Options o(args.argc(), args.argv());
        FAIL() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(e.message(), msg(msgkey::err_rc_syntax) + "\n" + msg(msgkey::err_noquote_closed) + "\n");
        EXPECT_EQ(e.eclass, 2);
        EXPECT_EQ(e.supp, 2);
    }
}

// The settings writer's form: "[product]", then id=c_quote(value) per
// setting, then three line ends after a product's last setting.
std::string writerForm(const std::map<std::string, std::map<std::string, std::string>>& settings) {
    std::string out;
    for (const auto& p : settings) {
        out += "[" + p.first + "]\n";
        // The quotes matter: without them a value would be cut at its first #, and an empty one
        // would be refused.
        for (const auto& s : p.second) out += s.first + "=" + c_quote(s.second) + "\n";
        out += "\n\n\n";
    }
    return out;
}

// The settings file decodes \x escapes, so the writer has to escape backslashes: otherwise the
// literal text a\x41 would come back as aA. Control characters, non-ASCII text and an empty value
// must survive as well.
TEST_F(RcFileTest, SettingsRoundTripThroughTheWriterForm) {
    const std::map<std::string, std::map<std::string, std::string>> settings = {
        {"orvik",
         {{"admin_name", "Jürgen Ødegård"},
          {"greeting", "こんにちは, мир — ¡hola!"},
          {"pass", "p\"a\\s s#w'o$(rd)"},
          {"literal", "a\\x41 stays"},
          {"controls", std::string("tab\there\x01\x7f end")},
          {"empty", ""}}},
        {"loomsite", {{"mode", "fast"}}},
    };
    writeFile(Options::componentSettingsPath(), writerForm(settings));
    Options o;
    o.readComponentSettings();
    EXPECT_EQ(o.productSettings, settings);
}

// Blanks inside the brackets are dropped and text after them is ignored, so the first header gives
// orvik. A repeated name takes the later value, here 3 for a.
TEST_F(RcFileTest, SettingsFileSectionsCommentsAndOverrides) {
    writeFile(Options::componentSettingsPath(),
              "# written by the installer\n"
              "  [ orv ik ] trailing text\n"
              "a=1\n"
              "  b = \"two words\"\n"
              "a=3\n"
              "\n# before the next section\n"
              "[other]\n"
              "c=x # comment\n"
              "# at the end\n");
    Options o;
    o.readComponentSettings();
    std::map<std::string, std::map<std::string, std::string>> expected = {
        {"orvik", {{"a", "3"}, {"b", "two words"}}}, {"other", {{"c", "x"}}}};
    EXPECT_EQ(o.productSettings, expected);
}

TEST_F(RcFileTest, SettingsFileErrorsAndMissingFile) {
    {
        Options o;
        o.readComponentSettings();  // no file: silent
        EXPECT_TRUE(o.productSettings.empty());
    }
    // The section at the end does not help, because a setting is refused if no header has come
    // before it.
    writeFile(Options::componentSettingsPath(), "# header\nname=value\n[p]\n");
    {
        Options o;
        try {
            o.readComponentSettings();
            FAIL() << "no error";
        } catch (const error& e) {
            EXPECT_EQ(e.message(),
                      "broken component options.ini file: [prod_id] must precede any name=val lines\n");
            EXPECT_EQ(e.eclass, 3);
        }
    }
    writeFile(Options::componentSettingsPath(), "[p]\nname value\n");
    {
        Options o;
        // Read directly, a syntax error arrives without the general rc message in front of it.
        EXPECT_EQ(errorOf([&] { o.readComponentSettings(); }), rcfile::text(msgkey::err_rc_eqsign, "name value") + "\n");
    }
    // A header cut off by the end of the file ends the reading.
    writeFile(Options::componentSettingsPath(), "[p]\na=1\n[unfinished");
    {
        Options o;
        o.readComponentSettings();
        EXPECT_EQ(o.productSettings["p"]["a"], "1");
        // The unfinished header creates no product, and the settings read before it are kept.
        EXPECT_EQ(o.productSettings.size(), 1u);
    }
}

TEST_F(RcFileTest, UnreadableSettingsFileIsLoggedAndSkipped) {
    // A directory in place of options.ini exists but cannot be read as a file, even by a user whom
    // permission bits do not stop.
    fileops::create_directory(Options::componentSettingsPath());
    // Without this check, a directory that was not created would pass as the missing-file case.
    ASSERT_TRUE(fileops::is_directory(Options::componentSettingsPath()));
    Options o;
    o.readComponentSettings();
    EXPECT_TRUE(o.productSettings.empty());
    ::rmdir(Options::componentSettingsPath().c_str());
}

}  // namespace

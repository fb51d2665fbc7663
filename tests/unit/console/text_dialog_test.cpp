// The console dialogs' shared part: the header, the key legend, the action
// reader, the typed readers with their rejection texts, the password reader
// and the end-of-input error of every reader.
#include <csignal>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/error.h"
#include "common/system/Progress.h"
#include "unit/console/console_support.h"
#include "unit/error_support.h"
#include "unit/test_files.h"

namespace {

using contest::Reader;
using contest::Terminal;

TEST(TextDialogTest, HeaderClearsOrPrintsFiveLineEnds) {
    Reader r;
    Terminal t;
    t.attach(r);
    r.showHeader("Title");
    EXPECT_EQ(t.screen(), contest::header("Title"));

    // Cleared: the terminal's clearing sequence comes through the page's own
    // stream, before the title, and the rule still follows.
    setenv("TERM", "xterm", 1);
    Terminal cleared;
    cleared.attach(r);
    r.setNoClear(false);
    r.showHeader("Title");
    const std::string screen = cleared.screen();
    EXPECT_EQ(screen.compare(0, 2, "\033["), 0) << screen;
    const std::string titled = "Title\n" + contest::kRule + "\n\n";
    ASSERT_GT(screen.size(), titled.size());
    EXPECT_EQ(screen.substr(screen.size() - titled.size()), titled);
    EXPECT_EQ(screen.find("\n\n\n\n\n"), std::string::npos);
}

TEST(TextDialogTest, KeyLegend) {
    struct Case {
        const char* keys;
        int count;
        const char* shown;
    } cases[] = {
        {"F/b/q", 12, "F/b/q/1-12"},
        {"F/b/q", 2, "F/b/q/1-2"},
        {"F/b/q", 1, "F/b/q/1"},
        {"F/b/q", 0, "b/q"},  // whatever the keys
        {"F/q", 0, "b/q"},
    };
    for (const Case& c : cases) EXPECT_EQ(TextDialog::keyLegend(c.keys, c.count), c.shown) << c.keys << " " << c.count;
}

TEST(TextDialogTest, ReadActionTable) {
    struct Case {
        const char* line;
        int isNumber;
        int number;
        int key;
    } cases[] = {
        {"f", 0, 0, 'F'},
        {"F", 0, 0, 'F'},
        {"q", 0, 0, 'Q'},
        {"", 0, 0, 'B'},  // the default key, whatever its case
        {"ff", 0, 0, TextDialog::NO_KEY},
        {"yes", 0, 0, TextDialog::NO_KEY},
        {"Forward", 0, 0, TextDialog::NO_KEY},
        {"3", 1, 3, 0},
        {" 3", 1, 3, 0},
        {"3abc", 1, 3, 0},
        {"-1", 1, -1, 0},
        {"+7", 1, 7, 0},
        {"?", 1, 0, 0},  // neither a letter nor digits: the number 0
        {" f", 1, 0, 0},
    };
    for (const Case& c : cases) {
        Reader r;
        Terminal t(std::string(c.line) + "\n");
        t.attach(r);
        const TextDialog::action_t a = r.readAction("F/b/q", 'b');
        EXPECT_EQ(a.isNumber, c.isNumber) << '"' << c.line << '"';
        if (c.isNumber) EXPECT_EQ(a.number, c.number) << '"' << c.line << '"';
        else EXPECT_EQ(a.key, c.key) << '"' << c.line << '"';
        EXPECT_EQ(t.screen(), " [F/b/q]: ");
    }
    // Nothing shown: no brackets at all.
    Reader r;
    Terminal t("x\n");
    t.attach(r);
    r.readAction("", 'F');
    EXPECT_EQ(t.screen(), "");
}

// Every reader, and the wait for Enter, end with the same error of class 4
// when the input ends; the state is left to the caller.
TEST(TextDialogTest, EndOfInputInEveryReader) {
    // The reader, and a line it turns down before the input ends (none for
    // the readers that take any line).
    struct Case {
        const char* label;
        std::function<void(Reader&)> read;
        const char* rejected;
    } cases[] = {
        {"readLine", [](Reader& r) { std::string l; r.readLine(l); }, nullptr},
        {"readAction", [](Reader& r) { r.readAction("F/q", 'F'); }, nullptr},
        {"readText", [](Reader& r) { r.readText("Name", "x"); }, nullptr},
        {"readPassword", [](Reader& r) { r.readPassword("Password", ""); }, "\n"},
        {"readPassword retyped", [](Reader& r) { r.readPassword("Password", ""); }, "abc\n"},
        {"readNumber", [](Reader& r) { r.readNumber("Count", 3); }, "x\n"},
        {"readExistingFile", [](Reader& r) { r.readExistingFile("File", "/etc", true); }, "/no/such\n"},
        {"readEmail", [](Reader& r) { r.readEmail("Mail", ""); }, "x\n"},
        {"readHost", [](Reader& r) { r.readHost("Host", ""); }, "x\n"},
        {"readDomain", [](Reader& r) { r.readDomain("Domain", ""); }, "x\n"},
        {"readUrl", [](Reader& r) { r.readUrl("URL", ""); }, "x\n"},
        {"readFloat", [](Reader& r) { r.readFloat("Ratio", 1.5); }, "x\n"},
        {"selectItem", [](Reader& r) { r.selectItem("Pick", {"a", "b"}, 0); }, "9\n"},
        {"waitForEnter", [](Reader& r) { r.waitForEnter("Done."); }, nullptr},
    };
    for (const Case& c : cases) {
        for (const char* input : {"", c.rejected}) {
            if (!input) continue;
            Reader r;
            Terminal t(input);
            t.attach(r);
            const error e = testutil::caught([&] { c.read(r); });
            EXPECT_EQ(e.eclass, error::C_SYSTEM) << c.label;
            EXPECT_EQ(e.rep, 2) << c.label;
            EXPECT_EQ(e.sys, 1) << c.label;
            EXPECT_EQ(e.supp, 1) << c.label;
            EXPECT_STREQ(e.className(), error::className(error::C_SYSTEM));
            EXPECT_EQ(e.message(), msg(msgkey::err_user_lost) + "\n") << c.label;
        }
    }
}

// A termination request that arrived while the line was read stops the work
// with the cancel error, not with an action.
TEST(TextDialogTest, PendingStopEndsTheActionRead) {
    Progress::resetSignal();
    Progress::signalReceived(SIGINT);
    Reader r;
    Terminal t("f\n");
    t.attach(r);
    const error e = testutil::caught([&] { r.readAction("F/q", 'F'); });
    EXPECT_TRUE(e.canceled());
    EXPECT_EQ(e.message(), msg(msgkey::user_canceled) + "\n");
    Progress::resetSignal();
}

// The typed readers: the lines typed, what they return and what they print;
// a rejected line prints its text and asks again.
TEST(TextDialogTest, TypedReaders) {
    const std::string reject = "\n";
    struct Case {
        const char* label;
        std::function<std::string(Reader&)> read;
        const char* input;
        std::string result;
        std::string screen;
    } cases[] = {
        {"text default", [](Reader& r) { return r.readText("Name", "admin"); }, "\n", "admin", "Name [admin]: "},
        {"text typed as is", [](Reader& r) { return r.readText("Name", ""); }, "  two words \n", "  two words ",
         "Name: "},
        {"number", [](Reader& r) { return std::to_string(r.readNumber("Count", 3)); }, "12a\n-5\n", "-5",
         "Count [3]: " + msg(msgkey::err_non_digit) + "\nCount [3]: "},
        {"number default", [](Reader& r) { return std::to_string(r.readNumber("Count", 3)); }, "\n", "3",
         "Count [3]: "},
        {"number without default", [](Reader& r) { return std::to_string(r.readNumber("Count")); }, "\n", "0",
         "Count: "},
        {"existing file", [](Reader& r) { return r.readExistingFile("File", "", true); }, "/no/such\n/etc/hostname\n",
         "/etc/hostname", "File: " + msg(msgkey::wizard_no_such_file) + "\nFile: "},
        {"any file", [](Reader& r) { return r.readExistingFile("File", "", false); }, "/no/such\n", "/no/such",
         "File: "},
        {"email", [](Reader& r) { return r.readEmail("Mail", ""); }, "admin\n@x\nadmin@example.com\n",
         "admin@example.com",
         "Mail: " + msg(msgkey::err_not_email) + "\nMail: " + msg(msgkey::err_not_email) + "\nMail: "},
        {"host by name", [](Reader& r) { return r.readHost("Host", ""); }, "localhost\nexample.com\n", "example.com",
         "Host: " + msg(msgkey::err_not_hostname) + "\nHost: "},
        {"host by address", [](Reader& r) { return r.readHost("Host", ""); }, "192.0.2.1\n", "192.0.2.1", "Host: "},
        {"domain", [](Reader& r) { return r.readDomain("Domain", "a.example"); }, "nodot\n\n", "a.example",
         "Domain [a.example]: " + msg(msgkey::err_not_domain) + "\nDomain [a.example]: "},
        {"url", [](Reader& r) { return r.readUrl("URL", ""); }, "example.com/x\nhttp://example.com\nhttp://a/\n",
         "http://a/", "URL: " + msg(msgkey::err_not_url) + "\nURL: " + msg(msgkey::err_not_url) + "\nURL: "},
        {"float", [](Reader& r) { return std::to_string(r.readFloat("Ratio", 1.5)); }, "1.5x\nabc\n2.25\n",
         std::to_string(2.25),
         "Ratio [1.5]: " + msg(msgkey::err_not_float_number) + "\nRatio [1.5]: " + msg(msgkey::err_not_float_number) +
             "\nRatio [1.5]: "},
        {"float default", [](Reader& r) { return std::to_string(r.readFloat("Ratio", 2)); }, "\n", std::to_string(2.0),
         "Ratio [2]: "},
    };
    for (const Case& c : cases) {
        Reader r;
        Terminal t(c.input);
        t.attach(r);
        EXPECT_EQ(c.read(r), c.result) << c.label;
        EXPECT_EQ(t.screen(), c.screen) << c.label;
    }
}

TEST(TextDialogTest, SelectItem) {
    const std::vector<std::string> items = {"apache", "nginx", "none"};
    const std::string list = "Web server\n1) apache\n2) nginx\n3) none\n" + msg(msgkey::select_item_number) + ": ";
    struct Case {
        const char* label;
        std::vector<std::string> items;
        int defaultIndex;
        const char* input;
        int result;
        std::string screen;
    } cases[] = {
        {"one item, nothing asked", {"apache"}, 0, "", 0, ""},
        {"number", items, 0, "2\n", 1, list},
        {"empty takes the default", items, 2, "\n", 2, list},
        {"no default: empty is number 0", items, -1, "\n3\n", 2,
         list + msg(msgkey::wizard_no_item_num) + "\n" + list},
        {"out of range", items, 0, "4\n1\n", 0, list + msg(msgkey::wizard_no_item_num) + "\n" + list},
        {"not a number", items, 0, "x\n1\n", 0, list + msg(msgkey::err_non_digit) + "\n" + list},
    };
    for (const Case& c : cases) {
        Reader r;
        Terminal t(c.input);
        t.attach(r);
        EXPECT_EQ(r.selectItem("Web server", c.items, c.defaultIndex), c.result) << c.label;
        EXPECT_EQ(t.screen(), c.screen) << c.label;
    }
}

TEST(TextDialogTest, PasswordTypedTwiceAndMaskedWithoutItsLength) {
    const std::string retype = msg(msgkey::retype_password);
    const std::string mismatch = msg(msgkey::err_passwds_missmatch) + "\n";
    struct Case {
        const char* label;
        const char* defaultValue;
        const char* input;
        const char* result;
        std::string screen;
    } cases[] = {
        {"typed twice", "", "s3cret\ns3cret\n", "s3cret", "Password: " + retype},
        {"mismatch asks again", "", "one\ntwo\nthree\nthree\n", "three",
         "Password: " + retype + mismatch + "Password: " + retype},
        {"empty without default asks again", "", "\nabc\nabc\n", "abc", "Password: Password: " + retype},
        // The mask is the same for a short and a long stored password.
        {"empty keeps the stored one", "x", "\n", "x", std::string("Password [") + TextDialog::PASSWORD_MASK + "]: "},
        {"long stored one", "a-much-longer-password", "\n", "a-much-longer-password",
         std::string("Password [") + TextDialog::PASSWORD_MASK + "]: "},
    };
    for (const Case& c : cases) {
        Reader r;
        Terminal t(c.input);
        t.attach(r);
        EXPECT_EQ(r.readPassword("Password", c.defaultValue), c.result) << c.label;
        EXPECT_EQ(t.screen(), c.screen) << c.label;
    }
}

TEST(TextDialogTest, WaitForEnterShowsAndLogsTheText) {
    const std::string logPath = "/tmp/text_dialog_test.log";
    Log::open_file(logPath, true);
    Reader r;
    Terminal t("anything typed\n");
    t.attach(r);
    r.waitForEnter("All done.");
    EXPECT_EQ(t.screen(), "\n\nAll done.\n" + msg(msgkey::message_press_enter) + " ");
    EXPECT_NE(testutil::slurp(logPath).find("All done.\n"), std::string::npos);
}

}  // namespace

// The child's side of the backend conversation against the stand-in backend
// (tests/servers/web_stub_backend.py) on the fixed socket: processPage over
// well-formed and malformed answers, the statuses a form post goes on
// with, currentPageUrl's page table and its fallback, and a language switch
// while the backend is down.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/base/Messages.h"
#include "common/base/error.h"
#include "unit/test_files.h"
#include "unit/web/web_support.h"
#include "unit/web_ui/reply_sink.h"
#include "web_ui/backend.h"

namespace {

// Checks how a page handler talks to the backend: first the status check alone, then full round
// trips through the socket. The second test starts the stub as a child process and steers it
// through files in this directory. default.xml answers the releases request and
// get_current_page.xml answers currentPageUrl, so rewriting a file between two calls changes the
// next answer. processPage runs inside a ReplySink, which collects the bytes a redirect writes.
// The stub must be up before the first request and gone before the closing fallback checks.
const std::string kAnswers = "/tmp/webui-backend-answers";

std::string answer(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>" + body;
}

TEST(WebBackendAnswers, FormPostStatuses) {
    struct Case {
        const char* label;
        std::string text;
        bool goesOn;
        std::string status, error;
    };
    // Three statuses let a form post go on, with an empty error: ok, bad_values and bad_page. A
    // self-upgrade does not, and as it has no error_message it gets the same general text as a
    // bare error. When the root element is missing or wrong, the status stays empty.
    const Case cases[] = {
        {"ok", answer("<cadrelle status=\"ok\"/>"), true, "ok", ""},
        {"bad values", answer("<cadrelle status=\"bad_values\"/>"), true, "bad_values", ""},
        {"bad page", answer("<cadrelle status=\"bad_page\"/>"), true, "bad_page", ""},
        {"error", answer("<cadrelle status=\"error\" error_message=\"It broke.\"/>"), false, "error", "It broke."},
        {"error without text", answer("<cadrelle status=\"error\"/>"), false, "error",
         "Unknown error occured in backend."},
        {"self-upgrade", answer("<cadrelle status=\"start_self_upgrade\"/>"), false, "start_self_upgrade",
         "Unknown error occured in backend."},
        {"no root", "not xml", false, "", "Bad response from backend: no root element."},
        {"wrong root", answer("<answer status=\"ok\"/>"), false, "", "Bad response from backend: wrong root element."},
        {"no status", answer("<cadrelle/>"), false, "", "Bad response from backend: the status attribute is missing."},
    };
    Messages().setLocale("en_US");
    for (const Case& c : cases) {
        // Fresh strings for each case, so a text left by an earlier one cannot pass for this one's
        // result.
        std::string error, status;
        EXPECT_EQ(checkBackendAnswer(c.text, error, status), c.goesOn) << c.label;
        EXPECT_EQ(status, c.status) << c.label;
        EXPECT_EQ(error, c.error) << c.label;
    }
}

TEST(WebBackendAnswers, AgainstTheStub) {
    ASSERT_EQ(std::system(("rm -rf " + kAnswers + " && mkdir -p " + kAnswers).c_str()), 0);
    // The "bad page redirects" case depends on this file: its own answer names the summary page,
    // yet the expected Location is /cp.html, the address of params given here.
    testutil::spit(kAnswers + "/get_current_page.xml", answer("<cadrelle status=\"ok\"><page id=\"params\"/></cadrelle>"));
    Messages().setLocale("en_US");
    {
        // Lives until the end of this block, where the destructor kills and reaps it; the checks
        // after the block need the backend to be gone.
        webtest::Child backend(webtest::kPython + " " + webtest::kStub + " --answers " + kAnswers);
        ASSERT_TRUE(webtest::appears(webtest::kSocket));

        struct Case {
            const char* label;
            std::string text;
            std::string status, data, error, reply;
            std::vector<std::string> warnings;
        };
        // Here data is the name of the element processPage returns, empty when it returns null or
        // throws. With warnings alone the first child is itself a warning, so "warning" is
        // expected, while prepare_self_upgrade gives no element although a child exists. A warning
        // must hold plain text: one with markup or nothing inside ends in an error after the
        // status has been read.
        const Case cases[] = {
            {"data and a warning", answer("<cadrelle status=\"ok\"><releases/><warning>Late mirror</warning></cadrelle>"),
             "ok", "releases", "", "", {"Late mirror"}},
            {"warnings alone: the first child is a warning",
             answer("<cadrelle status=\"warning\"><warning>a</warning><warning>b</warning></cadrelle>"), "warning",
             "warning", "", "", {"a", "b"}},
            {"a self-upgrade keeps its warnings",
             answer("<cadrelle status=\"prepare_self_upgrade\"><warning>Fetching</warning></cadrelle>"),
             "prepare_self_upgrade", "", "", "", {"Fetching"}},
            {"bad page redirects", answer("<cadrelle status=\"bad_page\"><page id=\"summary\"/></cadrelle>"),
             "bad_page", "", "", "HTTP/1.1 303 See Other\r\nLocation: /cp.html\r\n\r\n", {}},
            {"error", answer("<cadrelle status=\"error\" error_message=\"Nothing selected.\"/>"), "error", "",
             "Nothing selected.", "", {}},
            {"wrong root", answer("<answer status=\"ok\"/>"), "", "", "Bad response from backend: wrong root element.",
             "", {}},
            {"no root", "<<<", "", "", "Bad response from backend: no root element.", "", {}},
            {"a warning of markup", answer("<cadrelle status=\"ok\"><warning><b>x</b></warning></cadrelle>"), "ok",
             "", "Bad response from backend.", "", {}},
            {"an empty warning", answer("<cadrelle status=\"ok\"><warning/></cadrelle>"), "ok", "",
             "Bad response from backend.", "", {}},
        };
        for (const Case& c : cases) {
            testutil::spit(kAnswers + "/default.xml", c.text);
            testutil::ReplySink sink;
            TiXmlDocument doc;
            std::string status, error, data;
            std::vector<std::string> warnings;
            const std::string reply = sink.run([&](handler_arg* arg) {
                // If a reply leaves state behind, the sink's destructor calls this handler once
                // more. The sink is declared first and so destroyed last, when the strings and the
                // document captured by reference are already gone; returning here keeps that call
                // from touching them or sending a second request.
                if (arg->state != nullptr) return;
                try {
                    const TiXmlElement* e = processPage(arg, doc, webtest::commandRequest("get_releases_list"),
                                                        status, warnings);
                    if (e != nullptr) data = e->ValueStr();
                } catch (const ::error& x) {
                    error = x.message();
                }
                // Set on the normal path and after an exception alike, so run() stops after one
                // call and returns what processPage wrote.
                arg->flags |= ARG_END_OF_OUTPUT;
            });
            EXPECT_EQ(status, c.status) << c.label;
            EXPECT_EQ(data, c.data) << c.label;
            // Drops trailing newlines from the message before comparing. For an empty message
            // find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an empty
            // string.
            EXPECT_EQ(error.substr(0, error.find_last_not_of('\n') + 1), c.error) << c.label;
            EXPECT_EQ(reply, c.reply) << c.label;
            if (c.error.empty()) {
                EXPECT_EQ(warnings, c.warnings) << c.label;
            }
        }

        struct Page {
            const char* id;
            const char* url;
        };
        // The last entry is an id outside the page table, which falls back to the summary page.
        const Page pages[] = {
            {"summary", "/summary.html"},         {"releases", "/iup.html"},
            {"installation-types", "/installation_types.html"}, {"components", "/select_components.html"},
            {"examine", "/examine.html"},         {"params", "/cp.html"},
            {"installation", "/install_progress.html"}, {"update_components", "/update_components.html"},
            {"elsewhere", "/summary.html"},
        };
        for (const Page& p : pages) {
            testutil::spit(kAnswers + "/get_current_page.xml",
                           answer(std::string("<cadrelle status=\"ok\"><page id=\"") + p.id + "\"/></cadrelle>"));
            EXPECT_STREQ(currentPageUrl(), p.url) << p.id;
        }
        // The status outweighs the page id: params alone would give /cp.html.
        testutil::spit(kAnswers + "/get_current_page.xml", answer("<cadrelle status=\"error\"><page id=\"params\"/></cadrelle>"));
        EXPECT_STREQ(currentPageUrl(), "/summary.html") << "an error answer";
        testutil::spit(kAnswers + "/get_current_page.xml", answer("<cadrelle status=\"ok\"><page/></cadrelle>"));
        EXPECT_STREQ(currentPageUrl(), "/summary.html") << "a page without id";
    }
    // The backend gone: the page falls back, the language still switches.
    ::unlink(webtest::kSocket.c_str());
    EXPECT_STREQ(currentPageUrl(), "/summary.html");
    sendSetLocale("de_DE");
    // Compares just the language and country, so a locale name with a suffix after them passes
    // too.
    EXPECT_EQ(Messages().getLocale().substr(0, 5), "de_DE");
    // The locale is shared by the whole process, so it is put back for tests that run later.
    Messages().setLocale("en_US");
}

}  // namespace

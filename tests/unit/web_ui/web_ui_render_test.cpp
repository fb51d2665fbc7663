// The template engine and the helpers that fill template variables: the
// tags and sections as tables of templates, escaping, links in texts, the
// message boxes and the language selector.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/Messages.h"
#include "unit/log_capture.h"
#include "unit/web_ui/reply_sink.h"
#include "web_ui/templates.h"
#include "web_ui/web_data.h"

namespace {

// Each LogCapture in these tests writes to this one path, so a test opens its own capture and
// reads the text while that capture is still alive.
const char kLog[] = "/tmp/web_ui_render_test.log";

// What one run of the engine leaves behind: the output, the log text and the return value of
// send_html_chunk, so that a table case can check the three together.
struct Rendered {
    std::string html;
    std::string log;
    int returned;
};

// Runs one template through send_html_chunk inside a ReplySink, with the log captured around the
// call. The variables come by value: the engine writes into the map it is given, and here those
// writes are lost to the caller. A test that looks at the map afterwards has to drive the sink
// itself, as AnUnsetVariableIsLoggedOnceAndSetEmpty does.
Rendered render(const std::string& tmpl, TemplateVars vars = {}) {
    testutil::LogCapture log(kLog);
    testutil::ReplySink sink;
    int returned = 0;
    std::string html = sink.run([&](handler_arg* arg) {
        returned = send_html_chunk(arg, tmpl.data(), tmpl.size(), vars);
        // send_html_chunk is followed by an explicit end of the reply, the place replyEnd has in
        // the reply tests.
        arg->flags |= ARG_END_OF_OUTPUT;
    });
    return {html, log.text(), returned};
}

// The texts that quote a tag stop right after the opening quote, so a case can add the tag and the
// closing quote: kNotice + "#a'" matches only the section tag of a, while kNotice alone matches a
// notice about any name.
const char kNotice[] = "Notice: send_html_chunk() encountered unresolved tag reference: '";
const char kBadClose[] = "Warning: send_html_chunk() encountered invalid bracket sequence: expecting '";
const char kBadStack[] = "Warning: send_html_chunk() has conditions stack in invalid state upon completion";
const char kSkipped[] =
    "Warning: send_html_chunk() skipped what looks like a tag, but does not conform to constraints: '";

// Counts the places where the piece starts, overlaps included, because the search goes on one
// character after each hit: "aa" is found twice in "aaa". The piece should not be empty, as an
// empty one is found at every position and gives size() + 1.
size_t count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// One row of the engine's table. An empty list in logged or not_logged checks nothing, so a row
// with two empty lists makes no statement about the log.
struct TemplateCase {
    const char* label;
    std::string tmpl;
    TemplateVars vars;
    std::string expected;
    std::vector<std::string> logged;  // pieces the log must hold
    std::vector<std::string> not_logged;
};

TEST(WebTemplateEngine, TagsAndSections) {
    // These names sit on the two sides of the length limit: 128 characters are still a tag, 129
    // leave the braces and the name in the output as text and log a warning.
    const std::string name128(128, 'n'), name129(129, 'n');
    // Expected texts follow from which sections are open. In "{#a}1{^b}2{/b}3{/a}4" with a and b
    // both "1", the 1 is shown, the 2 is hidden by the inverted section, the 3 is shown again
    // after {/b}, and the 4 stands outside: "134". Of the false words, the empty text, "0",
    // "false" and "no" hide their sections, while "No" does not, so only the 5 is left.
    std::vector<TemplateCase> cases = {
        {"a section of a false value", "{#a}x{/a}", {{"a", "no"}}, "", {}, {kNotice, kBadStack}},
        {"a section of a true value", "{#a}x{/a}", {{"a", "1"}}, "x", {}, {kNotice, kBadStack}},
        {"a section of an unset value",
         "{#a}x{/a}",
         {},
         "",
         {std::string(kNotice) + "#a'"},
         {std::string(kNotice) + "/a'", kBadStack}},
        {"an inverted section of an unset value", "{^a}x{/a}", {}, "x", {std::string(kNotice) + "^a'"}, {}},
        {"an inverted section of a true value", "{^a}x{/a}", {{"a", "yes"}}, "", {}, {}},
        {"the false words",
         "{#a}1{/a}{#b}2{/b}{#c}3{/c}{#d}4{/d}{#e}5{/e}",
         {{"a", ""}, {"b", "0"}, {"c", "false"}, {"d", "no"}, {"e", "No"}},
         "5",
         {},
         {}},
        {"a true section inside a hidden one",
         "{#a}{#b}x{/b}{/a}",
         {{"a", "false"}, {"b", "true"}},
         "",
         {},
         {kBadStack, kBadClose}},
        {"closing restores the outer flag", "{#a}1{^b}2{/b}3{/a}4", {{"a", "1"}, {"b", "1"}}, "134", {}, {}},
        {"a wrong close tag, shown by a",
         "{#a}x{/b}",
         {{"a", "1"}, {"b", ""}},
         "x",
         {std::string(kBadClose) + "a', got 'b'", kBadStack},
         {}},
        {"a wrong close tag, hidden by a",
         "{#a}x{/b}",
         {{"a", "0"}, {"b", ""}},
         "",
         {kBadClose, kBadStack},
         {}},
        {"a comment before a value", "{!note!}{@v}", {{"v", "value"}}, "value", {}, {}},
        {"a comment not closed", "x{!y", {}, "x", {}, {}},
        {"empty and spaced names stay text",
         "{} { x} {#} {@}",
         {},
         "{} { x} {#} {@}",
         {},
         {kSkipped, kNotice}},
        {"a name of 128 characters", "{@" + name128 + "}", {{name128, "long"}}, "long", {}, {kSkipped}},
        {"a name of 129 characters",
         "{@" + name129 + "}",
         {{name129, "long"}},
         "{@" + name129 + "}",
         {std::string(kSkipped) + name129.substr(0, 10)},
         {}},
        {"a brace at the end", "a{b", {}, "a{b", {std::string(kSkipped) + "b'"}, {}},
        {"a catalog key", "{web_caption}", {}, "Orvik Installer", {}, {}},
        {"values are not scanned again", "{@v}", {{"v", "{@w}{#x}"}}, "{@w}{#x}", {}, {kNotice}},
        {"a value may hold a brace of its own", "<{@v}>", {{"v", "}"}}, "<}>", {}, {}},
    };
    for (const TemplateCase& c : cases) {
        SCOPED_TRACE(c.label);
        Rendered r = render(c.tmpl, c.vars);
        EXPECT_EQ(r.html, c.expected);
        // The return value is the number of bytes rendered, not the length of the template:
        // "{#a}x{/a}" with a false value returns 0.
        EXPECT_EQ(r.returned, static_cast<int>(c.expected.size()));
        for (const std::string& piece : c.logged) EXPECT_NE(r.log.find(piece), std::string::npos) << piece;
        for (const std::string& piece : c.not_logged)
            EXPECT_EQ(r.log.find(piece), std::string::npos) << piece;
    }
}

// The map lives outside the handler so that what the engine stores in it can be seen. The first
// reference to a logs the notice and stores an empty value; the later tags then find a set but
// false variable and log nothing more.
TEST(WebTemplateEngine, AnUnsetVariableIsLoggedOnceAndSetEmpty) {
    testutil::LogCapture log(kLog);
    testutil::ReplySink sink;
    TemplateVars vars;
    // With a unset, {#a} hides the x, {@a} gives nothing and {^a} shows the y, so the whole output
    // is "y".
    const std::string tmpl = "{#a}x{/a}{@a}{^a}y{/a}";
    std::string html = sink.run([&](handler_arg* arg) {
        send_html_chunk(arg, tmpl.data(), tmpl.size(), vars);
        arg->flags |= ARG_END_OF_OUTPUT;
    });
    EXPECT_EQ(html, "y");
    EXPECT_EQ(count(log.text(), kNotice), 1u);
    // The key must be looked for before it is read: operator[] would insert a missing key with an
    // empty value, and the next check would pass in any case.
    ASSERT_EQ(vars.count("a"), 1u);
    EXPECT_EQ(vars["a"], "");
}

TEST(WebTemplateEngine, TheLengthBoundsTheTemplate) {
    // Templates lie back to back in the program: nothing past the length.
    const char both[] = "<p>{@v}</p>{@w}";
    // The tag past the length has a value of its own, so reading too far would show as
    // "<p>1</p>2".
    TemplateVars vars{{"v", "1"}, {"w", "2"}};
    testutil::ReplySink sink;
    std::string html = sink.run([&](handler_arg* arg) {
        // 11 is the length of "<p>{@v}</p>": three characters, four for the tag and four for the
        // closing element. The {@w} begins right after it.
        send_html_chunk(arg, both, 11, vars);
        arg->flags |= ARG_END_OF_OUTPUT;
    });
    EXPECT_EQ(html, "<p>1</p>");
}

TEST(WebTemplateEngine, EveryCarriedTemplateRendersWithBalancedSections) {
    // The list is kept by hand: a template is covered by this test only if its address is added
    // here.
    const WebTemplate* all[] = {&webtmpl::components,       &webtmpl::cp,       &webtmpl::examine,
                                &webtmpl::install_progress, &webtmpl::login,    &webtmpl::login_failed,
                                &webtmpl::preferences,      &webtmpl::releases, &webtmpl::summary};
    for (const WebTemplate* t : all) {
        SCOPED_TRACE(t->name);
        testutil::LogCapture log(kLog);
        testutil::ReplySink sink;
        TemplateVars vars;
        // Only the common variables are set, not those a page fills for itself. References to the
        // others may therefore log notices, and kNotice is not among the checks below.
        setCommonTemplateVars(vars);
        std::string html = sink.run([&](handler_arg* arg) {
            send_html_chunk(arg, *t, vars);
            arg->flags |= ARG_END_OF_OUTPUT;
        });
        // rfind with position 0 can match only at the very start, which makes it a test for a
        // prefix.
        EXPECT_EQ(html.rfind("<!DOCTYPE html>\n", 0), 0u);
        EXPECT_NE(html.find("<title>Orvik Installer</title>"), std::string::npos);
        // The expected version is read from the same map the page was rendered with, so this line
        // needs no change when the version does.
        EXPECT_NE(html.find("css/style.css?" + vars["cd_version"]), std::string::npos);
        EXPECT_NE(html.find("</html>\n"), std::string::npos);
        // Template comments open with "{!", so none of them may reach the browser.
        EXPECT_EQ(html.find("{!"), std::string::npos);
        EXPECT_FALSE(log.has(kBadClose));
        EXPECT_FALSE(log.has(kBadStack));
        EXPECT_FALSE(log.has(kSkipped));
    }
}

// Checks the value escaper on its own. A hex reference is kept only when it is complete: a small
// x, digits up to six, and a semicolon. In other forms the ampersand itself is escaped, so a
// half-written reference cannot carry a quote or a bracket through.
TEST(WebTemplateEscape, EscapesAsHtml) {
    struct Case {
        const char* label;
        std::string in;
        std::string out;
    };
    // Line breaks depend on the order of the bytes. In "a\n\rb" the carriage return belongs to the
    // line feed before it and one break results; in "a\r\nb" each byte makes its own. Inputs with
    // control bytes are built with an explicit length, since a plain literal would end at the NUL.
    const Case cases[] = {
        {"less-than", "a<b", "a&lt;b"},
        {"the five characters", "<>&\"'", "&lt;&gt;&amp;&quot;&apos;"},
        {"a well-formed hex reference stays", "&#x41;", "&#x41;"},
        {"a reference of six digits stays", "&#x10FFFF;", "&#x10FFFF;"},
        {"seven digits are escaped", "&#x1234567;", "&amp;#x1234567;"},
        {"no digits", "&#x;", "&amp;#x;"},
        {"the attribute breakout", "&#x\"><script>", "&amp;#x&quot;&gt;&lt;script&gt;"},
        {"no closing semicolon", "&#x41", "&amp;#x41"},
        {"a capital X", "&#X41;", "&amp;#X41;"},
        {"a decimal reference", "&#65;", "&amp;#65;"},
        {"a lone line feed", "a\nb", "a<br/>\nb"},
        {"a lone carriage return", "a\rb", "a<br/>\nb"},
        {"line feed and carriage return: one break", "a\n\rb", "a<br/>\nb"},
        {"carriage return and line feed: two breaks", "a\r\nb", "a<br/>\n<br/>\nb"},
        {"two line feeds", "\n\n", "<br/>\n<br/>\n"},
        {"a tab and other control bytes", std::string("a\tb\x01", 4), "a&#x09;b&#x01;"},
        {"a NUL byte", std::string("a\0b", 3), "a&#x00;b"},
        {"UTF-8 stays", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"braces stay (values are not scanned)", "{@x}", "{@x}"},
    };
    for (const Case& c : cases) EXPECT_EQ(escapeTemplateValue(c.in), c.out) << c.label;
}

// Addresses have to be found in the raw text and escaped piece by piece. The & of a query then
// belongs to the link and appears as &amp; in both the href and the visible text, while a quote or
// a < ends the address and is escaped as ordinary text after it.
TEST(WebTemplateLinks, AddressesAreLinkedWhole) {
    struct Case {
        const char* label;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"an address with a query of two variables", "see http://x/?a=1&b=2 now",
         "see <a href=\"http://x/?a=1&amp;b=2\" target=\"_blank\">http://x/?a=1&amp;b=2</a> now"},
        {"markup around an address is escaped", "<b>https://h.example/p</b>",
         "&lt;b&gt;<a href=\"https://h.example/p\" target=\"_blank\">https://h.example/p</a>&lt;/b&gt;"},
        {"a quote ends the address", "https://h/\"onmouseover=\"x",
         "<a href=\"https://h/\" target=\"_blank\">https://h/</a>&quot;onmouseover=&quot;x"},
        {"other schemes are text", "javascript:alert(1) ftp://h/", "javascript:alert(1) ftp://h/"},
        {"two addresses and a line break", "http://a/\nhttps://b/",
         "<a href=\"http://a/\" target=\"_blank\">http://a/</a><br/>\n"
         "<a href=\"https://b/\" target=\"_blank\">https://b/</a>"},
    };
    for (const Case& c : cases) EXPECT_EQ(escapeAndLinkUrls(c.in), c.out) << c.label;
    // This input has no character that needs escaping, so the check is about the linking alone.
    EXPECT_EQ(autoLinkUrls("a https://x.example/b?c=1 d"),
              "a <a href=\"https://x.example/b?c=1\" target=\"_blank\">https://x.example/b?c=1</a> d");
}

// An error text takes the place of the warnings: the first call passes two warnings and an error,
// and only the error box comes out. Warnings are shown when the error text is empty.
TEST(WebTemplateMessages, ErrorAndWarningBoxes) {
    TemplateVars vars;
    renderMessages(vars, {PageWarning("one"), PageWarning("two")}, "It <failed>");
    EXPECT_EQ(vars["error_message"], "\t<div class=\"msg-error\">It &lt;failed&gt;\t</div>\n");

    // Empties the map so that the second result cannot be the box left by the first call.
    vars.clear();
    // Four warnings give three boxes, since the empty one gets none. Plain warnings are escaped
    // and linked, while PageWarning::html passes its markup through unchanged. The "\r\n" becomes
    // one break here, although escapeTemplateValue alone makes two of the same pair.
    renderMessages(vars,
                   {PageWarning("Read https://h.example/?a=1&b=2\r\nthen retry"), PageWarning(""),
                    PageWarning("<script>alert(1)</script>"), PageWarning::html("<h2>Notice</h2>")},
                   "");
    EXPECT_EQ(
        vars["error_message"],
        "\t<div class=\"msg-warning\">Read <a href=\"https://h.example/?a=1&amp;b=2\" target=\"_blank\">"
        "https://h.example/?a=1&amp;b=2</a><br/>\nthen retry\t</div>\n"
        "\t<div class=\"msg-warning\">&lt;script&gt;alert(1)&lt;/script&gt;\t</div>\n"
        "\t<div class=\"msg-warning\"><h2>Notice</h2>\t</div>\n");
}

TEST(WebTemplateLanguages, TheSelectorMarksTheCurrentLanguage) {
    // languageSelector takes the current language from Messages() and not from an argument. The
    // test changes that shared state, so it keeps the old locale to put it back.
    std::string saved = Messages().getLocale();
    // The old content must be replaced, not added to: the check that the text starts with <select
    // would fail if "unchanged" were still in front.
    std::string out = "unchanged";
    languageSelector(out, false);
    EXPECT_EQ(out.rfind("<select name=\"login_locale\">\n", 0), 0u);
    EXPECT_EQ(count(out, "<option value=\""), Messages().getLanguages().size());
    // Relies on English being the current language when the test starts.
    EXPECT_NE(out.find("<option value=\"en_US\" selected>English</option>\n"), std::string::npos);
    EXPECT_EQ(count(out, " selected"), 1u);
    // "</select>" has nine characters, so this also shows that no line end follows it.
    EXPECT_EQ(out.substr(out.size() - 9), "</select>");

    // The locale carries an encoding, but the option to be marked is plain "de_DE", so the suffix
    // must not count in the comparison.
    Messages().setLocale("de_DE.UTF-8");
    // The second argument adds the onChange handler that submits the form as soon as a language is
    // picked.
    languageSelector(out, true);
    Messages().setLocale(saved);
    EXPECT_EQ(out.rfind("<select name=\"login_locale\" onChange=\"submit()\">\n", 0), 0u);
    EXPECT_NE(out.find("<option value=\"de_DE\" selected>"), std::string::npos);
    EXPECT_EQ(count(out, " selected"), 1u);
}

}  // namespace

// The reply forms byte for byte, a reply larger than the reply buffer
// written over several calls, and the static file table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "unit/web_ui/reply_sink.h"
#include "web_ui/replies.h"
#include "web_ui/templates.h"
#include "web_ui/web_data.h"

namespace {

// Each header ends its own line, but the blank line that closes the headers is left out, so a case
// can put a Set-Cookie line after these or close them itself.
const std::string kPageHeaders =
    "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\nCache-Control: no-store\r\n";

// Compares whole replies, headers and body, so a changed space or line end fails. Each row's
// writer runs in a fresh sink, and all these replies fit into one buffer, so the writers need no
// replyContinue.
TEST(WebReplyForms, ByteForByte) {
    struct Case {
        const char* label;
        // Decides whether the sink stands for an HTTPS connection, which the cookie forms depend
        // on: the "secure" attribute appears only there.
        bool https;
        std::function<void(handler_arg*)> write;
        std::string expected;
    };
    // After the page headers, "\r\n\r\n" means that the first line end closes the headers and the
    // second is already part of the body. The cookie rows differ by connection, and an id holding
    // a line break drops the whole Set-Cookie line while the redirect still goes out. Files state
    // a Content-length; pages and texts do not.
    const Case cases[] = {
        {"the 403 page", false,
         [](handler_arg* a) { replyForbidden(a, "You do not have permission to access this document"); },
         "HTTP/1.1 403\r\nContent-Type: text/html\r\n" + kPageHeaders +
             "\r\n\r\n<!DOCTYPE html><html>\r\n<head>\r\n  <meta charset=\"utf-8\">\r\n"
             "  <title>403 Forbidden</title>\r\n</head>\r\n<body>\r\n"
             "<H1>Forbidden</H1>You do not have permission to access this document<br>\r\n<hr>\r\n"
             "</body></html>\r\n"},
        {"the error page", false, [](handler_arg* a) { replyErrorPage(a, "Too many sessions."); },
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + kPageHeaders +
             "\r\n\r\n<!DOCTYPE html><html>\r\n<head>\r\n  <meta charset=\"utf-8\">\r\n"
             "  <title>Orvik Installer</title>\r\n</head>\r\n<body>\r\n"
             "Internal error occured:<br>\r\nToo many sessions.<br>\r\n<hr>\r\n</body></html>\r\n"},
        {"the error page escapes its text", false, [](handler_arg* a) { replyErrorPage(a, "a<b"); },
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + kPageHeaders +
             "\r\n\r\n<!DOCTYPE html><html>\r\n<head>\r\n  <meta charset=\"utf-8\">\r\n"
             "  <title>Orvik Installer</title>\r\n</head>\r\n<body>\r\n"
             "Internal error occured:<br>\r\na&lt;b<br>\r\n<hr>\r\n</body></html>\r\n"},
        {"the refresh to the summary", false,
         [](handler_arg* a) {
             // The head already closes the headers with a blank line, so the line ends that
             // replyRefreshToSummary writes first belong to the body. That is why this row expects
             // three in a row and not two.
             replyHtmlHead(a);
             replyRefreshToSummary(a);
         },
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + kPageHeaders +
             "\r\n\r\n\r\n<!DOCTYPE html><html>\r\n<head>\r\n  <meta charset=\"utf-8\">\r\n"
             "  <meta http-equiv=\"refresh\" content=\"0; url=/summary.html\"/></head><body>\r\n"
             "</body></html>\r\n"},
        {"a redirect", false, [](handler_arg* a) { replyRedirect(a, "/iup.html"); },
         "HTTP/1.1 303 See Other\r\nLocation: /iup.html\r\n\r\n"},
        {"a redirect with the cookie over HTTPS", true,
         [](handler_arg* a) { replyRedirectWithCookie(a, "/summary.html", "abcdefghijklmnopqrstuvwx"); },
         "HTTP/1.1 303 See Other\r\nLocation: /summary.html\r\n"
         "Set-Cookie: sessionID=abcdefghijklmnopqrstuvwx; secure; HttpOnly; SameSite=Strict\r\n\r\n"},
        {"a redirect with the cookie over HTTP", false,
         [](handler_arg* a) { replyRedirectWithCookie(a, "/summary.html", "abcdefghijklmnopqrstuvwx"); },
         "HTTP/1.1 303 See Other\r\nLocation: /summary.html\r\n"
         "Set-Cookie: sessionID=abcdefghijklmnopqrstuvwx; HttpOnly; SameSite=Strict\r\n\r\n"},
        {"an id that would add a header sets no cookie", true,
         [](handler_arg* a) { replyRedirectWithCookie(a, "/summary.html", "abc\r\nSet-Cookie: x=1"); },
         "HTTP/1.1 303 See Other\r\nLocation: /summary.html\r\n\r\n"},
        {"the login page's head", true,
         [](handler_arg* a) {
             // The cookie line has to go out before the blank line that closes the headers, so it
             // is written together with the head. The head alone does not finish the reply;
             // replyEnd does.
             replyHtmlHeadWithCookie(a, "qwertyuiopasdfghjklzxcvb");
             replyEnd(a);
         },
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + kPageHeaders +
             "Set-Cookie: sessionID=qwertyuiopasdfghjklzxcvb; secure; HttpOnly; SameSite=Strict\r\n\r\n"},
        {"a text reply", false, [](handler_arg* a) { replyText(a, "log is empty", 12); },
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nlog is empty"},
        {"an attachment", false,
         [](handler_arg* a) {
             // Head, body and end are separate calls and must come in this order. The attachment
             // gives no length, and the 5 is the size of "line\n" without its terminating zero.
             replyAttachmentHead(a, "tessaline-installation-log.txt", "text/plain");
             appendBody(a, "line\n", 5);
             replyEnd(a);
         },
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
         "Content-Disposition: attachment; filename=tessaline-installation-log.txt\r\n\r\nline\n"},
        {"a style sheet", false,
         [](handler_arg* a) { replyCss(a, reinterpret_cast<const unsigned char*>("p{}"), 3); },
         "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nContent-length: 3\r\n\r\np{}"},
        {"an image", false,
         [](handler_arg* a) { replyGif(a, reinterpret_cast<const unsigned char*>("GIF89a"), 6); },
         "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-length: 6\r\n\r\nGIF89a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testutil::ReplySink sink(IO_BUFFER_SIZE, c.https);
        EXPECT_EQ(sink.run(c.write), c.expected);
        EXPECT_TRUE(sink.ended());
        // One call has to be enough, since none of these writers could go on with a reply in a
        // second one.
        EXPECT_EQ(sink.calls(), 1);
    }
}

// A page of 1.5 MiB through a reply buffer of 1 MiB, and the same through
// buffers so small that every call writes a few bytes.
TEST(WebReplyOverflow, APageLargerThanTheBufferArrivesWhole) {
    // The large value comes first and a section with a variable after it, so the engine still has
    // work to do after the text has outgrown the buffer.
    const std::string tmpl = "<html>{@big}{#show}<p>{@tail}</p>{/show}</html>";
    TemplateVars vars{{"big", std::string(1536 * 1024, 'x')}, {"show", "yes"}, {"tail", "end"}};
    const std::string expected_body = "<html>" + vars["big"] + "<p>end</p></html>";
    // The reply is 1,573,028 bytes: 141 of headers, 1,572,864 of filler and 23 of markup and tail.
    // That takes 2 calls with a buffer of 1 MiB, 385 with 4096 bytes and 224,719 with 7 bytes,
    // where even a single header line is split over calls.
    for (size_t buffer : {size_t(IO_BUFFER_SIZE), size_t(4096), size_t(7)}) {
        SCOPED_TRACE(buffer);
        testutil::ReplySink sink(buffer);
        // Counts how often the page itself is built, as opposed to how often the sink calls the
        // handler.
        int handler_runs = 0;
        std::string out = sink.run(
            [&](handler_arg* a) {
                // Has to come first in a handler whose reply may outgrow the buffer. While a rest
                // is waiting, replyContinue writes the next part and returns true; without the
                // early return the page would be built again on each call. On the first call it
                // returns false.
                if (replyContinue(a)) return;
                ++handler_runs;
                replyHtmlHead(a);
                send_html_chunk(a, tmpl.data(), tmpl.size(), vars);
                replyEnd(a);
            },
            1 << 20);
        EXPECT_TRUE(sink.ended());
        EXPECT_EQ(handler_runs, 1);
        const std::string expected =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + kPageHeaders + "\r\n" + expected_body;
        // The sizes are compared first, and the texts with a plain ==, so that a failure does not
        // print two texts of 1.5 MiB.
        ASSERT_EQ(out.size(), expected.size());
        EXPECT_TRUE(out == expected);
        // Rounds up, so each call but the last has to fill the buffer completely: 1,573,028 bytes
        // at 4096 are 384 full buffers and 164 bytes more, which makes 385 calls.
        EXPECT_EQ(sink.calls(), static_cast<int>((out.size() + buffer - 1) / buffer));
        // The unsent rest hangs on state between calls, so it must be gone once the reply has
        // ended.
        EXPECT_EQ(sink.arg()->state, nullptr);
    }
}

// Stops after two calls of at most 1000 bytes each, with most of the 5000 still unsent, and then
// reports a broken connection. The handler is not run again; replyContinue is called directly to
// see what it does with the rest.
TEST(WebReplyOverflow, AClientGoneHalfwayReleasesTheRest) {
    testutil::ReplySink sink(1000);
    std::string big(5000, 'y');
    sink.run(
        [&](handler_arg* a) {
            if (replyContinue(a)) return;
            replyText(a, big.data(), big.size());
        },
        2);
    EXPECT_FALSE(sink.ended());
    // A rest must really be waiting here, or the checks for its release below would prove nothing.
    ASSERT_NE(sink.arg()->state, nullptr);
    sink.arg()->flags = ARG_CONNECTION_ERROR;
    // Set to zero by hand, so that the zero checked at the end shows that replyContinue wrote
    // nothing for a client that has gone.
    sink.arg()->output.used = 0;
    // It still returns true, which keeps a handler from starting a new reply on the broken
    // connection.
    EXPECT_TRUE(replyContinue(sink.arg()));
    EXPECT_EQ(sink.arg()->state, nullptr);
    EXPECT_EQ(sink.arg()->output.used, 0);
}

// Fixes the table by position: a file added or moved changes the count, the ranges and the indexes
// used further down, and all of them must be adjusted together.
TEST(WebStaticFiles, TheTableInRegistrationOrder) {
    // Stops the test on another count, as the code below reads fixed positions up to 48.
    ASSERT_EQ(web_static_files_count, 49u);
    for (size_t i = 0; i < web_static_files_count; ++i) {
        const WebStaticFile& f = web_static_files[i];
        SCOPED_TRACE(f.url);
        // Entries 0 to 10 are GIF (11 files), 11 to 45 PNG (35), 46 is the style sheet, and 47 and
        // 48 are scripts, 49 in all.
        WebFileType expected = i < 11    ? WEB_FILE_GIF
                               : i < 46  ? WEB_FILE_PNG
                               : i == 46 ? WEB_FILE_CSS
                                         : WEB_FILE_JS;
        EXPECT_EQ(f.type, expected);
        ASSERT_GT(f.size, 6u);
        std::string start(reinterpret_cast<const char*>(f.data), 8);
        if (f.type == WEB_FILE_GIF) {
            EXPECT_EQ(start.substr(0, 6), "GIF89a");
        } else if (f.type == WEB_FILE_PNG) {
            // The eight bytes are the fixed signature that opens every PNG file.
            EXPECT_EQ(start, "\x89PNG\r\n\x1a\n");
        }
        // Comparing each address with those before it covers every pair once and shows that no
        // address is listed twice.
        for (size_t j = 0; j < i; ++j) EXPECT_STRNE(web_static_files[j].url, f.url);
    }
    EXPECT_STREQ(web_static_files[0].url, "/images/collapse.gif");
    EXPECT_STREQ(web_static_files[11].url, "/images/arr_collapse.png");
    EXPECT_STREQ(web_static_files[46].url, "/css/style.css");
    EXPECT_STREQ(web_static_files[47].url, "/js/gui.js");
    EXPECT_STREQ(web_static_files[48].url, "/js/prototype.js");

    // The style sheet names the classes the pages use, and its colours are in.
    std::string css(reinterpret_cast<const char*>(web_static_files[46].data), web_static_files[46].size);
    // The list is kept by hand, so a class newly used by a page is checked only after it has been
    // added here.
    for (const char* cls : {"page-container",
                            "page-header-wrapper",
                            "page-header",
                            "page-nav-header",
                            "top-logo",
                            "tabs",
                            "selected",
                            "page-content-wrapper",
                            "page-content",
                            "page-footer-wrapper",
                            "page-footer",
                            "msg-error",
                            "msg-warning",
                            "label",
                            "form-error",
                            "form-error-description",
                            "field-name",
                            "field-value",
                            "description",
                            "input-text",
                            "field-small",
                            "chbox",
                            "req-more",
                            "button-container",
                            "required",
                            "tools-block",
                            "tools-list",
                            "tools-item",
                            "tool-block",
                            "tool-icon",
                            "tool-name",
                            "tool-info",
                            "disabled",
                            "product_summary",
                            "product",
                            "status",
                            "note",
                            "login",
                            "progress-indicator"})
        EXPECT_NE(css.find(std::string(".") + cls), std::string::npos) << cls;
    // No @ may be left in the sheet at all, so adding a rule such as @media would fail here too.
    EXPECT_EQ(css.find('@'), std::string::npos);
    std::string gui(reinterpret_cast<const char*>(web_static_files[47].data), web_static_files[47].size);
    // The text has to match with its parameter names and spacing, so reformatting the script
    // breaks this check as well.
    EXPECT_NE(gui.find("function doOnOff(ctl, slave)"), std::string::npos);
    EXPECT_NE(gui.find("function doRevOnOff(ctl, slave)"), std::string::npos);
}

}  // namespace

// The pages' readers and writers that the black-box tests see only through
// whole pages: the Base64 decoder's edge cases, the summary rows of tricky
// answers, and the preferences read from an answer and written as a
// request.
#include <gtest/gtest.h>

#include <string>

#include <tinyxml.h>

#include "web_ui/page_icons.h"
#include "web_ui/page_preferences.h"
#include "web_ui/page_summary.h"

namespace {

// Feeds small hand-written texts to the decoder, the summary row writer and the preferences reader
// and writer, without a server or a backend. The summary tests go through rowsOf, which parses a
// products element and returns the rows together with the flags productRows set. Because parsing
// turns entities into plain characters, the writers receive raw markup and must escape it again
// themselves.
TEST(WebPagesBase64, DecodesAsTheIconHandlerNeeds) {
    // Four characters carry three bytes. "TWE" has 18 bits, giving two bytes with two bits
    // dropped; a single leftover character has 6 bits, too few for a byte. "+/8=" is 62, 63, 60,
    // which makes fb ff. The lengths given to std::string matter for the zero bytes, as a plain
    // literal would end at the first one.
    const struct {
        const char* label;
        const char* text;
        std::string bytes;
    } cases[] = {
        {"whole groups", "TWFu", "Man"},
        {"a last group of three characters", "TWE", "Ma"},
        {"a last group of two characters", "TQ", "M"},
        {"a single leftover character is ignored", "TWFuT", "Man"},
        {"padding ends the text", "TWE=TWFu", "Ma"},
        {"CR LF and other characters are skipped", "TW\r\nF u\t*TW\r\nE=", "ManMa"},
        {"the whole alphabet", "+/8=", std::string("\xfb\xff", 2)},
        {"empty", "", ""},
        {"zero bytes kept", "AAAA", std::string(3, '\0')},
    };
    for (const auto& c : cases) EXPECT_EQ(base64Decode(c.text), c.bytes) << c.label;
}

std::string rowsOf(const char* xml, int& flags) {
    TiXmlDocument doc;
    doc.Parse(xml);
    std::string rows;
    // Cleared before the call, so the caller's earlier value has no influence on the result.
    flags = 0;
    productRows(doc.RootElement(), rows, flags);
    return rows;
}

// The epoch in 1:1.0 outranks both versions without one, and 9.10 is newer than 9.9 because 10 and
// 9 compare as numbers. A comparison as plain text would choose 9.9.
TEST(WebPagesSummaryRows, VersionsCompareAsPackageVersions) {
    int flags = 0;
    std::string rows = rowsOf(
        "<products><product id='p' name='P'><releases>"
        "<release id='a' action='upgrade' version='1:1.0' codename='Epoch'/>"
        "<release id='b' action='upgrade' version='9.10' codename='Ten'/>"
        "<release id='c' action='upgrade' version='9.9' codename='Nine'/>"
        "</releases></product></products>",
        flags);
    EXPECT_NE(rows.find("P Epoch 1:1.0"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("Ten"), std::string::npos);
    EXPECT_EQ(flags, SUMMARY_INSTALL_UPGRADE);
}

TEST(WebPagesSummaryRows, EveryAnswerValueIsEscaped) {
    int flags = 0;
    std::string rows = rowsOf(
        "<products><product id='a&apos;)' name='&lt;b&gt;' current_version='1.0'><releases>"
        "<release id='r' action='update' version='1.0' codename='&lt;i&gt;'/>"
        "<release id='s' action='update' version='2.0' codename='&quot;x' details_url='javascript:&quot;&gt;'/>"
        "</releases></product></products>",
        flags);
    EXPECT_EQ(rows.find('<' + std::string("b>")), std::string::npos) << rows;
    EXPECT_EQ(rows.find("<i>"), std::string::npos);
    // The quote and the parenthesis of the id are percent-encoded as %27 and %29; the closing pair
    // after them belongs to the style's own url().
    EXPECT_NE(rows.find("prod_id=a%27%29');"), std::string::npos) << "the id closes no url(): " << rows;
    EXPECT_EQ(rows.find("javascript:"), std::string::npos) << "only web addresses become links: " << rows;
    // The release whose version equals current_version supplies this codename, so product name and
    // codename are both checked in escaped form.
    EXPECT_NE(rows.find("&lt;b&gt; &lt;i&gt;"), std::string::npos) << rows;
    EXPECT_EQ(flags, SUMMARY_UPDATE);
}

// Link addresses are attribute values: a line break in one stays a line
// break (no markup inside the address), and "&" is always an entity.
TEST(WebPagesSummaryRows, LinkAddressesAreAttributeText) {
    int flags = 0;
    std::string rows = rowsOf(
        "<products><product id='p' name='P' current_version='1.0'><releases>"
        "<release id='r' action='update' version='1.0' codename='c'/>"
        "<release id='s' action='update' version='2.0' codename='d' "
        "details_url='https://example.org/n?a=1&amp;#x41;&#10;b'/>"
        "</releases></product>"
        "<product id='q' name='Q'><product_site src='https://example.org/q?x=&#10;&amp;y'/></product>"
        "</products>",
        flags);
    // The parser leaves the literal text &#x41; in the address. Its ampersand must be written as
    // an entity, or a browser would read the sequence as the letter A.
    EXPECT_NE(rows.find("href=\"https://example.org/n?a=1&amp;#x41;\nb\""), std::string::npos) << rows;
    EXPECT_NE(rows.find("href=\"https://example.org/q?x=\n&amp;y\""), std::string::npos) << rows;
    EXPECT_EQ(rows.find("<br/>"), std::string::npos) << rows;
}

TEST(WebPagesSummaryRows, RowsLeftOut) {
    // Such entries give no row and also leave the flags at 0, although their actions would
    // otherwise count as an upgrade or update.
    const struct {
        const char* label;
        const char* xml;
        int flags;
    } cases[] = {
        {"no name", "<products><product id='p'><releases><release id='a' action='upgrade' version='1' "
                    "codename='c'/></releases></product></products>", 0},
        {"a release without a version", "<products><product id='p' name='P'><releases><release id='a' "
                                        "action='update' codename='c'/></releases></product></products>", 0},
        {"an unreadable version", "<products><product id='p' name='P'><releases><release id='a' "
                                  "action='upgrade' version='' codename='c'/></releases></product></products>", 0},
    };
    for (const auto& c : cases) {
        int flags = -1;
        EXPECT_EQ(rowsOf(c.xml, flags), "") << c.label;
        EXPECT_EQ(flags, c.flags) << c.label;
    }
}

TEST(WebPagesPreferences, ReadErrorsAndTheKeptPassword) {
    TiXmlDocument doc;
    // Two errors are nested at different depths to show how far each one reaches. The mirror's
    // error marks the mirror and the whole form invalid but not the source path; the one inside
    // auth leaves proxyValid true.
    doc.Parse("<preferences><source type='mirror' locked='yes'><mirror src='http://m/'><error>bad &lt;url&gt;"
              "</error></mirror><source path='/s'/><target path='/t'/></source>"
              "<proxy use='true' host='h' port='8'><auth use='true' user='u' password='secret' "
              "password_set='true'><error>no</error></auth></proxy></preferences>");
    PreferencesForm form;
    readPreferences(doc.RootElement(), form);
    EXPECT_EQ(form.sourceType, 1);
    EXPECT_TRUE(form.sourceLocked);
    EXPECT_FALSE(form.valid);
    EXPECT_FALSE(form.mirrorValid);
    // The error text arrives parsed, with real angle brackets, and is escaped again when it is
    // wrapped in its div.
    EXPECT_EQ(form.mirrorError, "<div class=\"form-error-description\">bad &lt;url&gt;</div>\n");
    EXPECT_TRUE(form.sourcePathValid);
    EXPECT_EQ(form.sourcePath, "/s");
    EXPECT_FALSE(form.proxyAuthValid);
    EXPECT_TRUE(form.proxyValid);
    // The page learns that a password exists from password_set alone, so it can say so without
    // carrying the password.
    EXPECT_TRUE(form.proxyPasswordSet);
    EXPECT_EQ(form.proxyPassword, "") << "a password in the answer is never taken into the page";
}

TEST(WebPagesPreferences, RequestDocument) {
    PreferencesForm form;
    form.sourceType = 2;
    // TinyXML puts a value that contains a double quote between single quotes, which is why path
    // is quoted differently from the other attributes below.
    form.sourcePath = "/m\"<&";
    // The port is kept as typed text, so its spaces reach the request untrimmed.
    form.proxyPort = " 80 ";
    EXPECT_EQ(setPreferencesRequest(form),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><request><command "
              "value=\"set_preferences\" /><preferences><source type=\"local\"><mirror src=\"\" /><source "
              "path='/m&quot;&lt;&amp;' /><target path=\"\" /></source><proxy use=\"false\" host=\"\" port=\" 80 \">"
              "<auth use=\"false\" user=\"\" password=\"\" /></proxy></preferences></request>\n");
    EXPECT_EQ(sourceTypeFromForm("mirror"), 1);
    EXPECT_EQ(sourceTypeFromForm("local"), 2);
    // The match is case-sensitive, and an unknown word gives 0.
    EXPECT_EQ(sourceTypeFromForm("Local"), 0);
}

}  // namespace

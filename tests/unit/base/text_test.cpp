/*
 * Pins down the exact results of the text helpers: splitting, interning, pattern matching,
 * conversion, trimming and quoting. Tables of input and expected output drive the splitters, and
 * failures are checked through the fields and message of the thrown error. The shell and file
 * cases work on real files under /tmp.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "common/base/Regexp.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "unit/test_files.h"

using V = std::vector<std::string>;

// A quote opens only at the start of a word, so abc'def stays whole. An empty pair of quotes
// yields an empty item, and an unclosed quote runs to the end of the input. Inside double quotes a
// backslash escapes the next character, but one that ends the input is kept.
TEST(SplitQuoted, Table) {
    struct Case { std::string in; V out; } cases[] = {
        {"  a 'b c'  \"d\\\"e\"", {"a", "b c", "d\"e"}},
        {"x \"\" y", {"x", "", "y"}},
        {"", {}},
        {"   ", {}},
        {"abc'def", {"abc'def"}},
        {"a \"open word", {"a", "open word"}},
        {"\"back\\\\slash\"", {"back\\slash"}},
        {"\"ends in \\", {"ends in \\"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_quoted(c.in), c.out) << c.in;
}

TEST(SplitQuoted, QuoteFollowedByTextIsAnError) {
    try {
        split_quoted("'abc'def");
        // Reached only if nothing was thrown; a closing quote must be followed by white space or
        // the end.
        FAIL();
    } catch (error& e) {
        EXPECT_EQ(e.message(), "There is a syntax error in the line ''abc'def':\nyou should separate the values with white spaces.\n");
        EXPECT_EQ(e.sys, 1);
    }
}

// Blanks around items are dropped. Empty items survive only between others: " a, ,b , " gives a,
// an empty item and b, while ",,a,," gives just a. Quotes or a backslash protect a comma.
TEST(SplitCommaList, Table) {
    struct Case { std::string in; V out; } cases[] = {
        {" a, ,b , ", {"a", "", "b"}},
        {",", {}},
        {"", {}},
        {"\"x,y\",z", {"x,y", "z"}},
        {"a\\,b", {"a,b"}},
        {",,a,,", {"a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_comma_list(c.in), c.out) << c.in;
    // A backslash is accepted before a comma but not before q, and it may not end the input,
    // unlike in split_quoted.
    EXPECT_ANY_THROW(split_comma_list("a\\qb"));
    EXPECT_ANY_THROW(split_comma_list("ab\\"));
}

TEST(StringPool, InternsOnceAlignedAndAcrossChunks) {
    std::string a = "package-name", b = "package-name";
    // Two separate buffers with equal text give one pointer, so interned names can be compared by
    // address.
    EXPECT_EQ(StringPool::intern(a), StringPool::intern(b.c_str()));
    const char* e = StringPool::intern("");
    EXPECT_EQ(*e, '\0');
    const char* prev = nullptr;
    for (int i = 0; i < 5000; ++i) {
        // The i % 37 tail varies the lengths, so texts stored back to back without padding would
        // soon miss the 4-byte boundary checked below.
        std::string s = "n" + std::to_string(i) + std::string(i % 37, 'x');
        const char* p = StringPool::intern(s);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 4, 0u);
        EXPECT_EQ(s, p);
        prev = p;
    }
    (void)prev;
    // A text far longer than the others must be stored whole and still be found again by the
    // second call.
    std::string big(200000, 'z');
    const char* pb = StringPool::intern(big);
    EXPECT_EQ(big, pb);
    EXPECT_EQ(StringPool::intern(big), pb);
}

TEST(StringPool, InternsAPieceOfALongerText) {
    // A name cut out of a line is the same pointer as the whole name, and
    // a piece that is a prefix of an interned text is a text of its own.
    const std::string line = "libfoo-dev >= 1.2";
    // The first 10 characters are "libfoo-dev"; the length ends the piece, since the line goes on
    // after it.
    EXPECT_EQ(StringPool::intern(line.data(), 10), StringPool::intern("libfoo-dev"));
    EXPECT_EQ(StringPool::intern(line.data(), 6), StringPool::intern("libfoo"));
    EXPECT_NE(StringPool::intern(line.data(), 6), StringPool::intern(line.data(), 7));
    EXPECT_STREQ(StringPool::intern(line.data(), 0), "");
    // A NUL inside the piece ends it, as the whole-text form reads it.
    const char nul[] = {'a', 'b', '\0', 'c'};
    // The array has no closing NUL, so the length of 4 bounds the read; the NUL at index 2 leaves
    // "ab".
    EXPECT_EQ(StringPool::intern(nul, sizeof nul), StringPool::intern("ab"));
}

TEST(Regexp, MatchAndErrors) {
    Regexp r("^[a-zA-Z0-9_-]+$");
    EXPECT_TRUE(r.match("web-1"));
    EXPECT_FALSE(r.match("web 1"));
    Regexp copy = r;
    EXPECT_TRUE(copy.match("x"));
    Regexp url("\\w+://.+/.*");
    // match searches within the text, so a pattern without anchors may hit in the middle.
    EXPECT_TRUE(url.match("see http://host/path here"));
    Regexp d("^\\d+$");
    EXPECT_TRUE(d.match("123"));
    // A dot does not match a newline.
    EXPECT_FALSE(Regexp("a.b").match("a\nb"));
    EXPECT_THROW(r.match(static_cast<const char*>(nullptr)), error);
    try {
        Regexp bad("(");
        FAIL();
    } catch (error& e) {
        // Only the prefix is compared, as the rest of the message gives the reason for the
        // failure.
        EXPECT_EQ(e.message().rfind("Unable to compile the regular expression '(': ", 0), 0u);
        EXPECT_EQ(e.eclass, 0);
        EXPECT_EQ(e.supp, 2);
    }
    // An empty list matches nothing; otherwise one hit is enough, here "x$" after "^y" has failed.
    EXPECT_FALSE(matchAny({}, "x"));
    EXPECT_TRUE(matchAny({Regexp("^y"), Regexp("x$")}, "ax"));
}

// to_bool is case-sensitive and takes null as false. to_number stops at a later dash, so "12-3"
// gives 12, but a letter throws.
TEST(StringUtils, Conversions) {
    EXPECT_TRUE(to_bool("yes"));
    EXPECT_FALSE(to_bool("TRUE"));
    EXPECT_FALSE(to_bool(""));
    EXPECT_FALSE(to_bool(static_cast<const char*>(nullptr)));
    EXPECT_EQ(to_number("007"), 7);
    EXPECT_EQ(to_number("-"), 0);
    EXPECT_EQ(to_number("12-3"), 12);
    try {
        to_number("12a");
        FAIL();
    } catch (error& e) {
        EXPECT_EQ(e.message(), "Invalid number format.\n");
    }
}

TEST(StringUtils, TrimAndCase) {
    EXPECT_EQ(trim(" \t\n"), "");
    EXPECT_EQ(trim_right("  a  "), "  a");
    // The helpers that edit in place write into their argument, so they need an array and not a
    // string literal.
    char buf[] = "  x y \n";
    trim_in_place(buf);
    EXPECT_STREQ(buf, "x y");
    char c[] = "line\n";
    chomp(c);
    EXPECT_STREQ(c, "line");
    // A suffix longer than the text is simply no match, and the empty suffix fits any text.
    EXPECT_FALSE(ends_with("ab", "xab"));
    EXPECT_TRUE(ends_with("ab", ""));
    EXPECT_EQ(before_first_dot("7.9"), "7");
}

// c_quote writes bytes outside plain ASCII one by one as hex. js_quote also prepares text for
// HTML: a newline becomes <br> plus an escaped newline, and the control byte 1 is dropped. Where a
// literal below is split before b, that keeps b from being read as another hex digit.
TEST(StringUtils, Quoting) {
    EXPECT_EQ(regex_escape("a.b*c"), "a\\.b\\*c");
    EXPECT_EQ(c_quote("\t\""), "\"\\x09\\\"\"");
    EXPECT_EQ(c_quote("\xc3\xa9"), "\"\\xc3\\xa9\"");
    EXPECT_EQ(js_quote("</>"), "\"&lt;\\/&gt;\"");
    EXPECT_EQ(js_quote("a\nb\x01"), "\"a<br>\\nb\"");
    // The line separators would end the literal in older engines.
    EXPECT_EQ(js_quote("a\xe2\x80\xa8" "b\xe2\x80\xa9\xe2\x80\xa7"), "\"a\\u2028b\\u2029\xe2\x80\xa7\"");
    // js_string keeps the exact text: nothing becomes an entity.
    EXPECT_EQ(js_string("it's \\ </script>&\"\n\xe2\x80\xa8\xc3\xa9"),
              "\"it\\u0027s \\u005c \\u003c\\u002fscript\\u003e\\u0026\\u0022\\u000a\\u2028\xc3\xa9\"");
    // The carriage return is dropped, so CR LF gives a single break.
    EXPECT_EQ(nl2br("a\r\nb"), "a<br />\nb");
}

TEST(StringUtils, ShellQuoteSurvivesTheShell) {
    const std::string nasty = "it's $(touch /tmp/shell_quote_pwned) `id` \"q\" \xc3\xa9 ;|&";
    // printf %s adds no newline, so the output file must equal the input byte for byte.
    std::string cmd = "printf %s " + shell_quote(nasty) + " > /tmp/sq_out";
    ASSERT_EQ(system(cmd.c_str()), 0);
    EXPECT_EQ(testutil::slurp("/tmp/sq_out"), nasty);
    // The file would exist if the shell had run the $(...) part; one left over from elsewhere
    // fails this check too.
    EXPECT_NE(access("/tmp/shell_quote_pwned", F_OK), 0);
}

TEST(StringUtils, EnvTimerTerminal) {
    set_env("CD_TEST_VAR", "v");
    EXPECT_EQ(get_env("CD_TEST_VAR"), "v");
    unset_env("CD_TEST_VAR");
    // An unset variable reads as an empty string.
    EXPECT_EQ(get_env("CD_TEST_VAR"), "");
    Timer t;
    // A timer that was not started reports -1.
    EXPECT_EQ(t.elapsed(), -1.0);
    t.start();
    EXPECT_EQ(t.elapsed(), 0.0);
    EXPECT_EQ(terminal_width(), 0);  // ctest gives us no terminal
}

TEST(StringUtils, FileContainsLine) {
    testutil::spit("/tmp/fcl.txt", "first\n   wanted line  \nlast\n");
    // Blanks at both ends are ignored in the file's line and in the wanted text, but the whole
    // line must match, so "wanted" alone is not found.
    EXPECT_TRUE(file_contains_line("/tmp/fcl.txt", " wanted line"));
    EXPECT_FALSE(file_contains_line("/tmp/fcl.txt", "wanted"));
    try {
        // A file that can't be opened throws instead of counting as "not found".
        file_contains_line("/tmp/does-not-exist", "x");
        FAIL();
    } catch (error& e) {
        EXPECT_EQ(e.message(), "Failed to open the file /tmp/does-not-exist: No such file or directory.\n");
    }
}

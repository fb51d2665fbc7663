// The translated message tables: every English key translated, and texts that
// keep what their callers and the pages rely on: the placeholders and the
// number of arguments Boost.Format expects, the blanks and line feeds at both
// ends, HTML tags and entities, the "\n" escapes of page scripts, option names
// and the column layout of the help.
//
// A locale without any table yet is skipped (and listed as such); a locale
// that has begun must be complete.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <boost/format.hpp>
#include <boost/regex.hpp>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cwchar>
#include <locale.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/base/MessageTables.h"
#include "common/base/Messages.h"

namespace {

// Drives the parameterised suite below: a code is both the directory name looked up in
// msgdata::locales and the suffix of the test's name. English is left out because it is the
// reference. These 31 codes plus en_US make the 32 locales that ListsTheLocalesNotTranslatedYet
// counts, so a new locale needs an entry here and a higher count there, or its texts go unchecked.
const char* const kLocales[] = {"ar",    "ca_ES", "cs_CZ", "da_DK", "de_DE", "el_GR", "es_ES", "fi_FI",
                                "fr_FR", "he_IL", "hu_HU", "id_ID", "it_IT", "ja_JP", "ko_KR", "ms_MY",
                                "nb_NO", "nl_NL", "pl_PL", "pt_BR", "pt_PT", "ro_RO", "ru_RU", "sv_SE",
                                "th_TH", "tl_PH", "tr_TR", "uk_UA", "vi_VN", "zh_CN", "zh_TW"};

// Keys whose English text is a name and stays the same in every language.
const std::set<std::string> kNames = {"Cadrelle", "web_caption", "web_intro2", "web_copyright"};

// Keys whose English text is a word that the language writes the same way.
// Add a key here only when the identical text is the right translation.
const std::map<std::string, std::set<std::string>> kSameWord = {
    {"fr_FR", {"web_product_version"}},
    {"it_IT", {"web_password"}},
};

// Sections of the option-based help: a heading, then options in column 5 and
// their descriptions in column 26.
const char* const kOptionSections[] = {
    "usage_download", "usage_proxy",    "usage_selectors", "usage_install",    "usage_remove",   "usage_upgrade",
    "usage_no_warn",  "usage_list",     "usage_automation", "usage_web",       "usage_override", "usage_console",
    "usage_feedback", "usage_logging",  "usage_help",      "usage_obsolete",   "usage_deprecated"};

using Entries = std::map<std::string, std::string>;

// One locale's texts, copied out of the static tables. The three tables stay apart so that
// StartedLocaleIsComplete can compare them one by one, and so that the HTML tag check can be
// limited to the web table.
struct Texts {
    Entries console, web, errors;
    // Zero is the sign of a locale that has not begun; a single text in one of the three tables
    // makes it count as started.
    size_t size() const { return console.size() + web.size() + errors.size(); }
    // Searches console, web and errors in that order and returns the first hit, or nullptr. The
    // pointer leads into this object's maps, so it must not outlive the Texts it came from.
    const std::string* find(const std::string& key) const {
        for (const Entries* e : {&console, &web, &errors}) {
            auto it = e->find(key);
            if (it != e->end()) return &it->second;
        }
        return nullptr;
    }
};

Entries entries(const msgdata::Table& t) {
    Entries out;
    // A pair with a null key ends the table; there is no count to check against. If a key occurs
    // twice, the later text replaces the earlier one.
    for (const msgdata::Pair* p = t.pairs; p->key; ++p) out[p->key] = p->text;
    return out;
}

// Builds fresh copies on each call, so callers keep the result instead of asking again for every
// key.
Texts tables_of(const std::string& dir) {
    for (unsigned i = 0; i < msgdata::locale_count; ++i) {
        const msgdata::LocaleTables& l = msgdata::locales[i];
        if (dir == l.dir) return {entries(l.console), entries(l.web), entries(l.errors)};
    }
    // A failure that does not return, because a function with a result cannot use the fatal form.
    // The empty Texts that follows makes the caller skip, but the failure is already recorded.
    ADD_FAILURE() << "no tables for " << dir;
    return {};
}

const Texts& english() {
    // Built on the first call and kept for the rest of the run. The texts test tells the web table
    // by its address, which works only because every call returns this same object.
    static const Texts en = tables_of("en_US");
    return en;
}

bool started(const std::string& code) { return tables_of(code).size() > 0; }

// The format directives of a text, in order: "%s", "%1%", "%%" ...
std::vector<std::string> placeholders(const std::string& t) {
    std::vector<std::string> out;
    // Example: "%1% of %s" gives "%1%" and "%s". At the first '%' j runs over the digit and stops
    // on the closing '%', so three characters are taken; at the second there are no digits and two
    // characters are taken.
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '%') continue;
        size_t j = i + 1;
        // An escaped percent sign is recorded too, so a translation that drops or doubles one is
        // noticed.
        if (j < t.size() && t[j] == '%') {
            out.push_back("%%");
        } else {
            while (j < t.size() && isdigit(static_cast<unsigned char>(t[j]))) ++j;
            if (j > i + 1 && j < t.size() && t[j] == '%') {
                out.push_back(t.substr(i, j - i + 1));
            } else {
                // The character after the digits is part of the directive, so "%s" and "%d"
                // differ. A stray '%' takes its neighbour along: "100 % %s" gives "% " and "%s",
                // which no longer equals the single "%s" of the English text. The minimum keeps a
                // '%' at the very end within the text.
                out.push_back(t.substr(i, std::min<size_t>(j - i + 1, t.size() - i)));
            }
        }
        // Continues behind the last character taken; otherwise the closing '%' of "%1%" would
        // start a directive of its own.
        i = j;
    }
    return out;
}

// For a text of nothing but blanks the search finds no end and the whole text is returned;
// trailing_space does the same, so such a text must match the English one in full.
std::string leading_space(const std::string& t) { return t.substr(0, t.find_first_not_of(" \n\t")); }
std::string trailing_space(const std::string& t) {
    auto p = t.find_last_not_of(" \n\t");
    return p == std::string::npos ? t : t.substr(p + 1);
}

// Callers sort where a translation may move the pieces about in the sentence, and leave the order
// alone where it matters, as for tags and option columns.
std::vector<std::string> all_matches(const std::string& t, const boost::regex& re, bool sorted) {
    std::vector<std::string> out;
    for (boost::sregex_iterator it(t.begin(), t.end(), re), end; it != end; ++it) out.push_back(it->str());
    if (sorted) std::sort(out.begin(), out.end());
    return out;
}

bool has_words(const std::string& t) {
    // Two ASCII letters in a row make a word. Texts such as "." or "%s: %s" have none, so
    // problems() accepts them unchanged in a translation.
    static const boost::regex word("[A-Za-z]{2,}");
    return boost::regex_search(t, word);
}

// Display width of UTF-8 text on a terminal: wide East Asian characters take
// two columns, combining marks none.
size_t columns(const std::string& s) {
    // mbrtowc and wcwidth follow the current character type locale, which a test run may have left
    // at plain "C". Where C.UTF-8 does not exist the byte count is returned instead, and "Größe"
    // would count 7 rather than 5.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (!utf8) return s.size();
    // Switches the calling thread only and leaves the process locale alone. The old one is put
    // back before the return, so the loop must not be left by an early return.
    locale_t old = uselocale(utf8);
    size_t width = 0;
    std::mbstate_t st{};
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        wchar_t wc;
        size_t n = std::mbrtowc(&wc, p, end - p, &st);
        // Covers both an invalid sequence and one cut off by the end of the text. The conversion
        // state is unusable after that, so it is reset, and one byte is skipped as a one-column
        // character to keep the loop moving.
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            ADD_FAILURE() << "invalid UTF-8 in: " << s;
            st = std::mbstate_t{};
            n = 1;
            wc = L'?';
        }
        // A NUL character reports length 0; without this step the loop would stand still on it.
        if (n == 0) n = 1;
        int w = wcwidth(wc);
        // wcwidth returns -1 for characters that cannot be printed, such as a tab. They count as
        // one column instead of wrapping the unsigned sum.
        width += w < 0 ? 1 : static_cast<size_t>(w);
        p += n;
    }
    uselocale(old);
    return width;
}

std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    std::string::size_type start = 0, nl;
    while ((nl = s.find('\n', start)) != std::string::npos) {
        out.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    // Text after the last line feed is a line, but a final line feed adds none: "a\n\n" gives "a"
    // and "", and an empty text gives no lines at all. The section check relies on this to
    // recognise its closing empty line.
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

// The option names ("--foo") on the option lines of a help section.
std::vector<std::string> option_column_names(const std::string& section) {
    static const boost::regex name("--[a-z][a-z0-9-]*");
    std::vector<std::string> out;
    for (const std::string& l : split_lines(section)) {
        if (l.compare(0, 6, "    --") != 0) continue;
        // Two blanks end the option column. In "    --foo <x>            Does foo." the gap is at
        // 13, so just "--foo <x>" is searched, and options mentioned in a description are not
        // taken for entries. Without a gap the whole rest of the line is the option column.
        auto gap = l.find("  ", 4);
        for (auto& n : all_matches(l.substr(4, gap == std::string::npos ? std::string::npos : gap - 4), name, false))
            out.push_back(n);
    }
    return out;
}

// The checks of one translated text against its English text; an empty
// result means the text is sound.
std::vector<std::string> problems(const std::string& code, const std::string& key, const std::string& en,
                                  const std::string& tr, bool web) {
    std::vector<std::string> out;
    auto same = kSameWord.find(code);
    // Identical text is accepted for names, for texts without words and for the words listed for
    // this locale; anything else equal to English counts as left untranslated.
    bool may_equal = kNames.count(key) || !has_words(en) || (same != kSameWord.end() && same->second.count(key));
    if (tr == en && !may_equal) out.push_back("is the English text");
    // The order counts as well: "%2% %1%" for "%1% %2%" is refused even though Boost.Format could
    // fill it in.
    if (placeholders(tr) != placeholders(en)) out.push_back("does not keep the placeholders in number and order");
    try {
        // Parsing a malformed directive throws, and so does feeding too many arguments or asking
        // for the string with too few. All of these are format_error and end up as one problem in
        // the handler below.
        boost::format en_fmt(en);
        boost::format tr_fmt(tr);
        int n = en_fmt.expected_args();
        if (tr_fmt.expected_args() != n) out.push_back("expects another number of arguments");
        std::vector<std::string> args;
        // The closing bracket keeps the first argument from being found inside the tenth: "<ARG1>"
        // is not part of "<ARG10>".
        for (int i = 1; i <= n; ++i) args.push_back("<ARG" + std::to_string(i) + ">");
        for (auto& a : args) tr_fmt % a;
        std::string filled = tr_fmt.str();
        size_t pos = 0;
        for (auto& a : args) {
            // The search goes on from the previous hit, so the arguments must appear in ascending
            // order. For "<ARG2> <ARG1>" the first is found at 7 and the second is no longer found
            // from there.
            pos = filled.find(a, pos);
            if (pos == std::string::npos) {
                out.push_back("loses an argument when formatted");
                break;
            }
        }
    } catch (const boost::io::format_error& e) {
        out.push_back(std::string("cannot be formatted like the English text: ") + e.what());
    }
    if (leading_space(tr) != leading_space(en)) out.push_back("does not keep the leading blanks and line feeds");
    if (trailing_space(tr) != trailing_space(en)) out.push_back("does not keep the trailing blanks and line feeds");
    static const boost::regex entity("&(#[0-9]+|[A-Za-z]+);");
    if (all_matches(tr, entity, true) != all_matches(en, entity, true)) out.push_back("does not keep the HTML entities");
    static const boost::regex tag("<[A-Za-z/][^<>]*>");
    if (web && all_matches(tr, tag, false) != all_matches(en, tag, false)) out.push_back("does not keep the HTML tags");
    // Compares the number of backslashes and not their places, which a translation is free to
    // move.
    if (std::count(tr.begin(), tr.end(), '\\') != std::count(en.begin(), en.end(), '\\'))
        out.push_back("does not keep the backslashes (\\n escapes, line continuations)");
    static const boost::regex option("--[a-z][a-z0-9-]*");
    if (all_matches(tr, option, true) != all_matches(en, option, true)) out.push_back("does not keep the option names");
    return out;
}

// The layout rules of one option help section, as the English text follows them.
void expect_section_layout(const std::string& key, const std::string& en, const std::string& tr) {
    SCOPED_TRACE(key);
    EXPECT_EQ(option_column_names(tr), option_column_names(en));
    std::vector<std::string> lines = split_lines(tr);
    // Fatal, because the heading is read by index right after it; it leaves this function but not
    // the calling test.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].size() > 1 && lines[0][0] == ' ' && lines[0][1] != ' ') << lines[0];
    EXPECT_LE(columns(lines[0]), 80u) << lines[0];
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        // split_lines turns the blank line at the end of a section into one last empty entry. An
        // empty line anywhere else fails below.
        if (i + 1 == lines.size() && l.empty()) break;  // the empty line that ends the section
        EXPECT_LE(columns(l), 80u) << l;
        EXPECT_EQ(l.find('\t'), std::string::npos) << l;
        EXPECT_NE(l.find_first_not_of(' '), std::string::npos) << "an empty line inside the section";
        if (l.compare(0, 6, "    --") == 0) {
            auto gap = l.find("  ", 4);
            if (gap == std::string::npos) {
                // An option column starts after 4 blanks and needs 2 more before the description
                // in column 26, which leaves 25 - 4 - 2 = 19 columns. Only a wider one may stand
                // alone on its line, with its description on the next.
                EXPECT_GT(columns(l.substr(4)), 19u) << "a short option column keeps its description: " << l;
                ASSERT_LT(i + 1, lines.size());
                EXPECT_EQ(lines[i + 1].find_first_not_of(' '), 25u) << lines[i + 1];
            } else {
                EXPECT_LE(columns(l.substr(4, gap - 4)), 19u) << l;
                // Measured in columns and not in bytes, as the value names in the option column
                // may be translated. Example: 4 blanks, 9 columns of "--foo <x>" and 12 blanks
                // make 25.
                EXPECT_EQ(columns(l.substr(0, l.find_first_not_of(' ', gap))), 25u)
                    << "the description starts in column 26: " << l;
            }
        } else {
            EXPECT_EQ(l.compare(0, 25, std::string(25, ' ')), 0) << l;
            // Continuation text starts exactly in column 26, except behind a line that ends in a
            // backslash, where further indentation is allowed.
            if (l.size() > 25 && lines[i - 1].back() != '\\') {
                EXPECT_NE(l[25], ' ') << l;
            }
        }
    }
}

// The command list: the command words in column 5 and their descriptions in
// column 15, as in English.
void expect_command_list_layout(const std::string& en, const std::string& tr) {
    // The match takes in the indentation, the command word and the padding, and stops before the
    // description. Comparing whole matches therefore checks the words, their order and the
    // description column together.
    static const boost::regex cmd("^    ([a-z-]+) +(?=[^ ])");
    std::vector<std::string> want, got;
    for (auto& l : split_lines(en)) {
        boost::smatch m;
        if (boost::regex_search(l, m, cmd)) want.push_back(m.str());
    }
    for (auto& l : split_lines(tr)) {
        EXPECT_LE(columns(l), 80u) << l;
        boost::smatch m;
        if (boost::regex_search(l, m, cmd)) got.push_back(m.str());
    }
    EXPECT_EQ(got, want) << "the command words and their padding";
}

// Rows of a text table ("a | b | c") keep their bars in one column.
void expect_bars_aligned(const std::string& key, const std::string& tr) {
    std::vector<size_t> first;
    for (auto& l : split_lines(tr)) {
        if (l.find('|') == std::string::npos && l.find('+') == std::string::npos) continue;
        std::vector<size_t> bars;
        for (size_t p = 0; (p = l.find_first_of("|+", p)) != std::string::npos; ++p) {
            // A plus counts as a bar only behind a dash, as in "---+---".
            if (l[p] == '+' && (p == 0 || l[p - 1] != '-')) continue;  // a plus inside a text
            bars.push_back(columns(l.substr(0, p)));
        }
        // The first row with bars sets the columns for the rest.
        if (first.empty()) first = bars;
        EXPECT_EQ(bars, first) << key << ": " << l;
    }
}

class Translation : public testing::TestWithParam<std::string> {
protected:
    // Runs however the test ended, also after a skip or a fatal failure, and selects English again
    // after the test that switches to the locale under test.
    void TearDown() override { Messages().setLocale("en_US"); }
};

TEST_P(Translation, EveryTextKeepsWhatCallersAndPagesRelyOn) {
    const std::string code = GetParam();
    const Texts tr = tables_of(code);
    if (tr.size() == 0) GTEST_SKIP() << code << " has no translation tables yet";
    Messages m;
    m.setLocale(code);
    // Fatal, because without the switch the loop would compare the texts of some other locale.
    ASSERT_EQ(m.getLocale(), code + ".UTF-8");
    size_t bad = 0;
    for (const Entries* table : {&english().console, &english().web, &english().errors}) {
        const bool web = table == &english().web;
        for (auto& [key, en] : *table) {
            const std::string* own = tr.find(key);
            if (!own) continue;  // reported by the completeness test
            // The checks run on what the catalog serves, as callers get it, and not on the raw
            // table.
            const std::string& text = m.getMessage(key);
            EXPECT_EQ(text, *own) << code << " " << key << ": the catalog does not serve the locale's text";
            for (auto& p : problems(code, key, en, text, web)) {
                ADD_FAILURE() << code << " " << key << " " << p << "\n  en: " << en << "\n  " << code << ": " << text;
                ++bad;
            }
        }
    }
    EXPECT_EQ(bad, 0u);
}

TEST_P(Translation, HelpKeepsItsColumns) {
    const std::string code = GetParam();
    const Texts tr = tables_of(code);
    if (tr.size() == 0) GTEST_SKIP() << code << " has no translation tables yet";
    for (const char* key : kOptionSections) {
        // A key the locale lacks is passed over here and reported by the completeness test. The
        // English text is dereferenced unchecked, so every name in kOptionSections has to exist in
        // English.
        if (const std::string* t = tr.find(key)) expect_section_layout(key, *english().find(key), *t);
    }
    if (const std::string* t = tr.find("usage_commands")) expect_command_list_layout(*english().find("usage_commands"), *t);
    if (const std::string* t = tr.find("settings_page_body")) expect_bars_aligned("settings_page_body", *t);
}

// A locale that has begun holds every English key, each in the table of its
// English text (the generator already refuses keys English does not know).
TEST_P(Translation, StartedLocaleIsComplete) {
    const std::string code = GetParam();
    const Texts tr = tables_of(code);
    if (tr.size() == 0) GTEST_SKIP() << code << " has no translation tables yet";
    // Compared table by table: a key that landed in another table counts as missing, although
    // Texts::find would have found it.
    const std::pair<const Entries*, const Entries*> pairs[] = {
        {&english().console, &tr.console}, {&english().web, &tr.web}, {&english().errors, &tr.errors}};
    std::vector<std::string> missing;
    for (auto& [en, own] : pairs)
        for (auto& e : *en)
            if (!own->count(e.first)) missing.push_back(e.first);
    std::string list;
    // Names the first 40 keys at most; the message still gives the full number.
    for (size_t i = 0; i < missing.size() && i < 40; ++i) list += " " + missing[i];
    EXPECT_TRUE(missing.empty()) << code << " lacks " << missing.size() << " of the English keys:" << list
                                 << (missing.size() > 40 ? " ..." : "");
}

INSTANTIATE_TEST_SUITE_P(Locales, Translation, testing::ValuesIn(std::vector<std::string>(std::begin(kLocales), std::end(kLocales))),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

TEST(Translations, ListsTheLocalesNotTranslatedYet) {
    std::string done, skipped;
    for (const char* code : kLocales) (started(code) ? done : skipped) += std::string(" ") + code;
    std::printf("translated:%s\nskipped (no tables yet):%s\n", done.empty() ? " none" : done.c_str(),
                skipped.empty() ? " none" : skipped.c_str());
    EXPECT_EQ(msgdata::locale_count, 32u);
}

// The checks themselves: each one catches the fault it is meant to catch.
TEST(Translations, ChecksCatchBrokenTexts) {
    struct Case {
        const char* key;
        const char* en;
        const char* tr;
        bool web;
        const char* problem;  // nullptr: the text is sound
    };
    const Case cases[] = {
        {"k", "Unable to copy %s to %s", "Kopieren von %s nach %s nicht möglich", false, nullptr},
        {"k", "Unable to copy %s to %s", "Kopieren von %s nicht möglich", false, "placeholders"},
        {"k", "list %1% %2%", "liste %2% %1%", false, "placeholders"},
        {"k", "Done %s", "Fertig %d", false, "placeholders"},
        {"k", "Ratio %s", "Anteil 100 % %s", false, "placeholders"},
        {"k", "Unable to copy %s", "Unable to copy %s", false, "English text"},
        {"Cadrelle", "Orvik Installer", "Orvik Installer", false, nullptr},
        {"k", ".", ".", false, nullptr},
        {"k", " (retry %s of %s)", "(Versuch %s von %s)", false, "leading"},
        {"k", "Installed.\n\n", "Installiert.\n", false, "trailing"},
        {"k", "Lock &lt;file&gt;", "Datei <Datei> sperren", false, "entities"},
        {"k", "a<br>b <a href=\"x.html\">c</a>", "a<br>b c", true, "tags"},
        {"k", "Not finished.\\nCancel?", "Nicht fertig. Abbrechen?", true, "backslashes"},
        {"k", "Use --source instead.", "Stattdessen --quelle verwenden.", false, "option names"},
    };
    // A broken text may trip several checks at once, so just the expected problem is looked for.
    // The key "k" is in no exception list and de_DE has no accepted equal words, so the rows
    // depend on the rules alone.
    for (const Case& c : cases) {
        auto p = problems("de_DE", c.key, c.en, c.tr, c.web);
        std::string all;
        for (auto& s : p) all += s + "; ";
        if (!c.problem) {
            EXPECT_TRUE(p.empty()) << c.tr << ": " << all;
        } else {
            EXPECT_NE(all.find(c.problem), std::string::npos) << c.tr << ": " << all;
        }
    }
    // Seven bytes but five columns; the two characters of the next line are six bytes and four
    // columns.
    EXPECT_EQ(columns("Größe"), 5u);
    EXPECT_EQ(columns("製品"), 4u);
}

TEST(Translations, LayoutChecksCatchShiftedColumns) {
    const std::string en = " Heading:\n    --foo <x>            Does foo.\n\n";
    expect_section_layout("good", en, " Überschrift:\n    --foo <x>            Macht foo.\n\n");
    // Demands exactly one failure with this text. One blank fewer puts the description at 24
    // columns instead of 25 and breaks no other rule.
    EXPECT_NONFATAL_FAILURE(
        expect_section_layout("bad", en, " Überschrift:\n    --foo <x>           Macht foo.\n\n"), "column 26");
    // The bars stand at 5, 4 and 5, so the middle row is the one failure.
    EXPECT_NONFATAL_FAILURE(expect_bars_aligned("t", " a   | b\n ---+----\n xx  | y\n"), "---+----");
}

}  // namespace

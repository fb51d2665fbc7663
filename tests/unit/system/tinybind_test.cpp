/*
 * Loads small XML texts through the TinyXML wrapper and checks navigation, attributes, text and
 * error reports. A Document owns the parsed nodes; an element only refers to one of them and may
 * be empty. Lookups come in two kinds: the required ones throw, while findChild and
 * childWithAttribute move the reference they are given, or empty it and leave a reason in its
 * error field. In these tests err carries code -1 for a file that cannot be loaded, 0 for an empty
 * reference or a document without a root, and 1 for content that is missing or does not match,
 * whereas parse_err adds a row and column.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <stdexcept>
#include <iterator>
#include <string>
#include <vector>

#include "common/system/tinybind.h"
#include "unit/test_files.h"

using namespace tinybind;

namespace {

// Returns the path so that a call can stand directly in a Document constructor. The same name
// overwrites the earlier file.
std::string write_file(const std::string& name, const std::string& text) {
    std::string path = "/tmp/" + name;
    testutil::spit(path, text);
    return path;
}

// Loads text as a document kept alive for the test.
struct Loaded {
    explicit Loaded(const std::string& text) : doc(write_file("doc.xml", text)) {}
    // The reference points into doc, so it must not be used after this object is gone.
    element root() { return element(doc.root()); }
    Document doc;
};

// Returns the caught exception by value so that its fields can be checked afterwards. A derived
// exception is cut down to E, an unrelated one passes through, and no exception at all becomes a
// runtime_error that fails the test.
template <class E, class F>
E expect_throw(F f) {
    try {
        f();
    } catch (const E& e) {
        return e;
    }
    throw std::runtime_error("nothing thrown");
}

// A default-constructed iterator is the end. An element with an id is listed as "release#1", one
// without as plain "build".
std::vector<std::string> names(child_iterator it) {
    std::vector<std::string> out;
    for (; it != child_iterator(); ++it)
        out.push_back(optionalAttribute(*it, "id").empty() ? elementName(*it)
                                                           : elementName(*it) + "#" +
                                                                 optionalAttribute(*it, "id"));
    return out;
}

}  // namespace

TEST(TinybindLoad, PathFailures) {
    ::mkdir("/tmp/xmldir", 0755);
    write_file("xmldir/inside.xml", "<a/>");
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {"/tmp/xmldir", "/tmp/xmldir is directory, xml file expected."},
        {"/tmp/no-such.xml", "File /tmp/no-such.xml not exists"},
        {"http://mirror.example/products.inf3", "File http://mirror.example/products.inf3 not exists"},
        {"ftp://mirror.example/products.inf3", "File ftp://mirror.example/products.inf3 not exists"},
    };
    // The two URLs are taken as file paths and nothing is fetched, so they fail with the same
    // message as a missing file.
    for (const auto& c : cases) {
        err e = expect_throw<err>([&] { Document d(c.path); });
        EXPECT_EQ(e.code, -1) << c.path;
        EXPECT_EQ(e.message, c.message);
    }
}

TEST(TinybindLoad, ParseFailuresCarryTinyXmlIdAndPosition) {
    struct Case {
        std::string text;
        int code;
        std::string message;
        int row, col;
    } cases[] = {
        // An unterminated attribute value on the third line.
        {"<a>\n<b>\n  <c x=\"1>\n</a>", TiXmlBase::TIXML_ERROR_PARSING_ELEMENT, "Error parsing Element.", 3, 6},
        {"<a>\n<b>\n</c>\n</a>", TiXmlBase::TIXML_ERROR_READING_END_TAG, "Error reading end tag.", 3, 1},
        // TinyXML has no position for an empty file; it still counts from 1.
        {"", TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY, "Error document empty.", 1, 1},
    };
    // Rows and columns count from 1. In the first case the third line is two blanks, "<c", a blank
    // and then x, so the error points at column 6, where the attribute begins, and not at the
    // element.
    for (const auto& c : cases) {
        parse_err e = expect_throw<parse_err>([&] { Document d(write_file("bad.xml", c.text)); });
        EXPECT_EQ(e.code, c.code) << c.text;
        EXPECT_EQ(e.message, c.message) << c.text;
        EXPECT_EQ(e.row, c.row) << c.text;
        EXPECT_EQ(e.col, c.col) << c.text;
    }
}

// A device is read as far as its length says, as TinyXML reads it, and never
// endlessly.
// A device such as /dev/zero never ends: it is refused before anything is
// read from it.
TEST(TinybindLoad, EndlessDeviceIsRefusedBeforeReading) {
    err e = expect_throw<err>([] { Document d("/dev/zero"); });
    EXPECT_NE(e.message.find("is not a regular file"), std::string::npos) << e.message;
}

TEST(TinybindLoad, ParseErrorIsCaughtAsErr) {
    // The end tag of b is missing. The handler below names only err, so a parse failure must also
    // be catchable by code that knows nothing of parse_err.
    std::string path = write_file("bad.xml", "<a><b></a>");
    try {
        Document d(path);
        FAIL();
    } catch (const err& e) {
        EXPECT_NE(e.code, 0);
        EXPECT_FALSE(e.message.empty());
    }
}

// Hostile shapes are refused up front instead of exhausting the stack or
// taking minutes; the same shapes at the limit still load.
TEST(TinybindLoad, HostileShapesAreRefused) {
    // Each level also holds a tag-like text in an attribute value, a comment and a CDATA section.
    // At n = 256 the document loads only if none of these is counted as a level.
    auto nested = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "<a x='<b>'><!-- <c> --><![CDATA[<d>]]>";
        for (int i = 0; i < n; ++i) s += "</a>";
        return s;
    };
    // The values contain '=' themselves, so counting equal signs would find 512 for 256 attributes
    // and refuse a document that is within the limit.
    auto attributes = [](int n) {
        std::string s = "<r>\n <a";
        for (int i = 0; i < n; ++i) s += " x" + std::to_string(i) + "=\"v=1\"";
        return s + "/></r>";
    };
    EXPECT_NO_THROW(Document d(write_file("ok.xml", nested(max_depth))));
    EXPECT_NO_THROW(Document d(write_file("ok.xml", attributes(max_attributes))));

    parse_err deep = expect_throw<parse_err>([&] { Document d(write_file("deep.xml", nested(100000))); });
    EXPECT_EQ(deep.message, "Elements are nested deeper than 256 levels");
    EXPECT_EQ(deep.row, 1);
    parse_err wide = expect_throw<parse_err>(
        [&] { Document d(write_file("wide.xml", attributes(max_attributes + 1))); });
    EXPECT_EQ(wide.message, "Element has more than 256 attributes");
    // The position is that of the element with too many attributes: after "<r>" and a line break
    // comes one blank, which puts "<a" at row 2, column 2.
    EXPECT_EQ(wide.row, 2);
    EXPECT_EQ(wide.col, 2);
}

TEST(TinybindRoot, NameCheck) {
    Loaded l("<?xml version=\"1.0\"?>\n<!-- c -->\n<Patches/>");
    // An empty name accepts whatever root there is; a given name must match in case as well. The
    // declaration and the comment ahead of the root are passed over.
    EXPECT_EQ(l.doc.root("")->ValueStr(), "Patches");
    EXPECT_EQ(l.doc.root("Patches")->ValueStr(), "Patches");
    err e = expect_throw<err>([&] { l.doc.root("patches"); });
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.message, "Root element name not match");
}

TEST(TinybindRoot, DocumentWithoutElement) {
    Loaded l("<!-- only a comment -->");
    err e = expect_throw<err>([&] { l.doc.root(""); });
    // Having no root at all is code 0 without a message, unlike the wrong name above, which is
    // code 1. A Document that never loaded anything answers the same way.
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.message, "");
    Document empty;
    EXPECT_EQ(expect_throw<err>([&] { empty.root("x"); }).code, 0);
}

TEST(TinybindAttributes, RequiredAndOptional) {
    Loaded l("<r>\n  <p id=\"\" name=\"a &amp; b &lt;c&gt;\"/>\n</r>");
    element p = requiredChild(l.root(), "p");
    // The attribute is present but empty, which satisfies requiredAttribute. optionalAttribute
    // returns "" for a missing one too, so it cannot tell the two apart.
    EXPECT_EQ(requiredAttribute(p, "id"), "");
    EXPECT_EQ(requiredAttribute(p, "name"), "a & b <c>");
    EXPECT_EQ(optionalAttribute(p, "missing"), "");
    EXPECT_EQ(optionalAttribute(p, "ID"), "");  // names are case-sensitive
    err e = expect_throw<err>([&] { requiredAttribute(p, "version"); });
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.message, "There is no attribute 'version' in element p (row:2 col:3)");
}

TEST(TinybindAttributes, EmptyReferenceIsCodeZeroEverywhere) {
    // An element built without a node stands for a failed lookup. Even optionalAttribute throws on
    // it: optional refers to the attribute, not to the element. A child_iterator made from it
    // throws as well, and does not pass for an end iterator.
    element none;
    std::vector<std::pair<const char*, std::function<void()>>> ops = {
        {"elementName", [&] { elementName(none); }},
        {"optionalAttribute", [&] { optionalAttribute(none, "a"); }},
        {"requiredAttribute", [&] { requiredAttribute(none, "a"); }},
        {"requiredChild", [&] { requiredChild(none, "a"); }},
        {"elementText", [&] { elementText(none, true); }},
        {"child_iterator", [&] { child_iterator it(none, ""); }},
    };
    for (auto& op : ops) {
        err e = expect_throw<err>(op.second);
        EXPECT_EQ(e.code, 0) << op.first;
        EXPECT_EQ(e.message, "no element pointer") << op.first;
    }
}

TEST(TinybindChildren, RequiredChildMissingIsNotfound) {
    Loaded l("<build><name>x</name></build>");
    EXPECT_EQ(elementText(requiredChild(l.root(), "name")), "x");
    try {
        requiredChild(l.root(), "confirm");
        FAIL();
    } catch (const notfound& e) {
        EXPECT_EQ(e.code, 1);
        EXPECT_EQ(e.message, "There is no child element 'confirm' in tag 'build'");
    }
}

TEST(TinybindChildren, ChildWithAttributeSkipsOtherNames) {
    Loaded l("<r><product id=\"a\"/><component id=\"b\"/><product id=\"b\" n=\"2\"/></r>");
    element e = l.root();
    // Moves e itself from r to the match. The first product has the wrong id and the component the
    // wrong name, so only the third child fits; n="2" identifies it.
    childWithAttribute(e, "product", "id", "b");
    ASSERT_TRUE(e);
    EXPECT_EQ(elementName(e), "product");
    EXPECT_EQ(optionalAttribute(e, "n"), "2");
    EXPECT_EQ(e.error, "");

    element missing = l.root();
    // A miss does not throw. The reference becomes empty and its error says what was looked for.
    childWithAttribute(missing, "product", "id", "c");
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.error, "not found child element product in element r with attribute id=\"c\"");

    element first = l.root();
    findChild(first, "product");
    EXPECT_EQ(optionalAttribute(first, "id"), "a");
}

TEST(TinybindChildren, FindChildFailuresKeepTheFirstReason) {
    Loaded l("<r><a/></r>");
    element e = l.root();
    findChild(e, "b");
    EXPECT_FALSE(e);
    EXPECT_EQ(e.error, "not found child element b in element r");
    findChild(e, "a");  // an empty reference stays empty with its reason
    EXPECT_FALSE(e);
    EXPECT_EQ(e.error, "not found child element b in element r");
    // The reason stays in e.error; the exception from using the empty reference carries only the
    // general message, so a caller who wants the cause has to read error first.
    err thrown = expect_throw<err>([&] { elementName(e); });
    EXPECT_EQ(thrown.code, 0);
    EXPECT_EQ(thrown.message, "no element pointer");

    element unnamed = l.root();
    // An empty name is a failure here, whereas for child_iterator it means all child elements.
    findChild(unnamed, "");
    EXPECT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error, "not specified child element name");
}

TEST(TinybindChildren, Iteration) {
    Loaded l(
        "<r>text<release id=\"1\"/><!-- c --><build/>more<release id=\"2\"/>"
        "<?pi x?><release id=\"3\"/></r>");
    EXPECT_EQ(names(child_iterator(l.root(), "release")),
              (std::vector<std::string>{"release#1", "release#2", "release#3"}));
    EXPECT_EQ(names(child_iterator(l.root(), "")),
              (std::vector<std::string>{"release#1", "build", "release#2", "release#3"}));
    // With no match the iterator starts out equal to the end, so a loop over it does not run.
    // Stepping past the end is allowed and stays there, as the next lines check.
    EXPECT_TRUE(child_iterator(l.root(), "Release") == child_iterator());
    child_iterator end;
    ++end;
    EXPECT_TRUE(end == child_iterator());
    EXPECT_EQ(std::distance(child_iterator(l.root(), "release"), child_iterator()), 3);
}

TEST(TinybindText, Table) {
    struct Case {
        std::string xml;
        bool optional;
        std::string text;  // expected text, or the error message
        bool throws;
    } cases[] = {
        {"<e>plain &amp; simple</e>", false, "plain & simple", false},
        {"<e><![CDATA[<raw> & ]]></e>", false, "<raw> & ", false},
        {"<e><!-- c -->only</e>", false, "only", false},
        {"<e><a/><b/></e>", true, "", false},
        {"<e/>", true, "", false},
        {"<e>\n  <a/>\n</e>", false, "Text node not found in element 'e' (row:1 col:1)", true},
        {"<e>one<a/>two</e>", true, "There is not only text node in element 'e' (row:1 col:1)", true},
        {"<e>one<![CDATA[two]]></e>", false, "There is not only text node in element 'e' (row:1 col:1)", true},
    };
    // An element may hold one text node. CDATA counts as one, while comments, child elements and
    // blanks between tags do not. The optional flag forgives having none and gives "", but two
    // nodes are an error even then, as in "one<a/>two".
    for (const auto& c : cases) {
        Loaded l(c.xml);
        if (!c.throws) {
            EXPECT_EQ(elementText(l.root(), c.optional), c.text) << c.xml;
            continue;
        }
        err e = expect_throw<err>([&] { elementText(l.root(), c.optional); });
        EXPECT_EQ(e.code, 1) << c.xml;
        EXPECT_EQ(e.message, c.text) << c.xml;
    }
}

TEST(TinybindText, PositionIsTheElements) {
    Loaded l("<r>\n\n    <name/>\n</r>");
    // Without a second argument the text is required. The position is that of name, after two line
    // breaks and four blanks, and not that of its parent r.
    err e = expect_throw<err>([&] { elementText(requiredChild(l.root(), "name")); });
    EXPECT_EQ(e.message, "Text node not found in element 'name' (row:3 col:5)");
}

// Elements named for it keep the line breaks of their text; everything else
// reads as TinyXML folds it, and rows after a kept text stay the file's.
TEST(TinybindText, LineBreaksKeptInNamedElements) {
    struct Case {
        const char* label;
        std::string xml;
        std::vector<std::string> path;  // child names from the root
        std::string text;
    } cases[] = {
        {"indented lines, a blank one, blanks inside a line",
         "<r><k>\n    -----BEGIN-----\n    \n    ab   cd\n    =x1\n    -----END-----\n  </k></r>", {"k"},
         "-----BEGIN-----\n\nab cd\n=x1\n-----END-----"},
        {"CRLF line ends", "<r><k>\r\n  A\r\n\r\n  B\r\n</k></r>", {"k"}, "A\n\nB"},
        {"CDATA stays as written", "<r><k><![CDATA[\nA\n  B\n]]></k></r>", {"k"}, "\nA\n  B\n"},
        {"character references stay", "<r><k>A&#10;B &amp;\n C</k></r>", {"k"}, "A\nB &\nC"},
        {"one line", "<r><k>  A  B  </k></r>", {"k"}, "A B"},
        {"another element is folded", "<r><k>\nA\nB\n</k><n>\n  x \n  y\n</n></r>", {"n"}, "x y"},
        {"a child of a kept element is folded", "<r><k><c>A\nB</c></k></r>", {"k", "c"}, "A B"},
        {"a '>' in a quoted value", "<r><k a=\"x>y\" b='/'>A\nB</k></r>", {"k"}, "A\nB"},
        {"an empty kept element keeps nothing open", "<r><k/><n>A\nB</n></r>", {"n"}, "A B"},
        {"markup in a comment is no element", "<r><!-- <k> --><n>A\nB</n></r>", {"n"}, "A B"},
    };
    // In a kept element each line loses its outer blanks and inner runs shrink to one, so "    ab
    // cd" becomes "ab cd". Breaks at the start and end of the text are dropped, but a blank line
    // between others stays. CDATA is left as it is.
    for (const auto& c : cases) {
        Document doc;
        // Only the text directly inside k keeps its breaks; a child such as c is folded unless it
        // is named in the list too.
        doc.parse(c.xml, {"k"});
        element e(doc.root());
        for (const std::string& name : c.path) e = requiredChild(e, name);
        EXPECT_EQ(elementText(e), c.text) << c.label;
    }

    // Counted from 1, k spans rows 2 to 6, n is on row 7 and the unclosed m on row 8. The first
    // parse cuts the text before m and closes r so that it succeeds.
    const std::string rows = "<r>\n<k>\nA\n\nB\n</k>\n<n/>\n<m>\n</r>";
    Document kept;
    kept.parse(rows.substr(0, rows.find("<m>")) + "</r>", {"k"});
    EXPECT_EQ(requiredChild(element(kept.root()), "n").node->Row(), 7) << "the element after the kept text";
    // Parsing the same broken text without the list gives the reference position. The run that
    // keeps line breaks must report the same row and column, so whatever it does to the text may
    // not shift what follows.
    parse_err plain = expect_throw<parse_err>([&] { Document().parse(rows); });
    parse_err withKept = expect_throw<parse_err>([&] { Document().parse(rows, {"k"}); });
    EXPECT_EQ(withKept.row, plain.row) << "a parse error after the kept text";
    EXPECT_EQ(withKept.col, plain.col);
}

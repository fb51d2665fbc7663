// The products configuration text of the component selection pages: the
// script literal the tree script is built from, as a table of answers and
// the exact texts they give.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <string>

#include "web_ui/page_components.h"

namespace {

// Parses an answer, hands the first child of its root to productsConfigText and compares the
// script text that comes back, character for character. A root without children passes null, which
// must give an empty object rather than fail. The parsed document ends with this function, so the
// text has to be complete by the time it returns.
std::string configOf(const std::string& answer) {
    TiXmlDocument doc;
    doc.Parse(answer.c_str());
    const TiXmlElement* root = doc.RootElement();
    return productsConfigText(root != nullptr ? root->FirstChildElement() : nullptr);
}

TEST(ComponentsConfigText, AnswersAndTheirLiterals) {
    const struct {
        const char* label;
        const char* answer;
        const char* config;
    } cases[] = {
        {"no data element", "<cadrelle status=\"ok\"/>", "{\n}"},
        {"an empty products element", "<cadrelle status=\"ok\"><products/></cadrelle>", "{\n}"},
        {"a product without components: an empty list, false for a missing boolean",
         "<cadrelle><products><product id=\"p\" name=\"P\"/></products></cadrelle>",
         "{\n\"p\": {\nname: \"P\",\nuninstall: false,\ncomponents: [\n\n]\n}\n}"},
        {"two components elements make one list; other elements are skipped; only \"true\" is true",
         "<cadrelle><products><product id=\"a-b.c\" name=\"N\" uninstall_support=\"true\"><components>"
         "<component id=\"x\" description=\"X\" action=\"install\" installed=\"yes\" required=\"true\"/>"
         "<note/></components><components><group name=\"g\" description=\"G\">"
         "<alternative_components name=\"r\" description=\"R\" selected=\"true\"/></group>"
         "</components></product></products></cadrelle>",
         "{\n\"a-b.c\": {\nname: \"N\",\nuninstall: true,\ncomponents: [\n"
         "{ type: 'component', id: \"x\", name: \"X\", action: \"install\", installed: false, required: true, "
         "uninstallSupport: false, markedForInstall: false, markedForRemove: false },\n"
         "{ type: 'group', id: \"g\", name: \"G\", components: [\n"
         "{ type: 'radiogroup', id: \"r\", name: \"R\", selected: true, components: [\n\n] }\n] }\n]\n}\n}"},
        {"products of two products elements, after another element",
         "<cadrelle><warning>w</warning><products><product id=\"a\" name=\"A\"/></products>"
         "<products><product id=\"b\" name=\"B\"/></products></cadrelle>",
         "{\n\"a\": {\nname: \"A\",\nuninstall: false,\ncomponents: [\n\n]\n}\n,\n"
         "\"b\": {\nname: \"B\",\nuninstall: false,\ncomponents: [\n\n]\n}\n}"},
        {"texts that could end the string or the script element",
         "<cadrelle><products><product id=\"p\" name=\"a&quot;b'c&lt;/script&gt;&#10;d&#9;e\xe2\x80\xa8\"/>"
         "</products></cadrelle>",
         "{\n\"p\": {\nname: \"a&quot;b&apos;c&lt;\\/script&gt;<br>\\nd\\te\\u2028\",\nuninstall: false,\n"
         "components: [\n\n]\n}\n}"},
    };
    for (const auto& c : cases) EXPECT_EQ(configOf(c.answer), c.config) << c.label;
}

}  // namespace

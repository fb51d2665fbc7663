// Settings made from a component's settings XML: kinds, nesting, localized
// texts, behaviours and defaults, and every refusal with its exact text.
#include <gtest/gtest.h>

#include <string>

#include "common/base/Messages.h"
#include "installer/components/ParamEnum.h"
#include "installer/components/ParamGroup.h"
#include "installer/components/ParamInteger.h"
#include "installer/components/ParamPath.h"
#include "installer/components/SubParams.h"
#include "unit/components/settings_support.h"
#include "unit/error_support.h"
#include "unit/file_environment.h"

namespace {

// The pointer is never read afterwards; it exists so that its initializer runs the registration
// during static initialization. The constructor of LogEnvironment reads kLogPath, which is safe
// because the header defines that string earlier in this same translation unit.
const auto* const kLogEnv = testutil::addFileEnvironment(__FILE__, new settest::LogEnvironment);

using settest::createFrom;
using settest::find;

// Restores the locale in the destructor, so a test that leaves early through an ASSERT or an
// exception doesn't pass its locale on to the tests after it. Declare it before the first
// setLocale call, since it saves whatever is set at that moment.
class LocaleGuard {
public:
    LocaleGuard() : saved_(Messages().getLocale()) {}
    ~LocaleGuard() { Messages().setLocale(saved_); }

private:
    std::string saved_;
};

// Gives null for a setting of a kind that holds no nested ones, and for a null argument. Callers
// dereference the result at once, so use it only where the kind is certain or assert on it first.
std::shared_ptr<SubParams> sub(const std::shared_ptr<Param>& p) { return std::dynamic_pointer_cast<SubParams>(p); }

// Keeps the order of the branch, so comparing the result checks the order of the settings as well
// as their presence.
std::vector<std::string> ids(const SubParams::branch_t& branch) {
    std::vector<std::string> out;
    for (const auto& p : branch) out.push_back(p->getId());
    return out;
}

// What creating the settings of the text raised: "class/rep/sys/supp: text"
// for an error, "tinybind: text" or "notfound: text" for the XML layer's.
std::string failure(const std::string& settingsXml) {
    // A fresh product and manager for each call keep one case from seeing the settings of another.
    // The product is declared first and so destroyed last: it owns the component whose raw pointer
    // the manager is given.
    settest::Product product;
    ParamManager m(settest::kScratchOptions);
    try {
        createFrom(m, product.component("c"), settingsXml);
    } catch (const error& e) {
        // The message is kept whole, including its own final newline, which is why the expected
        // texts end in one: an <option> element gives "1/1/1/3: Unsupported tag <option> in
        // config." and a newline.
        return std::to_string(e.eclass) + "/" + std::to_string(e.rep) + "/" + std::to_string(e.sys) + "/" +
               std::to_string(e.supp) + ": " + e.message();
    } catch (const tinybind::notfound& e) {
        return "notfound: " + e.message;
    } catch (const tinybind::err& e) {
        // The numeric code stands between the prefix and the colon, as in "tinybind 1: There is no
        // attribute ...".
        return "tinybind " + std::to_string(e.code) + ": " + e.message;
    }
    // Reached only when nothing was thrown, so a case can also state that a text is accepted.
    return "created";
}

}  // namespace

TEST(SettingsXml, KindsNestingAndAttributes) {
    LocaleGuard locale;
    // With en_US no lang attribute in the text below matches, so the plain <name> is expected
    // whatever locale the machine runs with.
    Messages().setLocale("en_US");
    settest::Product product;
    ParamManager m(settest::kScratchOptions);
    CdComponent* c = product.component("web");
    createFrom(m, c,
               "<setting id='port' type='integer' min='1' max='65535' default-value='8443'>"
               "  <name>Port</name><name lang='de_DE'>Anschluss</name>"
               "  <description>The port</description><error-message>Bad port</error-message>"
               "</setting>"
               "<group><description>Mail</description>"
               "  <setting id='relay' type='host-name'/>"
               "  <group><setting id='deep' type='string'/></group>"
               "  <note>passed over</note>"
               "</group>"
               "<setting id='ssl' type='boolean'>"
               "  <setting id='cert' type='path' exists='no'/>"
               "</setting>"
               "<setting id='db' type='enum' default-value=''>"
               "  <choice id='mysql'><name>MySQL</name><setting id='db-port' type='integer'/></choice>"
               "  <choice id='pg'><name>PostgreSQL</name></choice>"
               "</setting>"
               "<setting id='pw' type='password' behaviour='secure'/>"
               "<setting id='seen' type='string' behaviour='detectable' lock='true'><read-setting-value/></setting>"
               "<setting id='9_a-Z' type='url' behaviour='regular'/>"
               "<setting id='empty-behaviour' type='string' behaviour=''/>");

    std::vector<std::string> top;
    for (const auto& p : m.getSettings()) top.push_back(p->getId());
    // Settings keep document order. The group has no id of its own and shows up as "__SUBGROUP" in
    // its place; find() returns the first match, so a second top-level group could not be reached
    // through it.
    EXPECT_EQ(top, (std::vector<std::string>{"port", "__SUBGROUP", "ssl", "db", "pw", "seen", "9_a-Z",
                                             "empty-behaviour"}));

    auto port = find(m, "port");
    EXPECT_EQ(port->getType(), "integer");
    EXPECT_EQ(std::dynamic_pointer_cast<ParamInteger>(port)->getMax(), "65535");
    EXPECT_EQ(port->getLocalizedName(), "Port");
    EXPECT_EQ(port->getLocalizedDescription(), "The port");
    EXPECT_EQ(port->getLocalizedErrorMessage(), "Bad port");
    EXPECT_EQ(port->getDefault(), "8443");
    EXPECT_EQ(port->getOwners().front().get(), c);

    // The assertion on the next line must come before any use of the group, because a null pointer
    // would crash the lines after it.
    auto group = sub(find(m, "__SUBGROUP"));
    ASSERT_TRUE(std::dynamic_pointer_cast<ParamGroup>(group));
    EXPECT_EQ(group->getLocalizedName(), "__group_cant_have_name__");
    EXPECT_EQ(group->getLocalizedDescription(), "Mail");
    EXPECT_EQ(group->getLocalizedErrorMessage(), "__group_cant_have_errmsg__");
    // A group has a single branch, named by the empty string. The <note> element leaves no trace
    // in it, and the nested group follows "relay" at index 1.
    EXPECT_EQ(group->getBranchNames(), std::vector<std::string>{""});
    EXPECT_EQ(ids(group->getBranch("")), (std::vector<std::string>{"relay", "__SUBGROUP"}));
    EXPECT_EQ(ids(sub(group->getBranch("")[1])->getBranch("")), std::vector<std::string>{"deep"});

    auto ssl = sub(find(m, "ssl"));
    EXPECT_FALSE(ssl->hasDefault());
    // Settings nested in a boolean land in its "true" branch.
    EXPECT_EQ(ids(ssl->getBranch("true")), std::vector<std::string>{"cert"});
    // The value "no" is accepted for exists and read as false, although the refusal text tested
    // below names only 'true' and 'false'.
    EXPECT_FALSE(std::dynamic_pointer_cast<ParamPath>(ssl->getBranch("true")[0])->mustExist());

    auto db = std::dynamic_pointer_cast<ParamEnum>(find(m, "db"));
    EXPECT_EQ(db->getChoices(), (ParamEnum::choices_t{{"mysql", "MySQL"}, {"pg", "PostgreSQL"}}));
    // Only a choice with nested settings gets a branch: "pg" is among the choices but has none.
    EXPECT_EQ(db->getBranchNames(), std::vector<std::string>{"mysql"});
    EXPECT_EQ(ids(db->getBranch("mysql")), std::vector<std::string>{"db-port"});
    EXPECT_TRUE(db->hasDefault());  // present though empty
    EXPECT_EQ(db->getDefaultText(), "");

    EXPECT_EQ(find(m, "pw")->getBehaviour(), Param::SECURE);
    EXPECT_EQ(find(m, "seen")->getBehaviour(), Param::DETECTABLE);
    EXPECT_EQ(find(m, "9_a-Z")->getBehaviour(), Param::REGULAR);
    // An empty behaviour counts as regular, while an unknown word such as "sneaky" is refused.
    EXPECT_EQ(find(m, "empty-behaviour")->getBehaviour(), Param::REGULAR);
}

TEST(SettingsXml, Refusals) {
    struct Case {
        const char* label;
        std::string xml;  // children of <settings>, which starts on line 1 and ends it
        std::string outcome;
    };
    // Positions in the texts count from the start of the wrapped XML. One newline and two spaces
    // before the element give row 2, column 3; two newlines and four spaces give row 3, column 5.
    // The other cases stay on one line.
    const Case cases[] = {
        {"unknown element", "<option id='a'/>", "1/1/1/3: Unsupported tag <option> in config.\n"},
        {"id with a dot", "<setting id='a.b' type='string'/>",
         "1/1/1/3: ERROR: invalid '<setting id=' in config: 'a.b'\n"},
        {"absent id", "<setting type='string'/>", "1/1/1/3: ERROR: invalid '<setting id=' in config: ''\n"},
        {"type in capitals", "<setting id='a' type='Boolean'/>",
         "1/1/1/3: Unsupported 'setting type' in config: Boolean\n"},
        {"absent type", "<setting id='a'/>", "1/1/1/3: Unsupported 'setting type' in config: \n"},
        {"unknown behaviour", "<setting id='a' type='string' behaviour='sneaky'/>",
         "1/1/1/3: Unsupported attribute 'behaviour' value sneaky\n"},
        {"detectable without read-setting-value", "<setting id='a' type='string' behaviour='detectable'/>",
         "notfound: There is no child element 'read-setting-value' in tag 'setting'"},
        {"path without exists", "\n  <setting id='a' type='path'/>",
         "tinybind 1: There is no attribute 'exists' in element setting (row:2 col:3)"},
        {"exists in capitals", "\n\n    <setting id='a' type='path' exists='YES'/>",
         "tinybind 1: There is incorrect boolean attribute 'exists' in element setting (row:3 col:5). Must be "
         "'true' or 'false'."},
        {"name without text", "<setting id='a' type='string'><name/></setting>",
         "tinybind 1: Text node not found in element 'name'"},
        {"nested unknown element", "<setting id='b' type='boolean'><setting id='ok' type='string'/></setting>"
                                   "<group><x/></group>",
         "created"},  // other children of a group are passed over
        {"nested bad setting", "<group><setting id='bad id' type='string'/></group>",
         "1/1/1/3: ERROR: invalid '<setting id=' in config: 'bad id'\n"},
    };
    for (const auto& c : cases) {
        // An expected text that begins with "tinybind 1: Text node" is compared only over its own
        // length; all others must match to the last character.
        const std::string got = failure(c.xml);
        // The text layer adds the position of the element after the name.
        if (c.outcome.rfind("tinybind 1: Text node", 0) == 0)
            EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << c.label;
        else
            EXPECT_EQ(got, c.outcome) << c.label;
    }
}

// What was made before a refusal stays in the manager: a setting is attached
// before the settings nested in it are made.
TEST(SettingsXml, RefusalKeepsWhatWasMade) {
    settest::Product product;
    ParamManager m(settest::kScratchOptions);
    CdComponent* c = product.component("c");
    EXPECT_THROW(createFrom(m, c,
                            "<setting id='first' type='string'/>"
                            "<setting id='flag' type='boolean'>"
                            "  <setting id='inner' type='string'/><setting id='broken' type='nope'/>"
                            "</setting>"
                            "<setting id='never' type='string'/>"),
                 error);
    // "first" and "flag" remain. The exception from "broken" ended the whole run, so "never" was
    // not reached.
    ASSERT_EQ(m.getSettings().size(), 2u);
    EXPECT_EQ(ids(sub(find(m, "flag"))->getBranch("true")), std::vector<std::string>{"inner"});
}

// Misuse by the calling code, as opposed to bad XML, is reported with the class C_INTERNAL: a
// group element handed to createSetting, and an integer setting given as the parent of another.
TEST(SettingsXml, ProgrammingErrors) {
    settest::Product product;
    ParamManager m(settest::kScratchOptions);
    CdComponent* c = product.component("c");
    settest::Xml group("<group/>");
    EXPECT_EQ(testutil::caught([&] { m.createSetting(c, group.root()); }).eclass, error::C_INTERNAL);
    settest::Xml setting("<setting id='child' type='string'/>");
    auto plain = std::make_shared<ParamInteger>(c, "plain", "", "");
    EXPECT_EQ(testutil::caught([&] { m.create(c, setting.root(), plain, ""); }).eclass, error::C_INTERNAL);
}

TEST(SettingsXml, LocalizedTexts) {
    LocaleGuard locale;
    struct Case {
        const char* locale;
        const char* names;
        const char* expected;
    };
    // An exact match wins wherever it stands, and the last of several wins, hence "Zwei". The
    // ".UTF-8" suffix does not prevent a match. Without one, the first element's text is used even
    // if it is marked for another language, and with no element at all the result is empty.
    const Case cases[] = {
        {"de_DE.UTF-8", "<name>Port</name><name lang='de_DE'>Anschluss</name>", "Anschluss"},
        {"fr_FR", "<name>Port</name><name lang='de_DE'>Anschluss</name>", "Port"},
        {"en_US", "<name lang='de_DE'>Anschluss</name><name>Port</name>", "Anschluss"},  // the first fills in
        {"de_DE", "<name>Port</name><name lang='de'>Hafen</name>", "Port"},             // exact match only
        {"de_DE", "<name lang='de_DE'>Eins</name><name lang='de_DE'>Zwei</name>", "Zwei"},
        {"de_DE", "", ""},
    };
    for (const auto& c : cases) {
        Messages().setLocale(c.locale);
        // The lookup is called directly on a bare element, so these cases need no manager or
        // component.
        settest::Xml xml(std::string("<setting>") + c.names + "</setting>");
        EXPECT_EQ(ParamManager::get_localized_text_from_subnode(xml.root(), "name"), c.expected)
            << c.locale << " " << c.names;
    }
}

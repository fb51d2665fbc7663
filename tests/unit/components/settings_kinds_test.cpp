// The setting kinds: what each accepts and stores, with the reasons given
// for refused passwords and paths, and the common rules of Param (defaults,
// the read-only rule, branches, secrets).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>

#include <boost/format.hpp>

#include "common/base/Messages.h"
#include "installer/components/ParamBool.h"
#include "installer/components/ParamDomain.h"
#include "installer/components/ParamEmail.h"
#include "installer/components/ParamEnum.h"
#include "installer/components/ParamFloat.h"
#include "installer/components/ParamGroup.h"
#include "installer/components/ParamHidden.h"
#include "installer/components/ParamHostname.h"
#include "installer/components/ParamInteger.h"
#include "installer/components/ParamPassword.h"
#include "installer/components/ParamPath.h"
#include "installer/components/ParamStatic.h"
#include "installer/components/ParamString.h"
#include "installer/components/ParamUrl.h"
#include "unit/components/settings_support.h"
#include "unit/error_support.h"
#include "unit/file_environment.h"

namespace {

// Initialising this constant runs the call during static initialisation, so the log environment is
// registered before any test body here starts.
const auto* const kLogEnv = testutil::addFileEnvironment(__FILE__, new settest::LogEnvironment);

using maker_t = std::function<std::shared_ptr<Param>(CdComponent*)>;

// Packs a setting's type and constructor arguments into a maker that needs only the owner. The
// arguments are captured by copy, so a maker stored in a table stays usable after this call
// returns. The id is "s" for each setting: kind<ParamString>("3", "", "")(c) builds ParamString(c,
// "s", "3", "", "").
template <class T, class... A>
maker_t kind(A... args) {
    return [=](CdComponent* c) { return std::make_shared<T>(c, "s", args...); };
}

// An enum gets its choices through setChoices after construction, which kind() cannot do. The
// capture copies the list behind the reference; that matters because callers pass a braced list
// that is gone once the table row is built.
maker_t enumOf(const ParamEnum::choices_t& choices) {
    return [=](CdComponent* c) {
        auto e = std::make_shared<ParamEnum>(c, "s");
        e->setChoices(choices);
        return e;
    };
}

std::string text(MessageKey key) { return msg(key); }
// Boost.Format throws when the number of arguments differs from the placeholders in the text, so
// this suits only messages with exactly one. Messages without a placeholder go through text().
std::string filled(MessageKey key, const std::string& arg) { return (boost::format(msg(key)) % arg).str(); }

}  // namespace

// Every kind against the values that show its rule, the loose ones included:
// integers take signs anywhere, e-mail addresses need no dot, domain labels
// may hold a backslash, floats only need a number somewhere.
TEST(SettingKinds, AcceptAndStore) {
    // The accepted flag is needed next to the stored text, because some accepted values also store
    // "": the empty integer and the empty hidden setting would otherwise look like refusals.
    struct Case {
        const char* label;
        maker_t make;
        std::string value;
        bool accepted;
        std::string stored;  // the value afterwards (unchanged "" when refused)
    };
    const std::string label63(63, 'a');
    // 63 + 1 + 63 + 1 + 63 + 1 + 61 + 2 = 255. Appending one more "e" gives 256 bytes while the
    // last label is just "ee", so the row that does this breaks the limit on the whole name and
    // not the one on labels.
    const std::string name255 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                                "." + std::string(61, 'd') + ".e";  // 255 bytes
    // Stops the test if the sum above is edited wrongly, since the rows for 255 and 256 bytes
    // would then no longer sit on either side of the limit.
    ASSERT_EQ(name255.size(), 255u);
    const Case cases[] = {
        {"bool YES", kind<ParamBool>(), "YES", true, "true"},
        {"bool N", kind<ParamBool>(), "N", true, "false"},
        {"bool True", kind<ParamBool>(), "True", true, "true"},
        {"bool on", kind<ParamBool>(), "on", false, ""},
        {"bool empty", kind<ParamBool>(), "", false, ""},

        {"domain two labels", kind<ParamDomain>(), "abcdefgh.com", true, "abcdefgh.com"},
        {"domain 255 bytes", kind<ParamDomain>(), name255, true, name255},
        {"domain 256 bytes", kind<ParamDomain>(), name255 + "e", false, ""},
        {"domain one label", kind<ParamDomain>(), "example", false, ""},
        {"domain localhost.rev", kind<ParamDomain>(), "localhost.rev", false, ""},
        {"domain reverse zone", kind<ParamDomain>(), "1.0.10.in-addr.arpa", false, ""},
        {"domain label of 63", kind<ParamDomain>(), label63 + ".com", true, label63 + ".com"},
        {"domain label of 64", kind<ParamDomain>(), label63 + "a.com", false, ""},
        {"domain leading hyphen", kind<ParamDomain>(), "-a.com", false, ""},
        {"domain trailing hyphen in label", kind<ParamDomain>(), "a-.com", false, ""},
        {"domain backslash inside label", kind<ParamDomain>(), "a\\b.com", true, "a\\b.com"},
        {"domain underscore", kind<ParamDomain>(), "a_b.com", false, ""},
        {"domain address", kind<ParamDomain>(), "10.0.0.1", true, "10.0.0.1"},

        {"host address", kind<ParamHostname>(), "10.0.0.1", true, "10.0.0.1"},
        {"host digits runs anywhere", kind<ParamHostname>(), "x_1.2.3.4", true, "x_1.2.3.4"},
        {"host underscore alone", kind<ParamHostname>(), "x_1.example", false, ""},
        {"host reverse zone", kind<ParamHostname>(), "4.3.2.1.in-addr.arpa", false, ""},
        {"host too long", kind<ParamHostname>(), std::string(252, '1') + ".2.3.4", false, ""},

        {"email minimal", kind<ParamEmail>(), "a@b", true, "a@b"},
        {"email blanks pass", kind<ParamEmail>(), "a b@c d", true, "a b@c d"},
        {"email two at-signs", kind<ParamEmail>(), "a@@b", false, ""},
        {"email nothing before", kind<ParamEmail>(), "@b", false, ""},
        {"email backslash", kind<ParamEmail>(), "a\\@b", false, ""},

        {"float over max", kind<ParamFloat>("", "100"), "1e3", false, ""},
        {"float trailing text kept", kind<ParamFloat>("", ""), "12abc", true, "12abc"},
        {"float no number", kind<ParamFloat>("", ""), "abc", false, ""},
        {"float no leading number", kind<ParamFloat>("", ""), "x12", false, ""},
        {"float limits inclusive", kind<ParamFloat>("2.5", "2.5"), "2.5", true, "2.5"},
        {"float under min", kind<ParamFloat>("5", ""), "4.99", false, ""},
        {"float beyond a float", kind<ParamFloat>("", ""), "1e50", false, ""},
        {"float min not a number", kind<ParamFloat>("low", ""), "3", false, ""},

        {"integer empty", kind<ParamInteger>("", ""), "", true, ""},
        {"integer signs anywhere", kind<ParamInteger>("", ""), "+-1", true, "+-1"},
        {"integer limits not applied", kind<ParamInteger>("1", "10"), "99", true, "99"},
        {"integer decimal", kind<ParamInteger>("", ""), "1.5", false, ""},
        {"integer letter", kind<ParamInteger>("", ""), "12a", false, ""},

        {"string under min", kind<ParamString>("3", "", ""), "ab", false, ""},
        {"string at min", kind<ParamString>("3", "", ""), "abc", true, "abc"},
        {"string over max", kind<ParamString>("", "2", ""), "abc", false, ""},
        {"string length in bytes", kind<ParamString>("", "1", ""), "\xc3\xa9", false, ""},
        {"string min not a number", kind<ParamString>("three", "", ""), "abcdef", false, ""},
        {"string pattern searched", kind<ParamString>("", "", "\\d"), "ab1", true, "ab1"},
        {"string anchored pattern", kind<ParamString>("", "", "^\\w+$"), "a b", false, ""},
        {"string pattern not compiling", kind<ParamString>("", "", "a("), "a(", false, ""},

        {"url without path", kind<ParamUrl>(), "ftp://host", false, ""},
        {"url with path", kind<ParamUrl>(), "ftp://host/", true, "ftp://host/"},
        {"url without scheme", kind<ParamUrl>(), "host/x", false, ""},

        {"enum choice", enumOf({{"b", "B"}, {"a", "A"}}), "a", true, "a"},
        {"enum name instead of id", enumOf({{"b", "B"}, {"a", "A"}}), "A", false, ""},

        {"static anything", kind<ParamStatic>(), "any text", true, "any text"},
        {"hidden anything", kind<ParamHidden>(), "", true, ""},
    };
    settest::Product product;
    CdComponent* owner = product.component("c");
    for (const auto& c : cases) {
        // Each row gets a new setting, so the "" expected after a refusal is the untouched initial
        // value and cannot come from an earlier row.
        auto p = c.make(owner);
        EXPECT_EQ(p->setValue(c.value), c.accepted) << c.label;
        EXPECT_EQ(p->getValue(), c.stored) << c.label;
        EXPECT_EQ(p->isValid(), c.accepted) << c.label;
        // Being at the default means that no value was ever accepted, not that the value is empty:
        // the integer that accepts "" no longer counts as default.
        EXPECT_EQ(p->isDefault(), !c.accepted) << c.label;
    }
}

// Passwords and paths say why they refuse a value; the reason follows the
// catalog's error message.
TEST(SettingKinds, RefusalReasons) {
    // The directory's own path has no dot, because the path kind refuses dots and the row for the
    // existing directory must pass. The results of mkdir are not checked, so directories left by
    // an earlier run do no harm.
    const std::string dir = "/tmp/settings_kinds_dir";
    const std::string file = dir + "/regular.file";
    ::mkdir(dir.c_str(), 0755);
    // The file has to exist and have a dot in its name. It then breaks two rules at once, and the
    // reason reported shows that the directory check comes before the character check.
    testutil::spit(file, "x");
    ::mkdir((dir + "/plain").c_str(), 0755);

    // The reason also carries the expected result: an empty one means that setValue must return
    // true, so there is no separate flag.
    struct Case {
        const char* label;
        maker_t make;
        std::string value;
        std::string reason;  // "" for an accepted value
        std::string stored;
    };
    // Where a value breaks several rules, the row fixes which is reported. "SH" is shorter than 8
    // and also fails ^[a-z]+$, yet the length is named. "//net" starts with a slash but still
    // counts as not full. Accepted paths are stored in cleaned form, so "/srv/data//" reads back
    // as "/srv/data".
    const Case cases[] = {
        {"password too short", kind<ParamPassword>("8", "", "", ""), "short",
         filled(msgkey::param_password_too_short, "8"), ""},
        {"password too short and bad symbols: length first", kind<ParamPassword>("8", "", "^[a-z]+$", ""), "SH",
         filled(msgkey::param_password_too_short, "8"), ""},
        {"password too long", kind<ParamPassword>("", "4", "", ""), "12345",
         filled(msgkey::param_password_too_long, "4"), ""},
        {"password bad symbols", kind<ParamPassword>("", "", "^[a-z]+$", ""), "abc1",
         text(msgkey::param_password_contains_invalid_characters), ""},
        {"password limit not a number", kind<ParamPassword>("x", "", "", ""), "whatever",
         text(msgkey::param_password_validation_failed), ""},
        {"password pattern not compiling", kind<ParamPassword>("", "", "[", ""), "whatever",
         text(msgkey::param_password_validation_failed), ""},
        {"password fine", kind<ParamPassword>("2", "8", "^[a-z0-9]+$", ""), "abc1", "", "abc1"},

        {"path relative", kind<ParamPath>(false), "opt/x", text(msgkey::param_path_not_full), ""},
        {"path network root", kind<ParamPath>(false), "//net", text(msgkey::param_path_not_full), ""},
        {"path with a dot", kind<ParamPath>(false), "/tmp/a.b", text(msgkey::param_path_contains_invalid_characters),
         ""},
        {"path root alone", kind<ParamPath>(false), "/", text(msgkey::param_path_contains_invalid_characters), ""},
        {"path regular file before characters", kind<ParamPath>(false), file,
         text(msgkey::param_path_not_directory), ""},
        {"path must exist", kind<ParamPath>(true), dir + "/missing", text(msgkey::param_path_not_exists), ""},
        {"path existing directory", kind<ParamPath>(true), dir + "/plain", "", dir + "/plain"},
        {"path trailing slashes dropped", kind<ParamPath>(false), "/srv/data//", "", "/srv/data"},
        {"path blanks and parentheses", kind<ParamPath>(false), "/srv/my data (old)", "", "/srv/my data (old)"},
    };
    settest::Product product;
    CdComponent* owner = product.component("c");
    for (const auto& c : cases) {
        auto p = c.make(owner);
        // The third text is the fixed part of the error message. After a refusal the reason is
        // joined to it with " - "; after an accepted value getErrorMessage still returns "Bad
        // value" alone, so a non-empty message is no sign of a refusal.
        p->setLocalizedTexts("Name", "Description", "Bad value");
        EXPECT_EQ(p->setValue(c.value), c.reason.empty()) << c.label;
        EXPECT_EQ(p->getValidationMessage(), c.reason) << c.label;
        EXPECT_EQ(p->getErrorMessage(), c.reason.empty() ? "Bad value" : "Bad value - " + c.reason) << c.label;
        EXPECT_EQ(p->getValue(), c.stored) << c.label;
    }
    // The reason of a refusal does not outlive the next accepted value.
    auto p = kind<ParamPassword>("3", "", "", "")(owner);
    // Two bytes against a minimum of 3 leave a reason behind, which the three bytes of "abc" must
    // then clear.
    EXPECT_FALSE(p->setValue("ab"));
    EXPECT_TRUE(p->setValue("abc"));
    EXPECT_EQ(p->getValidationMessage(), "");
}

TEST(SettingKinds, TypeNames) {
    settest::Product product;
    CdComponent* c = product.component("c");
    // The names are compared exactly, so changing one in a kind means changing it here too. An
    // enum without choices is enough, as no value is set.
    const std::pair<maker_t, const char*> cases[] = {
        {kind<ParamBool>(), "boolean"},
        {kind<ParamDomain>(), "domain-name"},
        {kind<ParamEmail>(), "email"},
        {enumOf({}), "enum"},
        {kind<ParamFloat>("", ""), "float"},
        {kind<ParamHostname>(), "host-name"},
        {kind<ParamInteger>("", ""), "integer"},
        {kind<ParamPassword>("", "", "", ""), "password"},
        {kind<ParamPath>(false), "path"},
        {kind<ParamString>("", "", ""), "string"},
        {kind<ParamUrl>(), "url"},
        {kind<ParamStatic>(), "static-text"},
        {kind<ParamHidden>(), "__type_hidden__tei9Rae9__"},
    };
    for (const auto& k : cases) EXPECT_EQ(k.first(c)->getType(), k.second);
    // A group is built from its owner alone, whereas kind() also passes an id, so it cannot be a
    // row of the table.
    EXPECT_EQ(ParamGroup(c).getType(), "__group_no_type__doh1Oolo__");
}

// A refused text only clears the valid flag and is kept as the raw value;
// the accepted value and the default stay what they were.
TEST(SettingParam, RefusedValueKeepsState) {
    settest::Product product;
    // With a minimum length of 3, "ab" and "x" are refused and "abcd" is accepted.
    auto p = std::make_shared<ParamString>(product.component("c"), "s", "3", "", "");
    p->setDefault("dflt");
    EXPECT_EQ(p->getValueOrDefault(), "dflt");
    EXPECT_FALSE(p->setValue("ab"));
    EXPECT_EQ(p->getRawValue(), "ab");
    EXPECT_FALSE(p->isValid());
    EXPECT_TRUE(p->isDefault());
    EXPECT_EQ(p->getValueOrDefault(), "dflt");
    EXPECT_TRUE(p->setValue("abcd"));
    // This refusal comes after an accepted value. isDefault() and getValue() follow the last
    // accepted text, so they still answer for "abcd"; only getRawValue() moves on to "x".
    EXPECT_FALSE(p->setValue("x"));
    EXPECT_EQ(p->getValue(), "abcd");
    EXPECT_EQ(p->getValueOrDefault(), "abcd");
    EXPECT_FALSE(p->isDefault());
    EXPECT_EQ(p->getRawValue(), "x");
}

// Once an owner is installed the setting is fixed: changing it is a
// programming error and leaves everything as it was.
TEST(SettingParam, ReadOnlyOnceAnOwnerIsInstalled) {
    settest::Product product;
    for (int mode : {CdComponent::MODE_UP2DATE, CdComponent::MODE_UPGRADE}) {
        CdComponent* installed = product.component("old", mode, false);
        auto p = std::make_shared<ParamString>(product.component("new"), "s", "", "", "");
        EXPECT_FALSE(p->is_readonly());
        // The value has to be set before the installed owner is added, as the same call throws
        // afterwards.
        EXPECT_TRUE(p->setValue("before"));
        // One installed owner is enough to fix the setting, even though its first owner is not
        // installed.
        p->addOwner(installed);
        EXPECT_TRUE(p->is_readonly());
        // The read-only check comes before anything is stored. A refused value would have replaced
        // the raw text, but here both the raw and the accepted value stay "before".
        const error e = testutil::caught([&] { p->setValue("after"); });
        EXPECT_EQ(e.message(), "Param::setValue: try to change read-only param\n");
        EXPECT_EQ(e.eclass, error::C_INTERNAL);
        EXPECT_EQ(e.supp, 2);
        EXPECT_EQ(p->getValue(), "before");
        EXPECT_EQ(p->getRawValue(), "before");
    }
    // A pending micro-update makes an up-to-date owner read as installed at
    // an older version: still installed.
    CdComponent* patched = product.component("patched", CdComponent::MODE_UP2DATE, false);
    patched->setMicroUpdateAvailable();
    // Here the installed component is the owner given at construction, so the rule does not depend
    // on addOwner having been called.
    EXPECT_TRUE(ParamString(patched, "s", "", "", "").is_readonly());
}

TEST(SettingParam, Defaults) {
    settest::Product product;
    CdComponent* c = product.component("c");
    ParamString p(c, "port", "", "", "");
    EXPECT_FALSE(p.hasDefault());
    EXPECT_EQ(p.getValueOrDefault(), "");
    // getValueOrDefault() returns "" when there is neither a value nor a default, but getDefault()
    // throws, so callers that cannot be sure have to ask hasDefault() first.
    const error e = testutil::caught([&] { p.getDefault(); });
    EXPECT_EQ(e.message(), "Param::getDefault - default value is not set for opton port\n");
    EXPECT_EQ(e.eclass, error::C_INTERNAL);
    // An empty default is a default.
    p.setDefault("");
    EXPECT_TRUE(p.hasDefault());
    EXPECT_EQ(p.getDefault(), "");
    // Without a settings manager references stay as they are.
    ASSERT_EQ(ParamManager::current(), nullptr);
    // Both brackets are references that a current manager could replace, which is why the test
    // first asserts that there is none. With none, getDefault() returns the text unchanged.
    p.setDefault("[LOCALE]/[port]");
    EXPECT_EQ(p.getDefault(), "[LOCALE]/[port]");
}

// A choice is set only when the settings of the branch it chose are set.
TEST(SettingParam, BranchesDecideWhetherAChoiceIsSet) {
    settest::Product product;
    CdComponent* c = product.component("c");
    auto flag = std::make_shared<ParamBool>(c, "flag");
    auto a = std::make_shared<ParamString>(c, "a", "", "", "");
    auto b = std::make_shared<ParamBool>(c, "b");
    auto bInner = std::make_shared<ParamString>(c, "b-inner", "", "", "");
    // Branches are keyed by the stored value, not by the text typed in: "yes" is stored as "true"
    // and so selects this branch.
    flag->addToBranch("true", a);
    flag->addToBranch("true", b);
    // This puts a choice inside a branch of another choice, so flag->isSet() has to look two
    // levels down, through b to b-inner.
    b->addToBranch("true", bInner);

    EXPECT_FALSE(flag->isSet());  // no value of its own
    ASSERT_TRUE(flag->setValue("yes"));
    ASSERT_TRUE(a->setValue("x"));
    EXPECT_FALSE(flag->isSet());  // b not set
    ASSERT_TRUE(b->setValue("true"));
    EXPECT_FALSE(flag->isSet());  // b's own branch not complete
    ASSERT_TRUE(bInner->setValue("y"));
    EXPECT_TRUE(flag->isSet());
    // The settings under "true" keep their values but no longer count. With no branch for the new
    // value, the flag's own value is enough.
    ASSERT_TRUE(flag->setValue("no"));  // no branch "false"
    EXPECT_TRUE(flag->isSet());

    EXPECT_EQ(flag->getBranchNames(), std::vector<std::string>{"true"});
    EXPECT_EQ(flag->getBranch("true").size(), 2u);
    // Asking for a branch that was never added throws instead of returning an empty list, even
    // when the name is a value the setting accepts. getBranchNames() tells which names are valid.
    const error e = testutil::caught([&] { flag->getBranch("false"); });
    EXPECT_EQ(e.eclass, error::C_INTERNAL);
    EXPECT_NE(e.message().find("An internal error occured"), std::string::npos) << e.message();
}

// Secrets are never handed back for display, whatever happened to them.
TEST(SettingParam, SecretsAreNotShownBack) {
    settest::Product product;
    CdComponent* c = product.component("c");
    // A password is secret by its type, without setBehaviour(); a string becomes secret through
    // SECURE. The DETECTABLE string is the counterpart, showing that a behaviour as such does not
    // hide the text.
    ParamPassword password(c, "pw", "8", "", "", "");
    ParamString secure(c, "token", "", "", "");
    secure.setBehaviour(Param::SECURE);
    ParamString plain(c, "name", "", "", "");
    ParamString detectable(c, "det", "", "", "");
    detectable.setBehaviour(Param::DETECTABLE);

    // Six bytes against a minimum of 8. A refused text is otherwise kept as the raw value, so this
    // is the case in which a mistyped password could be shown again.
    EXPECT_FALSE(password.setValue("s3cret"));  // refused: too short
    EXPECT_TRUE(secure.setValue("t0ken"));
    EXPECT_TRUE(plain.setValue("visible"));
    EXPECT_TRUE(detectable.setValue("seen"));
    EXPECT_TRUE(password.isSecret() && secure.isSecret());
    EXPECT_FALSE(plain.isSecret() || detectable.isSecret());
    // The two empty results cover both outcomes: the password was refused and the token accepted.
    EXPECT_EQ(password.getRawValue(), "");
    EXPECT_EQ(secure.getRawValue(), "");
    EXPECT_EQ(plain.getRawValue(), "visible");
    EXPECT_EQ(detectable.getRawValue(), "seen");
    // The accepted value itself is what the product receives.
    EXPECT_EQ(secure.getValue(), "t0ken");
}

// The settings manager: the walk and its branches, loading values with the
// combined user error, reference substitution, the counts, and the current
// manager.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/base/Messages.h"
#include "installer/components/Param.h"
#include "installer/components/SubParams.h"
#include "unit/components/settings_support.h"
#include "unit/error_support.h"
#include "unit/file_environment.h"

namespace {

const auto* const kLogEnv = testutil::addFileEnvironment(__FILE__, new settest::LogEnvironment);

using settest::createFrom;
using settest::find;

// Writes every call of the walk as a word.
class Recorder : public ParamManager::Visitor {
public:
    void begin() override { out += "begin "; }
    void visit(const std::shared_ptr<Param>& p) override { out += p->getId() + " "; }
    void enterSubParams(const std::shared_ptr<SubParams>& p) override { out += "{" + p->getId() + " "; }
    void enterBranch(const std::shared_ptr<SubParams>&, const std::string& b) override { out += "<" + b + " "; }
    void leaveBranch(const std::shared_ptr<SubParams>&, const std::string& b) override { out += b + "> "; }
    void leaveSubParams(const std::shared_ptr<SubParams>& p) override { out += p->getId() + "} "; }
    void finish() override { out += "finish"; }
    std::string out;
};

std::string walk(ParamManager& m, const std::shared_ptr<Param>& start = nullptr, bool skip = false) {
    Recorder r;
    m.accept(r, start, skip);
    return r.out;
}

const char* const kChoices =
    "<setting id='flag' type='boolean'>"
    "  <setting id='f1' type='string'/><setting id='f2' type='string'/>"
    "</setting>"
    "<setting id='pick' type='enum'>"
    "  <choice id='b'><setting id='under-b' type='string'/></choice>"
    "  <choice id='a'><setting id='under-a' type='string'/></choice>"
    "</setting>";

// Restores the catalog's locale after a test changed it.
class LocaleGuard {
public:
    LocaleGuard() : saved_(Messages().getLocale()) {}
    ~LocaleGuard() { Messages().setLocale(saved_); }

private:
    std::string saved_;
};

}  // namespace

// Without a value of its own a choice shows all its branches, in name order;
// with one, only the branch it names.
TEST(SettingsWalk, BranchesFollowTheValues) {
    settest::Product product;
    ParamManager m(settest::kScratchOptions);
    createFrom(m, product.component("c"), kChoices);
    EXPECT_EQ(walk(m),
              "begin flag {flag <true f1 f2 true> flag} pick {pick <a under-a a> <b under-b b> pick} finish");
    ASSERT_TRUE(find(m, "flag")->setValue("false"));
    ASSERT_TRUE(find(m, "pick")->setValue("b"));
    EXPECT_EQ(walk(m), "begin flag {flag flag} pick {pick <b under-b b> pick} finish");

    // With a start, nothing is reported before it; the leaving calls of the
    // settings around it are.
    auto underB = std::dynamic_pointer_cast<SubParams>(find(m, "pick"))->getBranch("b").front();
    EXPECT_EQ(walk(m, underB), "begin under-b b> pick} finish");
}

// A visitor that sets values decides, by them, which nested settings it
// sees next.
TEST(SettingsWalk, ValueSetDuringTheVisitChoosesTheBranch) {
    settest::Product product;
    ParamManager m(settest::kScratchOptions);
    createFrom(m, product.component("c"), kChoices);
    struct Setter : Recorder {
        void visit(const std::shared_ptr<Param>& p) override {
            Recorder::visit(p);
            if (p->getId() == "flag") p->setValue("false");
        }
    } setter;
    m.accept(setter);
    EXPECT_EQ(setter.out, "begin flag {flag flag} pick {pick <a under-a a> <b under-b b> pick} finish");
}

// With the skip flag, settings of components this run leaves alone or that
// are installed already are passed over with everything nested in them.
TEST(SettingsWalk, SkipPassesOverSettingsNotToAsk) {
    settest::Product product;
    ParamManager m(settest::kScratchOptions);
    createFrom(m, product.component("new"), "<setting id='asked' type='string'/>");
    createFrom(m, product.component("installed", CdComponent::MODE_UP2DATE, false),
               "<setting id='fixed' type='boolean'><setting id='fixed-inner' type='string'/></setting>");
    createFrom(m, product.component("left", CdComponent::MODE_INSTALL, false), "<setting id='unused' type='string'/>");
    EXPECT_EQ(walk(m, nullptr, true), "begin asked finish");
    EXPECT_EQ(walk(m), "begin asked fixed {fixed <true fixed-inner true> fixed} unused finish");
}

// Every value is tried; the refused ones make one user error, a line each,
// and the accepted ones stay.
TEST(SettingsLoad, RefusedValuesMakeOneUserError) {
    settest::Product product("orvik");
    ParamManager m(settest::kScratchOptions);
    createFrom(m, product.component("c"),
               "<setting id='port' type='integer'><error-message>Not a port</error-message></setting>"
               "<setting id='name' type='string'/>"
               "<setting id='mail' type='email'><error-message>Not an address</error-message></setting>");
    settest::LogMark log;
    const error e = testutil::caught([&] {
        m.loadValues({{"orvik", {{"port", "80a"}, {"name", "web"}, {"mail", "nobody"}, {"nosuch", "1"}}},
                      {"other", {{"name", "ignored"}}}});
    });
    EXPECT_EQ(e.message(),
              "Unable to apply the setting 'port' because of incorrect value ('80a') : Not a port\n"
              "Unable to apply the setting 'mail' because of incorrect value ('nobody') : Not an address\n\n");
    EXPECT_EQ(e.eclass, error::C_USER);
    EXPECT_EQ(e.rep, 1);
    EXPECT_EQ(e.sys, 1);
    EXPECT_EQ(e.supp, 1);
    EXPECT_EQ(find(m, "name")->getValue(), "web");
    EXPECT_TRUE(find(m, "port")->isDefault());
    EXPECT_TRUE(log.has("DEBUG: ParamLoader: set component from option: [orvik][name]=web"));
}

// A secret never shows in the error or the log, whether it was refused or
// accepted; installed settings keep their values.
TEST(SettingsLoad, SecretsAreMaskedAndInstalledSettingsKept) {
    settest::Product product("orvik");
    ParamManager m(settest::kScratchOptions);
    createFrom(m, product.component("c"),
               "<setting id='pw' type='password' min-length='12'/>"
               "<setting id='token' type='string' regex='^[0-9]+$' behaviour='secure'/>"
               "<setting id='key' type='string' behaviour='secure'/>");
    createFrom(m, product.component("old", CdComponent::MODE_UP2DATE, false),
               "<setting id='kept' type='string'/>");
    settest::LogMark log;
    const error e = testutil::caught([&] {
        m.loadValues({{"orvik", {{"pw", "hunter2"}, {"token", "tok-en"}, {"key", "K3Y-VALUE"}, {"kept", "new"}}}});
    });
    const std::string all = e.message() + log.text();
    for (const char* secret : {"hunter2", "tok-en", "K3Y-VALUE"}) EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    EXPECT_NE(e.message().find("'pw' because of incorrect value ('********') : "), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("'token' because of incorrect value ('********')"), std::string::npos);
    EXPECT_TRUE(log.has("DEBUG: ParamLoader: set component from option: [orvik][key]=\n"));
    EXPECT_TRUE(log.has("DEBUG: ParamLoader: set component from option: [orvik][pw]=\n"));
    EXPECT_EQ(find(m, "key")->getValue(), "K3Y-VALUE");
    EXPECT_TRUE(log.has("DEBUG: ParamLoader: skip of set read-only option: [orvik][kept]=new"));
    EXPECT_TRUE(find(m, "kept")->isDefault());
}

// A loaded choice decides which of its nested settings are loaded.
TEST(SettingsLoad, NestedValuesFollowTheLoadedChoice) {
    settest::Product product("orvik");
    ParamManager m(settest::kScratchOptions);
    createFrom(m, product.component("c"), kChoices);
    m.loadValues({{"orvik", {{"flag", "n"}, {"f1", "x"}, {"pick", "a"}, {"under-a", "1"}, {"under-b", "2"}}}});
    auto flag = std::dynamic_pointer_cast<SubParams>(find(m, "flag"));
    auto pick = std::dynamic_pointer_cast<SubParams>(find(m, "pick"));
    EXPECT_EQ(flag->getValue(), "false");
    EXPECT_TRUE(flag->getBranch("true").front()->isDefault());
    EXPECT_EQ(pick->getBranch("a").front()->getValue(), "1");
    EXPECT_TRUE(pick->getBranch("b").front()->isDefault());
}

TEST(SettingsSubstitution, References) {
    LocaleGuard locale;
    Messages().setLocale("pt_BR");
    settest::Product product;
    ParamManager m(settest::kScratchOptions);
    createFrom(m, product.component("c"),
               "<setting id='port' type='integer' default-value='8443'/>"
               "<setting id='a' type='string'/>"
               "<setting id='LOCALE' type='string' default-value='setting'/>"
               "<setting id='open' type='string' default-value='x['/>"
               "<setting id='url' type='url' default-value='https://h:[port]/[LOCALE]/'/>"
               "<setting id='flag' type='boolean'><setting id='nested' type='string' default-value='n'/></setting>");
    const std::pair<const char*, const char*> cases[] = {
        {"x[LOCALE]y", "xpt-BRy"},
        {"[unknown]", "[unknown]"},
        {"[port]", "8443"},
        {"[a][port]", "8443"},          // an empty value at the start does not end the scan
        {"[open]port]", "x8443"},       // a value ending in "[" opens a reference with what follows
        {"[url]", "https://h:8443/pt-BR/"},
        {"[nested]", "[nested]"},       // only top-level settings are looked up
        {"[]", "[]"},
        {"[a", "[a"},
        {"[[port]", "[[port]"},         // the name "[port" is unknown
    };
    for (const auto& c : cases) {
        std::string t = c.first;
        m.substituteParams(t);
        EXPECT_EQ(t, c.second) << c.first;
    }
    ASSERT_TRUE(find(m, "port")->setValue("8080"));
    EXPECT_EQ(substitute_params("[port]"), "8080");
}

TEST(SettingsSubstitution, LocaleVariable) {
    LocaleGuard locale;
    const std::pair<const char*, const char*> cases[] = {
        {"en_US", "en-US"}, {"pt_BR.UTF-8", "pt-BR"}, {"ar", "ar"}, {"de_DE.UTF-8", "de-DE"},
    };
    for (const auto& c : cases) {
        Messages().setLocale(c.first);
        std::string t = "[LOCALE]";
        substitute_global_vars(t);
        EXPECT_EQ(t, c.second) << c.first;
    }
}

// Defaults that refer to each other in a circle are the catalog's fault,
// told with the settings involved, not an endless recursion.
TEST(SettingsSubstitution, CyclicDefaultsAreRefused) {
    settest::Product product;
    ParamManager m(settest::kScratchOptions);
    createFrom(m, product.component("c"),
               "<setting id='self' type='string' default-value='x[self]'/>"
               "<setting id='a' type='string' default-value='[b]'/>"
               "<setting id='b' type='string' default-value='[c]/[a]'/>"
               "<setting id='c' type='string' default-value='fine'/>");
    const std::pair<const char*, const char*> cases[] = {
        {"self", "self -> self"},
        {"a", "a -> b -> a"},
        {"b", "b -> a -> b"},
    };
    for (const auto& c : cases) {
        const error e = testutil::caught([&] { find(m, c.first)->getDefault(); });
        EXPECT_EQ(e.message(),
                  std::string("The default values of the settings refer to each other in a cycle: ") + c.second + "\n");
        EXPECT_EQ(e.eclass, error::C_REPOSITORY);
    }
    // The guard is released on the way out: a setting that breaks the cycle
    // makes the defaults work again.
    ASSERT_TRUE(find(m, "a")->setValue("A"));
    EXPECT_EQ(find(m, "b")->getDefault(), "fine/A");
}

TEST(SettingsCounts, ComponentsToAskAndComplete) {
    settest::Product product;
    ParamManager m(settest::kScratchOptions);
    CdComponent* many = product.component("many");
    CdComponent* hundred = product.component("hundred");
    CdComponent* done = product.component("done");
    std::string xml;
    for (int i = 0; i < 150; ++i) xml += "<setting id='m" + std::to_string(i) + "' type='string'/>";
    createFrom(m, many, xml + "<setting id='m-unset' type='string'/>");
    xml.clear();
    for (int i = 0; i < 100; ++i) xml += "<setting id='h" + std::to_string(i) + "' type='string'/>";
    createFrom(m, hundred, xml + "<setting id='h-unset' type='string'/>");
    createFrom(m, done, "<setting id='d' type='string'/>");
    createFrom(m, product.component("installed", CdComponent::MODE_UP2DATE, false), "<setting id='i' type='string'/>");
    createFrom(m, product.component("left", CdComponent::MODE_INSTALL, false), "<setting id='l' type='string'/>");
    const std::set<std::string> leftUnset = {"m-unset", "h-unset", "i", "l"};
    for (const auto& p : m.getSettings()) {
        if (!leftUnset.count(p->getId())) {
            ASSERT_TRUE(p->setValue("v"));
        }
    }

    EXPECT_EQ(m.countComponentsWithEditableParams(), 3);
    // many: 150 - 100 > 0; hundred: 100 - 100 = 0; done: 1.
    EXPECT_EQ(m.countComponentsWithAllParamsSet(), 2);
}

TEST(SettingsManager, CurrentManager) {
    auto first = std::make_unique<ParamManager>(settest::kScratchOptions);
    EXPECT_EQ(ParamManager::current(), first.get());
    auto second = std::make_unique<ParamManager>(settest::kScratchOptions);
    EXPECT_EQ(ParamManager::current(), second.get());
    first.reset();
    EXPECT_EQ(ParamManager::current(), second.get());
    second.reset();
    EXPECT_EQ(ParamManager::current(), nullptr);
}

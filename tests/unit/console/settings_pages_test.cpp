// The advanced settings page (what it shows per kind of source and proxy,
// the password never) and the component settings page: its three modes, one
// question per setting kind, refusals, and entering a component's values
// again.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/format.hpp>

#include "common/base/Messages.h"
#include "installer/components/SubParams.h"
#include "installer/console/TextDlgAdvSettings.h"
#include "installer/console/TextDlgOptions.h"
#include "installer/options/Options.h"
#include "unit/components/settings_support.h"
#include "unit/console/pages_support.h"
#include "unit/file_environment.h"

using pagetest::count;

namespace {

const auto* const kLogEnv = testutil::addFileEnvironment(__FILE__, new settest::LogEnvironment);

std::string m(MessageKey key) {
    return msg(key);
}

TEST(AdvancedSettingsPage, WhatIsShownPerSource) {
    const std::string official = Options::defaultSource();
    const struct {
        const char* label;
        std::string source;
        Downloader::Proxy proxy;
        std::string lines;  // between "Current settings:" and the explanation
    } cases[] = {
        {"the official server", official, Downloader::Proxy{"", 3128, "", ""},
         m(msgkey::source_product_source) + m(msgkey::source_from_orvik) + " " + official + "\n" +
             m(msgkey::source_target_dir) + "/var/dl\n" + m(msgkey::proxy_no_proxy) + "\n" +
             m(msgkey::settings_download_retries) + "4\n"},
        {"a mirror through an authenticated proxy", "http://mirror.example/orvik/",
         Downloader::Proxy{"px", 8080, "bob", "s3cret"},
         m(msgkey::source_product_source) + m(msgkey::source_from_network) +
             " http://mirror.example/orvik/\n" + m(msgkey::source_target_dir) + "/var/dl\n" +
             m(msgkey::proxy_proxy_host) + "px:8080\n" + m(msgkey::proxy_auth) + "bob\n" +
             m(msgkey::settings_download_retries) + "4\n"},
        {"a proxy without a user", "ftp://mirror.example/", Downloader::Proxy{"px", 3128, "", "s3cret"},
         m(msgkey::source_product_source) + m(msgkey::source_from_network) + " ftp://mirror.example/\n" +
             m(msgkey::source_target_dir) + "/var/dl\n" + m(msgkey::proxy_proxy_host) + "px:3128\n" +
             m(msgkey::proxy_no_auth) + "\n" + m(msgkey::settings_download_retries) + "4\n"},
        // A local source needs neither downloads nor a proxy.
        {"local media", "/srv/orvik", Downloader::Proxy{"px", 8080, "bob", "s3cret"},
         m(msgkey::source_product_source) + m(msgkey::source_from_local) + " /srv/orvik\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        contest::Terminal term("b\n");
        TextDlgAdvSettings page(k.source, "/var/dl", k.proxy);
        term.attach(page);
        page.downloadTries = 4;
        page.rcFile = "/root/.cadrellerc";
        EXPECT_EQ(page.run(), Dialog::BACK);
        EXPECT_EQ(term.screen(),
                  contest::header(m(msgkey::settings_page_hdr)) + m(msgkey::wizard_current_settings) + "\n" +
                      k.lines + "\n" + m(msgkey::settings_page_body) + "\n" + m(msgkey::settings_page_cfg) +
                      "/root/.cadrellerc\n\n" + m(msgkey::wizard_legend_header) + "\n" +
                      m(msgkey::wizard_legend_b_back) + "\n" + m(msgkey::wizard_legend_q_quit) + "\n\n" +
                      m(msgkey::wizard_prompt_action) + " [B/q]: ");
        EXPECT_EQ(term.screen().find("s3cret"), std::string::npos);
    }
}

TEST(AdvancedSettingsPage, QuitOnlyOffersNoWayBack) {
    contest::Terminal term("b\nf\n\n");
    TextDlgAdvSettings page("/srv/orvik", "/var/dl", Downloader::Proxy());
    term.attach(page);
    page.quitOnly = true;
    EXPECT_EQ(page.run(), Dialog::QUIT);
    const std::string screen = term.screen();
    EXPECT_EQ(screen.find(m(msgkey::wizard_legend_b_back)), std::string::npos);
    EXPECT_EQ(count(screen, " [Q]: " + m(msgkey::wizard_prompt_action_retry)), 2u);
}

// ---------------------------------------------------------------- options

// Two components the run installs, web and mail, with settings of every
// kind that asks something.
struct Settings {
    settest::Product product;
    ParamManager manager{settest::kScratchOptions};
    CdComponent* web;
    CdComponent* mail;
    Settings() {
        web = product.component("web");
        mail = product.component("mail");
        settest::createFrom(manager, web,
                            "<setting id='port' type='integer' min='1' max='65535' default-value='8443'>"
                            "  <name>Port</name><description>The port</description>"
                            "  <error-message>Bad port</error-message></setting>"
                            "<setting id='ssl' type='boolean' default-value='true'>"
                            "  <name>SSL</name><description>Use SSL</description></setting>");
        settest::createFrom(
            manager, mail,
            "<setting id='db' type='enum' default-value='pg'><name>DB</name>"
            "  <description>Database</description>"
            "  <choice id='mysql'><name>MySQL</name></choice>"
            "  <choice id='pg'><name>PostgreSQL</name></choice></setting>"
            "<setting id='one' type='enum'><name>One</name><description>Only one</description>"
            "  <choice id='only'><name>The only</name></choice></setting>"
            "<setting id='pw' type='password'><name>Password</name>"
            "  <description>Admin password</description></setting>"
            "<setting id='note' type='static-text' default-value='read me'><name>Note</name>"
            "  <description>A note</description></setting>"
            "<setting id='secret' type='hidden' default-value='xyz'/>"
            "<setting id='key' type='string' behaviour='secure'><name>Key</name>"
            "  <description>API key</description></setting>");
    }
    std::string value(const std::string& id) { return settest::find(manager, id)->getValue(); }
};

struct OptionsRun {
    contest::Terminal term;
    TextDlgOptions page;
    OptionsRun(Settings& s, const std::string& input) : term(input), page(&s.manager) { term.attach(page); }
};

const std::string kEndPrompt =
    "\n" + m(msgkey::wizard_legend_header) + "\n" + m(msgkey::wizard_legend_f_forward) + "\n" +
    m(msgkey::wizard_legend_r_redefine_params_one) + "\n\n" + m(msgkey::wizard_prompt_action) + " [F/r]: ";

TEST(OptionsPage, EverySettingKindAskedOnce) {
    Settings s;
    // web: a refused port, then 8080; SSL kept. mail: DB 1, One kept, the
    // password and the secure key twice each.
    OptionsRun o(s, "f\nabc\n8080\n\n\n1\n\nhunter2\nhunter2\nk-123\nk-123\n\n");
    EXPECT_EQ(o.page.run(), Dialog::NEXT);
    EXPECT_EQ(o.page.mode, 1);
    const std::string screen = o.term.screen();
    const std::string expected =
        contest::header(m(msgkey::options_page_hdr)) + "2" + m(msgkey::options_page_body1) +
        m(msgkey::options_page_body3) + "\n" + m(msgkey::wizard_legend_header) + "\n" +
        m(msgkey::wizard_legend_f_forward_specify_params) + "\n" + m(msgkey::wizard_legend_b_back) + "\n" +
        m(msgkey::wizard_legend_q_quit) + "\n\n" + m(msgkey::wizard_prompt_action) +
        " [F/b/q]: "
        "\n\n1) Component: web\n\n"
        "The port\nPort [8443]: Bad port\nPort [8443]: \n"
        "Use SSL\nSSL [yes]: \n" +
        (boost::format(m(msgkey::options_page_body5)) % "web").str() + kEndPrompt +
        "\n\n2) Component: mail\n\n"
        "Database\n 1. ( ) MySQL\n 2. (*) PostgreSQL\n" +
        m(msgkey::wizard_prompt_number) +
        " [1-2]: \n"
        "Only one\n 1. ( ) The only\n" +
        m(msgkey::wizard_prompt_number) +
        " [1]: \n"
        "Admin password\nPassword: " +
        m(msgkey::retype_password) +
        "\n"
        "A note\nNote: read me\n\n"
        "API key\nKey: " +
        m(msgkey::retype_password) + "\n" + (boost::format(m(msgkey::options_page_body5)) % "mail").str() +
        kEndPrompt;
    EXPECT_EQ(screen, expected);
    EXPECT_EQ(s.value("port"), "8080");
    EXPECT_EQ(s.value("ssl"), "true");
    EXPECT_EQ(s.value("db"), "mysql");
    EXPECT_EQ(s.value("one"), "only");
    EXPECT_EQ(s.value("pw"), "hunter2");
    EXPECT_EQ(s.value("note"), "read me");
    EXPECT_EQ(s.value("secret"), "xyz");
    EXPECT_EQ(s.value("key"), "k-123");
}

TEST(OptionsPage, ModesAndTheirKeys) {
    // All defined: F leaves without a question; R asks everything again.
    {
        Settings s;
        OptionsRun first(s, "8080\n\n\n\n\nhunter2\nhunter2\nk\nk\n\n");
        first.page.askAll(false);
        OptionsRun again(s, "u\nf\n");
        EXPECT_EQ(again.page.run(), Dialog::NEXT);
        EXPECT_EQ(again.page.mode, 0);
        EXPECT_NE(
            again.term.screen().find(m(msgkey::options_page_body4) + "\n" + m(msgkey::wizard_legend_header) +
                                     "\n" + m(msgkey::wizard_legend_f_forward_skip_params) + "\n" +
                                     m(msgkey::wizard_legend_r_redefine_params_all) + "\n"),
            std::string::npos);
        EXPECT_NE(
            again.term.screen().find(" [F/r/b/q]: " + m(msgkey::wizard_prompt_action_retry) + " [F/r/b/q]: "),
            std::string::npos);
        EXPECT_EQ(again.term.screen().find("Component:"), std::string::npos);

        // R: the stored values are the defaults now; a password shows as
        // stars only.
        OptionsRun redefine(s, "r\n\n\n\n\n\n\n\n\n\n");
        EXPECT_EQ(redefine.page.run(), Dialog::NEXT);
        const std::string screen = redefine.term.screen();
        EXPECT_NE(screen.find("Port [8080]: "), std::string::npos);
        EXPECT_NE(screen.find("Password [" + std::string(TextDialog::PASSWORD_MASK) + "]: "),
                  std::string::npos);
        EXPECT_NE(screen.find("Key [" + std::string(TextDialog::PASSWORD_MASK) + "]: "), std::string::npos);
        EXPECT_EQ(screen.find("hunter2"), std::string::npos);
        EXPECT_EQ(screen.find("[k]"), std::string::npos);
        EXPECT_EQ(s.value("pw"), "hunter2");
    }
    // Some defined: U asks only what has no value, from number 1.
    {
        Settings s;
        settest::find(s.manager, "port")->setValue("80");
        settest::find(s.manager, "ssl")->setValue("no");
        OptionsRun o(s, "r\nu\n\n\nhunter2\nhunter2\nk\nk\n\n");
        EXPECT_EQ(o.page.run(), Dialog::NEXT);
        EXPECT_EQ(o.page.mode, 2);
        const std::string screen = o.term.screen();
        EXPECT_NE(screen.find("2" + m(msgkey::options_page_body1) +
                              (boost::format(m(msgkey::options_page_body2)) % 1).str() + "\n" +
                              m(msgkey::wizard_legend_header) + "\n" +
                              m(msgkey::wizard_legend_f_forward_specify_params) + "\n" +
                              m(msgkey::wizard_legend_u_specify_undefined_params) + "\n"),
                  std::string::npos)
            << screen;
        EXPECT_NE(screen.find(" [F/u/b/q]: " + m(msgkey::wizard_prompt_action_retry)), std::string::npos);
        EXPECT_EQ(screen.find("web"), std::string::npos);
        EXPECT_NE(screen.find("\n\n1) Component: mail\n\n"), std::string::npos);
        EXPECT_EQ(s.value("port"), "80");
    }
    // B and Q leave at once.
    for (const char* key : {"b", "q"}) {
        Settings s;
        OptionsRun o(s, std::string(key) + "\n");
        EXPECT_EQ(o.page.run(), key[0] == 'b' ? Dialog::BACK : Dialog::QUIT);
        EXPECT_FALSE(settest::find(s.manager, "port")->isSet());
    }
}

TEST(OptionsPage, RedoRenumbersFromOne) {
    Settings s;
    // R at mail's prompt: mail is asked again as number 1; web is not.
    OptionsRun o(s, "f\n\n\nx\n\n\n\npw1\npw1\nk\nk\nr\n\n\npw2\npw2\n\nf\n");
    EXPECT_EQ(o.page.run(), Dialog::NEXT);
    const std::string screen = o.term.screen();
    EXPECT_EQ(count(screen, "\n\n1) Component: web\n\n"), 1u);
    EXPECT_EQ(count(screen, "\n\n2) Component: mail\n\n"), 1u);
    EXPECT_EQ(count(screen, "\n\n1) Component: mail\n\n"), 1u);
    EXPECT_LT(screen.find("2) Component: mail"), screen.find("1) Component: mail"));
    // "x" at web's prompt was refused.
    EXPECT_NE(screen.find(" [F/r]: " + m(msgkey::wizard_prompt_action_retry) + " [F/r]: "),
              std::string::npos);
    EXPECT_EQ(s.value("pw"), "pw2");
}

TEST(OptionsPage, UndefinedOnlyRedoAsksTheSameSettingsAgain) {
    Settings s;
    settest::find(s.manager, "port")->setValue("80");
    settest::find(s.manager, "ssl")->setValue("no");
    // mail's values, then R: the settings just given are asked again,
    // though they have values now.
    OptionsRun o(s, "u\n\n\npw1\npw1\nk1\nk1\nr\n\n\npw2\npw2\nk2\nk2\n\n");
    EXPECT_EQ(o.page.run(), Dialog::NEXT);
    EXPECT_EQ(count(o.term.screen(), "\n\n1) Component: mail\n\n"), 2u);
    EXPECT_EQ(s.value("pw"), "pw2");
    EXPECT_EQ(s.value("key"), "k2");
}

TEST(OptionsPage, ComponentWithHiddenSettingsOnly) {
    settest::Product product;
    ParamManager manager(settest::kScratchOptions);
    CdComponent* quiet = product.component("quiet");
    settest::createFrom(manager, quiet, "<setting id='h' type='hidden' default-value='v'/>");
    contest::Terminal term("f\n\n");
    TextDlgOptions page(&manager);
    term.attach(page);
    EXPECT_EQ(page.run(), Dialog::NEXT);
    const std::string screen = term.screen();
    EXPECT_EQ(screen.substr(screen.find("\n\n1) Component")),
              "\n\n1) Component: quiet\n\n" + (boost::format(m(msgkey::options_page_body5)) % "quiet").str() +
                  kEndPrompt);
    EXPECT_EQ(settest::find(manager, "h")->getValue(), "v");
}

}  // namespace

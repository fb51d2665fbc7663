// The backend's answer document and its plain answers: the document's
// life, when pending warnings ride along, the statuses, Base64 data against
// RFC 4648 vectors, preferences (no stored password in any answer text),
// progress from a real ProductsProgress over a real catalog, and the
// results of real examination scripts.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "common/base/error.h"
#include "common/system/tinybind.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ComponentsExamine.h"
#include "installer/download/FileFetcher.h"
#include "installer/install/ProductsProgress.h"
#include "installer/options/Options.h"
#include "installer/web/BackendProtocol.h"
#include "installer/web/XmlText.h"
#include "unit/catalog_support.h"
#include "unit/components/components_support.h"
#include "unit/error_support.h"
#include "unit/web/web_support.h"

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

std::string answerText(BackendProtocol& p) {
    return webxml::compactText(*p.getAnswer());
}

// The answer without its declaration.
std::string body(BackendProtocol& p) {
    return answerText(p).substr(kDecl.size());
}

bool isInternal(const error& e) {
    return e.eclass == error::C_INTERNAL &&
           e.message().find("An internal error occured") != std::string::npos;
}

std::vector<unsigned char> bytes(const std::string& s) {
    return std::vector<unsigned char>(s.begin(), s.end());
}

}  // namespace

TEST(BackendAnswerDocument, LivesFromResetToReset) {
    BackendProtocol p;
    for (const auto& use :
         std::vector<std::function<void()>>{[&] { p.rootElement(); }, [&] { p.getAnswer(); },
                                            [&] { p.sendWarning("w"); }, [&] { p.sendError("m", "user"); },
                                            [&] { p.sendLog("x"); }, [&] { p.sendCurrentPage("summary"); }})
        EXPECT_TRUE(isInternal(testutil::caught(use)));
    p.addWarning("kept before the first answer");
    p.reset();
    EXPECT_EQ(answerText(p), kDecl + "<cadrelle status=\"ok\" />");
    p.sendCurrentPage("summary");
    p.reset();
    EXPECT_EQ(body(p), "<cadrelle status=\"ok\" />") << "a reset drops the answer's content";
    EXPECT_EQ(p.pendingWarnings().size(), 1u) << "and keeps the pending warnings";
}

// Which answers carry the pending warnings: those with status ok or warning
// whose first child is content other than a page, data or a log.
TEST(BackendAnswerDocument, PendingWarningsRideOnlyOnContent) {
    struct Row {
        const char* label;
        std::function<void(BackendProtocol&)> make;
        std::string expected;
        std::size_t pendingAfter;
    };
    const std::string warnings = "<warning>first</warning><warning>second</warning>";
    const std::vector<Row> rows = {
        {"no children (ping)", [](BackendProtocol&) {}, "<cadrelle status=\"ok\" />", 2},
        {"error with content",
         [](BackendProtocol& p) {
             p.sendLog("x");
             p.sendError("broken", "system");
         },
         "<cadrelle status=\"error\" error_message=\"broken\" error_class=\"system\"><log>x</log></cadrelle>",
         2},
        {"error after content",
         [](BackendProtocol& p) {
             p.sendConfirmReinstallOldPatch(true);
             p.sendError("broken", "user");
         },
         "<cadrelle status=\"error\" error_message=\"broken\" error_class=\"user\"><reinstall_old_patch "
         "needs_confirm=\"true\" /></cadrelle>",
         2},
        {"bad page", [](BackendProtocol& p) { p.sendBadPage("components"); },
         "<cadrelle status=\"bad_page\"><page id=\"components\" /></cadrelle>", 2},
        {"self-upgrade",
         [](BackendProtocol& p) {
             p.sendConfirmReinstallOldPatch(false);
             p.sendPrepareSelfUpgrade();
         },
         "<cadrelle status=\"prepare_self_upgrade\"><reinstall_old_patch needs_confirm=\"false\" "
         "/></cadrelle>",
         2},
        {"ok, page first",
         [](BackendProtocol& p) {
             p.sendCurrentPage("summary");
             p.sendConfirmReinstallOldPatch(true);
         },
         "<cadrelle status=\"ok\"><page id=\"summary\" /><reinstall_old_patch needs_confirm=\"true\" "
         "/></cadrelle>",
         2},
        {"ok, data first", [](BackendProtocol& p) { p.sendBase64Data(bytes("f")); },
         "<cadrelle status=\"ok\"><data encoding=\"base64\">Zg==</data></cadrelle>", 2},
        {"ok, log first", [](BackendProtocol& p) { p.sendLog("tail"); },
         "<cadrelle status=\"ok\"><log>tail</log></cadrelle>", 2},
        {"ok, content first",
         [](BackendProtocol& p) {
             p.sendConfirmReinstallOldPatch(true);
             p.sendCurrentPage("x");
         },
         "<cadrelle status=\"warning\"><reinstall_old_patch needs_confirm=\"true\" /><page id=\"x\" />" +
             warnings + "</cadrelle>",
         0},
        {"warning, content first", [](BackendProtocol& p) { p.sendBestWithInfo({}); },
         "<cadrelle status=\"warning\"><bestwith_info />" + warnings + "</cadrelle>", 0},
        {"start self-upgrade", [](BackendProtocol& p) { p.sendStartSelfUpgrade(); },
         "<cadrelle status=\"start_self_upgrade\" />", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        BackendProtocol p;
        p.reset();
        p.addWarning("first");
        p.sendWarning("second");
        row.make(p);
        EXPECT_EQ(body(p), row.expected);
        EXPECT_EQ(p.pendingWarnings().size(), row.pendingAfter);
    }

    SCOPED_TRACE("warnings held back by one answer come with the next that can carry them");
    BackendProtocol p;
    p.reset();
    p.addWarning("later");
    EXPECT_EQ(body(p), "<cadrelle status=\"ok\" />");
    p.reset();
    p.sendConfirmReinstallOldPatch(false);
    EXPECT_EQ(body(p),
              "<cadrelle status=\"warning\"><reinstall_old_patch needs_confirm=\"false\" />"
              "<warning>later</warning></cadrelle>");
    EXPECT_EQ(body(p),
              "<cadrelle status=\"warning\"><reinstall_old_patch needs_confirm=\"false\" />"
              "<warning>later</warning></cadrelle>")
        << "taken once";
}

TEST(BackendAnswerDocument, ErrorsKeepContentAndAreLogged) {
    webtest::LogCapture log;
    BackendProtocol p;
    p.reset();
    p.sendLog("before");
    p.sendError("first", "user");
    p.sendError("second & <last>", "internal");
    EXPECT_EQ(body(p),
              "<cadrelle status=\"error\" error_message=\"second &amp; &lt;last&gt;\" "
              "error_class=\"internal\"><log>before</log></cadrelle>");
    EXPECT_TRUE(log.has("BackendProtocol::sendError: first\n"));
}

// RFC 4648 vectors, and line breaks after every 76 characters.
TEST(BackendBase64, LinesOf76Characters) {
    const std::string a57(57, 'a');
    const std::string line = [] {
        std::string s;
        for (int i = 0; i < 19; ++i) s += "YWFh";
        return s;
    }();
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
        {a57, line + "\r\n"},
        {a57 + "a", line + "\r\nYQ=="},
        {a57 + a57, line + "\r\n" + line + "\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.first.size()) + " bytes");
        EXPECT_EQ(base64Lines(bytes(row.first)), row.second);
        BackendProtocol p;
        p.reset();
        p.sendBase64Data(bytes(row.first));
        // The line ends survive the trip through the printed answer.
        webtest::Parsed back(answerText(p));
        TiXmlElement* data = back.root()->FirstChildElement("data");
        ASSERT_NE(data, nullptr);
        EXPECT_STREQ(data->Attribute("encoding"), "base64");
        EXPECT_EQ(data->GetText() ? std::string(data->GetText()) : "", row.second);
    }
    BackendProtocol p;
    p.reset();
    EXPECT_TRUE(isInternal(testutil::caught([&] { p.sendBase64Data({}); }))) << "0 bytes";
}

TEST(BackendPreferences, SourceTypesLockAndProxyWithoutPassword) {
    const std::string orvik = Options::defaultSource();
    Downloader::Proxy none;
    none.host = "";
    Downloader::Proxy plain;
    plain.host = "proxy.example";
    plain.port = 8080;
    Downloader::Proxy withUser = plain;
    withUser.user = "bob";
    withUser.password = "s3cret-pass";
    Downloader::Proxy userOnly = plain;
    userOnly.user = "eve";

    struct Row {
        std::string source;
        bool locked;
        Downloader::Proxy proxy;
        std::string expected;
    };
    const std::string target = "<target path=\"/var/dl\" />";
    const std::vector<Row> rows = {
        {orvik, false, none, "<source type=\"orvik\">" + target + "</source><proxy use=\"false\" />"},
        {"/srv/mirror", false, none,
         "<source type=\"local\"><source path=\"/srv/mirror\" />" + target +
             "</source><proxy use=\"false\" />"},
        {"http://mirror.example/pub/", true, plain,
         "<source type=\"mirror\" locked=\"true\"><mirror src=\"http://mirror.example/pub/\" />" + target +
             "</source><proxy use=\"true\" host=\"proxy.example\" port=\"8080\" />"},
        {"", false, withUser,
         "<source type=\"mirror\"><mirror src=\"\" />" + target +
             "</source><proxy use=\"true\" host=\"proxy.example\" port=\"8080\"><auth use=\"true\" "
             "user=\"bob\" "
             "password=\"\" password_set=\"true\" /></proxy>"},
        {"/srv/mirror", true, userOnly,
         "<source type=\"local\" locked=\"true\"><source path=\"/srv/mirror\" />" + target +
             "</source><proxy use=\"true\" host=\"proxy.example\" port=\"8080\"><auth use=\"true\" "
             "user=\"eve\" "
             "password=\"\" /></proxy>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        BackendProtocol p;
        p.reset();
        p.sendPreferences(row.source, row.locked, "/var/dl", row.proxy);
        const std::string text = body(p);
        EXPECT_EQ(text, "<cadrelle status=\"ok\"><preferences>" + row.expected + "</preferences></cadrelle>");
        EXPECT_EQ(text.find("s3cret"), std::string::npos);
    }
}

namespace {

// Two products, three releases, two of them selected, over an empty system.
struct ProgressCatalog {
    cattest::HandRepository repo;
    std::unique_ptr<BuildManager> bm = cattest::loadProducts(
        "/tmp/web-progress-catalog",
        {{"orvik",
          "Orvik",
          {{"orvik-18.0", "18.0"}, {"orvik-18.1", "18.1", cattest::kDebianBuild, "codename='Birch'"}}},
         {"loomsite", "LoomSite", {{"loomsite-5.0", "5.0"}}}},
        repo.repository);
    ProgressCatalog() {
        bm->selectRelease("orvik", "orvik-18.1");
        bm->selectRelease("loomsite", "loomsite-5.0");
    }
    std::shared_ptr<Release> release(const std::string& id) { return bm->findRelease(id); }
};

std::string progressOf(const BuildManager& bm, bool finished, bool succeeded) {
    BackendProtocol p;
    p.reset();
    p.sendProgress("Installing...<br />", finished, succeeded, bm);
    return body(p);
}

const std::string kOrvik =
    "<product id=\"orvik\" name=\"Orvik\" action=\"install\" version=\"18.1\" codename=\"Birch\">";
const std::string kLoom =
    "<product id=\"loomsite\" name=\"LoomSite\" action=\"install\" version=\"5.0\" "
    "codename=\"\">";
const std::string kConsole = "<console>Installing...&lt;br /&gt;</console>";

}  // namespace

TEST(BackendProgress, FromARealProgressRecord) {
    webtest::LogCapture log;
    ProgressCatalog c;
    EXPECT_TRUE(isInternal(testutil::caught([&] { progressOf(*c.bm, false, false); })))
        << "no progress record";

    ProductsProgress progress;
    const auto both = [](const std::string& a, const std::string& b) {
        return "<cadrelle status=\"ok\"><products>" + kOrvik + "<progress percentage=\"0\" status=\"" + a +
               "\" /></product>" + kLoom + "<progress percentage=\"0\" status=\"" + b +
               "\" /></product></products>" + kConsole + "</cadrelle>";
    };
    {
        SCOPED_TRACE("nothing registered: the selected releases wait, or read the final word");
        EXPECT_EQ(progressOf(*c.bm, false, false), both("waiting", "waiting"));
        EXPECT_EQ(progressOf(*c.bm, true, true), both("completed", "completed"));
        EXPECT_EQ(progressOf(*c.bm, true, false), both("failed", "failed"));
    }
    progress.add_product_package(c.release("orvik-18.1"), "orvik-core");
    progress.add_product_package(c.release("orvik-18.1"), "orvik-web");
    progress.add_product_package(c.release("loomsite-5.0"), "loomsite-core");
    const auto figures = [](const std::string& orvik, const std::string& loom) {
        return "<cadrelle status=\"ok\"><products>" + kLoom + "<progress status=\"" + loom + "</product>" +
               kOrvik + "<progress status=\"" + orvik + "</product></products>" + kConsole + "</cadrelle>";
    };
    {
        SCOPED_TRACE("registered packages, by the record's figures");
        EXPECT_EQ(progressOf(*c.bm, false, false),
                  figures("waiting\" percentage=\"0\" />", "waiting\" percentage=\"0\" />"));
        progress.start();
        progress.set_progress(ProductsProgress::STAGE_DONE, "orvik-core");
        EXPECT_EQ(progressOf(*c.bm, false, false),
                  figures("in_progress\" percentage=\"50\" />", "started\" percentage=\"0\" />"));
        progress.set_progress(ProductsProgress::STAGE_FAILED, "loomsite-core");
        EXPECT_EQ(progressOf(*c.bm, false, false),
                  figures("in_progress\" percentage=\"50\" />", "failed\" percentage=\"0\" />"));
        EXPECT_EQ(progressOf(*c.bm, true, true),
                  figures("completed\" percentage=\"50\" />", "completed\" percentage=\"0\" />"));
    }
    {
        SCOPED_TRACE("a status that is none of the five, and a completed entry before the end");
        std::vector<ReleaseProgress> list;
        ASSERT_TRUE(ProductsProgress::current_progress(list));
        list[0].status = 7;
        list[1].status = ProductsProgress::STATUS_COMPLETED;
        BackendProtocol p;
        p.reset();
        p.sendProgress("\"line\\n\"", false, false, *c.bm, list);
        EXPECT_EQ(body(p), "<cadrelle status=\"ok\"><products>" + kLoom +
                               "<progress percentage=\"0\" /></product>" + kOrvik +
                               "<progress status=\"completed\" percentage=\"50\" /></product></products>" +
                               "<console>&quot;line\\n&quot;</console></cadrelle>");
        EXPECT_TRUE(log.has("ERROR: Internal error: product progress state=7\n")) << log.text();
    }
}

// The examination's results from real scripts of a local source, as the
// examine page gets them, and again when the user does not ignore them.
TEST(BackendExamination, ResultsOfRealScripts) {
    webtest::LogCapture log;
    const std::string source = "/tmp/web-examine-source/";
    ASSERT_EQ(std::system(("rm -rf " + source + " && mkdir -p " + source + "builds/a").c_str()), 0);
    testutil::spit(source + "builds/a/warn.sh",
                   "#!/bin/sh\necho 'disk <almost> full'\necho 'df: odd' >&2\nexit 1\n");
    testutil::spit(source + "builds/a/quiet.sh", "#!/bin/sh\nexit 0\n");
    comptest::ProductFixture product("orvik");
    auto c = comptest::component(product, "base", CdComponent::MODE_INSTALL, REQ_INSTALL);
    c->getExamines() = {Component::examine_t{"pre_install", "Disk space", "warn.sh", "", "", "builds/a/"},
                        Component::examine_t{"pre_install", "Nothing", "quiet.sh", "", "", "builds/a/"}};
    ComponentManager manager;
    manager.addNode(c);
    FileFetcher fetcher(source, "/tmp/web-examine-target");
    ComponentsExamine examine(&manager, &fetcher);
    ASSERT_FALSE(examine.doPreExamine());

    // TinyXML writes line ends in text as character references.
    const std::string results =
        "<examine><warnings><warning name=\"Disk space\"><output>disk &lt;almost&gt; full&#x0A;"
        "</output><error>df: odd&#x0A;</error></warning></warnings></examine>";
    BackendProtocol p;
    p.reset();
    p.sendExamineResult(examine);
    EXPECT_EQ(body(p), "<cadrelle status=\"ok\">" + results + "</cadrelle>");

    tinybind::Document request;
    request.parse("<request><command value='set_pre_examine'/><examine ignore='false'/></request>");
    p.reset();
    EXPECT_FALSE(p.parseSetPreExamine(tinybind::element(request.RootElement()), examine));
    EXPECT_EQ(body(p), "<cadrelle status=\"warning\">" + results + "</cadrelle>");
}

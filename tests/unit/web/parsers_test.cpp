// The request readers: one table with a row per failure the readers know
// (exact texts; class user for XML-reading errors, internal or the error's
// own class otherwise, as the web loop answers them), the rows of what they
// accept, and the envelope check.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "common/base/error.h"
#include "common/system/tinybind.h"
#include "installer/components/ComponentsExamine.h"
#include "installer/options/Options.h"
#include "installer/web/BackendProtocol.h"
#include "installer/web/XmlText.h"
#include "unit/web/web_support.h"

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

// What one reader made of a request: "ok <values>" or "<class>: <text>", as
// the web loop would answer it, then " | " and the answer when the reader
// wrote into it.
struct Reader {
    const char* label;
    std::string request;  // the inner elements of `request`
    std::function<std::string(BackendProtocol&, const tinybind::element&)> read;
    std::string expected;
};

std::string run(const Reader& r) {
    tinybind::Document doc;
    doc.parse("<request>" + r.request + "</request>");
    BackendProtocol p;
    p.reset();
    std::string out;
    try {
        out = "ok " + r.read(p, tinybind::element(doc.RootElement()));
    } catch (const tinybind::err& e) {
        out = "user: " + e.message;
    } catch (const error& e) {
        std::string m = e.message();
        if (!m.empty() && m.back() == '\n') m.pop_back();
        if (e.eclass == error::C_INTERNAL && m.find("An internal error occured") != std::string::npos)
            m = "(internal-error banner)";
        out = std::string(e.className()) + ": " + m;
    }
    const std::string answer = webxml::compactText(*p.getAnswer()).substr(kDecl.size());
    if (answer != "<cadrelle status=\"ok\" />") out += " | " + answer;
    return out;
}

std::string selections(const std::vector<ProductSelection>& list) {
    std::string out;
    for (const ProductSelection& s : list)
        out += "[" + s.productId + " " + s.releaseId + " '" + s.installationType + "' " +
               (s.customize ? "custom" : "-") + "]";
    return out;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
}

std::string prefs(const PreferencesValues& v) {
    return v.source + " " + v.target + " " + v.proxyHost + ":" + std::to_string(v.proxyPort) + " " +
           v.proxyUser + "/" + v.proxyPassword;
}

}  // namespace

TEST(BackendRequestReaders, TableOfRequests) {
    webtest::LogCapture log;
    std::vector<std::string> feedback;  // what product selections switched, in order
    const auto productSelection = [&feedback](BackendProtocol& p, const tinybind::element& r) {
        return selections(
            p.parseProductSelection(r, [&feedback](bool on) { feedback.push_back(on ? "on" : "off"); }));
    };
    const auto componentSelection = [](BackendProtocol& p, const tinybind::element& r) {
        std::string out;
        for (const ComponentSelection& s : p.parseComponentSelection(r))
            out += "[" + s.productId + " +" + joined(s.install) + " -" + joined(s.remove) + "]";
        return out;
    };
    const auto oldPatch = [](BackendProtocol& p, const tinybind::element& r) {
        bool confirm = true;
        const bool present = p.parseReinstallOldPatch(r, confirm);
        return std::string(present ? "present " : "absent ") + (confirm ? "confirm" : "no");
    };
    const auto preferences = [](BackendProtocol& p, const tinybind::element& r) {
        PreferencesValues v;
        v.source = "/current";
        v.target = "/current-target";
        v.proxyHost = "old-proxy";
        v.proxyPort = 3128;
        v.proxyUser = "old-user";
        v.proxyPassword = "old-pass";
        const bool ok = p.parsePreferences(v, tinybind::requiredChild(r, "preferences"));
        return std::string(ok ? "accepted " : "rejected ") + prefs(v);
    };
    const auto params = [](BackendProtocol& p, const tinybind::element& r) {
        std::string out;
        for (const auto& product : p.parseComponentParams(r))
            for (const auto& s : product.second)
                out += "[" + product.first + " " + s.first + "=" + s.second + "]";
        return out;
    };
    const ComponentsExamine examine(nullptr, nullptr);
    const auto preExamine = [&examine](BackendProtocol& p, const tinybind::element& r) {
        return std::string(p.parseSetPreExamine(r, examine) ? "ignore" : "stay");
    };
    const auto logSize = [](BackendProtocol& p, const tinybind::element& r) {
        return std::to_string(p.parseLogRequest(r));
    };
    const auto icon = [](BackendProtocol& p, const tinybind::element& r) {
        const ProductIconRequest i = p.parseProductIconRequest(r);
        return i.productId + (i.enabled ? " enabled" : " disabled");
    };
    const auto locale = [](BackendProtocol& p, const tinybind::element& r) { return p.parseSetLocale(r); };
    const std::string orvik = Options::defaultSource();

    const std::vector<Reader> rows = {
        // product selection
        {"no products", "<command value='product_selection'/>", productSelection,
         "user: There is no child element 'products' in tag 'request'"},
        {"customize \"1\"", "<products><product id='orvik' release_id='r' customize='1'/></products>",
         productSelection,
         "user: There is incorrect boolean attribute 'customize' in element product (row:1 col:20). Must be "
         "'true' or "
         "'false'."},
        {"feedback switched off before a later failure",
         "<products customer_feedback_enabled='false'><product id='orvik' customize='maybe'/></products>",
         productSelection,
         "user: There is incorrect boolean attribute 'customize' in element product (row:1 col:54). Must be "
         "'true' or "
         "'false'."},
        {"feedback not a boolean", "<products customer_feedback_enabled='1'/>", productSelection,
         "user: There is incorrect boolean attribute 'customer_feedback_enabled' in element products (row:1 "
         "col:10). "
         "Must be 'true' or 'false'."},
        {"selections",
         "<products customer_feedback_enabled='yes'><product id='orvik' release_id='orvik-18.1' "
         "installation_type='Full'/><product id='loomsite' release_id='l5' "
         "customize='yes'/><product/></products>",
         productSelection, "ok [orvik orvik-18.1 'Full' -][loomsite l5 '' custom][  '' -]"},
        // component selection
        {"components: no products", "", componentSelection,
         "user: There is no child element 'products' in tag 'request'"},
        {"components: product without components", "<products><product id='orvik'/></products>",
         componentSelection, "user: There is no child element 'components' in tag 'product'"},
        {"components: states",
         "<products><product id='orvik'><components><component id='a' state='install'/><component id='b' "
         "state='leave'/><component id='c' state='remove'/><component id='d' "
         "state='install'/></components></product>"
         "<product id='loomsite'><components/></product></products>",
         componentSelection, "ok [orvik +a,d -c][loomsite + -]"},
        // old-patch answer
        {"old patch: absent", "<products/>", oldPatch, "ok absent confirm"},
        {"old patch: confirm maybe", "<reinstall_old_patch confirm='maybe'/>", oldPatch, "ok present no"},
        {"old patch: confirm true", "<reinstall_old_patch confirm='true'/>", oldPatch, "ok present confirm"},
        // locale
        {"set_locale without locale", "<command value='set_locale'/>", locale,
         "internal: Invalid 'set_locale' request: not found child element locale in element request"},
        {"set_locale", "<locale name='de_DE'/>", locale, "ok de_DE"},
        // preferences
        {"preferences: orvik with target",
         "<preferences><source type='orvik'><target path='/dl'/></source></preferences>", preferences,
         "ok accepted " + orvik + " /dl old-proxy:3128 old-user/old-pass"},
        {"preferences: without target", "<preferences><source type='orvik'/></preferences>", preferences,
         "ok rejected " + orvik +
             " /current-target old-proxy:3128 old-user/old-pass | <cadrelle "
             "status=\"bad_values\"><preferences><source "
             "type=\"orvik\"><error>XML error: There is no child element &apos;target&apos; in tag "
             "&apos;source&apos;</error></source>"
             "</preferences></cadrelle>"},
        {"preferences: mirror without mirror",
         "<preferences><source type='mirror'><target path='/dl'/></source></preferences>", preferences,
         "ok rejected /current /current-target old-proxy:3128 old-user/old-pass | <cadrelle "
         "status=\"bad_values\"><preferences><source type=\"mirror\"><target path=\"/dl\" /><error>XML "
         "error: There "
         "is no child element &apos;mirror&apos; in tag "
         "&apos;source&apos;</error></source></preferences></cadrelle>"},
        {"preferences: bad type and empty type",
         "<preferences><source type='ftp'><target path='/dl'/></source><proxy use='true' host='h' "
         "port='1'><auth "
         "use='true' user='u' password='typed-secret'/></proxy></preferences>",
         preferences,
         "ok rejected /current /dl h:1 u/typed-secret | <cadrelle status=\"bad_values\"><preferences><source "
         "type=\"ftp\"><target path=\"/dl\" /><error>Invalid source type: ftp</error></source><proxy "
         "use=\"true\" "
         "host=\"h\" port=\"1\"><auth use=\"true\" user=\"u\" password=\"\" "
         "/></proxy></preferences></cadrelle>"},
        {"preferences: type empty", "<preferences><source><target path='/dl'/></source></preferences>",
         preferences,
         "ok rejected /current /dl old-proxy:3128 old-user/old-pass | <cadrelle "
         "status=\"bad_values\"><preferences>"
         "<source><target path=\"/dl\" /><error>Attribute &apos;type&apos; is "
         "empty</error></source></preferences></cadrelle>"},
        {"preferences: local, proxy off",
         "<preferences><source type='local'><source path='/srv/m'/><target path='/dl'/></source><proxy "
         "use='false' "
         "host='ignored'/></preferences>",
         preferences, "ok accepted /srv/m /dl old-proxy:3128 old-user/old-pass"},
        {"preferences: proxy without auth use",
         "<preferences><source type='mirror'><mirror src='http://m/'/><target path='/dl'/></source><proxy "
         "use='true' "
         "host='new' port='8080'><auth use='false' user='x' password='y'/></proxy></preferences>",
         preferences, "ok accepted http://m/ /dl new:8080 old-user/old-pass"},
        {"preferences: port not a number",
         "<preferences><proxy use='true' host='new' port='80x'/></preferences>", preferences,
         "e_class broken: Invalid number format."},
        // settings
        {"params: no products", "", params, "internal: (internal-error banner)"},
        {"params: product without settings", "<products><product id='orvik'/></products>", params,
         "internal: (internal-error banner)"},
        {"params: a setting given twice keeps the later value",
         "<products><product id='orvik'><settings><setting id='a' value='1'/><setting id='b' "
         "value='x'/><setting "
         "id='a' value='2'/></settings></product></products>",
         params, "ok [orvik a=2][orvik b=x]"},
        // examination
        {"pre-examine: no examine", "", preExamine, "internal: (internal-error banner)"},
        {"pre-examine: ignore missing", "<examine/>", preExamine,
         "user: There is no attribute 'ignore' in element examine (row:1 col:10)"},
        {"pre-examine: ignore not boolean", "<examine ignore='sure'/>", preExamine,
         "user: There is incorrect boolean attribute 'ignore' in element examine (row:1 col:10). Must be "
         "'true' or "
         "'false'."},
        {"pre-examine: ignore", "<examine ignore='true'/>", preExamine, "ok ignore"},
        {"pre-examine: stay", "<examine ignore='no'/>", preExamine,
         "ok stay | <cadrelle status=\"warning\"><examine><warnings /></examine></cadrelle>"},
        // log tail
        {"log: size missing", "<command value='get_log'/>", logSize, "internal: (internal-error banner)"},
        {"log: size empty", "<command value='get_log' size=''/>", logSize,
         "internal: (internal-error banner)"},
        {"log: size not a number", "<command value='get_log' size='10k'/>", logSize,
         "e_class broken: Invalid number format."},
        {"log: size 0", "<command value='get_log' size='0'/>", logSize,
         "user: Invalid 'get_log' request: size must be at least 1, not 0"},
        {"log: size negative", "<command value='get_log' size='-5'/>", logSize,
         "user: Invalid 'get_log' request: size must be at least 1, not -5"},
        {"log: size", "<command value='get_log' size='1000000'/>", logSize, "ok 1000000"},
        // product icon
        {"icon: enabled missing", "<command value='get_product_icon' prod_id='orvik'/>", icon,
         "user: There is no attribute 'enabled' in element command (row:1 col:10)"},
        {"icon: enabled 1", "<command value='get_product_icon' prod_id='orvik' enabled='1'/>", icon,
         "user: There is incorrect boolean attribute 'enabled' in element command (row:1 col:10). Must be "
         "'true' or "
         "'false'."},
        {"icon", "<command value='get_product_icon' prod_id='orvik' enabled='false'/>", icon,
         "ok orvik disabled"},
    };
    for (const Reader& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(run(row), row.expected);
    }
    EXPECT_EQ(joined(feedback), "off,on") << "the switch takes effect as it is read";
    EXPECT_TRUE(
        log.has("DEBUG: BackendProtocol::parseComponentSelection : ignored state (leave) of component b\n"));
}

TEST(BackendRequestEnvelope, RootAndCommand) {
    struct Row {
        std::string text;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"", "internal: no XML root node in request package"},
        {"not xml at all", "internal: no XML root node in request package"},
        {"<answer/>", "internal: XML root node in request must have named 'request'."},
        {"<request/>", "user: There is no child element 'command' in tag 'request'"},
        {"<request><command/></request>", "command ''"},
        {kDecl + "\n<request>  <command value=\"ping\" /></request>", "command 'ping'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::string out;
        try {
            tinybind::Document doc;
            out = "command '" + BackendProtocol::commandName(BackendProtocol::parseRequest(row.text, doc)) +
                  "'";
        } catch (const tinybind::err& e) {
            out = "user: " + e.message;
        } catch (const error& e) {
            out = std::string(e.className()) + ": " + e.message();
            out.pop_back();
        }
        EXPECT_EQ(out, row.expected);
    }
}

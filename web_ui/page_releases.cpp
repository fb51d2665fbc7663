// The product and release selection pages, "/iup.html" and
// "/installation_types.html": one row per product with something to offer,
// a page script that enables the ticked products' controls and fills the
// installation-type lists, and the form post that sends the choice.
//
// Everything from the answer reaches the page escaped for where it lands:
// HTML text and attributes through escapeTemplateValue, script strings
// through js_string (values compared or posted as they are: release ids,
// type names) or js_quote (descriptions that the script sets as markup).
#include "web_ui/page_releases.h"

#include <tinyxml.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/PercentEncode.h"
#include "common/base/Regexp.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/packages/Version.h"
#include "web_ui/backend.h"
#include "web_ui/elements.h"
#include "web_ui/gate.h"
#include "web_ui/replies.h"
#include "web_ui/sessions.h"
#include "web_ui/templates.h"
#include "web_ui/web_data.h"

namespace {

struct InstallationType {
    std::string name;
    std::string description;
};

struct ReleaseOffer {
    std::string id;
    std::string version;
    std::string label;
    bool selected = false;
    std::vector<InstallationType> types;
};

// What the page script and the rows are built from, in the order of the
// answer's products.
struct PageParts {
    std::string rows;
    std::string recheckCalls;
    std::string recheckSubmit;
    std::string typeChoose;
    std::string typeDescSet;
};

const std::string& text(const char* key) {
    return Messages().getMessage(key);
}

std::string releaseLabel(const TiXmlElement* release) {
    std::string label = attributeOrEmpty(release, "name");
    if (label.empty()) label = attributeOrEmpty(release, "version");
    const std::string tag = attributeOrEmpty(release, "display_tag");
    if (!tag.empty()) label += " (" + tag + ")";
    return label;
}

std::vector<InstallationType> installationTypes(const TiXmlElement* release) {
    std::vector<InstallationType> types;
    for (const TiXmlElement* list = release->FirstChildElement("installation_types"); list != nullptr;
         list = list->NextSiblingElement("installation_types")) {
        for (const TiXmlElement* t = list->FirstChildElement("type"); t != nullptr;
             t = t->NextSiblingElement("type")) {
            if (t->Attribute("name") == nullptr || t->Attribute("description") == nullptr) continue;
            types.push_back({t->Attribute("name"), t->Attribute("description")});
        }
    }
    return types;
}

// The offers of a product in document order over all its `releases`; for
// an installed product only releases above its version, whose codename
// (of the release at that version) goes to installedCodename.
std::vector<ReleaseOffer> releaseOffers(const TiXmlElement* product, std::string& installedCodename) {
    const char* current = product->Attribute("current_version");
    std::vector<ReleaseOffer> offers;
    for (const TiXmlElement* list = product->FirstChildElement("releases"); list != nullptr;
         list = list->NextSiblingElement("releases")) {
        for (const TiXmlElement* r = list->FirstChildElement("release"); r != nullptr;
             r = r->NextSiblingElement("release")) {
            if (r->Attribute("id") == nullptr || r->Attribute("version") == nullptr ||
                r->Attribute("codename") == nullptr)
                continue;
            ReleaseOffer offer;
            offer.id = r->Attribute("id");
            offer.version = r->Attribute("version");
            if (current != nullptr) {
                int order = compareVersionTexts(offer.version, current);
                if (order == 0) installedCodename = r->Attribute("codename");
                if (order <= 0) continue;
            } else {
                offer.types = installationTypes(r);
            }
            offer.label = releaseLabel(r);
            offer.selected = attributeIsTrue(r, "selected");
            offers.push_back(std::move(offer));
        }
    }
    return offers;
}

// The first selected offer; else the highest version, the earliest of equals.
size_t defaultOffer(const std::vector<ReleaseOffer>& offers) {
    for (size_t i = 0; i < offers.size(); ++i)
        if (offers[i].selected) return i;
    size_t best = 0;
    for (size_t i = 1; i < offers.size(); ++i)
        if (compareVersionTexts(offers[i].version, offers[best].version) > 0) best = i;
    return best;
}

std::string selectElement(const std::string& name, const std::string& id, const std::string& attributes,
                          const std::string& options) {
    return "<select name=\"" + escapeTemplateValue(name) + "\" id=\"" + escapeTemplateValue(id) + "\"" +
           attributes + ">" + options + "</select>";
}

void addProductRow(PageParts& parts, const TiXmlElement* product, bool& anyProduct) {
    anyProduct = true;
    if (product->Attribute("id") == nullptr || product->Attribute("name") == nullptr) return;
    const std::string id = product->Attribute("id");
    const bool installed = product->Attribute("current_version") != nullptr;
    std::string codename;
    std::vector<ReleaseOffer> offers = releaseOffers(product, codename);
    if (offers.empty()) return;
    const size_t chosen = defaultOffer(offers);
    const size_t typeCount = installed ? 0 : offers[chosen].types.size();
    const std::string quotedId = js_string(id);
    const std::string htmlId = escapeTemplateValue(id);

    std::string options;
    for (size_t i = 0; i < offers.size(); ++i) {
        options += "<option value=\"" + escapeTemplateValue(offers[i].id) + "\"" +
                   (i == chosen ? " selected=\"selected\"" : "") + ">" + escapeTemplateValue(offers[i].label) +
                   "</option>";
    }

    std::string& row = parts.rows;
    row += "<tr id=\"row_" + htmlId + "\">\n<td class=\"select\"><input type=\"checkbox\" class=\"chbox\" value=\"" +
           htmlId + "\" id=\"checker_" + htmlId + "\"";
    if (attributeIsTrue(product, "selected")) row += " checked=\"checked\"";
    if (typeCount > 0) row += " disabled=\"disabled\"";
    row += " onclick=\"prodSelect(" + escapeTemplateValue(quotedId) + ")\"/></td>\n<td>";
    row += std::string("<div class=\"product\" style=\"background-image: url(&quot;/get_") +
           (installed ? "enabled" : "disabled") + "_product_icon?prod_id=" + escapeTemplateValue(percentEncode(id)) +
           "&quot;)\"><b>" + escapeTemplateValue(product->Attribute("name")) + "</b>";
    if (!codename.empty()) row += " " + escapeTemplateValue(codename);
    if (installed)
        row += "<br/>" + escapeTemplateValue(text("web_product_version")) + " " +
               escapeTemplateValue(product->Attribute("current_version"));
    row += "</div>\n<div class=\"select-product-install\"><table>\n";
    if (installed) {
        row += "<tr><th>" + text("web_upgrade_to") + "</th><td>" +
               selectElement("rel_" + id, "rels_" + id, " disabled=\"disabled\"", options) + "</td></tr>\n";
    } else {
        row += "<tr><th>" + text("web_install_version") + "</th><td colspan=\"2\">";
        if (typeCount > 0) row += escapeTemplateValue(offers[chosen].label);
        row += selectElement("rel_" + id, "rels_" + id,
                             typeCount > 0 ? " disabled=\"disabled\" style=\"display: none\"" : " disabled=\"disabled\"",
                             options) +
               "</td></tr>\n";
    }
    if (typeCount > 0) {
        row += "<tr><th>" + text("web_installation_type") + "</th><td>" +
               selectElement("itypes_" + id, "itypes_" + id,
                             " disabled=\"disabled\" onclick=\"setITypeDesc(" + escapeTemplateValue(quotedId) +
                                 ")\" onchange=\"setITypeDesc(" + escapeTemplateValue(quotedId) + ")\"",
                             "") +
               "</td>\n<td class=\"preview\"><input type=\"checkbox\" class=\"chbox\" value=\"true\" name=\"preview_" +
               htmlId + "\" id=\"preview_" + htmlId + "\" disabled=\"disabled\"/><label for=\"preview_" + htmlId +
               "\">" + text("web_preview_components") + "</label></td></tr>\n";
        row += "<tr class=\"type-description\"><th></th><td colspan=\"2\" id=\"" + htmlId +
               "_itypes_desc\">Install the most used components</td></tr>\n";
    }
    row += "</table></div></td></tr>\n";

    parts.recheckCalls += "prodSelect(" + quotedId + ");\n";
    parts.recheckSubmit += "if (document.getElementById(" + js_string("checker_" + id) +
                           ").checked) { disabled = false; selected += (selected === \"\" ? \"\" : \" \") + " +
                           quotedId + "; }\n";
    if (typeCount == 0) return;
    parts.recheckCalls += "setInstallationTypes(" + quotedId + ");\n";
    for (const ReleaseOffer& offer : offers) {
        if (offer.types.empty()) continue;
        parts.typeChoose += "case " + js_string(offer.id) + ":\n";
        for (const InstallationType& t : offer.types)
            parts.typeChoose += "list.options.add(new Option(" + js_string(t.name) + ", " + js_string(t.name) + "));\n";
        parts.typeChoose += "break;\n";
        for (const InstallationType& t : offer.types)
            parts.typeDescSet += "case " + js_string(offer.id + "_" + t.name) + ": document.getElementById(" +
                                 js_string(id + "_itypes_desc") + ").innerHTML = " + js_quote(t.description) +
                                 "; break;\n";
    }
}

std::string bestWithNotice(const TiXmlElement* info) {
    std::string items;
    for (const TiXmlElement* p = info->FirstChildElement("product"); p != nullptr;
         p = p->NextSiblingElement("product")) {
        if (p->Attribute("description") == nullptr || p->Attribute("version") == nullptr) continue;
        const TiXmlElement* best = p->FirstChildElement("bestwith");
        if (best == nullptr || best->Attribute("description") == nullptr || best->Attribute("version") == nullptr ||
            best->Attribute("instead_of") == nullptr)
            continue;
        const std::string other = escapeTemplateValue(best->Attribute("description"));
        items += "<li>" + escapeTemplateValue(p->Attribute("description")) + " v." +
                 escapeTemplateValue(p->Attribute("version")) + text("web_works_better") + other + " v." +
                 escapeTemplateValue(best->Attribute("version")) + ".<br/>" + text("web_instead_of") + other +
                 " v." + escapeTemplateValue(best->Attribute("instead_of")) + "</li>\n";
    }
    return "<div class=\"msg-warning\"><p>" + text("web_bestwith_intro") + "</p>\n<ul>\n" + items + "</ul>\n<p>" +
           text("web_bestwith_outtro") + "</p></div>\n";
}

std::string feedbackBlock() {
    return "<label for=\"customer_feedback_enabled\"><div class=\"customer_feedback_block\">"
           "<input type=\"hidden\" name=\"customer_feedback_required\" value=\"1\"/>"
           "<input type=\"checkbox\" id=\"customer_feedback_enabled\" name=\"customer_feedback_enabled\" "
           "value=\"1\" checked=\"checked\"/> " +
           text("web_customer_feedback") + "</div></label>\n";
}


}  // namespace

std::string handleReleasesPost(handler_arg* arg) {
    TiXmlDocument doc;
    TiXmlElement* request = newRequestDocument(doc);
    TiXmlElement* command = request->FirstChildElement("command");
    TiXmlElement* products = request->LinkEndChild(new TiXmlElement("products"))->ToElement();
    if (formValue(arg, "customer_feedback_required", 1024) == "1")
        products->SetAttribute("customer_feedback_enabled",
                               formValue(arg, "customer_feedback_enabled", 1024) == "1" ? "true" : "false");
    bool withType = false;
    for (const std::string& id : split_quoted(formValue(arg, "selected_products", 1024))) {
        const std::string release = formValue(arg, ("rel_" + id).c_str(), 64);
        const std::string type = formValue(arg, ("itypes_" + id).c_str(), 64);
        const std::string preview = formValue(arg, ("preview_" + id).c_str(), 16);
        if (release.empty()) continue;
        TiXmlElement* product = products->LinkEndChild(new TiXmlElement("product"))->ToElement();
        product->SetAttribute("id", id);
        product->SetAttribute("release_id", release);
        if (!type.empty()) {
            product->SetAttribute("installation_type", type);
            withType = true;
        }
        product->SetAttribute("customize", preview == "true" ? "true" : "false");
    }
    command->SetAttribute("value", withType ? "installation_type_selection" : "product_selection");
    return backendRequest(requestText(doc));
}

void handleReleases(handler_arg* arg, int mode) {
    if (replyContinue(arg)) return;
    if (!checkAccess(arg)) return;

    TiXmlDocument getDoc;
    TiXmlElement* get = newRequestDocument(getDoc);
    get->FirstChildElement("command")->SetAttribute("value", "get_releases_list");
    get->FirstChildElement("command")->SetAttribute("session_id", currentSessionId());

    TiXmlDocument doc;
    std::string status;
    std::vector<std::string> backendWarnings;
    std::string errorText;
    const TiXmlElement* data = nullptr;
    try {
        data = processPage(arg, doc, requestText(getDoc), status, backendWarnings, handleReleasesPost);
    } catch (const error& e) {
        errorText = e.message();
        data = nullptr;
    }
    if (errorText.empty() && (status == "redirect" || status == "bad_page")) return;

    TemplateVars vars;
    setCommonTemplateVars(vars);
    std::vector<PageWarning> warnings(backendWarnings.begin(), backendWarnings.end());
    if (status == "warning") {
        if (const TiXmlElement* info = firstElementAmong(data, "bestwith_info")) vars["bestwith_notice"] = bestWithNotice(info);
    }

    PageParts parts;
    bool anyProduct = false;
    const TiXmlElement* products = firstElementAmong(data, "products");
    if (products != nullptr) {
        for (const TiXmlElement* p = products->FirstChildElement("product"); p != nullptr;
             p = p->NextSiblingElement("product"))
            addProductRow(parts, p, anyProduct);
    }
    if (!parts.rows.empty())
        vars["page_caption"] = escapeTemplateValue(
            text(mode == 0 ? "web_select_products" : "web_select_installation_types"));
    else
        warnings.emplace_back(text(anyProduct ? "web_products_allready_installed" : "releases_reporter_list_empty"));
    vars["products_list"] = parts.rows;
    vars["recheck_calls"] = parts.recheckCalls;
    vars["recheck_submit_code"] = parts.recheckSubmit;
    vars["install_type_choose"] = parts.typeChoose;
    vars["install_type_desc_set"] = parts.typeDescSet;
    vars["csrf_token"] = escapeTemplateValue(getCsrfToken());
    renderMessages(vars, warnings, errorText);
    if (anyProduct && attributeIsTrue(products, "customer_feedback_required"))
        vars["customer_feedback_block"] = feedbackBlock();
    replyHtmlHead(arg);
    send_html_chunk(arg, webtmpl::releases, vars);
    replyEnd(arg);
}

void handleIupPage(handler_arg* arg) {
    handleReleases(arg, 0);
}

void handleInstallationTypesPage(handler_arg* arg) {
    handleReleases(arg, 1);
}

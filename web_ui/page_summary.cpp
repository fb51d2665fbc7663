// The summary page (see page_summary.h). Versions from the answer are
// compared as package versions, so "18.10" is newer than "18.9" and an
// epoch counts, as everywhere else in the installer.
#include "web_ui/page_summary.h"

#include <memory>
#include <sstream>
#include <vector>

#include <boost/format.hpp>
#include <tinyxml.h>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/PercentEncode.h"
#include "common/base/error.h"
#include "common/packages/Version.h"
#include "common/system/Opsys.h"
#include "httpd/httpd.h"
#include "web_ui/backend.h"
#include "web_ui/elements.h"
#include "web_ui/gate.h"
#include "web_ui/replies.h"
#include "web_ui/sessions.h"
#include "web_ui/templates.h"
#include "web_ui/web_data.h"

namespace {


struct Candidate {
    std::unique_ptr<Version> version;
    std::string versionText;
    std::string codename;
    std::string detailsUrl;
};

// Makes the release the candidate when there is none yet or it is newer.
void offer(Candidate& candidate, const Version& version, const TiXmlElement* release) {
    if (candidate.version && !(version > *candidate.version)) return;
    candidate.version.reset(new Version(version));
    candidate.versionText = attributeOrEmpty(release, "version");
    candidate.codename = attributeOrEmpty(release, "codename");
    candidate.detailsUrl = attributeOrEmpty(release, "details_url");
}

// Catalog addresses become links only as web addresses: a "javascript:"
// address from a hostile source would run in the page when clicked.
bool webAddress(const std::string& url) {
    return url.compare(0, 7, "http://") == 0 || url.compare(0, 8, "https://") == 0;
}

std::string candidateText(const std::string& name, const Candidate& c) {
    std::string out = " <span>" + escapeTemplateValue(name) + " " + escapeTemplateValue(c.codename) + " " +
                      escapeTemplateValue(c.versionText);
    if (webAddress(c.detailsUrl))
        out += " <a href=\"" + escapeAttribute(c.detailsUrl) + "\" target=\"_blank\">" +
               msg(msgkey::web_prodversion_details) + "</a>";
    return out + "</span>";
}

bool positiveNumber(const std::string& text) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return std::stoi(text) > 0;
}

void productRow(const TiXmlElement* product, std::string& rows, int& flags) {
    const char* name = product->Attribute("name");
    if (name == nullptr) return;
    const std::string id = attributeOrEmpty(product, "id");
    const char* current = product->Attribute("current_version");
    std::unique_ptr<Version> installed;
    if (current != nullptr) {
        try {
            installed.reset(new Version(current));
        } catch (const error& e) {
            Log(2) << "productRow: " << name << ": installed version '" << current << "': " << e.message();
            return;
        }
    }
    std::string site, installedCodename;
    Candidate upgrade, update;
    bool componentUpdates = false;
    for (const TiXmlElement* child = product->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (child->ValueStr() == "product_site") {
            site = attributeOrEmpty(child, "src");
            continue;
        }
        if (child->ValueStr() != "releases") continue;
        for (const TiXmlElement* release = child->FirstChildElement("release"); release != nullptr;
             release = release->NextSiblingElement("release")) {
            const char* versionText = release->Attribute("version");
            const char* action = release->Attribute("action");
            if (release->Attribute("id") == nullptr || action == nullptr || versionText == nullptr ||
                release->Attribute("codename") == nullptr)
                return;
            std::unique_ptr<Version> version;
            try {
                version.reset(new Version(versionText));
            } catch (const error& e) {
                Log(2) << "productRow: " << name << ": release version '" << versionText << "': " << e.message();
                return;
            }
            const bool isInstalled = installed && *version == *installed;
            if (isInstalled) installedCodename = attributeOrEmpty(release, "codename");
            const std::string act = action;
            // The backend names the releases of a product that is not
            // installed "install": they are offered as upgrades are, or a
            // machine without products could install none.
            if (act == "upgrade" || act == "install") {
                flags |= SUMMARY_INSTALL_UPGRADE;
                offer(upgrade, *version, release);
            }
            if (act == "update") {
                flags |= SUMMARY_UPDATE;
                if (isInstalled)
                    componentUpdates = true;
                else
                    offer(update, *version, release);
            }
            if ((act == "update" || act == "up2date") && isInstalled) {
                if (positiveNumber(attributeOrEmpty(release, "num_of_not_installed_components")))
                    flags |= SUMMARY_ADD_COMPONENTS;
                if (attributeIsTrue(release, "uninstall_support")) flags |= SUMMARY_REMOVE_COMPONENTS;
            }
        }
    }

    const std::string nameHtml = escapeTemplateValue(name);
    rows += "<tr>\n          <th><div style=\"background-image: url('";
    rows += installed ? "/get_enabled_product_icon?prod_id=" : "/get_disabled_product_icon?prod_id=";
    // Percent-encoded: the id stays one query value, and no quote of it can
    // end the style's url().
    rows += escapeTemplateValue(percentEncode(id)) + "');\" ";
    if (installed) {
        rows += "class=\"product\">" + nameHtml;
        if (!installedCodename.empty()) rows += " " + escapeTemplateValue(installedCodename);
        rows += " <span>" + msg(msgkey::web_product_version) + " " + escapeTemplateValue(current) + "</span>";
    } else {
        rows += "class=\"product disabled\">" + nameHtml + " <span class=\"status\">" +
                msg(msgkey::web_product_not_installed) + "</span>";
    }
    rows += "</div></th>\n          <td>";
    if (upgrade.version || update.version) {
        rows += "<span class=\"note\">" + msg(msgkey::web_product_upgrade_avail) + "</span>";
        if (upgrade.version) rows += candidateText(name, upgrade);
        if (update.version) {
            if (upgrade.version) rows += "<br />";
            rows += candidateText(name, update);
        }
    }
    if (componentUpdates) {
        if (upgrade.version || update.version) rows += "<br />";
        rows += "<span class=\"note\">" + msg(msgkey::web_product_update_avail) + "</span>";
    }
    if (!installed && webAddress(site))
        rows += std::string(upgrade.version || update.version ? " " : "") + "<a href=\"" + escapeAttribute(site) + "\" target=\"_blank\">" + msg(msgkey::web_product_details) +
                "</a>";
    rows += "</td>\n        </tr>";
}

void appendAutoRefreshNote(std::string& html) {
    html += "<p style=\"text-align: center;\">" + msg(msgkey::web_selfupgrade_autorefresh1) + "<a href=\"/?locale=" +
            escapeTemplateValue(Messages().getLocale()) + "\">" + msg(msgkey::web_selfupgrade_autorefresh2) + "</a>" +
            msg(msgkey::web_selfupgrade_autorefresh3) + "</p>\n";
}

std::string releasesListRequest() {
    TiXmlDocument doc;
    TiXmlElement* command = newRequestDocument(doc)->FirstChildElement("command");
    command->SetAttribute("value", "get_releases_list");
    command->SetAttribute("session_id", currentSessionId());
    return requestText(doc);
}

// One operation item: its link and link end while allowed, else " disabled".
void setOperation(TemplateVars& vars, bool allowed, const char* link, const char* linkEnd, const char* status,
                  const char* href) {
    vars[link] = allowed ? std::string("<a href=\"") + href + "\">" : "";
    vars[linkEnd] = allowed ? "</a>" : "";
    vars[status] = allowed ? "" : " disabled";
}

}  // namespace

void productRows(const TiXmlElement* products, std::string& rows, int& flags) {
    if (products == nullptr) return;
    for (const TiXmlElement* p = products->FirstChildElement("product"); p != nullptr;
         p = p->NextSiblingElement("product"))
        productRow(p, rows, flags);
}

void handleSummary(handler_arg* arg) {
    if (replyContinue(arg)) return;
    if (!checkAccess(arg)) return;
    TemplateVars vars;
    std::vector<std::string> warnings;
    std::vector<PageWarning> messages;
    std::string errorText, status;
    TiXmlDocument doc;
    const TiXmlElement* data = nullptr;
    try {
        data = processPage(arg, doc, releasesListRequest(), status, warnings);
    } catch (const error& e) {
        errorText = e.message();
    }
    const bool selfUpgrade = status == "prepare_self_upgrade" || status == "start_self_upgrade";
    if (selfUpgrade) {
        std::string notice = "<h2 style=\"margin-top: 10%; margin-bottom: 10%; text-align: center;\">";
        notice += status == "prepare_self_upgrade" ? msg(msgkey::web_selfupgrade_prepare)
                                                   : msg(msgkey::web_selfupgrade_ready);
        notice += "</h2>";
        appendAutoRefreshNote(notice);
        messages.push_back(PageWarning::html(notice));
        vars["meta_refresh"] = "<meta http-equiv=\"refresh\" content=\"5; url='/summary.html?locale=" +
                               escapeTemplateValue(Messages().getLocale()) + "'\" />";
    } else {
        vars["meta_refresh"] = "";
    }
    if (status == "redirect" || status == "bad_page") return;
    setCommonTemplateVars(vars);
    for (const std::string& w : warnings) messages.emplace_back(w);

    int flags = 0;
    std::string rows;
    if (!selfUpgrade && errorText.empty()) {
        const TiXmlElement* products = data;
        while (products != nullptr && products->ValueStr() != "products") products = products->NextSiblingElement();
        productRows(products, rows, flags);
        if (!rows.empty()) {
            vars["web_products_summary"] = msg(msgkey::web_products_summary);
        } else {
            std::ostringstream os;
            os << *Opsys();
            std::string text;
            try {
                text = (boost::format(msg(msgkey::web_releases_no_avail)) % escapeTemplateValue(os.str())).str();
            } catch (const boost::io::format_error&) {
                text = msg(msgkey::web_releases_no_avail);
            }
            messages.push_back(PageWarning::html(text));
        }
    }
    if (rows.empty()) vars["web_products_summary"] = "";
    setOperation(vars, flags & SUMMARY_INSTALL_UPGRADE, "iu_product_link", "iu_operation_link_end",
                 "iu_operation_status", "iup.html");
    setOperation(vars, flags & (SUMMARY_ADD_COMPONENTS | SUMMARY_REMOVE_COMPONENTS), "a_component_link",
                 "ac_operation_link_end", "ac_operation_status", "add_components.html");
    setOperation(vars, flags & SUMMARY_UPDATE, "u_component_link", "uc_operation_link_end", "uc_operation_status",
                 "update_components.html");
    const bool removable = flags & SUMMARY_REMOVE_COMPONENTS;
    vars["web_add_remove_components"] =
        removable ? msg(msgkey::web_add_remove_components) : msg(msgkey::web_add_components);
    vars["web_add_remove_components_rem"] =
        removable ? msg(msgkey::web_add_remove_components_rem) : msg(msgkey::web_add_components_rem);
    vars["products_summary"] = rows;
    renderMessages(vars, messages, errorText);
    replyHtmlHead(arg);
    send_html_chunk(arg, webtmpl::summary, vars);
    replyEnd(arg);
}

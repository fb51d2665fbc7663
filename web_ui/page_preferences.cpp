// The preferences page (see page_preferences.h): the form read from the
// backend's answer, the template's variables, and the form post turned
// into a set_preferences request.
#include "web_ui/page_preferences.h"

#include <vector>

#include <tinyxml.h>

#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "web_ui/backend.h"
#include "web_ui/elements.h"
#include "web_ui/gate.h"
#include "web_ui/page_icons.h"
#include "web_ui/replies.h"
#include "web_ui/sessions.h"
#include "web_ui/templates.h"
#include "web_ui/web_data.h"

namespace {

// The field's error block from its first `error` child; true when it has
// none.
bool formErrorDescription(const TiXmlElement* field, std::string& block, PreferencesForm& form) {
    const TiXmlElement* e = field->FirstChildElement("error");
    if (e == nullptr) return true;
    const std::string text = firstText(e);
    if (!text.empty()) block = "<div class=\"form-error-description\">" + escapeTemplateValue(text) + "</div>\n";
    form.valid = false;
    return false;
}

void setIfPresent(const TiXmlElement* e, const char* name, std::string& value) {
    const char* v = e->Attribute(name);
    if (v != nullptr) value = v;
}

// A form variable of the POST body, at most 1023 bytes; empty when absent.
std::string formVar(handler_arg* arg, const char* name) {
    return formValue(arg, name, 1024);
}

std::string handlePreferencesPost(handler_arg* arg) {
    PreferencesForm form;
    form.sourceType = sourceTypeFromForm(formVar(arg, "srctype"));
    form.mirrorUrl = trim(formVar(arg, "mirror_url"));
    form.sourcePath = trim(formVar(arg, "source_path"));
    form.targetPath = trim(formVar(arg, "target_path"));
    form.useProxy = formVar(arg, "use_proxy") == "true";
    form.proxyAuth = formVar(arg, "proxy_auth") == "true";
    form.proxyHost = trim(formVar(arg, "proxy_host"));
    form.proxyPort = formVar(arg, "proxy_port");
    form.proxyUser = formVar(arg, "proxy_user");
    form.proxyPassword = formVar(arg, "proxy_pwd");
    const std::string locale = formVar(arg, "login_locale");
    if (!locale.empty() && before_first_dot(locale) != before_first_dot(Messages().getLocale()))
        sendSetLocale(locale.c_str());
    std::string request = setPreferencesRequest(form);
    std::fill(form.proxyPassword.begin(), form.proxyPassword.end(), '\0');
    std::string answer = backendRequest(request);
    std::fill(request.begin(), request.end(), '\0');
    // A saved source may bring another catalog with other icons.
    clearProductIconCache();
    return answer;
}

const char* statusClass(bool valid) {
    return valid ? "label" : "label form-error";
}

void setFormVars(TemplateVars& vars, const PreferencesForm& form) {
    vars["source_type_official_selected"] = form.sourceType == 0 ? "selected" : "";
    vars["source_type_mirror_selected"] = form.sourceType == 1 ? "selected" : "";
    vars["source_type_local_selected"] = form.sourceType == 2 ? "selected" : "";
    // What a post carries while the select is disabled (a disabled control
    // is not sent): the type this page shows.
    vars["source_type_value"] = form.sourceType == 1 ? "mirror" : form.sourceType == 2 ? "local" : "official";
    vars["show_validation_warning"] = form.valid ? "no" : "yes";
    vars["source_controls_disabled"] = form.sourceLocked ? "disabled" : "";
    vars["mirror_url"] = escapeTemplateValue(form.mirrorUrl);
    vars["source_path"] = escapeTemplateValue(form.sourcePath);
    vars["target_path"] = escapeTemplateValue(form.targetPath);
    vars["proxy_host"] = escapeTemplateValue(form.proxyHost);
    vars["proxy_port"] = escapeTemplateValue(form.proxyPort);
    vars["proxy_user"] = escapeTemplateValue(form.proxyUser);
    vars["proxy_password_set"] = form.proxyPasswordSet ? "yes" : "";
    vars["mirror_url_status"] = statusClass(form.mirrorValid);
    vars["source_path_status"] = statusClass(form.sourcePathValid);
    vars["target_path_status"] = statusClass(form.targetPathValid);
    vars["proxy_status"] = statusClass(form.proxyValid);
    vars["proxy_auth_status"] = statusClass(form.proxyAuthValid);
    vars["mirror_url_errmsg"] = form.mirrorValid ? "" : form.mirrorError;
    vars["source_path_errmsg"] = form.sourcePathValid ? "" : form.sourcePathError;
    vars["target_path_errmsg"] = form.targetPathValid ? "" : form.targetPathError;
    vars["proxy_errmsg"] = form.proxyValid ? "" : form.proxyError;
    vars["proxy_auth_errmsg"] = form.proxyAuthValid ? "" : form.proxyAuthError;
    vars["use_proxy"] = form.useProxy ? "checked" : "";
    vars["proxy_auth"] = form.proxyAuth ? "checked" : "";
}

}  // namespace

int sourceTypeFromForm(const std::string& value) {
    if (value == "mirror") return 1;
    if (value == "local") return 2;
    return 0;
}

void readPreferences(const TiXmlElement* preferences, PreferencesForm& form) {
    for (const TiXmlElement* e = preferences->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        if (e->ValueStr() == "source") {
            const char* type = e->Attribute("type");
            if (type == nullptr) continue;
            const std::string t = type;
            if (t == "orvik") form.sourceType = 0;
            else if (t == "mirror") form.sourceType = 1;
            else if (t == "local") form.sourceType = 2;
            form.sourceLocked = to_bool(e->Attribute("locked"));
            for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
                if (c->ValueStr() == "mirror") {
                    setIfPresent(c, "src", form.mirrorUrl);
                    form.mirrorValid = formErrorDescription(c, form.mirrorError, form);
                } else if (c->ValueStr() == "source") {
                    setIfPresent(c, "path", form.sourcePath);
                    form.sourcePathValid = formErrorDescription(c, form.sourcePathError, form);
                } else if (c->ValueStr() == "target") {
                    setIfPresent(c, "path", form.targetPath);
                    form.targetPathValid = formErrorDescription(c, form.targetPathError, form);
                }
            }
        } else if (e->ValueStr() == "proxy") {
            if (e->Attribute("use") != nullptr) form.useProxy = attributeIsTrue(e, "use");
            setIfPresent(e, "host", form.proxyHost);
            setIfPresent(e, "port", form.proxyPort);
            const TiXmlElement* auth = e->FirstChildElement("auth");
            if (auth != nullptr) {
                if (auth->Attribute("use") != nullptr) form.proxyAuth = attributeIsTrue(auth, "use");
                setIfPresent(auth, "user", form.proxyUser);
                form.proxyPasswordSet = attributeIsTrue(auth, "password_set");
                form.proxyAuthValid = formErrorDescription(auth, form.proxyAuthError, form);
            }
            form.proxyValid = formErrorDescription(e, form.proxyError, form);
        }
    }
}

std::string setPreferencesRequest(const PreferencesForm& form) {
    TiXmlDocument doc;
    TiXmlElement* request = newRequestDocument(doc);
    request->FirstChildElement("command")->SetAttribute("value", "set_preferences");
    TiXmlElement* prefs = new TiXmlElement("preferences");
    request->LinkEndChild(prefs);

    TiXmlElement* source = new TiXmlElement("source");
    source->SetAttribute("type", form.sourceType == 0 ? "orvik" : form.sourceType == 1 ? "mirror" : "local");
    TiXmlElement* mirror = new TiXmlElement("mirror");
    mirror->SetAttribute("src", form.mirrorUrl);
    source->LinkEndChild(mirror);
    TiXmlElement* local = new TiXmlElement("source");
    local->SetAttribute("path", form.sourcePath);
    source->LinkEndChild(local);
    TiXmlElement* target = new TiXmlElement("target");
    target->SetAttribute("path", form.targetPath);
    source->LinkEndChild(target);
    prefs->LinkEndChild(source);

    TiXmlElement* proxy = new TiXmlElement("proxy");
    proxy->SetAttribute("use", form.useProxy ? "true" : "false");
    proxy->SetAttribute("host", form.proxyHost);
    proxy->SetAttribute("port", form.proxyPort);
    TiXmlElement* auth = new TiXmlElement("auth");
    auth->SetAttribute("use", form.proxyAuth ? "true" : "false");
    auth->SetAttribute("user", form.proxyUser);
    auth->SetAttribute("password", form.proxyPassword);
    proxy->LinkEndChild(auth);
    prefs->LinkEndChild(proxy);
    return requestText(doc);
}

void handlePreferences(handler_arg* arg) {
    if (replyContinue(arg)) return;
    if (!checkAccess(arg)) return;
    PreferencesForm form;
    TiXmlDocument doc;
    PageAnswer a;
    if (!askPage(arg, doc, "get_preferences", a, handlePreferencesPost)) return;
    TemplateVars vars;
    setCommonTemplateVars(vars);
    const TiXmlElement* prefs = firstElementAmong(a.data, "preferences");
    if (prefs != nullptr) readPreferences(prefs, form);
    setFormVars(vars, form);
    vars["submit_disabled"] = prefs != nullptr ? "" : "disabled";
    languageSelector(vars["language_selector"], false);
    vars["csrf_token"] = getCsrfToken();
    renderMessages(vars, std::vector<PageWarning>(a.warnings.begin(), a.warnings.end()), a.errorText);
    // The page holds the settings: no cache may keep a copy.
    replyHtmlHead(arg);
    send_html_chunk(arg, webtmpl::preferences, vars);
    replyEnd(arg);
}

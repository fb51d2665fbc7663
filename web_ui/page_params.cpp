// "/cp.html" (see page_params.h): the settings tree of the answer rendered
// in one walk, and the set_component_params request built from the form.
//
// Every setting is posted under "<product>_<setting>", and each product's
// hidden "<product>_parameters" field lists the ids the page rendered, so
// the request names exactly the settings the user saw (a cleared check box
// or a disabled control posts nothing and is sent empty).
//
// The generated script keeps its handlers in the object cdParamHandlers,
// keyed by the control's element id as a string literal: catalog ids with
// "-", "." or a blank are not script names, and one such id must not break
// the other settings' checks. The functions they call are in js/gui.js.
#include "web_ui/page_params.h"

#include <tinyxml.h>

#include <vector>

#include "common/base/Messages.h"
#include "common/base/Regexp.h"
#include "common/base/error.h"
#include "web_ui/backend.h"
#include "web_ui/elements.h"
#include "web_ui/gate.h"
#include "web_ui/replies.h"
#include "web_ui/sessions.h"
#include "web_ui/web_data.h"

namespace {

// An id as one word of a list that split_quoted reads back, followed by a
// blank: quoted when it holds a blank or a quote.
std::string listWord(const std::string& id) {
    // A plain id such as port becomes port and a blank. An empty id must be quoted too, or it
    // would vanish between two blanks and the list would lose an entry.
    if (id.find_first_of(" \t\n\r\f\v\"'\\") == std::string::npos && !id.empty()) return id + " ";
    std::string out = "\"";
    for (char ch : id) {
        // Quotes and backslashes get a backslash in front, so an id a"b is written as "a\"b" and
        // its inner quote does not end the word.
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "\" ";
}

// The types that share the plain text box in setting(). The comparison is exact, and a type that
// neither this list nor a branch of setting() knows gets no control.
bool isTextKind(const std::string& type) {
    static const char* const kinds[] = {"integer",     "string",    "float", "email",
                                        "domain-name", "host-name", "path",  "url"};
    for (const char* k : kinds)
        if (type == k) return true;
    return false;
}

// The ids of the settings directly in a settings element, groups walked in
// place (not those nested under a setting).
void directSettingIds(const TiXmlElement* settings, std::vector<std::string>& ids) {
    // Collects ids in document order and goes down into groups only. A setting that depends on
    // another dependent is left to that one's own handler, so each check box governs just its
    // direct dependents.
    for (const TiXmlElement* c = settings->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
        if (c->ValueStr() == "group") {
            directSettingIds(c, ids);
        } else if (c->ValueStr() == "setting" && c->Attribute("id") != nullptr) {
            ids.push_back(c->Attribute("id"));
        }
    }
}

// One product's part of the page.
class ProductRenderer {
public:
    ProductRenderer(const std::string& product, TemplateVars& vars) : product_(product), vars_(vars) {}

    // Appends the markup of each setting below the element to out. Groups add no markup of their
    // own, and other elements are passed over. It is mutually recursive with setting(), which
    // comes back here for the settings under a check box or a choice.
    void settings(const TiXmlElement* settings, std::string& out) {
        for (const TiXmlElement* c = settings->FirstChildElement(); c != nullptr;
             c = c->NextSiblingElement()) {
            if (c->ValueStr() == "group")
                this->settings(c, out);
            else if (c->ValueStr() == "setting")
                setting(c, out);
        }
    }

    // The ids of the rendered settings, each followed by a blank.
    const std::string& parameterList() const { return list_; }

private:
    // The one place that forms the posted name: product db and setting port give db_port.
    // postComponentParams builds the same name by hand, so the two must change together.
    std::string fieldName(const std::string& id) const { return product_ + "_" + id; }

    // Writes one setting: its row, then its error text, then whatever depends on it. A setting
    // without an id or a type is dropped before it reaches the parameter list.
    void setting(const TiXmlElement* s, std::string& out) {
        const char* idAttr = s->Attribute("id");
        const char* typeAttr = s->Attribute("type");
        if (idAttr == nullptr || typeAttr == nullptr) return;
        const std::string id = idAttr, type = typeAttr, value = attributeOrEmpty(s, "value");
        // Escaped here for use in attributes. The browser undoes the escaping, so the form posts
        // the raw name that postComponentParams looks up.
        const std::string field = escapeAttribute(fieldName(id));
        std::string label = firstText(s->FirstChildElement("name"));
        // The id stands in only when the name element is absent. A name element that is present
        // but empty does not bring the id back.
        if (s->FirstChildElement("name") == nullptr) label = id;
        const std::string errorText = firstText(s->FirstChildElement("error"));

        // Static text has no control to post, so it returns before the id joins the parameter
        // list. Otherwise the post would send an empty value for it.
        if (type == "static-text") {
            out += "<div class=\"label\"><span class=\"field-name\">" + escapeTemplateValue(label) +
                   "</span><span class=\"field-value\"><span class=\"param\">" + escapeTemplateValue(value) +
                   "</span></span></div>\n";
            return;
        }
        // Nested settings add themselves through the same member when their turn comes, so the
        // list follows the order of the walk, with a parent ahead of its dependents.
        list_ += listWord(id);
        if (type == "hidden") {
            out +=
                "<input type=\"hidden\" name=\"" + field + "\" value=\"" + escapeAttribute(value) + "\"/>\n";
            return;
        }
        // control goes inside this setting's own row, while after collects the rows of nested
        // settings, which must follow the closed row and not sit inside it.
        std::string control, after;
        if (isTextKind(type)) {
            control = "<input class=\"input-text\" type=\"text\" name=\"" + field + "\" id=\"" + field +
                      "\" value=\"" + escapeAttribute(value) + "\"/>";
        } else if (type == "password") {
            // A stored secret stays in the backend: the field starts empty, and
            // posted empty it keeps the stored value.
            control = "<input class=\"input-text\" type=\"password\" name=\"" + field + "\" id=\"" + field +
                      "\" value=\"\" autocomplete=\"new-password\"/>";
            // The note appears when the backend marks a value as set or sends one. The value
            // itself is not written into the page.
            if (attributeIsTrue(s, "value_set") || !value.empty())
                control += " <span class=\"note\">" +
                           escapeTemplateValue(Messages().getMessage("web_password_keep")) + "</span>";
        } else if (type == "boolean") {
            const TiXmlElement* dependents = s->FirstChildElement("settings");
            // The box is ticked only for the exact value "true". The click handler is attached
            // only when there are dependents, since checkBoxDependents registers a handler for
            // just those boxes.
            control = "<input class=\"chbox\" type=\"checkbox\" name=\"" + field + "\" id=\"" + field +
                      "\" value=\"true\"" + (value == "true" ? " checked=\"checked\"" : "") +
                      (dependents != nullptr ? " onclick=\"cdParamClick(this)\"" : "") + "/>";
            if (dependents != nullptr) checkBoxDependents(id, dependents, after);
        } else if (type == "enum") {
            if (!dropDown(s, id, value, control, after)) return;
        } else {
            return;
        }
        out += std::string("<div class=\"label") + (errorText.empty() ? "" : " form-error") +
               "\"><span class=\"field-name\">" + escapeTemplateValue(label) +
               "</span><span class=\"field-value\">" + control + "</span></div>\n";
        if (!errorText.empty())
            out += "<div class=\"form-error-description\">" + escapeTemplateValue(errorText) + "</div>\n";
        out += after;
    }

    // The dependents in place after the check box, and its handler: they are
    // enabled while the box is ticked.
    void checkBoxDependents(const std::string& id, const TiXmlElement* dependents, std::string& out) {
        // Renders the dependents first, so the script lines of nested controls are stored ahead of
        // this box's own, and the initial checks run from the inside out.
        settings(dependents, out);
        std::vector<std::string> ids;
        directSettingIds(dependents, ids);
        std::string list;
        for (const std::string& d : ids) list += (list.empty() ? "" : ", ") + scriptString(fieldName(d));
        // The key is the raw field name as a script literal, not the attribute-escaped one,
        // because getElementById compares with the id after the browser has decoded it.
        const std::string key = scriptString(fieldName(id));
        vars_["checking_code"] += "cdParamHandlers[" + key +
                                  "] = function (control) { cdParamEnable(control.checked, [" + list +
                                  "]); };\n";
        // Queues one call of the click function for this box, so its dependents can match the box
        // as rendered and not only after the first click.
        vars_["initial_recheck_code"] += "cdParamClick(document.getElementById(" + key + "));\n";
    }

    // The drop-down list and the blocks of its choices' settings; false when a
    // choice has no id (the control is then left out).
    bool dropDown(const TiXmlElement* s, const std::string& id, const std::string& value,
                  std::string& control, std::string& out) {
        // All choices are checked before anything is written. Failing halfway would leave nested
        // settings in the parameter list and script lines for a control that is not on the page.
        for (const TiXmlElement* c = s->FirstChildElement("choice"); c != nullptr;
             c = c->NextSiblingElement("choice"))
            if (c->Attribute("id") == nullptr) return false;
        const std::string field = escapeAttribute(fieldName(id));
        control = "<select name=\"" + field + "\" id=\"" + field +
                  "\" onclick=\"cdParamClick(this)\" onchange=\"cdParamClick(this)\">";
        std::string blocks;
        for (const TiXmlElement* c = s->FirstChildElement("choice"); c != nullptr;
             c = c->NextSiblingElement("choice")) {
            const std::string choice = c->Attribute("id");
            // If no choice id equals the stored value, no option is marked as selected and the
            // browser decides what it shows.
            control += "<option value=\"" + escapeAttribute(choice) + "\"" +
                       (choice == value ? " selected" : "") + ">" +
                       escapeTemplateValue(firstText(c->FirstChildElement("name"))) + "</option>";
            const TiXmlElement* choiceSettings = c->FirstChildElement("settings");
            // A choice without settings is still offered as an option, but has no block to show.
            if (choiceSettings == nullptr) continue;
            // For product db, setting mode and choice fast the block's id is db_mode_fast. The
            // same raw text goes into the script pair below and, escaped, into the div, so the
            // script can find the element.
            const std::string block = fieldName(id) + "_" + choice;
            // Each block starts hidden, and the handler gets the pairs of choice and block id to
            // decide which one is shown. Settings in hidden blocks are rendered and listed like
            // the others, so they are posted too.
            out += "<div id=\"" + escapeAttribute(block) + "\" style=\"display:none\">\n";
            settings(choiceSettings, out);
            out += "</div>\n";
            blocks += std::string(blocks.empty() ? "" : ", ") + "[" + scriptString(choice) + ", " +
                      scriptString(block) + "]";
        }
        control += "</select>";
        const std::string key = scriptString(fieldName(id));
        // A handler is registered even when no choice has settings, with an empty body, because
        // the select element and the initial check call cdParamClick for this control in either
        // case.
        vars_["checking_code"] +=
            "cdParamHandlers[" + key + "] = function (control) {" +
            (blocks.empty() ? std::string() : " cdParamShowChoice(control, [" + blocks + "]);") + " };\n";
        vars_["initial_recheck_code"] += "cdParamClick(document.getElementById(" + key + "));\n";
        return true;
    }

    // Prefix of the field names, kept raw. Escaping is done where a name is written out.
    const std::string product_;
    // The page's variables, shared by the renderers of all products. Script text is only appended
    // to them, and they must outlive the renderer.
    TemplateVars& vars_;
    // Complete only after the last call of settings(), so it must be read after the whole product
    // has been walked.
    std::string list_;
};

// Appends one product to the page variables: heading, own settings, then a fieldset for each
// component. A product without an id is skipped, since its fields could not be named.
void renderProduct(const TiXmlElement* product, TemplateVars& vars) {
    const char* id = product->Attribute("id");
    if (id == nullptr) return;
    std::string& out = vars["components_settings"];
    out += "<h3>" + escapeTemplateValue(attributeOrEmpty(product, "name")) + "</h3>\n";
    // postComponentParams splits this list to learn which products to read back. It is quoted as a
    // list word first and escaped for the attribute second, so that the browser's decoding
    // restores the quoted word.
    vars["product_list"] += escapeAttribute(listWord(id));
    // One renderer serves the product's own settings and those of its components, so a single
    // parameter list covers both. Field names carry no component id.
    ProductRenderer r(id, vars);
    if (const TiXmlElement* own = product->FirstChildElement("settings")) {
        out += "<fieldset class=\"no-legend\">\n";
        r.settings(own, out);
        out += "</fieldset>\n";
    }
    if (const TiXmlElement* components = product->FirstChildElement("components")) {
        for (const TiXmlElement* c = components->FirstChildElement("component"); c != nullptr;
             c = c->NextSiblingElement("component")) {
            const TiXmlElement* settings = c->FirstChildElement("settings");
            // A component with nothing to set gets no fieldset, so the page shows no empty frame
            // for it.
            if (c->Attribute("id") == nullptr || settings == nullptr) continue;
            std::string legend = attributeOrEmpty(c, "description");
            if (legend.empty()) legend = c->Attribute("id");
            out += "<fieldset><legend>" + escapeTemplateValue(legend) + "</legend>\n";
            r.settings(settings, out);
            out += "</fieldset>\n";
        }
    }
    // Written last because the list grows during the walk above. Product db gets the hidden field
    // db_parameters.
    vars["parameter_lists"] += "<input type=\"hidden\" name=\"" +
                               escapeAttribute(std::string(id) + "_parameters") + "\" value=\"" +
                               escapeAttribute(r.parameterList()) + "\"/>\n";
}

// Rebuilds the request from the lists the page posted: product_list names the products, and each
// product's own list names its settings. Component grouping is not kept, so all settings of a
// product go into one settings element.
std::string postComponentParams(handler_arg* arg) {
    TiXmlDocument doc;
    TiXmlElement* request = newRequestDocument(doc);
    request->FirstChildElement("command")->SetAttribute("value", "set_component_params");
    TiXmlElement* products = request->LinkEndChild(new TiXmlElement("products"))->ToElement();
    std::string productList;
    formField(arg, "product_list", 1024, productList);
    // split_quoted reverses listWord, so an id with a blank comes back as one word and not as two
    // products.
    for (const std::string& id : split_quoted(productList)) {
        TiXmlElement* product = products->LinkEndChild(new TiXmlElement("product"))->ToElement();
        product->SetAttribute("id", id);
        std::string parameterList;
        formField(arg, (id + "_parameters").c_str(), 2046, parameterList);
        TiXmlElement* settings = product->LinkEndChild(new TiXmlElement("settings"))->ToElement();
        for (const std::string& setting : split_quoted(parameterList)) {
            std::string value;
            // value is fresh for each setting, so a field the browser did not post cannot inherit
            // the text of the one before it.
            formField(arg, (id + "_" + setting).c_str(), 2046, value);
            TiXmlElement* e = settings->LinkEndChild(new TiXmlElement("setting"))->ToElement();
            e->SetAttribute("id", setting);
            e->SetAttribute("value", value);
        }
    }
    return backendRequest(requestText(doc));
}

}  // namespace

// Renders the first products element among data and its following siblings and ignores later ones.
// Without one it returns true and adds nothing. False means a product had no name attribute; vars
// may then already hold earlier products, so the caller must not send the page from them.
bool renderComponentParams(const TiXmlElement* data, TemplateVars& vars) {
    for (; data != nullptr; data = data->NextSiblingElement()) {
        if (data->ValueStr() != "products") continue;
        for (const TiXmlElement* p = data->FirstChildElement("product"); p != nullptr;
             p = p->NextSiblingElement("product")) {
            if (p->Attribute("name") == nullptr) return false;
            renderProduct(p, vars);
        }
        break;
    }
    return true;
}

// Serves both the display and the post of the form: askPage is given the query command and the
// function that sends a posted form. The variables are then filled and the template sent as one
// chunk.
void handleComponentParams(handler_arg* arg) {
    if (replyContinue(arg)) return;
    if (!checkAccess(arg)) return;
    TiXmlDocument doc;
    PageAnswer a;
    if (!askPage(arg, doc, "get_components_settings", a, postComponentParams)) return;
    TemplateVars vars;
    setCommonTemplateVars(vars);
    // Indexing creates each entry with an empty text, so they exist even when the answer holds no
    // products or did not arrive.
    for (const char* name : {"components_settings", "product_list", "parameter_lists", "checking_code",
                             "initial_recheck_code", "web_params_caption", "web_params_note", "allow_submit"})
        vars[name];
    // This check has to stay ahead of replyHtmlHead: the error page is a whole reply of its own
    // and cannot follow a head already sent.
    if (a.data != nullptr && !renderComponentParams(a.data, vars)) {
        replyErrorPage(arg, Messages().getMessage("web_err_pl_responce_no_prodname"));
        return;
    }
    if (a.answered) {
        vars["web_params_caption"] = escapeTemplateValue(Messages().getMessage("web_components_params"));
        vars["web_params_note"] = escapeTemplateValue(Messages().getMessage("web_params_note"));
    } else {
        // Without an answer there are no settings to send, so allow_submit carries "disabled" and
        // the caption and note stay empty.
        vars["allow_submit"] = "disabled";
    }
    // The token goes into the form because the gate refuses a post that lacks it.
    vars["csrf_token"] = getCsrfToken();
    renderMessages(vars, std::vector<PageWarning>(a.warnings.begin(), a.warnings.end()), a.errorText);
    replyHtmlHead(arg);
    send_html_chunk(arg, webtmpl::cp, vars);
    replyEnd(arg);
}

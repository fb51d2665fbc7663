// The component selection pages (see page_components.h): the products
// configuration text that hands the tree to the page script, the
// dependency warnings and the old-patch question of an answer, and the
// component_selection request built from the posted hidden fields.
#include "web_ui/page_components.h"

#include <tinyxml.h>

#include <string>
#include <vector>

#include "common/base/Messages.h"
#include "common/base/Regexp.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "web_ui/backend.h"
#include "web_ui/elements.h"
#include "web_ui/gate.h"
#include "web_ui/replies.h"
#include "web_ui/sessions.h"
#include "web_ui/templates.h"
#include "web_ui/web_data.h"

namespace {

// Turns the backend's component tree into script text and template variables, and the posted
// fields back into a component_selection request. The page functions at the end differ only in the
// mode they pass to handleComponents, which picks a row of `modes`, runs processPage with
// handleComponentsPost as the post builder and renders the result. When no usable answer came, the
// page is still rendered, with the error text and the submit disabled.
const std::string& text(const char* key) {
    return Messages().getMessage(key);
}

// Yields a bare script literal, so "yes", "1" and a missing attribute all come out as false.
const char* boolWord(const TiXmlElement* e, const char* name) {
    return attributeIsTrue(e, name) ? "true" : "false";
}

std::string quoted(const TiXmlElement* e, const char* name) {
    return js_quote(attributeOrEmpty(e, name));
}

// Declared ahead because appendItem and appendItems call each other, one level deeper for each
// nested group.
void appendItems(std::string& out, const TiXmlElement* parent);

// One entry of a components array; false for an element that is none.
bool appendItem(std::string& out, const TiXmlElement* e) {
    const std::string& kind = e->ValueStr();
    if (kind == "component") {
        out += "{ type: 'component', id: " + quoted(e, "id") + ", name: " + quoted(e, "description") +
               ", action: " + quoted(e, "action") + ", installed: " + boolWord(e, "installed") +
               ", required: " + boolWord(e, "required") + ", uninstallSupport: " + boolWord(e, "uninstall_support") +
               ", markedForInstall: " + boolWord(e, "markedForInstall") +
               ", markedForRemove: " + boolWord(e, "markedForRemove") + " }";
        return true;
    }
    if (kind == "group") {
        // A group's id is its `name` attribute, while a component's is its `id`; both show
        // `description` as the name.
        out += "{ type: 'group', id: " + quoted(e, "name") + ", name: " + quoted(e, "description") +
               ", components: [\n";
    } else if (kind == "alternative_components") {
        out += "{ type: 'radiogroup', id: " + quoted(e, "name") + ", name: " + quoted(e, "description") +
               ", selected: " + boolWord(e, "selected") + ", components: [\n";
    } else {
        // Nothing has been added to out at this point, so the caller can pass over the element.
        return false;
    }
    appendItems(out, e);
    out += "\n] }";
    return true;
}

// The entries of parent's element children, joined by "," and a newline.
void appendItems(std::string& out, const TiXmlElement* parent) {
    bool first = true;
    for (const TiXmlElement* c = parent->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
        // Each entry is built apart, so that a skipped element leaves no stray comma: component,
        // unknown element, component gives two entries with one comma between them.
        std::string item;
        if (!appendItem(item, c)) continue;
        if (!first) out += ",\n";
        out += item;
        first = false;
    }
}


// The four lists of a dependencies_info element, each set only when it has
// entries, and show_dependencies_warning with them.
void dependencyWarnings(TemplateVars& vars, const TiXmlElement* info) {
    static const struct {
        const char* type;
        const char* variable;
    } lists[] = {
        {"install", "dependencies_also_add_list"},
        {"remove", "dependencies_also_remove_list"},
        {"denied-remove", "dependencies_denied_remove_list"},
        {"conflict", "dependencies_conflict_list"},
    };
    // One pass over the components for each list, which keeps the answer's order: "install"
    // entries A and B give "A, B". A component of a type not in the table is in no list.
    for (const auto& list : lists) {
        std::string joined;
        for (const TiXmlElement* c = info->FirstChildElement("component"); c != nullptr;
             c = c->NextSiblingElement("component")) {
            const std::string description = attributeOrEmpty(c, "description");
            // The warning names components by description alone, so one without a description is
            // left out.
            if (description.empty() || attributeOrEmpty(c, "type") != list.type) continue;
            if (!joined.empty()) joined += ", ";
            joined += description;
        }
        if (joined.empty()) continue;
        vars[list.variable] = escapeTemplateValue(joined);
        vars["show_dependencies_warning"] = "yes";
    }
}

// What differs between the uses of the page. intro, cancelText, cancelConfirm and caption are
// message keys looked up through text(); getCommand is the backend command, and the rest goes to
// the template as it stands.
struct ModeTexts {
    const char* intro;
    const char* backButton;
    const char* headerClass;
    const char* cancelText;
    const char* cancelConfirm;
    const char* showLegend;
    const char* updatesLegend;  // null: not set
    const char* updateMode;
    const char* updateByDefault;
    const char* caption;
    const char* getCommand;
};

// The mode number is the index, so a row's place has to match its COMPONENTS_ constant. The last
// two rows ask the backend the same question and differ in their texts, legend and update flags.
const ModeTexts modes[] = {
    {"web_short_or_intro", "inline", "install_upgrade_product", "web_cancel_installation", "web_iup_cancel_confirm",
     "yes", "yes", "false", "true", "web_components_intro", "get_components_list"},
    {"web_update_components_intro", "none", "update_components", "web_cancel_updating", "web_uc_cancel_confirm", "no",
     nullptr, "true", "true", "web_components_update", "get_components_for_update"},
    {"web_add_components_intro", "none", "add_remove_components", "web_cancel_modifying", "web_ac_cancel_confirm",
     "yes", nullptr, "false", "false", "web_components_add", "get_components_for_update"},
};

}  // namespace

// Walks first and its following siblings, so it has to be given the start of the data elements.
// With null, as after an error, the result is an empty object and the script still has a value to
// read.
std::string productsConfigText(const TiXmlElement* first) {
    std::string out = "{\n";
    // Kept outside both loops, so that the comma is right across several `products` elements too.
    bool firstProduct = true;
    for (const TiXmlElement* list = first; list != nullptr; list = list->NextSiblingElement()) {
        if (list->ValueStr() != "products") continue;
        for (const TiXmlElement* p = list->FirstChildElement("product"); p != nullptr;
             p = p->NextSiblingElement("product")) {
            if (!firstProduct) out += ",\n";
            firstProduct = false;
            out += quoted(p, "id") + ": {\nname: " + quoted(p, "name") + ",\nuninstall: " +
                   boolWord(p, "uninstall_support") + ",\ncomponents: [\n";
            bool firstItem = true;
            for (const TiXmlElement* c = p->FirstChildElement("components"); c != nullptr;
                 c = c->NextSiblingElement("components")) {
                std::string items;
                appendItems(items, c);
                // The `components` elements of one product are merged into one array; one that
                // yields no entries is skipped, as it would leave a doubled comma.
                if (items.empty()) continue;
                if (!firstItem) out += ",\n";
                out += items;
                firstItem = false;
            }
            out += "\n]\n}\n";
        }
    }
    return out + "}";
}

std::string handleComponentsPost(handler_arg* arg) {
    TiXmlDocument doc;
    TiXmlElement* request = newRequestDocument(doc);
    request->FirstChildElement("command")->SetAttribute("value", "component_selection");
    // The mark tells whether the question was put at all: without it no reinstall_old_patch
    // element is sent, and with it any reply but "true" goes out as "false".
    if (!formValue(arg, "force_old_patch_mark", 1024).empty()) {
        TiXmlElement* patch = request->LinkEndChild(new TiXmlElement("reinstall_old_patch"))->ToElement();
        patch->SetAttribute("confirm", formValue(arg, "force_old_patch", 1024) == "true" ? "true" : "false");
    }
    auto* products = new TiXmlElement("products");
    // The request takes ownership without copying, so products can still be filled below.
    request->LinkEndChild(products);
    for (const std::string& id : split_quoted(formValue(arg, "product_list", 1024))) {
        TiXmlElement* product = products->LinkEndChild(new TiXmlElement("product"))->ToElement();
        product->SetAttribute("id", id);
        TiXmlElement* components = product->LinkEndChild(new TiXmlElement("components"))->ToElement();
        // Field names are put together from the ids: product p1 in product_list leads to
        // p1_components, and component c1 found there to p1_c1, which holds its state.
        for (const std::string& c : split_quoted(formValue(arg, (id + "_components").c_str(), 2046))) {
            const std::string state = formValue(arg, (id + "_" + c).c_str(), 64);
            // A component without a posted state is left out of the request; its product stays in,
            // even with no components at all.
            if (state.empty()) continue;
            TiXmlElement* component = components->LinkEndChild(new TiXmlElement("component"))->ToElement();
            component->SetAttribute("id", c);
            component->SetAttribute("state", state);
        }
    }
    // An `error` raised here goes up through processPage to the catch in handleComponents.
    return backendRequest(requestText(doc));
}

void handleComponents(handler_arg* arg, int mode) {
    if (replyContinue(arg)) return;
    // Has to come before processPage: the form may be read only when the body has all arrived and
    // the CSRF token matched.
    if (!checkAccess(arg)) return;
    // A mode out of range falls back to the first row, which keeps the index inside the table.
    const ModeTexts& m = modes[mode >= COMPONENTS_SELECT && mode <= COMPONENTS_ADD ? mode : 0];

    TiXmlDocument doc;
    std::string status;
    std::vector<std::string> backendWarnings;
    std::string errorText;
    const TiXmlElement* data = nullptr;
    bool answered = true;
    try {
        data = processPage(arg, doc, commandRequest(m.getCommand), status, backendWarnings, handleComponentsPost);
    } catch (const error& e) {
        errorText = e.message();
        data = nullptr;
        answered = false;
    }
    // The status alone is not enough: a "bad_page" answer with a malformed warning raises before
    // the redirect is written, and returning then would leave the browser without a reply.
    if (answered && (status == "redirect" || status == "bad_page")) return;

    TemplateVars vars;
    setCommonTemplateVars(vars);
    if (status == "warning") {
        // Looked up by name, since data may point at a `warning` element that stands before it.
        if (const TiXmlElement* info = firstElementAmong(data, "dependencies_info")) dependencyWarnings(vars, info);
    }
    vars["select_components_intro"] = escapeTemplateValue(text(m.intro));
    vars["back_button_visibility"] = m.backButton;
    vars["header_class"] = m.headerClass;
    vars["web_cancel_something"] = escapeTemplateValue(text(m.cancelText));
    vars["cancel_confirm"] = escapeTemplateValue(text(m.cancelConfirm));
    vars["show_legend"] = m.showLegend;
    if (m.updatesLegend != nullptr) vars["show_legend_updates"] = m.updatesLegend;
    vars["var_products_config"] = productsConfigText(data);
    vars["var_updateComponentsMode"] = m.updateMode;
    vars["var_updateComponentsByDefault"] = m.updateByDefault;
    // Without an answer there is no tree to choose from, so the submit is disabled and the caption
    // left unset.
    if (!answered)
        vars["allow_submit"] = "disabled";
    else
        vars["web_components_caption"] = escapeTemplateValue(text(m.caption));
    const TiXmlElement* patch = firstElementAmong(data, "reinstall_old_patch");
    vars["show_unsafe_patch_confirm"] =
        patch != nullptr && to_bool(attributeOrEmpty(patch, "needs_confirm")) ? "yes" : "no";
    vars["csrf_token"] = escapeTemplateValue(getCsrfToken());
    std::vector<PageWarning> warnings(backendWarnings.begin(), backendWarnings.end());
    renderMessages(vars, warnings, errorText);
    replyHtmlHead(arg);
    send_html_chunk(arg, webtmpl::components, vars);
    replyEnd(arg);
}

void handleSelectComponentsPage(handler_arg* arg) {
    handleComponents(arg, COMPONENTS_SELECT);
}

// Gets the same component list as the add page; the mode changes the texts and the update flags
// given to the script.
void handleUpdateComponentsPage(handler_arg* arg) {
    handleComponents(arg, COMPONENTS_UPDATE);
}

void handleAddComponentsPage(handler_arg* arg) {
    handleComponents(arg, COMPONENTS_ADD);
}

#pragma once
// The component selection pages: "/select_components.html" (mode 0, first
// installation or upgrade), "/update_components.html" (mode 1, updates of
// installed components) and "/add_components.html" (mode 2, adding and
// removing components). One handler serves the three; the page's tree
// script (web_ui/data/templates/_cd_tree.js) builds the interactive tree
// from the products configuration text and mirrors each component's state
// into a hidden field, so the form post carries the whole choice.
#include <string>

struct handler_arg;
class TiXmlElement;

enum ComponentsPageMode { COMPONENTS_SELECT = 0, COMPONENTS_UPDATE = 1, COMPONENTS_ADD = 2 };

// GET: the component tree of the selected products; POST: the choice sent
// as component_selection, then the backend's current page, or this page
// again from the answer (dependency warnings, the old-patch question, field
// errors).
void handleComponents(handler_arg* arg, int mode);
// The POST's request read from the form, sent to the backend; its answer.
// A "product_list" or components field that cannot be split raises `error`.
std::string handleComponentsPost(handler_arg* arg);

// The products configuration: a script object literal of every `products`
// element among first and its following siblings, each text through
// js_quote, so that it is safe inside the page's script element.
std::string productsConfigText(const TiXmlElement* first);

// The registered handlers.
void handleSelectComponentsPage(handler_arg* arg);
void handleUpdateComponentsPage(handler_arg* arg);
void handleAddComponentsPage(handler_arg* arg);

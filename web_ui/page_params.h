#pragma once
// "/cp.html": the settings of the products and components of the run, one
// form control per setting, and the form that sends them all back.
#include "web_ui/templates.h"

struct handler_arg;
class TiXmlElement;

void handleComponentParams(handler_arg* arg);

// The page's variables from the answer's data element and its following
// siblings (components_settings, product_list, parameter_lists,
// checking_code, initial_recheck_code). false when a product has no name:
// the page is then the error page.
bool renderComponentParams(const TiXmlElement* data, TemplateVars& vars);

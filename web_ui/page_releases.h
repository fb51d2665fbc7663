#pragma once
// The product and release selection pages: "/iup.html" (mode 0) and
// "/installation_types.html" (mode 1, the same page asking for
// installation types). Each request asks the backend anew; nothing is
// kept between requests.
#include <string>

struct handler_arg;

// GET: the releases list as a page; POST: the choice sent as
// product_selection or installation_type_selection, then the backend's
// current page, or this page again from the answer (a warning such as the
// version advice).
void handleReleases(handler_arg* arg, int mode);
// The POST's request (read from the form) sent to the backend; its answer.
// A "selected_products" that cannot be split raises `error`.
std::string handleReleasesPost(handler_arg* arg);

// The registered handlers.
void handleIupPage(handler_arg* arg);
void handleInstallationTypesPage(handler_arg* arg);

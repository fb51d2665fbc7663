#pragma once
// The small pages that render no template: "/" sends the browser to the
// page the installation flow stands on, "/log.html" downloads the
// installation log, "/cancel.html" and "/clear.html" pass cancel (stop the
// running installation) and clear (drop the choices made so far) to the
// backend.
//
// Cancel and clear change the backend's state, so they act only on a form
// post carrying the session's CSRF token (the gate refuses a post without
// it); a plain GET of either address asks nothing and is sent on to the
// current page.
struct handler_arg;

void handleRoot(handler_arg* arg);
void handleLog(handler_arg* arg);
void handleCancel(handler_arg* arg);
void handleClear(handler_arg* arg);

#pragma once
// "/install_progress.html" (a row and a gauge per product, the console of
// the installation) and "/percentage.html" (the page's poll: the state of
// every product and the console lines added since the last poll, as JSON).
#include <string>

struct handler_arg;
class TiXmlElement;

void handleInstallProgress(handler_arg* arg);
void handlePercentage(handler_arg* arg);

// The poll's JSON text from the answer's data element and its following
// siblings; "[]" without data.
std::string progressText(const TiXmlElement* data);

#pragma once
// "/summary.html": the home page. One row per product of the catalog with
// its installed version, the newest release offered and whether component
// updates wait; the three operations the rows allow; during a self-upgrade
// a waiting notice that refreshes the page every 5 s.
#include <string>

struct handler_arg;
class TiXmlElement;

// Operation flags collected over the rows.
enum SummaryOperation {
    SUMMARY_INSTALL_UPGRADE = 1,   // a product can be installed or upgraded
    SUMMARY_UPDATE = 2,            // a product has an update
    SUMMARY_ADD_COMPONENTS = 4,    // an installed release has components not installed
    SUMMARY_REMOVE_COMPONENTS = 8, // an installed release can remove components
};

void handleSummary(handler_arg* arg);

// The rows of every `product` child, in document order, each value of the
// answer HTML-escaped; flags gets the operations they allow. A product
// without a name, or with a release lacking id, action, version or codename,
// gives no row (flags set by its earlier releases stay).
void productRows(const TiXmlElement* products, std::string& rows, int& flags);

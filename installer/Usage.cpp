// The help printers of the option syntax and the command list.
#include "installer/Usage.h"

#include <iostream>

#include "common/Messages.h"

namespace {
// The option-based help sections, in the order in which they are printed.
const char* const USAGE_SECTIONS[] = {
    "usage_header",   "usage_install",  "usage_remove",     "usage_upgrade",
    "usage_selectors", "usage_list",    "usage_feedback",   "usage_download",
    "usage_proxy",    "usage_override", "usage_no_warn",    "usage_automation",
    "usage_web",      "usage_console",  "usage_obsolete",   "usage_deprecated",
    "usage_logging",  "usage_help",     "usage_end",
};
}  // namespace

const char* usageText(const char* key) { return Messages().getMessage(key).c_str(); }

void printUsage(std::ostream& out) {
    // Each section carries its own line breaks; nothing goes between them.
    for (const char* key : USAGE_SECTIONS) out << Messages().getMessage(key);
    out.flush();
}

void printUsage() { printUsage(std::cout); }

void printCommandList(std::ostream& out) {
    out << Messages().getMessage("usage_commands");
    out.flush();
}

void printCommandList() { printCommandList(std::cout); }

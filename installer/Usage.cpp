// The help printers: the full usage of the option syntax, the command list,
// and the help or shell-completion list of one command.
#include "installer/Usage.h"

#include <climits>
#include <iostream>

#include <boost/any.hpp>
#include <boost/program_options/options_description.hpp>

#include "common/Messages.h"
#include "installer/CommandDescription.h"
#include "installer/Options.h"

namespace {
// The option-based help sections, in the order in which they are printed.
const char* const USAGE_SECTIONS[] = {
    "usage_header",   "usage_install",  "usage_remove",     "usage_upgrade",
    "usage_selectors", "usage_list",    "usage_feedback",   "usage_download",
    "usage_proxy",    "usage_override", "usage_no_warn",    "usage_automation",
    "usage_web",      "usage_console",  "usage_obsolete",   "usage_deprecated",
    "usage_logging",  "usage_help",     "usage_end",
};
bool completionRequested(const boost::program_options::variables_map& vm) {
    auto it = vm.find("completion");
    if (it == vm.end() || it->second.empty()) return false;
    const bool* on = boost::any_cast<bool>(&it->second.value());
    return on && *on;
}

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

void Options::printCommandHelp() const { printCommandHelp(std::cout); }

void Options::printCommandHelp(std::ostream& out) const {
    // "help install" shows the help of install.
    const std::string word = command == "help" && selectors.size() == 1 ? selectors.front() : command;
    const unsigned level = verbosity > UINT_MAX ? UINT_MAX : static_cast<unsigned>(verbosity);
    // The description binds its options to fields for parsing; printing only
    // reads it.
    CommandDescription desc(const_cast<Options&>(*this), word, level);

    if (completionRequested(parsedOptions)) {
        // One entry per option: whether it is a flag (no value, or only an
        // optional one).
        out << "{\n";
        const char* separator = "";
        for (const auto& option : desc.options.options()) {
            const std::string parameter = option->format_parameter();
            const bool flag = parameter.empty() || parameter[0] == '[';
            out << separator << "  \"--" << option->long_name() << "\": {\"flag\": " << (flag ? "true" : "false")
                << "}";
            separator = ",\n";
        }
        out << "\n}" << std::endl;
        return;
    }
    out << msg("usage_cmd_prefix") << word << " " << desc.usageTail << "\n\n"
        << desc.description << "\n"
        << desc.options << "\n"
        << desc.footnote << std::endl;
}

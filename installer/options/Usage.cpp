// The help printers: the full usage of the option syntax, the command list,
// and the help or shell-completion list of one command.
#include "installer/options/Usage.h"

#include <climits>
#include <iostream>

#include <boost/program_options/options_description.hpp>
#include <sstream>
#include <vector>

#include "common/base/Messages.h"
#include "installer/options/CommandDescription.h"
#include "installer/options/Options.h"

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

void Options::printCommandHelp() const { printCommandHelp(std::cout); }

// The option library wraps descriptions by bytes, so a translated text can
// be cut inside a multi-byte character. Move such a cut character to the
// start of the continuation line, after its indentation: every line stays
// valid UTF-8 and no wider on screen than the library meant it.
std::string mendUtf8LineBreaks(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    for (;;) {
        auto nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        std::string& line = lines[i];
        // Find the start of the last character and how long it should be.
        size_t p = line.size();
        size_t back = 0;
        while (p > 0 && back < 4 && (static_cast<unsigned char>(line[p - 1]) & 0xC0) == 0x80) {
            --p;
            ++back;
        }
        if (p == 0) continue;
        unsigned char lead = static_cast<unsigned char>(line[p - 1]);
        size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (need <= back + 1) continue;  // complete (or plain ASCII)
        std::string tail = line.substr(p - 1);
        line.erase(p - 1);
        std::string& next = lines[i + 1];
        size_t indent = next.find_first_not_of(' ');
        if (indent == std::string::npos) indent = next.size();
        next.insert(indent, tail);
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

void Options::printCommandHelp(std::ostream& out) const {
    // "help install" shows the help of install.
    const std::string word = command == "help" && selectors.size() == 1 ? selectors.front() : command;
    const unsigned level = verbosity > UINT_MAX ? UINT_MAX : static_cast<unsigned>(verbosity);
    // The description binds its options to fields for parsing; printing only
    // reads it.
    CommandDescription desc(const_cast<Options&>(*this), word, level);

    if (switchOn(parsedOptions, "completion")) {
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
    std::ostringstream options;
    options << desc.options;
    out << msg(msgkey::usage_cmd_prefix) << word << " " << desc.usageTail << "\n\n"
        << desc.description << "\n"
        << mendUtf8LineBreaks(options.str()) << "\n"
        << desc.footnote << std::endl;
}

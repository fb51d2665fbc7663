// Values handed to a command through its environment, shared by the
// detectors' placeholders, the package actions' properties and the stage
// actions' patch version.
#include "common/base/ShellQuoting.h"

#include <algorithm>

std::string ShellValues::reference(shell_context_t context, const std::string& value) {
    auto it = std::find(values_.begin(), values_.end(), value);
    std::size_t n = static_cast<std::size_t>(it - values_.begin()) + 1;
    const std::string name = "CADRELLE_V" + std::to_string(n);
    if (it == values_.end()) {
        values_.push_back(value);
        environment_.push_back(name + "=" + value);
    }
    const std::string expansion = "${" + name + "}";
    switch (context) {
        case SHELL_BARE: return "\"" + expansion + "\"";
        case SHELL_SINGLE: return "'\"" + expansion + "\"'";
        case SHELL_DOUBLE: return expansion;
    }
    return expansion;
}

std::size_t shell_copy_char(const std::string& text, std::size_t i, shell_context_t& context, std::string& out) {
    const char c = text[i++];
    out += c;
    if (context == SHELL_BARE && c == '\'') {
        context = SHELL_SINGLE;
    } else if (context == SHELL_SINGLE && c == '\'') {
        context = SHELL_BARE;
    } else if (context != SHELL_SINGLE && c == '"') {
        context = context == SHELL_DOUBLE ? SHELL_BARE : SHELL_DOUBLE;
    } else if (context != SHELL_SINGLE && c == '\\' && i < text.size()) {
        out += text[i++];  // an escaped character is taken as it is
    }
    return i;
}

std::string shell_substitute(const std::string& command, const std::string& what, const std::string& value,
                             ShellValues& values) {
    if (what.empty()) return command;
    std::string out;
    shell_context_t context = SHELL_BARE;
    for (std::size_t i = 0; i < command.size();) {
        if (command.compare(i, what.size(), what) == 0) {
            out += values.reference(context, value);
            i += what.size();
        } else {
            i = shell_copy_char(command, i, context, out);
        }
    }
    return out;
}

// Quoting of values by their place in a command line, shared by the
// detectors' placeholders and the stage actions' patch version.
#include "common/base/ShellQuoting.h"

#include "common/base/StringUtils.h"

std::string shell_quote_for(shell_context_t context, const std::string& value) {
    std::string out;
    switch (context) {
        case SHELL_BARE: return shell_quote(value);
        case SHELL_SINGLE:
            for (char c : value) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
            return out;
        case SHELL_DOUBLE:
            for (char c : value) {
                if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
                out += c;
            }
            return out;
    }
    return out;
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

std::string shell_substitute(const std::string& command, const std::string& what, const std::string& value) {
    if (what.empty()) return command;
    std::string out;
    shell_context_t context = SHELL_BARE;
    for (std::size_t i = 0; i < command.size();) {
        if (command.compare(i, what.size(), what) == 0) {
            out += shell_quote_for(context, value);
            i += what.size();
        } else {
            i = shell_copy_char(command, i, context, out);
        }
    }
    return out;
}

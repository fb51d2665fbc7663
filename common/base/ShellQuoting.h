#pragma once
// Values put into a shell command line that someone else wrote. A value never
// goes into the command's text: each place where one belongs gets a
// reference to an environment variable of its own ("$CADRELLE_V1", ...), and
// the value goes into the command's environment. The shell expands a
// reference to exactly the value and never reads the value as shell text,
// whatever the command around it does: quotes, command substitutions,
// backquotes, comments and here-documents alike.
#include <cstddef>
#include <string>
#include <vector>

enum shell_context_t { SHELL_BARE, SHELL_SINGLE, SHELL_DOUBLE };

// The values of one command and the variables that carry them.
class ShellValues {
public:
    // The text that refers to the value where the command stands in context:
    // bare "${CADRELLE_Vn}" in double quotes, the same in double quotes when
    // bare (one word), and in single quotes those quotes left and entered
    // again around it. An equal value reuses its variable.
    std::string reference(shell_context_t context, const std::string& value);
    // "CADRELLE_Vn=value" for each value, in the order they came.
    const std::vector<std::string>& environment() const { return environment_; }
    bool empty() const { return environment_.empty(); }

private:
    std::vector<std::string> values_;
    std::vector<std::string> environment_;
};

// Copies text[i] to out, together with the character a backslash escapes
// outside single quotes, and moves context past it the way the shell does;
// returns the index after what was copied. Only quotes are followed: a
// reference is a value's whole text in any context, so a place this misreads
// (inside a command substitution, a comment or a here-document) costs at most
// the quote marks around a reference, never what the value can do.
std::size_t shell_copy_char(const std::string& text, std::size_t i, shell_context_t& context, std::string& out);

// Every occurrence of what in the command line replaced by a reference to
// value, kept in values; an occurrence that a backslash starts is left as
// written (the shell takes it literally).
std::string shell_substitute(const std::string& command, const std::string& what, const std::string& value,
                             ShellValues& values);

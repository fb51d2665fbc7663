#pragma once
// Values put into a shell command line that someone else wrote: each is
// escaped for the place where it lands, so that /bin/sh reads it back as
// exactly itself and runs none of it, whether the text around it leaves it
// bare, in single quotes or in double quotes.
#include <cstddef>
#include <string>

enum shell_context_t { SHELL_BARE, SHELL_SINGLE, SHELL_DOUBLE };

// Bare: one single-quoted word (shell_quote). In single quotes: the quotes
// left for each escaped quote and entered again. In double quotes: a
// backslash before each of \ " $ `.
std::string shell_quote_for(shell_context_t context, const std::string& value);

// Copies text[i] to out, together with the character a backslash escapes
// outside single quotes, and moves context past it the way the shell does;
// returns the index after what was copied. Command substitutions and
// here-documents are not followed: a value belongs outside them.
std::size_t shell_copy_char(const std::string& text, std::size_t i, shell_context_t& context, std::string& out);

// Every occurrence of what in the command line replaced by the value, quoted
// for its place; an occurrence that a backslash starts is left as written
// (the shell takes it literally). The value is never searched again.
std::string shell_substitute(const std::string& command, const std::string& what, const std::string& value);

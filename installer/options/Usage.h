#pragma once
#include <string>
// The help printers of the lock-free working modes: the full usage of the
// option syntax (mode 7) and the command list (mode 9). The help of one
// command and its shell-completion list (mode 8) is
// Options::printCommandHelp() (installer/Options.h). All write to standard
// output.
#include <iosfwd>

// The full usage of the option syntax: the option-based help sections, one
// after another, as the catalog holds them.
void printUsage();
void printUsage(std::ostream& out);

// The list of commands of the command grammar.
void printCommandList();
void printCommandList(std::ostream& out);

// The catalog text of key, as the option library takes descriptions. The
// characters belong to the catalog and stay valid while it is not replaced.
const char* usageText(const char* key);

// Moves a multi-byte character that a byte-counting line wrap cut in two to
// the start of the continuation line (after its indentation).
std::string mendUtf8LineBreaks(const std::string& text);

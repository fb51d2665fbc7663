#pragma once
// One command of the command grammar, described for the option library:
// its option groups (bound to the Options fields they store into), the
// hidden positional command word and selectors when it is built for
// parsing, its usage line and its description. Built on the stack for one
// parse or one help page and dropped afterwards.
#include <string>
#include <vector>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/positional_options.hpp>

class Options;

class CommandDescription {
public:
    // Detail levels: 0 brief help, 1 help with every group, 2 and more the
    // extended options too, PARSE_LEVEL and more everything plus the
    // positional command and selector options.
    static const unsigned PARSE_LEVEL = 100;

    // Raises err_opt_unknown_command for a word that is not a command.
    // The environment group shows the detected operating system as the
    // default of its options; with detectOs false (parsing, where nothing
    // is shown) it leaves the detection alone, so that the override options
    // still reach the detected system.
    CommandDescription(Options& options, const std::string& word, unsigned level,
                       bool detectOs = true);

    boost::program_options::options_description options;
    boost::program_options::positional_options_description positional;
    std::string usageTail;
    std::string description;
    std::string footnote;

    // The command words, in the order of the command table.
    static const std::vector<std::string>& commandWords();
    static bool isCommand(const std::string& word);
};

// The named values of the command grammar given on the command line (not
// only defaulted) that hold secrets: every value of the proxy password and
// of the component-setting option. The command line is parsed with the
// command's own description, so an abbreviation counts as the option it
// resolves to. False when the line cannot be parsed that far (an unknown
// command word, an ambiguous or malformed option); the caller then goes by
// the spelling.
struct CommandSecret {
    int arg = -1;         // index into argv of the argument holding the value
    size_t offset = 0;    // the secret starts here within that argument
    bool password = false;
    int optionArg = -1;   // the option's own argument (for a password)
};
bool findCommandSecrets(int argc, char* const* argv, std::vector<CommandSecret>& found);

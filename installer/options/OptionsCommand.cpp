// The command grammar: a command word, its options and the selector words,
// parsed with the option library against the command's description; the
// command's action then sets the working mode or the unattended action.
// The selectors are only stored here: what they name depends on the
// catalog, which is read later.
#include <boost/lexical_cast.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>

#include "common/base/error.h"
#include "installer/options/CommandDescription.h"
#include "installer/options/Options.h"
#include "installer/options/RcFile.h"

namespace po = boost::program_options;

namespace {

// A value filled in from an option's default sits in the map too, so presence alone proves
// nothing; without the defaulted() test a default could trip the conflict and dependency checks.
bool givenOnCommandLine(const po::variables_map& vm, const std::string& name) {
    auto it = vm.find(name);
    return it != vm.end() && !it->second.defaulted();
}

}  // namespace

// The pointer form of any_cast yields null for a value of another type, so an absent, empty or
// non-bool option reads as off and nothing is thrown.
bool switchOn(const po::variables_map& vm, const char* name) {
    auto it = vm.find(name);
    if (it == vm.end() || it->second.empty()) return false;
    const bool* on = boost::any_cast<bool>(&it->second.value());
    return on && *on;
}

void checkConflictingOptions(const po::variables_map& vm, const std::string& a, const std::string& b) {
    if (givenOnCommandLine(vm, a) && givenOnCommandLine(vm, b))
        throw po::error(rcfile::text(msgkey::err_opt_conflict, a, b));
}

// Works in one direction: "with" without "preset" is refused, while "preset" alone passes.
void checkOptionDependency(const po::variables_map& vm, const std::string& option, const std::string& required) {
    if (givenOnCommandLine(vm, option) && !givenOnCommandLine(vm, required))
        throw po::error(rcfile::text(msgkey::err_opt_requires, option, required));
}

// The whole text must convert: "12" gives 12, while "", "12x", "0", "-3" and a number too large
// for int all throw a copy of failure.
int parsePositiveInt(const std::string& text, const error& failure) {
    int value = 0;
    if (!boost::conversion::try_lexical_convert(text, value) || value <= 0) throw error(failure);
    return value;
}

void Options::parseCommand(int argc, char** argv) {
    if (argc < 2 || !argv || !argv[1] || argv[1][0] == '-') throw CD_INTERNAL_ERROR();
    command = argv[1];
    strict = true;
    if (!CommandDescription::isCommand(command))
        throw error::userError() << rcfile::text(msgkey::err_opt_unknown_command, command);
    // On false the help mode is already set, so returning here keeps the command's own mode or
    // action from replacing it.
    if (!parseCommandOptions(argc, argv)) return;

    const char* word = command.c_str();
    const po::variables_map& vm = parsedOptions;
    if (command == "version") {
        setWorkMode("version", MODE_VERSION);
    } else if (command == "help") {
        // Exactly one selector asks for the help of one command; none, or two and more, fall back
        // to the list of commands.
        setWorkMode("help", selectors.size() == 1 ? MODE_COMMAND_HELP : MODE_COMMAND_LIST);
    } else if (command == "list-all") {
        setAction("list-all", ACT_LIST_ALL_RELEASES);
    } else if (command == "list") {
        checkConflictingOptions(vm, "presets", "components");
        checkConflictingOptions(vm, "presets", "options");
        workMode = MODE_UNATTENDED;  // the selectors choose the action
    } else if (command == "install" || command == "add" || command == "remove") {
        if (command == "install") {
            checkConflictingOptions(vm, "preset", "components");
            checkOptionDependency(vm, "with", "preset");
            checkOptionDependency(vm, "without", "preset");
        }
        // A dry run leaves statusPrefix as it was; only a real run gets "install_".
        if (switchOn(vm, "dry-run")) {
            setAction(word, ACT_DRY_RUN);
        } else {
            setAction(word, ACT_INSTALL);
            statusPrefix = "install_";
        }
        commandKind = command == "install" ? CMD_INSTALL : CMD_ADD_REMOVE;
    } else if (command == "upgrade") {
        setWorkMode(word, MODE_UNATTENDED);
        commandKind = CMD_UPGRADE;
    } else if (command == "update") {
        setAction(word, switchOn(vm, "dry-run") ? ACT_DRY_RUN : ACT_INSTALL);
        commandKind = CMD_UPDATE;
    }
}

bool Options::parseCommandOptions(int argc, char** argv) {
    CommandDescription desc(*this, command, CommandDescription::PARSE_LEVEL, false);
    std::vector<std::string> args;
    // Starts at 1 to leave out the program name, so the command word is the first positional
    // argument. A null entry becomes an empty string, since std::string cannot be built from null.
    for (int i = 1; i < argc; ++i) args.push_back(argv[i] ? argv[i] : "");
    po::store(po::command_line_parser(args).options(desc.options).positional(desc.positional).run(),
              parsedOptions);
    // store() has already rejected bad syntax, but notify() is what enforces required options and
    // writes bound fields, so it has to wait until help is ruled out.
    if (!parsedOptions.count("help")) {
        po::notify(parsedOptions);
        return true;
    }
    // Help only: nothing else of this command line reaches its field.
    auto verbose = parsedOptions.find("verbose");
    // Copied by hand because notify() is skipped on this path.
    if (verbose != parsedOptions.end() && !verbose->second.empty())
        verbosity = verbose->second.as<std::uint64_t>();
    setWorkMode("help", MODE_COMMAND_HELP);
    return false;
}

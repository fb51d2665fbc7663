// The command table of the command grammar and the option groups that each
// command carries at each detail level.
#include "installer/options/CommandDescription.h"

#include <cstdint>
#include <memory>

#include <boost/format.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/value_semantic.hpp>

#include "common/base/Messages.h"
#include "common/system/Opsys.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "installer/options/Options.h"
#include "installer/options/RcFile.h"
#include "installer/options/Usage.h"

namespace po = boost::program_options;

namespace {

// The sample values that the command descriptions show in their examples.
const char* const SAMPLE_VERSION = "21.4.7";
const char* const SAMPLE_RELEASE_ID = "ORVIK_21_4_7";

enum OwnGroup { NO_GROUP, LIST_GROUP, INSTALL_GROUP, UPGRADE_GROUP, UPDATE_GROUP, ADD_REMOVE_GROUP };

struct Command {
    const char* word;
    // Catalog keys (usage_...) and literal separators, joined in order.
    std::vector<const char*> description;
    OwnGroup group;
    const char* usageTail;
    bool selectors;  // takes selector words
};

// Built once on first use. The row order is also the order of commandWords(), and pointers
// returned by findCommand() stay valid because the table is not changed afterwards.
const std::vector<Command>& commandTable() {
    static const std::vector<Command> table = {
        {"version", {"usage_cmd_version"}, NO_GROUP, "", false},
        {"help", {"usage_cmd_help"}, NO_GROUP, "[COMMAND] [--verbose | -v]", true},
        {"list-all", {"usage_cmd_list_all"}, NO_GROUP, "", false},
        {"list",
         {"usage_cmd_list", "\n\n", "usage_selector", "\n", "usage_cmd_list_tail"},
         LIST_GROUP,
         "[SELECTOR ...] [(--presets | --components [--options])]",
         true},
        {"install",
         {"usage_cmd_install", "\n\n", "usage_components", "\n", "usage_selector", "\n",
          "usage_cmd_install_tail"},
         INSTALL_GROUP,
         "[SELECTOR ...] [(--preset PRESET [--with COMPONENTS] [--without COMPONENTS] | "
         "--components COMPONENTS)]",
         true},
        {"upgrade",
         {"usage_cmd_upgrade", "\n\n", "usage_selector", "\n", "usage_cmd_upgrade_tail"},
         UPGRADE_GROUP,
         "SELECTOR ...",
         true},
        {"update",
         {"usage_cmd_update", "\n\n", "usage_product", "\n", "usage_cmd_update_tail"},
         UPDATE_GROUP,
         "[PRODUCT] [--repatch] [--panel-only]",
         true},
        {"add",
         {"usage_cmd_add", "\n\n", "usage_components", "\n", "usage_product", "\n",
          "usage_cmd_add_remove_tail"},
         ADD_REMOVE_GROUP,
         "[PRODUCT] --components COMPONENTS",
         true},
        {"remove",
         {"usage_cmd_remove", "\n\n", "usage_components", "\n", "usage_product", "\n",
          "usage_cmd_add_remove_tail"},
         ADD_REMOVE_GROUP,
         "[PRODUCT] --components COMPONENTS",
         true},
    };
    return table;
}

// Words are compared as plain byte strings.
const Command* findCommand(const std::string& word) {
    for (const auto& c : commandTable())
        if (word == c.word) return &c;
    return nullptr;
}

// Pieces that start with "usage_" are looked up as message keys, the others are joined as they
// stand. The whole then goes through boost::format, so a literal percent sign in a message has to
// be written as "%%".
std::string describe(const Command& c) {
    std::string joined;
    for (const char* piece : c.description)
        joined += starts_with(piece, "usage_") ? Messages().getMessage(piece) : std::string(piece);
    // The examples name the sample product, version and release id; a text
    // that uses fewer of them is not an error.
    boost::format f(joined);
    f.exceptions(boost::io::all_error_bits ^
                 (boost::io::too_many_args_bit | boost::io::too_few_args_bit));
    // The order fixes the placeholders: %1% is the product, %2% becomes 21.4.7 and %3% becomes
    // ORVIK_21_4_7.
    f % Options::DEFAULT_PRODUCT % SAMPLE_VERSION % SAMPLE_RELEASE_ID;
    return f.str();
}

// A switch bound to a field: the field's value when the description is
// built is the default, so a setting of the rc file or the environment
// stays in force when the switch is absent.
po::typed_value<bool>* fieldSwitch(bool* field) { return po::bool_switch(field)->default_value(*field); }

// A list option that takes several words after one occurrence.
po::typed_value<std::vector<std::string>>* multiList(const char* valueName) {
    return po::value<std::vector<std::string>>()->multitoken()->value_name(valueName);
}

// The detail level: alone it means 1, with a number attached that number.
// It is not counted: a second occurrence is refused like any repeated
// option (the library lets an implicit value through a second time).
class LevelValue : public po::typed_value<std::uint64_t> {
public:
    explicit LevelValue(std::uint64_t* field) : po::typed_value<std::uint64_t>(field) {}
    void xparse(boost::any& store, const std::vector<std::string>& tokens) const override {
        // store is filled by the first occurrence, so "-v -v" ends here rather than in the
        // library's own parse.
        if (!store.empty()) throw po::multiple_occurrences();
        po::typed_value<std::uint64_t>::xparse(store, tokens);
    }
};

po::typed_value<std::uint64_t>* levelOption(std::uint64_t* field) {
    // Plain "--verbose" stores 1 and "--verbose=2" stores 2. The option description that receives
    // the pointer owns it.
    return (new LevelValue(field))->implicit_value(1);
}

// Makes the option groups for one command at one detail level. Bound options write into the
// Options object when the parsed values are notified, so it must live until then. Defaults are
// copied when a group is built, so rc file and environment settings have to be in place before
// that.
class Builder {
public:
    Builder(Options& o, unsigned level, bool detectOs) : o_(o), level_(level), detectOs_(detectOs) {}

    bool extended() const { return level_ >= 2; }

    po::options_description group(MessageKey headerKey) const {
        return po::options_description(msg(headerKey), o_.terminalWidth, 40);
    }

    // Apart from list's --options, nothing here is bound to a field: the values have to be looked
    // up by name in the parse result. One name can differ between commands: --options is a switch
    // for list and takes name=value words for install.
    po::options_description commandGroup(OwnGroup kind) const {
        po::options_description g = group(msgkey::usage_hdr_command_opts);
        auto add = g.add_options();
        switch (kind) {
            case ADD_REMOVE_GROUP:
                // required() raises at notification, not while parsing, so findCommandSecrets(),
                // which stops after the parse, can go on without --components.
                add("components", multiList("name ...")->required(), usageText("usage_opt_addremove_components"));
                add("dry-run", po::bool_switch(), usageText("usage_opt_dry_run"));
                break;
            case UPDATE_GROUP:
                add("panel-only", po::bool_switch(), usageText("usage_opt_update_panel_only"));
                add("dry-run", po::bool_switch(), usageText("usage_opt_dry_run"));
                break;
            case UPGRADE_GROUP:
                add("dry-run", po::bool_switch(), usageText("usage_opt_dry_run"));
                break;
            case INSTALL_GROUP:
                add("preset", po::value<std::string>(), usageText("usage_opt_install_preset"));
                add("with", multiList("name ..."), usageText("usage_opt_install_with"));
                add("without", multiList("name ..."), usageText("usage_opt_install_without"));
                add("components", multiList("name ..."), usageText("usage_opt_install_components"));
                add("options", multiList("name=value ..."), usageText("usage_opt_install_options"));
                add("dry-run", po::bool_switch(), usageText("usage_opt_dry_run"));
                break;
            case LIST_GROUP:
                add("presets", po::bool_switch(), usageText("usage_opt_list_presets"));
                add("components", po::bool_switch(), usageText("usage_opt_list_components"));
                add("options", fieldSwitch(&o_.showOptions), usageText("usage_opt_list_options"));
                break;
            case NO_GROUP:
                break;
        }
        return g;
    }

    po::options_description downloadGroup() const {
        po::options_description g = group(msgkey::usage_hdr_download_opts);
        // The notifier runs after the Builder is gone, so it captures the Options pointer and not
        // this.
        Options* o = &o_;
        // clang-format off: one option a line, as in the other groups
        g.add_options()
            ("source",
             po::value<std::string>()->notifier([o](const std::string& v) { o->source = SourceUrl(v); }),
             usageText("usage_opt_source"))
            ("target", po::value<std::string>(&o_.target), usageText("usage_opt_target"))
            ("tries",
             po::value<int>(&o_.downloadTries)
                 ->default_value(o_.downloadTries, std::to_string(o_.downloadTries))
                 ->notifier([](int v) {
                     // The default passes through this check too, so a count of 0 set earlier in
                     // downloadTries is refused even when --tries is absent.
                     if (v <= 0) throw error::userError() << rcfile::text(msgkey::err_retry_arg, "--tries");
                 }),
             usageText("usage_opt_tries"));
        // clang-format on
        if (extended())
            g.add_options()("ext-catalog-url", po::value<std::string>(&o_.extCatalogUrl),
                            usageText("usage_opt_ext"));
        return g;
    }

    // No defaults are set here: an absent option leaves its field as it was, and the help text
    // does not print the current proxy values, the password among them.
    po::options_description proxyGroup() const {
        po::options_description g = group(msgkey::usage_hdr_proxy_opts);
        g.add_options()
            ("proxy-host", po::value<std::string>(&o_.proxy.host), usageText("usage_opt_proxy_host"))
            ("proxy-port", po::value<int>(&o_.proxy.port), usageText("usage_opt_proxy_port"))
            ("proxy-user", po::value<std::string>(&o_.proxy.user), usageText("usage_opt_proxy_user"))
            ("proxy-password", po::value<std::string>(&o_.proxy.password), usageText("usage_opt_proxy_pass"));
        return g;
    }

    po::options_description environmentGroup() const {
        using OsField = Options::OsField;
        po::options_description g = group(msgkey::usage_hdr_env_opts);
        // The help shows what was detected, with the overrides read so far
        // over it as the run would see them; the default stays the current
        // override, so an rc setting is kept when the option is absent.
        std::string detected[5];
        // Without detection, as findCommandSecrets() asks for, the shown defaults are the bare
        // overrides, which may be empty.
        if (detectOs_) {
            Opsys os;
            detected[Options::OS_NAME] = os->name;
            detected[Options::OS_VENDOR] = os->vendor;
            detected[Options::OS_VERSION] = os->version;
            detected[Options::OS_ARCH] = os->arch;
            detected[Options::OS_ENVIRONMENT] = os->environment;
            for (int f = 0; f < 5; ++f)
                if (!o_.osOverride[f].empty()) detected[f] = o_.osOverride[f];
        } else {
            for (int f = 0; f < 5; ++f) detected[f] = o_.osOverride[f];
        }
        struct Row {
            const char* name;
            OsField field;
            const char* key;
        } const rows[] = {
            {"override-os-name", Options::OS_NAME, "usage_opt_override_os_name"},
            {"override-os-vendor", Options::OS_VENDOR, "usage_opt_override_os_vendor"},
            {"override-os-version", Options::OS_VERSION, "usage_opt_override_os_version"},
            {"override-os-arch", Options::OS_ARCH, "usage_opt_override_os_arch"},
            {"override-environment", Options::OS_ENVIRONMENT, "usage_opt_override_env"},
        };
        for (const auto& r : rows) {
            // Copied so that the notifier does not refer to r, which is gone by the time it runs.
            const OsField field = r.field;
            // The first default is the value stored, the second the text shown. With "Linux"
            // detected and no override, the help shows Linux but "" is stored, so osOverride stays
            // empty.
            g.add_options()(r.name,
                            po::value<std::string>()
                                ->default_value(o_.osOverride[field], detected[field])
                                ->notifier([o = &o_, field](const std::string& v) { o->osOverride[field] = v; }),
                            usageText(r.key));
        }
        return g;
    }

    // The detail choice is a parameter because update gets --repatch at levels 0 and 1 as well,
    // without --skip-patch.
    po::options_description patchingGroup(bool withExtended) const {
        po::options_description g = group(msgkey::usage_hdr_patch_opts);
        g.add_options()("repatch", fieldSwitch(&o_.reinstallPatch), usageText("usage_opt_repatch"));
        if (withExtended)
            g.add_options()("skip-patch", fieldSwitch(&o_.skipPatch), usageText("usage_opt_skip_patch"));
        return g;
    }

    // These switches take no value and default to their field, so the command line can turn a skip
    // on but cannot turn off one set beforehand.
    po::options_description skipGroup() const {
        po::options_description g = group(msgkey::usage_hdr_skip_opts);
        g.add_options()("skip-components-check", fieldSwitch(&o_.skipComponentsCheck),
                        usageText("usage_opt_skip_examine"));
        if (extended())
            g.add_options()
                ("skip-gpg-check", fieldSwitch(&o_.skipGpgCheck), usageText("usage_opt_skip_gpg"))
                ("skip-cleanup", fieldSwitch(&o_.skipCleanup), usageText("usage_opt_skip_cleanup"))
                ("disable-self-upgrade", fieldSwitch(&o_.disableSelfUpgrade),
                 usageText("usage_opt_no_self_upgrade"));
        return g;
    }

    po::options_description generalGroup() const {
        po::options_description g = group(msgkey::usage_hdr_general_opts);
        g.add_options()
            ("help", usageText("usage_opt_help"))
            ("xml",
             po::bool_switch()->default_value(o_.xmlOutput)->notifier([o = &o_](bool on) { o->xmlOutput = on; }),
             usageText("usage_opt_xml"))
            ("debug", fieldSwitch(&o_.debug), usageText("usage_opt_debug"))
            ("truncate-log", fieldSwitch(&o_.truncateLog), usageText("usage_opt_truncate_log"))
            ("separate-logs", fieldSwitch(&o_.separateLogs), usageText("usage_opt_separate_log"))
            ("email", po::value<std::string>(&o_.notifyEmail), usageText("usage_opt_email"));
        if (extended())
            g.add_options()
                ("verbose,v", levelOption(&o_.verbosity), usageText("usage_opt_verbose"))
                ("completion,c", po::bool_switch(), usageText("usage_opt_completion"));
        return g;
    }

    // The general group of version and help.
    po::options_description generalGroupOfInfo() const {
        // version and help get this group at every level, so --help is listed for them even at
        // level 0, unlike for the other commands.
        po::options_description g = group(msgkey::usage_hdr_general_opts);
        g.add_options()("help", usageText("usage_opt_help"));
        if (extended())
            g.add_options()
                ("debug", fieldSwitch(&o_.debug), usageText("usage_opt_debug"))
                ("verbose,v", levelOption(&o_.verbosity), usageText("usage_opt_verbose"))
                ("completion,c", po::bool_switch(), usageText("usage_opt_completion"))
                ("disable-self-upgrade", fieldSwitch(&o_.disableSelfUpgrade),
                 usageText("usage_opt_no_self_upgrade"));
        return g;
    }

private:
    Options& o_;
    unsigned level_;
    bool detectOs_;
};

}  // namespace

// Looks the command up and adds its groups in the order in which the help prints them, its own
// options first. Level 0 gives little more than those, level 1 adds the shared groups and level 2
// the extended options. An unknown word raises a user error before a group is added.
CommandDescription::CommandDescription(Options& o, const std::string& word, unsigned level, bool detectOs)
    : options(80, 40) {
    const Command* c = findCommand(word);
    if (!c) throw error::userError() << rcfile::text(msgkey::err_opt_unknown_command, word);

    Builder b(o, level, detectOs);
    if (c->group != NO_GROUP) options.add(b.commandGroup(c->group));
    usageTail = c->usageTail;
    description = describe(*c);

    const std::string w = c->word;
    if (w == "version" || w == "help") {
        options.add(b.generalGroupOfInfo());
    } else if (level == 0) {
        if (w == "update") options.add(b.patchingGroup(false));
    } else {
        const bool listing = w == "list" || w == "list-all";
        options.add(b.downloadGroup());
        options.add(b.proxyGroup());
        options.add(b.environmentGroup());
        // update, add and remove take --repatch from level 1; install and upgrade get the group
        // from level 2, with --skip-patch in it. The listing commands go without it.
        if (w == "update" || w == "add" || w == "remove" ||
            ((w == "install" || w == "upgrade") && level >= 2))
            options.add(b.patchingGroup(level >= 2));
        if (!listing || level >= 2) options.add(b.skipGroup());
        options.add(b.generalGroup());
    }

    // These entries give the bare words a name for the parser. In "upgrade a b" the word upgrade
    // goes to command, and a and b go to selector.
    if (level >= PARSE_LEVEL) {
        options.add_options()("command", po::value<std::string>(&o.command)->required());
        positional.add("command", 1);
        // Without the selector entry one positional word is the limit, so "version x" is refused
        // as having too many.
        if (c->selectors) {
            Options* op = &o;
            options.add_options()(
                "selector", po::value<std::vector<std::string>>()->notifier([op](const std::vector<std::string>& v) {
                    op->selectors.assign(v.begin(), v.end());
                }));
            positional.add("selector", -1);
        }
    }
    if (level == 0) footnote = msg(msgkey::usage_verbose);
}

const std::vector<std::string>& CommandDescription::commandWords() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> w;
        for (const auto& c : commandTable()) w.push_back(c.word);
        return w;
    }();
    return words;
}

bool CommandDescription::isCommand(const std::string& word) { return findCommand(word) != nullptr; }

// Finds where the command line carries a proxy password or an install setting's value, by running
// the real grammar over it and tracing parsed values back to an argument and an offset inside it.
// Results are added to found without clearing it. True means the whole line was worked through,
// even with no secret in it.
bool findCommandSecrets(int argc, char* const* argv, std::vector<CommandSecret>& found) {
    if (argc < 2 || !argv || !argv[1] || !findCommand(argv[1])) return false;
    std::vector<std::string> args;
    // args[i - 1] matches argv[i]; a null argument becomes "" so that the two stay aligned.
    for (int i = 1; i < argc; ++i) args.push_back(argv[i] ? argv[i] : "");
    try {
        Options scratch;  // only the parse runs: nothing is stored into it
        // The parse level brings in the positional words; system detection is left out, because no
        // help is printed.
        CommandDescription desc(scratch, argv[1], CommandDescription::PARSE_LEVEL, false);
        // Neither store() nor notify() follows, so missing required options and badly typed values
        // do not matter here, and unknown options are passed over instead of raising.
        po::parsed_options parsed = po::command_line_parser(args)
                                        .options(desc.options)
                                        .positional(desc.positional)
                                        .allow_unregistered()
                                        .run();
        // Each option's tokens, in command-line order, back to their
        // arguments.
        int cursor = 1;
        // Gives the argv index of the next argument equal to token, or -1. The cursor moves past a
        // match, so two equal tokens get two successive matches, and arguments that the parser
        // drops, such as a bare "--", are stepped over.
        auto locate = [&](const std::string& token) {
            while (cursor < argc && args[cursor - 1] != token) ++cursor;
            return cursor < argc ? cursor++ : -1;
        };
        for (const auto& opt : parsed.options) {
            std::vector<int> at;
            for (const auto& t : opt.original_tokens) {
                // Done for the options skipped below as well: leaving their tokens out would let a
                // later equal token match too early an argument.
                int i = locate(t);
                if (i < 0) return false;
                at.push_back(i);
            }
            const bool password = opt.string_key == "proxy-password";
            // For list, --options is a switch without values and holds nothing to report.
            const bool settings = opt.string_key == "options" && !opt.value.empty();
            if (opt.unregistered || (!password && !settings)) continue;
            // The option's own argument comes first unless it holds the first
            // value itself ("--proxy-password=pw").
            const size_t firstValueToken = at.size() > opt.value.size() ? 1 : 0;
            // "--proxy-password pw" gives two tokens for one value, so the values start at token
            // 1; the joined form gives one token, and they start at 0. If the counts do not pair
            // up, the positions would be guesses.
            if (at.size() != opt.value.size() + firstValueToken) return false;
            for (size_t k = 0; k < opt.value.size(); ++k) {
                const std::string& token = opt.original_tokens[k + firstValueToken];
                const std::string& value = opt.value[k];
                // Keeps the subtraction below from wrapping around, as sizes are unsigned.
                if (token.size() < value.size()) return false;
                CommandSecret s;
                s.arg = at[k + firstValueToken];
                // The value is the tail of its token: "--proxy-password=pw" has 19 characters and
                // pw has 2, so the offset is 17.
                s.offset = token.size() - value.size();
                s.password = password;
                if (password) {
                    // Marks the argument that holds the option's name; in the joined form it
                    // equals arg.
                    s.optionArg = at[0];
                } else {
                    // The setting's name stays readable; its value is the secret.
                    auto eq = value.find('=');
                    // For "db=x" the offset moves on by 3, to the x; a word without "=" counts as
                    // secret from its start.
                    if (eq != std::string::npos) s.offset += eq + 1;
                }
                found.push_back(s);
            }
        }
        return true;
    } catch (const po::error&) {
        return false;
    } catch (const error&) {
        return false;
    }
}

// The legacy option syntax: long options only, scanned with getopt_long in
// the order given, the checks after parsing, and the masking of secrets in
// a command line (by the option the scanner resolves, abbreviations too).
#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>

#include "common/base/Log.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/system/fileops.h"
#include "installer/options/CommandDescription.h"
#include "installer/options/Options.h"
#include "installer/options/RcFile.h"

namespace {

// These are the values getopt_long returns, so each case in parseLegacyOptions depends on them
// being distinct. Names that share a code are synonyms and run the same case.
enum Code {
    // Short options keep their letters: usage and help share 'h', version 'v'.
    C_HELP = 'h',
    C_VERSION = 'v',
    // Starting above the range of a char keeps the long-only codes clear of the short letters and
    // of '?', which getopt_long returns for an error.
    C_FIRST = 256,
    // working modes
    C_CONSOLE_INTERFACE = C_FIRST, C_WEB_INTERFACE, C_MIRROR_OS, C_SERVICE_MODE,
    C_PRINT_BARE_VERSION, C_HELP_OPTIONS, C_QUERY_STATUS, C_SET_INTERACTION_MODE,
    // actions
    C_CHECK_UPDATES, C_SHOW_ALL_RELEASES, C_SHOW_OS_LIST, C_SHOW_RELEASES,
    C_SHOW_INSTALLATION_TYPES, C_SHOW_COMPONENTS, C_SHOW_PACKAGES, C_ENABLE_FEEDBACK,
    C_DISABLE_FEEDBACK, C_SET_FEEDBACK_PRODUCT, C_SET_FEEDBACK_GROUP_ID,
    // component requests
    C_INSTALLATION_TYPE, C_INSTALL_COMPONENT, C_INSTALL_EVERYTHING, C_UPGRADE_INSTALLED,
    C_INCLUDE_CLASS, C_REMOVE_COMPONENT, C_REMOVE_PACKAGE, C_REMOVE_EVERYTHING,
    // product and release selection
    C_SELECT_PRODUCT_ID, C_SELECT_RELEASE_ID, C_SELECT_RELEASE_LATEST, C_SELECT_RELEASE_CURRENT,
    C_SET_OPTION,
    // fields from the argument
    C_SOURCE, C_TARGET, C_PROXY_HOST, C_PROXY_PORT, C_PROXY_USER, C_PROXY_PASSWORD, C_SSL_CERT,
    C_NOTIFY_EMAIL, C_EXT_CATALOG_URL, C_DOWNLOAD_RETRY_COUNT, C_TIER, C_OVERRIDE_OS_NAME,
    C_OVERRIDE_OS_VENDOR, C_OVERRIDE_OS_VERSION, C_OVERRIDE_OS_ARCH, C_OVERRIDE_ENVIRONMENT,
    // flags
    C_DISABLE_SYS_UPDATES, C_SHOW_OPTIONS, C_FORCE_REMOVE_TREE, C_INTERACTIVE_UNINSTALL,
    C_XML_OUTPUT, C_WITHOUT_SSL, C_WITH_SSL, C_DISABLE_BROWSER, C_REINSTALL_PATCH, C_SKIP_PATCH,
    C_SKIP_GPG_CHECK, C_NO_CLEAR, C_TRUNCATE_LOG, C_SEPARATE_LOGS, C_NO_DAEMON,
    C_SKIP_COMPONENTS_CHECK, C_SKIP_CLEANUP, C_DISABLE_SELF_UPGRADE, C_DEBUG, C_NO_TIER_FILTER,
    C_SHOW_HIDDEN_COMPONENTS,
    // accepted and ignored
    C_DEPRECATED,
};

// The null third member makes getopt_long return the code instead of storing it. A name may be
// shortened to any unambiguous prefix, so a new entry can make a shorthand ambiguous that worked
// before, and can change the uniqueFrom lengths further down. The all-zero entry ends the table
// and must stay last.
const struct option kLongOptions[] = {
    {"console-interface", no_argument, nullptr, C_CONSOLE_INTERFACE},
    {"web-interface", no_argument, nullptr, C_WEB_INTERFACE},
    {"mirror-os", required_argument, nullptr, C_MIRROR_OS},
    {"service-mode", optional_argument, nullptr, C_SERVICE_MODE},
    {"version", no_argument, nullptr, C_VERSION},
    {"print-version-of-this-binary", no_argument, nullptr, C_PRINT_BARE_VERSION},
    {"help-options", no_argument, nullptr, C_HELP_OPTIONS},
    {"usage", no_argument, nullptr, C_HELP},
    {"help", no_argument, nullptr, C_HELP},
    {"query-status", no_argument, nullptr, C_QUERY_STATUS},
    {"set-user-interaction-mode", required_argument, nullptr, C_SET_INTERACTION_MODE},

    {"check-updates", no_argument, nullptr, C_CHECK_UPDATES},
    {"show-all-releases", no_argument, nullptr, C_SHOW_ALL_RELEASES},
    {"show-os-list", no_argument, nullptr, C_SHOW_OS_LIST},
    {"show-releases", no_argument, nullptr, C_SHOW_RELEASES},
    {"show-installation-types", no_argument, nullptr, C_SHOW_INSTALLATION_TYPES},
    {"show-components", no_argument, nullptr, C_SHOW_COMPONENTS},
    {"show-packages", no_argument, nullptr, C_SHOW_PACKAGES},
    {"enable-feedback", no_argument, nullptr, C_ENABLE_FEEDBACK},
    {"disable-feedback", no_argument, nullptr, C_DISABLE_FEEDBACK},
    {"set-feedback-product", required_argument, nullptr, C_SET_FEEDBACK_PRODUCT},
    {"set-feedback-group-id", required_argument, nullptr, C_SET_FEEDBACK_GROUP_ID},

    {"installation-type", required_argument, nullptr, C_INSTALLATION_TYPE},
    {"install-component", required_argument, nullptr, C_INSTALL_COMPONENT},
    {"install-everything", no_argument, nullptr, C_INSTALL_EVERYTHING},
    {"upgrade-installed-components", no_argument, nullptr, C_UPGRADE_INSTALLED},
    {"include-components-from-class", required_argument, nullptr, C_INCLUDE_CLASS},
    {"remove-component", required_argument, nullptr, C_REMOVE_COMPONENT},
    {"remove-package", required_argument, nullptr, C_REMOVE_PACKAGE},
    {"remove-everything", no_argument, nullptr, C_REMOVE_EVERYTHING},

    {"select-product-id", required_argument, nullptr, C_SELECT_PRODUCT_ID},
    {"select-release-id", required_argument, nullptr, C_SELECT_RELEASE_ID},
    {"select-release-latest", no_argument, nullptr, C_SELECT_RELEASE_LATEST},
    {"select-release-current", no_argument, nullptr, C_SELECT_RELEASE_CURRENT},
    {"set-option", required_argument, nullptr, C_SET_OPTION},

    {"source", required_argument, nullptr, C_SOURCE},
    {"target", required_argument, nullptr, C_TARGET},
    {"proxy-host", required_argument, nullptr, C_PROXY_HOST},
    {"proxy-port", required_argument, nullptr, C_PROXY_PORT},
    {"proxy-user", required_argument, nullptr, C_PROXY_USER},
    {"proxy-password", required_argument, nullptr, C_PROXY_PASSWORD},
    {"ssl-cert", required_argument, nullptr, C_SSL_CERT},
    {"notify-email", required_argument, nullptr, C_NOTIFY_EMAIL},
    {"ext-catalog-url", required_argument, nullptr, C_EXT_CATALOG_URL},
    {"download-retry-count", required_argument, nullptr, C_DOWNLOAD_RETRY_COUNT},
    {"branch", required_argument, nullptr, C_TIER},
    {"tier", required_argument, nullptr, C_TIER},
    {"override-os-name", required_argument, nullptr, C_OVERRIDE_OS_NAME},
    {"override-os-vendor", required_argument, nullptr, C_OVERRIDE_OS_VENDOR},
    {"override-os-version", required_argument, nullptr, C_OVERRIDE_OS_VERSION},
    {"override-os-arch", required_argument, nullptr, C_OVERRIDE_OS_ARCH},
    {"override-environment", required_argument, nullptr, C_OVERRIDE_ENVIRONMENT},

    {"disable-orvik-sys-updates", no_argument, nullptr, C_DISABLE_SYS_UPDATES},
    {"show-options", no_argument, nullptr, C_SHOW_OPTIONS},
    {"force-remove-packages-tree", no_argument, nullptr, C_FORCE_REMOVE_TREE},
    {"interactive-uninstall", no_argument, nullptr, C_INTERACTIVE_UNINSTALL},
    {"enable-xml-output", no_argument, nullptr, C_XML_OUTPUT},
    {"without-ssl", no_argument, nullptr, C_WITHOUT_SSL},
    {"with-ssl", no_argument, nullptr, C_WITH_SSL},
    {"disable-browser", no_argument, nullptr, C_DISABLE_BROWSER},
    {"reinstall-patch", no_argument, nullptr, C_REINSTALL_PATCH},
    {"skip-patch", no_argument, nullptr, C_SKIP_PATCH},
    {"skip-gpg-check", no_argument, nullptr, C_SKIP_GPG_CHECK},
    {"no-clear", no_argument, nullptr, C_NO_CLEAR},
    {"truncate-log", no_argument, nullptr, C_TRUNCATE_LOG},
    {"separate-logs", no_argument, nullptr, C_SEPARATE_LOGS},
    {"no-daemon", no_argument, nullptr, C_NO_DAEMON},
    {"skip-components-check", no_argument, nullptr, C_SKIP_COMPONENTS_CHECK},
    {"skip-cleanup", no_argument, nullptr, C_SKIP_CLEANUP},
    {"disable-self-upgrade", no_argument, nullptr, C_DISABLE_SELF_UPGRADE},
    {"debug", no_argument, nullptr, C_DEBUG},
    {"skip-branch-filter", no_argument, nullptr, C_NO_TIER_FILTER},
    {"all-versions", no_argument, nullptr, C_NO_TIER_FILTER},
    {"show-hidden-components", no_argument, nullptr, C_SHOW_HIDDEN_COMPONENTS},

    {"source-type", required_argument, nullptr, C_DEPRECATED},
    {"add-source", required_argument, nullptr, C_DEPRECATED},
    {"show-additional-source-types", no_argument, nullptr, C_DEPRECATED},
    {"show-additional-sources", no_argument, nullptr, C_DEPRECATED},
    {"install-system-only", no_argument, nullptr, C_DEPRECATED},
    {"allow-kernel-install", no_argument, nullptr, C_DEPRECATED},
    {"disable-major-updates", no_argument, nullptr, C_DEPRECATED},
    {"upgrade-system-packages", no_argument, nullptr, C_DEPRECATED},
    {"no-space-check", no_argument, nullptr, C_DEPRECATED},

    {nullptr, 0, nullptr, 0},
};

// No colon follows either letter, so neither short option takes an argument.
const char* const kShortOptions = "hv";

// getopt_long permutes the vector it scans; it gets a copy, so the saved
// arguments keep their order for relaunches.
std::vector<char*> scanCopy(int argc, char* const* argv) {
    // Only the pointers are copied, not the strings. A value found by the scan therefore still
    // points into the original arguments, which argumentHolding relies on.
    std::vector<char*> copy;
    for (int i = 0; i < argc && argv; ++i) copy.push_back(argv[i]);
    // Stands in for the null that ends argv. Callers pass size() - 1 as the count so that it is
    // not scanned as an argument.
    copy.push_back(nullptr);
    return copy;
}

// getopt's state is global: every scan starts from a full reset.
struct ScanState {
    // Setting optind to 0 rather than 1 makes the GNU scanner reinitialise completely, including
    // its place inside a group of short letters and its record of permuted words.
    explicit ScanState(bool printErrors) : savedOpterr(opterr) {
        optind = 0;
        opterr = printErrors ? 1 : 0;
    }
    // Because optind is cleared here, anything that needs its final value must read it while the
    // ScanState is still alive, as the stray argument check in parseLegacyOptions does.
    ~ScanState() {
        opterr = savedOpterr;
        optind = 0;
    }
    int savedOpterr;
};

// Index of the argument that holds the pointer p (a scanned option's value).
int argumentHolding(int argc, char* const* argv, const char* p) {
    std::less_equal<const char*> le;  // a total order over unrelated arrays
    // The end of each string counts as inside it, because an empty attached value points at the
    // terminating null: in "--proxy-password=" the value starts at offset 17, which is also the
    // length.
    for (int i = 0; i < argc; ++i)
        if (argv[i] && le(argv[i], p) && le(p, argv[i] + std::strlen(argv[i]))) return i;
    return -1;
}

// Where the secrets of one command line are.
struct Secrets {
    // Indexes refer to the original argument order, never to the permuted copy, so the masking and
    // relaunch code can apply them directly to argv.
    struct Mark {
        int arg = -1;         // argument holding the secret
        size_t offset = 0;    // the secret starts here within it
        int optionArg = -1;   // the option's own argument (proxy password: dropped on relaunch)
        bool relaunch = true; // kept on a relaunch
    };
    std::vector<Mark> marks;
};

// Scans the way parseLegacyOptions does, with the same tables, so both agree on which word is an
// option and which is its value. Even an abbreviation or a value that looks like an option is
// resolved alike.
Secrets findLegacySecrets(int argc, char* const* argv) {
    Secrets found;
    std::vector<char*> copy = scanCopy(argc, argv);
    // Error printing is off, since this scan only locates values; the messages belong to the real
    // parse.
    ScanState state(false);
    int c;
    while ((c = getopt_long(static_cast<int>(copy.size()) - 1, copy.data(), kShortOptions, kLongOptions,
                            nullptr)) != -1) {
        // Unknown options come back as '?' and are passed over here, so one bad word does not stop
        // the search for later secrets.
        if ((c != C_PROXY_PASSWORD && c != C_SET_OPTION) || !optarg) continue;
        Secrets::Mark m;
        // The scan may have moved the word within the copy, so its original index is recovered
        // from the address of the value.
        m.arg = argumentHolding(argc, argv, optarg);
        if (m.arg < 0) continue;
        // This is 0 for a value in a word of its own and 17 for "--proxy-password=abc".
        m.offset = static_cast<size_t>(optarg - argv[m.arg]);
        if (c == C_SET_OPTION) {
            // The setting's name stays readable; its value is the secret.
            const char* eq = std::strchr(optarg, '=');
            // With "--set-option=NAME=abc" the offset moves from 13 to 18, just past the second
            // equals sign. A text without one is masked from its beginning.
            if (eq) m.offset += static_cast<size_t>(eq + 1 - optarg);
        } else {
            // Passwords are left out of a relaunch, while component settings keep the default and
            // are passed on. After a separate value optind is one past it, so copy[optind - 2] is
            // the option word itself.
            m.relaunch = false;
            // A value of its own follows the option's argument ("--proxy-password X");
            // an attached one shares it ("--proxy-pass=X").
            m.optionArg = m.offset == 0 ? argumentHolding(argc, argv, copy[optind - 2]) : m.arg;
        }
        found.marks.push_back(m);
    }
    return found;
}

// A secret-valued option as written, whatever the parser makes of it.
struct SecretOption {
    // The name is stored without its leading dashes, because the search strips them before
    // comparing.
    const char* name;
    bool password;      // else a component setting: NAME=value, the name stays readable
    bool multi;         // takes every following word up to the next option
    size_t uniqueFrom;  // shortest prefix that the parser resolves to it
};

// The unique lengths follow from kLongOptions: "proxy-p" could still be proxy-port, so 8
// characters are needed, and "set-" could still be set-feedback-product, so 5 are.
const SecretOption kLegacySecrets[] = {{"proxy-password", true, false, 8}, {"set-option", false, false, 5}};
// The command grammar's, for a line that its parser cannot take apart:
// --proxy-password and the settings option --options (several NAME=value
// words after one occurrence).
const SecretOption kGrammarSecrets[] = {{"proxy-password", true, false, 8}, {"options", false, true, 2}};

// Finds secret values by the spelling of the options. Any prefix of three
// or more characters counts, also one the parser would reject as
// ambiguous: a rejected command line is still logged, and a log line may
// show too little, never a password. For the grammar (which has no scanner
// here) the unique prefixes also decide what a relaunch leaves out.
template <size_t N>
void findWrittenSecrets(int argc, char* const* argv, const SecretOption (&table)[N], bool dropOnRelaunch,
                        Secrets& found) {
    // Keeps one mark per argument. A mark made earlier wins, so the offset and relaunch decision
    // of the scanner are not overridden by a guess from the spelling.
    auto marked = [&found](int i) {
        for (const auto& m : found.marks)
            if (m.arg == i) return true;
        return false;
    };
    // A password is secret from its first character. For a setting "NAME=abc" the result is 5, and
    // without an equals sign it is 0, which hides the whole word.
    auto valueOffset = [](const SecretOption& o, const std::string& value) -> size_t {
        if (o.password) return 0;
        auto eq = value.find('=');
        return eq == std::string::npos ? 0 : eq + 1;
    };
    // Begins after the program name, which cannot be an option.
    for (int i = 1; i < argc; ++i) {
        if (!argv[i] || std::strncmp(argv[i], "--", 2) != 0) continue;
        const std::string arg = argv[i] + 2;
        // If there is no equals sign, eq is npos and substr below takes the whole word as the
        // name.
        const std::string::size_type eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const SecretOption* option = nullptr;
        // The comparison asks whether the typed name is a prefix of the table name; a longer name
        // never matches. The names within each table begin differently, so at most one entry fits.
        for (const auto& o : table)
            if (name.size() >= 3 && std::string(o.name).compare(0, name.size(), name) == 0) option = &o;
        if (!option) continue;
        // Dropping is stricter than masking: "--proxy-p X" is masked, but at 7 characters it is
        // below the unique length of 8 and stays in a relaunch. Settings are not dropped at all,
        // so their uniqueFrom has no effect here.
        const bool drop = dropOnRelaunch && option->password && name.size() >= option->uniqueFrom;
        if (eq != std::string::npos) {
            if (!marked(i)) {
                Secrets::Mark m;
                m.arg = i;
                // Counts the two dashes, the name and the equals sign: "--proxy-pass=abc" has eq
                // at 10, so the secret starts at 13.
                m.offset = 2 + eq + 1 + valueOffset(*option, arg.substr(eq + 1));
                m.relaunch = !drop;
                m.optionArg = drop ? i : -1;
                found.marks.push_back(m);
            }
            // An attached value completes a single-valued option. A multi-valued one may have more
            // words after it, so the loop below still has to run.
            if (!option->multi) continue;
        }
        // A single-valued option takes the next word even if it starts with a dash, as getopt does
        // with a required argument; a multi-valued one stops there. The outer loop does not skip
        // the words taken, so each is still examined as an option in its own right.
        for (int j = i + 1; j < argc && argv[j]; ++j) {
            if (option->multi && argv[j][0] == '-') break;
            if (!marked(j)) {
                Secrets::Mark m;
                m.arg = j;
                m.offset = valueOffset(*option, argv[j]);
                m.relaunch = !drop;
                // Points back to the option word, so that a relaunch does not keep an option whose
                // value has been removed.
                m.optionArg = drop ? i : -1;
                found.marks.push_back(m);
            }
            if (!option->multi) break;
        }
    }
}

// A first argument without a leading dash selects the command grammar, the same form parseCommand
// insists on; everything else is treated as legacy syntax. Both maskedArguments and
// relaunchArguments rely on this one search, so they agree on where the secrets are.
Secrets findSecrets(int argc, char* const* argv) {
    if (argc > 1 && argv && argv[1] && argv[1][0] != '-') {
        Secrets found;
        // The command's own parser decides which option a word belongs to;
        // only a line it cannot take apart is judged by the spelling.
        std::vector<CommandSecret> resolved;
        if (findCommandSecrets(argc, argv, resolved)) {
            for (const auto& r : resolved) {
                Secrets::Mark m;
                m.arg = r.arg;
                m.offset = r.offset;
                // As in the legacy syntax, only passwords are withheld from a relaunch. Settings
                // are marked for masking but still passed on.
                m.relaunch = !r.password;
                m.optionArg = r.password ? r.optionArg : -1;
                found.marks.push_back(m);
            }
        } else {
            // With true, the spelling also decides what is dropped, since no parser result is
            // available for this line.
            findWrittenSecrets(argc, argv, kGrammarSecrets, true, found);
        }
        return found;
    }
    // What the scanner resolves decides; the spelling only adds to it.
    Secrets found = findLegacySecrets(argc, argv);
    // Has to run after the scanner, because arguments already marked are skipped. With false, the
    // marks added here only mask and never remove a word from a relaunch.
    findWrittenSecrets(argc, argv, kLegacySecrets, false, found);
    return found;
}

// A null entry becomes an empty string, so positions in the result still match those in argv.
std::string argText(char* const* argv, int i) { return argv[i] ? argv[i] : ""; }

}  // namespace

// Everything from the offset to the end of the argument is replaced: "--set-option=NAME=abc"
// becomes "--set-option=NAME=" followed by SECRET_MASK. The mask has the same length for every
// secret, so it does not reveal how long the value was.
std::vector<std::string> Options::maskedArguments(int argc, char* const* argv) {
    std::vector<std::string> out;
    // All arguments are copied before any is masked, because the marks index into the finished
    // list.
    for (int i = 0; i < argc && argv; ++i) out.push_back(argText(argv, i));
    for (const auto& m : findSecrets(argc, argv).marks)
        out[m.arg] = out[m.arg].substr(0, m.offset) + SECRET_MASK;
    return out;
}

// Returns the arguments unmasked, with password options taken out completely: "--proxy-password X"
// loses both words and "--proxy-password=X" its single one. The new process must get the password
// some other way.
std::vector<std::string> Options::relaunchArguments(int argc, char* const* argv) {
    // Words are flagged first and copied afterwards, because removing them one at a time would
    // shift the indexes that the remaining marks use. A negative count gives an empty list.
    std::vector<bool> drop(argc > 0 ? argc : 0, false);
    for (const auto& m : findSecrets(argc, argv).marks) {
        if (m.relaunch) continue;
        drop[m.arg] = true;
        if (m.optionArg >= 0) drop[m.optionArg] = true;
    }
    std::vector<std::string> out;
    for (int i = 0; i < argc && argv; ++i)
        if (!drop[i]) out.push_back(argText(argv, i));
    return out;
}

// Walks the options once, left to right, and stores each in its field or passes it to a helper.
// Selection options affect only what follows them. Combinations that do not depend on order are
// left to validate, which needs the complete result.
void Options::parseLegacyOptions(int argc, char** argv) {
    std::vector<char*> copy = scanCopy(argc, argv);
    const int count = static_cast<int>(copy.size()) - 1;
    // Here getopt prints its own message for a bad option, which is why the default case throws
    // only a general one.
    ScanState state(true);

    // Scanner state: options apply strictly in the order given.
    std::string product;      // set by select-product-id
    // Stays empty until a release is selected, and that is how mirror-os detects that it came too
    // early.
    std::string lastRelease;  // set by select-release-id, read by mirror-os

    int c;
    // getopt_long writes the index only for a long option, so -1 marks a short one.
    int index = -1;
    while ((c = getopt_long(count, copy.data(), kShortOptions, kLongOptions, &index)) != -1) {
        // The name comes from the table, so messages show the full option even if it was typed as
        // an abbreviation.
        const std::string name =
            index >= 0 ? kLongOptions[index].name : std::string(1, static_cast<char>(c));
        const char* opt = name.c_str();
        // optarg is null for an option without a value, and also for --service-mode when nothing
        // is attached to it.
        const std::string arg = optarg ? optarg : "";
        // Without this reset, a short option after a long one would be reported under the long
        // one's name.
        index = -1;

        switch (c) {
            // working modes
            case C_CONSOLE_INTERFACE: setWorkMode(opt, MODE_CONSOLE); break;
            case C_WEB_INTERFACE: setWorkMode(opt, MODE_WEB); break;
            case C_MIRROR_OS:
                setWorkMode(opt, MODE_MIRROR);
                if (lastRelease.empty()) throw error::userError() << msg(msgkey::err_mirror_order);
                // Pairs the argument with the release selected most recently, so several mirror-os
                // options after one select-release-id all refer to that release.
                mirrorBuilds.emplace_back(lastRelease, arg);
                break;
            case C_SERVICE_MODE:
                // When WEB_SECRET is set the mode stays as it is, but the page argument below
                // still takes effect.
                if (!get_env("WEB_SECRET").empty())
                    Log(2) << "DEBUG: ignore option --service-mode because environment variable "
                           << "WEB_SECRET" << " is already set.";
                else
                    setWorkMode(opt, MODE_WEB_DAEMON);
                // The argument is optional, so getopt accepts it only when attached, as in
                // "--service-mode=update". Any other text leaves the default page alone.
                if (arg == "update" || arg == "components") {
                    webUiDefaultPage = arg == "update" ? "update_components" : "components";
                    // The page goes into the environment as well as the field, so child processes
                    // that inherit the environment can see it.
                    set_env("CD_WEB_UI_DEFAULT_PAGE_OVERRIDE", webUiDefaultPage);
                }
                break;
            case C_VERSION: setWorkMode(opt, MODE_VERSION); break;
            case C_PRINT_BARE_VERSION: setWorkMode(opt, MODE_BARE_VERSION); break;
            case C_HELP_OPTIONS: setWorkMode(opt, MODE_USAGE); break;
            case C_HELP: setWorkMode(opt, MODE_COMMAND_LIST); break;
            case C_QUERY_STATUS:
                setWorkMode(opt, MODE_LOCK_STATUS);
                statusPrefix = "query_";
                break;
            case C_SET_INTERACTION_MODE: setInteractionMode(opt, arg); break;

            // actions
            case C_CHECK_UPDATES:
                setAction(opt, ACT_CHECK_UPDATES);
                addReleaseRequest(opt, ReleaseRequest::CURRENT, product, "");
                break;
            case C_SHOW_ALL_RELEASES:
                setAction(opt, ACT_LIST_ALL_RELEASES);
                addReleaseRequest(opt, ReleaseRequest::CURRENT, product, "");
                break;
            case C_SHOW_OS_LIST: setAction(opt, ACT_LIST_OS); break;
            case C_SHOW_RELEASES:
                setAction(opt, ACT_LIST_RELEASES);
                addReleaseRequest(opt, ReleaseRequest::CURRENT, product, "");
                break;
            case C_SHOW_INSTALLATION_TYPES: setAction(opt, ACT_LIST_INST_TYPES); break;
            case C_SHOW_COMPONENTS: setAction(opt, ACT_LIST_COMPONENTS); break;
            // Shares its action with the --dry-run switch of the command grammar.
            case C_SHOW_PACKAGES: setAction(opt, ACT_DRY_RUN); break;
            case C_ENABLE_FEEDBACK: setAction(opt, ACT_ENABLE_FEEDBACK); break;
            case C_DISABLE_FEEDBACK: setAction(opt, ACT_DISABLE_FEEDBACK); break;
            case C_SET_FEEDBACK_PRODUCT:
                setAction(opt, ACT_SET_FEEDBACK_PRODUCT);
                feedbackProduct = arg;
                break;
            case C_SET_FEEDBACK_GROUP_ID:
                setAction(opt, ACT_SET_FEEDBACK_GROUP);
                feedbackGroupId = arg;
                break;

            // component requests: the installation action first, then the
            // request of the current product
            case C_INSTALLATION_TYPE:
                // Adding, upgrading and removing all use ACT_INSTALL; what is to be done with each
                // product is recorded in productRequests under the current product.
                setAction(opt, ACT_INSTALL);
                setProductMode(product, opt, ProductRequest::INST_TYPE);
                productRequests[product].installationType = arg;
                break;
            case C_INSTALL_COMPONENT:
                setAction(opt, ACT_INSTALL);
                setProductMode(product, opt, ProductRequest::LISTS);
                productRequests[product].componentsToAdd.push_back(arg);
                statusPrefix = "install_";
                break;
            case C_INSTALL_EVERYTHING:
                setAction(opt, ACT_INSTALL);
                setProductMode(product, opt, ProductRequest::ALL);
                statusPrefix = "install_";
                break;
            case C_UPGRADE_INSTALLED:
                setAction(opt, ACT_INSTALL);
                setProductMode(product, opt, ProductRequest::UPGRADE);
                break;
            case C_INCLUDE_CLASS:
                setAction(opt, ACT_INSTALL);
                // Uses the same product mode as --upgrade-installed-components; the classes are
                // collected in addition.
                setProductMode(product, opt, ProductRequest::UPGRADE);
                productRequests[product].componentClasses.push_back(arg);
                break;
            case C_REMOVE_COMPONENT:
                setAction(opt, ACT_INSTALL);
                // Removal options also request the CURRENT release for the product, which the
                // options that add components do not do.
                addReleaseRequest(opt, ReleaseRequest::CURRENT, product, "");
                setProductMode(product, opt, ProductRequest::LISTS);
                productRequests[product].componentsToRemove.push_back(arg);
                statusPrefix = "install_";
                break;
            case C_REMOVE_PACKAGE:
                setAction(opt, ACT_INSTALL);
                addReleaseRequest(opt, ReleaseRequest::CURRENT, product, "");
                // Packages to remove go into one list for the whole run, not into the request of
                // the current product.
                removePackages.push_back(arg);
                break;
            case C_REMOVE_EVERYTHING:
                setAction(opt, ACT_INSTALL);
                addReleaseRequest(opt, ReleaseRequest::CURRENT, product, "");
                setProductMode(product, opt, ProductRequest::REMOVE_ALL);
                // Besides the product's own mode, this flag is what validate requires before it
                // accepts --interactive-uninstall.
                removeEverything = true;
                break;

            // product and release selection
            case C_SELECT_PRODUCT_ID: product = arg; break;
            case C_SELECT_RELEASE_ID:
                addReleaseRequest(opt, ReleaseRequest::BY_ID, product, arg);
                // Remembered for a later --mirror-os, while selectedReleaseIds collects each id
                // given.
                lastRelease = arg;
                selectedReleaseIds.push_back(arg);
                break;
            case C_SELECT_RELEASE_LATEST: addReleaseRequest(opt, ReleaseRequest::LATEST, product, ""); break;
            case C_SELECT_RELEASE_CURRENT: addReleaseRequest(opt, ReleaseRequest::CURRENT, product, ""); break;
            case C_SET_OPTION: setOption(product, arg); break;

            // fields from the argument
            case C_SOURCE: source = SourceUrl(arg); break;
            case C_TARGET: target = arg; break;
            case C_PROXY_HOST: proxy.host = arg; break;
            case C_PROXY_PORT: proxy.port = std::atoi(arg.c_str()); break;
            case C_PROXY_USER: proxy.user = arg; break;
            case C_PROXY_PASSWORD: proxy.password = arg; break;
            case C_SSL_CERT: sslCert = arg; break;
            case C_NOTIFY_EMAIL: notifyEmail = arg; break;
            case C_EXT_CATALOG_URL: extCatalogUrl = arg; break;
            case C_DOWNLOAD_RETRY_COUNT: downloadTries = rcfile::positiveCount(arg, "--download-retry-count"); break;
            case C_TIER: setReleaseTiers(arg); break;
            case C_OVERRIDE_OS_NAME: osOverride[OS_NAME] = arg; break;
            case C_OVERRIDE_OS_VENDOR: osOverride[OS_VENDOR] = arg; break;
            case C_OVERRIDE_OS_VERSION: osOverride[OS_VERSION] = arg; break;
            case C_OVERRIDE_OS_ARCH: osOverride[OS_ARCH] = arg; break;
            case C_OVERRIDE_ENVIRONMENT: osOverride[OS_ENVIRONMENT] = arg; break;

            // flags
            case C_DISABLE_SYS_UPDATES: useOrvikUpdates = false; break;
            case C_SHOW_OPTIONS: showOptions = true; break;
            case C_FORCE_REMOVE_TREE: forceRemovePackagesTree = true; break;
            case C_INTERACTIVE_UNINSTALL: interactiveUninstall = true; break;
            case C_XML_OUTPUT: xmlOutput = true; break;
            case C_WITHOUT_SSL: withoutSsl = true; break;
            // Clears the flag that --without-ssl sets, so the last of the two on the command line
            // wins.
            case C_WITH_SSL: withoutSsl = false; break;
            case C_DISABLE_BROWSER: openBrowser = false; break;
            case C_REINSTALL_PATCH: reinstallPatch = true; break;
            case C_SKIP_PATCH: skipPatch = true; break;
            case C_SKIP_GPG_CHECK: skipGpgCheck = true; break;
            case C_NO_CLEAR: noClear = true; break;
            case C_TRUNCATE_LOG: truncateLog = true; break;
            case C_SEPARATE_LOGS: separateLogs = true; break;
            case C_NO_DAEMON: noDaemon = true; break;
            case C_SKIP_COMPONENTS_CHECK: skipComponentsCheck = true; break;
            case C_SKIP_CLEANUP: skipCleanup = true; break;
            case C_DISABLE_SELF_UPGRADE: disableSelfUpgrade = true; break;
            case C_DEBUG: debug = true; break;
            // Goes through the same setter as --tier, with an empty list in place of a name.
            case C_NO_TIER_FILTER: setReleaseTiers(""); break;
            case C_SHOW_HIDDEN_COMPONENTS: showHiddenComponents = true; break;

            // Those options that took a value are still declared with one, so the value is
            // consumed here and does not turn up as a stray argument.
            case C_DEPRECATED:
                Log(0) << rcfile::text(msgkey::warn_deprecated_option, "--" + name);
                break;

            default:  // unknown option or missing argument; getopt printed why
                throw error::userError() << msg(msgkey::err_unkn_option);
        }
    }

    // getopt moves words that are not options to the end of the copy. For "prog a --debug b" the
    // copy ends as prog, --debug, a, b with optind at 2, so a and b are reported. This must read
    // the copy, since argv keeps its old order.
    if (optind < count) {
        error e(0, 0, 0, 0);
        e << msg(msgkey::err_unkn_arg);
        for (int i = optind; i < count; ++i) e << copy[i] << "\n";
        throw e;
    }
}

// Settings given before any --select-product-id are stored under DEFAULT_PRODUCT, not under an
// empty key.
void Options::setOption(const std::string& productIdIn, const std::string& text) {
    const std::string product = productIdIn.empty() ? DEFAULT_PRODUCT : productIdIn;
    // The text is read with the rc line reader, so a setting follows the same syntax here as
    // there.
    std::istringstream in(text);
    std::string name, value;
    // A text without a setting would store a nameless one.
    if (!readRcLine(in, name, value)) throw error::userError() << rcfile::text(msgkey::err_rc_line, text);
    // Setting the same name again for a product replaces the earlier value.
    productSettings[product][name] = value;
}

// Assigns workMode directly instead of calling setWorkMode, so it replaces a mode chosen by an
// earlier option. The two words are matched exactly, including case.
void Options::setInteractionMode(const char* option, const std::string& argument) {
    if (argument == "textUI") workMode = MODE_CONSOLE;
    else if (argument == "webUI") workMode = MODE_WEB;
    else
        throw error(3, 1, 1, 2) << "Invalid argument for option --" << option << "=" << argument;
    // Reached only for a valid argument, as the throw above leaves the flag untouched.
    interactionModeSet = true;
}

// Checks rules that involve several options, and so must run once all of them are parsed: the
// options may come in either order. The first broken rule throws and the rest are not examined.
void Options::validate() {
    if (showOptions && action != ACT_LIST_COMPONENTS)
        throw error::userError() << msg(msgkey::err_opt_show_options_wo_components);
    // The certificate is looked at only for MODE_WEB; in other modes a missing file is not
    // reported here.
    if (workMode == MODE_WEB) {
        if (!sslCert.empty() && !fileops::exists(sslCert))
            throw error(2, 2, 1, 2) << rcfile::text(msgkey::err_misfile, sslCert);
    }
    if (reinstallPatch && skipPatch)
        throw error::userError() << msg(msgkey::err_opt_repatch_skip_patch_conflict);
    if (interactiveUninstall && !removeEverything)
        throw error::userError() << msg(msgkey::err_opt_int_uninst_wo_rm_everything);
}

// Turns a version into a release id through the lookup that the caller supplies, which keeps this
// class independent of where the releases come from. With no version set, the lookup is not called
// and releaseId stays as it is.
void Options::resolveVersionWith(
    const std::function<std::string(const std::string&, const std::string&)>& findReleaseId) {
    if (version.empty()) return;
    // The lookup searches within one product, so a version without a product id cannot be
    // resolved.
    if (productId.empty())
        throw error::userError() << rcfile::text(msgkey::err_opt_version_requires_prod_id, version);
    std::string id = findReleaseId(productId, version);
    // An empty id is the lookup's way of saying that the product has no such version.
    if (id.empty())
        throw error::userError() << rcfile::text(msgkey::err_opt_no_rel_for_version_in_prod_id, version,
                                                 productId);
    // Assigned last, so a failed lookup leaves the earlier releaseId in place.
    releaseId = id;
}

// Options: the object, its defaults, the order of its sources, the setters
// that refuse conflicting options, the environment, the release tiers and
// the command lines that relaunch the installer.
#include "installer/options/Options.h"

#include <cstdlib>
#include <memory>

#include <boost/any.hpp>

#include "common/base/Log.h"
#include "common/base/Regexp.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/system/fileops.h"
#include "installer/options/RcFile.h"
#include "installer/options/ProgramArguments.h"

// The root of the vendor's update site; a build setting.
#ifndef CADRELLE_DEFAULT_SOURCE
#define CADRELLE_DEFAULT_SOURCE "https://updates.orvik.example/"
#endif

const char* const Options::DEFAULT_PRODUCT = "orvik";
const char* const Options::PROXY_PASSWORD_ENV = "CADRELLE_PROXY_PASSWORD";
const char* const Options::SECRET_MASK = kSecretMask;

namespace {

// The option that last passed through each conflict-guarding setter. They
// are process-wide and outlive a failed parse on purpose: the error that
// ends the parse names them.
std::string g_workModeOption;
std::string g_actionOption;
std::string g_productModeOption;

// Stays null until instance() has finished a build or has fallen back to defaults; the object is
// then kept for the rest of the process.
Options* g_instance = nullptr;

// Only tested for being non-empty; applyWebSecretTiers never uses the value itself.
const char* const WEB_SECRET_ENV = "WEB_SECRET";

}  // namespace

const char* Options::defaultSource() { return CADRELLE_DEFAULT_SOURCE; }

Options::Options() : source(defaultSource()) { setDefaults(); }

Options::Options(int argc, char** argv) : source(defaultSource()) {
    setDefaults();
    construct(argc, argv);
}

// Expects setDefaults to have run. Each source writes into the same fields, so a later one can
// replace what an earlier one stored, and the command line comes last. Changing the order changes
// which source wins.
void Options::construct(int argc, char** argv) {
    try {
        readRcFile();
    } catch (error& e) {
        e.push(2, 1, 1, 2) << msg(msgkey::err_rc_syntax);
        throw;
    }
    readEnvironment();
    readComponentSettings();

    // No arguments, or a first argument that starts with a dash, selects the legacy syntax. Any
    // other first argument is taken as a command word, even an empty string, whose first character
    // is the terminator and not a dash.
    if (argc <= 1 || !argv || !argv[1] || argv[1][0] == '-')
        parseLegacyOptions(argc, argv);
    else
        parseCommand(argc, argv);

    // With a command set, both steps are skipped here, because its selectors can be read only
    // later, in interpretSelectors, against the loaded catalog.
    if (command.empty()) {
        applyWebSecretTiers();
        validate();
    }
    // An empty location ("", or a scheme with no host) would read the
    // catalog from the root directory.
    if (source.empty()) throw error::userError() << msg(msgkey::err_not_url);
}

// The global pointer is set only after construct succeeds, so a call to instance() from within
// construct would start another build instead of finding this one.
Options& Options::instance() {
    if (g_instance) return *g_instance;
    std::unique_ptr<Options> built(new Options());
    try {
        built->construct(driver::savedArgc, driver::savedArgv);
        g_instance = built.release();
    } catch (...) {
        // Later calls return this defaults-only object and neither parse again nor throw again, so
        // the error handling that follows a failure can still use instance().
        g_instance = new Options();
        g_instance->xmlOutput = built->xmlOutput;
        g_instance->statusPrefix = built->statusPrefix;
        for (int f = 0; f < 5; ++f) g_instance->osOverride[f] = built->osOverride[f];
        g_instance->noClear = built->noClear;
        // A failed build may stop before the environment was read; the
        // password must not stay behind for the commands still to run.
        unset_env(PROXY_PASSWORD_ENV);
        throw;
    }
    return *g_instance;
}

// The numeric and boolean fields have no initialiser in the class, so a new one must be given its
// value here or it starts indeterminate. The option names remembered by the setters are not reset.
void Options::setDefaults() {
    productSettings.clear();
    workMode = MODE_CONSOLE;
    action = ACT_NONE;
    commandKind = CMD_NONE;
    releaseRequests.clear();
    productRequests.clear();
    source = SourceUrl(defaultSource());
    useOrvikUpdates = true;
    sysCacheFile.clear();
    target = get_home_dir();
    // With "/root" as the home directory, the target becomes "/root/tessaline".
    fileops::add_trailing(target, '/');
    target += "tessaline";
    releaseTiers = {"stable", "release", "current"};
    // Marks the tiers as not chosen by anyone, which lets applyWebSecretTiers replace them.
    releaseTiersDefault = true;
    selectedReleaseIds.clear();
    proxy = Downloader::Proxy();
    proxy.port = 3128;
    truncateLog = false;
    separateLogs = false;
    notifyEmail.clear();
    verbosity = 0;
    strict = false;
    debug = false;
    noDaemon = false;
    downloadOnly = false;
    webUiDefaultPage.clear();
    skipCleanup = false;
    disableSelfUpgrade = false;
    showHiddenComponents = false;
    extCatalogUrl.clear();
    skipComponentsCheck = false;
    forceRemovePackagesTree = false;
    showOptions = false;
    removeEverything = false;
    interactiveUninstall = false;
    sslCert.clear();
    xmlOutput = false;
    statusPrefix.clear();
    for (std::string& o : osOverride) o.clear();
    noClear = false;
    sslProtocols.clear();
    sslCiphers.clear();
    withoutSsl = false;
    openBrowser = true;
    mirrorBuilds.clear();
    removePackages.clear();
    reinstallPatch = false;
    skipPatch = false;
    feedbackProduct.clear();
    feedbackGroupId.clear();
    statusCookie.clear();
    interactionModeSet = false;
    downloadTries = 3;
    skipGpgCheck = false;
    command.clear();
    selectors.clear();
    parsedOptions.clear();
    productId.clear();
    releaseId.clear();
    version.clear();
    int width = terminal_width();
    // A width of zero or less becomes 80; casting a negative one to unsigned would give a huge
    // width.
    terminalWidth = width > 0 ? static_cast<unsigned>(width) : 80u;
}

// A mode is accepted only while the console default is still in place, so even repeating the same
// mode raises, except for the mirror mode.
void Options::setWorkMode(const char* option, int mode) {
    if (mode == MODE_MIRROR && workMode == MODE_MIRROR) return;  // --mirror-os may repeat
    if (workMode != MODE_CONSOLE)
        throw error::userError() << rcfile::text(msgkey::err_cmd_override, option, g_workModeOption);
    workMode = mode;
    g_workModeOption = option;
}

// The same action may be given repeatedly. Installation and dry run combine in either order:
// ACT_INSTALL followed by ACT_DRY_RUN leaves ACT_DRY_RUN, and the remembered option stays the
// first one because the merge returns early.
void Options::setAction(const char* option, int newAction) {
    workMode = MODE_UNATTENDED;
    if ((newAction == ACT_DRY_RUN && action == ACT_INSTALL) ||
        (newAction == ACT_INSTALL && action == ACT_DRY_RUN)) {
        action = ACT_DRY_RUN;  // a dry run wins over the installation
        return;
    }
    if (action != ACT_NONE && action != newAction)
        throw error::userError() << rcfile::text(msgkey::err_cmd_override, option, g_actionOption);
    action = newAction;
    g_actionOption = option;
    // A later setWorkMode finds the unattended mode and raises; this lets its message name the
    // option that set the action.
    g_workModeOption = option;
}

void Options::setProductMode(const std::string& product, const char* option, unsigned mode) {
    // Creates the request with mode NONE when the product is new. Repeating the same mode for a
    // product is accepted.
    ProductRequest& request = productRequests[product];
    if (request.mode != ProductRequest::NONE && request.mode != mode)
        throw error::userError() << rcfile::text(msgkey::err_cmd_override, option, g_productModeOption);
    request.mode = mode;
    g_productModeOption = option;
}

// For BY_ID the product is stored as given, even if empty, but the release must not be empty. The
// other kinds ignore the release argument and turn an empty product into the default one.
void Options::addReleaseRequest(const char*, int kind, const std::string& product,
                                const std::string& release) {
    ReleaseRequest request;
    request.kind = kind;
    if (kind == ReleaseRequest::BY_ID) {
        if (release.empty()) throw CD_INTERNAL_ERROR();
        request.productId = product;
        request.releaseId = release;
    } else {
        request.productId = product.empty() ? DEFAULT_PRODUCT : product;
    }
    releaseRequests.push_back(request);
}

bool Options::isProdIDSelected(const std::string& product) const {
    bool found = false;
    for (const auto& r : releaseRequests) found = found || r.productId == product;
    Log(3) << "Options::isProdIDSelected: " << product << " " << (found ? "true" : "false");
    return found;
}

// An empty text leaves no tiers at all, yet still counts as a choice. Items are not trimmed, and
// "a,,b" yields an empty one in the middle.
void Options::setReleaseTiers(const std::string& commaList) {
    releaseTiers.clear();
    if (!commaList.empty()) {
        std::string::size_type start = 0;
        for (;;) {
            auto comma = commaList.find(',', start);
            // For "stable,release" the first pass takes 6 characters from 0 and the second starts
            // at 7. With no further comma the length is huge, and substr cuts it at the end of the
            // text.
            releaseTiers.push_back(commaList.substr(start, comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    releaseTiersDefault = false;
}

void Options::setReleaseTierList(const std::list<std::string>& tiers) {
    releaseTiers = tiers;
    releaseTiersDefault = false;
}

// Has to run after the sources that may set tiers, since an explicit choice clears the flag and
// must win. The effect is to drop "current" from the defaults.
void Options::applyWebSecretTiers() {
    if (releaseTiersDefault && !get_env(WEB_SECRET_ENV).empty()) setReleaseTiers("stable,release");
}

void Options::readEnvironment() {
    // Presence alone counts, so an empty value also turns debugging on.
    if (std::getenv("ORVIK_INSTALLER_DEBUG")) debug = true;
    if (const char* v = std::getenv("CD_WEB_UI_DEFAULT_PAGE_OVERRIDE")) webUiDefaultPage = v;
    if (const char* v = std::getenv("CADRELLE_STATUS_COOKIE")) statusCookie = v;
    if (const char* v = std::getenv(PROXY_PASSWORD_ENV)) {
        // The pointer refers to the environment's own storage, so the password is taken before the
        // variable is removed.
        proxy.password = v;
        // Not for the commands this process runs: only a relaunch gets it,
        // handed over again by ProxyPasswordHandoff.
        unset_env(PROXY_PASSWORD_ENV);
    }
}

bool Options::isBackgroundRun() const {
    return !noDaemon && action == ACT_INSTALL && xmlOutput;
}

bool Options::isCompletionRequest() const {
    return !debug && workMode == MODE_COMMAND_HELP && switchOn(parsedOptions, "completion");
}

// Given the values "a,b" and "c", the result is a, b, c.
std::vector<std::string> collectListOption(const boost::program_options::variables_map& vm,
                                           const std::string& name) {
    std::vector<std::string> out;
    auto it = vm.find(name);
    if (it == vm.end() || it->second.empty()) return out;
    std::vector<std::string> values;
    // The pointer form of any_cast gives null on a type mismatch instead of throwing, so both a
    // list and a single string are accepted; any other stored type yields an empty result.
    if (auto* list = boost::any_cast<std::vector<std::string>>(&it->second.value())) values = *list;
    else if (auto* one = boost::any_cast<std::string>(&it->second.value())) values.push_back(*one);
    for (const auto& v : values)
        for (const auto& item : split_comma_list(v)) out.push_back(item);
    return out;
}

// As relaunchArguments drops the proxy password, a process started from this line gets it only
// while a ProxyPasswordHandoff is alive.
std::string commandLineText() {
    std::string out;
    for (const auto& a : Options::relaunchArguments(driver::savedArgc, driver::savedArgv))
        out += shell_quote(a) + " ";
    return out;
}

std::string webDaemonCommandLine() {
    return commandLineText() + " --web-interface --with-ssl --disable-browser";
}

// The relaunched process must be started during this object's lifetime, as the destructor removes
// the variable again. With an empty password neither end touches the environment.
ProxyPasswordHandoff::ProxyPasswordHandoff(const std::string& password) : set_(!password.empty()) {
    if (set_) set_env(Options::PROXY_PASSWORD_ENV, password);
}

ProxyPasswordHandoff::~ProxyPasswordHandoff() {
    if (set_) unset_env(Options::PROXY_PASSWORD_ENV);
}

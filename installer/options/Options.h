#pragma once
// What this run of the installer was asked to do. One process-wide object,
// built on first use from five sources in a fixed order (built-in defaults,
// the rc file, the environment, the component-settings file, the command
// line) and read by every part of the installer as plain public fields.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/program_options/variables_map.hpp>

#include "installer/download/Downloader.h"
#include "installer/download/SourceUrl.h"
#include "installer/options/ProxyPasswordHandoff.h"

class BuildManager;
class error;

class Options {
public:
    // Which release of a product the run is about.
    struct ReleaseRequest {
        enum { LATEST = 0, CURRENT = 1, BY_ID = 2 };
        std::string productId;
        int kind = LATEST;
        std::string releaseId;  // kind BY_ID only
    };

    // Which components of a product to install, remove or upgrade.
    struct ProductRequest {
        enum { NONE = 0, ALL = 1, REMOVE_ALL = 2, UPGRADE = 3, INST_TYPE = 4, LISTS = 5 };
        unsigned mode = NONE;
        std::list<std::string> componentsToAdd;
        std::list<std::string> componentsToRemove;
        std::list<std::string> componentClasses;
        std::string installationType;
    };

    // Working modes (workMode).
    enum {
        MODE_CONSOLE = 0, MODE_UNATTENDED = 1, MODE_WEB = 2, MODE_MIRROR = 3,
        MODE_WEB_DAEMON = 4, MODE_VERSION = 5, MODE_BARE_VERSION = 6,
        MODE_USAGE = 7, MODE_COMMAND_HELP = 8, MODE_COMMAND_LIST = 9,
        MODE_LOCK_STATUS = 10
    };
    // Unattended actions (action).
    enum {
        ACT_NONE = 0, ACT_CHECK_UPDATES = 1, ACT_LIST_ALL_RELEASES = 2,
        ACT_LIST_OS = 3, ACT_LIST_RELEASES = 4, ACT_LIST_PRODUCTS = 5,
        ACT_LIST_INST_TYPES = 6, ACT_LIST_COMPONENTS = 7, ACT_DRY_RUN = 8,
        ACT_INSTALL = 9, ACT_ENABLE_FEEDBACK = 10, ACT_DISABLE_FEEDBACK = 11,
        ACT_SET_FEEDBACK_PRODUCT = 12, ACT_SET_FEEDBACK_GROUP = 13
    };
    // Which command word chose the action (commandKind); CMD_NONE for the
    // other commands and the legacy syntax.
    enum { CMD_NONE = 0, CMD_INSTALL = 1, CMD_UPDATE = 2, CMD_UPGRADE = 3, CMD_ADD_REMOVE = 4 };

    // Fields, in declaration order.
    std::map<std::string, std::map<std::string, std::string>> productSettings;
    int workMode;
    int action;
    int commandKind;
    std::list<ReleaseRequest> releaseRequests;
    std::map<std::string, ProductRequest> productRequests;
    SourceUrl source;
    bool useOrvikUpdates;
    std::string sysCacheFile;
    std::string target;
    std::list<std::string> releaseTiers;
    bool releaseTiersDefault;
    std::list<std::string> selectedReleaseIds;
    Downloader::Proxy proxy;
    bool truncateLog;
    bool separateLogs;
    std::string notifyEmail;
    std::uint64_t verbosity;
    bool strict;
    bool debug;
    bool noDaemon;
    bool downloadOnly;
    std::string webUiDefaultPage;
    bool skipCleanup;
    bool disableSelfUpgrade;
    bool showHiddenComponents;
    std::string extCatalogUrl;
    bool skipComponentsCheck;
    bool forceRemovePackagesTree;
    bool showOptions;
    bool removeEverything;
    bool interactiveUninstall;
    std::string sslCert;  // empty in web mode: the web area makes a self-signed one
    std::string sslProtocols;
    std::string sslCiphers;
    bool withoutSsl;
    bool openBrowser;
    std::list<std::pair<std::string, std::string>> mirrorBuilds;
    std::list<std::string> removePackages;
    bool reinstallPatch;
    bool skipPatch;
    std::string feedbackProduct;
    std::string feedbackGroupId;
    std::string statusCookie;
    bool interactionModeSet;
    int downloadTries;
    bool skipGpgCheck;
    std::string command;
    std::list<std::string> selectors;
    boost::program_options::variables_map parsedOptions;
    std::string productId;
    std::string releaseId;
    std::string version;
    unsigned terminalWidth;

    // Settings that other parts take over at start-up: the driver copies the
    // XML output switch and the status prefix into the status document
    // (Reporter) and the overrides into the system detection (Opsys) before
    // anything is printed or detected; the console dialogs read noClear.
    enum OsField { OS_NAME = 0, OS_VENDOR, OS_VERSION, OS_ARCH, OS_ENVIRONMENT };
    bool xmlOutput;
    std::string statusPrefix;
    std::string osOverride[5];  // by OsField; empty: as detected
    bool noClear;

    // The process's Options, built on the first call from the saved
    // arguments (driver::savedArgc/savedArgv). When the build fails the
    // defaults-only object stays in its place, keeping the settings above as
    // far as they were read (a failure is still reported as XML when asked
    // for), and the failure is rethrown.
    static Options& instance();

    // Full construction from the five sources.
    Options(int argc, char** argv);
    // Members and built-in defaults only.
    Options();
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;

    void setDefaults();

    // Conflict-guarding setters: a second working mode, a second action or a
    // second component-request mode for one product raises err_cmd_override
    // naming this option and the one remembered by the setter.
    void setWorkMode(const char* option, int mode);
    void setAction(const char* option, int action);
    void setProductMode(const std::string& productId, const char* option, unsigned mode);
    void addReleaseRequest(const char* option, int kind, const std::string& productId,
                           const std::string& releaseId);
    bool isProdIDSelected(const std::string& productId) const;

    void setReleaseTiers(const std::string& commaList);
    void setReleaseTierList(const std::list<std::string>& tiers);
    void applyWebSecretTiers();
    void readEnvironment();

    bool isBackgroundRun() const;
    bool isCompletionRequest() const;

    // The legacy option syntax (long options through getopt_long).
    void parseLegacyOptions(int argc, char** argv);
    // The command grammar; the first argument is the command word.
    void parseCommand(int argc, char** argv);
    void setOption(const std::string& productId, const std::string& text);
    // Stores the grammar's options into the fields and the parsed values
    // into parsedOptions: true when the command's action is to run, false
    // when help was asked for (working mode 8, nothing stored).
    bool parseCommandOptions(int argc, char** argv);
    // The help of one command (the command word, or the one selector of
    // "help") at the detail level verbosity, or its shell-completion list
    // when the parsed "completion" switch is on. Writes to standard output.
    void printCommandHelp() const;
    void printCommandHelp(std::ostream& out) const;
    void setInteractionMode(const char* option, const std::string& argument);
    void validate();

    // Fills releaseId from version and productId. The catalog is the run's
    // BuildManager; its findRelease(product id, version) answers a release
    // pointer (empty when none).
    template <class Catalog>
    void resolveVersion(const Catalog& catalog) {
        resolveVersionWith([&catalog](const std::string& product, const std::string& ver) {
            auto release = catalog.findRelease(product, ver);
            return release ? std::string(release->id) : std::string();
        });
    }
    // The same with the lookup given as a function (empty answer: no release).
    void resolveVersionWith(
        const std::function<std::string(const std::string&, const std::string&)>& findReleaseId);

    // The selector words of the command grammar, read against the loaded
    // catalog once the release states are known: fills productId, releaseId,
    // version and the tier filter, then lets the command's step decide the
    // release and product requests and, for most commands, the action. Does
    // nothing beyond the final checks for the legacy syntax.
    void interpretSelectors(const BuildManager& catalog);
    void selectForList(const BuildManager& catalog);
    void selectForInstall(const BuildManager& catalog);
    void selectForUpgrade(const BuildManager& catalog);
    void selectForUpdate(const BuildManager& catalog);
    void selectForAddRemove(const BuildManager& catalog);

    // rc file and component-settings file.
    static std::vector<std::string> rcFileCandidates();
    static std::string findRcFile();
    void readRcFile();
    // Reads lines up to the next setting line: true with name and value
    // filled, false at the end of the stream. With hexEscapes a backslash,
    // 'x' and two hexadecimal digits in a quoted word stand for that byte
    // (the form in which the settings writer stores unprintable bytes).
    static bool readRcLine(std::istream& in, std::string& name, std::string& value,
                           bool hexEscapes = false);
    static bool parseYesNo(const std::string& value, const std::string& key);
    void readComponentSettings();
    // The settings of the component-settings file's text, into
    // productSettings; a setting line before any "[product]" raises.
    void readComponentSettings(std::istream& in);
    static std::string componentSettingsPath();

    // The default update source (the root of the vendor's update site).
    static const char* defaultSource();
    static const char* const DEFAULT_PRODUCT;  // "orvik"

    // The proxy password reaches a relaunched installer only through this
    // environment variable, never on its command line. readEnvironment takes
    // it and removes it from this process's environment.
    static const char* const PROXY_PASSWORD_ENV;  // "CADRELLE_PROXY_PASSWORD"

    // The text that stands for a secret in log lines and reports.
    static const char* const SECRET_MASK;

    // The arguments with every secret value masked, as log lines and reports
    // show them: the proxy password and the component-setting values given
    // on the command line, found by the option that the parser resolves (an
    // abbreviation such as --proxy-pass counts as --proxy-password).
    static std::vector<std::string> maskedArguments(int argc, char* const* argv);
    // The arguments for a relaunch of the installer: all of them except the
    // proxy-password option and its value (see PROXY_PASSWORD_ENV).
    static std::vector<std::string> relaunchArguments(int argc, char* const* argv);

private:
    void construct(int argc, char** argv);
};

// Checks of the command grammar's options, raising the option library's
// error with a catalog text: a and b both given on the command line
// (err_opt_conflict); option given without required (err_opt_requires).
// Values that are only defaults do not count as given.
void checkConflictingOptions(const boost::program_options::variables_map& vm, const std::string& a,
                             const std::string& b);
void checkOptionDependency(const boost::program_options::variables_map& vm, const std::string& option,
                           const std::string& required);

// The text as a whole decimal number greater than 0; anything else raises a
// copy of failure.
int parsePositiveInt(const std::string& text, const error& failure);

// Whether the switch name is on in vm; false when it is absent.
bool switchOn(const boost::program_options::variables_map& vm, const char* name);

// Every value given for a list option of the command grammar, each split at
// commas, in order; empty when the option is absent.
std::vector<std::string> collectListOption(const boost::program_options::variables_map& vm,
                                           const std::string& name);

// The saved arguments (program name first) for a shell line, each in POSIX
// single quotes and followed by one blank; the proxy password is left out.
std::string commandLineText();
// commandLineText() followed by " --web-interface --with-ssl --disable-browser".
std::string webDaemonCommandLine();

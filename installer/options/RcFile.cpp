// The rc file (.cadrellerc) and the component-settings file
// (~/.cadrelle/options.ini): their locations, the NAME=value line reader
// they share with --set-option, and what each rc key sets.
#include "installer/options/RcFile.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <istream>
#include <limits>
#include <map>

#include "common/base/Log.h"
#include "common/base/error.h"
#include "common/system/fileops.h"
#include "common/base/StringUtils.h"
#include "installer/options/Options.h"

namespace {

// Turns NAME=value text into fields of Options. readRcLine parses the syntax for both readers:
// readRcFile looks each name up in a static table of setters and applies it as soon as its line is
// read, while readComponentSettings files values under the product named by the last [section]
// header. Errors in the syntax are thrown, so whatever was applied before a bad line stays in the
// object. Names are logged by both readers; the first masks values whose name looks secret, the
// second masks them all.
bool is_space(int c) { return c != EOF && std::isspace(static_cast<unsigned char>(c)); }

// Gives 0 to 15, or -1 for a character that is no hex digit; readRcLine tests the sign before it
// combines two digits. 'F' gives 70 - 65 + 10 = 15.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

using Setter = std::function<void(Options&, const std::string& value, const std::string& key)>;

// The lambda holds the member pointer by value, so it outlives this call and works on whichever
// Options object it is given. The key travels along just so that parseYesNo can name it in its
// error.
Setter yesNo(bool Options::*field) {
    return [field](Options& o, const std::string& v, const std::string& k) {
        o.*field = Options::parseYesNo(v, k);
    };
}

// Stores the value unchecked, and an empty one written as "" replaces what the field held before.
Setter text(std::string Options::*field) {
    return [field](Options& o, const std::string& v, const std::string&) { o.*field = v; };
}

Setter osSetting(Options::OsField f) {
    return [f](Options& o, const std::string& v, const std::string&) { o.osOverride[f] = v; };
}

// Only "yes" acts, by emptying the tier filter. "no" is checked for spelling but changes nothing,
// so it does not bring back a filter that an earlier line removed.
Setter showAll() {
    return [](Options& o, const std::string& v, const std::string& k) {
        if (Options::parseYesNo(v, k)) o.setReleaseTiers("");
    };
}

// Key table in the order the keys are documented; applied in file order.
const std::vector<std::pair<std::string, Setter>>& keyTable() {
    // Built once, on the first call, and never changed afterwards. findSetter hands out pointers
    // into this vector, so it has to stay static and must not grow later.
    static const std::vector<std::pair<std::string, Setter>> table = {
        {"SOURCE", [](Options& o, const std::string& v, const std::string&) { o.source = SourceUrl(v); }},
        {"USE_ORVIK_UPDATES", yesNo(&Options::useOrvikUpdates)},
        {"TARGET", text(&Options::target)},
        {"PROXY_HOST", [](Options& o, const std::string& v, const std::string&) { o.proxy.host = v; }},
        {"PROXY_PORT",
         [](Options& o, const std::string& v, const std::string&) {
             o.proxy.port = static_cast<int>(std::atol(v.c_str()));
         }},
        {"PROXY_USER", [](Options& o, const std::string& v, const std::string&) { o.proxy.user = v; }},
        {"PROXY_PASSWORD",
         [](Options& o, const std::string& v, const std::string&) { o.proxy.password = v; }},
        {"REMOVE_PACKAGES_TREE", yesNo(&Options::forceRemovePackagesTree)},
        {"SKIP_EXAMINE", yesNo(&Options::skipComponentsCheck)},
        {"NOTIFY_EMAIL", text(&Options::notifyEmail)},
        {"CLEAR_SCREEN",
         [](Options& o, const std::string& v, const std::string& k) {
             // The key and the field have opposite senses: CLEAR_SCREEN=no sets noClear to true.
             o.noClear = !Options::parseYesNo(v, k);
         }},
        {"TRUNCATE_LOG", yesNo(&Options::truncateLog)},
        {"SEPARATE_LOGS", yesNo(&Options::separateLogs)},
        {"STRICT", yesNo(&Options::strict)},
        {"DEBUG", yesNo(&Options::debug)},
        {"OVERRIDE_OS_NAME", osSetting(Options::OS_NAME)},
        {"OVERRIDE_OS_VENDOR", osSetting(Options::OS_VENDOR)},
        {"OVERRIDE_OS_VERSION", osSetting(Options::OS_VERSION)},
        {"OVERRIDE_OS_ARCH", osSetting(Options::OS_ARCH)},
        {"OVERRIDE_ENVIRONMENT", osSetting(Options::OS_ENVIRONMENT)},
        {"RELEASE_TIERS_FILTER",
         [](Options& o, const std::string& v, const std::string&) { o.setReleaseTiers(v); }},
        {"SHOW_HIDDEN_COMPONENTS", yesNo(&Options::showHiddenComponents)},
        {"SHOW_ALL_RELEASES", showAll()},
        {"SHOW_ALL_VERSIONS", showAll()},
        {"DISABLE_RELEASE_TIERS_FILTER", showAll()},
        {"DOWNLOAD_RETRY_COUNT",
         [](Options& o, const std::string& v, const std::string& k) {
             o.downloadTries = rcfile::positiveCount(v, k);
         }},
        {"SKIP_GPG_CHECK", yesNo(&Options::skipGpgCheck)},
        {"EXT_CATALOG_URL", text(&Options::extCatalogUrl)},
        {"SSL_PROTOCOLS", text(&Options::sslProtocols)},
        {"SSL_CIPHERS", text(&Options::sslCiphers)},
    };
    return table;
}

// Compares names exactly, case included, and returns null for a key the table lacks; readRcFile
// takes that as "ignored or unknown", not as a failure.
const Setter* findSetter(const std::string& key) {
    for (const auto& entry : keyTable())
        if (entry.first == key) return &entry.second;
    return nullptr;
}

}  // namespace

namespace rcfile {

// Derived from the table, so a key added there shows up here without a second list to maintain.
const std::vector<std::string>& knownKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const auto& entry : keyTable()) k.push_back(entry.first);
        return k;
    }();
    return keys;
}

// readRcFile consults this list only after findSetter has failed, so a key present in both places
// would be applied, not ignored.
const std::vector<std::string>& ignoredKeys() {
    static const std::vector<std::string> keys = {
        "SOURCE_TYPE", "CHECK_DISK_SPACE", "ALLOW_TO_USE_UP2DATE", "USE_YUM", "ADDITIONAL_SOURCE",
        "ALLOW_KERNEL_INSTALL", "UPGRADE_SYSTEM_PACKAGES", "SEND_EXECUTION_SUMMARY", "HOLD_PACKAGES"};
    return keys;
}

// The error is composed before parsing and handed to parsePositiveInt, so a failure there is
// reported with this option's name.
int positiveCount(const std::string& value, const std::string& optionName) {
    error failure = error::userError();
    failure << text(msgkey::err_retry_arg, optionName);
    return parsePositiveInt(value, failure);
}

}  // namespace rcfile

// The order is the priority: findRcFile takes the first hit. An absolute XDG_CONFIG_HOME is used
// as it is and a relative one is placed under the home directory: with home /home/u, "cfg" gives
// /home/u/cfg/.cadrellerc.
std::vector<std::string> Options::rcFileCandidates() {
    const std::string home = get_home_dir();
    std::string configDir;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (!xdg) configDir = home + "/.config";
    else if (xdg[0] == '/') configDir = xdg;
    else configDir = home + "/" + xdg;
    return {configDir + "/" + ".cadrellerc", home + "/" + ".cadrellerc"};
}

// One file is chosen and the other candidate is not merged in. The empty result means that there
// is none, which readRcFile treats as a normal case.
std::string Options::findRcFile() {
    for (const auto& path : rcFileCandidates())
        if (fileops::is_file(path)) return path;
    return std::string();
}

// Accepts exactly four spellings. "Yes", "true" or "1" raise an error that quotes both the value
// and the key.
bool Options::parseYesNo(const std::string& value, const std::string& key) {
    if (value == "yes" || value == "YES") return true;
    if (value == "no" || value == "NO") return false;
    throw error::userError() << rcfile::text(msgkey::err_bool_val, value, key);
}

// Returns true with the next setting, skipping blank and comment lines, or false with both strings
// empty at the end of the stream. A malformed line throws, and name and value may then be partly
// filled. The line "  A = one  two  # x" gives the name A and the value "one  two", with both
// inner spaces kept.
bool Options::readRcLine(std::istream& in, std::string& name, std::string& value, bool hexEscapes) {
    name.clear();
    value.clear();
    std::string line;
    while (std::getline(in, line)) {
        const size_t n = line.size();
        size_t i = 0;
        while (i < n && is_space(line[i])) ++i;
        if (i == n || line[i] == '#') continue;
        // A name starts with a letter; digits and underscores are accepted only after it.
        if (!std::isalpha(static_cast<unsigned char>(line[i])))
            throw error::userError() << msg(msgkey::err_rc_param);

        while (i < n && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_'))
            name += line[i++];
        while (i < n && is_space(line[i])) ++i;
        // A name with nothing behind it gets its own error, apart from the case of some other
        // character standing where '=' belongs, as in "A B=1".
        if (i == n || line[i] == '#') throw error::userError() << rcfile::text(msgkey::err_rc_line, line);
        if (line[i] != '=') throw error::userError() << rcfile::text(msgkey::err_rc_eqsign, line);
        ++i;
        while (i < n && is_space(line[i])) ++i;
        // "A=" and "A= # x" are errors. An empty value has to be written as A="", which passes
        // here because the quote counts as a character.
        if (i == n || line[i] == '#') throw error::userError() << rcfile::text(msgkey::err_rc_value, line);

        // Words: the white space between two words stays as written, the
        // white space after the last one is dropped; '#' outside quotes
        // starts a comment.
        std::string gap;
        while (i < n) {
            if (is_space(line[i])) {
                gap += line[i++];
                continue;
            }
            if (line[i] == '#') break;
            value += gap;
            gap.clear();
            // A quote opens a quoted part at the start of a word or right after another quoted
            // part. Within a bare word it is an ordinary character: ab"c stays as written, while
            // "a b"c gives a bc.
            if (line[i] == '"') {
                ++i;
                for (;;) {
                    // The text comes from one getline, so a quoted part cannot run on to the next
                    // line.
                    if (i >= n) throw error(0, 1, 1, 0) << msg(msgkey::err_noquote_closed);
                    char c = line[i];
                    if (c == '"') {
                        ++i;
                        break;
                    }
                    if (c == '\\') {
                        if (++i >= n) throw error(0, 1, 1, 0) << msg(msgkey::err_noquote_closed);
                        int hi, lo;
                        // Here i stands on the x, so both digits must lie within the line at i + 1
                        // and i + 2. With \x41 the byte is 4 * 16 + 1 = 65, the letter A, and i
                        // moves past x and both digits. If either digit is missing or invalid, the
                        // x is kept as a plain character: \xg1 gives xg1.
                        if (hexEscapes && line[i] == 'x' && i + 2 < n &&
                            (hi = hex_value(line[i + 1])) >= 0 && (lo = hex_value(line[i + 2])) >= 0) {
                            value += static_cast<char>(hi * 16 + lo);
                            i += 3;
                            continue;
                        }
                        value += line[i++];
                        continue;
                    }
                    value += c;
                    ++i;
                }
            } else {
                while (i < n && !is_space(line[i]) && line[i] != '#') value += line[i++];
            }
        }
        return true;
    }
    name.clear();
    return false;
}

namespace {

// A key that names a password or a secret, known or not (a misspelt
// PROXY_PASWORD is still a password): its value is never shown.
bool namesSecret(const std::string& name) {
    // Matching ignores case and finds the word anywhere in the name. The cast to unsigned char
    // matters because toupper is undefined for negative values other than EOF.
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* word : {"PASSW", "PASWORD", "PASSWD", "PWD", "SECRET", "TOKEN", "COOKIE"})
        if (upper.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace

// No file is a normal outcome, but one that was found and cannot be opened is an error. Settings
// take effect line by line, so an exception from the parser or a setter leaves the earlier ones in
// place.
void Options::readRcFile() {
    Log(1) << "Try to find rcfile...";
    const std::string path = findRcFile();
    if (path.empty()) {
        Log(1) << "Cadrelle rcfile not found.";
        return;
    }
    Log(1) << "Cadrelle found rcfile at " << path;
    // In binary mode a carriage return before the line end may reach readRcLine, which drops it as
    // trailing white space.
    std::ifstream in(path.c_str(), std::ios::in | std::ios::binary);
    if (!in) throw error::systemError() << rcfile::text(msgkey::err_rcfile_open, path);

    std::string name, value;
    while (readRcLine(in, name, value)) {
        // Decided from the name before the lookup, so that the log line here and the warning for
        // an unknown key below use the same mask.
        const bool secret = namesSecret(name);
        Log(2) << "Option from rc file:: '" << name << "' = '" << (secret ? SECRET_MASK : value) << "'";
        if (const Setter* set = findSetter(name)) {
            (*set)(*this, value, name);
            continue;
        }
        // Neither a deprecated nor an unknown key stops the reading; each gets a warning with its
        // own text.
        bool ignored = false;
        for (const auto& k : rcfile::ignoredKeys()) ignored = ignored || k == name;
        Log(0) << msg(ignored ? msgkey::err_rc_ignored : msgkey::err_rc_param) << "'" << name << "' = '"
               << (secret ? SECRET_MASK : value) << "'";
    }
}

std::string Options::componentSettingsPath() { return get_home_dir() + "/" + ".cadrelle/options.ini"; }

// Unlike readRcFile, a file that exists but cannot be opened is only logged, and the run goes on
// without these settings.
void Options::readComponentSettings() {
    const std::string path = componentSettingsPath();
    if (!fileops::exists(path)) return;
    Log(2) << "Read component settings from " << path;
    std::ifstream in(path.c_str(), std::ios::in | std::ios::binary);
    if (!in) {
        Log(1) << "ERROR: " << rcfile::text(msgkey::err_fileread2, path, std::strerror(errno));
        return;
    }
    readComponentSettings(in);
}

// The first visible character of a line decides its kind: '[' starts a section, '#' a comment,
// anything else a setting. "[p1]" followed by "user=x" stores x under
// productSettings["p1"]["user"].
void Options::readComponentSettings(std::istream& in) {
    std::string product;
    char c;
    while (in.good()) {
        if (!(in >> c)) break;  // skips white space, line ends included
        if (c == '[') {
            std::string id;
            bool closed = false;
            // This extraction skips white space too, so "[ p1 ]" gives the id p1.
            while (in >> c) {
                if (c == ']') {
                    closed = true;
                    break;
                }
                id += c;
            }
            if (!closed) break;  // a header cut off by the end of the file ends the reading
            // Whatever follows the closing bracket on the header line is discarded.
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            Log(2) << "read options.ini: prod_id=" << id;
            product = id;
        } else if (c == '#') {
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        } else {
            // The character belongs to the setting's name; without putting it back readRcLine
            // would see "ser=x" for "user=x".
            in.putback(c);
            std::string name, value;
            if (!readRcLine(in, name, value, true)) break;
            // Settings may be passwords and this reader does not know their
            // kinds, so no value of this file reaches the log.
            Log(2) << "read options.ini: '" << name << "' = '" << SECRET_MASK << "'";
            // Also true after an empty header "[]", so a setting below one is refused like a
            // setting before the first header.
            if (product.empty())
                throw error(3, 1, 1, 2)
                    << "broken component options.ini file: [prod_id] must precede any name=val lines";
            // A name repeated within one product keeps its last value.
            productSettings[product][name] = value;
        }
    }
}

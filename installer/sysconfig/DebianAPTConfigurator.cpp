// The APT configurator: source lists with their backups, signing keyrings,
// the proxy, the run's binary cache, the i386 architecture, "apt-get
// update", the check of the system's own sources and the candidates of
// "apt-cache policy".
#include "installer/sysconfig/DebianAPTConfigurator.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <boost/format.hpp>
#include <boost/regex.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/PercentEncode.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/system/Exec.h"
#include "common/system/SystemCmd.h"
#include "common/system/fileops.h"
#include "installer/download/SourceUrl.h"
#include "installer/sources/SourceManager.h"
#include "installer/sources/SourceOrvik.h"
#include "installer/sysconfig/GpgKeyManager.h"

// Sets up APT for the run and puts it back afterwards. doConfigureSystem passes the proxy, writes
// source lists and logins, imports keys, may register i386, refreshes the index and checks the
// system's own sources. The apt commands are built through aptCommand, so the proxy file and cache
// directory must be set before the commands that need them. Backups or marks go down before
// persistent files change; finishPersistentConfiguration commits or rolls back by them, and after
// a kill the next run repairs by them. The candidate queries are answered from apt-cache.
const char* const DebianAPTConfigurator::kListDirectory = "/etc/apt/sources.list.d/";
const char* const DebianAPTConfigurator::kTemporaryList = "50kl_cadrelle.list";
const char* const DebianAPTConfigurator::kPersistentList = "orvik.list";
const char* const DebianAPTConfigurator::kAuthDirectory = "/etc/apt/auth.conf.d/";

namespace {

const char* const kMainList = "/etc/apt/sources.list";
// APT reads only names ending in ".list" or ".sources" in its list directory, so
// "orvik.list.cd_back" can lie beside the live list without being used.
const char* const kBackupSuffix = ".cd_back";
// Beside a persistent list that this run created: there was none before.
const char* const kCreatedSuffix = ".cd_new";

std::string temporaryList() { return std::string(DebianAPTConfigurator::kListDirectory) + DebianAPTConfigurator::kTemporaryList; }
std::string persistentList() { return std::string(DebianAPTConfigurator::kListDirectory) + DebianAPTConfigurator::kPersistentList; }
std::string persistentBackup() { return persistentList() + kBackupSuffix; }
std::string persistentCreated() { return persistentList() + kCreatedSuffix; }
// Names the foreign architecture this run registered while the run lasts.
std::string architectureMark() { return persistentList() + ".cd_arch"; }
// The logins of the two lists; apt reads only the files ending in ".conf".
std::string temporaryLogin() { return std::string(DebianAPTConfigurator::kAuthDirectory) + "50kl_cadrelle.conf"; }
std::string persistentLogin() { return std::string(DebianAPTConfigurator::kAuthDirectory) + "orvik.conf"; }
// The suffix comes after ".conf", so apt does not take the backup for a login file.
std::string persistentLoginBackup() { return persistentLogin() + kBackupSuffix; }

// The persistent login goes back to what it was before the run: its backup,
// or none when there was none.
void restorePersistentLogin() {
    // To be called only while a run's change still stands: without a backup, the login that is
    // found counts as the run's own and is removed.
    if (fileops::exists(persistentLoginBackup()))
        fileops::rename(persistentLoginBackup(), persistentLogin());
    else if (fileops::exists(persistentLogin()))
        fileops::remove(persistentLogin());
}

bool isArchitectureName(const std::string& arch) {
    // An empty name, as from an empty mark file, does not match, nor does one that starts with a
    // hyphen and would be read as an option.
    static const boost::regex re("^[a-z0-9][a-z0-9-]*$");
    return boost::regex_match(arch, re);
}

// Takes back an architecture that a run registered. dpkg refuses while
// packages of it are installed; the architecture then stays, which is what
// those packages need. Never raises: it runs at the end of a run, where the
// source lists must still be settled after it.
void unregisterArchitecture(const std::string& arch) {
    Log(2) << "Removing the " << arch << " architecture registered by the installer";
    std::ostringstream output;
    // Stays -1 when execute raises, so a command that could not run is reported like one that
    // failed.
    int code = -1;
    try {
        code = execute("/usr/bin/dpkg --remove-architecture " + shell_quote(arch), false, false, &output,
                       &output);
    } catch (const error& e) {
        output << e.message();
    }
    if (code != 0) Log(1) << "Warning: the " << arch << " architecture is kept: " << trim(output.str());
}

// A run that ended without committing or rolling back (killed, power lost)
// leaves its uncommitted list with the backup of the original, or with the
// mark that there was none, and its temporary list. The originals come back
// before anything else is written, so the new run starts from the state
// before the interrupted one.
void repairInterruptedRun() {
    // Noted before the files are renamed or removed below, since the login is restored only if one
    // of them was there.
    const bool interrupted = fileops::exists(persistentBackup()) || fileops::exists(persistentCreated());
    // The backup goes before the mark if both exist: it holds a real original, while the mark only
    // says that there was none.
    if (fileops::exists(persistentBackup())) {
        Log(0) << "Warning: restoring " << persistentList() << " left uncommitted by an interrupted run";
        fileops::rename(persistentBackup(), persistentList());
    } else if (fileops::exists(persistentCreated())) {
        Log(0) << "Warning: removing " << persistentList() << " left uncommitted by an interrupted run";
        if (fileops::exists(persistentList())) fileops::remove(persistentList());
    }
    if (interrupted) restorePersistentLogin();
    // For a list that the interrupted run created, the mark goes only after list and login are
    // settled; a repair cut short before this starts again in the next run.
    if (fileops::exists(persistentCreated())) fileops::remove(persistentCreated());
    if (fileops::exists(temporaryList())) fileops::remove(temporaryList());
    if (fileops::exists(temporaryLogin())) fileops::remove(temporaryLogin());
    if (fileops::exists(architectureMark())) {
        std::ifstream in(architectureMark());
        std::string arch;
        in >> arch;
        // An empty or malformed name is not passed to dpkg. The mark is removed all the same, so
        // later runs do not try again.
        if (isArchitectureName(arch)) {
            Log(0) << "Warning: taking back the " << arch << " architecture registered by an interrupted run";
            unregisterArchitecture(arch);
        }
        fileops::remove(architectureMark());
    }
}

void refuseControlCharacters(const std::string& what, const std::string& value) {
    // A line break in a value would start a line of its own in the source list. The message masks
    // the login of a URL and quotes the control characters.
    if (!has_control_characters(value)) return;
    throw error::repositoryError() << "Can't configure APT sources: the " << what
                                   << " holds control characters: " << c_quote(mask_url_credentials(value));
}

// A token of apt's login files: no blanks, quotes or control characters.
bool isLoginToken(const std::string& text) {
    // The unsigned type matters: as signed char, bytes from 0x80 up would be negative and refused
    // like control characters.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f || c == '"') return false;
    return !text.empty();
}

bool isProxyHost(const std::string& host) {
    // Colons and brackets let IPv6 addresses such as "[::1]" through. Quotes, semicolons and
    // blanks stay out, as the host is written into a quoted APT setting.
    static const boost::regex re("^[A-Za-z0-9._:\\[\\]-]+$");
    return boost::regex_match(host, re);
}

// "14.04" gives 14; a text that does not start with a number gives 0.
int majorVersion(const std::string& version) { return std::atoi(version.c_str()); }

// Shared by keepBinaryCache, which makes the directory, and removeLeftCaches, which finds it by
// this name.
const char* const kCachePrefix = "cadrelle-apt-cache.";

// A run killed before its end leaves its cache directory behind, tens of
// megabytes. Runs hold the install lock, so one of root's that is still
// there belongs to no live run.
void removeLeftCaches(const std::string& tempDirectory) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(tempDirectory.c_str()), ::closedir);
    if (!dir) return;
    // The paths are gathered first and removed after the walk, so the directory does not change
    // under readdir.
    std::vector<std::string> left;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.compare(0, std::strlen(kCachePrefix), kCachePrefix) != 0) continue;
        struct stat st;
        const std::string path = tempDirectory + name;
        // lstat looks at the entry itself, so a symbolic link with this prefix does not count as a
        // directory and is left alone.
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0) left.push_back(path);
    }
    for (const std::string& path : left) {
        Log(2) << "Removing the apt cache " << path << " of an earlier run";
        // A directory that can't be removed costs only disk space, so the run goes on.
        try {
            fileops::remove_all(path);
        } catch (...) {
            Log(1) << "Warning: can not remove " << path;
        }
    }
}

// The file is replaced as a whole, so apt does not read half a list. It is readable by everyone;
// the login of the source goes into a file of its own.
void writeLines(const std::string& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    fileops::write_file_atomic(path, text, 0644);
}

}  // namespace

// ---- construction

DebianAPTConfigurator::Settings::Settings()
    : skipGpgCheck(false), tries(Downloader::tries()), proxy(Downloader::proxy()) {}

DebianAPTConfigurator::DebianAPTConfigurator(const std::string& sourceLocation, SourceManager* sourceManager,
                                             Repository* repository)
    : DebianAPTConfigurator(sourceLocation, sourceManager, repository, Settings()) {}

// sourceLocation_ keeps the URL without its login, because it goes into lists that everyone can
// read and into the log. The login is kept apart in login_ for writeLogin.
DebianAPTConfigurator::DebianAPTConfigurator(const std::string& sourceLocation, SourceManager* sourceManager,
                                             Repository* repository, const Settings& settings)
    : sourceManager_(sourceManager),
      temporaryWritten_(false),
      sourceLocation_(split_url_credentials(sourceLocation).location),
      login_(split_url_credentials(sourceLocation)),
      cdSourcesSeen_(false),
      repository_(repository),
      allSigned_(true),
      persistentSaved_(false),
      settings_(settings) {}

DebianAPTConfigurator::~DebianAPTConfigurator() {
    // The proxy file may hold a password and serves only the commands built by this object. A
    // failed unlink is ignored, as a destructor should not raise.
    if (!aptConfig_.empty()) ::unlink(aptConfig_.c_str());
}

Installer* DebianAPTConfigurator::createInstaller(ComponentManager* componentManager) {
    // The maker must have been set before this call; without one it is an internal error.
    if (!installerMaker_) throw CD_INTERNAL_ERROR();
    return installerMaker_(*this, repository_, componentManager);
}

std::string DebianAPTConfigurator::aptCommandPrefix() const {
    // An assignment in front of the command, so it holds for that one command. It is empty when
    // passProxy made no file.
    return aptConfig_.empty() ? std::string() : "APT_CONFIG=" + shell_quote(aptConfig_) + " ";
}

std::string DebianAPTConfigurator::binaryCache() const {
    return cacheDirectory_ ? cacheDirectory_->path() + "/pkgcache.bin" : std::string();
}

std::string DebianAPTConfigurator::aptCommand(const std::string& tool) const {
    // The result ends in a blank and is continued by the caller, as in aptCommand("apt-get") +
    // "update".
    std::string command = aptCommandPrefix() + tool + " ";
    // On the command line: the configuration files cannot override it,
    // and the apt.conf.d parts, read after APT_CONFIG, would.
    if (cacheDirectory_) command += "-o Dir::Cache::pkgcache=" + shell_quote(binaryCache()) + " ";
    return command;
}

bool DebianAPTConfigurator::isPackageName(const std::string& name) {
    // The first character must be a letter or a digit, so a name can't be taken for an option, and
    // wildcards are refused. An architecture may follow: "libc6:i386" passes, "-o" and "lib*" do
    // not.
    static const boost::regex re("^[A-Za-z0-9][A-Za-z0-9+._-]*(:[A-Za-z0-9-]+)?$");
    return boost::regex_match(name, re);
}

// ---- configuration

void DebianAPTConfigurator::doConfigureSystem() {
    // First, because the apt commands below take the proxy from the file made here.
    passProxy();
    writeSourceLists();
    // From here on the end of the run removes the temporary list and commits
    // or rolls back, whatever fails below.
    markInitialised();
    // The lists name keyrings by their paths; the keys must be imported before refreshIndex has
    // APT check signatures.
    importKeys();
    const std::string& vendor = settings_.os->vendor;
    const int major = majorVersion(settings_.os->version);
    // Debian from 7 and Ubuntu from 14 on, and only on x86_64. It comes before refreshIndex, so
    // that the update also fetches the i386 package lists.
    if (settings_.os->arch == "x86_64" && ((vendor == "Debian" && major > 6) || (vendor == "Ubuntu" && major >= 14)))
        registerArchitecture("i386");
    // Comes before the first apt-get, so that the update and the queries after it can share one
    // cache.
    keepBinaryCache();
    refreshIndex();
    // Last, as it judges the sources by what the update has brought in.
    checkSourceForCurrentRelease();
}

void DebianAPTConfigurator::updateSources() {
    // After doConfigureSystem this makes no second backup, as persistentSaved_ is set; proxy,
    // architecture and cache stay as they are.
    writeSourceLists();
    importKeys();
    refreshIndex();
}

void DebianAPTConfigurator::passProxy() {
    const Downloader::Proxy& proxy = settings_.proxy;
    if (proxy.host.empty()) return;
    // A proxy that can't be passed on is reported and left out; the run goes on without it.
    if (!isProxyHost(proxy.host)) {
        Log(0) << msg(msgkey::err_set_proxyvar);
        Log(1) << "Warning: the proxy host " << c_quote(proxy.host) << " is not a host name, not passed to APT";
        return;
    }
    std::string url = "http://";
    // Encoded, so that a password like "a@b" becomes "a%40b" and does not end the login part of
    // the URL early.
    if (!proxy.user.empty()) url += percentEncode(proxy.user) + ":" + percentEncode(proxy.password) + "@";
    url += proxy.host + ":" + std::to_string(proxy.port) + "/";

    // APT_CONFIG replaces the main configuration file: it is taken in first.
    std::string text;
    if (fileops::is_file("/etc/apt/apt.conf")) text += "#include \"/etc/apt/apt.conf\";\n";
    text += "Acquire::http::Proxy \"" + url + "\";\n";

    std::string path;
    // Mode 0600, since the URL may carry the proxy password.
    fileops::UniqueFd fd(fileops::create_temp_at(AT_FDCWD, "/tmp/cadrelle-apt.conf.", 0600, &path));
    if (!fd.ok()) {
        Log(0) << msg(msgkey::err_set_proxyvar);
        return;
    }
    // aptConfig_ is set only after a full write. A partial file is removed here, as the destructor
    // would not know of it.
    if (fileops::write_all(fd.get(), text) != 0) {
        ::unlink(path.c_str());
        Log(0) << msg(msgkey::err_set_proxyvar);
        return;
    }
    aptConfig_ = path;
    Log(2) << "The proxy is passed to APT through " << aptConfig_;
}

std::string DebianAPTConfigurator::getSourceLine(const std::string& source, const std::string& baseDirectory) const {
    // writeSourceLists inserts its options at offset 4, right after this "deb ", so the length of
    // the prefix must not change.
    std::string line = "deb ";
    if (!sourceLocation_.empty() && sourceLocation_[0] == '/') line += "file://";
    std::string dir = url_dir_with_slash(sourceLocation_);
    Log(3) << "DEBUG: getSourceLine: src 1 = " << dir;
    // Only a location that names a file may get its directory cut; a plain directory is used as it
    // stands.
    if (!url_file_name(sourceLocation_).empty()) {
        // The catalog may sit below the directory that the source text
        // starts from: the directory is cut where the text's first part
        // begins.
        std::string::size_type slash = source.find('/');
        if (slash != std::string::npos) {
            std::string::size_type blank = source.find(' ');
            std::string::size_type from = slash + 1;
            std::string stop = blank == std::string::npos || blank < from ? source.substr(from)
                                                                          : source.substr(from, blank - from);
            Log(3) << "DEBUG: getSourceLine: variable stop_before=" << stop;
            // An empty stop, as from "a/ stable", must not be searched for: find would return 0
            // and the whole directory would be cut away.
            std::string::size_type at = stop.empty() ? std::string::npos : dir.find(stop);
            if (at != std::string::npos) dir = dir.substr(0, at);
        }
    }
    line += dir;
    if (!baseDirectory.empty()) line += baseDirectory + "/";
    line += source;
    Log(2) << "Calculated source line is '" << line << "'";
    return line;
}

void DebianAPTConfigurator::writeSourceLists() {
    const std::string mainBackup = std::string(kMainList) + kBackupSuffix;
    if (fileops::exists(mainBackup)) {
        fileops::remove(kMainList);
        fileops::rename(mainBackup, kMainList);
    }
    std::vector<AptSourceEntry> entries = sourceManager_->getAptSources();
    refuseControlCharacters("update source location", sourceLocation_);
    // The keyrings of the run's product keys, for repositories that rely on
    // a key brought by another product.
    std::vector<std::string> keyrings;
    for (const AptSourceEntry& e : entries) {
        if (e.signingKey.empty()) continue;
        std::string path = AptGpgKeyManager::keyringPath(e.signingKey);
        // Each keyring is listed once, in the order of the entries.
        if (std::find(keyrings.begin(), keyrings.end(), path) == keyrings.end()) keyrings.push_back(path);
    }

    std::vector<std::string> temporary, persistent;
    bool warnedTrusted = false;
    for (const AptSourceEntry& e : entries) {
        refuseControlCharacters("APT source", e.source);
        refuseControlCharacters("base directory", e.baseDir);
        std::string options;
        // An entry without gpgcheck gets through only with skipGpgCheck. With that option each
        // entry is marked trusted, signed ones too.
        if (settings_.skipGpgCheck || !e.gpgcheck) {
            if (!settings_.skipGpgCheck)
                throw error::repositoryError()
                    << "The product repository '" << e.source
                    << "' is not signed. Installing from it needs the skip-gpg-check option.";
            if (!warnedTrusted) {
                Log(0) << "Warning: package signatures of the product repositories are not checked (skip-gpg-check).";
                warnedTrusted = true;
            }
            options = "[trusted=yes] ";
        } else if (!e.signingKey.empty()) {
            options = "[signed-by=" + AptGpgKeyManager::keyringPath(e.signingKey) + "] ";
        } else if (!keyrings.empty()) {
            // An entry without a key of its own may be signed by one of the run's keys, given as a
            // list with commas. If the run has no keys, no option is written and APT falls back on
            // its own trusted keys.
            std::string list;
            for (const std::string& k : keyrings) list += (list.empty() ? "" : ",") + k;
            options = "[signed-by=" + list + "] ";
        }
        std::string line = getSourceLine(e.source, e.baseDir);
        line.insert(4, options);
        (e.persistent ? persistent : temporary).push_back(line);
    }

    if (!fileops::is_directory(kListDirectory))
        throw error() << "Can't configure APT sources: " << kListDirectory << " not found.";

    // Backed up only once the new lines are known to be sound: a refused
    // entry leaves nothing to restore.
    // The backup (or the mark that there was no list) goes down before the
    // list changes, each file whole: whenever the run stops, the original
    // can be told from the run's own list.
    if (!persistentSaved_) {
        Log(3) << "DebianAPTConfigurator: presave persistent apt configuration";
        // Must come before the copies below: otherwise a list left by an interrupted run would be
        // saved as the original.
        repairInterruptedRun();
        // The login first: while the list's backup or mark stands, the
        // login's backup is complete.
        if (fileops::exists(persistentLogin())) fileops::copy_file(persistentLogin(), persistentLoginBackup());
        if (fileops::exists(persistentList()))
            fileops::copy_file(persistentList(), persistentBackup());
        else
            fileops::write_file_atomic(persistentCreated(), "", 0644);
        // Set once the originals are secured. A later call then keeps the first backup, the state
        // before the run, instead of saving the run's own list over it.
        persistentSaved_ = true;
    }

    // Set before the first write, so that removeTemporaryConfiguration also clears up after a
    // write that fails.
    temporaryWritten_ = true;
    // The login goes down before the list, so the list does not name a source whose login is still
    // missing.
    writeLogin(temporaryLogin());
    std::vector<std::string> text = {"## This is temporary appended by Cadrelle for ",
                                     "## specify source of product's packages for APT."};
    for (const std::string& line : temporary) {
        Log(1) << "add line '" << line << "' to temporary source list";
        text.push_back(line);
    }
    writeLines(temporaryList(), text);

    // With no persistent entries, the list and its login are left as they are.
    if (!persistent.empty()) {
        writeLogin(persistentLogin());
        text = {"## Persistent repositories for Orvik Products."};
        for (const std::string& line : persistent) {
            Log(1) << "add line '" << line << "' to persistent source list";
            text.push_back(line);
        }
        writeLines(persistentList(), text);
    }
}

void DebianAPTConfigurator::writeLogin(const std::string& path) const {
    if (login_.user.empty()) return;
    // An empty password is allowed and left out of the line; an empty user has already ended the
    // call.
    if (!isLoginToken(login_.user) || (!login_.password.empty() && !isLoginToken(login_.password)))
        throw error::userError()
            << "Can't configure APT sources: the user name or the password of the update "
               "source holds blanks, quotes or control characters, which APT cannot read";
    // EEXIST is accepted because the directory may appear between the check and mkdir.
    if (!fileops::is_directory(kAuthDirectory) && ::mkdir(kAuthDirectory, 0755) != 0 && errno != EEXIST)
        throw error::systemError() << boost::format(msg(msgkey::err_mkdir)) % kAuthDirectory %
                                          std::strerror(errno);
    // Written owner-only from its first byte (a temporary file and a
    // rename); the scheme is named, as apt applies a login without one to
    // https alone.
    std::string text = "machine " + login_.machine + " login " + login_.user;
    if (!login_.password.empty()) text += " password " + login_.password;
    Log(2) << "The login of the update source is passed to APT through " << path;
    fileops::write_file_atomic(path, text + "\n", 0600);
}

void DebianAPTConfigurator::importKeys() {
    // Set anew on each call, as updateSources may come here again with other sources.
    allSigned_ = true;
    // With checks skipped nothing counts as signed, and no key is imported.
    if (settings_.skipGpgCheck) {
        allSigned_ = false;
        return;
    }
    std::unique_ptr<GpgKeyManager> keys = createGpgKeyManager(settings_.os);
    for (const auto& s : sourceManager_->getSources()) {
        auto* orvik = dynamic_cast<SourceOrvik*>(s.get());
        // Only SourceOrvik sources count here; those of kinds 'u' and 't' are left out of both the
        // import and the signed check.
        if (!orvik || orvik->getKind() == 'u' || orvik->getKind() == 't') continue;
        if (!orvik->getGpgCheck()) {
            Log(3) << "DEBUG: repository for source " << orvik->getReleaseId() << " is not signed";
            allSigned_ = false;
        }
        // A key is imported whether or not the source's own check is on. A checked source without
        // a key is accepted and still counts as signed.
        if (!orvik->getSigningKey().empty())
            keys->importKey(orvik->getSigningKey());
        else if (orvik->getGpgCheck())
            Log(3) << "DEBUG: gpg public key for source " << orvik->getReleaseId()
                   << " is empty but gpgcheck is enabled: assume the key is installed in master product";
    }
    Log(3) << "DEBUG: all products repos are signed: " << allSigned_;
}

bool DebianAPTConfigurator::architectureRegistered(const std::string& arch) {
    try {
        // dpkg prints one architecture per line, and the whole line must match.
        for (const std::string& line : get_output_lines("/usr/bin/dpkg --print-foreign-architectures", ""))
            if (line == arch) return true;
        return false;
    } catch (const error& e) {
        if (e.canceled()) throw;
        // Unknown: counted as there before, so the end of the run leaves it.
        Log(1) << "Warning: can't tell the foreign architectures of dpkg: " << e.message();
        return true;
    }
}

void DebianAPTConfigurator::registerArchitecture(const std::string& arch) {
    Log(0) << boost::format(msg(msgkey::dpkg_register_new_arch)) % arch;
    // A dry run or a failed run takes back an architecture that was not
    // there before it; the mark tells a killed run's registration to the
    // next run.
    const bool before = architectureRegistered(arch);
    // The mark is written before dpkg runs, so a kill between the two can't leave a registration
    // that no run remembers.
    if (!before) fileops::write_file_atomic(architectureMark(), arch + "\n", 0644);
    const int code = run_package_tool(
        "/usr/bin/dpkg --add-architecture " + shell_quote(arch),
        error(4, 2, 1, 2) << boost::format(msg(msgkey::err_exec_dpkg_arch_register)) % arch, true);
    if (code != 0) throw error(4, 2, 1, 2) << boost::format(msg(msgkey::err_dpkg_arch_register)) % arch % arch;
    // Set only after dpkg has succeeded, and only for an architecture that was not there before.
    // finishPersistentConfiguration takes back what is named here.
    if (!before) addedArchitecture_ = arch;
}

void DebianAPTConfigurator::keepBinaryCache() {
    if (cacheDirectory_) return;
    // "/f" gives the file that apt would use; an empty one means none.
    static const boost::regex kept_re("PKGCACHE='(.*)'");
    try {
        // cacheDirectory_ is still unset here, so the command carries no override and tells APT's
        // own setting.
        for (const std::string& line :
             get_output_lines(aptCommand("apt-config") + "shell PKGCACHE Dir::Cache::pkgcache/f 2>/dev/null", "")) {
            boost::smatch m;
            // "PKGCACHE='/var/cache/apt/pkgcache.bin'" gives a path, and APT's cache stays in use;
            // "PKGCACHE=''" gives an empty one, and the run makes a cache of its own.
            if (!boost::regex_match(line, m, kept_re)) continue;
            if (!m[1].str().empty()) {
                Log(3) << "DEBUG: apt keeps its binary cache in " << m[1];
                return;
            }
            // Must run before the new directory is made: that one has the same prefix and would be
            // removed too.
            removeLeftCaches(fileops::temp_directory());
            // From here on aptCommand adds the override, as it looks at cacheDirectory_ each time.
            cacheDirectory_.reset(new fileops::PrivateDirectory(fileops::temp_directory() + kCachePrefix,
                                                                "a private directory for apt's cache"));
            Log(2) << "apt keeps no binary cache of its lists: the apt commands of this run share "
                   << binaryCache();
            return;
        }
        Log(2) << "Warning: apt-config did not tell where apt keeps its binary cache";
    } catch (const error& e) {
        if (e.canceled()) throw;
        // Only a saving: without it every apt command builds its own.
        Log(2) << "Warning: no binary cache for this run's apt commands: " << e.message();
    }
}

void DebianAPTConfigurator::refreshIndex() {
    Log(0) << msg(msgkey::process_apt_get_update);
    const int code = run_package_tool(aptCommand("apt-get") + "update",
                                      error::systemError() << msg(msgkey::err_aptget_update_exec), true);
    // A nonzero code is only a warning, as one unreachable repository need not stop the run. In
    // doConfigureSystem the check that follows still raises if no source fits the release.
    if (code != 0) Log(0) << "Warning: there are errors in 'apt-get update'";
}

void DebianAPTConfigurator::checkSourceForCurrentRelease() {
    const std::string& version = settings_.os->version;
    Log(3) << "DEBUG: checkSourceForCurrentRelease: find source compatible with OS release " << version;
    // In "release v=22.04,o=Ubuntu,a=jammy,c=main,b=amd64" the first group is "22.04" and the
    // second the text after its comma, where the section is looked up.
    static const boost::regex release_re("\\s*release.+v=(.+?),(.*)");
    bool found = false;
    std::set<std::string> sections;
    {
        SystemCmd policy(aptCommand("apt-cache") + "policy", SystemCmd::READ);
        char buf[4096];
        while (std::fgets(buf, sizeof buf, policy.fp)) {
            const std::string line = buf;
            // Looked for in each line, before the release pattern filters them. Once set, the flag
            // stays set.
            if (!cdSourcesSeen_ && line.find("cdrom://") != std::string::npos) cdSourcesSeen_ = true;
            boost::smatch m;
            if (!boost::regex_match(line, m, release_re)) continue;
            Log(3) << "DEBUG: checkSourceForCurrentRelease: " << m[1];
            // One compatible line is enough, but the walk goes on to gather the sections of the
            // other release lines.
            if (settings_.os.isCompatible(Opsys("", "", m[1], "", ""), true)) found = true;
            const std::string rest = m[2];
            std::string::size_type c = rest.find("c=");
            if (c != std::string::npos) {
                std::string section = rest.substr(c + 2);
                // Cut at the next comma or line end, as fgets keeps the newline: "c=main,b=amd64"
                // gives "main", and so does "c=main" at the end of a line.
                section = section.substr(0, section.find_first_of(",\r\n"));
                Log(3) << "DEBUG: checkSourceForCurrentRelease: add found section '" << section << "'";
                sections.insert(section);
            }
        }
        int code = policy.wait();
        // Not fatal by itself, but if the output held no compatible release, the function raises
        // below.
        if (code != 0) Log(2) << "Warning: apt-cache policy command failed (" << code << "). Continue.";
    }
    if (found) {
        // A missing section brings only a warning; the run fails only when no source fits the
        // release.
        auto want = [&](const char* section) {
            if (!sections.count(section))
                Log(0) << "Warning: not connected '" << section << "' repository section";
        };
        if (settings_.os->vendor == "Ubuntu") {
            want("universe");
            want("multiverse");
        } else if (settings_.os->vendor == "Debian") {
            want("contrib");
            want("non-free");
        }
        return;
    }
    std::string output;
    {
        // Asked a second time to put the whole answer into the error, as the first walk kept only
        // what it parsed.
        SystemCmd again(aptCommand("apt-cache") + "policy", SystemCmd::READ);
        char buf[4096];
        while (std::fgets(buf, sizeof buf, again.fp)) output += buf;
        again.wait();
    }
    throw error() << "Not found source for system packages (release " << version
                  << ") in APT software sources configuration:\n"
                  << output;
}

// ---- candidates

Package* DebianAPTConfigurator::makePackage(const std::string& name, const std::string& version) {
    std::unique_ptr<Package> p(new DebPackage(name, version));
    // No file stands behind this package; the text is a fixed label in place of a file name.
    p->setFileName("package_from_apt_cache");
    p->setType(Package::T_UPDATE);
    // owned_ holds the object for the configurator. Callers get a plain pointer, which they must
    // not delete and which stays valid when owned_ grows.
    owned_.push_back(std::move(p));
    return owned_.back().get();
}

void DebianAPTConfigurator::prepareAvailablePackagesList(const std::vector<std::string>& names) {
    Log(2) << "DebianAPTConfigurator::prepareAvailablePackagesList()";
    static const boost::regex header_re("^(\\S+):");
    static const boost::regex candidate_re("Candidate: (.+)");
    try {
        // The C locale keeps "Candidate:" and "(none)" untranslated for the patterns used below.
        std::string command = "env LANG=C LC_ALL=C " + aptCommand("apt-cache") + "policy ";
        bool any = false;
        for (const std::string& name : names) {
            if (!isPackageName(name)) {
                Log(1) << "Warning: " << c_quote(name) << " is not a package name, not asked of apt-cache";
                continue;
            }
            // Null means asked for, but without a candidate so far. doGetAvailablePackage returns
            // such an entry without another apt-cache call.
            available_[name] = nullptr;
            command += shell_quote(name) + " ";
            any = true;
        }
        // Without a name "apt-cache policy" would describe the sources instead of packages.
        if (!any) return;
        command += "2>/dev/null";
        Log(3) << "DEBUG: prepareAvailablePackagesList cmd = " << command;
        std::string current;
        for (const std::string& line : get_output_lines(command, "")) {
            boost::smatch m;
            // The pattern takes all up to the last colon: "libc6:i386:" gives "libc6:i386", and
            // "bash:" gives "bash". The name stays current for the candidate line that follows.
            if (boost::regex_match(line, m, header_re)) {
                current = m[1];
            } else if (boost::regex_match(line, m, candidate_re)) {
                // The entry for this name keeps the null it was given above.
                if (m[1] == "(none)") {
                    current.clear();
                    continue;
                }
                // For "libc6:i386" the package is called "libc6" and filed under both names, so it
                // is found with or without the architecture. For "bash" the two are the same.
                const std::string base = current.substr(0, current.find(':'));
                Package* p = makePackage(base, m[1]);
                available_[base] = p;
                Log(3) << "prepareAvailablePackagesList package found (" << base << ") : " << *p;
                if (current != base) {
                    available_[current] = p;
                    Log(3) << "prepareAvailablePackagesList package found (" << current << ") : " << *p;
                }
            }
        }
    } catch (const error& e) {
        if (e.canceled()) throw;  // a stop, not a failed command
        Log(3) << "prepareAvailablePackagesList failed: " << e.message();
    }
}

Package* DebianAPTConfigurator::doGetAvailablePackage(const std::string& name) {
    auto it = available_.find(name);
    if (it != available_.end()) {
        if (it->second)
            Log(3) << "DEBUG DebianAPTConfigurator package '" << name << "' is available from cache: " << *it->second;
        else
            Log(3) << "DEBUG DebianAPTConfigurator package '" << name << "' is present in cache but NULL";
        return it->second;
    }
    // Refused before the name gets into a command line; null tells the caller that there is no
    // candidate.
    if (!isPackageName(name)) {
        Log(1) << "Warning: " << c_quote(name) << " is not a package name, not asked of apt-cache";
        return nullptr;
    }
    Log(3) << "DEBUG doGetAvailablePackage package not found in cache : " << name;
    static const boost::regex candidate_re("Candidate: (.+)");
    try {
        std::string candidate;
        for (const std::string& line : get_output_lines(
                 "env LANG=C LC_ALL=C " + aptCommand("apt-cache") + "policy " + shell_quote(name) + " 2>/dev/null",
                 "")) {
            boost::smatch m;
            if (boost::regex_match(line, m, candidate_re)) {
                candidate = m[1];
                break;
            }
        }
        // The text is empty when apt-cache printed no candidate line, and "(none)" when it knows
        // the name but has no version to install.
        if (candidate.empty() || candidate == "(none)") {
            Log(2) << "Package " << name << " not found in apt-cache";
            return nullptr;
        }
        Package* p = makePackage(name, candidate);
        Log(2) << "Package " << name << " with version '" << candidate << "' is available from apt";
        return p;
    } catch (const error&) {
        throw error::systemError() << boost::format(msg(msgkey::err_deb_info_apt_cache)) % name;
    }
}

// ---- the end of the run

void DebianAPTConfigurator::removeTemporaryConfiguration() {
    Log(3) << "~DebianAPTConfigurator: apt_conf_d_used=" << temporaryWritten_;
    // The flag keeps an object that wrote no temporary files from removing any, and the exists
    // tests let the call be repeated.
    if (temporaryWritten_ && fileops::exists(temporaryList())) fileops::remove(temporaryList());
    if (temporaryWritten_ && fileops::exists(temporaryLogin())) fileops::remove(temporaryLogin());
}

void DebianAPTConfigurator::finishPersistentConfiguration() {
    if (!addedArchitecture_.empty()) {
        // A run that commits keeps the architecture. The name is cleared either way, so that a
        // second call does not ask dpkg again.
        if (!willCommit()) unregisterArchitecture(addedArchitecture_);
        addedArchitecture_.clear();
    }
    // Only after the architecture is settled: if the run is killed before this, the next one finds
    // the mark and takes the architecture back.
    if (fileops::exists(architectureMark())) fileops::remove(architectureMark());
    // The backup is forgotten once the run's change is settled: ending the
    // object again must not undo what the first end restored.
    if (!persistentSaved_) {
        Log(3) << "DebianAPTConfigurator: persistent apt configuration already finished";
        return;
    }
    if (willCommit()) {
        Log(3) << "DebianAPTConfigurator: commit persistent apt configuration";
        // The run's list is already in place, so committing means only dropping the saved
        // originals.
        if (fileops::exists(persistentBackup())) fileops::remove(persistentBackup());
        if (fileops::exists(persistentLoginBackup())) fileops::remove(persistentLoginBackup());
    } else {
        Log(3) << "DebianAPTConfigurator: rollback persistent apt configuration";
        // Without a backup there was no list before the run, so a list found now is the run's own
        // and is removed.
        if (fileops::exists(persistentBackup()))
            fileops::rename(persistentBackup(), persistentList());
        else if (fileops::exists(persistentList()))
            fileops::remove(persistentList());
        restorePersistentLogin();
    }
    // Last: while the mark stands, a list without a backup is the run's own.
    if (fileops::exists(persistentCreated())) fileops::remove(persistentCreated());
    // A later writeSourceLists would save the originals afresh.
    persistentSaved_ = false;
}

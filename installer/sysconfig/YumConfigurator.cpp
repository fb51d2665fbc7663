// The yum configurator: repository files with their backups, signing keys,
// the yum script with its SELinux label, the check run of the script and the
// candidates of "yum info".
#include "installer/sysconfig/YumConfigurator.h"

#include <sys/wait.h>

#include <sstream>

#include <boost/regex.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/base/checked_pointer.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/system/Exec.h"
#include "common/system/fileops.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"
#include "installer/download/Downloader.h"
#include "installer/download/SourceUrl.h"
#include "installer/sources/SourceManager.h"
#include "installer/sources/SourceOrvik.h"
#include "installer/sysconfig/GpgKeyManager.h"
#include "installer/sysconfig/YumScript.h"

// Turns the registered product sources into yum repository files and answers package queries by
// parsing "yum info". Configuration keeps a fixed order: check each section, import the keys, mark
// the object initialised, write the repository files, then write and label the script that the
// metadata and check runs start. Queries share available_, filled in bulk by
// prepareAvailablePackagesList() or name by name by doGetAvailablePackage(). persistentFiles_
// carries the changed permanent files to the end of the run, where their backups are deleted or
// put back.
const char* const YumConfigurator::kTemporaryFile = "cadrelle-sources.repo";

namespace {

// Comes after ".repo", as in "app.repo.cd_back": yum reads only files ending in ".repo", so a
// backup beside the original is not taken as configuration.
const char* const kBackupSuffix = ".cd_back";

const char* kindName(char kind) {
    switch (kind) {
        case 'b': return "dist";
        case 'u': return "updates";
        case 't': return "thirdparty";
        case 'x': return "extras";
        default: return "unkn";
    }
}

// Values go into the repository file unescaped, one setting per line; a line break inside a name
// would begin a setting or section of its own.
void refuseControlCharacters(const std::string& what, const std::string& value) {
    if (!has_control_characters(value)) return;
    throw error::repositoryError() << "Can't configure yum repositories: the " << what
                                   << " holds control characters: " << c_quote(value);
}

// The product whose release the source's build belongs to; "" when the
// build or its release is gone.
std::string productOf(const SourceOrvik& source) {
    std::shared_ptr<Build> build = source.getBuild();
    if (!build) return std::string();
    std::shared_ptr<Release> release = build->getParent();
    if (!release || !release->prod()) return std::string();
    return release->prod()->id;
}

// Logs how a command of the configurator ended; nothing is raised.
void logStatus(const std::string& context, const std::string& command, const std::string& text, int status) {
    // The exit code has a meaning only after a normal exit, so the signal and unclean cases are
    // ruled out first. Exit code 0 logs nothing.
    if (WIFSIGNALED(status)) {
        Log(2) << context << ": '" << command << "' was terminated by signal " << WTERMSIG(status);
    } else if (!WIFEXITED(status)) {
        Log(2) << context << ": '" << command << "' didn't exit cleanly (status = " << status << ")" << std::endl
               << text;
    } else if (WEXITSTATUS(status) != 0) {
        Log(2) << context << ": '" << command << "' finished with errors (rc = " << WEXITSTATUS(status) << ")"
               << std::endl
               << text;
    }
}

// One "Key : value" line of yum info.
const boost::regex& infoLine() {
    // "Version     : 2.1" gives "Version" and "2.1". Labels of two words and the continuation
    // lines of a description, which begin with blanks, do not match and are skipped by the
    // callers.
    static const boost::regex re("^([[:alpha:]]+) *: (.+)$");
    return re;
}

}  // namespace

// ---- construction

YumConfigurator::Settings::Settings()
    : skipGpgCheck(false),
      verbose(false),
      tries(Downloader::tries()),
      repoDirectory("/etc/yum.repos.d/"),
      scriptPath(yum_script::kPath),
      yumPath("/usr/bin/yum"),
      yumProgram("yum"),
      keyManager([] { return createGpgKeyManager(); }) {}

YumConfigurator::YumConfigurator(SourceManager* sourceManager, Repository* repository)
    : YumConfigurator(sourceManager, repository, Settings()) {}

YumConfigurator::YumConfigurator(SourceManager* sourceManager, Repository* repository, const Settings& settings)
    : sourceManager_(sourceManager), repository_(repository), firstConfiguration_(true), settings_(settings) {
    // File names are appended to the directory without a separator, here and for the product
    // files, so the slash must be there.
    fileops::add_trailing(settings_.repoDirectory, '/');
}

YumConfigurator::~YumConfigurator() = default;

void YumConfigurator::checkYumAvailable() {
    if (!fileops::exists(settings_.yumPath)) throw error::systemError() << msg(msgkey::err_yum_not_found);
    Log(2) << "Notice: seems yum is ready to use.";
}

Installer* YumConfigurator::createInstaller(ComponentManager* componentManager) {
    checked_pointer<Repository> repository(repository_);
    Repository* held = &*repository;
    // A maker must have been set before; its absence is an internal error, not the null result
    // that lets the caller choose.
    if (!installerMaker_) throw CD_INTERNAL_ERROR();
    return installerMaker_(*this, held, componentManager);
}

bool YumConfigurator::isProductId(const std::string& id) {
    // The id becomes a file name in the repository directory: "app-1.2" passes, while "a/b",
    // "a..b" and the empty id of a source without a release are refused.
    static const boost::regex re("^[A-Za-z0-9._-]+$");
    return boost::regex_match(id, re) && id.find("..") == std::string::npos;
}

bool YumConfigurator::isPackageName(const std::string& name) {
    // A leading '-' would make yum read the name as an option. Blanks and control characters are
    // refused too; bytes above 0x7f pass, which needs the unsigned char below.
    if (name.empty() || name[0] == '-') return false;
    for (unsigned char c : name)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

std::string YumConfigurator::repoId(const SourceOrvik& source) {
    // The source's own id wins; otherwise release id "app-1.2" and kind 'b' give "app-1.2-dist".
    // The --enablerepo options use the same function, so they match the sections written.
    if (!source.getYumRepoId().empty()) return source.getYumRepoId();
    return source.getReleaseId() + "-" + kindName(source.getKind());
}

std::string YumConfigurator::repoName(const SourceOrvik& source) {
    if (!source.getYumRepoName().empty()) return source.getYumRepoName();
    return source.getReleaseId() + " " + kindName(source.getKind());
}

std::string YumConfigurator::baseUrl(const SourceOrvik& source) {
    const FileFetcher& fetcher = source.getFetcher();
    std::string url = fetcher.getSourceUrls().empty() ? std::string() : fetcher.getSourceUrls().front();
    url += fetcher.getSubdirOffset();
    if (!url.empty() && url[0] == '/') url = "file://" + url;
    return url;
}

std::string YumConfigurator::temporaryPath() const { return settings_.repoDirectory + kTemporaryFile; }

// ---- configuration

// The product repositories that yum is told about: every kind but the
// operating-system updates, in the source manager's order.
std::vector<const SourceOrvik*> YumConfigurator::productSources() const {
    std::vector<const SourceOrvik*> out;
    for (const auto& s : sourceManager_->getSources()) {
        const auto* orvik = dynamic_cast<const SourceOrvik*>(s.get());
        if (orvik && orvik->getKind() != 'u') out.push_back(orvik);
    }
    return out;
}

// Goes past configureSystem(), whose guard allows one call only, so the configuration can be
// rewritten as often as the sources change.
void YumConfigurator::updateSources() { doConfigureSystem(); }

void YumConfigurator::doConfigureSystem() {
    // Ids left from the previous configuration would make the duplicate test below skip those
    // sources, and the temporary file would lose their sections.
    temporaryIds_.clear();
    const list_t sources = productSources();

    // Sections are worked out and checked before anything on the system
    // changes: a refused value leaves no half-written configuration.
    list_t temporary;
    std::map<std::string, list_t> persistent;  // product id -> its sources
    for (const SourceOrvik* s : sources) {
        const std::string id = repoId(*s);
        // The first temporary source with an id keeps it; later sources with that id, persistent
        // ones included, are skipped before their checks.
        if (temporaryIds_.count(id)) continue;
        refuseControlCharacters("repository id", id);
        refuseControlCharacters("repository name", repoName(*s));
        refuseControlCharacters("repository location", baseUrl(*s));
        // As on the APT road: packages of a product repository that is not
        // signed are installed only when the administrator said so. The
        // thirdparty section is the catalog's list of others' packages,
        // signed by their own vendors if at all.
        if (!settings_.skipGpgCheck && !s->getGpgCheck() && s->getKind() != 't')
            throw error::repositoryError()
                << "The product repository '" << mask_url_credentials(baseUrl(*s))
                << "' is not signed. Installing from it needs the skip-gpg-check option.";
        if (s->isPersistent()) {
            // Sources of one product are gathered into one list because they share a file, which
            // writeRepoFile() replaces whole: separate calls would leave only the last section.
            const std::string product = productOf(*s);
            if (!isProductId(product))
                throw error::repositoryError()
                    << "Can't configure yum repositories: the product id " << c_quote(product)
                    << " of repository '" << id << "' can't name a repository file.";
            persistent[product].push_back(s);
        } else {
            temporary.push_back(s);
            temporaryIds_.insert(id);
        }
    }

    if (settings_.skipGpgCheck)
        Log(0) << "Warning: package signatures of the product repositories are not checked (skip-gpg-check).";
    else
        importKeys(sources);
    const bool gpgOff = settings_.skipGpgCheck;

    // From here on the end of the run removes what was written and settles
    // the persistent files, whatever fails below.
    markInitialised();
    // Written even when the list is empty, so that sections of sources dropped since the last
    // configuration disappear from the file.
    writeRepoFile(temporaryPath(), temporary, false, gpgOff);
    for (const auto& product : persistent)
        writeRepoFile(settings_.repoDirectory + product.first + ".repo", product.second, true, gpgOff);

    writeScript();
    firstConfiguration_ = false;
}

bool YumConfigurator::importKeys(const list_t& sources) {
    bool found = false;
    // One manager serves all sources: the yum one removes the product's installed keys at its
    // first import, so a manager per source would discard the keys just imported. When no source
    // has a key, nothing is imported and the installed keys stay.
    std::unique_ptr<GpgKeyManager> keys = settings_.keyManager();
    for (const SourceOrvik* s : sources) {
        if (!s->getSigningKey().empty()) {
            keys->importKey(s->getSigningKey());
            found = true;
        } else if (s->getGpgCheck()) {
            Log(3) << "DEBUG: gpg public key for source " << s->getReleaseId()
                   << " is empty but gpgcheck is enabled: assume the key is installed in master product";
        }
    }
    // No key of their own: the repositories are checked against the keys
    // rpm already holds (a product installed earlier brought them), never
    // left unchecked.
    if (!found)
        Log(2) << "Warning: gpg public key was not found in any of product sources; the product repositories are "
                  "checked against the keys already imported";
    return found;
}

void YumConfigurator::writeRepoFile(const std::string& path, const list_t& sources, bool persistent,
                                    bool gpgOff) {
    // Only the first write in a run may make a backup. Otherwise a file created by that write
    // would be backed up at the second, and a roll-back would restore it instead of deleting it.
    if (persistent && !persistentFiles_.count(path)) {
        // Remembered before its first change, also when a later update of
        // the sources writes it first: a roll-back then undoes it too.
        persistentFiles_.insert(path);
        const std::string backup = path + kBackupSuffix;
        // A backup already on disk is kept, and a roll-back returns to its text. With no file to
        // copy there is no backup, which tells finishPersistentConfiguration() to delete the path.
        if (fileops::exists(path) && !fileops::exists(backup)) fileops::copy_file(path, backup);
    }
    std::ostringstream text;
    if (!persistent)
        text << "\n"
             << "## This is a temporary yum configuration file added by Orvik Installer.\n"
             << "## It specifies sources of products' packages for yum.\n";
    for (const SourceOrvik* s : sources) {
        // gpgOff overrides the source's own flag. Without it, only a thirdparty source can get "0"
        // here, since doConfigureSystem() refuses other unsigned ones.
        const char* check = gpgOff ? "0" : (s->getGpgCheck() ? "1" : "0");
        // Temporary sections are written disabled, so other yum runs ignore them unless they name
        // them with --enablerepo, as prepareAvailablePackagesList() does. Persistent ones serve
        // the system after the installation and are enabled.
        text << "[" << repoId(*s) << "]\n"
             << "name=" << repoName(*s) << "\n"
             << "baseurl=" << baseUrl(*s) << "\n"
             << "enabled=" << (persistent ? "1" : "0") << "\n"
             << "gpgcheck=" << check << "\n"
             << "\n";
    }
    Log(2) << "Writing yum repository file " << path;
    fileops::write_file_atomic(path, text.str(), 0644);
}

void YumConfigurator::writeScript() {
    // Stands outside the try: an error in writing the script reaches the caller, while a failed
    // chcon is only logged, so a system without SELinux can still be configured.
    yum_script::writeTo(settings_.scriptPath);
    const std::string command = "chcon system_u:object_r:rpm_exec_t:s0 " + shell_quote(settings_.scriptPath);
    std::ostringstream out;
    try {
        std::istringstream none;
        Exec label(command, &none, &out, &out);
        logStatus("doConfigureSystem", command, out.str(), label.wait(true));
    } catch (const error& e) {
        if (e.canceled()) throw;  // a stop, not a failed command
        Log(2) << "doConfigureSystem" << ": " << command << std::endl << out.str();
    }
}

// ---- candidates

Package* YumConfigurator::makeYumPackage(const std::string& name, const std::string& version,
                                         const std::string& release, const std::string& epoch) {
    // Builds the usual epoch:version-release form: version 2.1, release 3.el7 and epoch 1 give
    // "1:2.1-3.el7"; empty parts leave out their separator too.
    std::string text = version;
    if (!release.empty()) text += "-" + release;
    if (!epoch.empty()) text = epoch + ":" + text;
    std::unique_ptr<Package> p(new Package(name, text));
    p->setType(Package::T_UPDATE);
    p->setFileName("package_from_yum_info");
    // The packages stay here when a later query replaces their entry in available_, so pointers
    // handed out earlier remain valid.
    owned_.push_back(std::move(p));
    return owned_.back().get();
}

std::string YumConfigurator::yumInfoCommand() const {
    // The parsers look for the English labels "Name", "Version", "Release" and "Epoch", which yum
    // translates in other locales.
    return "env LANG=C LC_ALL=C " + shell_quote(settings_.yumProgram) + " info ";
}

void YumConfigurator::prepareAvailablePackagesList(const std::vector<std::string>& names) {
    Log(3) << "DEBUG prepareAvailablePackagesList";

    // Lets the script fetch the repositories' metadata; what it says is
    // only logged.
    const std::string metadata = shell_quote(settings_.scriptPath) + " -s -l " + shell_quote(Log::file_path()) +
                                 " --tries=" + std::to_string(settings_.tries);
    try {
        std::istringstream none;
        std::ostringstream out, err;
        Exec script(metadata, &none, &out, &err);
        logStatus("prepareAvailablePackagesList", metadata, err.str(), script.wait(true));
    } catch (const error& e) {
        if (e.canceled()) throw;  // a stop, not a failed command
        Log(2) << "prepareAvailablePackagesList" << ": '" << metadata << "' failed to run.";
    }

    try {
        std::string command = yumInfoCommand();
        for (const SourceOrvik* s : productSources()) command += shell_quote("--enablerepo=" + repoId(*s)) + " ";
        bool any = false;
        for (const std::string& name : names) {
            if (!isPackageName(name)) {
                Log(1) << "Warning: " << c_quote(name) << " is not a package name, not asked of yum";
                continue;
            }
            // Null means "asked, not found": if yum stays silent about the name,
            // doGetAvailablePackage() answers from this entry without running yum again. An older
            // answer is reset too.
            auto it = available_.find(name);
            if (it == available_.end()) available_[name] = nullptr;
            else it->second = nullptr;
            command += shell_quote(name) + " ";
            any = true;
        }
        // Without names yum would describe every package it knows.
        if (!any) return;
        command += "2>/dev/null";
        Log(3) << "DEBUG: prepareAvailablePackagesList cmd = " << command;

        std::string name, version, release, epoch;
        bool open = false;
        // A block has no end mark, so its package is made when the next "Name" line comes, or
        // after the loop for the last one. The open flag keeps the first "Name" from producing an
        // empty package.
        auto finish = [&] {
            if (!open) return;
            Package* p = makeYumPackage(name, version, release, epoch);
            // Of several blocks with one name the last wins: installed 1.0 followed by available
            // 1.1 leaves 1.1.
            available_[name] = p;
            Log(3) << "prepareAvailablePackagesList package found : " << *p;
        };
        for (const std::string& line : get_output_lines(command, "")) {
            boost::smatch m;
            if (!boost::regex_match(line, m, infoLine())) continue;
            const std::string key = m[1], value = m[2];
            if (key == "Name") {
                finish();
                open = true;
                name = value;
                version.clear();
                release.clear();
                epoch.clear();
            } else if (key == "Version") {
                version = value;
            } else if (key == "Release") {
                release = value;
            } else if (key == "Epoch") {
                epoch = value;
            }
        }
        finish();
    } catch (const error& e) {
        if (e.canceled()) throw;  // a stop, not a failed command
        // Names reset above and not yet filled stay null, so later queries report them as
        // unavailable.
        Log(3) << "prepareAvailablePackagesList failed: " << e.message();
    }
}

Package* YumConfigurator::doGetAvailablePackage(const std::string& name) {
    auto it = available_.find(name);
    if (it != available_.end()) return it->second;
    if (!isPackageName(name)) {
        Log(1) << "Warning: " << c_quote(name) << " is not a package name, not asked of yum";
        return nullptr;
    }
    Log(3) << "DEBUG doGetAvailablePackage package not found in cache : " << name;
    try {
        std::string version, release, epoch;
        bool wanted = false;
        // Passes no --enablerepo, unlike the bulk query, so sections written as disabled are not
        // searched for this name.
        for (const std::string& line : get_output_lines(yumInfoCommand() + shell_quote(name) + " 2>/dev/null", "")) {
            boost::smatch m;
            if (!boost::regex_match(line, m, infoLine())) continue;
            const std::string key = m[1], value = m[2];
            if (key == "Name") {
                // Only blocks with exactly this name count; a name holding a wildcard can bring in
                // others, whose fields are ignored.
                wanted = value == name;
            } else if (wanted && key == "Version") {
                version = value;
            } else if (wanted && key == "Release") {
                release = value;
            } else if (wanted && key == "Epoch") {
                epoch = value;
            }
        }
        // A miss is not kept in available_, so the next call for the name runs yum again.
        if (version.empty()) {
            Log(2) << "Package " << name << " was not found in enabled yum repos";
            return nullptr;
        }
        Package* p = makeYumPackage(name, version, release, epoch);
        available_[name] = p;
        return p;
    } catch (const error& e) {
        if (e.canceled()) throw;  // a stop, not a failed command
        Log(3) << "Most probably new version of package '" << name
               << "' is not available from enabled repos: " << e.message();
        return nullptr;
    }
}

std::string YumConfigurator::doCheckConfiguration() {
    const std::string command = shell_quote(settings_.scriptPath) + " -l " + shell_quote(Log::file_path());
    std::ostringstream out, err;
    int status;
    try {
        std::istringstream none;
        Exec check(command, &none, &out, &err);
        status = check.wait(false);
    } catch (const error& e) {
        if (e.canceled()) throw;  // a stop, not a failed command
        Log(2) << "doCheckConfiguration" << ": '" << command << "' failed to run.";
        // A script that could not be started gives no warning, and checkConfiguration() keeps this
        // empty answer.
        return std::string();
    }
    logStatus("doCheckConfiguration", command, err.str(), status);
    std::string text;
    if (WIFSIGNALED(status)) {
        text = "Failed to check system configuration - Yum utility was terminated by signal " +
               std::to_string(WTERMSIG(status)) + ".\n";
    } else if (!WIFEXITED(status)) {
        text = "Failed to check system configuration - Yum utility didn't exit cleanly. Installation may fail.\n";
    } else if (WEXITSTATUS(status) == yum_script::kExitNoRepos) {
        // Returned alone, without the script's error output.
        return msg(msgkey::err_yum_no_repos);
    } else if (WEXITSTATUS(status) != 0) {
        text = "Failed to check system configuration - Yum utility finished with errors. Installation may fail.\n";
    }
    // After exit code 0 the first part is empty, so whatever the script wrote to its error stream
    // still counts as a warning.
    return text + err.str();
}

// ---- the end of the run

void YumConfigurator::removeTemporaryConfiguration() { fileops::remove(temporaryPath()); }

void YumConfigurator::finishPersistentConfiguration() {
    // Forgotten once settled: ending the object again must not undo what the
    // first end restored.
    const std::set<std::string> files = std::move(persistentFiles_);
    // A moved-from set has no guaranteed content; clearing makes it surely empty.
    persistentFiles_.clear();
    if (willCommit()) {
        Log(3) << "YumConfigurator: commit persistent yum configuration";
        // A backup left behind would be kept by the next run's writeRepoFile(), whose roll-back
        // would then return to a state older than this commit.
        for (const std::string& path : files)
            if (fileops::exists(path + kBackupSuffix)) fileops::remove(path + kBackupSuffix);
    } else {
        Log(3) << "YumConfigurator: rollback persistent yum configuration";
        for (const std::string& path : files) {
            // No backup means the file did not exist before its first write, so undoing it is
            // deleting it.
            if (fileops::exists(path + kBackupSuffix))
                fileops::rename(path + kBackupSuffix, path);
            else
                fileops::remove(path);
        }
    }
}

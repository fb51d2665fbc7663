#pragma once
// The package-system configurator of RPM-based systems. The product's
// repositories reach yum through files under /etc/yum.repos.d/: one
// temporary file ("cadrelle-sources.repo") that lists every non-persistent
// repository disabled (the yum installer back end enables them by id for its
// own transactions only), and one file per product ("<product id>.repo") for
// the repositories the catalog marks persistent, enabled.
//
// A persistent file is backed up beside itself (".cd_back") before the run
// first writes it and remembered; the end of the run deletes the backups
// (commit) or puts them back, deleting files that did not exist before
// (roll-back). Once finished the remembered files are forgotten, so a second
// finish changes nothing.
//
// Every value written into a repository file is checked first: a product id
// must be a plain file name, and no value may hold control characters (a
// line feed would add lines of its own). Package names and repository ids
// reach yum's command line quoted, one argument each.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "installer/sysconfig/SystemSpecificConfigurator.h"

class GpgKeyManager;
class Package;
class Repository;
class SourceManager;
class SourceOrvik;

class YumConfigurator : public SystemSpecificConfigurator {
public:
    // What the configurator takes from the run's settings and the system;
    // the defaults are the signature check on, the downloader's tries and
    // the fixed paths of the system. The driver sets skipGpgCheck and
    // verbose from the options.
    struct Settings {
        Settings();
        bool skipGpgCheck;            // --skip-gpg-check
        bool verbose;                 // --debug: the script's log says more
        int tries;                    // the script's --tries
        std::string repoDirectory;    // "/etc/yum.repos.d/"
        std::string scriptPath;       // "/usr/local/orp/bin/yum_install"
        std::string yumPath;          // "/usr/bin/yum", whose presence is checked
        std::string yumProgram;       // "yum", run for "yum info"
        std::function<std::unique_ptr<GpgKeyManager>()> keyManager;  // createGpgKeyManager
    };

    // The installer back ends live beside the installers, after this folder;
    // the configurator factory hands each configurator the maker of its back
    // end (createInstaller without one is an internal error).
    typedef std::function<Installer*(YumConfigurator&, Repository*, ComponentManager*)> installer_maker_t;
    void setInstallerMaker(installer_maker_t maker) { installerMaker_ = std::move(maker); }

    YumConfigurator(SourceManager* sourceManager, Repository* repository);
    YumConfigurator(SourceManager* sourceManager, Repository* repository, const Settings& settings);
    ~YumConfigurator() override;

    // Raises err_yum_not_found when yum is not installed.
    void checkYumAvailable();

    void updateSources() override;
    void prepareAvailablePackagesList(const std::vector<std::string>& names) override;
    Installer* createInstaller(ComponentManager* componentManager) override;
    // yum picks the versions itself, so the installer's downgrade check
    // stays out of its way.
    bool choosesPackageVersions() const override { return true; }

    // The ids of the temporary file's repositories (all disabled there).
    const std::set<std::string>& temporaryRepoIds() const { return temporaryIds_; }
    const std::string& scriptPath() const { return settings_.scriptPath; }
    int tries() const { return settings_.tries; }
    bool verbose() const { return settings_.verbose; }

    static const char* const kTemporaryFile;  // "cadrelle-sources.repo"

    // A product id usable as a file name: [A-Za-z0-9._-]+ and no "..".
    static bool isProductId(const std::string& id);
    // A name that may stand as one argument of yum: no leading "-", no
    // blanks or control characters.
    static bool isPackageName(const std::string& name);

    // The repository id, name and base URL under which a source is written.
    static std::string repoId(const SourceOrvik& source);
    static std::string repoName(const SourceOrvik& source);
    static std::string baseUrl(const SourceOrvik& source);

protected:
    Package* doGetAvailablePackage(const std::string& name) override;
    void doConfigureSystem() override;
    std::string doCheckConfiguration() override;
    void removeTemporaryConfiguration() override;
    void finishPersistentConfiguration() override;

private:
    typedef std::vector<const SourceOrvik*> list_t;

    std::vector<const SourceOrvik*> productSources() const;
    bool importKeys(const list_t& sources);
    void writeRepoFile(const std::string& path, const list_t& sources, bool persistent, bool gpgOff);
    void writeScript();
    Package* makeYumPackage(const std::string& name, const std::string& version, const std::string& release,
                            const std::string& epoch);
    std::string temporaryPath() const;
    std::string yumInfoCommand() const;

    SourceManager* sourceManager_;
    Repository* repository_;
    std::set<std::string> temporaryIds_;
    bool firstConfiguration_;
    std::map<std::string, Package*> available_;
    // Persistent files written by the run and not yet committed or rolled
    // back; each was backed up (when it existed) before its first change.
    std::set<std::string> persistentFiles_;
    Settings settings_;
    std::vector<std::unique_ptr<Package>> owned_;
    installer_maker_t installerMaker_;
};

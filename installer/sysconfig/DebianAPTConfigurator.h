#pragma once
// The package-system configurator of Debian-based systems. The product's
// APT sources go into two list files under /etc/apt/sources.list.d/: a
// temporary list, removed at the end of the run, and a persistent list that
// stays when the installation succeeds (backed up beside itself with the
// suffix ".cd_back" before the first change, or marked with ".cd_new" when
// there was none, and restored on roll-back). A run that was killed before
// it committed or rolled back leaves the backup or the mark; the next run
// restores the original from them before it writes anything.
//
// The i386 architecture that apt needs to plan i386 packages is registered
// with dpkg during configuration, also for a dry run; when it was not
// registered before the run, a roll-back takes it back, and a mark beside
// the persistent list (".cd_arch") lets the next run take back the
// registration of a killed one.
//
// Every product line names the keyring of its repository's signing key with
// "signed-by=" (AptGpgKeyManager): a product key vouches for the product's
// repositories only. An unsigned product repository is refused unless the
// administrator gave skip-gpg-check; its lines are then marked trusted, with
// a warning.
//
// The proxy reaches apt through a private temporary apt configuration file
// named by APT_CONFIG in the commands' environment (aptCommandPrefix); it is
// never put into the installer's environment or onto a command line.
//
// Where the system's apt keeps no binary cache of its lists
// (Dir::Cache::pkgcache set to ""), every apt command would rebuild it from
// the whole index, a second or more each. The run's own apt commands then
// share one cache file in a private directory (root's, mode 0700) that goes
// with the configurator (aptCommand). apt checks the file against the lists
// and the dpkg status before it uses it and rebuilds it when either changed;
// the system's configuration is not touched. The directory of a run that was
// killed is removed by the next run that makes one.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/system/Opsys.h"
#include "installer/download/Downloader.h"
#include "installer/download/SourceUrl.h"
#include "installer/sysconfig/SystemSpecificConfigurator.h"

class Package;
class Repository;
class SourceManager;
namespace fileops {
class PrivateDirectory;
}

class DebianAPTConfigurator : public SystemSpecificConfigurator {
public:
    // What the configurator takes from the run's settings; the defaults are
    // the detected system, the downloader's tries and proxy, and the
    // signature check on. The driver sets skipGpgCheck and tries from the
    // options.
    struct Settings {
        Settings();
        Opsys os;
        bool skipGpgCheck;  // --skip-gpg-check
        int tries;          // download tries of apt-get (Acquire::Retries)
        Downloader::Proxy proxy;
    };

    // The installer back ends live beside the installers, after this folder;
    // the configurator factory hands each configurator the maker of its back
    // end (createInstaller without one is an internal error).
    typedef std::function<Installer*(DebianAPTConfigurator&, Repository*, ComponentManager*)> installer_maker_t;
    void setInstallerMaker(installer_maker_t maker) { installerMaker_ = std::move(maker); }

    DebianAPTConfigurator(const std::string& sourceLocation, SourceManager* sourceManager, Repository* repository);
    DebianAPTConfigurator(const std::string& sourceLocation, SourceManager* sourceManager, Repository* repository,
                          const Settings& settings);
    ~DebianAPTConfigurator() override;

    void updateSources() override;
    void prepareAvailablePackagesList(const std::vector<std::string>& names) override;
    Installer* createInstaller(ComponentManager* componentManager) override;
    bool choosesPackageVersions() const override { return true; }

    // The APT line of one source text (without its options): "deb", the
    // update source's directory, the base directory and the text.
    std::string getSourceLine(const std::string& source, const std::string& baseDirectory) const;
    // Checks that the system's own APT sources serve the running release;
    // raises when none does.
    void checkSourceForCurrentRelease();

    bool allRepositoriesSigned() const { return allSigned_; }
    bool cdSourcesSeen() const { return cdSourcesSeen_; }
    // The administrator's skip-gpg-check: only then may apt install
    // unauthenticated packages.
    bool signatureCheck() const { return !settings_.skipGpgCheck; }
    // How often apt-get tries a download.
    int tries() const { return settings_.tries; }
    // "APT_CONFIG=<file> " while a proxy is configured, else "": put before
    // every apt command of the run.
    std::string aptCommandPrefix() const;
    // The start of a command line that runs the apt tool (apt-get,
    // apt-cache) for this run: the prefix, the tool and, while the run keeps
    // a binary cache of its own, the option that names it; ends in a blank.
    std::string aptCommand(const std::string& tool) const;
    // The run's own binary cache file, "" when apt keeps its own or none.
    std::string binaryCache() const;

    // Files of this configurator.
    static const char* const kListDirectory;   // "/etc/apt/sources.list.d/"
    static const char* const kTemporaryList;   // "50kl_cadrelle.list"
    static const char* const kPersistentList;  // "orvik.list"
    // The login of a source location with user-info goes here, in a file of
    // root's alone named like the list it serves ("50kl_cadrelle.conf",
    // "orvik.conf"), never into a list, which every user may read.
    static const char* const kAuthDirectory;   // "/etc/apt/auth.conf.d/"

    // Package names as Debian writes them (with an optional ":arch"); other
    // names never reach a command line.
    static bool isPackageName(const std::string& name);

protected:
    Package* doGetAvailablePackage(const std::string& name) override;
    void doConfigureSystem() override;
    void removeTemporaryConfiguration() override;
    void finishPersistentConfiguration() override;

private:
    void passProxy();
    void writeSourceLists();
    // Writes the login of the source location, when it has one, to path.
    void writeLogin(const std::string& path) const;
    void importKeys();
    static bool architectureRegistered(const std::string& arch);
    void registerArchitecture(const std::string& arch);
    void refreshIndex();
    void keepBinaryCache();
    Package* makePackage(const std::string& name, const std::string& version);

    SourceManager* sourceManager_;
    bool temporaryWritten_;
    std::string sourceLocation_;  // without its user-info
    UrlCredentials login_;        // the user-info taken out of it
    bool cdSourcesSeen_;
    Repository* repository_;
    bool allSigned_;
    // The persistent list was backed up (or found without a list to back up)
    // and not yet committed or rolled back.
    bool persistentSaved_;
    std::map<std::string, Package*> available_;
    Settings settings_;
    std::string aptConfig_;  // the temporary apt configuration with the proxy
    std::unique_ptr<fileops::PrivateDirectory> cacheDirectory_;  // null: no cache of the run's own
    std::vector<std::unique_ptr<Package>> owned_;
    installer_maker_t installerMaker_;
    // A foreign architecture this run registered that was not registered
    // before: a roll-back takes it back (dpkg keeps it while packages of it
    // are installed).
    std::string addedArchitecture_;
};

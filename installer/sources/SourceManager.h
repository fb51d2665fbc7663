#pragma once
// The package sources one run adds to its Repository besides the installed
// system: the product repositories of every loaded build and the source of
// installed extensions. Also what the loaded builds contribute jointly
// (JXTemplateConfig), and createSystemSource, which registers the source of
// installed system packages.
//
// The manager's list is the main owner of its sources; a source registers in
// the repository when made and leaves it when the last owner lets it go.
// Used by one thread at a time.
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/packages/PackageSource.h"

class Build;
class ComponentManager;
class FileFetcher;
class Repository;

class JXTemplateConfig {
public:
    typedef std::map<std::string, std::string> options_t;     // option name -> value
    typedef std::map<std::string, options_t> port_options_t;  // port name -> options

    // Each name once, in first-seen order.
    void addForceRemovePackage(const std::string& name);
    void addOtherName(const std::string& name);
    // The first options given for a port stay; different ones later are
    // logged and dropped.
    void addPortOptions(const port_options_t::value_type& port);
    // One name for every build of the run: a different second name raises a
    // repository error.
    void setOsTemplateName(const std::string& name);
    // The stored name; without one, a name made from the running system
    // (vendor-version-arch), logged as a guess and not stored.
    std::string getOsTemplateName() const;

    const std::vector<std::string>& getForceRemovePackages() const { return forceRemove_; }
    const std::vector<std::string>& getOtherNames() const { return otherNames_; }
    const port_options_t& getPortOptions() const { return portOptions_; }

private:
    std::vector<std::string> forceRemove_;
    std::vector<std::string> otherNames_;
    port_options_t portOptions_;
    std::string osTemplateName_;
};

// One APT source of a loaded build: an "apt_source" (temporary) or
// "persistent_apt_source" (persistent) text of its build file.
struct AptSourceEntry {
    std::string repository;   // the legacy "apt_repository" text
    std::string source;       // the attribute's value
    std::string releaseName;  // "os_release_name"
    std::string baseDir;      // the build's base directory on the update source
    bool persistent;
    // Whether the build's packages are signed, and its signing key ("" when
    // it carries none: a key of the product installed before serves).
    bool gpgcheck;
    std::string signingKey;
};

class SourceManager {
public:
    typedef std::list<std::shared_ptr<Source>> sources_t;

    // useUpdates: whether the products' operating-system updates
    // repositories are used (the rc key USE_ORVIK_UPDATES).
    SourceManager(Repository* repository, bool useUpdates);
    ~SourceManager();
    SourceManager(const SourceManager&) = delete;
    SourceManager& operator=(const SourceManager&) = delete;

    // The build's product repositories: its own directory always, then the
    // updates, thirdparty and extras directories that it names.
    void addBuildSource(const FileFetcher& fetcher, const std::shared_ptr<Build>& build);
    void addExtensionSource(ComponentManager* componentManager);
    // Drops every product repository of the build.
    void dropSource(const std::weak_ptr<Build>& build);

    std::vector<AptSourceEntry> getAptSources() const;
    std::vector<std::string> getDistUrls() const;
    std::vector<std::string> getUpdatesUrls() const;
    // Keeps the location of the newest version (versions compared as text;
    // the last of equal versions wins).
    void setPortsArchive(const std::string& url, const std::string& version);
    const std::string& getPortsArchiveUrl() const { return portsUrl_; }
    const std::string& getPortsArchiveVersion() const { return portsVersion_; }
    // Reads the installed rpm packages again.
    void refreshSystemSource();

    const sources_t& getSources() const { return sources_; }
    JXTemplateConfig& getTemplateConfig() { return *templateConfig_; }

private:
    std::vector<std::string> urlsOf(char kind) const;

    Repository* repository_;
    bool useUpdates_;
    std::unique_ptr<JXTemplateConfig> templateConfig_;
    std::string portsUrl_;
    std::string portsVersion_;
    sources_t sources_;
};

// Registers the source of installed system packages in the repository: the
// cache file when one is named (the sys-cache-file option), else rpm or dpkg
// by the system's vendor (none on "Apple"). The source lives until the
// process ends. With warnIfAllocated, a source made before is kept and only
// a warning logged. Returns the current system source.
Source* createSystemSource(Repository* repository, bool warnIfAllocated, const std::string& cacheFile,
                           const std::string& vendor);

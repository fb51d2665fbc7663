#pragma once
// A build file (.inf3) read in one pass into plain public fields: the build's
// components, installation types, component groups, package repositories,
// package lists and switches. The XML document is gone once the constructor
// returns; only the element copies that records keep (bootstrapper and
// settings elements) outlive it.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>


#include "installer/catalog/CatalogSettings.h"
#include "installer/download/ExtCatalog.h"
#include "common/packages/Component.h"

class Package;
class TiXmlElement;

class BuildInfFile {
public:
    typedef std::vector<std::string> names_t;
    typedef std::map<std::string, std::string> options_t;           // option name -> value
    typedef std::map<std::string, options_t> port_options_t;        // port name -> options
    // Packages made by the reader. BuildInfFile does not own them: the build
    // loader hands them to the build's package source.
    typedef std::vector<Package*> packages_t;

    // Packages installed before all others, with the element copy from which
    // the bootstrapper's stage actions are read later.
    struct bootstrapper_t {
        packages_t packages;
        std::shared_ptr<TiXmlElement> element;
    };

    // One `examine` element, as the component record keeps it (base_dir is
    // filled by the loader).
    typedef Component::examine_t examine_t;

    struct component_t {
        // One key-package entry of a component.
        struct triple_list_t {
            names_t keypackage;
            names_t nokeypackage;
            names_t keyprovide;
        };

        std::string name;
        std::string description;
        std::string environment;
        names_t requires;
        names_t hardwired_with;
        names_t conflicts;
        std::vector<triple_list_t> keypackages;
        names_t expackages;
        names_t rmpackages;
        names_t jxtemplates;
        bool legacy = false;
        bool component_1 = false;
        port_options_t port_options;
        bootstrapper_t bootstrapper;
        packages_t packages;
        names_t classes;
        std::vector<examine_t> examines;
        std::shared_ptr<TiXmlElement> settings;
        bool uninstall_support = false;
        bool hidden = false;
        bool show_installed_hidden = false;
        bool deny_implicit_removal = false;
    };

    struct insttype_t {
        std::string name;
        std::string description;
        names_t components;
    };

    struct group_t {
        std::string name;
        std::string description;
        bool radio = false;
        std::string default_component;
        names_t components;
        std::vector<group_t> groups;
        bool switch_rules = false;
        std::vector<std::pair<std::string, std::string>> allow;  // (from, to)
    };

    struct repository_t {
        std::string dir;
        std::string headers_file;
        bool persistent_repo = false;
        std::string yum_repo_id;
        std::string yum_repo_name;
    };

    // Makes the downloader of the extension catalog feed for a location;
    // ExtCatalog::createFeedDownloader unless a test puts a stand-in here.
    typedef std::function<std::shared_ptr<ExtCatalog::IFeedDownloader>(const std::string&)>
        feed_downloader_factory_t;
    static feed_downloader_factory_t& feedDownloaderFactory();

    // Hook for the installer-version demand on the root element
    // (`exact_required_cadrelle`); it raises when another installer version
    // is required, unless self-upgrade is disabled. Empty: no check.
    typedef std::function<void(const TiXmlElement&, bool selfUpgradeDisabled)> root_check_t;
    static root_check_t& rootCheck();

    // Reads the local copy `localPath` of the build file referenced as `name`
    // in the update source.
    BuildInfFile(const std::string& localPath, const std::string& name,
                 const CatalogSettings& settings = CatalogSettings());
    ~BuildInfFile();
    BuildInfFile(const BuildInfFile&) = delete;
    BuildInfFile& operator=(const BuildInfFile&) = delete;

    static bootstrapper_t parseBootstrapper(const TiXmlElement& bootstrapperElement);
    static void parseExamines(std::vector<examine_t>& list, const TiXmlElement& parent);

    // Frees every package the object lists. The reader never does this for a
    // loaded file (the packages belong to whoever took them); callers that
    // only inspect a file, such as tests, use it.
    void deletePackages();

    std::string name;
    std::string os_name;
    std::string os_vendor;
    std::string os_version;
    std::string os_arch;
    std::string environment;
    std::string os_release_name;
    std::string jx_template_prefix;
    std::string jx_template_suffix;
    std::string deprecated;
    std::string product_id;
    std::vector<names_t> keypackages;
    names_t upgrade_codes;
    names_t product_codes;
    std::string release_id;
    std::string release_name;
    std::string release_codename;
    std::string release_version;
    std::string release_upgrade_allowed_from;
    std::string parameters_file;
    std::vector<std::shared_ptr<component_t>> components;
    std::vector<insttype_t> installation_types;
    std::vector<group_t> component_groups;
    repository_t build_repository;
    repository_t updates_repository;
    repository_t thirdparty_repository;
    repository_t extras_repository;
    packages_t update_packages;
    packages_t thirdparty_packages;
    packages_t ext_catalog_packages;
    port_options_t port_options;
    names_t removable_packages;
    names_t force_remove_packages;
    names_t preferred_packages;
    bool send_feedback = false;
    bool uninstall_support = false;
    bool gpgcheck = false;
    std::string gpg_public_key;
    bootstrapper_t bootstrapper;
    std::vector<examine_t> examines;
    std::string apt_repository;
    std::string apt_source;
    std::string persistent_apt_source;

private:
    // What the reader asks of the running installer, kept apart in
    // BuildInfFileEnv.cpp: the kind of system and the extension feed itself.
    static bool systemIsDebianLike();
    static bool systemIsRedHatLike();
    static ExtCatalog::feed_t loadExtFeed(const std::string& location, const std::string& platform,
                                          const std::string& version);

    void read(const std::string& localPath, const CatalogSettings& settings);
    void readProduct(const TiXmlElement& root);
    void readSections(const TiXmlElement& root, const std::string& feedLocation);
    void readComponents(const TiXmlElement& root);
    std::shared_ptr<component_t> readComponent(const TiXmlElement& el);
    void readInstallationTypes(const TiXmlElement& root);
    static std::vector<group_t> readGroups(const TiXmlElement& parent);
    void readBuildRepository(const TiXmlElement& root);
    void readUpdates(const TiXmlElement& root);
    void readThirdparty(const TiXmlElement& root);
    void readExtras(const TiXmlElement& root);
    void readExtCatalog(const TiXmlElement& root, const std::string& feedLocation);
    void readNameLists(const TiXmlElement& root);
    void readSwitches(const TiXmlElement& root);
};

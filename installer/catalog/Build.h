#pragma once
// One build of a release or addon: the catalog's description of the build
// file for one operating system, and, once the build is loaded, what the
// loader took from that file.
#include <iosfwd>
#include <string>
#include <vector>

#include <memory>

#include "installer/catalog/BuildInfFile.h"

class Opsys;
class Package;
class Release;
namespace Bootstrapper {
class Action;
}

class Build {
public:
    // parent: the release the build belongs to (empty for an addon's builds
    // until the addon is attached); deprecated: the catalog attribute text,
    // only "true" marks the build deprecated.
    Build(std::shared_ptr<Release> parent, const std::string& os_name, const std::string& os_vendor,
          const std::string& os_version, const std::string& os_arch, const std::string& os_release_name,
          const std::string& environment, const std::string& config, const std::string& deprecated);

    // Whether the build may be installed on that system: vendor, name,
    // version and architecture compared strictly; the environment takes no
    // part here, it only decides between fitting builds.
    bool fitsOs(const Opsys& os) const;

    // The release the build is attached to; empty when it has none (or the
    // release is gone: the reference does not keep it alive, so a release and
    // its builds never hold each other).
    std::shared_ptr<Release> getParent() const { return parent.lock(); }
    // Attaches the build to another release (an addon build to the release
    // it is loaded with).
    void setParent(const std::shared_ptr<Release>& release);

    // Appends the packages; replaces the stage actions.
    void setBootstrapper(const std::vector<Package*>& packages,
                         const std::vector<Bootstrapper::Action*>& actions);

    std::string os_name;
    std::string os_vendor;
    std::string os_version;
    std::string os_arch;
    std::string os_release_name;  // from the build file when loaded
    std::string parameters_file;  // from the build file when loaded
    std::string environment;
    std::string config;    // build file path relative to the source
    std::string base_dir;  // directory of the declaring product or addon file
    bool deprecated;
    std::vector<std::string> patches;
    bool uninstall_support;
    std::vector<Package*> bootstrapper_packages;                // not owned
    std::vector<Bootstrapper::Action*> bootstrapper_actions;    // not owned
    // Every stage action read from the build file, the build's own and its
    // components': the lists above and the components' point into it, and
    // a component keeps its build alive.
    std::vector<std::shared_ptr<Bootstrapper::Action>> owned_actions;
    bool gpgcheck;
    std::string gpg_public_key;
    std::vector<BuildInfFile::examine_t> examine_entries;
    std::weak_ptr<Release> parent;
    std::shared_ptr<BuildInfFile> inf_file;  // empty until loaded
};

// "build for <name> <vendor> <version> <arch>[ under <env>][ (<config>)]"
std::ostream& operator<<(std::ostream& os, const Build& build);

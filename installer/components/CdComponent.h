#pragma once
// One installable component of one build: the catalog record (Component),
// how the server stands against it (the install mode) and what this run is
// to do with it (the own request mode).
//
// The install mode is unknown (NOT_CHECKED) until the installed-state check
// has run; every query that reads it raises an internal error before that,
// so an answer is never made up from a mode nobody worked out. A pending
// micro-update makes an up-to-date component read as "upgrade" everywhere.
//
// The component keeps its build alive. Its radio group is a plain back
// reference: the group shares ownership of its members, never the reverse.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/packages/Component.h"
#include "common/base/checked_pointer.h"
#include "installer/components/CdCompNode.h"
#include "installer/components/RequestMode.h"

class AvailablePackageSource;
class Build;
class CdRadioGroup;
class ComponentsChangeset;
class Opsys;
class Package;
class Repository;

class CdComponent : public CdCompNode, public Component {
public:
    enum install_mode_t {
        NOT_CHECKED = 0,
        MODE_INSTALL = 1,   // not installed, available
        MODE_UPGRADE = 2,   // an older version is installed
        MODE_UP2DATE = 3,   // installed and current
        MODE_ERROR = 4      // neither installed nor available
    };

    // An empty build is refused with an internal error.
    CdComponent(std::shared_ptr<Build> build, const std::string& name, const std::string& description,
                const std::string& environment, keypackages_list_t keypackages);
    ~CdComponent() override;

    char getStatusMark() const override;
    std::string getDescription() const override;
    std::string getProductName() const override;

    // "product/name", or the name alone when the product id is empty.
    std::string getFullName() const;

    // The mode as every rule reads it (an up2date component with a pending
    // micro-update reads as MODE_UPGRADE); NOT_CHECKED raises an internal
    // error.
    int getInstallMode() const;
    // "install", "upgrade", "up2date" or "error"; another stored value raises
    // err_unkn_comp_status.
    std::string getInstallModeName() const;
    // Stored by the installed-state check.
    void setInstallMode(int mode) { installMode_ = mode; }

    // Set by the installed-state check; reading them before it is an internal
    // error.
    std::int64_t getInstalledBuildTime() const;
    std::int64_t getAvailableBuildTime() const;
    std::string getInstalledVersion() const;
    std::string getAvailableVersion() const;
    void setInstalledBuildTime(std::int64_t t) { installedBuildTime_ = t; }
    void setAvailableBuildTime(std::int64_t t) { availableBuildTime_ = t; }
    void setInstalledVersion(const std::string& v) { installedVersion_ = v; }
    void setAvailableVersion(const std::string& v) { availableVersion_ = v; }

    // The component's own state, without any change set.
    bool isInstalled() const;
    bool needInstallation() const;
    bool willBeInstalled() const;
    bool willBeInstalledNew() const;
    bool willBeInstalledOlder() const;
    bool willBeRemoved() const;
    bool willBeNotInstalled() const;

    request_mode_t getRequestMode() const { return requestMode_; }
    // Sets the request mode without the rules below: for bulk marking, which
    // checks availability and the required flag itself.
    void setRequestMode(request_mode_t mode) { requestMode_ = mode; }
    // Each refuses with an error and leaves the request mode as it was:
    // markForInstall and markForRemove a component that is not available
    // (err_comp_notavail), markLeave a required component still to be
    // installed (err_comp_required), markForRemove an installed required one
    // (err_comprem_required).
    void markForInstall();
    void markLeave();
    void markForRemove();
    // REQ_INSTALL, and the component can no longer be excluded or removed.
    void markRequired();
    bool isRequired() const { return required_; }

    // Whether both the build and the component support its removal.
    bool removalSupported() const;
    // Refuses the removal with the user error that the console wizard shows:
    // with byBuild, err_comp_instalr when the build does not support
    // removals; err_comp_uninstall_not_supported when the component itself
    // does not.
    void checkRemovalSupported(bool byBuild) const;

    // Single packages of the installed component are upgraded although the
    // component itself is left as it is; its stage actions then run too.
    void setHasUpgradedPackages(bool v) { hasUpgradedPackages_ = v; }
    bool getHasUpgradedPackages() const { return hasUpgradedPackages_; }

    // A patch is pending for the component: it reads as upgradable from now
    // on, and its release is told it has a minor update.
    void setMicroUpdateAvailable();
    bool isMicroUpdateAvailable() const { return microUpdateAvailable_; }

    // Whether the catalog's environment attribute fits the system's
    // environment ("" on an ordinary server, "dedicated", "kn").
    bool fitsEnvironment(const Opsys& system) const;
    bool fitsEnvironment() const;  // the detected system

    // Appends the nokeypackage and keypackage names of every key-package
    // section, in section order; keyprovide names are not package names.
    void collectPackageNames(std::vector<std::string>& names) const;

    // Relations with another component, under a change set (the process-wide
    // current one when null). All are false between components of different
    // products.
    bool conflictsWith(const CdComponent& other, const ComponentsChangeset* cs = nullptr) const;
    bool isHeldBackBy(const CdComponent& other, const ComponentsChangeset* cs = nullptr) const;
    bool dependsOn(const CdComponent& other, const ComponentsChangeset* cs = nullptr) const;

    // ---- installed state

    // Works out the install mode, build times and versions from the
    // key-package sections and the component's own packages, and appends to
    // the package list the installed key packages the build does not list.
    // A component already found unavailable is not checked again. The
    // configurator may be null.
    void checkInstalled(Repository& repository, AvailablePackageSource* configurator);
    // The highest version among the component's own package of that name,
    // the repository's newest (of the component's lazy addon only, with
    // lazy), and the configurator's answer; the earlier one on equal
    // versions. Lookups use the part of the name after its last "/", the
    // configurator the whole name.
    Package* findBestPackage(const std::string& name, Repository& repository, AvailablePackageSource* configurator,
                             bool lazy) const;
    // The newest package of that name that is not from another lazy addon
    // than the component's own.
    Package* findLatestLazy(Repository& repository, const std::string& name) const;
    // Whether the section describes what the system has installed.
    bool matchesKeySection(Repository& repository, const keypackages_t& section) const;

    // Never empty.
    const std::shared_ptr<Build>& getBuild() const { return build_; }
    // The build of the lazy addon the component came from; empty otherwise.
    std::shared_ptr<Build> getLazyBuild() const { return lazyBuild_.lock(); }
    void setLazyBuild(const std::shared_ptr<Build>& build) { lazyBuild_ = build; }

    // Null when the component belongs to no radio group; a group's
    // addComponent and drop_not_allowed_switches keep it.
    checked_pointer<CdRadioGroup> getRadioGroup() const { return radioGroup_; }
    void setRadioGroup(CdRadioGroup* group) { radioGroup_ = group; }

    // Components in the order they were made (catalog order): the order of a
    // change set's entries and of the resolver's candidates, so that logs,
    // dumps and resolutions come out the same in every run.
    std::uint64_t getCreationOrder() const { return creationOrder_; }

private:
    int storedModeOrThrow(int line) const;

    std::weak_ptr<Build> lazyBuild_;
    int installMode_ = NOT_CHECKED;
    request_mode_t requestMode_ = REQ_LEAVE;
    bool required_ = false;
    bool microUpdateAvailable_ = false;
    bool hasUpgradedPackages_ = false;
    std::int64_t installedBuildTime_ = 0;
    std::int64_t availableBuildTime_ = 0;
    std::string installedVersion_;
    std::string availableVersion_;
    std::shared_ptr<Build> build_;
    checked_pointer<CdRadioGroup> radioGroup_;
    std::uint64_t creationOrder_;
};

// Orders components by creation, for maps and sets keyed by component.
struct CdComponentOrder {
    bool operator()(const CdComponent* a, const CdComponent* b) const {
        return a->getCreationOrder() < b->getCreationOrder();
    }
};

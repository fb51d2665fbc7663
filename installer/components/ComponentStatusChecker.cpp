// The installed-state check of a component (CdComponent::checkInstalled and
// its building blocks): the key-package sections say whether the component
// is on the system and current, the component's own packages are compared
// with the installed packages of the same names, and the outcome is the
// install mode with the newest build times and the highest versions seen.
#include <memory>
#include <sstream>

#include "common/base/Log.h"
#include "common/base/Regexp.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/Release.h"
#include "installer/catalog/SourceConfig.h"
#include "installer/components/AvailablePackageSource.h"
#include "installer/components/CdComponent.h"

// Works out whether a component is current, upgradable, installable or unusable by comparing
// installed packages with available ones. CdComponent::checkInstalled drives it: a checker first
// evaluates the key-package sections, then the component's own packages, and its three result
// flags are turned into the install mode. That order is needed, because the second step reads the
// flags left by the first to decide how much it may change. Two summaries collect build times and
// versions along the way. The package lookups below serve the checker, while matchesKeySection
// tests a single section for presence alone.
AvailablePackageSource::~AvailablePackageSource() = default;

namespace {

// The part of a key-package name after its last "/".
std::string baseName(const std::string& name) {
    // A name such as "group/tool" gives "tool"; one without a slash is returned unchanged.
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

Package* installedPackage(Repository& repository, const std::string& name) {
    return repository.findInstalled(StringPool::intern(baseName(name)));
}

// The newest build time and the highest version among the packages added.
struct PackageSummary {
    std::int64_t time = 0;
    std::unique_ptr<Version> version;  // null: lower than any real version

    // Null is ignored so that lookup results can be passed in directly. Time and version are
    // tracked separately and may come from different packages: version 2.0 built at 100 and
    // version 1.5 built at 200 give time 200 and version 2.0.
    void add(const Package* p) {
        if (!p) return;
        if (static_cast<std::int64_t>(p->getBuildTime()) > time) time = static_cast<std::int64_t>(p->getBuildTime());
        if (p->hasVersion() && (!version || *version < p->getVersion())) version.reset(p->getVersion().clone());
    }
    std::string text() const { return version ? version->toString() : std::string(); }
};

// Strict, so an installed package of the same version counts as current. Neither argument may be
// null.
bool olderThan(const Package* a, const Package* b) { return a->getVersion() < b->getVersion(); }

// Accepts packages of ordinary sources and of the component's own lazy
// addon build, never those of another lazy addon.
class IncludeFromLazyAddon : public Package::Predicate {
public:
    explicit IncludeFromLazyAddon(std::shared_ptr<Build> build) : build_(std::move(build)) {}
    bool operator()(const Package* p) const override {
        auto lazy = dynamic_cast<const SourceConfigLazyAddon*>(p->getSource());
        // A package without a source gets through here too, as the cast of a null pointer is null.
        if (!lazy) return true;
        // Without this test a component that has no lazy build would match packages whose addon
        // build has expired, since both sides of the comparison below would be null.
        if (!build_) return false;
        return lazy->getAddonBuild().lock() == build_;
    }

private:
    std::shared_ptr<Build> build_;
};

}  // namespace

class ComponentStatusChecker {
public:
    ComponentStatusChecker(CdComponent& component, Repository& repository, AvailablePackageSource* configurator)
        : component_(component), repository_(repository), configurator_(configurator) {}

    // The findings for one key section. They start out true and are only ever cleared, so each
    // name in the section has to hold.
    struct Flags {
        bool installed = true;
        bool available = true;
        bool latest = true;
    };

    void checkKeypackages();
    void checkKeyProvides(const Component::names_t& names, Flags& flags);
    void checkBuildPackages();

    CdComponent& component_;
    Repository& repository_;
    AvailablePackageSource* configurator_;
    bool latest = false;     // installed and current
    bool installed = false;  // some version installed
    bool available = false;  // some version can be installed
    std::vector<Package*> missedBasePackages;
    PackageSummary availableSummary;
    PackageSummary installedSummary;
};

// Sections are alternatives. installed and available add up over them, while latest belongs to the
// section tested last, and a current section ends the search. If one section is installed but
// outdated and the next is merely available, the result is installed, available and not latest,
// which becomes MODE_UPGRADE.
void ComponentStatusChecker::checkKeypackages() {
    for (const Component::keypackages_t& section : component_.getKeyPackages()) {
        // An entirely empty section would clear no flag and so report the component as installed
        // and current.
        if (section.keypackage.empty() && section.nokeypackage.empty() && section.keyprovide.empty())
            throw CD_INTERNAL_ERROR();
        Flags flags;
        Log(3) << " test negative keypackages set: " << section.nokeypackage;
        for (const std::string& name : section.nokeypackage) {
            if (!flags.installed) break;
            if (Package* i = installedPackage(repository_, name)) {
                Log(3) << "  In system installed " << *i;
                // available stays set: an unwanted package on the system means this section is not
                // what is installed, not that it cannot be had.
                flags.installed = flags.latest = false;
            } else {
                Log(3) << "  Package " << name << " is not installed";
            }
        }

        Log(3) << " test positive keypackages set: " << section.keypackage;
        for (const std::string& k : section.keypackage) {
            if (!flags.installed && !flags.available) break;
            Package* i = installedPackage(repository_, k);
            if (i) {
                Log(3) << "  In system installed " << *i;
            } else {
                Log(3) << "  Package " << k << " is not installed";
                flags.installed = flags.latest = false;
            }
            // Packages of that system are known only by what is installed.
            if (k.find('/') == std::string::npos && configurator_ && component_.getBuild()->os_vendor == "FreeBSD")
                continue;
            // The name goes in with its prefix, because findBestPackage hands it to the
            // configurator unchanged and strips it only for the other lookups.
            Package* a = component_.findBestPackage(k, repository_, configurator_, true);
            if (a)
                Log(3) << "  Following package is available: " << *a;
            else
                Log(3) << "  New version of package " << k << " is not available.";
            installedSummary.add(i);
            availableSummary.add(a);
            if (i) {
                bool listed = false;
                for (const Package* own : component_.getPackages())
                    if (own && std::string(own->getName()) == i->getName()) listed = true;
                if (!listed) {
                    Log(3) << "adding missed base package " << *i << " to component " << component_.getName() << " "
                           << component_.getDescription();
                    // Only remembered for now. Were it added to the component here,
                    // checkBuildPackages would compare it as one of the component's own packages.
                    missedBasePackages.push_back(i);
                }
            }
            // With 1.2 installed and 1.3 available the section is no longer latest. An installed
            // package without any available counterpart leaves the flags alone; only a package
            // found in neither place makes the section unavailable.
            if (a) {
                if (i && olderThan(i, a)) flags.latest = false;
            } else if (!i) {
                flags.available = false;
            }
        }
        checkKeyProvides(section.keyprovide, flags);

        latest = flags.installed && flags.latest;
        installed = installed || flags.installed;
        available = available || flags.available;
        if (latest) break;
    }
    std::ostringstream line;
    line << " by keypackages: is_comp_available=" << std::boolalpha << available
         << ", is_comp_installed_latest=" << latest << ", is_comp_installed=" << installed
         << ", avbl_time=" << availableSummary.time << ", inst_ver=" << installedSummary.text()
         << ", avail_ver=" << availableSummary.text();
    Log(3) << line.str();
}

void ComponentStatusChecker::checkKeyProvides(const Component::names_t& names, Flags& flags) {
    Log(3) << " test key provides set: " << names;
    for (const std::string& name : names) {
        if (!flags.available) break;
        const Package* p = repository_.findNewestProvider(name);
        installedSummary.add(p);
        if (!p) {
            Log(3) << "  No package installed in system provides " << name;
            // A missing provider also clears available, unlike a missing key package: the provided
            // name gives no package to look for, so nothing could be offered in its place.
            flags.installed = flags.available = flags.latest = false;
            break;
        }
        if (p->getType() != Package::T_SYSTEM) throw CD_INTERNAL_ERROR();
        Log(3) << "  In system installed " << *p;
        // The search uses the provider's own package name, since the provided name need not be the
        // name of a package.
        Package* a = component_.findBestPackage(p->getName(), repository_, configurator_, true);
        availableSummary.add(a);
        if (a) {
            Log(3) << "  Following package is available: " << *a;
            if (olderThan(p, a)) flags.latest = false;
        } else {
            Log(3) << "  New version of package " << *p << " that provides " << name << " is not available";
            flags.available = false;
        }
    }
}

void ComponentStatusChecker::checkBuildPackages() {
    // The component's own packages decide if there are no key sections, or if those found
    // everything current and available. In the other cases the verdict of the key sections stands
    // and only the available build time can still rise.
    if (component_.getKeyPackages().empty() || (available && latest)) {
        Log(3) << " Iterate for build packages...";
        // Leaves the flags as they are: a component with neither key sections nor packages keeps
        // all three false and ends in MODE_ERROR.
        if (component_.getPackages().empty()) return;
        // Starts again from true and lets each package disprove latest. With two packages, one
        // current and one missing, installed is set and latest cleared, giving MODE_UPGRADE; with
        // both missing it is MODE_INSTALL.
        latest = available = true;
        for (Package* b : component_.getPackages()) {
            if (!b) continue;
            availableSummary.add(b);
            Package* i = installedPackage(repository_, b->getName());
            installedSummary.add(i);
            if (i) {
                installed = true;
                Log(3) << "  Compare system " << *i << "\n      with build " << *b;
                if (olderThan(i, b)) latest = false;
                Log(3) << "   currently is_comp_installed_latest=" << latest;
            } else {
                Log(3) << "  Package " << b->getName() << " is not installed";
                latest = false;
            }
        }
    } else {
        for (const Package* b : component_.getPackages())
            if (b && static_cast<std::int64_t>(b->getBuildTime()) > availableSummary.time)
                availableSummary.time = static_cast<std::int64_t>(b->getBuildTime());
    }
}

void CdComponent::checkInstalled(Repository& repository, AvailablePackageSource* configurator) {
    Log(3) << "Check installation state for component " << getFullName() << ":";
    // MODE_ERROR is final: a component that has reached it is not checked again, and its recorded
    // times and versions stay as they were.
    if (installMode_ == MODE_ERROR) return;

    ComponentStatusChecker checker(*this, repository, configurator);
    checker.checkKeypackages();
    checker.checkBuildPackages();
    {
        std::ostringstream line;
        line << " CdComponent: after build packages: inst_time=" << checker.installedSummary.time
             << ", avbl_time=" << checker.availableSummary.time << ", inst_ver=" << checker.installedSummary.text()
             << ", avail_ver=" << checker.availableSummary.text() << std::boolalpha
             << " finally check installed: is_comp_installed_latest=" << checker.latest
             << ", is_comp_available=" << checker.available << ", is_comp_installed=" << checker.installed;
        Log(3) << line.str();
    }

    // The order counts, as several flags may hold at once: a current component is usually
    // available as well, and an installed but outdated one must not be taken for a new install.
    if (checker.latest)
        installMode_ = MODE_UP2DATE;
    else if (checker.installed)
        installMode_ = MODE_UPGRADE;
    else if (checker.available)
        installMode_ = MODE_INSTALL;
    else
        installMode_ = MODE_ERROR;

    // Done once both checks are over, so the added packages do not influence the mode just chosen.
    for (Package* p : checker.missedBasePackages) getPackages().push_back(p);
    if (installMode_ != MODE_ERROR) {
        availableBuildTime_ = checker.availableSummary.time;
        availableVersion_ = checker.availableSummary.text();
    }
    // For MODE_INSTALL the installed fields are not written, even though the summary may have
    // picked up some packages of a partly present section.
    if (installMode_ == MODE_UPGRADE || installMode_ == MODE_UP2DATE) {
        installedBuildTime_ = checker.installedSummary.time;
        installedVersion_ = checker.installedSummary.text();
    }
    Log(3) << "Component " << getFullName() << ": mode=" << static_cast<std::int64_t>(installMode_);
    Log(1) << "Component " << getFullName() << ": mode " << getInstallModeName() << ", "
           << " installed_buildtime=" << installedBuildTime_ << ", " << " available_buildtime=" << availableBuildTime_;

    auto release = build_->getParent();
    if (installMode_ == MODE_UPGRADE) {
        if (release) release->markMajorUpdate();
    } else if (installMode_ == MODE_INSTALL) {
        if (release) release->addNotInstalledComponent(getName());
    }
}

// Takes the highest version among the component's own package, the repository and, if given, the
// configurator. Returns null when none of them knows the name.
Package* CdComponent::findBestPackage(const std::string& name, Repository& repository,
                                      AvailablePackageSource* configurator, bool lazy) const {
    const std::string base = baseName(name);
    Package* best = nullptr;
    auto consider = [&](Package* candidate) {
        if (!candidate) return;
        // Only a strictly higher version replaces the current choice, so on a tie the earlier
        // source wins: the component's own package before the repository, and that before the
        // configurator.
        if (!best || best->getVersion() < candidate->getVersion()) best = candidate;
    };
    for (Package* own : getPackages())
        if (own && base == own->getName()) {
            consider(own);
            break;
        }
    consider(lazy ? findLatestLazy(repository, base) : repository.findNewest(base));
    if (configurator) consider(configurator->getAvailablePackage(name));
    return best;
}

Package* CdComponent::findLatestLazy(Repository& repository, const std::string& name) const {
    // If the lazy build is gone or was never set, lock() gives null and the predicate then admits
    // packages of ordinary sources only.
    return repository.findBest(name, IncludeFromLazyAddon(lazyBuild_.lock()));
}

// Looks at presence alone, not at versions or availability. All three lists have to hold, and an
// empty section matches.
bool CdComponent::matchesKeySection(Repository& repository, const keypackages_t& section) const {
    for (const std::string& name : section.nokeypackage)
        if (installedPackage(repository, name)) return false;
    for (const std::string& name : section.keypackage)
        if (!installedPackage(repository, name)) return false;
    for (const std::string& name : section.keyprovide) {
        const Package* p = repository.findNewestProvider(baseName(name));
        if (!p) return false;
        if (p->getType() != Package::T_SYSTEM) throw CD_INTERNAL_ERROR();
    }
    return true;
}

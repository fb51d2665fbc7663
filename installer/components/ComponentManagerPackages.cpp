// ComponentManager, package lists of the final selection: the bootstrapper
// packages the stage actions need and the main start list of the installer
// back ends, with removers for what is to go. Duplicates are found through
// a set of the names already in the list, so a large selection stays linear.
#include "installer/components/ComponentManager.h"

#include <set>
#include <unordered_set>

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/Regexp.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "installer/catalog/Build.h"
#include "installer/components/AvailablePackageSource.h"
#include "installer/components/CdComponent.h"
#include "installer/components/CdRadioGroup.h"

namespace {

// Turns the components' pending states into the package lists handed to the installer back ends.
// Each public method wraps the caller's list in a PackageListBuilder; the main and bootstrapper
// lists then send a visitor through the tree, which picks the packages of each component and
// passes them to the builder. The builder decides whether a package goes in, by the names already
// listed, the repository and the installed versions. The list may hold packages beforehand, and
// they count as listed. When an error is thrown, packages added up to then stay in the list.
std::string baseName(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// A package without an architecture gives an empty string; building a std::string straight from a
// null pointer would be undefined behaviour.
std::string arch(const Package* p) { return p->getArch() ? p->getArch() : ""; }

// Strict, so equal versions are not older; the callers rely on this to skip a package already
// installed in the same version.
bool olderThan(const Package* a, const Package* b) { return a->getVersion() < b->getVersion(); }

void logList(const char* title, const cpkgs_t& out) {
    std::string text;
    for (const Package* p : out) {
        std::ostringstream os;
        os << *p << " ";
        text += os.str();
    }
    Log(2) << title << (out.empty() ? std::string("(empty)") : text);
}

}  // namespace

// The out list with the set of its names, shared by the steps of one call.
class ComponentManager::PackageListBuilder {
public:
    PackageListBuilder(const ComponentManager& manager, cpkgs_t& out, Repository& repository,
                       AvailablePackageSource* configurator)
        : manager_(manager), out_(out), repository_(repository), configurator_(configurator) {
        // names_ mirrors out_, so while the builder lives the list must grow only through it, or
        // the duplicate test misses entries. The packages passed in must not be null.
        for (const Package* p : out_) names_.insert(p->getName());
    }

    bool has(const std::string& name) const { return names_.count(name) != 0; }

    void append(const Package* p, const CdComponent* component) {
        out_.push_back(p);
        names_.insert(p->getName());
        // Packages without a component, such as the additional ones, are not reported, because the
        // callback needs the release of the component's build.
        if (component && manager_.packageScheduled_)
            manager_.packageScheduled_(component->getBuild()->getParent(), p->getName());
    }

    // A template because the callers pass lists of different origin; it needs only a range whose
    // elements convert to a package pointer.
    template <class List>
    void addPackagesToInstall(const CdComponent* component, const List& candidates) {
        for (const Package* candidate : candidates) {
            if (!candidate) continue;
            // The list receives the repository's own object for this name, version and
            // architecture, not the candidate from the build file.
            const Package* exact =
                repository_.findExact(StringPool::intern(candidate->getName()), candidate->getVersion(), arch(candidate));
            // A listed package missing from the repository stops the whole call, unlike a missing
            // key package, which is only logged.
            if (!exact) {
                Log(1) << "Package " << *candidate << " from inf3 file not found in build headers (hdr.gz) file.";
                throw error(error::C_REPOSITORY, error::R_NONE, error::S_STABLE, error::SP_NEED)
                    << boost::format(msg(msgkey::err_misheaders)) % ".inf3" % ".hdr.gz";
            }
            // Only the name counts: once version 1.0 of a package is listed, a candidate with
            // version 2.0 is dropped.
            if (has(exact->getName())) continue;
            const Package* installed = repository_.findInstalled(StringPool::intern(exact->getName()));
            // With 1.2 installed, a candidate 1.2 or 1.1 is skipped and 1.3 goes on to be
            // scheduled.
            if (installed && !olderThan(installed, exact)) {
                Log(1) << "  skip package '" << *exact << "'"
                       << " from component " << (component ? component->getName() : std::string("<unknown>"))
                       << " - same or newer version of this package is already installed (in system " << *installed
                       << ")";
                continue;
            }
            const std::string from = installed ? arch(installed) : std::string();
            const std::string to = arch(exact);
            // Only warns, and the package is scheduled all the same. Going from i386 to i686 is
            // reported; from x86_64 to i686 is not, as the first name does not begin with 'i'.
            if (installed && dynamic_cast<const RPMPackage*>(exact) && !from.empty() && !to.empty() && from != to &&
                from[0] == 'i' && to[0] == 'i')
                Log(1) << "Warning: The package architecture will be changed during upgrade: Trying to upgrade "
                       << *installed << " to " << *exact;
            append(exact, component);
            Log(3) << "  Scheduling the following package for installation: " << exact->getFileName();
        }
    }

    void addKeyPackages(const CdComponent& component, const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            // A key package name may carry a path, while names_ holds plain package names:
            // "dir/tool" is looked up as "tool".
            if (has(baseName(name))) continue;
            const Package* available = component.findBestPackage(name, repository_, configurator_, false);
            if (!available) {
                Log(1) << "Warning: key package " << name << " is not available";
                continue;
            }
            const Package* exact = repository_.findExact(StringPool::intern(available->getName()),
                                                         available->getVersion(), arch(available));
            // When the repository has no exact counterpart, the package that was found is used
            // itself.
            if (!exact) exact = available;
            const Package* installed = repository_.findInstalled(StringPool::intern(exact->getName()));
            if (installed && !olderThan(installed, exact)) {
                Log(2) << "  skip  keypackage '" << *exact << "'"
                       << " from component " << component.getName()
                       << " - same or newer version of this package is already installed"
                       << " (in system " << *installed << ")";
                continue;
            }
            append(exact, &component);
            Log(3) << "  add package from keypackage to install list: " << exact->getFileName();
        }
    }

    void addRemover(const std::string& name) {
        out_.push_back(repository_.addRemoverFor(name));
        // Records the name of the remover package, which need not be the name of the package it
        // removes.
        names_.insert(out_.back()->getName());
        Log(3) << "  Scheduling the following package for remove: " << name;
    }

    // Removers after the other packages of the list, and only for what is
    // installed.
    void addAdditionalPackages(const cpkgs_t& list) {
        cpkgs_t removers, others;
        // Splits the list in two while keeping the order within each part; the conditional picks
        // the vector to append to.
        for (const Package* p : list) (isRemoverPackage(p) ? removers : others).push_back(p);
        addPackagesToInstall(nullptr, others);
        for (const Package* remover : removers) {
            // The remover's first obsolete names the package to go. A remover without one, or
            // whose package is not installed, is left out.
            DependencyPtr obsolete = remover->getObsolete(0);
            if (obsolete && repository_.findInstalled(StringPool::intern(obsolete->getName()))) append(remover, nullptr);
        }
    }

    Repository& repository() { return repository_; }
    AvailablePackageSource* configurator() { return configurator_; }

private:
    const ComponentManager& manager_;
    cpkgs_t& out_;
    std::unordered_set<std::string> names_;
    Repository& repository_;
    AvailablePackageSource* configurator_;
};

namespace {

// Installation is tested first, so a component is handled in one way only; one with no pending
// change adds nothing.
class PackagesToInstall : public ComponentManager::Visitor {
public:
    explicit PackagesToInstall(ComponentManager::PackageListBuilder& out) : out_(out) {}

    void visit(CdComponent& c) override {
        if (c.needInstallation())
            install(c);
        else if (c.willBeRemoved())
            remove(c);
    }

private:
    void install(CdComponent& c) {
        Log(3) << "Get packages for installation from selected component " << c.getName();
        out_.addPackagesToInstall(&c, c.getPackages());
        if (!c.getRmPackages().empty()) {
            Log(3) << "Get packages for removal from selected component " << c.getName() << " (via <rmpackages>)";
            // Names that are not installed are passed over, so no removers are made for them.
            for (const std::string& name : c.getRmPackages())
                if (out_.repository().findInstalled(StringPool::intern(name))) out_.addRemover(name);
        }
        const auto& sections = c.getKeyPackages();
        if (sections.empty()) return;
        // The first section that has key provides and matches is used, and the rest are ignored.
        // Example: if the first section has no key provides and the second matches, the second is
        // taken; if the second does not match, the first one's packages are added after the loop.
        for (const auto& section : sections) {
            if (section.keyprovide.empty() || !c.matchesKeySection(out_.repository(), section)) continue;
            out_.addKeyPackages(c, section.keypackage);
            std::vector<std::string> providers;
            for (const std::string& name : section.keyprovide) {
                // The provided names are turned into the names of the packages providing them,
                // which then go through the same check as key packages, so a newer available
                // version is scheduled.
                const Package* provider = out_.repository().findNewestProvider(name);
                if (!provider)
                    throw error(error::C_REPOSITORY, error::R_NONE, error::S_STABLE, error::SP_NEED)
                        << "Failed to add package to install list by key provide: no packages that provide '" << name
                        << "' are installed.";
                // The provider has to be a package installed in the system; any other type means
                // the key section was matched on wrong grounds.
                if (provider->getType() != Package::T_SYSTEM) throw CD_INTERNAL_ERROR();
                providers.push_back(provider->getName());
            }
            out_.addKeyPackages(c, providers);
            return;
        }
        out_.addKeyPackages(c, sections.front().keypackage);
    }

    void remove(CdComponent& c) {
        Log(3) << "Get packages for removal from selected component " << c.getName();
        // When the choice moves from member A to member B of a radio group, A is to be removed and
        // B to be installed. No removers are made for A then, because B's package dependencies do
        // that work; explicit ones are added only when no replacement is being installed.
        if (c.getRadioGroup()) {
            const CdComponent* replacing = c.getRadioGroup()->getSelectedOrDefault();
            if (replacing && replacing->needInstallation()) {
                Log(3) << "  Skip packages of component " << c.getName() << " as it is part of radio group "
                       << "and packages should be removed via package dependencies "
                       << "(of packages from component " << replacing->getName() << ")";
                return;
            }
        }
        for (const Package* p : c.getPackages())
            if (p) out_.addRemover(p->getName());
    }

    ComponentManager::PackageListBuilder& out_;
};

class BootstrapperPackagesToInstall : public ComponentManager::Visitor {
public:
    BootstrapperPackagesToInstall(const ComponentManager& manager, ComponentManager::PackageListBuilder& out)
        : manager_(manager), out_(out) {}

    void visit(CdComponent& c) override {
        if (!c.needInstallation()) return;
        Log(3) << "Get bootstrapper packages to installation from selected component " << c.getName();
        out_.addPackagesToInstall(&c, c.getBootstrapperPackages());
        const std::string product = c.getProductName();
        // The product's own list is added once, with the first of its components to be installed;
        // insert reports false for the later ones. That component's build supplies the list.
        if (!productsDone_.insert(product).second) return;
        Log(3) << "Get bootstrapper packages to installation from selected product with id " << product;
        // The packages are booked on the product's base component, since they belong to no single
        // one. The argument is evaluated even for an empty list, so a product without a root
        // component raises an error here.
        out_.addPackagesToInstall(manager_.getBaseComponent(product), c.getBuild()->bootstrapper_packages);
    }

private:
    const ComponentManager& manager_;
    ComponentManager::PackageListBuilder& out_;
    std::set<std::string> productsDone_;
};

}  // namespace

void ComponentManager::getPackagesToInstall(cpkgs_t& out, Repository& repository,
                                            checked_pointer<AvailablePackageSource> configurator) const {
    Log(2) << "Getting packages to installation list:";
    PackageListBuilder builder(*this, out, repository, configurator.get());
    PackagesToInstall visitor(builder);
    accept(visitor);
    // Added after the walk, so a package that a component has already scheduled is recognised by
    // name and not listed again.
    builder.addAdditionalPackages(additionalPackages_);
    builder.addAdditionalPackages(additionalPackagesForUpgrade_);
    logList("Following packages will be installed: ", out);
    Log(2) << " ----------------";
}

void ComponentManager::getBootstrapperPackagesToInstall(cpkgs_t& out, Repository& repository) const {
    Log(2) << "\nGetting bootstrapper packages to installation list:";
    // No configurator is needed: only the key package step uses it, and this visitor does not take
    // that step.
    PackageListBuilder builder(*this, out, repository, nullptr);
    BootstrapperPackagesToInstall visitor(*this, builder);
    accept(visitor);
    logList("Following bootstrapper packages will be installed: ", out);
    Log(2) << " ---------------- ";
}

void ComponentManager::addPackagesToInstall(const CdComponent* component, const cpkgs_t& candidates,
                                            Repository& repository, cpkgs_t& out) const {
    // Each call builds the name set anew from the whole list, so passing many candidates in one
    // call is cheaper than one call for each.
    PackageListBuilder builder(*this, out, repository, nullptr);
    builder.addPackagesToInstall(component, candidates);
}

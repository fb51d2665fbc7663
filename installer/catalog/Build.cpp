/*
 * Keeps the catalog's data on one build and its link to a release. The constructor copies the
 * attribute texts into fields, fitsOs weighs them against a given system, and setParent moves the
 * weak link that the constructor first set.
 */
#include "installer/catalog/Build.h"

#include <ostream>

#include "common/base/Log.h"
#include "common/system/Opsys.h"
#include "installer/catalog/Release.h"

Build::Build(std::shared_ptr<Release> parent_, const std::string& os_name_, const std::string& os_vendor_,
             const std::string& os_version_, const std::string& os_arch_, const std::string& os_release_name_,
             const std::string& environment_, const std::string& config_, const std::string& deprecated_)
    : os_name(os_name_),
      os_vendor(os_vendor_),
      os_version(os_version_),
      os_arch(os_arch_),
      os_release_name(os_release_name_),
      environment(environment_),
      config(config_),
      deprecated(deprecated_ == "true"),
      uninstall_support(false),
      gpgcheck(false),
      parent(parent_) {}

bool Build::fitsOs(const Opsys& os) const {
    Opsys mine(os_name, os_vendor, os_version, os_arch, environment);
    return mine.isCompatible(os, false);
}

void Build::setParent(const std::shared_ptr<Release>& release) {
    // Locking keeps the old release alive while its name is logged. A first attachment, or one
    // made after the old release has gone, passes without a log line; a null release detaches the
    // build.
    if (std::shared_ptr<Release> old = parent.lock()) {
        Log(3) << "DEBUG: Build (addon?) " << *this << " change parent from " << old->displayName() << " to "
               << (release ? release->displayName() : std::string());
    }
    parent = release;
}

void Build::setBootstrapper(const std::vector<Package*>& packages,
                            const std::vector<Bootstrapper::Action*>& actions) {
    // A second call with the same packages lists them twice, while the actions are simply
    // overwritten.
    bootstrapper_packages.insert(bootstrapper_packages.end(), packages.begin(), packages.end());
    bootstrapper_actions = actions;
}

std::ostream& operator<<(std::ostream& os, const Build& b) {
    os << "build for " << b.os_name << ' ' << b.os_vendor << ' ' << b.os_version << ' ' << b.os_arch;
    if (!b.environment.empty()) os << " under " << b.environment;
    if (!b.config.empty()) os << " (" << b.config << ")";
    return os;
}

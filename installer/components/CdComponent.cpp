// The component node: its install-mode reading, its own-state predicates,
// the marking rules that guard required and unavailable components, and its
// relations with other components.
#include "installer/components/CdComponent.h"

#include <algorithm>
#include <atomic>

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/system/Opsys.h"
#include "common/base/error.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/Release.h"
#include "installer/components/CdRadioGroup.h"
#include "installer/components/ComponentsChangeset.h"

namespace {

// The counter is atomic and never reset, so components made on different threads still get
// distinct numbers. CdComponentOrder compares nothing else, and two components with one number
// would count as the same key in a map or set.
std::atomic<std::uint64_t> nextCreationOrder{0};

bool names(const Component::names_t& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The relations hold only within one product. Components of one build are
// of one product without asking the catalog: the resolution's pair checks
// ask this for every pair of a change set.
bool sameProduct(const CdComponent& a, const CdComponent& b) {
    // Two different builds of one product fail this pointer test and are settled by the ids below,
    // a lookup that throws while either build has no release or product.
    if (a.getBuild() && a.getBuild() == b.getBuild()) return true;
    return a.getProductName() == b.getProductName();
}

error componentError(int eclass, int supp, MessageKey key, const std::string& fullName) {
    error e(eclass, error::R_NONE, error::S_STABLE, supp);
    e << boost::format(msg(key)) % fullName;
    return e;
}

}  // namespace

// The number is drawn before the body refuses an empty build, so a failed construction leaves a
// gap. Only the order of the numbers counts, so gaps do no harm.
CdComponent::CdComponent(std::shared_ptr<Build> build, const std::string& name, const std::string& description,
                         const std::string& environment, keypackages_list_t keypackages)
    : Component(name, description, environment, std::move(keypackages)),
      build_(std::move(build)),
      creationOrder_(nextCreationOrder++) {
    if (!build_) throw CD_INTERNAL_ERROR();
}

CdComponent::~CdComponent() = default;

std::string CdComponent::getDescription() const { return Component::getDescription(); }

std::string CdComponent::getProductName() const { return productNameOfBuild(build_.get()); }

std::string CdComponent::getFullName() const {
    const std::string product = getProductName();
    return product.empty() ? getName() : product + "/" + getName();
}

// The caller passes its own line, so the error points at the query that came too early and not at
// this helper.
int CdComponent::storedModeOrThrow(int line) const {
    if (installMode_ == NOT_CHECKED) throw internal_error_at(__FILE__, line);
    return installMode_;
}

// Only the answer changes, never the stored mode. With a micro-update pending, a stored
// MODE_UP2DATE (3) reads as MODE_UPGRADE (2), while a stored MODE_INSTALL (1) stays 1.
int CdComponent::getInstallMode() const {
    const int mode = storedModeOrThrow(__LINE__);
    if (mode == MODE_UP2DATE && microUpdateAvailable_) return MODE_UPGRADE;
    return mode;
}

std::string CdComponent::getInstallModeName() const {
    switch (getInstallMode()) {
    case MODE_INSTALL: return "install";
    case MODE_UPGRADE: return "upgrade";
    case MODE_UP2DATE: return "up2date";
    case MODE_ERROR: return "error";
    }
    throw error(error::C_INTERNAL, error::R_NONE, error::S_STABLE, error::SP_NEED) << msg(msgkey::err_unkn_comp_status);
}

std::int64_t CdComponent::getInstalledBuildTime() const {
    storedModeOrThrow(__LINE__);
    return installedBuildTime_;
}

std::int64_t CdComponent::getAvailableBuildTime() const {
    storedModeOrThrow(__LINE__);
    return availableBuildTime_;
}

std::string CdComponent::getInstalledVersion() const {
    storedModeOrThrow(__LINE__);
    return installedVersion_;
}

std::string CdComponent::getAvailableVersion() const {
    storedModeOrThrow(__LINE__);
    return availableVersion_;
}

bool CdComponent::isInstalled() const {
    const int mode = getInstallMode();
    return mode == MODE_UPGRADE || mode == MODE_UP2DATE;
}

// A request to install an up-to-date component is legal but gives no work, so it answers false
// here.
bool CdComponent::needInstallation() const {
    const int mode = getInstallMode();
    return requestMode_ == REQ_INSTALL && (mode == MODE_INSTALL || mode == MODE_UPGRADE);
}

bool CdComponent::willBeInstalled() const {
    return (isInstalled() && requestMode_ != REQ_REMOVE) || needInstallation();
}

// Together with willBeInstalledOlder this splits willBeInstalled in two. An upgradable component
// counts as new under REQ_INSTALL and as older under REQ_LEAVE; an up-to-date one that is kept is
// always new.
bool CdComponent::willBeInstalledNew() const {
    return needInstallation() || (getInstallMode() == MODE_UP2DATE && requestMode_ != REQ_REMOVE);
}

bool CdComponent::willBeInstalledOlder() const {
    return getInstallMode() == MODE_UPGRADE && requestMode_ != REQ_REMOVE && requestMode_ != REQ_INSTALL;
}

bool CdComponent::willBeRemoved() const { return requestMode_ == REQ_REMOVE && isInstalled(); }

// This is not the strict opposite of willBeInstalled: a component in MODE_ERROR that carries
// REQ_INSTALL, as markRequired can leave it, answers false to both.
bool CdComponent::willBeNotInstalled() const {
    return (!isInstalled() && requestMode_ != REQ_INSTALL) || willBeRemoved();
}

// The order of the tests decides the mark. A removal shows before the mode is even read, and an
// up-to-date component marked for install shows '=' rather than '*'.
char CdComponent::getStatusMark() const {
    if (requestMode_ == REQ_REMOVE) return 'X';
    const int mode = getInstallMode();
    if (mode == MODE_UP2DATE) return '=';
    if (mode == MODE_ERROR) return '!';
    if (requestMode_ == REQ_INSTALL) return '*';
    return ' ';
}

void CdComponent::markForInstall() {
    if (getInstallMode() == MODE_ERROR)
        throw componentError(error::C_REPOSITORY, error::SP_MAYBE, msgkey::err_comp_notavail, getFullName());
    requestMode_ = REQ_INSTALL;
}

// The guard covers only a required component that would end up absent. One that is already
// installed may be left, since it stays on the system.
void CdComponent::markLeave() {
    if (required_ && !isInstalled() && requestMode_ == REQ_INSTALL)
        throw componentError(error::C_USER, error::SP_NONE, msgkey::err_comp_required, getFullName());
    requestMode_ = REQ_LEAVE;
}

// Repeating the call on a component already marked for removal passes, because the required check
// looks only at a change into REQ_REMOVE.
void CdComponent::markForRemove() {
    if (getInstallMode() == MODE_ERROR)
        throw componentError(error::C_REPOSITORY, error::SP_MAYBE, msgkey::err_comp_notavail, getFullName());
    if (required_ && isInstalled() && requestMode_ != REQ_REMOVE)
        throw componentError(error::C_USER, error::SP_NONE, msgkey::err_comprem_required, getFullName());
    requestMode_ = REQ_REMOVE;
}

// Availability is not checked here, so a MODE_ERROR component takes the request too, though
// needInstallation stays false for it. Nothing in this class clears the required flag again.
void CdComponent::markRequired() {
    requestMode_ = REQ_INSTALL;
    required_ = true;
}

bool CdComponent::removalSupported() const {
    return build_->uninstall_support && getUninstallSupport();
}

// The component's own support is checked in either case. Without byBuild this can pass where
// removalSupported says false, because the build's flag is then ignored.
void CdComponent::checkRemovalSupported(bool byBuild) const {
    if (byBuild && !build_->uninstall_support)
        throw componentError(error::C_USER, error::SP_NONE, msgkey::err_comp_instalr, getDescription());
    if (!getUninstallSupport())
        throw componentError(error::C_USER, error::SP_NONE, msgkey::err_comp_uninstall_not_supported,
                             getDescription());
}

// A build without a release is tolerated here, unlike in getProductName; then only the component's
// own flag is set.
void CdComponent::setMicroUpdateAvailable() {
    Log(3) << "DEBUG: CdComponent::setMicroUpdateAvailable: " << getName() << " have microupdate";
    microUpdateAvailable_ = true;
    if (auto release = build_->getParent()) release->markMinorUpdate();
}

// An empty attribute fits everywhere, and "dedicated" also fits an ordinary server but not "kn".
// An unknown attribute fits nowhere, so the component is held unsuitable rather than let through.
bool CdComponent::fitsEnvironment(const Opsys& system) const {
    const std::string& mine = getEnvironment();
    const std::string& env = system->environment;
    if (mine.empty()) return true;
    if (mine == "dedicated") return env == "dedicated" || env.empty();
    if (mine == "kn") return env == "kn";
    return false;
}

bool CdComponent::fitsEnvironment() const { return fitsEnvironment(Opsys()); }

void CdComponent::collectPackageNames(std::vector<std::string>& out) const {
    for (const keypackages_t& section : getKeyPackages()) {
        out.insert(out.end(), section.nokeypackage.begin(), section.nokeypackage.end());
        out.insert(out.end(), section.keypackage.begin(), section.keypackage.end());
    }
}

// One side naming the other is enough, so the answer is the same in both directions. The change
// set plays no part: the result tells what the catalog declares, not whether both components are
// about to be installed.
bool CdComponent::conflictsWith(const CdComponent& other, const ComponentsChangeset*) const {
    if (!sameProduct(*this, other)) return false;
    return names(getConflicting(), other.getName()) || names(other.getConflicting(), getName());
}

// The list read is the other component's: it names this one as hardwired, and while it stays at
// its older version this one is held back. Swapping the two arguments asks a different question.
bool CdComponent::isHeldBackBy(const CdComponent& other, const ComponentsChangeset* cs) const {
    if (!sameProduct(*this, other)) return false;
    return names(other.getHardwired(), getName()) && ComponentsChangeset::current(cs)->willBeInstalledOlder(&other);
}

// True means the change set leaves a need of this component unmet through the other one. The
// change set is resolved once at the top, so every test below reads the same one.
bool CdComponent::dependsOn(const CdComponent& other, const ComponentsChangeset* cs) const {
    if (!sameProduct(*this, other)) return false;
    cs = ComponentsChangeset::current(cs);
    if (names(getRequired(), other.getName()) && cs->willBeNotInstalled(&other)) return true;
    if (names(other.getHardwired(), getName()) && cs->willBeInstalledOlder(&other)) return true;
    // Requiring a radio group by name: a member stands for the group while no
    // member is selected, when it is the one being removed or the default.
    const CdRadioGroup* group = other.getRadioGroup().get();
    // Any selected member meets the requirement. If this component requires group "web" with
    // members a (the default) and b, and none is selected, it depends on a, and on b only while b
    // is installed and being removed. Legacy members never count as selected, so one that stays
    // installed does not meet it.
    if (!group || !names(getRequired(), group->getName()) || group->isAnySelected(cs)) return false;
    return (other.isInstalled() && cs->getRequestMode(&other) == REQ_REMOVE) ||
           other.getName() == group->getDefaultName();
}

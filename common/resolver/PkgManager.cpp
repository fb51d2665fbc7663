// The dependency resolver: passes and restarts, one package's requirements,
// deferred requirements, the necessary list, the choice among resolvers on
// the levels that need no trial, the blacklist and the package counts. The
// problem reports are in PkgManagerReport.cpp; the comparison levels 2 to 4
// and the indirect checks in PkgManagerChoice.cpp and PkgManagerIndirect.cpp.
#include "common/resolver/PkgManager.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sstream>

#include <boost/format.hpp>

#include "common/resolver/FunctionTrace.h"
#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/packages/PackageSource.h"
#include "common/resolver/PkgManagerUtil.h"
#include "common/system/Progress.h"
#include "common/base/error.h"

using namespace pkgmanager_util;

namespace {

[[noreturn]] void fail_dependencies(int sys, int supp, const std::string& text) {
    throw error(error::C_DEPENDENCIES, error::R_NONE, sys, supp) << text;
}

// One set for the whole process, shared by all resolvers. It is built on first use, so names can
// be added before other static objects exist.
std::set<std::string>& preferred_set() {
    static std::set<std::string> names;
    return names;
}

// The identity order: one rank per package record, given once.
struct IdentityRegistry {
    // Held for each access to ranks and next in the two methods below, so that two threads cannot
    // hand out the same rank.
    std::mutex mutex;
    std::unordered_map<const Package*, std::uint64_t> ranks;
    std::uint64_t next = 0;

    // Ranks start at 1 and follow the order in which packages are first asked about. The address
    // is the key, so a rank holds only while the record lives.
    std::uint64_t rank(const Package* p) {
        std::lock_guard<std::mutex> g(mutex);
        auto it = ranks.find(p);
        if (it != ranks.end()) return it->second;
        ranks.emplace(p, ++next);
        return next;
    }
    // Numbers a whole listing under one lock. With next at 5 a new package gets 6, while a known
    // one keeps its rank and leaves next alone, so the ranks have no gaps.
    void enroll(const Repository::pkglist_t& packages) {
        std::lock_guard<std::mutex> g(mutex);
        ranks.reserve(ranks.size() + packages.size());
        for (const Package* p : packages) {
            if (ranks.emplace(p, next + 1).second) ++next;
        }
    }
};

IdentityRegistry& identities() {
    static IdentityRegistry* registry = new IdentityRegistry;  // lives as long as the packages
    return *registry;
}

}  // namespace

// ---------------------------------------------------------------- reasons

Reason::~Reason() = default;

std::string Reason::text() const {
    std::ostringstream os;
    describe(os);
    return os.str();
}

std::ostream& ReasonClash::describe(std::ostream& os) const {
    return os << first << " is conflicting with newly installed " << second;
}

std::ostream& ReasonUnresolved::describe(std::ostream& os) const {
    return os << "dependency '" << requirement << "' is unresolved";
}

std::ostream& ReasonReport::describe(std::ostream& os) const {
    for (const std::string& line : lines) os << line << ";";
    return os;
}

std::ostream& operator<<(std::ostream& os, const Reason& reason) { return reason.describe(os); }

std::ostream& operator<<(std::ostream& os, const ReasonPtr& reason) {
    if (!reason) return os << "(null)";
    return reason->describe(os);
}

// ---------------------------------------------------------------- identity order

std::uint64_t packageIdentity(const Package* package) { return identities().rank(package); }

bool PackageIdentityLess::operator()(const Package* a, const Package* b) const {
    if (a == b) return false;
    // The two calls are separate statements because asking can assign a rank: of two packages not
    // met before, a is numbered first. Inside one expression the compiler could choose either
    // order, and the result would no longer be fixed.
    const std::uint64_t ra = packageIdentity(a);
    const std::uint64_t rb = packageIdentity(b);
    return ra < rb;
}

// ---------------------------------------------------------------- stores

ResolverStore::~ResolverStore() = default;

namespace {

// Copies the partners out of the range, so the caller's list survives when the repository rebuilds
// its relation caches later.
cpkgs_t seconds(Repository::relation_range_t range) {
    cpkgs_t out;
    for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
    return out;
}

}  // namespace

// The raw pointer is taken from owned_, so owned_ has to be initialised before repository_.
RepositoryStore::RepositoryStore(std::unique_ptr<Repository> owned)
    : owned_(std::move(owned)), repository_(owned_.get()) {}

std::size_t RepositoryStore::size() { return repository_->size(); }

cpkgs_t RepositoryStore::byName(const char* name) {
    cpkgs_t out;
    Repository::names_range_t range = repository_->equalRangeByName(name);
    for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
    return out;
}

const Package* RepositoryStore::findInstalled(const char* name) { return repository_->findInstalled(name); }

cpkgs_t RepositoryStore::requirersOf(const Package* p) { return seconds(repository_->getRequirersOf(p)); }
cpkgs_t RepositoryStore::obsoletedBy(const Package* p) { return seconds(repository_->getObsoletedBy(p)); }
cpkgs_t RepositoryStore::obsoletersOf(const Package* p) { return seconds(repository_->getObsoletersOf(p)); }
namespace {

// The repository's conflicts name a package's own versions too (a package
// that provides and conflicts with one virtual name matches itself and the
// installed version it replaces). One version of a name and arch replaces
// the other, so the resolver never treats them as a conflict to solve.
bool replaces(const Package* a, const Package* b) { return a == b || (sameName(a, b) && sameArch(a, b)); }

// Leaves out the pairs that isConflicting below denies as well; the two filters must stay alike,
// or the lists and the pair test would contradict each other.
cpkgs_t partners(const Package* p, Repository::relation_range_t range) {
    cpkgs_t out;
    for (auto it = range.first; it != range.second; ++it)
        if (!replaces(p, it->second)) out.push_back(it->second);
    return out;
}

}  // namespace

cpkgs_t RepositoryStore::conflictsOf(const Package* p) { return partners(p, repository_->getConflictsOf(p)); }
cpkgs_t RepositoryStore::conflictersOf(const Package* p) { return partners(p, repository_->getConflictersOf(p)); }

bool RepositoryStore::isConflicting(const Package* a, const Package* b) {
    return !replaces(a, b) && repository_->isConflicting(a, b);
}

std::vector<DependencyPtr> RepositoryStore::providers(const DependencyPtr& d) {
    Repository::provides_range_t range = repository_->findProviders(d);
    return std::vector<DependencyPtr>(range.first, range.second);
}

const Repository::unresolved_t& RepositoryStore::unresolved() { return repository_->getUnresolved(); }

const Package* RepositoryStore::addRemoverFor(const std::string& name) { return repository_->addRemoverFor(name); }

const Package* RepositoryStore::findRemover(const std::string& name) { return repository_->findRemover(name); }

// The copy owns its Repository, which has lists of its own but refers to the same package records.
// A remover added to the copy is therefore not listed in the original.
std::unique_ptr<ResolverStore> RepositoryStore::copy() {
    return std::unique_ptr<ResolverStore>(new RepositoryStore(std::unique_ptr<Repository>(new Repository(*repository_))));
}

// ---------------------------------------------------------------- list index

void PkgListIndex::attach(const cpkgs_t* list) {
    list_ = list;
    reset();
}

// Forgets all positions, so that the next question reads the list from the beginning. Code that
// rewrites the list in place has to call this, because sync cannot notice every such change.
void PkgListIndex::reset() {
    byName_.clear();
    removed_.clear();
    indexed_ = 0;
    last_ = nullptr;
}

// The list grows without telling the index, so each question first catches up from indexed_ on. A
// shorter list, or another package at the last position read, means that the list was replaced and
// is read anew. Exchanging the first of five entries would go unnoticed.
void PkgListIndex::sync() {
    if (!list_) return;
    const cpkgs_t& l = *list_;
    if (l.size() < indexed_ || (indexed_ > 0 && l[indexed_ - 1] != last_)) reset();
    for (; indexed_ < l.size(); ++indexed_) {
        const Package* p = l[indexed_];
        // The list is read front to back, so the positions under one name are in ascending order.
        byName_[p->getName()].push_back(indexed_);
        if (isRemoverPackage(p)) ++removed_[p->getObsoletes().front()->getName()];
        last_ = p;
    }
}

// The reference leads into the index, and a later question may extend or drop what it refers to. A
// caller that keeps the positions while the list can change needs a copy, as
// appendNecessaryPackage takes.
const std::vector<std::size_t>& PkgListIndex::positions(const char* name) {
    static const std::vector<std::size_t> none;
    sync();
    auto it = byName_.find(name);
    return it == byName_.end() ? none : it->second;
}

bool PkgListIndex::hasName(const char* name) { return !positions(name).empty(); }

// Looks for this very record by address, whereas hasSame below is also content with another record
// of the same name, version and architecture.
std::size_t PkgListIndex::find(const Package* package) {
    for (std::size_t pos : positions(package->getName())) {
        if ((*list_)[pos] == package) return pos;
    }
    return npos;
}

bool PkgListIndex::contains(const Package* package) { return find(package) != npos; }

bool PkgListIndex::hasSame(const Package* package) {
    for (std::size_t pos : positions(package->getName())) {
        if (sameNva((*list_)[pos], package)) return true;
    }
    return false;
}

bool PkgListIndex::hasRemoverFor(const std::string& name) {
    sync();
    auto it = removed_.find(name);
    return it != removed_.end() && it->second > 0;
}

// ---------------------------------------------------------------- construction

PkgManager::PkgManager(Repository* repository, cpkgs_t* startPackages, bool forceRemoveTree)
    : PkgManager(std::unique_ptr<ResolverStore>(new RepositoryStore(repository)), startPackages, forceRemoveTree) {
    // The repository's listing order becomes the identity order of its
    // packages (those met before keep their rank).
    identities().enroll(repository->getPackages());
}

// The caller's list becomes the necessary list and is changed in place, so it must not be null and
// must outlive the resolver. startList copies it before any resolving, and each restart goes back
// to that copy.
PkgManager::PkgManager(std::unique_ptr<ResolverStore> storeIn, cpkgs_t* startPackages, bool forceRemove)
    : level(1),
      resolved(10),
      stats(std::make_shared<Stats>()),
      ownedStore(std::move(storeIn)),
      store(ownedStore.get()),
      necessaryList(startPackages),
      forceRemoveTree(forceRemove),
      startList(*startPackages) {
    // The indexes keep the addresses of these lists, not their contents, so packages appended
    // later are found without further calls.
    necessaryIndex.attach(necessaryList);
    startIndex.attach(&startList);
    installIndex.attach(&installList);
}

PkgManager::~PkgManager() = default;

void PkgManager::addPreferredPackage(const std::string& name) { preferred_set().insert(name); }

const std::set<std::string>& PkgManager::preferredPackages() { return preferred_set(); }

void PkgManager::addInstallList(const cpkgs_t& packages) {
    installList.insert(installList.end(), packages.begin(), packages.end());
}

// Requested means that this very record is in the install list or the start list. Another record
// with the same name, version and architecture does not count.
bool PkgManager::isRequested(const Package* package) {
    touchName(package->getName());
    return installIndex.contains(package) || startIndex.contains(package);
}

// A restart follows a blacklisting, and no more packages can be blacklisted than there are, so the
// size of the store bounds the useful passes. A very small store still gets three.
std::size_t PkgManager::passLimit() const { return std::max<std::size_t>(store->size(), 3); }

std::string PkgManager::getOsArch() const {
    if (os_arch.empty())
        throw error(error::C_INTERNAL, error::R_NONE, error::S_STABLE, error::SP_NEED)
            << "os_arch is not defined in packages resolver";
    // On a 32-bit x86 system the answer is i686, so archPriority takes an i686 package as the
    // exact match, not an i386 one.
    return os_arch == "i386" ? std::string("i686") : os_arch;
}

void PkgManager::logNecessaryList(int lvl) {
    // Spares the walk over the list when no sink takes debug lines.
    if (lvl >= 3 && !FunctionTrace::enabled()) return;
    for (const Package* p : *necessaryList) Log(lvl) << " (" << p->getTypeLetter() << ") " << p->getFileName();
}

// ---------------------------------------------------------------- passes

void PkgManager::findNecessaryPackages(bool predictive) {
    // A pass walks the necessary list, which grows under the walk as providers are appended, and
    // then settles what was deferred. It succeeds when the end is reached with nothing deferred.
    // An unhappy thrown anywhere inside starts the next pass from the start list with the
    // blacklist kept, so each pass has fewer packages to choose from.
    FunctionTrace trace("findNecessaryPackages");
    if (necessaryList->empty())
        throw error(error::C_INTERNAL, error::R_UNSET, error::S_UNSET, error::SP_MAYBE)
            << "start packages list for resolver is empty";
    Log(2) << "PkgManager: start resolving packages";
    const std::size_t limit = passLimit();
    const Package* predicted = nullptr;
    for (std::size_t pass = 0; pass < limit; ++pass) {
        Progress::checkStop();
        ++stats->passes;
        Log(2) << "findNecessaryPackages(): start pass " << pass;
        std::size_t i = 0;
        if (predictive && pass == 0) {
            // The first predictive pass takes the earlier entries as settled and begins at the
            // last one: with 40 entries, at index 39. After a restart this shortcut is gone and
            // all entries are walked.
            i = necessaryList->size() - 1;
            predicted = (*necessaryList)[i];
        }
        // A pass that resolves inherited entries again reads all of them.
        if (i < contextSize) touchAll();
        try {
            for (;;) {
                while (i < necessaryList->size()) {
                    Progress::checkStop();
                    findRequiredFor((*necessaryList)[i]);
                    ++i;
                }
                resolveDefferedDependencies();
                // Settling a deferred requirement can append packages, and their own requirements
                // go first. resolveDefferedDependencies returns after one success, so the loop
                // comes back here until the deferred list is empty.
                if (i < necessaryList->size()) continue;
                if (!deferredList.empty()) continue;
                break;
            }
        } catch (unhappy&) {
            ++stats->restarts;
            Log(1) << "Unhappy caught; try to resolve again.";
            *necessaryList = startList;
            // The list was rewritten in place. If its length and last entry happened to match what
            // the index had read, sync would keep stale positions.
            necessaryIndex.reset();
            // Comes after the index reset because appendToList asks the index whether the package
            // is listed. It adds nothing when the start list holds the package already.
            if (predicted) appendToList(predicted);
            deferredList.clear();
            deferredNames.clear();
            // What the failed pass settled relied on packages that are no longer in the list, so
            // these requirements have to be decided again.
            resolved.clear();
            // The run exists to find out whether this package can be added. Once it is blacklisted
            // itself, further passes cannot change the answer.
            if (predicted && isBlack(predicted, false)) {
                Log(2) << "Can't find solution with predictionally for package " << predicted
                       << ": it was added to blacklist";
                fail_dependencies(error::S_STABLE, error::SP_NEED, msg(msgkey::err_deps_nochance));
            }
            continue;
        }
        Log(2) << "=== Package resolving sucessfuly ends ===";
        logNecessaryList(2);
        return;
    }
    Log(1) << "passCount is reached passLimit";
    fail_dependencies(error::S_STABLE, error::SP_NEED, msg(msgkey::err_bad_deps));
}

void PkgManager::findRequiredFor(const Package* package) {
    FunctionTrace trace = FunctionTrace::lazy([&] { return "findRequiredFor " + str(package); });
    // For an installed package neither the requirements nor the indirect checks below are looked
    // at.
    if (package->getType() == Package::T_SYSTEM) return;
    Log(2) << "Find directly required packages for " << package;
    // By index, with the entry held: the list is the package's own and is
    // not changed by resolving, but nothing here relies on that.
    for (std::size_t i = 0; i < package->getRequires().size(); ++i) {
        DependencyPtr requirement = package->getRequire(i);
        if (!requirement) continue;
        try {
            // An undecided choice is put off and not forced: packages appended meanwhile may
            // decide it, because a provider that is in the necessary list already wins on level 1.
            if (!selectBestResolvers(requirement, level, false)) {
                // Above level 4 there is no better level to wait for. This call always throws, so
                // the requirement is not deferred as well.
                if (level > 4) blackListMasterAndThrowUnhappy(requirement);
                LOG_DEBUG << "Will try to resolve it later, put to deffered list";
                addDeferred(requirement);
            }
        } catch (error&) {
            Log(1) << "Problem occured during searching directly resolved dependencies for '" << requirement
                   << "' of package " << package << " ";
            throw;
        }
    }
    struct Check {
        void (PkgManager::*run)(const Package*);
        const char* context;
    };
    // Run in this order once the package's direct requirements have been gone through. The text
    // opens the log line written when a check raises an error, which is then passed on.
    static const Check checks[] = {
        {&PkgManager::findIndirectHardwired, "Problem occured during searching indirect dependencies for package "},
        {&PkgManager::findIndirectObsoletes,
         "Problem occured during search indirect dependencies produced by obsolete tags for package "},
        {&PkgManager::findIndirectConflicts, "Problem occured during searching conflicts for package "},
        {&PkgManager::findIndirectBackConflicts, "Problem occured during searching reverse-conflicts for package "},
        {&PkgManager::findIndirectArch, "Problem occured during searching other arch for package "},
    };
    for (const Check& check : checks) {
        try {
            (this->*check.run)(package);
        } catch (error&) {
            Log log(1);
            log << check.context << package;
            if (check.run == &PkgManager::findIndirectConflicts) log << " ";
            throw;
        }
    }
}

// deferredList keeps the order and deferredNames answers membership. Both have to change together,
// here and where an entry is settled, or a requirement would be queued twice or refused for good.
void PkgManager::addDeferred(const DependencyPtr& requirement) {
    if (deferredNames.count(requirement)) {
        LOG_DEBUG << " is already in deffered list, skip";
        return;
    }
    deferredList.push_back(requirement);
    deferredNames.insert(requirement);
    stats->deferredMax = std::max(stats->deferredMax, deferredList.size());
}

void PkgManager::resolveDefferedDependencies() {
    FunctionTrace trace = FunctionTrace::lazy([] { return std::string("resolveDefferedDependencies"); });
    LOG_DEBUG << "Resolve deffered dependencies.";
    // All entries are tried on a cheap level before any is tried on the next. After the first
    // success the method returns, so the next call starts at level 1 again, where the package just
    // added may settle others without trials.
    for (int l = 1; l <= 5; ++l) {
        for (auto it = deferredList.begin(); it != deferredList.end(); ++it) {
            const DependencyPtr entry = *it;
            if (selectBestResolvers(entry, l, false)) {
                // Settling never adds to this list, so the position holds.
                deferredNames.erase(entry);
                deferredList.erase(it);
                return;
            }
            // Nothing can break a tie after level 5, so the master of the first entry still open
            // is blacklisted. The call throws, and the remaining entries wait for the restart.
            if (l == 5) blackListMasterAndThrowUnhappy(entry);
        }
    }
}

// Does nothing when an entry with the same name, version and architecture is listed, even if it is
// a different record.
void PkgManager::appendToList(const Package* package) {
    touchName(package->getName());
    if (necessaryIndex.hasSame(package)) return;
    necessaryList->push_back(package);
}

// True means that the package was appended, false that it or an equal record was there before. A
// clash with a listed entry normally ends in an exception, so the append at the end is reached
// only without a fresh clash.
bool PkgManager::appendNecessaryPackage(const Package* package) {
    FunctionTrace trace = FunctionTrace::lazy(
        [&] { return "appendNecessaryPackage: " + str(package) + " ~" + package->getTypeLetter(); });
    // The walk over the list visits, in list order, only the entries that
    // can decide something: those with the package's name and those that
    // conflict with it either way. Nothing below changes the list before
    // the walk ends (blacklisting throws, or returns for a package that was
    // blacklisted already).
    std::vector<std::size_t> visit = necessaryIndex.positions(package->getName());
    {
        cpkgs_t partners = store->conflictsOf(package);
        cpkgs_t back = store->conflictersOf(package);
        partners.insert(partners.end(), back.begin(), back.end());
        if (reads) {
            // The outcome depends on the package's name and on the name of each conflict partner.
            // Partners missing from the list are included, because their absence matters just as
            // much.
            std::vector<const char*> looked{package->getName()};
            for (const Package* q : partners) looked.push_back(q->getName());
            touchNames(looked);
        }
        for (const Package* q : partners) {
            // Entries with the package's own name are in visit already, through the lookup above.
            if (sameName(q, package)) continue;
            for (std::size_t pos : necessaryIndex.positions(q->getName())) {
                if ((*necessaryList)[pos] == q) visit.push_back(pos);
            }
        }
        // Restores list order and leaves each position once: a partner that conflicts both ways
        // comes twice, so 7, 3, 7 becomes 3, 7.
        std::sort(visit.begin(), visit.end());
        visit.erase(std::unique(visit.begin(), visit.end()), visit.end());
    }
    for (std::size_t pos : visit) {
        const Package* item = (*necessaryList)[pos];
        if (item == package) {
            LOG_DEBUG << " is already in list, skip.";
            return false;
        }
        if (sameName(item, package)) {
            if (!(package->getVersion() == item->getVersion())) {
                ReasonPtr reason(new ReasonClash(package, item));
                Log(2) << " - there is another package '" << item << "'" << " with same name in necessaryList";
                // Two versions of one name cannot both stay, and the older one goes, whether it is
                // the newcomer or the listed entry: of 1.2 and 1.3 it is 1.2. The continue is
                // reached only if that one was blacklisted before, as appendBlackPackage throws
                // otherwise.
                const Package* older = package->getVersion() < item->getVersion() ? package : item;
                appendBlackPackage(older, reason);
                continue;
            }
            if (sameArch(item, package)) {
                LOG_DEBUG << " skipped, same name-ver-arch is already in list.";
                return false;
            }
            continue;  // both architectures may be installed
        }
        Log(2) << " - conflicts with " << item << " which is already in necessaryList";
        ReasonPtr reason(new ReasonClash(item, package));
        // 0 gives up the listed item, 1 the new package, and other values mean that there was no
        // choice. If both are requested the answer is 2, and blacklisting a requested package then
        // ends the resolution with an error.
        const int which = selectBlackPackage(item, package, reason);
        if (which == 0) {
            Log(2) << "appendNecessaryPackage(): add to black list " << item << " by selectBlackPackage().";
            appendBlackPackage(item, reason);
        } else if (which == 1) {
            Log(2) << "appendNecessaryPackage(): add to black list " << package << " by selectBlackPackage().";
            appendBlackPackage(package, reason);
        } else {
            Log(1) << "Can't select which of conflicting packages add to blacklist: " << item << " or " << package
                   << ": adding them both.";
            appendBlackPackage(item, reason);
            appendBlackPackage(package, reason);
        }
    }
    LOG_DEBUG << " added.";
    appendToList(package);
    return true;
}

void PkgManager::countPackages(PackageCounts& counts) { countRange(*necessaryList, 0, counts); }

// Starts from zeroed counts, whatever the caller passes in. Installed packages are skipped,
// removers count as removals of the update group, and other types besides build and update are
// left out. Sizes are summed for installs and upgrades alike.
void PkgManager::countRange(const cpkgs_t& list, std::size_t from, PackageCounts& counts) {
    counts = PackageCounts();
    for (std::size_t i = from; i < list.size(); ++i) {
        const Package* p = list[i];
        const Package::type_t t = p->getType();
        if (t == Package::T_SYSTEM) continue;
        if (isRemoverPackage(p)) {
            ++counts.update.removeCount;
            continue;
        }
        PackageCounts::Group* g = t == Package::T_BUILD ? &counts.build : t == Package::T_UPDATE ? &counts.update : nullptr;
        if (!g) continue;
        // Any installed version of the name makes this an upgrade; the versions are not compared.
        if (store->findInstalled(p->getName()))
            ++g->upgradeCount;
        else
            ++g->installCount;
        g->sizeBytes += p->getSize();
    }
    counts.total.installCount = counts.update.installCount + counts.build.installCount;
    counts.total.upgradeCount = counts.update.upgradeCount + counts.build.upgradeCount;
    counts.total.removeCount = counts.update.removeCount + counts.build.removeCount;
    counts.total.sizeBytes = counts.update.sizeBytes + counts.build.sizeBytes;
}

// ---------------------------------------------------------------- choosing

bool PkgManager::selectBestResolvers(const DependencyPtr& requirement, int lvl, bool force) {
    // Each usable resolver is the candidate in turn and drops out as soon as another beats it.
    // True means that the requirement is settled, false that this level cannot decide and a higher
    // one must. If no resolver is usable the master is blacklisted and the call throws, unless the
    // requirement is an ignored one. With force the choice is made again even for a settled
    // requirement.
    FunctionTrace trace =
        FunctionTrace::lazy([&] { return "selectBestResolvers: resolve '" + str(requirement) + "'"; });
    ++stats->choices[std::min(std::max(lvl, 0), 5)];
    if (!force && resolved.count(requirement)) {
        LOG_DEBUG << "selectBestResolvers: resolve '" << requirement << "': is already resolved, skipped.";
        return true;
    }
    const Package* master = requirement->getMaster();
    LOG_DEBUG << "selectBestResolvers: resolve '" << requirement << "' from " << master->getFileName() << " ~"
              << master->getTypeLetter() << " on level " << lvl << ":";

    const std::size_t n = requirement->resolversCount();
    std::vector<DependencyPtr> resolvers(n);
    for (std::size_t i = 0; i < n; ++i) resolvers[i] = requirement->getResolver(static_cast<unsigned>(i));

    cpkgs_t chosen;
    int seen = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!resolvers[i]) continue;
        const Package* currBest = resolvers[i]->getMaster();
        if (isBlack(currBest, false)) {
            LOG_DEBUG << " skip.";
            continue;
        }
        // Counts the candidates that are neither null nor blacklisted. If it is still 0 after the
        // loop, no level can help.
        ++seen;
        LOG_DEBUG << "  currBest: " << currBest << " ~" << currBest->getTypeLetter() << " (provides '"
                  << resolvers[i] << "')";
        bool undecided = false;
        bool out = false;
        for (std::size_t j = 0; j < n && !out; ++j) {
            if (!resolvers[j]) continue;
            const Package* currTest = resolvers[j]->getMaster();
            // Two matching provides of one package are not rivals.
            if (currTest == currBest) continue;
            if (isBlack(currTest, false)) {
                LOG_DEBUG << " skip.";
                continue;
            }
            LOG_DEBUG << "    currTest: " << currTest << " ~" << currTest->getTypeLetter() << " (provides '"
                      << resolvers[j] << "')";
            if (sameName(currBest, currTest)) {
                // Rivals of one name are decided by fixed priorities on every level and can never
                // leave the choice open. On a complete tie the lower index wins: of equal
                // resolvers 0 and 1, 0 stays and 1 is rejected.
                const int c = cmpPriority(currBest, currTest);
                if (c > 0) continue;
                if (c < 0) {
                    out = true;
                } else if (i >= j) {
                    LOG_DEBUG << "      reject currBest by index.";
                    out = true;
                } else {
                    LOG_DEBUG << "      select currBest by index.";
                }
                continue;
            }
            const int c = smartGravity(requirement, currBest, currTest, lvl);
            if (c > 0) {
                LOG_DEBUG << "      select currBest by smartGravity().";
            } else if (c < 0) {
                LOG_DEBUG << "      reject currBest by smartGravity().";
                out = true;
            } else {
                LOG_DEBUG << "      packages are equal on this level";
                // The loop goes on after a tie, because a later rival may still beat this
                // candidate. Only a candidate that nobody beats and somebody equals makes the
                // level undecided.
                undecided = true;
            }
        }
        if (out) continue;
        if (undecided) {
            LOG_DEBUG << "selectBestResolvers: can't resolve '" << requirement << "' on this level (" << lvl << ")";
            return false;
        }
        LOG_DEBUG << "  package " << currBest << " is scheduled for addition to necessaryList";
        // A package with two matching provides can be entered twice; appendNecessaryPackage finds
        // it listed the second time and skips it.
        chosen.push_back(currBest);
    }

    if (chosen.empty() && isIgnoredRequirement(requirement->toString())) return true;
    if (seen == 0) blackListMasterAndThrowUnhappy(requirement);
    // Candidates were there, yet each was beaten by another, as when A beats B, B beats C and C
    // beats A. A higher level may order them differently.
    if (chosen.empty()) return false;
    // Marked before the packages are appended. If appending throws unhappy the mark stays, and the
    // restart clears the whole set.
    resolved.insert(requirement);
    for (const Package* p : chosen) {
        try {
            appendNecessaryPackage(p);
        } catch (error&) {
            Log(1) << "Could not add package " << p << "to the list of required packages.";
            throw;
        }
    }
    return true;
}

namespace {

// Kind priority: 's', 'b', 'r', 'u', 't'; -1 for a kind outside the order.
int kind_rank(char kind) {
    static const char order[] = "sbrut";
    const char* at = std::strchr(order, kind);
    // The lower number wins: 's' is 0 and 't' is 4. strchr also finds the terminating NUL of the
    // order text, so a zero kind has to be ruled out separately.
    return kind && at ? static_cast<int>(at - order) : -1;
}

int sign(int c) { return c > 0 ? 1 : c < 0 ? -1 : 0; }

}  // namespace

int PkgManager::cmpPriority(const Package* currBest, const Package* currTest) {
    // The criteria are asked in a fixed order, and the first one that tells the packages apart
    // decides. Positive prefers currBest, negative currTest, and 0 leaves the choice to the
    // caller's index rule. Moving a criterion changes which packages get installed.
    auto decide = [](int c, const char* criterion) {
        LOG_DEBUG << "      " << (c > 0 ? "select" : "reject") << " currBest by cmpPriority (" << criterion << ")";
        return c;
    };
    const bool rb = isRequested(currBest);
    const bool rt = isRequested(currTest);
    if (rb && !rt) return decide(1, "requested");
    if (rt && !rb) return decide(-1, "requested");
    if (rb && rt) {
        const int c = sign(currBest->getVersion().compare(currTest->getVersion()));
        if (c) return decide(c, "requested version");
    }
    // With a build package on either side the version goes before the kind, so the newer one wins
    // whatever its kind. Only at equal versions does the kind order below decide.
    if (currBest->getType() == Package::T_BUILD || currTest->getType() == Package::T_BUILD) {
        const int c = sign(currBest->getVersion().compare(currTest->getVersion()));
        if (c) return decide(c, "requested version");
    }
    const char kb = currBest->getTypeLetter();
    const char kt = currTest->getTypeLetter();
    // Replaced packages were dropped by isBlack before the comparison, and dummies have no place
    // in the kind order. Meeting either here is an internal error.
    if (kb == Package::T_DUMMY || kb == Package::T_REPLACED || kt == Package::T_DUMMY || kt == Package::T_REPLACED)
        throw CD_INTERNAL_ERROR();
    // Kind goes before version from here on: an installed 1.0 beats a 1.1 from an update when
    // neither is requested. A kind outside the order loses to one inside it, and two such kinds
    // fall through to the version.
    if (kb != kt) {
        const int ib = kind_rank(kb);
        const int it = kind_rank(kt);
        int c = 0;
        if (ib >= 0 && it >= 0)
            c = ib < it ? 1 : -1;
        else if (ib >= 0)
            c = 1;
        else if (it >= 0)
            c = -1;
        if (c) return decide(c, "dir priority (1)");
    }
    {
        const int c = sign(currBest->getVersion().compare(currTest->getVersion()));
        if (c) return decide(c, "version (2)");
    }
    {
        const int c = archPriority(currBest, currTest);
        if (c) return decide(c, "arch priority (3)");
    }
    const Source* sb = currBest->getSource();
    const Source* st = currTest->getSource();
    // The source is the last criterion. A remote source beats a local or missing one, and two of
    // the same sort give 0.
    if (!sb && !st) return 0;
    const bool remoteB = sb && sb->isRemote();
    const bool remoteT = st && st->isRemote();
    if (remoteB && !remoteT) {
        LOG_DEBUG << "      select currBest by cmpPriority (source downloadable)";
        return 1;
    }
    if (remoteT && !remoteB) {
        LOG_DEBUG << "      select currTest by cmpPriority (source downloadable)";
        return -1;
    }
    return 0;
}

// Positive prefers a. An exact match with the system's architecture wins. Failing that, two
// architectures beginning with 'i' are ordered as texts, so i686 beats i586, except on powerpc,
// where nothing else is ranked. Other pairs are equal.
int PkgManager::archPriority(const Package* a, const Package* b) const {
    if (sameArch(a, b)) return 0;
    const std::string x = getOsArch();
    if (x == a->getArch()) return 1;
    if (x == b->getArch()) return -1;
    if (x == "powerpc") return 0;
    if (a->getArch()[0] == 'i' && b->getArch()[0] == 'i') return sign(std::strcmp(a->getArch(), b->getArch()));
    return 0;
}

namespace {

// The first versioned named provide of the package that the requirement
// matches, or null.
const DependencyLogical* satisfying_provide(const Package* p, const DependencyPtr& requirement) {
    for (const DependencyPtr& d : p->getProvides()) {
        if (!d || d->isFile()) continue;
        // The cast relies on the isFile test above, which leaves only named provides.
        const auto* l = static_cast<const DependencyLogical*>(d.get());
        if (!l->getVersion()) continue;
        if (requirement->matches(d)) return l;
    }
    return nullptr;
}

}  // namespace

int PkgManager::smartGravity(const DependencyPtr& requirement, const Package* currBest, const Package* currTest,
                             int lvl) {
    // Compares packages of different names; positive prefers currBest. Being in the necessary list
    // decides on every level. Beyond that a level asks only its own question and does not repeat
    // those of the levels below, so callers have to climb one level at a time, as
    // resolveDefferedDependencies does.
    const bool inBest = inNecessaryList(currBest->getName());
    const bool inTest = inNecessaryList(currTest->getName());
    if (inBest && !inTest) {
        LOG_DEBUG << "      select currBest: it is already in necessaryList.";
        return 1;
    }
    if (inTest && !inBest) {
        LOG_DEBUG << "      reject currBest: currTest is already in necessaryList.";
        return -1;
    }
    if (lvl <= 1) return 0;
    if (lvl == 2) return smartGravityInstalled(currBest, currTest);
    if (lvl == 3) return smartGravityPreferred(currBest, currTest);
    if (lvl == 4) return cmpBranches(currBest, currTest);

    if (!requirement->isFile()) {
        const DependencyLogical* m = satisfying_provide(currBest, requirement);
        const DependencyLogical* t = satisfying_provide(currTest, requirement);
        // A candidate with a matching versioned provide beats one without. If both have one, the
        // higher version wins: a provide at 2 over a provide at 1. File requirements carry no such
        // version and skip this step.
        int c = 0;
        if (m && t)
            c = sign(m->getVersion()->compare(*t->getVersion()));
        else if (m)
            c = 1;
        else if (t)
            c = -1;
        if (c > 0) {
            LOG_DEBUG << "      select currBest: satisfying logical provide has higher version.";
            return 1;
        }
        if (c < 0) {
            LOG_DEBUG << "      reject currBest: satisfying logical provide of currTest has higher version.";
            return -1;
        }
    }
    // The last criterion is the number of requirement entries, fewer being better: 3 beats 5.
    // Equal numbers leave the tie standing, and on level 5 that gets the master of the requirement
    // blacklisted.
    const std::size_t nb = currBest->getRequires().size();
    const std::size_t nt = currTest->getRequires().size();
    if (nb < nt) {
        LOG_DEBUG << "      select currBest: currTest has more dependencies.";
        return 1;
    }
    if (nb > nt) {
        LOG_DEBUG << "      reject currBest: currTest has less dependencies.";
        return -1;
    }
    return 0;
}

// Says which side to give up: 0 the first, 1 the second, 2 neither can be chosen. A requested
// package is kept, so the answer is its opponent. Trials are run only if neither is requested.
int PkgManager::selectBlackPackage(const Package* first, const Package* second, const ReasonPtr& reason) {
    const bool rf = isRequested(first);
    const bool rs = isRequested(second);
    if (rf && rs) {
        Log(1) << "selectBlackPackage: both packages is requested to be installed";
        return 2;
    }
    if (rf) {
        LOG_DEBUG << "  selectBlackPackage: package " << first << " is requested to install";
        return 1;
    }
    if (rs) {
        LOG_DEBUG << "  selectBlackPackage: package " << second << " is requested to install";
        return 0;
    }
    return selectBlackPackageByTrials(first, second, reason);
}

// ---------------------------------------------------------------- blacklist

void PkgManager::enterBlack(const Package* package, const ReasonPtr& reason) {
    // blackList keeps the reason and blackIndex answers membership, so both have to be filled
    // together. While reads are recorded, ownBlack marks the entries made here, which blackIndexed
    // must not report as something read.
    blackList[package] = reason;
    blackIndex.insert(package);
    if (reads) ownBlack.insert(package);
}

bool PkgManager::blackIndexed(const Package* package) {
    const bool listed = blackIndex.count(package) != 0;
    // A no is recorded as well as a yes, since both influence what the resolver does next. emplace
    // keeps the first answer given for a package.
    if (reads && !ownBlack.count(package)) reads->black.emplace(package, listed);
    return listed;
}

bool PkgManager::isBlack(const Package* package, bool quiet) {
    if (blackIndexed(package)) {
        if (!quiet) {
            LOG_DEBUG << " [black blacklisted] " << package;
        }
        return true;
    }
    // A replaced package counts as black without ever being entered in the list, so it has no
    // reason stored there.
    if (package->getType() == Package::T_REPLACED) {
        if (!quiet) {
            LOG_DEBUG << " [black REMOVED] " << package;
        }
        return true;
    }
    // This only writes a log line: an unresolved package that is not blacklisted is still usable
    // here.
    if (FunctionTrace::enabled() && store->unresolved().count(package))
        Log(3) << " [error: non black but unresolved] " << package;
    return false;
}

void PkgManager::addBlackPackage(const Package* package, const ReasonPtr& reason) {
    FunctionTrace trace = FunctionTrace::lazy([&] { return "addBlackPackage " + str(package); });
    if (isBlack(package, false)) {
        LOG_DEBUG << "already in blacklisted, skip";
        return;
    }
    // Entered before the question whether it is requested, so the package stays listed also when
    // the call ends in an error. An unrequested package needs nothing more.
    enterBlack(package, reason);
    LOG_DEBUG << "addBlackPackage: " << package->getFileName() << " (" << static_cast<const void*>(package) << ")";
    if (!isRequested(package)) return;

    Log(1) << "The requested package \"" << package->getName() << "\" could not be installed: " << reason;
    if (const auto* clash = dynamic_cast<const ReasonClash*>(reason.get())) {
        // blackSamePackages puts the blacklisted package first in each clash it builds. Finding it
        // second means that the reason was made in another way.
        if (clash->second == package) throw CD_INTERNAL_ERROR();
        // The one case in which a requested package may be dropped: it clashed with a newer
        // version of its own name, for example 1.1 with 1.2. Any other reason ends the resolution
        // below.
        if (sameName(clash->second, package) && clash->second->getVersion() > package->getVersion()) {
            // The newer package of the same name serves in its place.
            Log(1) << "Allow to replace build package" << package << "\n  with newer package " << clash->second;
            return;
        }
    }
    Log(2) << "    ---- start dependency problems explanation -----";
    std::set<const Package*> visited;
    explainProblem(package, visited);
    Log(2) << "    ---- end dependency problems explanation -----";
    fail_dependencies(error::S_STABLE, error::SP_NEED,
                      (boost::format(msg(msgkey::err_deps_resolve_build)) % str(package)).str());
}

void PkgManager::appendBlackPackage(const Package* package, const ReasonPtr& reason) {
    // Works through newBlacks until it is empty: it starts with the records equal to the package,
    // and each one blacklisted may add requirers that lose their last provider. Then it throws
    // unhappy so that findNecessaryPackages starts over. It returns normally only when the package
    // was black before.
    FunctionTrace trace = FunctionTrace::lazy([&] { return "appendBlackPackage " + str(package); });
    if (isBlack(package, true)) {
        LOG_DEBUG << " DEBUG: something wrong happened. " << package << " is already in black list!";
        return;
    }
    blacklist_t newBlacks;
    blackSamePackages(newBlacks, package, reason);
    for (const auto& entry : newBlacks) {
        if (entry.first != package) Log(2) << "Black list package " << entry.first << " too (same name,ver,arch)";
    }
    // The loop ends because an entry is on the blacklist before its requirers are looked at, and a
    // blacklisted requirer is not added again. Two packages that require each other thus follow
    // one another just once.
    while (!newBlacks.empty()) {
        const Package* q = newBlacks.begin()->first;
        const ReasonPtr r = newBlacks.begin()->second;
        Log(2) << "Migrating " << q << " to blacklist ";
        addBlackPackage(q, r);
        newBlacks.erase(q);
        // Requirers that lose their last provider follow q.
        for (const Package* requirer : store->requirersOf(q)) {
            for (std::size_t i = 0; i < requirer->getRequires().size(); ++i) {
                const DependencyPtr d = requirer->getRequire(i);
                // Only the requirements that q satisfies can be affected by its loss.
                if (!d || !d->matchesPackage(q)) continue;
                bool kept = false;
                for (std::size_t k = 0; k < d->resolversCount() && !kept; ++k) {
                    const DependencyPtr provide = d->getResolver(static_cast<unsigned>(k));
                    if (!provide) continue;
                    const Package* m = provide->getMaster();
                    if (isBlack(m, true)) continue;
                    // An equal record from elsewhere is no way out, because it is due for the
                    // blacklist too, even if its turn has not come. With providers A and B the
                    // requirer survives the loss of A and follows when B goes.
                    if (!sameNva(m, q)) kept = true;
                }
                if (kept || isBlack(requirer, true)) continue;
                // If several requirements are lost, the last one found remains as the reason.
                newBlacks[requirer] = ReasonPtr(new ReasonUnresolved(d));
                Log(2) << "Add package " << requirer << " to black list" << " because its dependency '" << d
                       << "' resolved only by black-listed package " << q << ".";
            }
        }
    }
    Log(2) << "appendBlackPackage: throw unhappy exception";
    logNecessaryList(3);
    throw unhappy();
}

void PkgManager::blackSamePackages(blacklist_t& newBlacks, const Package* package, const ReasonPtr& reason) {
    // Collects the records that share name, version and architecture, and gives each a reason that
    // speaks of that record. Without this, a restart could pick the same package again from
    // another source.
    FunctionTrace trace = FunctionTrace::lazy([&] { return "blackSamePackages for " + str(package); });
    LOG_DEBUG << "DEBUG: blackSamePackages " << package << " because \"" << reason << "\"";
    cpkgs_t twins;
    for (const Package* q : store->byName(package->getName())) {
        if (q->getVersion() == package->getVersion() && sameArch(q, package)) twins.push_back(q);
    }
    // The package itself, also when the name cache does not list it (a
    // record the repository never held).
    if (std::find(twins.begin(), twins.end(), package) == twins.end()) twins.push_back(package);
    for (const Package* q : twins) {
        if (newBlacks.count(q)) {
            LOG_DEBUG << "it is already in newBlacks list, skipping.";
            continue;
        }
        if (isBlack(q, false)) {
            LOG_DEBUG << "it is already in blackList, skipping.";
            continue;
        }
        if (const auto* u = dynamic_cast<const ReasonUnresolved*>(reason.get())) {
            LOG_DEBUG << "Debug: PkgManager::blackSamePackages: find " << u->requirement << " in " << q;
            DependencyPtr own;
            // Each record needs the equal requirement from its own list as its reason. A record
            // without it does not share the problem and stays off the blacklist.
            for (const DependencyPtr& e : q->getRequires()) {
                if (e && e->equals(u->requirement)) {
                    own = e;
                    break;
                }
            }
            if (own) {
                newBlacks[q] = ReasonPtr(new ReasonUnresolved(own));
            } else {
                LOG_DEBUG << "Debug: package " << q << " not black listed!";
            }
        } else if (const auto* c = dynamic_cast<const ReasonClash*>(reason.get())) {
            // The opponent is whichever side of the clash is not the package, and q takes the
            // first place. The order in the given reason does not matter, but the order made here
            // does, because addBlackPackage reads the second as the opponent.
            const Package* partner = package == c->first ? c->second : c->first;
            newBlacks[q] = ReasonPtr(new ReasonClash(q, partner));
        } else if (dynamic_cast<const ReasonReport*>(reason.get())) {
            // A report consists of finished lines of text, so all the records can share it.
            newBlacks[q] = reason;
        } else {
            Log(2) << "DEBUG: reason is undefined type";
        }
    }
}

void PkgManager::blackListMasterAndThrowUnhappy(const DependencyPtr& requirement) {
    // Never returns. It leaves with unhappy when blacklisting the master makes a new pass
    // worthwhile, and with an error when the master is a dummy, was blacklisted before, or is a
    // requested package that cannot be given up.
    FunctionTrace trace = FunctionTrace::lazy([] { return std::string("blackListMasterAndThrowUnhappy"); });
    const Package* master = requirement->getMaster();
    Log(2) << "selectBestResolvers(): Can't find solution for '" << requirement << "' of " << master << ".";
    if (master->getType() != Package::T_DUMMY) {
        Log(2) << "Add " << master << " to black list";
        try {
            appendBlackPackage(master, ReasonPtr(new ReasonUnresolved(requirement)));
        } catch (error&) {
            Log(1) << "Solution for dependency '" << requirement << "' is not available.";
            throw;
        }
    }
    // A dummy master, or one blacklisted already: no restart can help.
    fail_dependencies(error::S_STABLE, error::SP_MAYBE,
                      "Can't find solution for '" + str(requirement) + "' of " + str(master) + ".");
}

void PkgManager::blackUnresolvedPackages() {
    Log(2) << "Add packages with unresolved deps to blacklist";
    // In identity order, like the blacklist: the repository's map is ordered
    // by address, which differs from run to run.
    std::vector<std::pair<const Package*, DependencyPtr>> entries(store->unresolved().begin(),
                                                                   store->unresolved().end());
    // The map's own order would decide which requested package fails first, and so which error is
    // reported; sorting by identity keeps that the same in each run.
    PackageIdentityLess less;
    std::stable_sort(entries.begin(), entries.end(),
                     [&less](const std::pair<const Package*, DependencyPtr>& a,
                             const std::pair<const Package*, DependencyPtr>& b) { return less(a.first, b.first); });
    // Goes to addBlackPackage directly, so no restart is thrown and requirers are not followed
    // from here. A requested package among the entries still ends in an error.
    for (const auto& entry : entries) addBlackPackage(entry.first, ReasonPtr(new ReasonUnresolved(entry.second)));
}

const Package* PkgManager::findNewerNonBlackPackage(const Package* package) {
    LOG_DEBUG << "findNewerNonBlackPackage: for " << package;
    // Starting from the package itself makes only strictly newer versions count. For 1.0 with 1.1
    // and 1.2 known the result is 1.2, or 1.1 when 1.2 is blacklisted, and null when nothing newer
    // is left.
    const Package* best = package;
    for (const Package* q : store->byName(package->getName())) {
        if (isBlack(q, false)) continue;
        if (q->getVersion() > best->getVersion()) best = q;
    }
    return best == package ? nullptr : best;
}

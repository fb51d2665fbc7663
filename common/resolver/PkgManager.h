#pragma once
// The dependency resolver: grows a start list of packages into every package
// that has to be installed (or, through removers, removed) so that all their
// requirements are met.
//
// Resolution is optimistic: a requirement gets its best provider at once.
// When a choice proves impossible the package that causes it goes on the
// blacklist with a reason, PkgManager::unhappy is thrown, and the pass starts
// again from the start list, now avoiding the blacklist. When no solution is
// left, the reasons become the dependency report.
//
// The resolver asks its packages and their relations of a ResolverStore.
// The plain store answers from a Repository; a trial resolution works on a
// fork of its parent's store, so that what the trial adds (removers) never
// reaches the parent.
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/packages/Dependency.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"

// ---------------------------------------------------------------- reasons

// Why a package is blacklisted. Shared between the blacklist, the trial
// copies and the packages waiting to be blacklisted.
class Reason {
public:
    virtual ~Reason();
    virtual std::ostream& describe(std::ostream& os) const = 0;
    std::string text() const;
};
typedef std::shared_ptr<Reason> ReasonPtr;

// Two packages that cannot be installed together.
class ReasonClash : public Reason {
public:
    ReasonClash(const Package* first, const Package* second) : first(first), second(second) {}
    std::ostream& describe(std::ostream& os) const override;

    const Package* first;
    const Package* second;
};

// A requirement without a usable provider.
class ReasonUnresolved : public Reason {
public:
    explicit ReasonUnresolved(const DependencyPtr& requirement) : requirement(requirement) {}
    std::ostream& describe(std::ostream& os) const override;

    DependencyPtr requirement;
};

// Ready problem texts.
class ReasonReport : public Reason {
public:
    explicit ReasonReport(const std::list<std::string>& lines) : lines(lines) {}
    std::ostream& describe(std::ostream& os) const override;

    std::list<std::string> lines;
};

std::ostream& operator<<(std::ostream& os, const Reason& reason);
std::ostream& operator<<(std::ostream& os, const ReasonPtr& reason);

// ---------------------------------------------------------------- identity order

// A total order of package records, fixed for the life of the process: the
// order in which the resolver first met them, packages of a repository in
// its listing order (see PkgManager's constructor). The blacklist iterates
// in this order, and the last tie between two conflicting packages is
// broken by it.
struct PackageIdentityLess {
    bool operator()(const Package* a, const Package* b) const;
};
// The package's rank in that order (given on first request).
std::uint64_t packageIdentity(const Package* package);

// ---------------------------------------------------------------- the store

// What the resolver asks of the packages it chooses from. Lists come back
// as copies, so that a walk over them survives whatever the walk adds.
class ResolverStore {
public:
    virtual ~ResolverStore();

    // Number of packages (it bounds the passes of a resolution).
    virtual std::size_t size() = 0;
    // The packages of that (interned) name, in the repository's name order.
    virtual cpkgs_t byName(const char* name) = 0;
    // The newest installed package of that name, or null.
    virtual const Package* findInstalled(const char* name) = 0;
    // Packages with a requirement that the package satisfies.
    virtual cpkgs_t requirersOf(const Package* package) = 0;
    // Packages that the package obsoletes, and those that obsolete it.
    virtual cpkgs_t obsoletedBy(const Package* package) = 0;
    virtual cpkgs_t obsoletersOf(const Package* package) = 0;
    // Packages the package conflicts with, and those that conflict with it.
    // Never the package itself nor another version of its name and arch:
    // one replaces the other, so a package that provides and conflicts with
    // one virtual name still upgrades.
    virtual cpkgs_t conflictsOf(const Package* package) = 0;
    virtual cpkgs_t conflictersOf(const Package* package) = 0;
    virtual bool isConflicting(const Package* package, const Package* other) = 0;
    // The provides with the dependency's name (callers filter with matches).
    virtual std::vector<DependencyPtr> providers(const DependencyPtr& dependency) = 0;
    // Packages with a requirement nothing provides.
    virtual const Repository::unresolved_t& unresolved() = 0;
    // The remover dummy for the name, made on first request.
    virtual const Package* addRemoverFor(const std::string& name) = 0;
    // The remover made for the name before, or null.
    virtual const Package* findRemover(const std::string& name) = 0;
    // The removers that forks between the base store and this one added,
    // oldest first: a fork answers like its base apart from them.
    virtual void forkRemovers(std::vector<const Package*>& out) const;

    // A store for a trial resolution: answers like this one, but keeps what
    // is added to it apart from this one. Normally a thin overlay over this
    // store (which must outlive it); in the literal trial mode a full copy.
    std::unique_ptr<ResolverStore> fork();

protected:
    // A member-wise copy with the same answers (the literal trial mode).
    virtual std::unique_ptr<ResolverStore> copy() = 0;
};

// The store of a Repository. Its fork is a member-wise copy of the
// repository (the copy refers to the same packages).
class RepositoryStore : public ResolverStore {
public:
    explicit RepositoryStore(Repository* repository) : repository_(repository) {}
    // Owns the repository (the copy made by fork()).
    explicit RepositoryStore(std::unique_ptr<Repository> owned);

    std::size_t size() override;
    cpkgs_t byName(const char* name) override;
    const Package* findInstalled(const char* name) override;
    cpkgs_t requirersOf(const Package* package) override;
    cpkgs_t obsoletedBy(const Package* package) override;
    cpkgs_t obsoletersOf(const Package* package) override;
    cpkgs_t conflictsOf(const Package* package) override;
    cpkgs_t conflictersOf(const Package* package) override;
    bool isConflicting(const Package* package, const Package* other) override;
    std::vector<DependencyPtr> providers(const DependencyPtr& dependency) override;
    const Repository::unresolved_t& unresolved() override;
    const Package* addRemoverFor(const std::string& name) override;
    const Package* findRemover(const std::string& name) override;

    Repository* repository() const { return repository_; }

protected:
    std::unique_ptr<ResolverStore> copy() override;

private:
    std::unique_ptr<Repository> owned_;
    Repository* repository_;
};

// ---------------------------------------------------------------- list index

// A name index beside an ordered package list, so that membership tests do
// not walk the list. The list keeps its order; the index follows appends by
// itself and rebuilds when it finds the list shortened or its last indexed
// entry replaced (a caller that empties the list between tries).
class PkgListIndex {
public:
    explicit PkgListIndex(const cpkgs_t* list = nullptr) : list_(list) {}
    void attach(const cpkgs_t* list);
    // Forget everything; the next query indexes the list anew.
    void reset();

    bool contains(const Package* package);
    bool hasName(const char* name);
    // The positions of the packages with that name, ascending (empty: none).
    const std::vector<std::size_t>& positions(const char* name);
    // The list holds a package with that name, an equal version and arch.
    bool hasSame(const Package* package);
    // The list holds a remover whose first obsoletes entry has that name.
    bool hasRemoverFor(const std::string& name);
    // The first position of the package, or npos.
    std::size_t find(const Package* package);

    static const std::size_t npos = static_cast<std::size_t>(-1);

private:
    void sync();

    const cpkgs_t* list_;
    std::unordered_map<const char*, std::vector<std::size_t>> byName_;
    std::unordered_map<std::string, int> removed_;
    std::size_t indexed_ = 0;
    const Package* last_ = nullptr;
};

// ---------------------------------------------------------------- resolver

class PkgManager {
public:
    // Thrown by value when a package has just been blacklisted and the
    // resolution must restart from the start list.
    class unhappy {};

    struct PackageCounts {
        struct Group {
            int installCount = 0;      // no installed package of the same name
            int upgradeCount = 0;      // an installed package of the same name
            int removeCount = 0;       // removers
            std::int64_t sizeBytes = 0;  // sum of the package file sizes
        };
        Group update;  // kind 'u' (update and system repositories); removers
        Group build;   // kind 'b' (build packages)
        Group total;   // the sums of the two
    };

    typedef std::list<DependencyPtr> deferred_t;
    typedef std::unordered_set<DependencyPtr, DependencyHash, DependencyEquals> resolved_t;
    typedef std::map<const Package*, ReasonPtr, PackageIdentityLess> blacklist_t;

    // The list stays the caller's: it is the start list now and the result
    // later, and must outlive the resolver.
    PkgManager(Repository* repository, cpkgs_t* startPackages, bool forceRemoveTree);
    // A resolver over another store (trial resolutions; tests).
    PkgManager(std::unique_ptr<ResolverStore> store, cpkgs_t* startPackages, bool forceRemoveTree);
    ~PkgManager();
    PkgManager(const PkgManager&) = delete;
    PkgManager& operator=(const PkgManager&) = delete;

    // ---- the caller's settings and the state it touches
    // Comparison level of direct resolution: 1, the group preparation sets 5.
    int level;
    // Architecture of the operating system; set before resolving.
    std::string os_arch;
    // Requirements satisfied in the current pass (the group preparation
    // empties it between its tries).
    resolved_t resolved;

    // ---- entry points
    void addInstallList(const cpkgs_t& packages);
    void blackUnresolvedPackages();
    // Resolves the whole necessary list; fails only with an `error`.
    void findNecessaryPackages(bool predictive);
    // Resolves one package's requirements and indirect checks; may throw
    // unhappy.
    void findRequiredFor(const Package* package);
    std::string getReport();
    void countPackages(PackageCounts& counts);
    static void addPreferredPackage(const std::string& name);
    static const std::set<std::string>& preferredPackages();

    // ---- the passes
    void addDeferred(const DependencyPtr& requirement);
    void resolveDefferedDependencies();
    bool appendNecessaryPackage(const Package* package);
    // Appends unless a listed package has the same name, version and arch.
    void appendToList(const Package* package);
    bool isRequested(const Package* package);

    // ---- choosing among resolvers
    bool selectBestResolvers(const DependencyPtr& requirement, int level, bool force);
    int cmpPriority(const Package* currBest, const Package* currTest);
    int smartGravity(const DependencyPtr& requirement, const Package* currBest, const Package* currTest,
                     int level);
    int selectBlackPackage(const Package* first, const Package* second, const ReasonPtr& reason);
    std::string getOsArch() const;

    // ---- blacklist
    bool isBlack(const Package* package, bool quiet);
    void addBlackPackage(const Package* package, const ReasonPtr& reason);
    void appendBlackPackage(const Package* package, const ReasonPtr& reason);
    void blackSamePackages(blacklist_t& newBlacks, const Package* package, const ReasonPtr& reason);
    [[noreturn]] void blackListMasterAndThrowUnhappy(const DependencyPtr& requirement);
    const Package* findNewerNonBlackPackage(const Package* package);

    // ---- reports
    void explainProblem(const Package* package, std::set<const Package*>& visited);
    void selectReasons(const Package* first, const Package* second);

    // ---- trial resolutions
    // How trials are made. Shared (the default): a trial's store is an
    // overlay over its parent's, the second trial of a comparison is made
    // only when the first succeeded, and the outcome of a trial is reused
    // for a later trial of the same kind and candidate whenever everything
    // the first one read of its parent's state (list entries of the names it
    // looked at, blacklist entries, the store's removers) is still the same.
    // Literal (a test aid): every trial on a full copy of the repository,
    // both trials of a comparison made before either runs, nothing reused.
    // Both give the same lists, choices and errors.
    enum TrialMode { TRIALS_SHARED, TRIALS_LITERAL };
    static void setTrialMode(TrialMode mode);
    static TrialMode trialMode();

    // A resolver on a fork of this one's store whose start list is `start`,
    // with this one's blacklist (reasons shared), os_arch and force flag;
    // level 1, no install list, nothing deferred, resolved or reported.
    struct Trial {
        cpkgs_t list;
        std::unique_ptr<PkgManager> resolver;
    };
    std::unique_ptr<Trial> makeTrial(const cpkgs_t& start) const;
    struct TrialOutcome {
        bool succeeded = false;
        std::string errorText;  // the message of the failing error
        PackageCounts counts;   // of a trial that succeeded
    };
    // Runs the trial's resolution. An `error` of class dependencies is the
    // outcome; every other error (and a termination) passes through. The
    // caller raises the log depth (LogNesting) around its trials.
    static TrialOutcome runTrial(Trial& trial, bool predictive);

    // ---- counters of one resolution, trial resolutions included (a trial
    // shares its parent's counters)
    struct Stats {
        std::uint64_t passes = 0;         // passes begun by findNecessaryPackages
        std::uint64_t restarts = 0;       // passes ended by unhappy
        std::uint64_t choices[6] = {};    // selectBestResolvers calls by level (5: 5 and above)
        std::uint64_t trials = 0;         // trial resolutions run
        std::uint64_t trialsReused = 0;   // trial outcomes taken from an earlier equal trial
        std::size_t deferredMax = 0;      // the longest deferred list seen
    };
    const Stats& getStats() const { return *stats; }

    // ---- state, read-only
    const cpkgs_t& getNecessaryList() const { return *necessaryList; }
    const cpkgs_t& getStartList() const { return startList; }
    const cpkgs_t& getInstallList() const { return installList; }
    const deferred_t& getDeferredList() const { return deferredList; }
    const blacklist_t& getBlackList() const { return blackList; }
    const std::list<std::string>& getReports() const { return reports; }
    bool isForceRemoveTree() const { return forceRemoveTree; }
    ResolverStore& getStore() const { return *store; }
    // Passes allowed to findNecessaryPackages: the store's size, at least 3.
    std::size_t passLimit() const;
    // The necessary list holds a package of that name (any version).
    bool inNecessaryList(const char* name) {
        touchName(name);
        return necessaryIndex.hasName(name);
    }
    // The necessary list holds that very package record.
    bool listed(const Package* package) {
        touchName(package->getName());
        return necessaryIndex.contains(package);
    }

    // ---- comparison levels 2 to 4
    int smartGravityInstalled(const Package* currBest, const Package* currTest);
    int smartGravityPreferred(const Package* currBest, const Package* currTest);
    int cmpBranches(const Package* currBest, const Package* currTest);
    int countUnmetRequires(const Package* package);
    bool conflictsWithInstalledOrNecessary(const Package* package);

    // ---- indirect checks and mode solutions
    void findIndirectHardwired(const Package* package);
    void findIndirectObsoletes(const Package* package);
    void findIndirectConflicts(const Package* package);
    void findIndirectBackConflicts(const Package* package);
    void findIndirectArch(const Package* package);
    void checkHardwiredDependency(const Package* necessary, const Package* old, const Package* requirer);
    bool upgrade_mode_solution(const Package* newer);
    bool obsoleteModeSolution(const Package* affected);
    bool arch_mode_solution(const DependencyPtr& lost, const Package* necessary);
    bool replace_mode_solution(const DependencyPtr& lost, const Package* old, const Package* necessary);
    void removeModeSolution(const Package* affected);
    void createRemover(const std::string& name);
    bool newerStillNeeds(const Package* newer, const Package* obsoleted);
    // The upgrade or obsolete solution for an installed package q in
    // conflict with p (both directions share it).
    bool solveInstalledConflict(const Package* p, const Package* q);
    static bool archCompatible(const std::string& a, const std::string& b);

protected:
    // selectBlackPackage for two packages neither of which is requested.
    int selectBlackPackageByTrials(const Package* first, const Package* second, const ReasonPtr& reason);
    // The outcome of one trial: a branch (start list: the necessary list and
    // `a`; only `a` resolved on the first pass) or a pre-resolution with `b`
    // blacklisted for `reason` (start list: the necessary list). `made` is a
    // trial made beforehand (the literal mode), else null.
    enum TrialKind { TRIAL_BRANCH = 1, TRIAL_WITHOUT = 2 };
    TrialOutcome tryTrial(TrialKind kind, const Package* a, const Package* b, const ReasonPtr& reason,
                          std::unique_ptr<Trial> made);
    std::unique_ptr<Trial> makeTrialFor(TrialKind kind, const Package* a) const;
    // The package counts of list[from..].
    void countRange(const cpkgs_t& list, std::size_t from, PackageCounts& counts);
    // The selectBestResolvers of a mode solution; defers what it leaves.
    void settleScratch(const DependencyPtr& scratch);

    int archPriority(const Package* a, const Package* b) const;

    // What a trial read of the state it inherited from its parent: the
    // entries of its start list with these names (and their relative order
    // for the name sets), whether these packages were on the inherited
    // blacklist, or everything.
    struct TrialReads {
        bool all = false;
        std::unordered_set<const char*> names;
        std::set<std::vector<const char*>> orders;
        std::unordered_map<const Package*, bool> black;
    };
    struct TrialMemo;
    struct TrialMemoEntry;
    // Whether this resolver answers the reads of a remembered trial as its
    // parent did then.
    bool answersAlike(const TrialMemoEntry& e, const std::vector<const Package*>& removers);
    // A trial records its reads (the top resolver does not).
    void touchName(const char* name) {
        if (reads) reads->names.insert(name);
    }
    void touchNames(std::vector<const char*> names);
    void touchAll() {
        if (reads) reads->all = true;
    }
    bool blackIndexed(const Package* package);
    // Whether the list holds a remover for the name (a read like the others).
    bool listHasRemoverFor(const std::string& name);

    std::shared_ptr<TrialMemo> memo;
    std::unique_ptr<TrialReads> reads;
    std::size_t contextSize = 0;                   // a trial: start list entries inherited
    std::unordered_set<const Package*> ownBlack;   // a trial: what it blacklisted itself

    // Enters the package into the blacklist (no checks, no spreading).
    void enterBlack(const Package* package, const ReasonPtr& reason);
    void logNecessaryList(int level);

    std::shared_ptr<Stats> stats;
    std::unique_ptr<ResolverStore> ownedStore;
    ResolverStore* store;
    cpkgs_t* necessaryList;
    bool forceRemoveTree;
    cpkgs_t startList;
    cpkgs_t installList;
    deferred_t deferredList;
    blacklist_t blackList;
    std::list<std::string> reports;

    // Indexes beside the ordered containers above.
    PkgListIndex necessaryIndex;
    PkgListIndex startIndex;
    PkgListIndex installIndex;
    std::unordered_set<const Package*> blackIndex;
    std::unordered_set<DependencyPtr, DependencyHash, DependencySameName> deferredNames;
};

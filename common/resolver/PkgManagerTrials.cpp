// Trial resolutions: the resolution played through on a copy of the
// resolver with one choice or the other (comparison level 4, and the choice
// between two conflicting packages), the store a trial works on, and the
// reuse of trial outcomes.
//
// Done naively, every comparison copies the whole repository twice, and a
// trial that meets a hard choice of its own compares again inside: a chain
// of alternatives k deep costs 2^k trials and as many repository copies.
// Here a trial's store is an overlay that shares its parent's indexes and
// keeps only what the trial adds (removers), the second trial of a
// comparison is made only when the first one succeeded, and a trial records
// what it read of the state it inherited (the list entries of the names it
// looked at, blacklist entries, everything when it resolved the inherited
// list again). A later trial of the same candidate whose parent answers all
// those reads alike would run exactly the same way, so its outcome is taken
// from the first one; the package counts are split into the inherited part,
// counted afresh, and the trial's own additions, kept. The literal mode
// (setTrialMode) does it the naive way, to compare the two.
#include <algorithm>
#include <map>
#include <sstream>
#include <utility>

#include "common/resolver/FunctionTrace.h"
#include "common/base/Log.h"
#include "common/resolver/PkgManager.h"
#include "common/base/Regexp.h"
#include "common/base/error.h"

namespace {

PkgManager::TrialMode g_trialMode = PkgManager::TRIALS_SHARED;

const std::size_t kMemoPerCandidate = 16;

// A trial's store: answers like its base, apart from the removers the trial
// makes. A remover requires, provides and conflicts with nothing the
// repository indexes, so only the obsoletes relation and the size change.
class OverlayStore : public ResolverStore {
public:
    explicit OverlayStore(ResolverStore* base) : base_(base) {}

    std::size_t size() override { return base_->size() + local_.size(); }
    cpkgs_t byName(const char* name) override { return base_->byName(name); }
    const Package* findInstalled(const char* name) override { return base_->findInstalled(name); }
    cpkgs_t requirersOf(const Package* p) override { return base_->requirersOf(p); }
    cpkgs_t obsoletedBy(const Package* p) override {
        auto own = obsoleted_.find(p);
        return own != obsoleted_.end() ? own->second : base_->obsoletedBy(p);
    }
    cpkgs_t obsoletersOf(const Package* p) override {
        cpkgs_t out = base_->obsoletersOf(p);
        auto added = obsoleters_.find(p);
        if (added != obsoleters_.end()) out.insert(out.end(), added->second.begin(), added->second.end());
        return out;
    }
    cpkgs_t conflictsOf(const Package* p) override { return base_->conflictsOf(p); }
    cpkgs_t conflictersOf(const Package* p) override { return base_->conflictersOf(p); }
    bool isConflicting(const Package* a, const Package* b) override { return base_->isConflicting(a, b); }
    std::vector<DependencyPtr> providers(const DependencyPtr& d) override { return base_->providers(d); }
    const Repository::unresolved_t& unresolved() override { return base_->unresolved(); }

    const Package* findRemover(const std::string& name) override {
        auto own = byNameOwn_.find(name);
        return own != byNameOwn_.end() ? own->second : base_->findRemover(name);
    }

    const Package* addRemoverFor(const std::string& name) override {
        if (const Package* known = findRemover(name)) return known;
        Package* remover = Repository::makeRemover(name);
        // What it obsoletes, the way the repository links obsoletes: every
        // master of a provide the entry matches, never its own name, once.
        cpkgs_t& gone = obsoleted_[remover];
        for (const DependencyPtr& x : remover->getObsoletes()) {
            for (const DependencyPtr& provide : base_->providers(x)) {
                if (!x->matches(provide)) continue;
                const Package* m = provide->getMaster();
                if (m->getName() == remover->getName()) continue;
                if (std::find(gone.begin(), gone.end(), m) != gone.end()) continue;
                gone.push_back(m);
                obsoleters_[m].push_back(remover);
            }
        }
        local_.push_back(remover);
        byNameOwn_.emplace(name, remover);
        Log(3) << "addRemoverFor: add package for obsolete " << name;
        return remover;
    }

    void forkRemovers(std::vector<const Package*>& out) const override {
        base_->forkRemovers(out);
        out.insert(out.end(), local_.begin(), local_.end());
    }

protected:
    std::unique_ptr<ResolverStore> copy() override {
        // The literal mode starts from a repository; a switch in the middle
        // of a resolution is a caller's mistake.
        throw CD_INTERNAL_ERROR();
    }

private:
    ResolverStore* base_;
    cpkgs_t local_;
    std::map<std::string, const Package*> byNameOwn_;
    std::unordered_map<const Package*, cpkgs_t> obsoleted_;
    std::unordered_map<const Package*, cpkgs_t> obsoleters_;
};

void add_group(PkgManager::PackageCounts::Group& into, const PkgManager::PackageCounts::Group& g) {
    into.installCount += g.installCount;
    into.upgradeCount += g.upgradeCount;
    into.removeCount += g.removeCount;
    into.sizeBytes += g.sizeBytes;
}

}  // namespace

// ---------------------------------------------------------------- stores

void ResolverStore::forkRemovers(std::vector<const Package*>&) const {}

std::unique_ptr<ResolverStore> ResolverStore::fork() {
    if (g_trialMode == PkgManager::TRIALS_LITERAL) return copy();
    return std::unique_ptr<ResolverStore>(new OverlayStore(this));
}

// ---------------------------------------------------------------- reuse

// One finished branch trial: what it read of its parent, and how it ended.
struct PkgManager::TrialMemoEntry {
    std::size_t storeSize = 0;
    std::vector<const Package*> removers;
    bool all = false;
    cpkgs_t context;  // with all
    std::vector<std::pair<const char*, cpkgs_t>> names;
    std::vector<std::pair<std::vector<const char*>, cpkgs_t>> orders;
    std::vector<std::pair<const Package*, bool>> black;
    bool succeeded = false;
    std::string errorText;
    PackageCounts added;  // of the entries after the inherited ones
};

struct PkgManager::TrialMemo {
    std::unordered_map<const Package*, std::vector<TrialMemoEntry>> byCandidate;
};

namespace {

// The entries of the list with one of the names, in list order.
cpkgs_t entries_named(PkgListIndex& index, const cpkgs_t& list, const std::vector<const char*>& names) {
    std::vector<std::size_t> at;
    for (const char* n : names) {
        const std::vector<std::size_t>& p = index.positions(n);
        at.insert(at.end(), p.begin(), p.end());
    }
    if (names.size() > 1) std::sort(at.begin(), at.end());
    cpkgs_t out;
    out.reserve(at.size());
    for (std::size_t i : at) out.push_back(list[i]);
    return out;
}

}  // namespace

bool PkgManager::answersAlike(const TrialMemoEntry& e, const std::vector<const Package*>& removers) {
    if (e.storeSize != store->size() || e.removers != removers) return false;
    if (e.all && *necessaryList != e.context) return false;
    for (const auto& n : e.names)
        if (entries_named(necessaryIndex, *necessaryList, {n.first}) != n.second) return false;
    for (const auto& o : e.orders)
        if (entries_named(necessaryIndex, *necessaryList, o.first) != o.second) return false;
    for (const auto& k : e.black)
        if ((blackIndex.count(k.first) != 0) != k.second) return false;
    return true;
}

void PkgManager::setTrialMode(TrialMode mode) { g_trialMode = mode; }

PkgManager::TrialMode PkgManager::trialMode() { return g_trialMode; }

void PkgManager::touchNames(std::vector<const char*> names) {
    if (!reads) return;
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (names.size() == 1)
        reads->names.insert(names.front());
    else
        reads->orders.insert(names);
}

bool PkgManager::listHasRemoverFor(const std::string& name) {
    // A remover is named after what it removes, so the entries of that name
    // tell whether the inherited list holds one.
    if (reads) touchName(StringPool::intern("dummy_obsoleter_" + name));
    return necessaryIndex.hasRemoverFor(name);
}

// ---------------------------------------------------------------- making and running

std::unique_ptr<PkgManager::Trial> PkgManager::makeTrial(const cpkgs_t& start) const {
    std::unique_ptr<Trial> trial(new Trial);
    trial->list = start;
    trial->resolver.reset(new PkgManager(store->fork(), &trial->list, forceRemoveTree));
    PkgManager& t = *trial->resolver;
    t.blackList = blackList;
    t.blackIndex = blackIndex;
    t.os_arch = os_arch;
    t.stats = stats;
    t.memo = memo;
    return trial;
}

std::unique_ptr<PkgManager::Trial> PkgManager::makeTrialFor(TrialKind kind, const Package* a) const {
    cpkgs_t start = *necessaryList;
    if (kind == TRIAL_BRANCH) start.push_back(a);
    std::unique_ptr<Trial> trial = makeTrial(start);
    trial->resolver->contextSize = necessaryList->size();
    if (g_trialMode == TRIALS_SHARED) trial->resolver->reads.reset(new TrialReads);
    return trial;
}

PkgManager::TrialOutcome PkgManager::runTrial(Trial& trial, bool predictive) {
    TrialOutcome outcome;
    ++trial.resolver->stats->trials;
    try {
        trial.resolver->findNecessaryPackages(predictive);
        trial.resolver->countPackages(outcome.counts);
        outcome.succeeded = true;
    } catch (error& e) {
        if (e.eclass != error::C_DEPENDENCIES) throw;
        outcome.errorText = e.message();
    }
    return outcome;
}

PkgManager::TrialOutcome PkgManager::tryTrial(TrialKind kind, const Package* a, const Package* b,
                                              const ReasonPtr& reason, std::unique_ptr<Trial> made) {
    const bool remember = kind == TRIAL_BRANCH && g_trialMode == TRIALS_SHARED;
    std::vector<const Package*> removers;
    if (remember) {
        if (!memo) memo = std::make_shared<TrialMemo>();
        store->forkRemovers(removers);
        auto known = memo->byCandidate.find(a);
        if (known != memo->byCandidate.end()) {
            for (const TrialMemoEntry& e : known->second) {
                if (!answersAlike(e, removers)) continue;
                // The same reads: what this resolver inherited is read again.
                if (e.all) touchAll();
                for (const auto& n : e.names) touchName(n.first);
                for (const auto& o : e.orders) touchNames(o.first);
                for (const auto& k : e.black) blackIndexed(k.first);
                ++stats->trialsReused;
                LOG_DEBUG << "trial for " << a << ": the outcome of an equal trial is taken";
                TrialOutcome outcome;
                outcome.succeeded = e.succeeded;
                outcome.errorText = e.errorText;
                if (e.succeeded) {
                    countPackages(outcome.counts);
                    add_group(outcome.counts.update, e.added.update);
                    add_group(outcome.counts.build, e.added.build);
                    add_group(outcome.counts.total, e.added.total);
                }
                return outcome;
            }
        }
    }

    std::unique_ptr<Trial> trial = made ? std::move(made) : makeTrialFor(kind, a);
    PkgManager& t = *trial->resolver;
    TrialOutcome outcome;
    bool ran = false;
    if (kind == TRIAL_WITHOUT) {
        // Blacklisting a listed package ends the trial at once: within the
        // trial every listed package counts as requested.
        try {
            t.addBlackPackage(b, reason);
        } catch (error& e) {
            if (e.eclass != error::C_DEPENDENCIES) throw;
            ++stats->trials;
            outcome.errorText = e.message();
            ran = true;
        }
    }
    if (!ran) outcome = runTrial(*trial, kind == TRIAL_BRANCH);

    if (t.reads) {
        // The trial's reads of what it inherited are reads of this
        // resolver's list and blacklist as they stand now.
        const TrialReads& r = *t.reads;
        TrialMemoEntry e;
        if (r.all) touchAll();
        for (const char* n : r.names) {
            touchName(n);
            if (remember) e.names.emplace_back(n, entries_named(necessaryIndex, *necessaryList, {n}));
        }
        for (const std::vector<const char*>& o : r.orders) {
            touchNames(o);
            if (remember) e.orders.emplace_back(o, entries_named(necessaryIndex, *necessaryList, o));
        }
        for (const auto& k : r.black) {
            blackIndexed(k.first);
            if (remember) e.black.emplace_back(k.first, k.second);
        }
        if (remember) {
            e.storeSize = store->size();
            e.removers = removers;
            e.all = r.all;
            if (r.all) e.context = *necessaryList;
            e.succeeded = outcome.succeeded;
            e.errorText = outcome.errorText;
            if (outcome.succeeded) t.countRange(trial->list, t.contextSize, e.added);
            // A candidate met in many different states keeps its latest
            // outcomes only: each lookup compares them one by one.
            std::vector<TrialMemoEntry>& kept = memo->byCandidate[a];
            if (kept.size() >= kMemoPerCandidate) kept.erase(kept.begin());
            kept.push_back(std::move(e));
        }
    }
    return outcome;
}

// ---------------------------------------------------------------- level 4

int PkgManager::cmpBranches(const Package* currBest, const Package* currTest) {
    std::unique_ptr<Trial> madeA, madeB;
    if (g_trialMode == TRIALS_LITERAL) {
        madeA = makeTrialFor(TRIAL_BRANCH, currBest);
        madeB = makeTrialFor(TRIAL_BRANCH, currTest);
    }
    TrialOutcome a, b;
    {
        LogNesting deeper;
        a = tryTrial(TRIAL_BRANCH, currBest, nullptr, ReasonPtr(), std::move(madeA));
        if (a.succeeded) b = tryTrial(TRIAL_BRANCH, currTest, nullptr, ReasonPtr(), std::move(madeB));
    }
    if (!a.succeeded) {
        LOG_DEBUG << "      reject currBest by resolving of branch error.";
        return -1;
    }
    if (!b.succeeded) {
        LOG_DEBUG << "      select currBest by resolving of currTest branch error.";
        return 1;
    }
    const PackageCounts::Group& ga = a.counts.update;
    const PackageCounts::Group& gb = b.counts.update;
    if (ga.removeCount < gb.removeCount) {
        LOG_DEBUG << "      select currBest: less packages to remove.";
        return 1;
    }
    if (ga.removeCount > gb.removeCount) {
        LOG_DEBUG << "      reject currBest: more packages to remove.";
        return -1;
    }
    if (ga.installCount < gb.installCount) {
        LOG_DEBUG << "      select currBest: less packages to install.";
        return 1;
    }
    if (ga.installCount > gb.installCount) {
        LOG_DEBUG << "      reject currBest: more packages to install.";
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- conflicting packages

int PkgManager::selectBlackPackageByTrials(const Package* first, const Package* second, const ReasonPtr& reason) {
    LOG_DEBUG << "selectBlackPackage: " << first << " or " << second << ": select with pre-resolving";
    std::unique_ptr<Trial> made1, made2;
    if (g_trialMode == TRIALS_LITERAL) {
        made1 = makeTrialFor(TRIAL_WITHOUT, nullptr);
        made2 = makeTrialFor(TRIAL_WITHOUT, nullptr);
    }
    TrialOutcome fake1, fake2;
    {
        LogNesting deeper;
        fake1 = tryTrial(TRIAL_WITHOUT, first, second, reason, std::move(made1));
        if (!fake1.succeeded) {
            LOG_DEBUG << "Resolving fake1 ends with error: " << fake1.errorText;
        }
        fake2 = tryTrial(TRIAL_WITHOUT, second, first, reason, std::move(made2));
        if (!fake2.succeeded) {
            LOG_DEBUG << "Resolving fake2 ends with error: " << fake2.errorText;
        }
    }
    if (!fake1.succeeded && !fake2.succeeded) {
        Log(2) << "selectBlackPackage: both branch of resolving ends with error";
        return 2;
    }
    if (!fake1.succeeded) {
        LOG_DEBUG << "  selectBlackPackage: resolving with " << first << " ends with error.";
        return 0;
    }
    if (!fake2.succeeded) {
        LOG_DEBUG << "  selectBlackPackage: resolving with " << second << " ends with error.";
        return 1;
    }
    const PackageCounts::Group& t1 = fake1.counts.total;
    const PackageCounts::Group& t2 = fake2.counts.total;
    if (t1.removeCount < t2.removeCount) {
        LOG_DEBUG << "  selectBlackPackage: with " << first << " less packages to remove.";
        return 1;
    }
    if (t2.removeCount < t1.removeCount) {
        LOG_DEBUG << "  selectBlackPackage: with " << second << " less packages to remove.";
        return 0;
    }
    if (t1.installCount > t2.installCount) {
        LOG_DEBUG << "  selectBlackPackage: with " << first << " great packages to install.";
        return 0;
    }
    if (t2.installCount > t1.installCount) {
        LOG_DEBUG << "  selectBlackPackage: with " << second << " great packages to install.";
        return 1;
    }
    LOG_DEBUG << "  selectBlackPackage: compare by index.";
    return PackageIdentityLess()(second, first) ? 1 : 0;
}

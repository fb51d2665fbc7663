// Trial resolutions at scale: the overlay store of a trial, the reuse of
// trial outcomes, and the literal form (a repository copy per trial, nothing
// reused) giving the same lists, blacklists, reports and errors.
#include <gtest/gtest.h>

#include <random>

#include "unit/resolver_support.h"

namespace {

// Sets the trial mode for one scope.
struct ModeScope {
    explicit ModeScope(PkgManager::TrialMode mode) : saved(PkgManager::trialMode()) { PkgManager::setTrialMode(mode); }
    ~ModeScope() { PkgManager::setTrialMode(saved); }
    PkgManager::TrialMode saved;
};

// Everything a resolution hands back.
struct Result {
    names list, black, reports;
    std::string errorText;
    int eclass = 0;
    PkgManager::Stats stats;

    bool operator==(const Result& o) const {
        return list == o.list && black == o.black && reports == o.reports && errorText == o.errorText &&
               eclass == o.eclass;
    }
};

std::ostream& operator<<(std::ostream& os, const Result& r) {
    os << "list:";
    for (const std::string& n : r.list) os << " " << n;
    os << "\nblack:";
    for (const std::string& n : r.black) os << " " << n;
    os << "\nerror: " << r.errorText << "reports: " << r.reports.size();
    return os;
}

Result resolve(Scenario& s, const cpkgs_t& start, PkgManager::TrialMode mode, bool forceRemove = false) {
    ModeScope scope(mode);
    cpkgs_t list = start;
    PkgManager pm(&s.repo, &list, forceRemove);
    pm.os_arch = "x86_64";
    Result r;
    r.errorText = error_of(
        [&] {
            pm.blackUnresolvedPackages();
            pm.findNecessaryPackages(false);
        },
        &r.eclass);
    r.list = printed(list);
    r.black = restest::black_names(pm);
    r.reports = restest::reports(pm);
    r.stats = pm.getStats();
    return r;
}

// A chain of k alternatives: "v<i>" is provided by "a<i>" and "b<i>", both
// requiring "v<i+1>"; "leaf" provides "v<k+1>". Level 4 runs a trial of
// each alternative, and each trial meets the next alternative inside.
// With `versioned`, a's provide has the higher version, so level 5 settles
// what the trials leave equal; otherwise b also needs an extra package and
// the trials themselves prefer a.
void chain(Scenario& s, int k, bool versioned) {
    s.build({Rec("root", "1-1").req("v1")});
    for (int i = 1; i <= k; ++i) {
        const std::string v = "v" + std::to_string(i), next = "v" + std::to_string(i + 1);
        Rec a("a" + std::to_string(i), "1-1"), b("b" + std::to_string(i), "1-1");
        a.prov(versioned ? v + " = 2" : v).req(next);
        b.prov(versioned ? v + " = 1" : v).req(next);
        if (!versioned) b.req("x" + std::to_string(i));
        s.update({a, b});
        if (!versioned) s.update({Rec("x" + std::to_string(i), "1-1")});
    }
    s.update({Rec("leaf", "1-1").prov("v" + std::to_string(k + 1))});
    s.link();
}

names chain_answer(int k) {
    names out{"root-1-1.x86_64"};
    for (int i = 1; i <= k; ++i) out.push_back("a" + std::to_string(i) + "-1-1.x86_64");
    out.push_back("leaf-1-1.x86_64");
    return out;
}

}  // namespace

// The trial counter grows linearly with the length of the chain, where the
// literal form doubles with each step; the answers are the same.
TEST(ResolverTrials, AlternativesChainNeedsTrialsLinearInItsLength) {
    for (bool versioned : {true, false}) {
        std::vector<std::uint64_t> trials;
        for (int k = 1; k <= 14; ++k) {
            Scenario s;
            chain(s, k, versioned);
            const Result r = resolve(s, {s.pkg("root-1-1.x86_64")}, PkgManager::TRIALS_SHARED);
            ASSERT_EQ(r.errorText, "") << "k = " << k;
            EXPECT_EQ(r.list, chain_answer(k)) << "k = " << k;
            trials.push_back(r.stats.trials);
            EXPECT_GT(r.stats.choices[4], 0u);
        }
        // Two trials per step of the chain: one for each alternative.
        for (int k = 1; k <= 14; ++k) EXPECT_EQ(trials[k - 1], static_cast<std::uint64_t>(2 * k)) << "k = " << k;

        std::vector<std::uint64_t> literal;
        for (int k = 1; k <= 4; ++k) {
            Scenario s;
            chain(s, k, versioned);
            const Result shared = resolve(s, {s.pkg("root-1-1.x86_64")}, PkgManager::TRIALS_SHARED);
            const Result lit = resolve(s, {s.pkg("root-1-1.x86_64")}, PkgManager::TRIALS_LITERAL);
            EXPECT_EQ(lit, shared) << "k = " << k;
            EXPECT_EQ(lit.stats.trialsReused, 0u);
            literal.push_back(lit.stats.trials);
        }
        EXPECT_GE(literal[3], 4 * literal[1]);  // it doubles (and more) per step
    }
}

// The same chain without anything to tell the alternatives apart: no level
// decides, and the requirement's package is blacklisted after the trials.
TEST(ResolverTrials, UndecidableChainFailsAlikeInBothForms) {
    for (int k = 1; k <= 5; ++k) {
        Scenario s;
        s.build({Rec("root", "1-1").req("v1")});
        for (int i = 1; i <= k; ++i) {
            const std::string v = "v" + std::to_string(i), next = "v" + std::to_string(i + 1);
            s.update({Rec("a" + std::to_string(i), "1-1").prov(v).req(next),
                      Rec("b" + std::to_string(i), "1-1").prov(v).req(next)});
        }
        s.update({Rec("leaf", "1-1").prov("v" + std::to_string(k + 1))});
        s.link();
        const Result shared = resolve(s, {s.pkg("root-1-1.x86_64")}, PkgManager::TRIALS_SHARED);
        const Result lit = resolve(s, {s.pkg("root-1-1.x86_64")}, PkgManager::TRIALS_LITERAL);
        EXPECT_EQ(shared.errorText, "Unable to install the \"root-1-1.x86_64\" package.\n");
        EXPECT_EQ(lit, shared) << "k = " << k;
    }
}

// A trial's removers live in its overlay: the parent's repository and its
// lookups do not see them, the trial's do, and a nested trial sees both.
TEST(ResolverTrials, OverlayKeepsTheTrialsRemoversApart) {
    Scenario s;
    s.installed({Rec("old", "1-1"), Rec("gone", "1-1")});
    s.build({Rec("app", "1-1")});
    s.link();
    cpkgs_t list{s.pkg("app-1-1.x86_64")};
    PkgManager pm(&s.repo, &list, true);
    pm.os_arch = "x86_64";
    const std::size_t size = s.repo.size();
    const Package* old = s.pkg("old-1-1.x86_64");

    auto trial = pm.makeTrial(list);
    ResolverStore& store = trial->resolver->getStore();
    const Package* remover = store.addRemoverFor("old");
    EXPECT_EQ(store.addRemoverFor("old"), remover);
    EXPECT_EQ(store.size(), size + 1);
    EXPECT_EQ(store.obsoletersOf(old), cpkgs_t{remover});
    EXPECT_EQ(store.obsoletedBy(remover), cpkgs_t{old});
    EXPECT_EQ(s.repo.size(), size);
    EXPECT_EQ(s.repo.findRemover("old"), nullptr);
    EXPECT_EQ(pm.getStore().obsoletersOf(old), cpkgs_t{});

    auto nested = trial->resolver->makeTrial(list);
    ResolverStore& inner = nested->resolver->getStore();
    EXPECT_EQ(inner.addRemoverFor("old"), remover);
    const Package* second = inner.addRemoverFor("gone");
    std::vector<const Package*> chainRemovers;
    inner.forkRemovers(chainRemovers);
    EXPECT_EQ(chainRemovers, (cpkgs_t{remover, second}));
    EXPECT_EQ(store.findRemover("gone"), nullptr);

    // A remover made by the resolver itself is the repository's, and every
    // later trial finds it.
    const Package* own = pm.getStore().addRemoverFor("gone");
    EXPECT_EQ(s.repo.findRemover("gone"), own);
    auto later = pm.makeTrial(list);
    EXPECT_EQ(later->resolver->getStore().addRemoverFor("gone"), own);
}

// Small random repositories (alternatives, versions, installed packages,
// conflicts, obsoletes, missing providers) resolve identically in both
// forms: lists, blacklists, reports and errors.
TEST(ResolverTrials, RandomRepositoriesResolveAlikeInBothForms) {
    LogCapture quiet;  // the debug lines of every trial go to the test log
    Log::file_threshold = 1;
    std::mt19937 rng(20261217);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    int decidedByTrials = 0, reused = 0, failed = 0, removed = 0, badpkg = 0;
    for (int round = 0; round < 500; ++round) {
        Scenario s;
        const int packages = 5 + pick(6), caps = 3 + pick(4);
        std::vector<Rec> recs;
        for (int i = 0; i < packages; ++i) {
            const std::string name = "p" + std::to_string(pick(packages));
            Rec r(name, std::to_string(1 + pick(2)) + "-1");
            if (pick(3) == 0) r.prov("c" + std::to_string(pick(caps)) + (pick(2) ? " = " + std::to_string(1 + pick(3)) : ""));
            r.prov("c" + std::to_string(pick(caps)));
            for (int q = pick(3); q > 0; --q) r.req("c" + std::to_string(pick(caps + 1)));  // c<caps>: maybe nobody
            // A requirement on one version of another package: upgrading
            // that one breaks this one.
            if (pick(4) == 0) r.req("p" + std::to_string(pick(packages)) + " = " + std::to_string(1 + pick(2)) + "-1");
            if (pick(6) == 0) r.conf("p" + std::to_string(pick(packages)));
            if (pick(8) == 0) r.obs("p" + std::to_string(pick(packages)));
            recs.push_back(r);
        }
        for (std::size_t i = 0; i < recs.size(); ++i) {
            const int kind = pick(4);
            if (kind == 0)
                s.installed({recs[i]});
            else if (kind == 1)
                s.build({recs[i]});
            else
                s.update({recs[i]});
        }
        // An upgrade that breaks an installed package, with or without a
        // newer version of it, an obsoleter or a conflict in the way.
        Rec root("root", "1-1");
        root.req("c0").req("c1");
        if (pick(2)) {
            s.installed({Rec("base", "1-1"), Rec("user", "1-1").req("base = 1-1")});
            Rec newer("base", "2-1");
            if (pick(3) == 0) newer.conf("user < 2");
            s.update({newer});
            if (pick(2)) s.update({Rec("user", "2-1").req("base >= 2")});
            if (pick(3) == 0) s.update({Rec("user-ng", "1-1").obs("user")});
            root.req("base >= 2");
        }
        s.build({root});
        s.link();
        const bool force = pick(2) == 0;
        const cpkgs_t start{s.pkg("root-1-1.x86_64")};
        const Result shared = resolve(s, start, PkgManager::TRIALS_SHARED, force);
        const Result lit = resolve(s, start, PkgManager::TRIALS_LITERAL, force);
        ASSERT_EQ(lit, shared) << "round " << round;
        if (shared.stats.choices[4]) ++decidedByTrials;
        if (shared.stats.trialsReused) ++reused;
        if (!shared.errorText.empty()) ++failed;
        for (const std::string& n : shared.list) removed += n.compare(0, 16, "dummy_obsoleter_") == 0;
        badpkg += shared.errorText.find("is removed from the system") != std::string::npos;
    }
    Log::file_threshold = 3;
    // The fixtures exercise what they are meant to.
    EXPECT_GT(decidedByTrials, 20);
    EXPECT_GT(reused, 5);
    EXPECT_GT(failed, 10);
    EXPECT_LT(failed, 480);
    EXPECT_GT(removed, 5);
    EXPECT_GT(badpkg, 5);
}

// Errors other than dependency problems pass through the trials and end
// the resolution; a dependency failure inside a trial is only its outcome.
TEST(ResolverTrials, OnlyDependencyFailuresAreTrialOutcomes) {
    // A store whose lookups fail for the name "boom": only a trial of the
    // boom branch asks for it.
    class Failing : public RepositoryStore {
    public:
        using RepositoryStore::RepositoryStore;
        cpkgs_t byName(const char* name) override {
            if (std::string(name) == "boom") throw error(error::C_REPOSITORY, 1, 1, 2) << "lookup failed";
            return RepositoryStore::byName(name);
        }
    };
    Scenario s;
    s.build({Rec("root", "1-1").req("svc")});
    s.update({Rec("boom", "1-1").prov("svc").req("x"), Rec("calm", "1-1").prov("svc").req("x"),
              Rec("x", "1-1")});
    s.link();
    cpkgs_t list{s.pkg("root-1-1.x86_64")};
    PkgManager pm(std::unique_ptr<ResolverStore>(new Failing(&s.repo)), &list, false);
    pm.os_arch = "x86_64";
    int eclass = 0;
    EXPECT_EQ(error_of([&] { pm.findNecessaryPackages(false); }, &eclass), "lookup failed\n");
    EXPECT_EQ(eclass, error::C_REPOSITORY);
    EXPECT_EQ(Log::nesting_depth, 0);
}

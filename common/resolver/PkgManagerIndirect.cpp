// The indirect checks of a package: what installing it changes for the
// installed system (older versions that installed packages rely on,
// obsoleted packages, conflicts both ways, other architectures), each
// problem solved by the first mode solution that works: upgrade the
// affected package, let an obsoleter take its place, take the same version
// in another architecture, pick another provider, and as the last resort
// remove it (only when the resolver may remove packages).
//
// A mode solution builds a scratch requirement whose resolvers it chooses
// itself and settles it like any requirement (deferred when no level
// decides at once).
#include <set>
#include <unordered_set>

#include <boost/format.hpp>

#include "common/resolver/FunctionTrace.h"
#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/resolver/PkgManager.h"
#include "common/resolver/PkgManagerUtil.h"
#include "common/base/error.h"

using namespace pkgmanager_util;

namespace {

// The process-wide memories of the "Unresolved ..." lines: each problem is
// written once per process, trials included.
typedef std::unordered_set<DependencyPtr, DependencyHash, DependencyEquals> dependency_memory_t;

// Keeps the lost requirements that checkHardwiredDependency has already logged. Like the two
// memories below, it only silences repeated log lines and never influences a solution. The set is
// allocated on first use and not freed, so the reference stays valid until the process ends.
dependency_memory_t& hardwired_memory() {
    static dependency_memory_t* m = new dependency_memory_t;
    return *m;
}

// Separate from hardwired_memory, so a requirement logged there as lost through an upgrade is
// still logged once when an obsoleting package breaks it.
dependency_memory_t& obsoletes_memory() {
    static dependency_memory_t* m = new dependency_memory_t;
    return *m;
}

// Keyed by the name of the installed package and shared by both conflict directions. After one
// line for a name, later conflicts of any package of that name are no longer written.
std::set<std::string>& conflict_memory() {
    static std::set<std::string>* m = new std::set<std::string>;
    return *m;
}

}  // namespace

// Equal strings match, and so do two architectures of the four-character form i?86, whose second
// character is not looked at. So i586 and i686 are compatible, while i686 and x86_64 are not.
bool PkgManager::archCompatible(const std::string& a, const std::string& b) {
    if (a == b) return true;
    auto x86 = [](const std::string& s) { return s.size() == 4 && s[0] == 'i' && s[2] == '8' && s[3] == '6'; };
    return x86(a) && x86(b);
}

// Uses the resolver's current level, so the same scratch requirement may be decided at once at a
// high level and deferred at level 1. The mode solutions return true in both cases: true means
// that the problem was handed over, not that a package has already been chosen.
void PkgManager::settleScratch(const DependencyPtr& scratch) {
    if (!selectBestResolvers(scratch, level, true)) addDeferred(scratch);
}

// ---------------------------------------------------------------- hardwired

void PkgManager::findIndirectHardwired(const Package* p) {
    LOG_DEBUG << "  find indirect hardwired dependencies for " << p;
    // Looks for installed, strictly older versions that p would replace, and checks each installed
    // package relying on them. With p at 2.0 i686, an installed 1.0 i586 is examined, but an
    // installed 1.0 x86_64 is not. The store returns its lists as copies, so the walk survives a
    // remover being added by removeModeSolution further down.
    for (const Package* old : store->byName(p->getName())) {
        if (!isInstalled(old) || !(old->getVersion() < p->getVersion())) continue;
        if (!archCompatible(old->getArch(), p->getArch())) continue;
        bool looked = false;
        for (const Package* requirer : store->requirersOf(old)) {
            if (!isInstalled(requirer)) continue;
            looked = true;
            // The handler only adds context to the log and passes the error on.
            // PkgManager::unhappy is not derived from error, so a restart of the pass goes through
            // here without a line being written.
            try {
                checkHardwiredDependency(p, old, requirer);
            } catch (error&) {
                Log(1) << "Failed to check whether it is necessary to upgrade " << requirer << " along with upgrade of "
                       << old << " by " << p;
                throw;
            }
        }
        if (!looked) Log(2) << "  No packages that requires older version, skipped";
    }
}

// Looks for requirements of requirer that old meets and necessary does not, for example a library
// name that version 1.0 provides and 2.0 has dropped. The solutions are tried in order, and a
// later one is started only when the earlier ones returned false, because each success already
// selects or defers something.
void PkgManager::checkHardwiredDependency(const Package* necessary, const Package* old, const Package* requirer) {
    // A newer requirer serves unless one of its own requirements could only
    // be met by another package of the necessary package's name.
    auto usable = [&](const Package* n) {
        for (const DependencyPtr& e : n->getRequires()) {
            if (!e) continue;
            // One acceptable resolver is enough for a requirement, but every requirement needs
            // one. A requirement without resolvers, or with nothing but blacklisted ones, makes n
            // unusable.
            bool good = false;
            for (std::size_t i = 0; i < e->resolversCount() && !good; ++i) {
                const DependencyPtr r = e->getResolver(static_cast<unsigned>(i));
                if (!r || isBlack(r->getMaster(), true)) continue;
                good = r->getName() != necessary->getName() || r->getMaster() == necessary;
            }
            if (!good) return false;
        }
        return true;
    };
    for (std::size_t k = 0; k < requirer->getRequires().size(); ++k) {
        const DependencyPtr d = requirer->getRequire(k);
        // A requirement that old never met, or that necessary meets as well, is not affected by
        // the upgrade.
        if (!d || !old->providesDependency(d) || necessary->providesDependency(d)) continue;
        LOG_DEBUG << "Hardwired package detected: dependency '" << d << "' of package " << requirer
                  << " is resolved by old " << old << " but not resolved by necessary " << necessary;
        try {
            // Tried first because it leaves the requirer as it is: necessary's own version in
            // another architecture may still provide what is lost.
            if (arch_mode_solution(d, necessary)) return;
        } catch (error&) {
            Log(1) << "Upgrade of " << requirer << " is necessary, but " << d << " is resolved " << " only by " << old
                   << " package";
            throw;
        }
        if (const Package* n = findNewerNonBlackPackage(requirer)) {
            LOG_DEBUG << "  newer non-blacklisted found: " << n;
            // usable() has to come before upgrade_mode_solution, which selects or defers a package
            // and so cannot serve as a mere test.
            if (usable(n) && upgrade_mode_solution(n)) return;
        }
        if (replace_mode_solution(d, old, necessary) || obsoleteModeSolution(requirer)) return;
        // Only the log line depends on the memory. The removal below is attempted each time, in
        // later passes and in trials too.
        if (hardwired_memory().insert(d).second)
            Log(2) << "Unresolved dependency: necessary package " << necessary << " has older version " << old
                   << ". After upgrade we will have unresolved dependency '" << d << "' of package " << requirer
                   << ", add to removable list " << requirer->getName();
        // This throws when the resolver may not remove packages. The error ends the whole
        // resolution, or counts as the failed outcome if this is a trial.
        try {
            removeModeSolution(requirer);
        } catch (error&) {
            Log(1) << "A dependency problem is found: an older version of required package " << necessary
                   << " is installed (" << old << ") " << ". After upgrade procedure the dependency '" << d
                   << "' of package " << requirer << " will be unresolved. Try to add to removable list "
                   << requirer->getName();
            throw;
        }
    }
}

// ---------------------------------------------------------------- obsoletes

void PkgManager::findIndirectObsoletes(const Package* p) {
    // Only a package that is new to the system can take others away by its obsoletes.
    if (isInstalled(p)) return;
    LOG_DEBUG << "  find indirect obsoletes dependency for " << p;
    const cpkgs_t obsoleted = store->obsoletedBy(p);
    if (obsoleted.empty()) {
        LOG_DEBUG << "    this package have no obsoletes";
    }
    // For each installed package that p obsoletes, every requirement it met for another installed
    // package is taken up separately. Each one is either still met, made irrelevant because the
    // requirer goes too, or handed to a mode solution.
    for (const Package* o : obsoleted) {
        if (!isInstalled(o)) {
            LOG_DEBUG << "    skip not system " << o;
            continue;
        }
        LOG_DEBUG << "    fix all requires for " << o;
        for (const Package* requirer : store->requirersOf(o)) {
            if (!isInstalled(requirer)) continue;
            for (std::size_t k = 0; k < requirer->getRequires().size(); ++k) {
                const DependencyPtr d = requirer->getRequire(k);
                if (!d || !d->matchesPackage(o)) continue;
                // Another listed provider keeps it met.
                bool safe = false;
                // The store returns provides by name alone, so matchesPackage has to check the
                // rest of the requirement. Only listed packages count here, p included; an
                // installed provider that is not listed does not, though replace_mode_solution may
                // still pick it below.
                for (const DependencyPtr& provide : store->providers(d)) {
                    const Package* m = provide->getMaster();
                    if (m != o && d->matchesPackage(m) && listed(m)) {
                        safe = true;
                        break;
                    }
                }
                if (safe) continue;
                // So does a listed obsoleter of the requirer: it goes too.
                for (const Package* x : store->obsoletersOf(requirer)) {
                    if (!listed(x)) continue;
                    // An installed obsoleter already sits beside the requirer, so its being listed
                    // does not make the requirer go away.
                    if (isInstalled(x)) {
                        LOG_DEBUG << " [skip-system]" << x;
                        continue;
                    }
                    LOG_DEBUG << "      There is obsoleter " << x << " for " << requirer << " in necessaryList";
                    safe = true;
                    break;
                }
                if (safe) {
                    LOG_DEBUG << "      so no need to fix " << requirer;
                    continue;
                }
                LOG_DEBUG << "      fix obsoleted requires '" << d << "' from " << requirer;
                // A newer requirer helps only if it can do without the obsoleted package;
                // otherwise the upgrade would bring the same problem back. When there is none, or
                // the upgrade finds no candidate, control falls through to the next solutions.
                if (const Package* n = findNewerNonBlackPackage(requirer)) {
                    if (!newerStillNeeds(n, o)) {
                        Log(2) << "We also need to install " << n << " because " << p << " obsoletes " << o
                               << " which is needed for " << requirer;
                        if (upgrade_mode_solution(n)) continue;
                    }
                }
                // Here an obsoleter of the requirer is preferred to another provider, the reverse
                // of the order in checkHardwiredDependency. The second call runs only if the first
                // returned false, so at most one of them settles a scratch requirement.
                if (obsoleteModeSolution(requirer) || replace_mode_solution(d, o, p)) continue;
                if (obsoletes_memory().insert(d).second)
                    Log(2) << "Unresolved obsoletes: necessary package " << p << " obsoletes package " << o
                           << ". After installation of necessary package we will have the dependency '" << d
                           << "' of package " << requirer << " unresolved, add to removable " << requirer->getName();
                // Last resort, as in checkHardwiredDependency: a remover for the requirer, or an
                // error when removals are not allowed.
                try {
                    removeModeSolution(requirer);
                } catch (error&) {
                    Log(1) << "A dependency problem is found: the required package " << p << " obsoletes " << o
                           << " package." << ". After installation the dependency '" << d << "' of package "
                           << requirer << " will be unresolved. Try to add to removable " << requirer->getName();
                    throw;
                }
            }
        }
    }
}

// ---------------------------------------------------------------- conflicts

// An installed package in conflict is solved by a newer version of it that
// does not conflict, else by an obsoleter.
bool PkgManager::solveInstalledConflict(const Package* p, const Package* q) {
    const Package* n = findNewerNonBlackPackage(q);
    // The newer version is tested against p before the upgrade is started, since a version that
    // still conflicts would solve nothing. A null n, a conflict or a failed upgrade all lead on to
    // the obsoleters.
    if (n && !store->isConflicting(p, n) && upgrade_mode_solution(n)) return true;
    return obsoleteModeSolution(q);
}

// Covers the conflicts that p itself declares. The store leaves out other versions of p's name and
// architecture, so the installed version that p replaces is not treated as a conflict to be
// solved.
void PkgManager::findIndirectConflicts(const Package* p) {
    if (isInstalled(p)) return;
    LOG_DEBUG << "  find indirect conflicts dependency for " << p;
    for (const Package* q : store->conflictsOf(p)) {
        if (!isInstalled(q)) continue;
        LOG_DEBUG << "Found conflict with " << q;
        if (solveInstalledConflict(p, q)) continue;
        // The memory holds the bare name, so a second conflict with the same package is solved
        // again but not logged again.
        if (conflict_memory().insert(q->getName()).second)
            Log(2) << "Unresolved conflict: necessary package " << p << " conflicts with " << q
                   << ". There is no upgrade solution or obsoleter for " << q->getName()
                   << ", adding to removable list " << q->getName();
        try {
            removeModeSolution(q);
        } catch (error&) {
            Log(1) << "A dependency problem is found: required package " << p << " conflicts with " << q
                   << ". No upgrade or obsolete solution was found for " << q->getName() << ". Try to add "
                   << q->getName() << " to removable list.";
            throw;
        }
    }
}

// The opposite direction: installed packages that declare a conflict with p. There is no early
// return for an installed p here, and both directions share solveInstalledConflict and the log
// memory.
void PkgManager::findIndirectBackConflicts(const Package* p) {
    LOG_DEBUG << "  find indirect back conflicts for " << p;
    for (const Package* q : store->conflictersOf(p)) {
        if (!isInstalled(q)) continue;
        if (solveInstalledConflict(p, q)) continue;
        if (conflict_memory().insert(q->getName()).second)
            Log(2) << "Unresolved conflict: the other package " << q << " conflicts with necessary package " << p
                   << ". There is no upgrade or obsoleter solution," << " add to removable list " << q->getName();
        try {
            // Returns normally if a remover was listed or if the package is a requested one;
            // otherwise the error is explained in the log and passed on.
            removeModeSolution(q);
        } catch (error&) {
            Log(1) << "A dependency problem was found: the package " << q << " conflicts with required package " << p
                   << ". No upgrade or obsolete solution was found." << " Try to add " << q->getName()
                   << " to removable list";
            throw;
        }
    }
}

// ---------------------------------------------------------------- other architectures

void PkgManager::findIndirectArch(const Package* p) {
    LOG_DEBUG << "  find indirect arch deps for " << p;
    // Keeps the architectures of one package in step. If foo 1.0 is installed for x86_64 and i686
    // and p is foo 2.0 for x86_64, archs becomes {i686} and foo 2.0 for i686 is appended as well.
    const cpkgs_t same = store->byName(p->getName());
    std::set<std::string> archs;
    for (const Package* q : same) {
        if (isInstalled(q) && q->getVersion() < p->getVersion() && !sameArch(q, p)) archs.insert(q->getArch());
    }
    if (archs.empty()) return;
    for (const Package* r : same) {
        // Only p's exact version qualifies. If it does not exist for one of the architectures, or
        // is blacklisted, nothing is appended for it and no error is raised here.
        if (!(r->getVersion() == p->getVersion()) || !archs.count(r->getArch())) continue;
        if (isBlack(r, false)) continue;
        appendNecessaryPackage(r);
    }
}

// ---------------------------------------------------------------- mode solutions

bool PkgManager::upgrade_mode_solution(const Package* newer) {
    // The text of the scratch requirement is a mere label; what can be chosen is fixed by the
    // resolvers added below. It is settled only if at least one was added, so a false return has
    // changed nothing and the caller can try another solution.
    DependencyPtr u(new DependencyLogical(std::string(newer->getName()) + " >= " + newer->getVersion().toString() +
                                          " for upgrade_mode_solution"));
    bool added = false;
    const cpkgs_t candidates = store->byName(newer->getName());
    if (!candidates.empty()) {
        LOG_DEBUG << "Upgrade mode solution: select from packages:";
        for (const Package* q : candidates) {
            if (isBlack(q, false)) continue;
            LOG_DEBUG << " " << q;
            // Only the exact version is offered, in every architecture that is not blacklisted.
            // For newer at 2.0 and candidates 1.0, 2.0 i686, 2.0 x86_64 and 3.0, the two 2.0
            // packages become resolvers, although the label says ">=".
            if (q->getVersion() == newer->getVersion()) {
                u->addResolver(q->getSelfProvide());
                added = true;
            }
        }
    }
    if (!added) return false;
    settleScratch(u);
    return true;
}

// Lets a package that obsoletes the affected one take its place. Returns false before settling
// anything when there is no obsoleter, or when all are blacklisted or installed.
bool PkgManager::obsoleteModeSolution(const Package* affected) {
    LOG_DEBUG << "   try obsoleteModeSolution, select from:";
    const cpkgs_t obsoleters = store->obsoletersOf(affected);
    if (obsoleters.empty()) {
        LOG_DEBUG << "<nothing>, return false";
        return false;
    }
    DependencyPtr o(new DependencyLogical("obsolete_mode_solution for " + std::string(affected->getName())));
    bool found = false;
    for (const Package* x : obsoleters) {
        if (isBlack(x, false)) continue;
        // The callers pass an installed package as affected, so an obsoleter that is installed too
        // has not displaced it and cannot be the solution.
        if (isInstalled(x)) {
            LOG_DEBUG << " [skip_system]" << x;
            continue;
        }
        LOG_DEBUG << "  " << x;
        // The matching obsoletes entry itself serves as the resolver, in place of a provide. The
        // break adds an obsoleter only once, even if several of its entries match.
        for (const DependencyPtr& e : x->getObsoletes()) {
            if (e && e->matchesPackage(affected)) {
                o->addResolver(e);
                break;
            }
        }
        found = true;
    }
    if (!found) {
        LOG_DEBUG << "   obsoleteModeSolution- none obsoleters found, false.";
        return false;
    }
    LOG_DEBUG << " with selectBestResolvers.";
    settleScratch(o);
    return true;
}

// Keeps the requirer unchanged by adding necessary's version in another architecture. With
// necessary foo 2.0 x86_64, a foo 2.0 i686 among the resolvers of the lost requirement qualifies;
// foo 1.0 i686 does not.
bool PkgManager::arch_mode_solution(const DependencyPtr& lost, const Package* necessary) {
    DependencyPtr a(new DependencyLogical(str(lost) + " of " + str(necessary) + " for arch_mode_solution"));
    bool added = false;
    for (std::size_t i = 0; i < lost->resolversCount(); ++i) {
        const DependencyPtr r = lost->getResolver(static_cast<unsigned>(i));
        if (!r) continue;
        const Package* m = r->getMaster();
        // Names are compared as pointers, which works because package names are interned.
        if (m->getName() != necessary->getName() || !(m->getVersion() == necessary->getVersion()) ||
            sameArch(m, necessary))
            continue;
        if (isBlack(m, false)) continue;
        a->addResolver(r);
        added = true;
    }
    if (!added) return false;
    settleScratch(a);
    return true;
}

bool PkgManager::replace_mode_solution(const DependencyPtr& lost, const Package* old, const Package* necessary) {
    // The chosen resolvers are added to a clone, so the requirement that belongs to the installed
    // requirer is not altered by the search.
    DependencyPtr c = lost->clone();
    LOG_DEBUG << "   try search replace mode solution. select from:";
    bool taken = false;
    for (std::size_t i = 0; i < lost->resolversCount(); ++i) {
        const DependencyPtr r = lost->getResolver(static_cast<unsigned>(i));
        if (!r) continue;
        const Package* m = r->getMaster();
        if (isBlack(m, false)) continue;
        bool take = true;
        // A provider of another name is always taken. One with old's name must not be what is
        // being replaced: with old foo 1.0 x86_64 and necessary foo 2.0 x86_64, foo 2.0 i686
        // passes the first alternative and foo 1.5 x86_64 the second, while foo 1.0 x86_64 fails
        // both.
        if (m->getName() == old->getName()) {
            take = (m->getVersion() == necessary->getVersion() && !sameArch(m, necessary)) ||
                   (m->getVersion() > old->getVersion() && archCompatible(m->getArch(), old->getArch()));
        }
        if (!take) continue;
        c->addResolver(r);
        LOG_DEBUG << r;
        taken = true;
    }
    if (!taken) {
        LOG_DEBUG << "<nothing>, return false";
        return false;
    }
    settleScratch(c);
    return true;
}

void PkgManager::removeModeSolution(const Package* affected) {
    // The error has the class dependencies, which runTrial turns into a failed outcome instead of
    // letting it through. Another class would make a trial abort the resolution around it.
    if (!forceRemoveTree)
        throw error(error::C_DEPENDENCIES, error::R_NONE, error::S_STABLE, error::SP_MAYBE)
            << (boost::format(msg(msgkey::err_deps_badpkg)) % str(affected)).str();
    // A requested package gets no remover, and the caller carries on as after a removal.
    if (isRequested(affected)) return;
    createRemover(affected->getName());
}

// The removal takes effect by listing the remover like any other package; listHasRemoverFor then
// finds it, and smartGravityInstalled counts the name as going away. In a trial the store is a
// fork, so the remover stays out of the parent's store.
void PkgManager::createRemover(const std::string& name) {
    const Package* remover = store->addRemoverFor(name);
    try {
        appendNecessaryPackage(remover);
    } catch (error&) {
        Log(1) << "Could not create remover for " << name;
        throw;
    }
}

// A true result makes findIndirectObsoletes pass over the upgrade to newer. A newer package that
// does not depend on the obsoleted one answers false at once.
bool PkgManager::newerStillNeeds(const Package* newer, const Package* obsoleted) {
    if (!newer->dependsOn(obsoleted)) return false;
    for (const DependencyPtr& e : newer->getRequires()) {
        if (!e) continue;
        for (std::size_t i = 0; i < e->resolversCount(); ++i) {
            const DependencyPtr r = e->getResolver(static_cast<unsigned>(i));
            if (!r) continue;
            const Package* m = r->getMaster();
            // Compares name, version and architecture instead of the record, so a second record of
            // the same package, say from a repository, is treated as the obsoleted one.
            if (m->getName() != obsoleted->getName() || !(m->getVersion() == obsoleted->getVersion()) ||
                !sameArch(m, obsoleted))
                return false;
        }
    }
    return true;
}

#include "common/packages/Repository.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/packages/PackageSource.h"
#include "common/packages/PackagesProgress.h"
#include "common/system/Progress.h"
#include "common/base/error.h"
#include "common/system/fileops.h"

namespace {

const std::size_t kNamesBuckets = 16;

// Packages live until the process ends: repositories list them without
// owning them, and one package may be listed by two repositories. The ones
// a repository makes itself stay referenced here for the life of the
// process, so that nothing (a leak checker included) takes them for lost.
void retain(const Package* package) {
    static std::mutex guard;
    static std::vector<const Package*>* kept = new std::vector<const Package*>();
    std::lock_guard<std::mutex> lock(guard);
    kept->push_back(package);
}

}  // namespace

bool isRemoverPackage(const Package* package) {
    return package && package->getType() == Package::T_DUMMY && !package->getObsoletes().empty();
}

// ---------------------------------------------------------------- Relation

void Repository::Relation::clear() {
    forward.clear();
    backward.clear();
    pairs.clear();
}

bool Repository::Relation::add(const Package* from, const Package* to) {
    if (!pairs.insert(std::make_pair(from, to)).second) return false;
    forward.emplace(from, to);
    backward.emplace(to, from);
    return true;
}

// ---------------------------------------------------------------- Repository

Repository::Repository()
    : requiresDirty(true),
      conflictsDirty(true),
      obsoletesDirty(true),
      names(kNamesBuckets),
      namesDirty(true),
      provides(),
      providesDirty(true) {}

Repository::~Repository() = default;

void Repository::markAllDirty() {
    namesDirty = providesDirty = requiresDirty = obsoletesDirty = conflictsDirty = true;
}

void Repository::appendPackage(Package* package) {
    pkgList.push_back(package);
    listed.insert(package);
}

void Repository::addFromCache(FILE* file, Package::type_t type, dups_mode_t dups, const Source* source) {
    // Duplicates are looked for among the packages known before this call:
    // the names cache is built once here and not updated while reading.
    std::unordered_map<const Package*, std::size_t> position;
    if (dups != DUPS_ADD) {
        rebuildNames();
        position.reserve(pkgList.size());
        for (std::size_t i = 0; i < pkgList.size(); ++i) position.emplace(pkgList[i], i);
    }
    int lineCounter = 0;
    for (;;) {
        int c = std::fgetc(file);
        if (c == EOF) break;
        Progress::checkStop();
        if (std::isspace(c)) continue;
        std::ungetc(c, file);

        Package* pkg = Package::createFromCache(file, lineCounter);
        pkg->setType(type);
        pkg->setSource(source);
        if (dups == DUPS_ADD) {
            retain(pkg);
            appendPackage(pkg);
            continue;
        }
        bool taken = false;
        auto range = names.equal_range(pkg->getName());
        for (auto it = range.first; it != range.second && !taken; ++it) {
            Package* known = it->second;
            if (!(known->getVersion() == pkg->getVersion())) continue;
            if (std::strcmp(known->getArch(), pkg->getArch()) != 0) continue;
            if (dups == DUPS_KEEP) {
                delete pkg;
                pkg = nullptr;
                taken = true;
                break;
            }
            if (dups == DUPS_SAME_SOURCE && known->getSource() != source) continue;
            // The known object stays for whoever holds it, now with the new
            // lists; the new package takes its place in the list.
            auto at = position.find(known);
            if (at == position.end()) continue;  // no longer listed
            known->copyDependencies(pkg);
            retain(pkg);
            Package*& slot = pkgList[at->second];
            listed.erase(slot);
            slot = pkg;
            listed.insert(pkg);
            taken = true;
        }
        if (!taken) {
            retain(pkg);
            appendPackage(pkg);
        }
    }
    markAllDirty();
}

bool Repository::addPackage(Package* package, const Source* source) {
    if (!ignorePatterns.empty()) {
        const std::string& file = package->getFileName();
        for (const Regexp& re : ignorePatterns) {
            if (re.match(file)) {
                Log(1) << "Repository::addPackage: " << file << " is match with ignore pattern, skip.";
                return false;
            }
        }
    }
    if (listed.count(package)) return false;
    appendPackage(package);
    markAllDirty();
    package->setSource(source);
    return true;
}

void Repository::addIgnorePattern(const std::string& pattern) { ignorePatterns.emplace_back(pattern); }

void Repository::removeNonSystemPackages() {
    pkglist_t kept;
    kept.reserve(pkgList.size());
    for (Package* p : pkgList) {
        if (p->getType() == Package::T_SYSTEM)
            kept.push_back(p);
        else
            listed.erase(p);
    }
    pkgList.swap(kept);
    markAllDirty();
}

void Repository::removeReplacedPackages() {
    auto end = std::remove_if(pkgList.begin(), pkgList.end(), [this](Package* p) {
        if (p->getType() != Package::T_REPLACED) return false;
        listed.erase(p);
        return true;
    });
    pkgList.erase(end, pkgList.end());
}

// ---------------------------------------------------------------- names

void Repository::rebuildNames() {
    Log(2) << " (update package names cache) ";
    names.clear();
    names.reserve(pkgList.size());
    for (Package* p : pkgList) names.emplace(p->getName(), p);
    namesDirty = false;
}

Repository::names_range_t Repository::equalRangeByName(const char* name) {
    if (namesDirty) rebuildNames();
    return names_range_t(names.equal_range(name));
}

template <class Accept>
Package* Repository::newestByName(const char* name, Accept accept) {
    names_range_t range = equalRangeByName(name);
    Package* best = nullptr;
    for (auto it = range.first; it != range.second; ++it) {
        Package* p = it->second;
        if (!accept(p)) continue;
        if (!best || p->getVersion() > best->getVersion()) best = p;
    }
    return best;
}

Package* Repository::findInstalled(const char* name) {
    return newestByName(name, [](const Package* p) { return p->getType() == Package::T_SYSTEM; });
}

Package* Repository::findNewest(const std::string& name) {
    return newestByName(StringPool::intern(name), [](const Package*) { return true; });
}

Package* Repository::findBest(const std::string& name, const Package::Predicate& accept) {
    return newestByName(StringPool::intern(name), [&accept](const Package* p) { return accept(p); });
}

Package* Repository::findExact(const char* name, const Version& version, const std::string& arch) {
    names_range_t range = equalRangeByName(name);
    for (auto it = range.first; it != range.second; ++it) {
        Package* p = it->second;
        if (p->getVersion() == version && arch == p->getArch()) return p;
    }
    return nullptr;
}

Package* Repository::findNewerThan(const Package* package) {
    const Version& v = package->getVersion();
    return newestByName(package->getName(), [&v](const Package* p) { return p->getVersion() > v; });
}

// ---------------------------------------------------------------- provides

void Repository::rebuildProvides() {
    Log(2) << "Regenerate packages provides cache.";
    provides.clear();
    // Sized for what it will hold (a full listing of an rpm system brings
    // one provide per installed file), not in advance: the resolver's trials
    // copy the repository, buckets and all, so a small one must stay small.
    std::size_t count = 0;
    for (const Package* p : pkgList) count += p->getProvides().size();
    provides.reserve(count);
    for (Package* p : pkgList) {
        Progress::checkStop();
        for (const DependencyPtr& d : p->getProvides()) provides.insert(d);
    }
    providesDirty = false;
}

Repository::provides_range_t Repository::findProviders(const DependencyPtr& dependency) {
    if (providesDirty) rebuildProvides();
    return provides_range_t(provides.equal_range(dependency));
}

const Package* Repository::findNewestProvider(const std::string& name) {
    DependencyPtr d(new DependencyLogical(name));
    provides_range_t range = findProviders(d);
    const Package* best = nullptr;
    for (auto it = range.first; it != range.second; ++it) {
        if ((*it)->getName() != name) continue;
        const Package* m = (*it)->getMaster();
        if (!best || m->getVersion() > best->getVersion()) best = m;
    }
    return best;
}

// ---------------------------------------------------------------- requires

void Repository::resolve() {
    Log(3) << "Resolve requires dependencies in repository.";
    requiresRel.clear();
    requiresDirty = true;  // until the pass completes
    std::vector<DependencyPtr> candidates;
    // (requirer, master) in the order found; the two maps are filled from
    // it at the end, in key order, which makes every insertion a constant-
    // time append instead of a descent through a tree of a million links.
    std::vector<std::pair<const Package*, const Package*>> links;
    for (Package* p : pkgList) {
        Progress::checkStop();
        for (std::size_t i = 0; i < p->getRequires().size();) {
            DependencyPtr r = p->getRequires()[i];
            r->clearResolvers();
            candidates.clear();
            bool removed = false;
            provides_range_t range = findProviders(r);
            for (auto it = range.first; it != range.second; ++it) {
                const DependencyPtr& q = *it;
                if (!r->matches(q)) continue;
                const Package* master = q->getMaster();
                if (master == p) {
                    // A package that provides what it requires needs nothing.
                    p->removeRequire(i);
                    removed = true;
                    candidates.clear();
                    break;
                }
                if (master->getName() == p->getName()) continue;  // another version of itself
                candidates.push_back(q);
            }
            if (removed) continue;
            if (candidates.empty()) {
                const std::string text = r->toString();
                if (!isIgnoredRequirement(text)) {
                    Log(1) << "Warning: unresolved requires '" << text << "' from " << p;
                    if (p->getType() != Package::T_SYSTEM) unresolved.emplace(p, r);
                }
            }
            for (const DependencyPtr& q : candidates) {
                r->addResolver(q);
                links.emplace_back(p, q->getMaster());
            }
            ++i;
        }
    }
    typedef std::pair<const Package*, const Package*> link_t;
    // Forward: every link, a requirer's masters in the order found. A
    // requirer's links were found together: one descent for its first,
    // then each goes right after the one before.
    relation_t::iterator at = requiresRel.forward.end();
    for (std::size_t k = 0; k < links.size(); ++k) {
        if (k == 0 || links[k].first != links[k - 1].first)
            at = requiresRel.forward.emplace(links[k].first, links[k].second);
        else
            at = requiresRel.forward.emplace_hint(std::next(at), links[k].first, links[k].second);
    }
    // Backward: each (master, requirer) pair once, a master's requirers in
    // the order found (the sort is stable), its repeats side by side.
    for (link_t& l : links) std::swap(l.first, l.second);
    std::stable_sort(links.begin(), links.end(),
                     [](const link_t& a, const link_t& b) { return std::less<const Package*>()(a.first, b.first); });
    for (std::size_t k = 0; k < links.size(); ++k) {
        if (k > 0 && links[k] == links[k - 1]) continue;
        requiresRel.backward.emplace_hint(requiresRel.backward.end(), links[k].first, links[k].second);
    }
    requiresDirty = false;
}

Repository::relation_range_t Repository::getRequirersOf(const Package* package) {
    if (requiresDirty) resolve();
    return requiresRel.backward.equal_range(package);
}

Repository::relation_range_t Repository::getRequiredPackages(const Package* package) {
    if (requiresDirty) resolve();
    return requiresRel.forward.equal_range(package);
}

// ---------------------------------------------------------------- obsoletes

void Repository::addObsoletesOf(const Package* package) {
    for (const DependencyPtr& x : package->getObsoletes()) {
        provides_range_t range = findProviders(x);
        for (auto it = range.first; it != range.second; ++it) {
            if (!x->matches(*it)) continue;
            const Package* m = (*it)->getMaster();
            if (m->getName() == package->getName()) continue;  // never its own name
            obsoletesRel.add(package, m);
        }
    }
}

void Repository::rebuildObsoletes() {
    Log(2) << "(regen obsoletes cache) ";
    obsoletesRel.clear();
    obsoletesDirty = true;  // until the rebuild completes
    for (Package* p : pkgList) {
        Progress::checkStop();
        addObsoletesOf(p);
    }
    obsoletesDirty = false;
}

Repository::relation_range_t Repository::getObsoletedBy(const Package* package) {
    if (obsoletesDirty) rebuildObsoletes();
    return obsoletesRel.forward.equal_range(package);
}

Repository::relation_range_t Repository::getObsoletersOf(const Package* package) {
    if (obsoletesDirty) rebuildObsoletes();
    return obsoletesRel.backward.equal_range(package);
}

const Package* Repository::getFirstObsoleter(const Package* package) {
    relation_range_t r = getObsoletersOf(package);
    return r.first == r.second ? nullptr : r.first->second;
}

// ---------------------------------------------------------------- conflicts

void Repository::addConflictsOf(const Package* p) {
    // Declared conflicts: any match, the package's own name included.
    for (const DependencyPtr& x : p->getConflicts()) {
        provides_range_t range = findProviders(x);
        for (auto it = range.first; it != range.second; ++it) {
            if (x->matches(*it)) conflictsRel.add(p, (*it)->getMaster());
        }
    }
    // Files: another package shipping the same path with other contents.
    for (const DependencyPtr& f : p->getProvides()) {
        if (!f->isFile()) continue;
        const DependencyFile* ff = static_cast<const DependencyFile*>(f.get());
        if (ff->isDirectory()) continue;
        provides_range_t range = findProviders(f);
        for (auto it = range.first; it != range.second; ++it) {
            const Package* m = (*it)->getMaster();
            if (m->getName() == p->getName()) {
                if (std::strcmp(m->getArch(), p->getArch()) == 0) continue;  // itself, or its other versions
                if (m->getVersion() == p->getVersion()) continue;  // the same version for another arch
            }
            if (conflictsRel.pairs.count(std::make_pair(p, m))) continue;
            const DependencyFile* g = static_cast<const DependencyFile*>(it->get());
            if (ff->getLink() == g->getLink() && ff->getMd5OrLink() == g->getMd5OrLink()) continue;
            Log(3) << "Warning: packages conflict by files detected: package " << p << "\n  conflict with package "
                   << m << "\n  both have file " << f << " with different md5 sum.";
            conflictsRel.add(p, m);
        }
    }
}

void Repository::rebuildConflicts() {
    Log(2) << "(regen conflicts cache) ";
    conflictsRel.clear();
    conflictsDirty = true;  // until the rebuild completes
    for (Package* p : pkgList) {
        Progress::checkStop();
        addConflictsOf(p);
    }
    conflictsDirty = false;
}

Repository::relation_range_t Repository::getConflictsOf(const Package* package) {
    if (conflictsDirty) rebuildConflicts();
    return conflictsRel.forward.equal_range(package);
}

Repository::relation_range_t Repository::getConflictersOf(const Package* package) {
    if (conflictsDirty) rebuildConflicts();
    return conflictsRel.backward.equal_range(package);
}

bool Repository::isConflicting(const Package* package, const Package* other) {
    if (conflictsDirty) rebuildConflicts();
    return conflictsRel.pairs.count(std::make_pair(package, other)) != 0;
}

// ---------------------------------------------------------------- sources

void Repository::getBriefInfo() {
    Log(1) << "repository: Get brief packages info for all sources";
    const std::set<Source*> all = sources;
    for (Source* s : all) s->getBrief();
}

void Repository::getFullInfo() {
    Log(1) << "repository: Get full packages info for all sources";
    const std::set<Source*> all = sources;
    for (Source* s : all) s->getFull();
}

std::string Repository::getPkgVersionFromSystemDirectly(const std::string& name) {
    for (Source* s : sources) {
        if (SourceSysRPM* rpm = dynamic_cast<SourceSysRPM*>(s)) return rpm->getPkgVersionFromSystemDirectly(name);
        if (SourceSysDeb* deb = dynamic_cast<SourceSysDeb*>(s)) return deb->getPkgVersionFromSystemDirectly(name);
    }
    return "";
}

void Repository::downloadPackages(const cpkgs_t& packages, PackagesProgress* progress) {
    int count = 0;
    for (const Package* p : packages) {
        if (p->getSource() && p->getSource()->isRemote()) ++count;
    }
    Progress::stage(Progress::DOWNLOAD, count);
    for (const Package* p : packages) {
        Progress::checkStop();
        // Sources are registered (and owned) as modifiable objects; packages
        // only keep a read-only view of theirs.
        Source* source = const_cast<Source*>(p->getSource());
        if (!source || !source->isRemote()) continue;
        Progress::step("download", msg(msgkey::download_file) + p->getName());
        source->downloadPackage(p);
        if (progress) progress->set_progress(1, p->getName());
    }
}

// ---------------------------------------------------------------- dummies

Package* Repository::addRemoverFor(const std::string& name) {
    auto known = removers.find(name);
    if (known != removers.end()) return known->second;
    Package* remover = makeRemover(name);
    appendPackage(remover);
    // Into the obsoletes maps at once, dirty or not: a later rebuild finds
    // the remover in the list again.
    addObsoletesOf(remover);
    Log(3) << "addRemoverFor: add package for obsolete " << name;
    removers.emplace(name, remover);
    return remover;
}

Package* Repository::makeRemover(const std::string& name) {
    Package* remover = new Package("dummy_obsoleter_" + name, "0.0");
    remover->setType(Package::T_DUMMY);
    remover->setFileName("dummy_remover_for_" + name);
    remover->addObsolete(name);
    retain(remover);
    return remover;
}

Package* Repository::findRemover(const std::string& name) const {
    auto known = removers.find(name);
    return known == removers.end() ? nullptr : known->second;
}

Package* Repository::addRequirerFor(const std::string& component, const std::string& name, bool versioned) {
    Package* requirer = new Package("dummy_requirer_" + name, "1.2.3");
    requirer->setType(Package::T_DUMMY);
    requirer->setFileName("dummy_package_of_comp_" + component + "_for_require_" + name);
    const Package* newest = versioned ? findNewest(name) : nullptr;
    if (newest) {
        const std::string requirement = name + " = " + newest->getVersion().toString();
        Log(3) << "addRequirerFor: add versioned require: " << requirement;
        requirer->addRequire(requirement);
    } else {
        Log(3) << "addRequirerFor: add package for require " << name;
        requirer->addRequire(name);
    }
    retain(requirer);
    appendPackage(requirer);
    providesDirty = true;
    return requirer;
}

std::string Repository::dumpStat(const std::string& tag) {
    Log(3) << "debug: Repository::dumpStat " << tag;
    std::string safeTag = tag;
    for (char& c : safeTag) {
        if (c == '/' || c == '\0') c = '_';
    }
    const std::string dir = fileops::temp_directory();
    std::string path = dir + "rezuz3_package_names_" + safeTag + "XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    // mkstemp creates the file exclusively (O_EXCL, mode 0600): no file or
    // link someone placed under a guessed name is followed.
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return "";
    FILE* f = ::fdopen(fd, "w");
    if (!f) {
        ::close(fd);
        return "";
    }
    for (const Package* p : pkgList) {
        std::ostringstream line;
        line << static_cast<const void*>(p) << ' ' << p << " ~" << p->getTypeLetter() << '\n';
        std::fputs(line.str().c_str(), f);
    }
    std::fclose(f);
    return std::string(name.data());
}

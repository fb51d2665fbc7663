/*
 * Keeps the list of known packages and answers questions about it: which package is newest under a
 * name, who provides or requires what, who obsoletes or conflicts with whom. Packages enter
 * through cache records, an image of them, or one by one, and entering by these ways marks the
 * derived caches dirty. A query rebuilds the caches it needs when they are dirty, and the
 * relations in turn are worked out through findProviders(), which rests on the provides and files
 * indexes. Lookups go by the addresses of interned strings, so a name has to be interned before it
 * is searched for. Ranges handed out point into the caches and last only until the next rebuild.
 */
#include "common/packages/Repository.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>

#include "common/base/HugeHeap.h"
#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StdioFile.h"
#include "common/packages/PackageSource.h"
#include "common/packages/PackagesProgress.h"
#include "common/system/Progress.h"
#include "common/base/error.h"
#include "common/base/md5.h"
#include "common/system/fileops.h"

namespace {

typedef Repository::package_pair_t package_pair_t;

// Orders by the key package's address alone, so pairs with one key count as equal and a stable
// sort leaves them in the order found. std::less is used because a bare < between pointers to
// unrelated objects has no guaranteed order.
bool by_first(const package_pair_t& a, const package_pair_t& b) {
    return std::less<const Package*>()(a.first, b.first);
}

// A full order over both members, needed for the exact pair searches in contains() and add();
// by_first could not tell two partners of one package apart.
bool by_pair(const package_pair_t& a, const package_pair_t& b) {
    std::less<const Package*> less;
    return less(a.first, b.first) || (a.first == b.first && less(a.second, b.second));
}

// The key a provide is grouped and found by: its interned name, or the
// interned directory and base name of a file.
GroupKey provide_key(const Dependency* d) {
    // A file's key has two parts and a name's has nullptr as its second. The parts are addresses
    // of interned strings, so equal texts have equal keys without comparing characters.
    if (d->isFile()) {
        const auto* f = static_cast<const DependencyFile*>(d);
        return GroupKey{f->getDir(), f->getBase()};
    }
    return GroupKey{static_cast<const DependencyLogical*>(d)->getInternedName(), nullptr};
}

// Packages live until the process ends: repositories list them without
// owning them, and one package may be listed by two repositories. The ones
// a repository makes itself stay referenced here for the life of the
// process, so that nothing (a leak checker included) takes them for lost.
void retain(const Package* package) {
    static std::mutex guard;
    // Allocated on the heap and not deleted, so no static destructor takes the list away at exit
    // and the packages stay reachable through it. The mutex is there because the list is shared by
    // all repositories of the process.
    static std::vector<const Package*>* kept = new std::vector<const Package*>();
    std::lock_guard<std::mutex> lock(guard);
    kept->push_back(package);
}

}  // namespace

// Tells the dummies made by makeRemover() from those made by addRequirerFor(): both are T_DUMMY,
// but a requirer is given a requirement and no obsoletes. A null package gives false.
bool isRemoverPackage(const Package* package) {
    return package && package->getType() == Package::T_DUMMY && !package->getObsoletes().empty();
}

// ---------------------------------------------------------------- Relation

void Repository::Relation::clear() {
    // Swapping with an empty temporary gives the memory back at once, where clear() would keep the
    // vector's capacity.
    relation_t().swap(forward);
    relation_t().swap(backward);
    relation_t().swap(pairs);
}

// Makes three sorted views of one list. Found as (A,x), (B,x), (A,w), with A before B in address
// order, forward becomes (A,x), (A,w), (B,x), and backward holds x with A then B, and w with A.
// Nothing is merged here, so the callers pass each pair once.
void Repository::Relation::assign(const relation_t& found) {
    forward = found;
    std::stable_sort(forward.begin(), forward.end(), by_first);
    backward.clear();
    backward.reserve(found.size());
    for (const package_pair_t& p : found) backward.emplace_back(p.second, p.first);
    std::stable_sort(backward.begin(), backward.end(), by_first);
    pairs = found;
    std::sort(pairs.begin(), pairs.end(), by_pair);
}

bool Repository::Relation::contains(const Package* from, const Package* to) const {
    return std::binary_search(pairs.begin(), pairs.end(), package_pair_t(from, to), by_pair);
}

// Inserts one pair into all three arrays at its sorted place, so the relation stays searchable
// without a new assign(). Returns false and changes nothing if the pair is already there. Each
// insertion shifts the elements behind it, which suits a few pairs and not a bulk load.
bool Repository::Relation::add(const Package* from, const Package* to) {
    const package_pair_t pair(from, to);
    auto at = std::lower_bound(pairs.begin(), pairs.end(), pair, by_pair);
    if (at != pairs.end() && *at == pair) return false;
    pairs.insert(at, pair);
    // Last among the pairs of its key: a key's pairs keep the order added.
    forward.insert(std::upper_bound(forward.begin(), forward.end(), pair, by_first), pair);
    const package_pair_t back(to, from);
    backward.insert(std::upper_bound(backward.begin(), backward.end(), back, by_first), back);
    return true;
}

// The relation must be sorted by by_first. The nullptr partner in the probe plays no part, since
// by_first looks at the key only. A package without pairs gives an empty range.
Repository::relation_range_t Repository::rangeOf(const relation_t& relation, const Package* package) {
    return std::equal_range(relation.begin(), relation.end(), package_pair_t(package, nullptr), by_first);
}

// ---------------------------------------------------------------- Repository

namespace {
// A load this large (a distribution's index, a big installed set) has the
// heap grow on huge pages (common/base/HugeHeap.h); small ones leave the
// process's allocator as it is.
const std::size_t kLargeLoadBytes = std::size_t(1) << 20;
// The byte limit serves where a file's size is known before reading; the package limit catches
// loads whose records just keep coming, as from a stream.
const std::size_t kLargeLoadPackages = 2048;
}  // namespace

// All caches start dirty, so the first query builds what it needs even if nothing was ever added.
Repository::Repository()
    : requiresDirty(true),
      conflictsDirty(true),
      obsoletesDirty(true),
      namesDirty(true),
      providesDirty(true),
      filesDirty(true) {}

Repository::~Repository() = default;

// The files index is not marked here: rebuildProvides() marks it, and findProviders() runs that
// first whenever the provides are dirty.
void Repository::markAllDirty() {
    namesDirty = providesDirty = requiresDirty = obsoletesDirty = conflictsDirty = true;
}

// The list and the set of listed packages must change together; addPackage() relies on the set to
// refuse a package that is already in the list. Marking caches dirty is left to the caller.
void Repository::appendPackage(Package* package) {
    pkgList.push_back(package);
    listed.insert(package);
}

void Repository::addFromCache(FILE* file, Package::type_t type, dups_mode_t dups, const Source* source) {
    addFromCache(file, type, dups, source, nullptr);
}

void Repository::addFromCache(FILE* file, Package::type_t type, dups_mode_t dups, const Source* source,
                              Package::CacheRecordSink* sink) {
    int lineCounter = 0;
    // The source of records for addRecords(): it skips white space between records, puts the first
    // other character back for the parser, and ends the load with nullptr at end of file.
    // lineCounter lives outside the lambda so that it runs on across records.
    addRecords(
        [file, sink, &lineCounter]() -> Package* {
            for (;;) {
                int c = std::fgetc(file);
                if (c == EOF) return nullptr;
                Progress::checkStop();
                if (std::isspace(c)) continue;
                std::ungetc(c, file);
                return Package::createFromCache(file, lineCounter, sink);
            }
        },
        type, dups, source);
}

// Loads a cache file from its binary image if there is a usable one, and otherwise from its text.
// READ means the image was used, WRITTEN that the text was parsed and a new image stored, TEXT
// that the text was parsed and no image kept. Problems with the image are logged and do not stop
// the load: the text remains the fallback.
pkgimage::Outcome Repository::addFromCacheFile(const std::string& path, Package::type_t type, dups_mode_t dups,
                                               const Source* source, const std::string& imageDir) {
    const StdioFile file(path, "r");
    pkgimage::SourceId id;
    std::string why;
    // Identified through the open descriptor and not the path, so the id belongs to the very file
    // that is read below, even if another file is put under that name meanwhile.
    const bool known = pkgimage::sourceId(fileno(file.stream()), id);
    if (known && id.size >= kLargeLoadBytes) hugeheap::prepare();
    // An image needs all three: a directory was asked for, the file could be identified, and the
    // directory passes the check. The checks run left to right, so the directory is not looked at
    // when the first two fail.
    const bool useImage = !imageDir.empty() && known && pkgimage::usableDirectory(imageDir, &why);
    if (!imageDir.empty() && !useImage) Log(1) << "package image of " << path << " not used: " << why;
    const std::string image = useImage ? pkgimage::imagePath(imageDir, path) : std::string();
    if (useImage) {
        std::vector<Package*> made;
        if (pkgimage::read(image, path, id, made, &why)) {
            // Owned here until handed over one by one: a cancel between two
            // frees the packages not yet taken.
            std::vector<std::unique_ptr<Package>> owned(made.begin(), made.end());
            std::size_t next = 0;
            // Each package is released from its owner just as addRecords() takes it. The check for
            // a stop comes before the release, so a package is at no moment without an owner
            // there.
            addRecords([&owned, &next]() -> Package* {
                Progress::checkStop();
                return next < owned.size() ? owned[next++].release() : nullptr;
            }, type, dups, source);
            return pkgimage::Outcome::READ;
        }
        Log(1) << "package image " << image << " of " << path << " not read: " << why;
    }
    if (!useImage) {
        addFromCache(file.stream(), type, dups, source, nullptr);
        return pkgimage::Outcome::TEXT;
    }
    pkgimage::Writer writer;
    // The writer gets the records as the text is parsed, so one pass over the file both fills the
    // repository and prepares the image. The packages are in the repository from here on, whatever
    // becomes of the image.
    addFromCache(file.stream(), type, dups, source, &writer);
    // A file that changed while it was read is not kept as an image of it.
    pkgimage::SourceId after;
    if (!pkgimage::sourceId(fileno(file.stream()), after) || std::memcmp(&after, &id, sizeof id) != 0) {
        Log(1) << "package image of " << path << " not written: the file changed while it was read";
        return pkgimage::Outcome::TEXT;
    }
    if (!writer.commit(image, path, id, &why)) {
        Log(1) << "package image of " << path << " not written: " << why;
        return pkgimage::Outcome::TEXT;
    }
    return pkgimage::Outcome::WRITTEN;
}

// The common end of every bulk load: takes packages from next() until it returns nullptr, and owns
// each from then on. DUPS_ADD lists all of them unchecked. Otherwise a package with the same name,
// version and arch as a known one is a duplicate: DUPS_KEEP deletes the new one, the other modes
// let it replace the known one, DUPS_SAME_SOURCE only if both have the same source. Ignore
// patterns are not applied here.
void Repository::addRecords(const std::function<Package*()>& next, Package::type_t type, dups_mode_t dups,
                            const Source* source) {
    // Duplicates are looked for among the packages known before this call:
    // the names cache is built once here and not updated while reading.
    std::unordered_map<const Package*, std::size_t> position;
    if (dups != DUPS_ADD) {
        rebuildNames();
        position.reserve(pkgList.size());
        // The indexes stay right during the load, because the list only grows at its end or has a
        // slot overwritten in place.
        for (std::size_t i = 0; i < pkgList.size(); ++i) position.emplace(pkgList[i], i);
    }
    for (std::size_t count = 1;; ++count) {
        // Counting starts at 1, so the heap is prepared just before the 2048th record is read, and
        // advised before the 256th, the 512th and so on. Small loads reach neither.
        if (count == kLargeLoadPackages) hugeheap::prepare();
        if (count % 256 == 0) hugeheap::advise();
        Package* pkg = next();
        if (!pkg) break;
        pkg->setType(type);
        pkg->setSource(source);
        if (dups == DUPS_ADD) {
            retain(pkg);
            appendPackage(pkg);
            continue;
        }
        bool taken = false;
        names_range_t range = names.find(GroupKey{pkg->getName(), nullptr});
        for (auto it = range.first; it != range.second && !taken; ++it) {
            Package* known = it->second;
            if (!(known->getVersion() == pkg->getVersion())) continue;
            if (std::strcmp(known->getArch(), pkg->getArch()) != 0) continue;
            if (dups == DUPS_KEEP) {
                // The new package has not been retained or listed yet, so this function is still
                // its one owner and may delete it.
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
            // The slot may no longer hold the known package: if two records replace the same one,
            // the second finds the first's package here. That is why the slot's present content,
            // and not known, is taken out of the set.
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
    // Also needed for the names cache built above, which lacks the packages this load brought in.
    markAllDirty();
}

// Returns false, leaving the package as it was, if its file name matches an ignore pattern or it
// is already listed. The repository does not take ownership here: the package is not retained, so
// it must outlive its place in the list.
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
    if (listed.contains(package)) return false;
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
    // The set is updated inside the predicate, because after remove_if the tail of the list no
    // longer reliably holds the removed pointers.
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
    names.build(pkgList.size(), [this](const std::function<void(const GroupKey&, const named_package_t&)>& take) {
        for (Package* p : pkgList) take(GroupKey{p->getName(), nullptr}, named_package_t(p->getName(), p));
    });
    namesDirty = false;
}

// The name must be an interned pointer, such as getName() returns. A private copy of the same text
// has another address and would find nothing.
Repository::names_range_t Repository::equalRangeByName(const char* name) {
    if (namesDirty) rebuildNames();
    return names.find(GroupKey{name, nullptr});
}

// One pass over the packages of that name, keeping the highest version among those accepted. The
// comparison is strict, so of two equal versions the first in the range wins. Returns nullptr if
// none is accepted.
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

// Returns the first package with this name, version and arch. The name is matched by its interned
// address, the arch by its text.
Package* Repository::findExact(const char* name, const Version& version, const std::string& arch) {
    names_range_t range = equalRangeByName(name);
    for (auto it = range.first; it != range.second; ++it) {
        Package* p = it->second;
        if (p->getVersion() == version && arch == p->getArch()) return p;
    }
    return nullptr;
}

// Returns the newest package above this version, not the next one up: with 1, 2 and 3 listed,
// asking for 1 gives 3. Nullptr means nothing newer is listed.
Package* Repository::findNewerThan(const Package* package) {
    const Version& v = package->getVersion();
    return newestByName(package->getName(), [&v](const Package* p) { return p->getVersion() > v; });
}

// ---------------------------------------------------------------- provides

void Repository::rebuildProvides() {
    Log(2) << "Regenerate packages provides cache.";
    // Both flags are set before the work starts, so a stop in the middle leaves the caches marked
    // stale and the next query starts over. The files index depends on the same package list and
    // so goes stale with the provides.
    providesDirty = true;  // until the rebuild completes
    filesDirty = true;
    std::size_t count = 0;
    // This counts file provides too, though the loop below leaves them out, so it is an upper
    // bound for the index and not its exact size.
    for (const Package* p : pkgList) count += p->getLoadedProvides().size();
    provides.build(count, [this](const std::function<void(const GroupKey&, const DependencyPtr&)>& take) {
        for (const Package* p : pkgList) {
            Progress::checkStop();
            for (const DependencyPtr& d : p->getLoadedProvides())
                if (!d->isFile()) take(provide_key(d.get()), d);
        }
    });
    providesDirty = false;
}

// Stores for each file just its owner and its position in the owner's fileViews(), and no
// dependency object; findProviders() makes those for the paths that are asked about. The made
// objects are dropped first, since they are filed by positions in the index that is about to be
// replaced.
void Repository::rebuildFiles() {
    filesMade.clear();
    std::size_t count = 0;
    for (const Package* p : pkgList) count += p->providesCount();
    std::vector<Package::FileView> views;
    files.build(count, [this, &views](const std::function<void(const GroupKey&, const FileRef&)>& take) {
        for (const Package* p : pkgList) {
            Progress::checkStop();
            views.clear();
            p->fileViews(views);
            for (std::size_t i = 0; i < views.size(); ++i)
                take(GroupKey{views[i].dir, views[i].base}, FileRef{p, static_cast<std::uint32_t>(i)});
        }
    });
    filesDirty = false;
}

// Finds what shares the dependency's key; versions are not looked at, so callers still have to run
// matches() on each result. The provides check has to come first even for a file, because
// rebuildProvides() is what marks the files index stale.
Repository::provides_range_t Repository::findProviders(const DependencyPtr& dependency) {
    if (providesDirty) rebuildProvides();
    if (!dependency->isFile()) return provides.find(provide_key(dependency.get()));
    if (filesDirty) rebuildFiles();
    GroupedIndex<FileRef>::range_t refs = files.find(provide_key(dependency.get()));
    // The group's offset in the index serves as its key, so a path asked for again gets the
    // objects already made. The returned range points into this vector and ends with the next
    // rebuildFiles().
    std::vector<DependencyPtr>& made = filesMade[static_cast<std::size_t>(refs.first - files.begin())];
    if (made.empty()) {
        for (auto it = refs.first; it != refs.second; ++it) {
            DependencyPtr d = it->owner->fileProvide(it->ordinal);
            if (d) made.push_back(d);
        }
    }
    return provides_range_t(made.begin(), made.end());
}

// Compares the versions of the providing packages, not the version given in the provide itself. On
// a tie the first provider found stays; nullptr means nobody provides the name.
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
    // Links each requirement to the provides that satisfy it and builds the requires relation from
    // those links. It changes the packages too: old resolvers are cleared and requirements a
    // package meets itself are removed. Only forward and backward are filled; pairs stays empty,
    // so contains() has nothing to search in this relation.
    hugeheap::advise();
    Log(3) << "Resolve requires dependencies in repository.";
    requiresRel.clear();
    requiresDirty = true;  // until the pass completes
    std::vector<const DependencyPtr*> candidates;  // into the provides cache, unchanged while this runs
    // (requirer, master) in the order found, a requirer's links side by
    // side; the two arrays are made from it at the end.
    relation_t links;
    std::size_t requirements = 0;
    for (const Package* p : pkgList) requirements += p->getRequires().size();
    // Room for one link per requirement and an eighth more for those with several providers: 8000
    // requirements reserve 9000 links. More than that still fits, at the price of a reallocation.
    links.reserve(requirements + requirements / 8);
    // Each requirer's links: where they start in links.
    std::vector<std::pair<const Package*, std::size_t>> requirers;
    for (Package* p : pkgList) {
        Progress::checkStop();
        const std::size_t first = links.size();
        for (std::size_t i = 0; i < p->getRequires().size();) {
            Dependency* r = p->getRequires()[i].get();
            r->clearResolvers();
            candidates.clear();
            bool removed = false;
            provides_range_t range = findProviders(p->getRequires()[i]);
            for (auto it = range.first; it != range.second; ++it) {
                const DependencyPtr& q = *it;
                if (!r->matches(q.get())) continue;
                const Package* master = q->getMaster();
                if (master == p) {
                    // A package that provides what it requires needs nothing.
                    p->removeRequire(i);
                    removed = true;
                    candidates.clear();
                    break;
                }
                // Names are interned, so comparing the pointers compares the names.
                if (master->getName() == p->getName()) continue;  // another version of itself
                candidates.push_back(&q);
            }
            // The index is not advanced: after the removal the next requirement sits at this
            // position.
            if (removed) continue;
            if (candidates.empty()) {
                const std::string text = r->toString();
                if (!isIgnoredRequirement(text)) {
                    Log(1) << "Warning: unresolved requires '" << text << "' from " << p;
                    // An installed package's gap is only logged; for other packages it is also
                    // recorded as unresolved.
                    if (p->getType() != Package::T_SYSTEM) unresolved.emplace(p, p->getRequires()[i]);
                }
            }
            r->reserveResolvers(candidates.size());
            for (const DependencyPtr* q : candidates) {
                r->addResolver(*q);
                links.emplace_back(p, (*q)->getMaster());
            }
            // Reached only when the requirement was kept, resolved or not.
            ++i;
        }
        if (links.size() > first) requirers.emplace_back(p, first);
    }
    // Forward: the requirers' groups in key order, each as found: no sort
    // of the links themselves, and no buffer beside them.
    std::sort(requirers.begin(), requirers.end(),
              [](const std::pair<const Package*, std::size_t>& a, const std::pair<const Package*, std::size_t>& b) {
                  return std::less<const Package*>()(a.first, b.first);
              });
    requiresRel.forward.reserve(links.size());
    for (const auto& group : requirers) {
        std::size_t k = group.second;
        while (k < links.size() && links[k].first == group.first) requiresRel.forward.push_back(links[k++]);
    }
    // Backward: each (master, requirer) pair once, a master's requirers in
    // the order found, its repeats side by side after the stable sort.
    for (package_pair_t& l : links) std::swap(l.first, l.second);
    std::stable_sort(links.begin(), links.end(), by_first);
    links.erase(std::unique(links.begin(), links.end()), links.end());
    links.shrink_to_fit();
    requiresRel.backward.swap(links);
    requiresDirty = false;
}

Repository::relation_range_t Repository::getRequirersOf(const Package* package) {
    if (requiresDirty) resolve();
    return rangeOf(requiresRel.backward, package);
}

Repository::relation_range_t Repository::getRequiredPackages(const Package* package) {
    if (requiresDirty) resolve();
    return rangeOf(requiresRel.forward, package);
}

// ---------------------------------------------------------------- obsoletes

void Repository::obsoletedOf(const Package* package, std::vector<const Package*>& out) {
    // The vector is emptied and refilled, so a caller can reuse one buffer for many packages. A
    // package hit by several obsoletes is listed once, at its first match.
    out.clear();
    for (const DependencyPtr& x : package->getObsoletes()) {
        provides_range_t range = findProviders(x);
        for (auto it = range.first; it != range.second; ++it) {
            if (!x->matches(*it)) continue;
            const Package* m = (*it)->getMaster();
            if (m->getName() == package->getName()) continue;  // never its own name
            if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
        }
    }
}

void Repository::rebuildObsoletes() {
    Log(2) << "(regen obsoletes cache) ";
    obsoletesRel.clear();
    obsoletesDirty = true;  // until the rebuild completes
    relation_t found;
    std::vector<const Package*> gone;
    // The vector gone is reused for each package, and obsoletedOf() has already removed repeats,
    // so the pairs reach assign() without duplicates.
    for (Package* p : pkgList) {
        Progress::checkStop();
        obsoletedOf(p, gone);
        for (const Package* m : gone) found.emplace_back(p, m);
    }
    obsoletesRel.assign(found);
    obsoletesDirty = false;
}

Repository::relation_range_t Repository::getObsoletedBy(const Package* package) {
    if (obsoletesDirty) rebuildObsoletes();
    return rangeOf(obsoletesRel.forward, package);
}

Repository::relation_range_t Repository::getObsoletersOf(const Package* package) {
    if (obsoletesDirty) rebuildObsoletes();
    return rangeOf(obsoletesRel.backward, package);
}

// First means first in the package list as it stood at the rebuild, not newest: assign() keeps the
// order in which the pairs were found.
const Package* Repository::getFirstObsoleter(const Package* package) {
    relation_range_t r = getObsoletersOf(package);
    return r.first == r.second ? nullptr : r.first->second;
}

// ---------------------------------------------------------------- conflicts

namespace {

bool same_contents(const Package::FileView& a, const Package::FileView& b) {
    // As the provides' getMd5OrLink() texts compare: the digest's digits,
    // else the link text.
    if (a.link != b.link) return false;
    // Digests are 16 raw bytes, so memcmp compares them whole. With no digest on either side the
    // equal links decide; with a digest on one side only, its hex text is held against the other's
    // link text.
    if (a.md5 && b.md5) return std::memcmp(a.md5, b.md5, 16) == 0;
    if (!a.md5 && !b.md5) return true;
    return md5ToHex(a.md5 ? a.md5 : b.md5) == (a.md5 ? b.link : a.link);
}

}  // namespace

// Works in two passes to keep the index small: the first marks which file provides share a path,
// the second stores only those. Most of the memory is needed in the first pass, and its block
// frees the sorted list before the index is built.
void Repository::sharedFiles(GroupedIndex<Package::FileView>& shared) {
    // Every file provide's path in list order, then sorted: a path's run
    // tells whether it is shipped twice, and not only as a directory.
    struct Item {
        GroupKey key;
        std::uint32_t seq;
        bool directory;
    };
    std::vector<bool> wanted;
    {
        std::vector<Item> all;
        std::vector<Package::FileView> views;
        for (const Package* p : pkgList) {
            Progress::checkStop();
            views.clear();
            p->fileViews(views);
            for (const Package::FileView& v : views)
                all.push_back(Item{GroupKey{v.dir, v.base}, static_cast<std::uint32_t>(all.size()),
                                   DependencyFile::isDirectoryMode(v.mode)});
        }
        std::less<const void*> less;
        // Sorting brings equal paths side by side; seq breaks ties, so the order within a run does
        // not depend on the sort.
        std::sort(all.begin(), all.end(), [&less](const Item& x, const Item& y) {
            if (x.key.a != y.key.a) return less(x.key.a, y.key.a);
            if (x.key.b != y.key.b) return less(x.key.b, y.key.b);
            return x.seq < y.seq;
        });
        wanted.assign(all.size(), false);
        // Provides 2 and 7 with the same path form a run of two: both are marked if at least one
        // is not a directory. A run of one, or one made of directories alone, cannot give a file
        // conflict and is left out.
        for (std::size_t i = 0, j; i < all.size(); i = j) {
            bool file = false;
            for (j = i; j < all.size() && all[j].key == all[i].key; ++j) file = file || !all[j].directory;
            if (j - i < 2 || !file) continue;
            for (std::size_t k = i; k < j; ++k) wanted[all[k].seq] = true;
        }
    }
    std::vector<Package::FileView> views;
    shared.build(0, [this, &views, &wanted](const std::function<void(const GroupKey&, const Package::FileView&)>& take) {
        // Numbers the provides again in the order of the first pass, so wanted[seq] speaks of the
        // same provide. It starts inside the lambda and so begins at 0 on every run. The number
        // must advance for unwanted provides too.
        std::size_t seq = 0;
        for (const Package* p : pkgList) {
            views.clear();
            p->fileViews(views);
            for (const Package::FileView& v : views)
                if (wanted[seq++]) take(GroupKey{v.dir, v.base}, v);
        }
    });
}

// Appends the conflicts of p, first the declared ones and then those over files. The map seen is
// carried from package to package without being cleared; views is only a buffer to reuse.
void Repository::addConflictsOf(const Package* p, relation_t& found,
                                std::unordered_map<const Package*, const Package*>& seen,
                                const GroupedIndex<Package::FileView>& shared, std::vector<Package::FileView>& views) {
    // Every pair of p is found while p is visited, so "p took m already"
    // is the partner's last taker being p.
    auto take = [&](const Package* m) {
        // A package met for the first time gets a null entry, which differs from p, so the pair is
        // taken.
        const Package*& last = seen[m];
        if (last == p) return;
        last = p;
        found.emplace_back(p, m);
    };
    // Declared conflicts: any match, the package's own name included.
    for (const DependencyPtr& x : p->getConflicts()) {
        provides_range_t range = findProviders(x);
        for (auto it = range.first; it != range.second; ++it) {
            if (x->matches(*it)) take((*it)->getMaster());
        }
    }
    // Files: another package shipping the same path with other contents.
    // A path no other provide ships can only meet p's own provide.
    views.clear();
    p->fileViews(views);
    for (const Package::FileView& f : views) {
        // Only p's own entry is tested; the other package may have a directory at the path where p
        // has a file.
        if (DependencyFile::isDirectoryMode(f.mode)) continue;
        GroupedIndex<Package::FileView>::range_t range = shared.find(GroupKey{f.dir, f.base});
        for (auto it = range.first; it != range.second; ++it) {
            const Package* m = it->master;
            if (m->getName() == p->getName()) {
                // Two packages of one name are compared by their files only if both arch and
                // version differ.
                if (std::strcmp(m->getArch(), p->getArch()) == 0) continue;  // itself, or its other versions
                if (m->getVersion() == p->getVersion()) continue;  // the same version for another arch
            }
            auto known = seen.find(m);
            // Once p is paired with m, further shared paths add nothing: with 500 differing files
            // in common, one warning is logged and 499 comparisons are saved. find() is used so
            // that a mere look adds no entry to the map.
            if (known != seen.end() && known->second == p) continue;
            if (same_contents(f, *it)) continue;
            Log(3) << "Warning: packages conflict by files detected: package " << p << "\n  conflict with package "
                   << m << "\n  both have file " << f.dir << f.base << " with different md5 sum.";
            take(m);
        }
    }
}

void Repository::rebuildConflicts() {
    Log(2) << "(regen conflicts cache) ";
    conflictsRel.clear();
    conflictsDirty = true;  // until the rebuild completes
    relation_t found;
    std::unordered_map<const Package*, const Package*> seen;
    GroupedIndex<Package::FileView> shared;
    // Built once for the whole rebuild, so each package's files are looked up in one index and not
    // compared with every other package.
    sharedFiles(shared);
    std::vector<Package::FileView> views;
    for (Package* p : pkgList) {
        Progress::checkStop();
        addConflictsOf(p, found, seen, shared, views);
    }
    conflictsRel.assign(found);
    conflictsDirty = false;
}

Repository::relation_range_t Repository::getConflictsOf(const Package* package) {
    if (conflictsDirty) rebuildConflicts();
    return rangeOf(conflictsRel.forward, package);
}

Repository::relation_range_t Repository::getConflictersOf(const Package* package) {
    if (conflictsDirty) rebuildConflicts();
    return rangeOf(conflictsRel.backward, package);
}

// Asks in one direction only: whether package was found to conflict with other. A conflict
// declared by other alone is found with the arguments swapped.
bool Repository::isConflicting(const Package* package, const Package* other) {
    if (conflictsDirty) rebuildConflicts();
    return conflictsRel.contains(package, other);
}

// ---------------------------------------------------------------- sources

void Repository::getBriefInfo() {
    Log(1) << "repository: Get brief packages info for all sources";
    // A copy is walked, so the loop stays valid even if a source changes the set of sources while
    // it loads.
    const std::set<Source*> all = sources;
    for (Source* s : all) s->getBrief();
}

void Repository::getFullInfo() {
    Log(1) << "repository: Get full packages info for all sources";
    const std::set<Source*> all = sources;
    for (Source* s : all) s->getFull();
}

// The first rpm or deb system source in the set answers, even if its answer is empty; sources
// after it are not asked. Without such a source the result is an empty string.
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
        // The same test as in the loop below, so the announced total equals the number of steps
        // taken.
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
        // Reported after the download returns, while the step above announces it beforehand. The
        // progress object is optional.
        if (progress) progress->set_progress(1, p->getName());
    }
}

// ---------------------------------------------------------------- dummies

Package* Repository::addRemoverFor(const std::string& name) {
    // One remover per name: a repeated call returns the first one and adds nothing to the list.
    auto known = removers.find(name);
    if (known != removers.end()) return known->second;
    Package* remover = makeRemover(name);
    appendPackage(remover);
    // Into the obsoletes relation at once, dirty or not: a later rebuild
    // finds the remover in the list again.
    std::vector<const Package*> gone;
    obsoletedOf(remover, gone);
    for (const Package* m : gone) obsoletesRel.add(remover, m);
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
    // The newest version is looked up only on request. If foo is listed with newest version 2.1,
    // the requirement reads "foo = 2.1"; if foo is not listed, it falls back to plain "foo".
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

// Writes one line per listed package to a new temporary file and returns its path, or an empty
// string if the file cannot be made or opened.
std::string Repository::dumpStat(const std::string& tag) {
    Log(3) << "debug: Repository::dumpStat " << tag;
    std::string safeTag = tag;
    for (char& c : safeTag) {
        // The tag becomes part of a file name: a slash would point into another directory and a
        // zero byte would cut the name short. The tag "a/b" turns into "a_b".
        if (c == '/' || c == '\0') c = '_';
    }
    const std::string dir = fileops::temp_directory();
    std::string path = dir + "rezuz3_package_names_" + safeTag + "XXXXXX";
    // mkostemp writes the chosen characters over the XXXXXX in place, so it needs a modifiable,
    // zero-terminated buffer; the real path is read back from it at the end.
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
    // Closes the descriptor as well, which belongs to the stream since fdopen succeeded.
    std::fclose(f);
    return std::string(name.data());
}

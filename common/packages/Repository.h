#pragma once
// The store of every package a run knows of: installed packages, packages of
// the loaded builds and update repositories, extension packages and the
// dummies that express removals. Package sources register with it and fill
// it; lookups and the relations derived from the dependency lists (who
// provides a requirement, who obsoletes or conflicts with whom) are kept in
// caches that are rebuilt lazily, wholly, when a lookup finds them dirty.
//
// The repository owns neither packages nor sources. Packages are never
// destroyed while the process runs; one package may be listed by two
// repositories. A repository is copyable member-wise (the copy refers to the
// same packages), which the resolver's trial runs rely on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/packages/Dependency.h"
#include "common/packages/GroupedIndex.h"
#include "common/packages/Package.h"
#include "common/packages/PkgImage.h"
#include "common/base/PointerSet.h"
#include "common/base/Regexp.h"

class Source;
class PackagesProgress;

// A list of packages that belong to some repository.
typedef std::vector<const Package*> cpkgs_t;

// A dummy remover: type 'd' with an obsoletes entry naming what it removes.
bool isRemoverPackage(const Package* package);

class Repository {
public:
    // What addFromCache does with a record whose name, version and arch are
    // those of a package known before the call.
    typedef int dups_mode_t;
    enum {
        DUPS_ADD = 0,          // no check: every record is added
        DUPS_KEEP = 1,         // keep the known package, drop the record
        DUPS_SAME_SOURCE = 2,  // replace it when it came from the same source
        DUPS_REPLACE = 3,      // replace it (any other value does the same)
    };

    typedef std::vector<Package*> pkglist_t;
    // All packages by interned name: a range's `second`s are the packages.
    typedef std::pair<const char*, Package*> named_package_t;
    typedef GroupedIndex<named_package_t> names_t;
    typedef names_t::range_t names_range_t;
    // Every provide of every listed package; one range holds the provides
    // of one name (of one path for files).
    typedef GroupedIndex<DependencyPtr> provides_t;
    typedef provides_t::range_t provides_range_t;
    // A relation's pairs, sorted by their first package; the pairs of one
    // package keep the order in which they were found.
    typedef std::pair<const Package*, const Package*> package_pair_t;
    typedef std::vector<package_pair_t> relation_t;
    typedef std::pair<relation_t::const_iterator, relation_t::const_iterator> relation_range_t;
    typedef std::map<const Package*, DependencyPtr> unresolved_t;

    Repository();
    ~Repository();
    Repository(const Repository&) = default;
    Repository& operator=(const Repository&) = default;

    // ---- filling and emptying

    // Reads cache records to the end of the stream; every new package gets
    // the type and the source.
    void addFromCache(FILE* file, Package::type_t type, dups_mode_t dups, const Source* source);
    // The same, each record told to the sink as it is read.
    void addFromCache(FILE* file, Package::type_t type, dups_mode_t dups, const Source* source,
                      Package::CacheRecordSink* sink);
    // The records of a file, through its package image in imageDir when
    // one made by this program for the file as it is now is there (else
    // from the text, writing the image for the next run); an empty
    // imageDir reads the text alone. Raises as addFromCache does, and when
    // the file cannot be opened.
    pkgimage::Outcome addFromCacheFile(const std::string& path, Package::type_t type, dups_mode_t dups,
                                       const Source* source, const std::string& imageDir);
    // False when the file name matches an ignore pattern or the package is
    // listed already; otherwise the package is appended with that source.
    bool addPackage(Package* package, const Source* source);
    // Packages whose file name matches one of these are refused by addPackage.
    void addIgnorePattern(const std::string& pattern);
    // Keeps only the installed packages ('s').
    void removeNonSystemPackages();
    // Drops every package of type 'z'; no cache is marked dirty.
    void removeReplacedPackages();

    const pkglist_t& getPackages() const { return pkgList; }
    std::size_t size() const { return pkgList.size(); }

    // ---- lookups by name (interned pointers for the const char* forms)

    names_range_t equalRangeByName(const char* name);
    // The newest installed package of that name, or null.
    Package* findInstalled(const char* name);
    // The newest package of any type, or null.
    Package* findNewest(const std::string& name);
    // The newest package the predicate accepts, or null.
    Package* findBest(const std::string& name, const Package::Predicate& accept);
    // A package with that name, an equal version and that arch, or null.
    Package* findExact(const char* name, const Version& version, const std::string& arch);
    // The newest package of the same name newer than the given one, or null.
    Package* findNewerThan(const Package* package);

    // ---- provides and relations

    // The provides with the dependency's name (path), whatever their
    // versions; callers filter them with matches().
    provides_range_t findProviders(const DependencyPtr& dependency);
    // The newest master of a provide whose name is exactly the text.
    const Package* findNewestProvider(const std::string& name);

    // Links every requirement to its providers; always runs.
    void resolve();
    relation_range_t getRequirersOf(const Package* package);
    relation_range_t getRequiredPackages(const Package* package);
    relation_range_t getObsoletedBy(const Package* package);
    relation_range_t getObsoletersOf(const Package* package);
    const Package* getFirstObsoleter(const Package* package);
    relation_range_t getConflictsOf(const Package* package);
    relation_range_t getConflictersOf(const Package* package);
    bool isConflicting(const Package* package, const Package* other);

    // Packages (not installed ones) with a requirement that nothing
    // provides, with the first such requirement. Never emptied.
    const unresolved_t& getUnresolved() const { return unresolved; }

    // ---- sources

    const std::set<Source*>& getSources() const { return sources; }
    void getBriefInfo();
    void getFullInfo();
    // The installed version as the first system source (rpm or dpkg) tells
    // it; "" when there is none or the package is not installed.
    std::string getPkgVersionFromSystemDirectly(const std::string& name);
    // Fetches every package of the list whose source is remote.
    void downloadPackages(const cpkgs_t& packages, PackagesProgress* progress);

    // ---- dummies and debugging

    // The one remover for the name, made on first request.
    Package* addRemoverFor(const std::string& name);
    // The remover made for the name before, or null.
    Package* findRemover(const std::string& name) const;
    // A new remover record for the name, kept for the life of the process
    // but listed nowhere (trial resolutions keep theirs apart).
    static Package* makeRemover(const std::string& name);
    // A new package that requires the name (with versioned: "= " the newest
    // known version of it), standing for a component's need.
    Package* addRequirerFor(const std::string& component, const std::string& name, bool versioned);
    // Writes the package list to a new file in the temporary directory;
    // returns its path ("" when it could not be made).
    std::string dumpStat(const std::string& tag);

    // Dirtiness of the five caches (for tests and diagnostics).
    bool isNamesDirty() const { return namesDirty; }
    bool isProvidesDirty() const { return providesDirty; }
    bool isRequiresDirty() const { return requiresDirty; }
    bool isObsoletesDirty() const { return obsoletesDirty; }
    bool isConflictsDirty() const { return conflictsDirty; }

private:
    friend class Source;
    void registerSource(Source* source) { sources.insert(source); }
    void unregisterSource(Source* source) { sources.erase(source); }

    // One relation: the forward and backward arrays hold the same pairs in
    // reverse. Flat arrays, not trees: a Debian index links some 300,000
    // requirements, and a node per pair took more memory than the packages.
    struct Relation {
        relation_t forward;
        relation_t backward;
        relation_t pairs;  // the forward pairs sorted whole, for membership (not for requires)
        void clear();
        // The pairs, each once, in the order found, become the relation.
        void assign(const relation_t& found);
        bool contains(const Package* from, const Package* to) const;
        // Adds (from, to) forward and (to, from) backward unless present.
        bool add(const Package* from, const Package* to);
    };
    static relation_range_t rangeOf(const relation_t& relation, const Package* package);

    void markAllDirty();
    void appendPackage(Package* package);
    // Adds the packages `next` gives until it gives null, as addFromCache
    // describes.
    void addRecords(const std::function<Package*()>& next, Package::type_t type, dups_mode_t dups,
                    const Source* source);
    void rebuildNames();
    void rebuildProvides();
    void rebuildObsoletes();
    void rebuildConflicts();
    // The masters of the provides the package's obsoletes entries match,
    // its own name excepted, each once, in the order found.
    void obsoletedOf(const Package* package, std::vector<const Package*>& out);
    // Appends the package's conflicts, declared and by files, to found;
    // seen remembers, per partner, the last package that took it; shared
    // holds the paths that more than one provide ships.
    void addConflictsOf(const Package* package, relation_t& found,
                        std::unordered_map<const Package*, const Package*>& seen,
                        const GroupedIndex<Package::FileView>& shared, std::vector<Package::FileView>& views);
    // The file provides of every path that more than one provide ships,
    // one of them not a directory: the ones a file conflict can involve.
    void sharedFiles(GroupedIndex<Package::FileView>& shared);
    void rebuildFiles();
    template <class Accept>
    Package* newestByName(const char* name, Accept accept);

    pkglist_t pkgList;
    PointerSet listed;  // the members of pkgList
    std::vector<Regexp> ignorePatterns;
    unresolved_t unresolved;
    std::set<Source*> sources;
    std::map<std::string, Package*> removers;

    // Requires: the forward array may hold a pair more than once (a package
    // with two requirements satisfied by one package), the backward array
    // not; requiresRel.pairs stays empty.
    Relation requiresRel;
    bool requiresDirty;
    Relation conflictsRel;
    bool conflictsDirty;
    Relation obsoletesRel;
    bool obsoletesDirty;
    names_t names;
    bool namesDirty;
    provides_t provides;  // named provides; file provides are in files
    bool providesDirty;
    // File provides by path, indexed on the first question about a path
    // (dirty with the provides): which package lists the provide, and its
    // place among that package's file provides. The providers of a path
    // asked for are made into objects then, and kept by the path's place.
    struct FileRef {
        const Package* owner;
        std::uint32_t ordinal;
    };
    GroupedIndex<FileRef> files;
    bool filesDirty;
    std::unordered_map<std::size_t, std::vector<DependencyPtr>> filesMade;
};

#pragma once
// Reading a file of package cache records into a repository, building its
// caches, finding the packages of a job in it and naming what a resolved
// list does with each, shared by the benchmark programs.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <unordered_map>

#include "common/packages/Repository.h"
#include "common/base/error.h"

namespace bench {

// The directory of the package images (--image-dir): empty reads the text
// on every run.
inline std::string& image_dir() {
    static std::string dir;
    return dir;
}

// How the last read_records read its file: "text", "written" (the text,
// and its image written) or "image".
inline std::string& last_read() {
    static std::string how;
    return how;
}

// Appends every record of the file with that type; the number read.
inline std::size_t read_records(Repository& repo, const std::string& path, Package::type_t type) {
    const std::size_t before = repo.size();
    const pkgimage::Outcome how = repo.addFromCacheFile(path, type, Repository::DUPS_ADD, nullptr, image_dir());
    last_read() = how == pkgimage::Outcome::READ ? "image" : how == pkgimage::Outcome::WRITTEN ? "written" : "text";
    return repo.size() - before;
}

// The best package of that name read as an index (update) package, not an
// installed one; nullptr when there is none.
inline const Package* from_index(Repository& repo, const std::string& name) {
    struct FromIndex : Package::Predicate {
        bool operator()(const Package* p) const override { return p->getType() == Package::T_UPDATE; }
    };
    return repo.findBest(name, FromIndex());
}

// Builds every cache of the repository: names, provides and requirement
// links, obsoletes, conflicts (declared and by files). Done before the
// resolver runs, so that its time is its own.
inline void build_caches(Repository& repo) {
    repo.findNewest("bench-no-such-package");  // names
    repo.resolve();                             // provides and requirement links
    if (repo.size()) {
        const Package* first = repo.getPackages().front();
        repo.getObsoletedBy(first);  // obsoletes
        repo.getConflictsOf(first);  // conflicts
    }
}

// Every relation of the repository in a few numbers: per relation, the
// pairs and a digest of them in the order they are answered (each package
// in list order, its partners as the range gives them), so that two builds
// of the model can be checked for the same answers in the same order.
inline std::string relations_digest(Repository& repo) {
    std::unordered_map<const Package*, std::uint64_t> place;
    for (const Package* p : repo.getPackages()) place.emplace(p, place.size() + 1);
    std::ostringstream out;
    typedef Repository::relation_range_t (Repository::*relation_fn)(const Package*);
    const std::pair<const char*, relation_fn> relations[] = {
        {"requires", &Repository::getRequiredPackages}, {"requirers", &Repository::getRequirersOf},
        {"obsoletes", &Repository::getObsoletedBy},     {"obsoleters", &Repository::getObsoletersOf},
        {"conflicts", &Repository::getConflictsOf},     {"conflicters", &Repository::getConflictersOf},
    };
    for (const auto& rel : relations) {
        std::uint64_t pairs = 0, digest = 1469598103934665603ULL;
        for (const Package* p : repo.getPackages()) {
            const Repository::relation_range_t range = (repo.*rel.second)(p);
            for (auto it = range.first; it != range.second; ++it) {
                auto at = place.find(it->second);
                const std::uint64_t value = place[p] * 1000003ULL + (at == place.end() ? 0 : at->second);
                digest = (digest ^ value) * 1099511628211ULL;
                ++pairs;
            }
        }
        out << (out.tellp() > 0 ? " " : "") << rel.first << " " << pairs << ":" << std::hex << digest << std::dec;
    }
    return out.str();
}

// What the plan does with a package of a resolved list: "install",
// "upgrade", "remove" (a remover; the name is the package removed) or ""
// (an installed package, or one installed in that very version: nothing
// to do, as apt says "already the newest version").
inline std::string plan_action(Repository& repo, const Package* p, std::string* name) {
    *name = p->getName();
    if (p->getType() == Package::T_SYSTEM) return "";
    if (isRemoverPackage(p)) {
        *name = p->getObsoletes().front()->getName();
        return "remove";
    }
    const Package* installed = repo.findInstalled(p->getName());
    if (!installed) return "install";
    return installed->getVersion() == p->getVersion() ? "" : "upgrade";
}

}  // namespace bench

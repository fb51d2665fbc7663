#pragma once
// Reading a file of package cache records into a repository and finding the
// packages of a job in it, shared by the benchmark programs.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/packages/Repository.h"
#include "common/base/error.h"

namespace bench {

// Appends every record of the file with that type; the number read.
inline std::size_t read_records(Repository& repo, const std::string& path, Package::type_t type) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) throw error() << "cannot open " << path << ": " << std::strerror(errno);
    const std::size_t before = repo.size();
    try {
        repo.addFromCache(f, type, Repository::DUPS_ADD, nullptr);
    } catch (...) {
        std::fclose(f);
        throw;
    }
    std::fclose(f);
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

}  // namespace bench

#pragma once
// Packages made by the package sources live until the process ends: a
// repository lists packages without owning them, and a package may stay in
// the lists of resolver trials after its source has gone. keepPackage hands
// the package to a process-wide keeper so that it stays referenced (a leak
// checker then does not take it for lost).
#include <memory>
#include <mutex>
#include <vector>

#include "common/packages/Package.h"

inline Package* keepPackage(Package* package) {
    static std::mutex guard;
    static std::vector<const Package*>* kept = new std::vector<const Package*>();
    std::lock_guard<std::mutex> lock(guard);
    kept->push_back(package);
    return package;
}

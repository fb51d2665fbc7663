#pragma once
// Small helpers shared by the resolver's source files.
#include <cstring>
#include <sstream>
#include <string>

#include "common/packages/Package.h"

namespace pkgmanager_util {

// The printed form of anything the log prints (packages, dependencies,
// reasons).
template <class T>
std::string str(const T& value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

inline bool sameName(const Package* a, const Package* b) { return a->getName() == b->getName(); }

inline bool sameArch(const Package* a, const Package* b) { return std::strcmp(a->getArch(), b->getArch()) == 0; }

// Name, version and arch equal: two records of one package.
inline bool sameNva(const Package* a, const Package* b) {
    return sameName(a, b) && a->getVersion() == b->getVersion() && sameArch(a, b);
}

inline bool isInstalled(const Package* p) { return p->getType() == Package::T_SYSTEM; }

}  // namespace pkgmanager_util

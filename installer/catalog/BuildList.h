#pragma once
// The builds of one release or addon, in catalog order.
#include <vector>

#include <memory>

#include "installer/catalog/Build.h"

class Opsys;

class BuildList : public std::vector<std::shared_ptr<Build>> {
public:
    // The last fitting build whose version and environment are exactly the
    // system's, else the first fitting build, else empty.
    std::shared_ptr<Build> getBestBuild(const Opsys& os) const;
};

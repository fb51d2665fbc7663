// The abstract tree node, and the product id every node reports: taken from
// the build's release each time, since the loader may attach an addon's
// builds to their release after the components were made.
#include "installer/components/CdCompNode.h"

#include "common/base/error.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"

CdCompNode::~CdCompNode() = default;

std::string productNameOfBuild(const Build* build) {
    if (!build) throw CD_INTERNAL_ERROR();
    auto release = build->getParent();
    if (!release || !release->prod()) throw CD_INTERNAL_ERROR();
    return release->prod()->id;
}

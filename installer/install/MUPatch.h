#pragma once
// One micro-update patch of one exact product release version, as a patch
// list describes it. The patch manager reads these from the lists and owns
// them through shared pointers; the installed-patches database copies the
// fields it records.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/packages/Version.h"

class MUEntity;

struct MUPatch {
    MUPatch(const std::string& productId_, const std::string& productVersion_, const Version& version_)
        : productId(productId_), productVersion(productVersion_), version(version_) {}

    void addEntity(const std::shared_ptr<MUEntity>& entity) { entities.push_back(entity); }

    // Each step over every item in order; an item's error gets a line
    // naming the patch and travels on.
    void check();
    void prepare();
    // Applies every item, relabels what was written, logs the summary and
    // records the patch as installed. An item that raises stops the patch,
    // which is then not recorded.
    void apply();
    void finalize();

    std::string productId;
    std::string productVersion;
    Version version;
    std::string timestamp;
    bool security = false;
    bool forced = false;
    std::string type;
    std::string revision;
    std::vector<std::shared_ptr<MUEntity>> entities;  // in document order
};

// "id-version~patchN", the form log lines and errors name a patch by.
inline std::ostream& operator<<(std::ostream& os, const MUPatch& patch) {
    return os << patch.productId << "-" << patch.productVersion << "~patch" << patch.version.toString();
}

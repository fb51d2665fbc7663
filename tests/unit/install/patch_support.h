#pragma once
// Shared pieces of the patch tests: a product "orp" with one release and one
// build whose patch lists lie in a local source directory, a component tree
// with its base component in a chosen state, a fresh installed-patches
// database per test, and the log capture.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/Log.h"
#include "common/base/StringUtils.h"
#include "common/system/fileops.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/download/FileFetcher.h"
#include "installer/install/MUInstalledDB.h"
#include "installer/install/MUPatch.h"
#include "installer/install/MicroUpdateManager.h"
#include "unit/log_capture.h"
#include "unit/test_files.h"

namespace patchtest {

const std::string kSource = "/tmp/mu-source";
const std::string kTarget = "/tmp/mu-target";

struct LogCapture : testutil::LogCapture {
    LogCapture() : testutil::LogCapture("/tmp/patch_test.log") { Log::console_threshold = -1; }
};

inline void writeFile(const std::string& path, const std::string& content) {
    fileops::create_directory(fileops::dirname(path));
    testutil::spit(path, content);
}

// Product "orp", release 17.5 (installed at installedVersion; "" for not
// installed), one Debian build whose patch lists are the given paths, and a
// tree with the build's base component in the given install mode.
struct PatchWorld {
    std::shared_ptr<Product> product;
    std::shared_ptr<Release> release;
    std::shared_ptr<Build> build;
    std::shared_ptr<CdComponent> base;
    ComponentManager components;

    explicit PatchWorld(const std::vector<std::string>& lists, const std::string& installedVersion = "17.5",
                        int mode = CdComponent::MODE_UP2DATE, const std::string& releaseVersion = "17.5") {
        product = std::make_shared<Product>("orp", "Orvik panel", false);
        release = std::make_shared<Release>(product, "orp-" + releaseVersion, "Orvik " + releaseVersion, "",
                                            releaseVersion, releaseVersion, releaseVersion);
        release->state = Release::STATE_ACTUAL;
        release->installed_version = installedVersion;
        release->selected = true;
        build = std::make_shared<Build>(release, "Linux", "Debian", "12", "x86_64", "", "", "orp/b.inf3", "");
        build->patches = lists;
        release->addBuild(build);
        base = std::make_shared<CdComponent>(build, "base", "Base of the panel", "", Component::keypackages_list_t());
        base->setInstallMode(mode);
        base->setInstalledVersion(installedVersion);
        base->setAvailableVersion(releaseVersion);
        components.addNode(base);
    }
};

// A fresh installed-patches database: no file, nothing in memory.
inline void resetDatabase() {
    MUInstalledDB::drop();
    fileops::remove_all(MUInstalledDB::fileName());
    fileops::remove_all(MUInstalledDB::summaryPath);
}

inline void recordInstalled(const std::string& id, const std::string& version, const std::string& patch) {
    MUPatch p(id, version, Version(patch));
    MUInstalledDB::instance()->setInstalled(p);
}

inline MicroUpdateManager::Settings settingsWithRoots(const std::vector<std::string>& roots) {
    MicroUpdateManager::Settings s;
    s.targetRoots = roots;
    s.serviceScript = "/tmp/mu-no-service";
    return s;
}

// The accepted patches of a walk, as "version:reason" words.
class Collect : public MicroUpdateManager::Visitor {
public:
    void visit(const std::weak_ptr<MUPatch>& patch, CdComponent*, MicroUpdateManager::accept_reason_t reason) override {
        seen.push_back(patch.lock()->version.toString() + ":" + std::to_string(reason));
    }
    std::vector<std::string> seen;
};

inline std::vector<std::string> accepted(const MicroUpdateManager& manager, const std::string& product = "") {
    Collect c;
    manager.accept(c, product);
    return c.seen;
}

}  // namespace patchtest

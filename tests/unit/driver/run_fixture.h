#pragma once
// The loaded state of a run for the reporter tests: a catalog read from
// files, the installed packages it was checked against, and a component tree
// whose builds belong to the catalog's own releases.
//
// The catalog: orvik (orvik-1 1.0, orvik-2 2.0), orvik-sitebuilder (sb-1
// 1.0), beta (beta-1 1.5, built for CentOS 7 only, so not installable on the
// Debian 12 test system).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "installer/components/CdComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/RequestMode.h"
#include "installer/driver/RunObjects.h"
#include "unit/catalog_support.h"

namespace runtest {

inline std::string writeRunCatalog(const std::string& dir) {
    using namespace cattest;
    const std::string centos =
        "<build os_name=\"Linux\" os_vendor=\"CentOS\" os_version=\"7\" os_arch=\"x86_64\" config=\"c.inf3\"/>";
    return writeCatalog(
        dir, {{"products.inf3", indexOf({"<product id=\"orvik\" name=\"Orvik\" reference=\"orvik.inf3\"/>",
                                         "<product id=\"orvik-sitebuilder\" name=\"Site Builder\" "
                                         "reference=\"sb.inf3\"/>",
                                         "<product id=\"beta\" name=\"Beta\" reference=\"beta.inf3\"/>"})},
              {"orvik.inf3", productFile("orvik-core", {{"orvik-1", "1.0", ""}, {"orvik-2", "2.0", ""}})},
              {"sb.inf3", productFile("sb-core", {{"sb-1", "1.0", ""}})},
              {"beta.inf3", productFile("beta-core", {{"beta-1", "1.5", "", centos}})}});
}

// Makes the holder's object and answers it.
template <class T>
T& made(checked_autoclean_pointer<T>& holder, T* object) {
    holder.reset(object);
    return *object;
}

// The repository, the catalog and the component tree live in a run's
// holder, as the drivers keep them; the tests that call the drivers' steps
// fill its other holders.
class LoadedRun {
public:
    // installed: (package, version) pairs the system has; the catalog's
    // release states are worked out against them.
    LoadedRun(const std::string& catalogDir,
              const std::vector<std::pair<std::string, std::string>>& installed,
              const driver::RunSettings& settings = driver::RunSettings())
        : objects(settings),
          repo(installedPackages(made(objects.repository, new Repository))),
          catalog(objects.catalog),
          cm(made(objects.components, new ComponentManager)) {
        catalog.reset(cattest::loadLocal(catalogDir).release());
        for (const auto& p : installed) repo.add(p.first, p.second);
        catalog->calculateReleasesState(&repo.repository, cattest::testOs());
    }

    // A build of the catalog's release (made once per release).
    const std::shared_ptr<Build>& build(const std::string& releaseId) {
        for (const auto& b : builds_)
            if (b->getParent() && b->getParent()->id == releaseId) return b;
        std::shared_ptr<Release> release = catalog->findRelease(releaseId);
        if (!release) ADD_FAILURE() << "no release " << releaseId;
        builds_.push_back(std::make_shared<Build>(release, "Linux", "Debian", "12", "x86_64", "", "", "b.inf3", ""));
        return builds_.back();
    }

    // A component of that release in the given states; not yet in the tree.
    std::shared_ptr<CdComponent> make(const std::string& releaseId, const std::string& name,
                                      int mode = CdComponent::MODE_INSTALL, request_mode_t request = REQ_LEAVE,
                                      const std::string& description = "") {
        auto c = std::make_shared<CdComponent>(build(releaseId), name, description.empty() ? name + " part" : description,
                                               "", Component::keypackages_list_t());
        c->setInstallMode(mode);
        c->setRequestMode(request);
        return c;
    }

    // The same, added to the tree's roots.
    CdComponent& add(const std::string& releaseId, const std::string& name, int mode = CdComponent::MODE_INSTALL,
                     request_mode_t request = REQ_LEAVE, const std::string& description = "") {
        auto c = make(releaseId, name, mode, request, description);
        cm.addNode(c);
        return *c;
    }

    // Sets the versions and build times the installed-state check would.
    static void versions(CdComponent& c, const std::string& local, const std::string& server, std::int64_t localTime = 0,
                         std::int64_t serverTime = 0) {
        c.setInstalledVersion(local);
        c.setAvailableVersion(server);
        c.setInstalledBuildTime(localTime);
        c.setAvailableBuildTime(serverTime);
    }

private:
    cattest::HandRepository& installedPackages(Repository& repository) {
        installed_.reset(new cattest::HandRepository(repository));
        return *installed_;
    }

    // Declared first: the installed packages outlive the run's objects,
    // whose sources let go of their packages in the repository when they go.
    std::unique_ptr<cattest::HandRepository> installed_;

public:
    driver::RunObjects objects;
    cattest::HandRepository& repo;
    checked_autoclean_pointer<BuildManager>& catalog;
    ComponentManager& cm;

private:
    std::vector<std::shared_ptr<Build>> builds_;
};

}  // namespace runtest

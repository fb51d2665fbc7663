// The installed-state check against a real Debian package database: dummy
// .deb packages built with dpkg-deb and installed by dpkg into a fixture
// database of their own, read back through the system's Debian source.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/packages/Package.h"
#include "unit/catalog_support.h"
#include "unit/components/components_support.h"

namespace {

enum { M_INS = CdComponent::MODE_INSTALL, M_UPG = CdComponent::MODE_UPGRADE, M_UTD = CdComponent::MODE_UP2DATE };

TEST(CheckInstalledDebian, ModesFromTheDpkgDatabase) {
    if (cattest::sh("command -v dpkg-deb >/dev/null && command -v dpkg >/dev/null") != 0)
        GTEST_SKIP() << "dpkg tools missing";
    cattest::DpkgDatabase db("/tmp/components_dpkg");
    db.install("orvik-web", "1.0-1");
    db.install("orvik-dns", "2.0-1");
    cattest::InstalledRepository installed;
    Repository& repository = installed.repository;
    ASSERT_NE(repository.findInstalled(StringPool::intern("orvik-web")), nullptr);

    comptest::ProductFixture p("orvik");
    const struct {
        const char* name;
        const char* buildVersion;
        int mode;
        const char* installedVersion;
    } cases[] = {
        {"orvik-web", "1.2-1", M_UPG, "1.0-1"},  // an older version is installed
        {"orvik-dns", "2.0-1", M_UTD, "2.0-1"},  // the build's version is installed
        {"orvik-mail", "1.0-1", M_INS, ""},      // not installed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Build packages belong to the repository, which frees them.
        Package* own = new DebPackage(c.name, c.buildVersion);
        own->setType(Package::T_BUILD);
        repository.addPackage(own, nullptr);
        Component::keypackages_list_t sections(1);
        sections[0].keypackage = {c.name};
        CdComponent component(p.build, c.name, "dummy", "", std::move(sections));
        component.getPackages().push_back(own);
        component.checkInstalled(repository, nullptr);
        EXPECT_EQ(component.getInstallMode(), c.mode);
        EXPECT_EQ(component.getInstalledVersion(), c.installedVersion);
        EXPECT_EQ(component.getAvailableVersion(), c.buildVersion);
    }
}

}  // namespace

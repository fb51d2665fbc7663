// The RPM back end end to end: packages built with rpmbuild are read from
// their directory, resolved from a component's package list, and installed
// group by group into a private root and database; rpm -qa tells what went
// in, the log which groups, the error report what failed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/base/Messages.h"
#include "common/base/ReportStream.h"
#include "common/packages/Repository.h"
#include "installer/components/ComponentManager.h"
#include "installer/install/InstallRPM.h"
#include "installer/install/ProductsProgress.h"
#include "installer/sources/SourceDirectory.h"
#include "unit/components/components_support.h"
#include "unit/install/rpm_fixture.h"

using rpmtest::RpmWorld;
using rpmtest::Spec;
typedef std::vector<std::string> names;

namespace {

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The installer with its lists and group step in reach of the tests.
class TestRPM : public InstallRPM {
public:
    using InstallRPM::InstallRPM;
    using Installer::installList;
};

class InstallRPMTest : public ::testing::Test {
protected:
    void SetUp() override {
        Log::console_threshold = -1;
        ReportErrorStream::clear();
    }

    // Builds the packages, reads them from their directory and lists the
    // named ones in the component "web", to be installed.
    void catalog(const std::vector<Spec>& specs, const std::vector<std::string>& listed) {
        world.build(specs);
        source.reset(new SourceDirectory(&repository, world.rpmsDir()));
        source->getBrief();
        source->getFull();
        for (Package* p : repository.getPackages()) {
            p->setType(Package::T_BUILD);
            for (const std::string& n : listed)
                if (printedForm(p) == n) web->getPackages().push_back(p);
        }
        repository.resolve();
        manager.addNode(base);
        manager.addNode(web);
    }

    std::unique_ptr<TestRPM> installer() {
        std::unique_ptr<TestRPM> i(new TestRPM(&repository, &manager, nullptr));
        Installer::GroupSettings s;
        s.resolver.osArch = "x86_64";
        s.rpm = world.target();
        i->setGroupSettings(s);
        return i;
    }

    static std::string printedForm(const Package* p) {
        std::ostringstream os;
        os << p;
        return os.str();
    }

    // The groups in the order they were announced, from the console lines.
    static names groupsIn(const std::string& log) {
        names out;
        // The console line, not the progress step's copy of it.
        const std::string head = "] " + msg(msgkey::install_install_package);
        for (std::size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
            std::size_t end = log.find('\n', at);
            out.push_back(log.substr(at + head.size(), end - at - head.size()));
        }
        return out;
    }

    const Package* find(const std::string& printed) {
        for (const Package* p : repository.getPackages())
            if (printedForm(p) == printed) return p;
        ADD_FAILURE() << printed << " is not in the repository";
        return nullptr;
    }

    RpmWorld world;
    comptest::ProductFixture p{"p"};
    std::shared_ptr<CdComponent> base = comptest::component(p, "base", CdComponent::MODE_UP2DATE, REQ_LEAVE);
    std::shared_ptr<CdComponent> web = comptest::component(p, "web", CdComponent::MODE_INSTALL, REQ_INSTALL);
    Repository repository;
    ComponentManager manager;
    std::unique_ptr<SourceDirectory> source;
};

}  // namespace

// The resolver completes the list from the component's packages; the groups
// follow the dependency shapes (a leaf alone, a chain from its end, a cycle
// whole, the two architectures of one version together) and every package
// lands in the private database.
TEST_F(InstallRPMTest, ResolvesAndInstallsGroupByGroup) {
    catalog({Spec("ch-a").req("ch-b"), Spec("ch-b").req("ch-c"), Spec("ch-c"), Spec("cy-a").req("cy-b"),
             Spec("cy-b").req("cy-a").req("ch-a"), Spec("ma", "1.0", "x86_64"), Spec("ma", "1.0", "i686"),
             Spec("solo")},
            {"cy-a-1.0-1.noarch", "ma-1.0-1.x86_64", "solo-1.0-1.noarch"});
    comptest::LogCapture log;
    auto i = installer();
    i->resolve();
    names resolved;
    for (const Package* q : i->packages()) resolved.push_back(printedForm(q));
    std::sort(resolved.begin(), resolved.end());
    EXPECT_EQ(resolved, (names{"ch-a-1.0-1.noarch", "ch-b-1.0-1.noarch", "ch-c-1.0-1.noarch", "cy-a-1.0-1.noarch",
                               "cy-b-1.0-1.noarch", "ma-1.0-1.x86_64", "solo-1.0-1.noarch"}));

    // The second architecture of ma, as a catalog listing both would add it.
    i->installList.push_back(find("ma-1.0-1.i686"));
    i->installPackages(i->installList);
    EXPECT_EQ(groupsIn(log.text()),
              (names{"ma-1.0-1.i686, ma-1.0-1.x86_64", "solo-1.0-1.noarch", "ch-c-1.0-1.noarch", "ch-b-1.0-1.noarch",
                     "ch-a-1.0-1.noarch", "cy-b-1.0-1.noarch, cy-a-1.0-1.noarch"}));
    EXPECT_EQ(world.installed(), (names{"ch-a-1.0-1.noarch", "ch-b-1.0-1.noarch", "ch-c-1.0-1.noarch",
                                        "cy-a-1.0-1.noarch", "cy-b-1.0-1.noarch", "ma-1.0-1.i686",
                                        "ma-1.0-1.x86_64", "solo-1.0-1.noarch"}));
    for (const Package* q : i->packages()) EXPECT_EQ(q->getTypeLetter(), 's') << q;
}

// A group whose transaction fails ends the installation: the groups before
// it are in, nothing after it, its packages still count as done for the run
// progress, and the error report shows rpm's words.
TEST_F(InstallRPMTest, AFailingGroupFailsTheRunWithItsReport) {
    catalog({Spec("top").req("middle"), Spec("middle").req("bottom").failingPre(), Spec("bottom")},
            {"top-1.0-1.noarch", "middle-1.0-1.noarch", "bottom-1.0-1.noarch"});
    auto i = installer();
    i->resolve();
    for (const char* n : {"top", "middle", "bottom"}) ProductsProgress::instance()->add_product_package(p.release, n);

    error e = testutil::caught([&] { i->installPackages(i->installList); });
    EXPECT_EQ(e.lines.front(), msg(msgkey::err_rpmtrans_err));
    EXPECT_EQ(world.installed(), (names{"bottom-1.0-1.noarch"}));
    EXPECT_EQ(find("middle-1.0-1.noarch")->getTypeLetter(), 'b');

    const std::string report = ReportErrorStream::text();
    EXPECT_TRUE(contains(report, "Rpm failed to install packages:\nError: " + msg(msgkey::err_rpmtrans_err)))
        << report;
    EXPECT_TRUE(contains(report, "Command line: rpm -U --root '" + world.root() + "' --dbpath '/var/lib/rpm' '" +
                                     world.file(Spec("middle")) + "'\nReturn code: -1\nOutput:\n"))
        << report;
    EXPECT_TRUE(contains(report, "pre failed for middle")) << report;

    // bottom and middle are done (middle failed, but its group was handled);
    // top was never reached: 2 of 3 packages.
    std::vector<ReleaseProgress> figures;
    ProductsProgress::instance()->get_progress(figures);
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].percent, 66);
}

// A group of removers and packages goes as one transaction: what the
// removers name leaves, the new packages come in, and the repository drops
// the removed packages.
TEST_F(InstallRPMTest, AMixedGroupErasesAndInstallsInOneTransaction) {
    catalog({Spec("old-tool"), Spec("new-tool").conf("old-tool")}, {});
    world.rpmInstall({Spec("old-tool")});
    Package* old = const_cast<Package*>(find("old-tool-1.0-1.noarch"));
    old->setType(Package::T_SYSTEM);
    repository.resolve();
    auto i = installer();
    cpkgs_t group{repository.addRemoverFor("old-tool"), find("new-tool-1.0-1.noarch")};
    comptest::LogCapture log;
    i->installGroup(group);
    EXPECT_EQ(world.installed(), (names{"new-tool-1.0-1.noarch"}));
    EXPECT_TRUE(log.has(msg(msgkey::install_remove) + "dummy_obsoleter_old-tool new-tool ")) << log.text();
    EXPECT_FALSE(log.has(msg(msgkey::err_no_librpm)));
}

// Only RPM packages and removers can go through rpm; an extension package
// heading a group stops the run, and its packages still count as done.
TEST_F(InstallRPMTest, AGroupOfAnotherKindIsRefused) {
    catalog({Spec("solo")}, {});
    auto* ext = new ExtCatalogPackage("ext", "1.0-1");
    ext->setType(Package::T_EXTENSION);
    repository.addPackage(ext, nullptr);
    repository.resolve();
    auto i = installer();
    i->installList = {ext};
    ProductsProgress::instance()->add_product_package(p.release, "ext");
    error e = testutil::caught([&] { i->installPackages(i->installList); });
    EXPECT_EQ(e.lines.front(), msg(msgkey::err_unkn_pkgtype));
    EXPECT_EQ(e.eclass, error::C_INTERNAL);
    std::vector<ReleaseProgress> figures;
    ProductsProgress::instance()->get_progress(figures);
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].percent, 100);
    EXPECT_TRUE(world.installed().empty());
}

// A list the resolver cannot complete fails with its dependency report in
// the error and in the error report.
TEST_F(InstallRPMTest, AFailedResolutionCarriesItsReport) {
    catalog({Spec("needy").req("not-there")}, {"needy-1.0-1.noarch"});
    auto i = installer();
    error e = testutil::caught([&] { i->resolve(); });
    EXPECT_EQ(e.eclass, error::C_DEPENDENCIES);
    EXPECT_TRUE(e.hasFlag(error::FLAG_LOGGED));
    EXPECT_TRUE(contains(e.message(), "not-there")) << e.message();
    const std::string report = ReportErrorStream::text();
    EXPECT_TRUE(contains(report, "Rpm failed to resolve packages:\nDependency report:\n")) << report;
    EXPECT_TRUE(contains(report, "not-there")) << report;
}

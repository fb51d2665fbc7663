// The catalog reader and BuildManager: the fixture catalog read from a local
// directory and from loopback HTTP and FTP mirrors, the drivers' filter
// sequence against installed packages of a real dpkg database, the
// selections with their texts, every error of the index and product file
// readers with its classification, the single-product and single-build
// forms, and the installer-version demand.
#include <memory>

#include "unit/catalog_support.h"
#include "unit/download_servers.h"
#include "unit/file_environment.h"
#include "installer/catalog/BuildInfFile.h"
#include "installer/options/InstallerInfo.h"

using namespace cattest;

namespace {

// The registration is the side effect of a namespace-scope initialiser, so it happens during
// static initialisation, before any test body in this program runs.
const auto* const kLogEnv = testutil::addFileEnvironment(__FILE__, new LogEnvironment);

const std::string kMain = kFixtures + "main";
// Shared tail of the selectRelease failures below. It is compared character by character after the
// first line of the message, so a change of wording in the product text has to be repeated here.
const std::string kAdvice =
    "Run Orvik Installer with the --show-releases option or the 'list' command to get the list of products and their "
    "latest releases available for installation. Use the --show-all-releases option or the 'list-all' command to get "
    "the list of all products and their releases from the installation source.";

// Inside the EXPECT macros a list with two or more elements is wrapped in parentheses, because the
// preprocessor would split the braces at their commas; a one-element V{"x"} has no comma and needs
// none.
typedef std::vector<std::string> V;

// Where the fixture catalog is served from.
enum class Served { Local, Http, Ftp };

// Passed to the suite instantiation as the name generator, so a run shows up as
// Sources/CatalogServed.ReadsTheFixtureCatalog/Http. GoogleTest needs the names to be unique and
// made of letters, digits and underscores. Ftp takes the default branch, which also gives every
// path a return value.
std::string servedName(const ::testing::TestParamInfo<Served>& info) {
    switch (info.param) {
        case Served::Local: return "Local";
        case Served::Http: return "Http";
        default: return "Ftp";
    }
}

// The fixture catalog behind one kind of source, and a fetcher for it.
class Mirror {
public:
    // A local mirror reads the tree in place, while the server kinds serve a copy of it from below
    // one fixed directory. Every constructor wipes that directory, so a second mirror must not be
    // made while an earlier server one is still in use.
    explicit Mirror(Served kind, const std::string& tree = kMain) : kind_(kind) {
        const std::string base = "/tmp/catalog-mirror";
        // This has to come before a server is created, since its root lies below the directory
        // being deleted. It also keeps files of an earlier tree from being served next to the new
        // ones.
        sh("rm -rf " + base);
        if (kind == Served::Http) {
            http_.reset(new testsrv::HttpServer(base + "/http"));
            // The trailing "/." copies the contents of the tree into the server root, dot files
            // included. Without it cp would create the tree's own directory inside an existing
            // root, and products.inf3 would not be at the top.
            sh("cp -r " + shell_quote(tree) + "/. " + shell_quote(http_->root));
        } else if (kind == Served::Ftp) {
            ftp_.reset(new testsrv::FtpServer(base + "/ftp"));
            sh("cp -r " + shell_quote(tree) + "/. " + shell_quote(ftp_->root));
        }
        // Stored for every kind, but fetcher() reads it just when neither server exists.
        localRoot_ = tree;
    }
    // The branch is chosen by which server object is set. A local mirror of the main catalog gives
    // the path kMain + "/products.inf3", while the others give the server's URL for the same
    // relative name; the second argument is the same in all three cases.
    FileFetcher fetcher(const std::string& file = "products.inf3") const {
        const std::string target = "/tmp/catalog-mirror/target";
        if (http_) return FileFetcher(http_->url(file), target);
        if (ftp_) return FileFetcher(ftp_->url(file), target);
        return FileFetcher(localRoot_ + "/" + file, target);
    }
    // With an empty name the fetcher points at products.inf3, but the manager still receives the
    // empty name and so goes through its own default names. With a given name both get that name.
    std::unique_ptr<BuildManager> load(const std::string& file = "") const {
        // The fetcher is a local whose address goes to the manager's constructor. It is gone when
        // load() returns, so the manager has to finish its reading inside the constructor and must
        // not use that pointer later.
        FileFetcher f = fetcher(file.empty() ? "products.inf3" : file);
        return std::unique_ptr<BuildManager>(new BuildManager(&f, file));
    }
    // Null for local and FTP mirrors, which lets a test use the result as the condition for its
    // request checks.
    const testsrv::HttpServer* http() const { return http_.get(); }

private:
    Served kind_;
    std::string localRoot_;
    // The mirror owns its server, so it has to outlive whatever is still fetching from it. The
    // tests therefore declare the mirror ahead of the manager.
    std::unique_ptr<testsrv::HttpServer> http_;
    std::unique_ptr<testsrv::FtpServer> ftp_;
};

std::shared_ptr<Release> byId(const BuildManager& bm, const std::string& id) {
    // findRelease returns an empty pointer for an unknown id. Throwing here turns a missing
    // release into a test failure that names the id, where the callers' direct *byId(...) would
    // dereference null. A reference taken from the result stays valid just as long as the manager
    // keeps the release.
    std::shared_ptr<Release> r = bm.findRelease(id);
    if (!r) throw std::runtime_error("no release " + id);
    return r;
}

// The main fixture catalog with its release states worked out against a
// fresh package database that holds the given installed packages.
struct StatedCatalog {
    // The order of steps matters: the database is created first, the packages go in, then the
    // repository over them is built, and last the state is calculated from both. The catalog is
    // left unfiltered, so each test chooses which filters to run and in what order.
    explicit StatedCatalog(std::initializer_list<std::pair<std::string, std::string>> packages = {})
        : dpkg("/tmp/catalog-dpkg") {
        for (const auto& p : packages) dpkg.install(p.first, p.second);
        // Created after the installs so that it can see them. A package added later calls for
        // another repository and another calculateReleasesState, as the driver sequence test does.
        installed.reset(new InstalledRepository);
        bm = loadLocal(kMain);
        bm->calculateReleasesState(&installed->repository, testOs());
    }
    // Members are destroyed in reverse order, so the manager and the repository go before the
    // database they were worked out against.
    DpkgDatabase dpkg;
    std::unique_ptr<InstalledRepository> installed;
    std::unique_ptr<BuildManager> bm;
};

// The drivers' catalog step after the state: unsupported upgrades, the
// removal filters and the crop.
void narrow(BuildManager& bm, const BuildManager::names_t& tiers, const BuildManager::names_t& keep = {}) {
    // Runs before any removal because it needs the releases that the installed version cannot
    // reach, and those are not available and would be dropped by the next call.
    bm.checkUnsupportedUpgrades(tiers);
    // Drops releases that are not available as well as those of products in conflict with an
    // installed one.
    bm.removeNotActualReleases();
    // Drops releases of products marked hidden_to_install unless the product is installed:
    // vaultbox-1.0 goes on an empty system and stays when vaultbox 0.5 is present.
    bm.removeHiddenProductsReleases();
    // Comes last so that a tier is not spent on a release that one of the removals would have
    // taken away.
    bm.cropReleasesByTags(tiers, keep);
}

}  // namespace

// ---------------------------------------------------------------- reading

class CatalogServed : public ::testing::TestWithParam<Served> {};

TEST_P(CatalogServed, ReadsTheFixtureCatalog) {
    Mirror mirror(GetParam());
    // Set before the load, so that the checks below look at the lines which this load writes.
    LogMark mark;
    std::unique_ptr<BuildManager> bm = mirror.load();

    // Releases come in reading order, not in version order: orvik-12.0 and orvik-16.0 stand after
    // orvik-18.1. Later checks on the latest release depend on that, since the highest version is
    // not the last in the list.
    EXPECT_EQ(releaseIds(*bm), (V{"orvik-17.5", "orvik-17.8", "orvik-18.0", "orvik-18.1", "orvik-12.0", "orvik-16.0",
                                  "loomsite-5.0", "loomsite-5.1", "vaultbox-1.0", "legacypanel-3.5", "vav-2.1"}));
    // A release without builds is logged and left out, which is why neither orvik-19.0 nor vav-2.0
    // is in the list above.
    EXPECT_TRUE(mark.has("In release orvik-19.0 no builds"));
    EXPECT_TRUE(mark.has("In release vav-2.0 no builds"));

    // The product: id and name from the index entry, the rest from its file.
    const Product& orvik = *bm->findProduct("orvik");
    EXPECT_EQ(orvik.name, "Orvik");
    EXPECT_FALSE(orvik.hidden_to_install);
    // Two separate lists are kept apart, not merged. Later tests install orvik-core, orvik-base
    // and orvik-legacy-core one at a time, and each of them is enough for Orvik to count as
    // installed.
    EXPECT_EQ(orvik.keypackages(), (std::vector<Product::names_t>{{"orvik-core", "orvik-base"}, {"orvik-legacy-core"}}));
    EXPECT_EQ(orvik.upgrade_codes, (V{"ORV-UPG-1", "ORV-UPG-2"}));
    EXPECT_EQ(orvik.product_codes, V{"ORV-PRD-1"});
    EXPECT_EQ(orvik.active_icon, "icons/orvik.png");
    EXPECT_EQ(orvik.disabled_icon, "icons/orvik-off.png");
    EXPECT_EQ(orvik.product_site, "https://orvik.example.invalid/");
    EXPECT_EQ(orvik.kb_article_upgrade_from_not_supported_versions, "https://kb.example.invalid/upgrade");
    // The conflict is present on both products. The filter tests rely on this: an installed Orvik
    // drops legacypanel, and an installed legacypanel drops Orvik.
    EXPECT_EQ(orvik.incompatible_with, V{"legacypanel"});
    EXPECT_EQ(bm->findProduct("legacypanel")->incompatible_with, V{"orvik"});
    EXPECT_TRUE(bm->findProduct("vaultbox")->hidden_to_install);
    // An unknown product gives an empty pointer and no exception, so callers have to check before
    // they dereference.
    EXPECT_FALSE(bm->findProduct("nothing"));
    // One product object is shared by its releases.
    EXPECT_EQ(byId(*bm, "orvik-17.5")->prod(), byId(*bm, "orvik-16.0")->prod());

    const Release& r175 = *byId(*bm, "orvik-17.5");
    EXPECT_EQ(r175.name, "Orvik 17.5");
    EXPECT_EQ(r175.codename, "aster");
    EXPECT_EQ(r175.version.toString(), "17.5.3");
    EXPECT_EQ(r175.upgrade_allowed_from.toString(), "11.0");
    // The boundary between the update and the upgrade mode. With 17.0.17 installed, the lower
    // bounds 0.1.2 here and 17.0 of orvik-17.8 lead to an update, while the 18.0 of orvik-18.0
    // leads to an upgrade.
    EXPECT_EQ(r175.update_from.toString(), "0.1.2");
    EXPECT_EQ(r175.state, Release::STATE_UNCHECKED);
    // An ASSERT and not an EXPECT, because the lines below index the vector and would read past
    // its end after a mere report.
    ASSERT_EQ(r175.builds.size(), 2u);
    // Paths in a product file are relative to that file. This one is read from orvik/orvik.inf3,
    // so its directory "orvik" is put in front of the build's config and patch paths and is kept
    // as base_dir.
    EXPECT_EQ(r175.builds[0]->config, "orvik/deb12/17.5.inf3");
    EXPECT_EQ(r175.builds[0]->base_dir, "orvik");
    EXPECT_EQ(r175.builds[0]->patches, V{"orvik/deb12/17.5-patches.xml"});
    // The build leads back to the very release object that holds it, which is why addresses are
    // compared and not ids.
    EXPECT_EQ(r175.builds[0]->getParent().get(), &r175);
    EXPECT_EQ(r175.builds[1]->os_vendor, "CentOS");
    EXPECT_TRUE(r175.builds[1]->patches.empty());

    const Release& r178 = *byId(*bm, "orvik-17.8");
    EXPECT_EQ(r178.update_from.toString(), "17.0");
    EXPECT_EQ(r178.hqv_api_version, "1.4");
    EXPECT_EQ(r178.dispatcher_api_version, "2.0");
    EXPECT_EQ(r178.caution, "Back up the panel database first.");
    // Tag lookup ignores case; the crop test below likewise finds a release tagged "stable" under
    // the tier "STABLE".
    EXPECT_TRUE(r178.tags.contains("release"));
    EXPECT_TRUE(r178.tags.contains("STABLE"));
    EXPECT_EQ(r178.tags.names().size(), 2u);
    // A multimap, since one product can be listed with several fitting versions and neither entry
    // may replace the other.
    EXPECT_EQ(r178.best_with, (std::multimap<std::string, std::string>{{"loomsite", "5.0.2"}, {"loomsite", "5.2.0"}}));
    // The choice depends on the system passed in: testOs() stands for Debian 12 on x86_64, so the
    // deb12 build is the one picked.
    EXPECT_EQ(r178.SelectBestBuild(testOs())->config, "orvik/deb12/17.8.inf3");
    EXPECT_EQ(r178.builds[1]->environment, "kn");

    EXPECT_EQ(byId(*bm, "orvik-18.0")->update_from.toString(), "18.0");
    EXPECT_EQ(byId(*bm, "orvik-18.1")->hide_policy, 2u | 256u);
    // The bracketed placeholders are stored as written; reading the catalog does not fill them in.
    EXPECT_EQ(byId(*bm, "orvik-18.1")->details_url, "https://orvik.example.invalid/[LOCALE]/18.1/[NOTE]");
    EXPECT_TRUE(byId(*bm, "orvik-16.0")->builds[0]->deprecated);
    EXPECT_TRUE(byId(*bm, "orvik-12.0")->tags.empty());

    // A product file at the top of the source: paths stay as written.
    const Build& vault = *byId(*bm, "vaultbox-1.0")->builds[0];
    EXPECT_EQ(vault.config, "vaultbox-deb12.inf3");
    EXPECT_EQ(vault.base_dir, "");
    EXPECT_EQ(vault.patches, V{"vaultbox-patches.xml"});

    // Addons in ascending version order, equal versions in reading order;
    // the hidden flag of an addon entry means nothing.
    ASSERT_EQ(bm->addons().size(), 3u);
    V addons;
    // Each addon is flattened to one string such as "backupkit 1.0 lazy", so a single comparison
    // covers the order, the version and the lazy flag together.
    for (const auto& a : bm->addons()) addons.push_back(a->id + " " + a->version + (a->lazy ? " lazy" : ""));
    EXPECT_EQ(addons, (V{"mailkit 0.9", "mailkit 1.0", "backupkit 1.0 lazy"}));
    const Addon& old = *bm->addons()[0];
    EXPECT_EQ(old.name, "Mail Kit");
    // One addon may be offered for several products, each with its own version window; the second
    // entry is looked at because it is the one for Orvik.
    ASSERT_EQ(old.compatible.size(), 2u);
    EXPECT_EQ(old.compatible[1].product_id, "orvik");
    EXPECT_EQ(old.compatible[1].to_version.toString(), "16.9");
    ASSERT_EQ(old.builds.size(), 1u);
    EXPECT_EQ(old.builds[0]->config, "addons/deb12/mailkit-0.9.inf3");
    // The build of an addon has no parent release, so code that walks from a build up to its
    // release must be ready for an empty pointer.
    EXPECT_FALSE(old.builds[0]->getParent());
    EXPECT_TRUE(mark.has("Addon add build for Linux Debian 12 x86_64 (addons/deb12/backupkit.inf3)"));

    // The request log pins down the cost of a load: the index once, then one file for each product
    // or addon entry in index order. The build files named by the releases are not fetched at this
    // stage.
    if (const testsrv::HttpServer* http = mirror.http()) {
        V got = http->requests();
        EXPECT_EQ(got, (V{"GET /products.inf3 200 -", "GET /orvik/orvik.inf3 200 -", "GET /loomsite/loomsite.inf3 200 -",
                          "GET /vaultbox.inf3 200 -", "GET /legacy/legacypanel.inf3 200 -", "GET /vav.inf3 200 -",
                          "GET /addons/mailkit.inf3 200 -", "GET /addons/backupkit.inf3 200 -"}));
    }
}

// The drivers' catalog step with Orvik 17.0.17 installed from a real .deb:
// the exact releases left, their modes, names, tags and the selection.
TEST_P(CatalogServed, DriverSequenceWithAnInstalledProduct) {
    Mirror mirror(GetParam());
    DpkgDatabase dpkg("/tmp/catalog-dpkg");
    dpkg.install("orvik-core", "17.0.17-1");
    // Not a key package of any product in the catalog, so it must not make anything look
    // installed.
    dpkg.install("unrelated-tool", "2.0-1");
    InstalledRepository installed;
    std::unique_ptr<BuildManager> bm = mirror.load();
    bm->calculateReleasesState(&installed.repository, testOs());

    // State and mode are written as bare numbers, so a renumbered enum shows up here. By the texts
    // checked further down, mode 1 reads "install" and mode 2 reads "update".
    struct Row {
        std::string id;
        int state;
        int mode;
    } rows[] = {{"orvik-17.5", 2, 2},   {"orvik-17.8", 2, 2},   {"orvik-18.0", 2, 3}, {"orvik-18.1", 2, 2},
                {"orvik-12.0", 1, 0},   {"orvik-16.0", 1, 0},   {"loomsite-5.0", 2, 1}, {"loomsite-5.1", 2, 1},
                {"vaultbox-1.0", 2, 1}, {"legacypanel-3.5", 2, 1}, {"vav-2.1", 1, 0}};
    // With 17.0.17 installed, orvik-12.0 and orvik-16.0 are older and not available. orvik-18.0
    // gets mode 3 because its update_from of 18.0 lies above the installed version, while
    // orvik-17.8 with 17.0 gets mode 2.
    for (const Row& row : rows) {
        EXPECT_EQ(byId(*bm, row.id)->state, row.state) << row.id;
        EXPECT_EQ(byId(*bm, row.id)->update_mode, row.mode) << row.id;
    }
    // The installed version is recorded on releases that are not available too, and without the
    // Debian revision: 17.0.17-1 is stored as 17.0.17.
    EXPECT_EQ(byId(*bm, "orvik-12.0")->installed_version, "17.0.17");
    EXPECT_EQ(byId(*bm, "loomsite-5.0")->installed_version, "");

    // A new mark after the state calculation, so the log checks below cover the narrowing steps.
    LogMark mark;
    narrow(*bm, {"release", "stable"}, {"orvik-18.1"});
    EXPECT_TRUE(bm->messages().empty());
    EXPECT_TRUE(mark.has("DEBUG: drop legacypanel-3.5 because version 17.0.17 of conflicting product 'orvik' is "
                         "already installed."));
    EXPECT_TRUE(mark.has("DEBUG: Cropping releases by tags ( 'release' 'stable')"));
    EXPECT_TRUE(mark.has("DEBUG: Keep releases ( 'orvik-18.1')"));
    // Of the eleven releases, three are not available, vaultbox is hidden and not installed, and
    // legacypanel conflicts with Orvik. The crop then takes orvik-17.5 for "release", orvik-17.8
    // for "stable" and orvik-18.1 by the keep list, which leaves out orvik-18.0 and loomsite-5.1.
    EXPECT_EQ(releaseIds(*bm), (V{"orvik-17.5", "orvik-17.8", "orvik-18.1", "loomsite-5.0"}));

    struct Text {
        std::string id, modeName, actionName, tag, caution;
    } texts[] = {{"orvik-17.5", "update", "upgrade", "release", ""},
                 {"orvik-17.8", "update", "upgrade", "stable", "Back up the panel database first."},
                 {"orvik-18.1", "update", "upgrade", "testing", "Preview build: not for production."},
                 {"loomsite-5.0", "install", "install", "stable", ""}};
    // orvik-18.1 was kept by its id and matched no tier, so its display tag is its own tag
    // "testing". The mode name and the action name are separate texts: an update is offered to the
    // user as an "upgrade".
    for (const Text& t : texts) {
        const Release& r = *byId(*bm, t.id);
        EXPECT_EQ(r.getUpdateModeName(), t.modeName) << t.id;
        EXPECT_EQ(r.getActionName(), t.actionName) << t.id;
        EXPECT_EQ(r.getDisplayTag(), t.tag) << t.id;
        EXPECT_EQ(r.getCaution(), t.caution) << t.id;
    }

    EXPECT_EQ(bm->getInstalledVersion("orvik"), "17.0.17");
    EXPECT_EQ(bm->getInstalledVersion("loomsite"), "");
    // Orvik is installed, yet no release is current, because 17.0.17 is not the version of any
    // release in the catalog. The installed version and the current release therefore have to be
    // asked for separately.
    EXPECT_EQ(bm->getCurrentReleaseId("orvik"), "");
    EXPECT_EQ(bm->getCurrentReleaseVersion("orvik"), "");
    EXPECT_TRUE(bm->getCurrentProductIds().empty());

    LogMark selecting;
    // Takes the highest version of the default product among the releases still left, which is
    // orvik-18.1 although it came through the crop only by the keep list.
    bm->selectDefaultRelease();
    EXPECT_TRUE(selecting.has("DEBUG: Selecting release of default product if no releases are current: done, selected "
                              "orvik/orvik-18.1"));
    EXPECT_EQ(bm->getSelectedReleaseIds(), V{"orvik-18.1"});
    EXPECT_EQ(bm->getSelectedReleaseVersion("orvik"), "18.1.0");
    EXPECT_TRUE(bm->isProductSelected("orvik"));
    EXPECT_FALSE(bm->isProductSelected("loomsite"));

    // After an installation the state is worked out again.
    dpkg.install("orvik-core", "18.1.0-1");
    // A second repository is built because the first one was created before this package was
    // installed.
    InstalledRepository after;
    bm->calculateReleasesState(&after.repository, testOs());
    EXPECT_TRUE(byId(*bm, "orvik-18.1")->isCurrent());
    EXPECT_EQ(bm->getCurrentReleaseId("orvik"), "orvik-18.1");
    EXPECT_EQ(bm->getCurrentReleaseVersion("orvik"), "18.1.0");
    EXPECT_EQ(bm->getCurrentProductIds(), V{"orvik"});
    // The new state overwrites the old one on the same release objects: 17.8 was available a
    // moment ago and is now below the installed 18.1.0. It is marked, not removed, until the
    // filters run again.
    EXPECT_FALSE(byId(*bm, "orvik-17.8")->isAvailable());
}

// Runs every CatalogServed test once for each source, with the same expectations. A new kind of
// source needs a value here, a branch in Mirror and a name of its own in servedName.
INSTANTIATE_TEST_SUITE_P(Sources, CatalogServed, ::testing::Values(Served::Local, Served::Http, Served::Ftp),
                         servedName);

// ---------------------------------------------------------------- filters

TEST(CatalogFilters, NothingInstalled) {
    StatedCatalog catalog;
    std::unique_ptr<BuildManager>& bm = catalog.bm;
    // The mode is worked out from versions alone: with nothing installed this release is an
    // install even though no build of it can be used, as the next line shows. Callers have to ask
    // both questions.
    EXPECT_EQ(byId(*bm, "orvik-16.0")->update_mode, Release::UM_INSTALL);
    EXPECT_FALSE(byId(*bm, "orvik-16.0")->hasUsableBuild(testOs()));

    bm->checkUnsupportedUpgrades({"release", "stable"});
    EXPECT_TRUE(bm->messages().empty());
    bm->removeNotActualReleases();
    // Just orvik-12.0 and vav-2.1 are gone. Orvik and legacypanel exclude each other but both
    // stay, because a conflict counts only against a product that is installed.
    EXPECT_EQ(releaseIds(*bm), (V{"orvik-17.5", "orvik-17.8", "orvik-18.0", "orvik-18.1", "orvik-16.0", "loomsite-5.0",
                                  "loomsite-5.1", "vaultbox-1.0", "legacypanel-3.5"}));
    // Found by version and not by position, since orvik-16.0 stands behind orvik-18.1 in the list.
    EXPECT_EQ(bm->getLatestReleaseId("orvik"), "orvik-18.1");
    bm->removeHiddenProductsReleases();
    EXPECT_FALSE(bm->findRelease("vaultbox-1.0"));
    bm->cropReleasesByTags({"release", "stable"}, {});
    // Tiers are filled separately for each product, so cropping Orvik takes nothing away from
    // loomsite or legacypanel.
    EXPECT_EQ(releaseIds(*bm), (V{"orvik-17.5", "orvik-17.8", "loomsite-5.0", "legacypanel-3.5"}));
    EXPECT_EQ(byId(*bm, "orvik-17.5")->display_tag, "release");
    EXPECT_EQ(byId(*bm, "orvik-17.8")->display_tag, "stable");
    EXPECT_EQ(byId(*bm, "legacypanel-3.5")->display_tag, "stable");

    bm->selectDefaultRelease();
    // With no keep list the crop has removed orvik-18.1, so the default selection falls to
    // orvik-17.8.
    EXPECT_EQ(bm->getSelectedReleaseIds(), V{"orvik-17.8"});
    EXPECT_EQ(bm->getSelectedReleaseId("orvik"), "orvik-17.8");
}

// An installed product that the source offers nothing for any more still
// excludes the products it conflicts with.
TEST(CatalogFilters, InstalledConflictingProductWithoutAvailableRelease) {
    // Version 4.0 is above the 3.5 on offer, so the product is installed but has no available
    // release that could stand for it in the conflict check.
    StatedCatalog catalog({{"legacypanel-core", "4.0-1"}});
    std::unique_ptr<BuildManager>& bm = catalog.bm;
    EXPECT_FALSE(byId(*bm, "legacypanel-3.5")->isAvailable());
    LogMark mark;
    bm->removeNotActualReleases();
    EXPECT_EQ(releaseIds(*bm), (V{"loomsite-5.0", "loomsite-5.1", "vaultbox-1.0"}));
    EXPECT_TRUE(mark.has("DEBUG: drop orvik-17.5 because version 4.0 of conflicting product 'legacypanel' is already "
                         "installed."));
    EXPECT_TRUE(mark.has("DEBUG: Removing not actual releases: done"));
}

TEST(CatalogFilters, TwoInstalledProductsDropEachOther) {
    // Both sides are installed below their newest release, so both have releases to offer when the
    // filter starts. Whichever product is dropped first, the other must go as well, which shows
    // that the conflict is judged by what is installed and not by what is left in the list.
    StatedCatalog catalog({{"orvik-core", "17.0.17-1"}, {"legacypanel-core", "3.2-1"}});
    std::unique_ptr<BuildManager>& bm = catalog.bm;
    EXPECT_EQ(byId(*bm, "legacypanel-3.5")->update_mode, Release::UM_UPDATE);
    LogMark mark;
    bm->removeNotActualReleases();
    EXPECT_EQ(releaseIds(*bm), (V{"loomsite-5.0", "loomsite-5.1", "vaultbox-1.0"}));
    // Exact counts make sure that a release is dropped and logged once, not once for each pass or
    // each conflict.
    EXPECT_EQ(mark.count("DEBUG: drop orvik-17.5 because"), 1u);
    EXPECT_EQ(mark.count("DEBUG: drop orvik-18.1 because"), 1u);
    EXPECT_EQ(mark.count("DEBUG: drop legacypanel-3.5 because version 17.0.17 of conflicting product 'orvik'"), 1u);
}

TEST(CatalogFilters, CurrentReleaseAndHiddenInstalledProduct) {
    // orvik-base is the second name in Orvik's first key package list, and its version without the
    // revision, 17.8.11, is that of orvik-17.8, which makes that release the current one.
    StatedCatalog catalog({{"orvik-base", "17.8.11-3"}, {"vaultbox", "0.5-1"}});
    std::unique_ptr<BuildManager>& bm = catalog.bm;
    const Release& current = *byId(*bm, "orvik-17.8");
    EXPECT_EQ(current.update_mode, Release::UM_UP2DATE);
    // For the current release the display tag is a fixed text in place of a tier, and the caution
    // that the catalog holds for 17.8 is not shown, as there is nothing left to install.
    EXPECT_EQ(current.getDisplayTag(), "currently installed");
    EXPECT_EQ(current.getCaution(), "");
    // The installed 17.8.11 is still below this release's update_from of 18.0, so the step is an
    // upgrade and not an update.
    EXPECT_EQ(byId(*bm, "orvik-18.0")->update_mode, Release::UM_UPGRADE);

    narrow(*bm, {"stable"});
    // The current release stays whatever the tiers; the hidden product's
    // release stays because the product is installed.
    EXPECT_EQ(releaseIds(*bm), (V{"orvik-17.8", "loomsite-5.0", "vaultbox-1.0"}));
    EXPECT_EQ(byId(*bm, "vaultbox-1.0")->getUpdateModeName(), "update");

    LogMark mark;
    bm->selectDefaultRelease();
    EXPECT_TRUE(mark.has("DEBUG: Selecting release of default product if no releases are current: nothing to do, there "
                         "are current releases"));
    // The default selection does nothing as soon as some product has a current release, so an
    // installed system is not offered an upgrade without being asked.
    EXPECT_TRUE(bm->getSelectedReleaseIds().empty());
    EXPECT_EQ(bm->getCurrentReleaseVersion("orvik"), "17.8.11");
}

TEST(CatalogFilters, UnsupportedUpgradeMessages) {
    // 12.1 lies above the 11.0 from which orvik-17.5 can be upgraded, but it cannot reach 17.8.
    // This gives the mix that the message needs: one tiered release within reach and a newer one
    // out of reach.
    StatedCatalog catalog({{"orvik-legacy-core", "12.1-1"}});
    std::unique_ptr<BuildManager>& bm = catalog.bm;
    EXPECT_EQ(byId(*bm, "orvik-17.8")->state, Release::STATE_NOT_AVAILABLE);

    bm->checkUnsupportedUpgrades({"release", "stable"});
    // The text is put together from the installed version 12.1, the version 17.5.3 of the best
    // release within reach, and the article address stored on the product.
    EXPECT_EQ(bm->messages(), V{"You can upgrade Orvik 12.1 only to Orvik 17.5.3 or earlier. If you want to upgrade to "
                                "the latest version, refer to the following article: https://kb.example.invalid/upgrade"});
    // Refilled, not appended.
    bm->checkUnsupportedUpgrades({"release", "stable"});
    EXPECT_EQ(bm->messages().size(), 1u);
    // Only unreachable tiered releases: nothing to suggest.
    bm->checkUnsupportedUpgrades({"Stable"});
    EXPECT_TRUE(bm->messages().empty());
    // Without tiers no release is looked at, so the list of messages is emptied and stays empty.
    bm->checkUnsupportedUpgrades({});
    EXPECT_TRUE(bm->messages().empty());
}

TEST(CatalogFilters, CropEdgeCases) {
    // Each release is given as id, version and extra attributes. Entries e and f differ on
    // purpose: e has an empty tags attribute, f has none at all.
    const std::string dir = writeCatalog(
        "/tmp/catalog-crop",
        {{"products.inf3", indexOf({"<product id=\"p\" name=\"P\" reference=\"p.inf3\"/>"})},
         {"p.inf3", productFile("p-core", {{"a", "1.0", "tags=\"release\""},
                                           {"b", "1.1", "tags=\"release,stable\""},
                                           {"c", "1.2", "tags=\"stable\""},
                                           {"d", "1.3", "tags=\"testing\""},
                                           {"e", "1.4", "tags=\"\""},
                                           {"f", "1.5", ""}})}});
    // Left without packages, so every release counts as a fresh install and the crop is the sole
    // thing that can remove one.
    HandRepository repo;
    for (const BuildManager::names_t& tiers : {BuildManager::names_t{"release", "stable"},
                                               BuildManager::names_t{}}) {
        // The catalog is loaded anew for each round because cropping removes releases from the
        // manager for good.
        std::unique_ptr<BuildManager> bm = loadLocal(dir);
        bm->calculateReleasesState(&repo.repository, testOs());
        bm->cropReleasesByTags(tiers, {"d"});
        if (tiers.empty()) {
            // An empty list of tiers means no crop at all. The keep list then has no effect
            // either, and nothing but d being left would be wrong.
            EXPECT_EQ(releaseIds(*bm), (V{"a", "b", "c", "d", "e", "f"}));
            continue;
        }
        // "release" takes a and "stable" takes b, each being the first match in the list; c is
        // also stable but comes too late. The testing release d is there by the keep list alone,
        // so its display_tag stays empty.
        EXPECT_EQ(releaseIds(*bm), (V{"a", "b", "d"}));
        EXPECT_EQ(byId(*bm, "a")->display_tag, "release");
        EXPECT_EQ(byId(*bm, "b")->display_tag, "stable");
        EXPECT_EQ(byId(*bm, "d")->display_tag, "");
    }
    // A release without tags counts as stable, an empty tags text as none.
    std::unique_ptr<BuildManager> bm = loadLocal(dir);
    // The state has to be worked out on every newly loaded manager, since a loaded release starts
    // out as STATE_UNCHECKED.
    bm->calculateReleasesState(&repo.repository, testOs());
    bm->cropReleasesByTags({"STABLE", ""}, {});
    // The tier "" finds e, whose tags text is empty. f has no tags attribute and so counts as
    // stable, but b comes before it and has already filled that tier.
    EXPECT_EQ(releaseIds(*bm), (V{"b", "e"}));
    // The display tag is the tier as the caller spelled it, not the lower-case tag from the
    // catalog.
    EXPECT_EQ(byId(*bm, "b")->display_tag, "STABLE");
}

// ---------------------------------------------------------------- selection

TEST(CatalogSelection, SelectReleaseTexts) {
    HandRepository repo;
    std::unique_ptr<BuildManager> bm = loadLocal(kMain);
    bm->calculateReleasesState(&repo.repository, testOs());
    bm->selectRelease("orvik", "orvik-17.5");
    // One release can be selected for each product, so this adds to the Orvik selection and does
    // not replace it.
    bm->selectRelease("loomsite", "loomsite-5.1");

    EXPECT_EQ(outcome([&] { bm->selectRelease("nope", "x"); }),
              "2/1/1/2: There is no product with ID 'nope' at the installation source.\n" + kAdvice);
    // An unknown product fails before anything is changed, so both selections are still there.
    EXPECT_EQ(bm->getSelectedReleaseIds(), (V{"orvik-17.5", "loomsite-5.1"}));

    EXPECT_EQ(outcome([&] { bm->selectRelease("orvik", "orvik-99"); }),
              "2/1/1/2: There is no release with ID 'orvik-99' of product 'orvik' at the installation source.\n" +
                  kAdvice);
    // Here the product is known, and its old selection is cleared before the release is looked up.
    // After the failure Orvik has no selection, while loomsite keeps its own.
    EXPECT_EQ(bm->getSelectedReleaseIds(), V{"loomsite-5.1"});

    // An empty product id clears the selections of all products, and the message names the default
    // product in its place.
    EXPECT_EQ(outcome([&] { bm->selectRelease("", "nowhere"); }),
              "2/1/1/2: There is no release with ID 'nowhere' of product '<default=orvik>' at the installation "
              "source.\n" + kAdvice);
    EXPECT_TRUE(bm->getSelectedReleaseIds().empty());

    // With an empty product id the release is searched for in the whole catalog, so the result
    // need not belong to the default product. Selecting does not ask for availability either: the
    // filters drop vav-2.1 on an empty system, yet it can be selected by id.
    bm->selectRelease("", "vav-2.1");
    EXPECT_EQ(bm->getSelectedReleaseIds(), V{"vav-2.1"});
    bm->selectRelease("orvik", "orvik-18.0");
    bm->deselectProduct("vav");
    EXPECT_EQ(bm->getSelectedReleaseIds(), V{"orvik-18.0"});
    bm->deselectAllReleases();
    EXPECT_TRUE(bm->getSelectedReleaseIds().empty());
}

// The default product id is fixed in the manager and does not come from the index, so a catalog
// can lack it. That is logged and leaves the selection empty; it is not an error.
TEST(CatalogSelection, DefaultReleaseWithoutDefaultProduct) {
    const std::string dir = writeCatalog(
        "/tmp/catalog-nodefault", {{"products.inf3", indexOf({"<product id=\"p\" name=\"P\" reference=\"p.inf3\"/>"})},
                                   {"p.inf3", productFile("p-core", {{"p-1", "1.0", ""}})}});
    HandRepository repo;
    std::unique_ptr<BuildManager> bm = loadLocal(dir);
    bm->calculateReleasesState(&repo.repository, testOs());
    LogMark mark;
    bm->selectDefaultRelease();
    EXPECT_TRUE(mark.has("DEBUG: Selecting release of default product if no releases are current: nothing to do, "
                         "cannot select latest release id for orvik"));
    EXPECT_TRUE(bm->getSelectedReleaseIds().empty());
}

TEST(CatalogSelection, LatestReleaseAndQueries) {
    const std::string dir = writeCatalog(
        "/tmp/catalog-latest",
        {{"products.inf3", indexOf({"<product id=\"orvik\" name=\"Orvik\" reference=\"o.inf3\"/>"})},
         {"o.inf3", productFile("o-core", {{"zero", "0", ""},
                                           {"r17", "17.0", ""},
                                           {"r175a", "17.5", ""},
                                           {"r175b", "17.5", ""},
                                           {"epoch", "1:2.0", ""}})}});
    std::unique_ptr<BuildManager> bm = loadLocal(dir);
    // Versions are compared by the rules for Debian packages, where the epoch decides first: 1:2.0
    // is above 17.5, which has the implied epoch 0.
    EXPECT_EQ(bm->getLatestReleaseId("orvik"), "epoch");
    bm->removeRelease(bm->findRelease("epoch"));
    // Two releases share version 17.5, and the first one read wins. The search by version below
    // settles the tie in the same way.
    EXPECT_EQ(bm->getLatestReleaseId("orvik"), "r175a");
    EXPECT_EQ(bm->getLatestReleaseId("other"), "");
    EXPECT_EQ(bm->findRelease("orvik", "17.5")->id, "r175a");
    EXPECT_FALSE(bm->findRelease("orvik", "17.6"));
    EXPECT_FALSE(bm->findRelease("other", "17.5"));
    // The version text is parsed before the search, so an empty one throws, whereas a version that
    // merely does not occur gives an empty pointer.
    EXPECT_EQ(outcome([&] { bm->findRelease("orvik", ""); }), "1/1/1/3: The version of a package is empty.");

    bm->selectRelease("orvik", "r175b");
    // Products without a selection, known or not, answer with an empty string and no exception.
    EXPECT_EQ(bm->getSelectedReleaseVersion("orvik"), "17.5");
    EXPECT_EQ(bm->getSelectedReleaseVersion("other"), "");
    EXPECT_EQ(bm->getSelectedReleaseId("other"), "");

    // Dropping one release by a weak reference; an expired one fails.
    std::weak_ptr<Release> zero = bm->findRelease("zero");
    bm->removeRelease(zero);
    EXPECT_EQ(releaseIds(*bm), (V{"r17", "r175a", "r175b"}));
    // The manager held the last strong reference, so removing the release from its list destroys
    // the object.
    EXPECT_TRUE(zero.expired());
    // An expired reference cannot be locked, and the call throws rather than quietly removing
    // nothing.
    EXPECT_THROW(bm->removeRelease(zero), std::bad_weak_ptr);
}

TEST(CatalogWalk, VisitOrder) {
    // The config paths are written without a directory. As the product file lies in p/, the walk
    // below reports them as p/x.inf3 and p/y.inf3.
    const std::string two = "<build os_name=\"Linux\" os_vendor=\"Debian\" os_version=\"12\" os_arch=\"x86_64\" "
                            "config=\"x.inf3\"/><build os_name=\"Linux\" os_vendor=\"CentOS\" os_version=\"7\" "
                            "os_arch=\"x86_64\" config=\"y.inf3\"/>";
    const std::string dir = writeCatalog(
        "/tmp/catalog-walk",
        {{"products.inf3", indexOf({"<product id=\"p\" name=\"P\" reference=\"p/p.inf3\"/>",
                                    "<addon id=\"ad\" name=\"Ad\" reference=\"ad.inf3\"/>"})},
         {"p/p.inf3", productFile("p-core", {{"one", "1.0", "", two}, {"two", "2.0", "", two}})},
         {"ad.inf3", "<addon><release id=\"ad\" name=\"Ad\" version=\"1\"><compatibility_info><compatible "
                     "product_id=\"p\" from_version=\"1\" to_version=\"2\"/></compatibility_info></release></addon>"}});
    // Notes every callback in one list, so the comparison covers the nesting and the order as well
    // as the calls themselves.
    struct Recorder : BuildManager::Visitor {
        V seen;
        void visitRelease(const std::shared_ptr<Release>& r) override { seen.push_back("visitRelease " + r->id); }
        void leaveRelease(const std::shared_ptr<Release>& r) override { seen.push_back("leaveRelease " + r->id); }
        void visitAddon(Addon* a) override { seen.push_back("visitAddon " + a->id); }
        void visitBuild(Build* b) override { seen.push_back("visitBuild " + b->config); }
    } recorder;
    LogMark mark;
    std::unique_ptr<BuildManager> bm = loadLocal(dir);
    // Unlike a release, an addon without builds is only logged and still takes part in the walk,
    // as the last entry of the list below shows.
    EXPECT_TRUE(mark.has("In Addon ad no builds"));
    bm->accept(recorder);
    // Each release encloses its builds between visitRelease and leaveRelease, and addons come
    // after all the releases. A visitor may therefore keep the current release as its state while
    // it sees builds.
    EXPECT_EQ(recorder.seen, (V{"visitRelease one", "visitBuild p/x.inf3", "visitBuild p/y.inf3", "leaveRelease one",
                                "visitRelease two", "visitBuild p/x.inf3", "visitBuild p/y.inf3", "leaveRelease two",
                                "visitAddon ad"}));

    // A visitor that drops releases does not disturb the walk.
    struct Dropper : BuildManager::Visitor {
        // Set after construction, and before accept() is called; visitRelease dereferences it
        // without a check.
        BuildManager* bm;
        int visited = 0;
        void visitRelease(const std::shared_ptr<Release>& r) override {
            ++visited;
            // The release is taken out of the manager's list while that list is being walked. The
            // walk therefore must not depend on positions in the live list, or the second release
            // would be skipped.
            bm->removeRelease(r);
        }
        void visitAddon(Addon*) override {}
        void visitBuild(Build*) override {}
    } dropper;
    dropper.bm = bm.get();
    bm->accept(dropper);
    EXPECT_EQ(dropper.visited, 2);
    EXPECT_TRUE(bm->releases().empty());
}

// ---------------------------------------------------------------- entry

TEST(CatalogEntry, CandidateNames) {
    const std::string product = productFile("p-core", {{"p-1", "1.0", ""}});
    const std::string index = indexOf({"<product id=\"p\" name=\"P\" reference=\"p.inf3\"/>"});
    // The first default name missing, the second there.
    std::string dir = writeCatalog("/tmp/catalog-cand", {{"versions.inf3", index}, {"p.inf3", product}});
    // The temporary manager lives until the end of the whole statement, so the releases stay valid
    // while their ids are collected.
    EXPECT_EQ(releaseIds(*loadLocal(dir)), V{"p-1"});
    // Both missing: one line per name, in the order tried.
    dir = writeCatalog("/tmp/catalog-cand", {{"p.inf3", product}});
    EXPECT_EQ(outcome([&] { loadLocal(dir); }),
              "1/1/1/2: Failed to read product information from the file : Can't process products.inf3: The file "
              "/tmp/catalog-cand/products.inf3 was not found.\n\nCan't process versions.inf3: The file "
              "/tmp/catalog-cand/versions.inf3 was not found.\n\n");
    // A given name is the only one tried.
    dir = writeCatalog("/tmp/catalog-cand", {{"products.inf3", index}, {"p.inf3", product}});
    // The default products.inf3 is present and readable, so the failure shows that there is no
    // fallback once a name has been given.
    EXPECT_EQ(outcome([&] { loadLocal(dir, "mirror.inf3"); }),
              "1/1/1/2: Failed to read product information from the file : Can't process mirror.inf3: The file "
              "/tmp/catalog-cand/mirror.inf3 was not found.\n\n");
}

TEST(CatalogEntry, RemoteCandidatesOverHttp) {
    testsrv::HttpServer server("/tmp/catalog-cand-http");
    server.put("versions.inf3", indexOf({"<product id=\"p\" name=\"P\" reference=\"sub/p.inf3\"/>"}));
    server.put("sub/p.inf3", productFile("p-core", {{"p-1", "1.0", ""}}));
    // The address ends at the directory and names no file, so the manager adds each candidate name
    // to it in turn.
    FileFetcher fetcher(server.url(""), "/tmp/catalog-cand-http/target");
    BuildManager bm(&fetcher, "");
    EXPECT_EQ(releaseIds(bm), V{"p-1"});
    EXPECT_EQ(bm.releases()[0]->builds[0]->config, "sub/b.inf3");
    // A 404 for the first name is not fatal; the second is tried over the same fetcher. Product
    // references are then resolved against the directory of the source, which leads to
    // /sub/p.inf3.
    EXPECT_EQ(server.requests(), (V{"GET /products.inf3 404 -", "GET /versions.inf3 200 -", "GET /sub/p.inf3 200 -"}));
}

TEST(CatalogEntry, SingleProductFile) {
    // The root element is a product and not an index, so the name and the hidden flag, which an
    // index entry would normally supply, are taken from the root's own attributes.
    const std::string file = "<product id=\"vav\" name=\"VAV Suite\" hidden_to_install=\"1\">"
                             "<keypackages><keypackage>vav</keypackage></keypackages>"
                             "<release id=\"vav-1\" name=\"VAV 1\" version=\"1.0\" upgrade_allowed_from=\"0.1\">"
                             "<build os_name=\"Linux\" os_vendor=\"Debian\" os_version=\"12\" os_arch=\"x86_64\" "
                             "config=\"deb12/vav.inf3\"/></release></product>";
    std::string dir = writeCatalog("/tmp/catalog-single", {{"vav.inf3", file}});
    std::unique_ptr<BuildManager> bm = loadLocal(dir, "vav.inf3");
    ASSERT_EQ(releaseIds(*bm), V{"vav-1"});
    const Product& p = *bm->releases()[0]->prod();
    EXPECT_EQ(p.id, "vav");
    EXPECT_EQ(p.name, "VAV Suite");
    EXPECT_TRUE(p.hidden_to_install);
    // In a full catalog the conflicts stand in the index entry, so a product file read alone has
    // none.
    EXPECT_TRUE(p.incompatible_with.empty());
    EXPECT_EQ(bm->releases()[0]->builds[0]->config, "deb12/vav.inf3");

    // Remote: the file is fetched a second time under its own name.
    testsrv::HttpServer server("/tmp/catalog-single-http");
    server.put("dir/vav.inf3", file);
    FileFetcher fetcher(server.url("dir/vav.inf3"), "/tmp/catalog-single-http/target");
    BuildManager remote(&fetcher, "vav.inf3");
    EXPECT_EQ(releaseIds(remote), V{"vav-1"});
    // The first request reads the file to find out what its root is, and the second reads it again
    // as a product file. The local form gives the same releases.
    EXPECT_EQ(server.requests(), (V{"GET /dir/vav.inf3 200 -", "GET /dir/vav.inf3 200 -"}));
}

TEST(CatalogEntry, SingleBuildFile) {
    // Builds a file whose root is a single build with the product and release nested in it. The
    // keys argument puts key packages into the product, or none when it is empty.
    auto buildFile = [](const std::string& productId, const std::string& keys) {
        return "<build os_name=\"Linux\" os_vendor=\"Debian\" os_version=\"12\" os_arch=\"x86_64\" environment=\"\" "
               "os_release_name=\"bookworm\" deprecated=\"true\" build_dir=\"dist\"><product id=\"" + productId + "\">" + keys +
               "<release id=\"" + productId + "-9\" name=\"Nine\" codename=\"nine\" version=\"9.0.1\" "
               "upgrade_allowed_from=\"8.0\"/></product>"
               "<component name=\"base\" description=\"Base\"><package name=\"base-pkg\" file=\"base-pkg_1_all.deb\" "
               "version=\"1\" release=\"1\" arch=\"all\" md5=\"\" buildtime=\"1\" size=\"1\"/></component></build>";
    };
    // A build file carries a product id but no product name. Three known ids are given their
    // display names, and any other id, such as panelx, serves as its own name.
    struct {
        std::string id, name;
    } names[] = {{"orvik", "Orvik"}, {"loomsite", "LoomSite"}, {"vav", "VAV"}, {"panelx", "panelx"}};
    for (const auto& n : names) {
        std::string dir = writeCatalog("/tmp/catalog-build", {{"build.inf3", buildFile(n.id, "")}});
        std::unique_ptr<BuildManager> bm;
        ASSERT_EQ(outcome([&] { bm = loadLocal(dir, "build.inf3"); }), "ok");
        ASSERT_EQ(bm->releases().size(), 1u);
        EXPECT_EQ(bm->releases()[0]->prod()->name, n.name);
    }

    DpkgDatabase dpkg("/tmp/catalog-dpkg");
    // The same version as the release in the build file, so only the presence of key packages
    // decides between "install" and current in the two halves below.
    dpkg.install("orvik-core", "9.0.1-1");
    InstalledRepository installed;
    // Without key packages: not installed, whatever the system holds.
    std::string dir = writeCatalog("/tmp/catalog-build", {{"build.inf3", buildFile("orvik", "")}});
    std::unique_ptr<BuildManager> bm = loadLocal(dir, "build.inf3");
    const Release& r = *bm->releases()[0];
    EXPECT_EQ(r.id, "orvik-9");
    EXPECT_EQ(r.codename, "nine");
    // A build file does not give an update_from, and the default 0.0 lies below any usual version.
    EXPECT_EQ(r.update_from.toString(), "0.0");
    EXPECT_EQ(r.upgrade_allowed_from.toString(), "8.0");
    ASSERT_EQ(r.builds.size(), 1u);
    // The build refers to the very file it was read from, so a loader can fetch it again under
    // that name.
    EXPECT_EQ(r.builds[0]->config, "build.inf3");
    EXPECT_EQ(r.builds[0]->os_release_name, "bookworm");
    EXPECT_TRUE(r.builds[0]->deprecated);
    EXPECT_TRUE(bm->addons().empty());
    bm->calculateReleasesState(&installed.repository, testOs());
    EXPECT_EQ(r.installed_version, "");
    EXPECT_EQ(r.getUpdateModeName(), "install");

    // With key packages the installed version counts.
    dir = writeCatalog("/tmp/catalog-build",
                       {{"build.inf3", buildFile("orvik", "<keypackages><keypackage>orvik-core</keypackage>"
                                                          "</keypackages>")}});
    // Assigning the new manager destroys the old one, and the reference r from above dangles from
    // here on. The checks below therefore go through bm.
    bm = loadLocal(dir, "build.inf3");
    bm->calculateReleasesState(&installed.repository, testOs());
    EXPECT_TRUE(bm->releases()[0]->isCurrent());
}

// ---------------------------------------------------------------- errors

namespace {

struct ErrorRow {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string expected;  // "{D}" stands for the catalog directory
};

// Searches from the start after each replacement until no mark is left, three characters being the
// length of the mark. The directory must not contain "{D}" itself, or the loop would never end.
std::string fill(std::string text, const std::string& dir) {
    for (std::string::size_type p; (p = text.find("{D}")) != std::string::npos;) text.replace(p, 3, dir);
    return text;
}

const std::string kIndex = indexOf({"<product id=\"p\" name=\"P\" reference=\"p.inf3\"/>"});
const std::string kKeys = "<keypackages><keypackage>k</keypackage></keypackages>\n";
const std::string kBuild = "<build os_name=\"Linux\" os_vendor=\"Debian\" os_version=\"12\" os_arch=\"x86_64\" "
                           "config=\"b.inf3\"/>";

// The layout fixes the positions in the expected messages: the root is on row 1, the key packages
// end with a newline on row 2, so the body starts on row 3, and a build after a line break inside
// the release is on row 4.
std::string productWith(const std::string& body) { return "<product id=\"p\">\n" + kKeys + body + "</product>\n"; }

}  // namespace

TEST(CatalogErrors, EveryReaderErrorWithItsClassification) {
    const std::string dir = "/tmp/catalog-err";
    // A release that lacks just its id, so the reader has nothing else to complain about.
    const std::string relAt = "<release name=\"n\" version=\"1\" upgrade_allowed_from=\"1\">" + kBuild + "</release>\n";
    // Positions count from 1: in the row with the textless key package, 16 characters of <product
    // id="p"> and 13 of <keypackages> put the element at column 30. Missing text nodes are
    // reported against products.inf3 although they stand in p.inf3, and a tag such as release_1 is
    // read as a release. Changing the spacing of an XML string here changes the expected columns.
    const ErrorRow rows[] = {
        {"index not well-formed", {{"products.inf3", "<vendors><vendor>"}},
         "1/1/1/2: Can't parse {D}/products.inf3: Error reading Element value."},
        {"empty index", {{"products.inf3", ""}}, "1/1/1/2: Can't parse {D}/products.inf3: Error document empty."},
        {"vendor without products", {{"products.inf3", "<vendors><vendor/></vendors>"}},
         "1/1/1/2: Can't parse {D}/products.inf3: There is no child element 'products' in tag 'vendor'"},
        {"incompatible_with without prod_id",
         {{"products.inf3", "<vendors><vendor><products>\n<product id=\"p\" reference=\"p.inf3\">\n  "
                            "<incompatible_with/></product></products></vendor></vendors>"}},
         "1/1/1/2: Can't parse {D}/products.inf3: There is no attribute 'prod_id' in element incompatible_with "
         "(row:3 col:3)"},
        {"other root", {{"products.inf3", "<catalog/>"}}, "1/1/1/3: Unsupported config file"},
        {"product file not well-formed", {{"products.inf3", kIndex}, {"p.inf3", "<product id=\"p\">"}},
         "1/1/1/3: Syntax error in file {D}/p.inf3:\nError reading Element value."},
        {"product file without root", {{"products.inf3", kIndex}, {"p.inf3", "<!-- nothing -->"}},
         "1/1/1/3: An XML root element was not found in the file {D}/p.inf3"},
        {"product file root misnamed", {{"products.inf3", kIndex}, {"p.inf3", "<products id=\"p\"/>"}},
         "1/1/1/3: Syntax error in file {D}/p.inf3:\nthe root element is incorrectly named."},
        {"root id absent", {{"products.inf3", kIndex}, {"p.inf3", "<product>" + kKeys + "</product>"}},
         "1/1/1/3: The 'id' attribute of the root element was not found in the file {D}/p.inf3"},
        {"root id empty", {{"products.inf3", kIndex}, {"p.inf3", "<product id=\"\">" + kKeys + "</product>"}},
         "1/1/1/3: The 'id' attribute of the root element was not found in the file {D}/p.inf3"},
        {"no key packages", {{"products.inf3", kIndex}, {"p.inf3", "<product id=\"p\"/>"}},
         "1/1/1/3: The list of product's key packages was not found in the file {D}/p.inf3"},
        {"first key package list empty",
         {{"products.inf3", kIndex},
          {"p.inf3", "<product id=\"p\"><keypackages/>" + kKeys + "<release/></product>"}},
         "1/1/1/3: The list of product's key packages was not found in the file {D}/p.inf3"},
        {"key package without text",
         {{"products.inf3", kIndex}, {"p.inf3", "<product id=\"p\"><keypackages><keypackage/></keypackages></product>"}},
         "1/1/1/2: Can't parse {D}/products.inf3: Text node not found in element 'keypackage' (row:1 col:30)"},
        {"no release", {{"products.inf3", kIndex}, {"p.inf3", productWith("")}},
         "1/1/1/3: There is no list of product release versions in the file {D}/p.inf3"},
        {"release id absent", {{"products.inf3", kIndex}, {"p.inf3", productWith(relAt)}},
         "1/1/1/3: The 'id' release version attribute was not found in file {D}/p.inf3, at  (row 3, col 1)"},
        {"release name absent",
         {{"products.inf3", kIndex},
          {"p.inf3", productWith("  <release id=\"r\" version=\"1\" upgrade_allowed_from=\"1\"/>\n")}},
         "1/1/1/3: The 'name' release version attribute was not found in file {D}/p.inf3, at  (row 3, col 3)"},
        {"release version absent",
         {{"products.inf3", kIndex},
          {"p.inf3", productWith("<release_1 id=\"r\" name=\"n\" upgrade_allowed_from=\"1\"/>\n")}},
         "1/1/1/3: The 'version' release version attribute was not found in file {D}/p.inf3, at  (row 3, col 1)"},
        {"upgrade_allowed_from absent",
         {{"products.inf3", kIndex}, {"p.inf3", productWith("<release id=\"r\" name=\"n\" version=\"1\"/>\n")}},
         "1/1/1/3: The 'upgrade_allowed_from' release version attribute was not found in file {D}/p.inf3, at  (row 3, "
         "col 1)"},
        {"os_name absent",
         {{"products.inf3", kIndex},
          {"p.inf3", productWith("<release id=\"r\" name=\"n\" version=\"1\" upgrade_allowed_from=\"1\">\n"
                                 " <build os_vendor=\"Debian\" os_version=\"12\" os_arch=\"x86_64\" config=\"b\"/>"
                                 "</release>\n")}},
         "1/1/1/3: The 'os_name' build attribute was not found in file {D}/p.inf3, at  ({D}/p.inf3: row 4, col 2)"},
        {"os_vendor absent",
         {{"products.inf3", kIndex},
          {"p.inf3", productWith("<release id=\"r\" name=\"n\" version=\"1\" upgrade_allowed_from=\"1\">\n"
                                 "<build os_name=\"Linux\" os_version=\"12\" os_arch=\"x86_64\" config=\"b\"/>"
                                 "</release>\n")}},
         "1/1/1/3: The 'os_vendor' build attribute was not found in file {D}/p.inf3, at  ({D}/p.inf3: row 4, col 1)"},
        {"os_version absent",
         {{"products.inf3", kIndex},
          {"p.inf3", productWith("<release id=\"r\" name=\"n\" version=\"1\" upgrade_allowed_from=\"1\">\n"
                                 "<build os_name=\"Linux\" os_vendor=\"Debian\" os_arch=\"x86_64\" config=\"b\"/>"
                                 "</release>\n")}},
         "1/1/1/3: The 'os_version' build attribute was not found in file {D}/p.inf3, at  ({D}/p.inf3: row 4, col 1)"},
        {"os_arch absent",
         {{"products.inf3", kIndex},
          {"p.inf3", productWith("<release id=\"r\" name=\"n\" version=\"1\" upgrade_allowed_from=\"1\">\n"
                                 "<build os_name=\"Linux\" os_vendor=\"Debian\" os_version=\"12\" config=\"b\"/>"
                                 "</release>\n")}},
         "1/1/1/3: The 'os_arch' build attribute was not found in file {D}/p.inf3 at  ({D}/p.inf3: row 4, col 1)"},
        {"config absent",
         {{"products.inf3", kIndex},
          {"p.inf3", productWith("<release id=\"r\" name=\"n\" version=\"1\" upgrade_allowed_from=\"1\">\n"
                                 "<build os_name=\"Linux\" os_vendor=\"Debian\" os_version=\"12\" os_arch=\"x86_64\"/>"
                                 "</release>\n")}},
         "1/1/1/3: The 'config' build attribute was not found in file {D}/p.inf3, at  ({D}/p.inf3: row 4, col 1)"},
        {"best_with without product",
         {{"products.inf3", kIndex},
          {"p.inf3", productWith("<release id=\"r\" name=\"n\" version=\"1\" upgrade_allowed_from=\"1\">" + kBuild +
                                 "<compatibility_info><best_with><version>1</version></best_with>"
                                 "</compatibility_info></release>\n")}},
         "0/0/0/0: Empty prod_id in best_with"},
        {"best_with version empty",
         {{"products.inf3", kIndex},
          {"p.inf3", productWith("<release id=\"r\" name=\"n\" version=\"1\" upgrade_allowed_from=\"1\">" + kBuild +
                                 "<compatibility_info><best_with product_id=\"q\"><version><![CDATA[]]></version>"
                                 "</best_with></compatibility_info></release>\n")}},
         "0/0/0/0: Empty version in prod_id=q in best_with"},
        {"best_with version without text",
         {{"products.inf3", kIndex},
          {"p.inf3", productWith("<release id=\"r\" name=\"n\" version=\"1\" upgrade_allowed_from=\"1\">" + kBuild +
                                 "<compatibility_info><best_with product_id=\"q\"><version/></best_with>"
                                 "</compatibility_info></release>\n")}},
         "1/1/1/2: Can't parse {D}/products.inf3: Text node not found in element 'version' (row:3 col:201)"},
        {"empty release version",
         {{"products.inf3", kIndex},
          {"p.inf3", productWith("<release id=\"r\" name=\"n\" version=\"\" upgrade_allowed_from=\"1\">" + kBuild +
                                 "</release>\n")}},
         "1/1/1/3: The version of a package is empty."},
        {"product file missing", {{"products.inf3", kIndex}}, "4/2/1/1: The file {D}/p.inf3 was not found."},
        {"reference leaving the source",
         {{"products.inf3", indexOf({"<product id=\"p\" reference=\"../p.inf3\"/>"})}},
         "1/1/1/2: The path '../p.inf3' given by the installation source leads outside its directory."},
    };
    for (const ErrorRow& row : rows) {
        // All rows share one directory, so the files of the row before must be gone; the row with
        // the missing product file would otherwise find an old p.inf3.
        writeCatalog(dir, row.files);
        EXPECT_EQ(outcome([&] { loadLocal(dir); }), fill(row.expected, dir)) << row.name;
    }
}

// Faults in an addon file end the reading of that file only.
TEST(CatalogErrors, AddonFileFaultsAreLogged) {
    const std::string dir = "/tmp/catalog-addon-err";
    const std::string compatible = "<compatibility_info><compatible product_id=\"p\" from_version=\"1\" "
                                   "to_version=\"2\"/></compatibility_info>";
    // The faulty addon a comes before the lazy addon b, so finding b afterwards proves that the
    // reading went on with the next index entry.
    const std::string index = indexOf({"<product id=\"p\" name=\"P\" reference=\"p.inf3\"/>",
                                       "<addon id=\"a\" reference=\"add/a.inf3\"/>",
                                       "<lazy_addon id=\"b\" reference=\"b.inf3\"/>"});
    const std::string product = productFile("k", {{"r", "1.0", ""}});
    // The addons column shows what had been accepted before the fault. In the first row a1 stays,
    // a2 fails and a3 is not reached. In the last row a1 stays even though its build is faulty,
    // because the addon is stored before its builds are read.
    struct {
        std::string name, addonFile, logLine;
        V addons;
    } rows[] = {
        {"no compatibility_info",
         "<addon><release id=\"a1\" version=\"1.0\">" + compatible + kBuild + "</release>"
         "<release id=\"a2\" version=\"2.0\">" + kBuild + "</release>"
         "<release id=\"a3\" version=\"3.0\">" + compatible + "</release></addon>",
         "Error in parse {D}/add/a.inf3: Absent compatibility_info in addon\n", V{"b 0.5", "a1 1.0"}},
        {"no compatible entry",
         "<addon><release id=\"a1\" version=\"1.0\"><compatibility_info/></release></addon>",
         "Error in parse {D}/add/a.inf3: Absent compatibility info in addon a1\n", V{"b 0.5"}},
        {"bad window version",
         "<addon><release id=\"a1\" version=\"1.0\"><compatibility_info><compatible product_id=\"p\" "
         "to_version=\"2\"/></compatibility_info></release></addon>",
         "Error in parse {D}/add/a.inf3: Wrong addon's compat info: p  from  to 2\nThe version of a package is empty.\n",
         V{"b 0.5"}},
        {"wrong root", "<addons/>", "Error in parse {D}/add/a.inf3: Root element name not match", V{"b 0.5"}},
        {"not well-formed", "<addon>", "Error in parse {D}/add/a.inf3: Error reading Element value.", V{"b 0.5"}},
        {"build attribute missing",
         "<addon><release id=\"a1\" version=\"1.0\">" + compatible +
             "<build os_name=\"Linux\"/></release></addon>",
         "Error in parse {D}/add/a.inf3: The 'os_vendor' build attribute was not found in file {D}/add/a.inf3, at  "
         "({D}/add/a.inf3: row 1, col 140)",
         V{"b 0.5", "a1 1.0"}},
    };
    for (const auto& row : rows) {
        writeCatalog(dir, {{"products.inf3", index},
                           {"p.inf3", product},
                           {"add/a.inf3", row.addonFile},
                           {"b.inf3", "<addon><release id=\"b\" version=\"0.5\">" + compatible + kBuild +
                                          "</release></addon>"}});
        LogMark mark;
        std::unique_ptr<BuildManager> bm;
        // A fault in an addon file must not reach the caller as an exception, unlike one in a
        // product file.
        EXPECT_EQ(outcome([&] { bm = loadLocal(dir); }), "ok") << row.name;
        ASSERT_TRUE(bm) << row.name;
        V got;
        for (const auto& a : bm->addons()) got.push_back(a->id + " " + a->version);
        // In ascending version order, so b 0.5 stands before a1 1.0 although its file is read
        // second.
        EXPECT_EQ(got, row.addons) << row.name;
        EXPECT_TRUE(mark.has(fill(row.logLine, dir))) << row.name << "\n" << mark.text();
        EXPECT_EQ(releaseIds(*bm), V{"r"});
    }
    // The build of an addon in a subdirectory is placed there.
    writeCatalog(dir, {{"products.inf3", index},
                       {"p.inf3", product},
                       {"add/a.inf3", "<addon><release id=\"a1\" version=\"1.0\">" + compatible + kBuild +
                                          "</release></addon>"},
                       {"b.inf3", "<addon/>"}});
    std::unique_ptr<BuildManager> bm = loadLocal(dir);
    // at() throws on an empty list, which fails the test cleanly. The addon of b.inf3 has no
    // release, so a1 is the single entry.
    EXPECT_EQ(bm->addons().at(0)->builds.at(0)->config, "add/b.inf3");
    EXPECT_EQ(bm->addons().at(0)->builds.at(0)->base_dir, "add");
}

TEST(CatalogErrors, HidePolicyWords) {
    // The words are split at every comma and every space, so "cli, web" has an empty word in the
    // middle that is logged and skipped. Known words are combined into one value. Case matters
    // here, unlike with tags: "Web" is unknown and adds nothing.
    struct {
        std::string text;
        unsigned policy;
        std::vector<std::string> lines;
    } rows[] = {
        {"cli, web", 3,
         {"Added control word 'cli' to display tag hide policy",
          "Unrecognized control word '' in display tag hide policy (hide_tags attribute)",
          "Added control word 'web' to display tag hide policy"}},
        {"inanycase", 1792, {"Added control word 'inanycase'"}},
        {"interactive", 3, {}},
        {"all,autoassigned", 1039, {}},
        {"none query other", 12, {}},
        {"Web,bogus", 0, {"Unrecognized control word 'Web'", "Unrecognized control word 'bogus'"}},
        {"", 0, {"Unrecognized control word ''"}},
    };
    for (const auto& row : rows) {
        LogMark mark;
        EXPECT_EQ(BuildManager::parseHidePolicy(row.text), row.policy) << row.text;
        std::string::size_type at = 0;
        const std::string text = mark.text();
        for (const std::string& line : row.lines) {
            // Each search starts where the last line was found, so the lines must appear in the
            // given order. After a miss, the position is npos and the later lines of the row fail
            // too.
            at = text.find(line, at);
            EXPECT_NE(at, std::string::npos) << row.text << ": " << line << "\n" << text;
        }
    }
}

// ---------------------------------------------------------------- demand

TEST(CatalogDemand, InstallerVersionDemand) {
    const std::string running = driver::version();
    // The demand is placed directly under the root and ahead of the vendors; an empty argument
    // gives a plain index.
    auto index = [](const std::string& demand) {
        return "<vendors>" + demand + "<vendor><products><product id=\"p\" name=\"P\" reference=\"p.inf3\"/>"
               "</products></vendor></vendors>";
    };
    const std::string product = productFile("k", {{"r", "1.0", ""}});
    // Asks for one exact version. Any running version other than 0.0.1 does not meet it, even a
    // newer one.
    const std::string other = "<exact_required_cadrelle version=\"0.0.1\"/>";

    std::string dir = writeCatalog("/tmp/catalog-demand", {{"products.inf3", index(other)}, {"p.inf3", product}});
    EXPECT_EQ(outcome([&] { loadLocal(dir); }), "NeedSelfUpgrade");
    // A reference to shared state, so it also shows what the later loads in this test store.
    const SelfUpgrade::Requirement& req = SelfUpgrade::requirement();
    EXPECT_EQ(req.version, "0.0.1");
    // The demand names no directory, file or checksum, so the directory and the binary name are
    // defaults and md5 stays empty.
    EXPECT_EQ(req.binary_directory, "Tessaline_Installer");
    EXPECT_EQ(req.binary_name, SelfUpgrade::get_binary_name());
    EXPECT_EQ(req.md5, "");

    // The running version itself, an empty demand: the catalog loads.
    dir = writeCatalog("/tmp/catalog-demand",
                       {{"products.inf3", index("<exact_required_cadrelle version=\"" + running +
                                                "\" binary_directory=\"bin\" binary_name=\"inst\" md5=\"abc\"/>")},
                        {"p.inf3", product}});
    EXPECT_EQ(outcome([&] { loadLocal(dir); }), "ok");
    // The attributes are stored even when the version matches and no upgrade is needed.
    EXPECT_EQ(req.binary_directory, "bin");
    EXPECT_EQ(req.binary_name, "inst");
    EXPECT_EQ(req.md5, "abc");
    dir = writeCatalog("/tmp/catalog-demand",
                       {{"products.inf3", index("<exact_required_cadrelle version=\"\"/>")}, {"p.inf3", product}});
    EXPECT_EQ(outcome([&] { loadLocal(dir); }), "ok");

    // In a product file, and in a build file that is the whole catalog.
    dir = writeCatalog("/tmp/catalog-demand",
                       {{"products.inf3", index("")},
                        {"p.inf3", "<product id=\"p\">" + other + kKeys + "<release/></product>"}});
    // The <release/> has no attributes and would be an error by itself, so this outcome shows that
    // the demand is checked before the releases are read. A newer file format can thus still ask
    // for the installer that understands it.
    EXPECT_EQ(outcome([&] { loadLocal(dir); }), "NeedSelfUpgrade");
    dir = writeCatalog("/tmp/catalog-demand",
                       {{"b.inf3", "<build os_name=\"Linux\" os_vendor=\"Debian\" os_version=\"12\" os_arch=\"x86_64\" "
                                   "environment=\"\">" + other + "</build>"}});
    // The build has no product element, and here too the demand takes effect before the rest of
    // the file is examined.
    EXPECT_EQ(outcome([&] { loadLocal(dir, "b.inf3"); }), "NeedSelfUpgrade");

    // A malformed demand fails with the self-upgrade text first.
    dir = writeCatalog("/tmp/catalog-demand",
                       {{"products.inf3", index("<exact_required_cadrelle version=\"-1\"/>")}, {"p.inf3", product}});
    // "-1" is split into an empty version and the revision 1, so parsing fails. The message of
    // that failure follows the self-upgrade text after a line break.
    EXPECT_EQ(outcome([&] { loadLocal(dir); }),
              "1/1/1/3: Unable to obtain the required version of Orvik Installer: \nThe version of a package is empty.");

    // Self-upgrade disabled: only a line at the notable level.
    CatalogSettings disabled;
    // Set on a settings object local to this test and passed to loadLocal, so the other loads keep
    // their behaviour.
    disabled.selfUpgradeDisabled = true;
    dir = writeCatalog("/tmp/catalog-demand", {{"products.inf3", index(other)}, {"p.inf3", product}});
    LogMark mark;
    EXPECT_EQ(outcome([&] { loadLocal(dir, "", disabled); }), "ok");
    EXPECT_TRUE(mark.has("Current cadrelle version '" + running +
                         "', required = '0.0.1', but won't upgrade self due --disable-self-upgrade"));
}

// ---------------------------------------------------------------- sample

// The sample update source under examples/: read as a catalog from the
// directory and over HTTP, narrowed as the drivers do, and every build file
// it names read by the build file reader.
TEST(CatalogSampleSource, ReadsAndNarrows) {
    // The macro is a string literal that the compiler joins with the path, so the test does not
    // depend on the directory it is started from.
    const std::string sample = CADRELLE_SOURCE_DIR "/examples/sample-source";
    for (Served kind : {Served::Local, Served::Http}) {
        Mirror mirror(kind, sample);
        std::unique_ptr<BuildManager> bm = mirror.load();
        EXPECT_EQ(releaseIds(*bm), (V{"orvik-18.0", "orvik-18.1", "orvik-18.2", "loomsite-5.0", "loomsite-5.1"}));
        ASSERT_EQ(bm->addons().size(), 1u);
        const Addon& mailkit = *bm->addons()[0];
        // The addon fits every Orvik release of the sample and no loomsite release.
        for (const auto& r : bm->releases())
            EXPECT_EQ(mailkit.applicableTo(r.get()), r->prod()->id == "orvik") << r->id;

        // Every build file, as the loader would fetch it, fits its catalog entry.
        FileFetcher fetcher = mirror.fetcher();
        // Builds are gathered into one list with the release id that their file should state. The
        // shared pointers keep the builds alive on their own.
        std::vector<std::pair<std::shared_ptr<Build>, std::string>> builds;  // build, release id
        for (const auto& r : bm->releases())
            for (const auto& b : r->builds) builds.push_back({b, r->id});
        // The build file of an addon names no release, so an empty id is expected for it.
        for (const auto& b : mailkit.builds) builds.push_back({b, ""});
        // Five releases and one addon with one build each. The count also guards the loop below,
        // which would pass without checking anything if the list were empty.
        EXPECT_EQ(builds.size(), 6u);
        for (const auto& entry : builds) {
            const Build& b = *entry.first;
            EXPECT_TRUE(b.fitsOs(testOs())) << b.config;
            // The config path already includes the product's directory, so it can be passed to the
            // fetcher as it is, for local and HTTP sources alike.
            BuildInfFile file(fetcher.getFile(b.config), b.config);
            EXPECT_EQ(file.os_vendor + " " + file.os_version + " " + file.os_arch, "Debian 12 x86_64") << b.config;
            EXPECT_EQ(file.release_id, entry.second) << b.config;
            EXPECT_FALSE(file.components.empty()) << b.config;
            EXPECT_FALSE(file.apt_source.empty()) << b.config;
            file.deletePackages();
        }

        // No package is installed into this database, so every product is a fresh install and no
        // conflict or current release gets in the way.
        DpkgDatabase dpkg("/tmp/catalog-dpkg");
        InstalledRepository installed;
        bm->calculateReleasesState(&installed.repository, testOs());
        narrow(*bm, {"stable", "release", "current"});
        // No tier and no keep entry holds orvik-18.2, so the newest release of the sample is
        // cropped, and the default selection below settles on orvik-18.1.
        EXPECT_EQ(releaseIds(*bm), (V{"orvik-18.0", "orvik-18.1", "loomsite-5.0"}));
        bm->selectDefaultRelease();
        EXPECT_EQ(bm->getSelectedReleaseIds(), V{"orvik-18.1"});
        // The tag shown is the tier through which the release was kept, here the second of the
        // three that were passed.
        EXPECT_EQ(byId(*bm, "orvik-18.1")->getDisplayTag(), "release");
        EXPECT_EQ(byId(*bm, "orvik-18.1")->getUpdateModeName(), "install");
    }
}

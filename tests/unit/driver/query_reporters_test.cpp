// The catalog listings: release, product, operating-system and
// installation-type reporters in text and XML, their release filter, the
// patch state of installed releases, the upgrade command's errors and what a
// failure leaves on the stream.
#include <sstream>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "unit/catalog_support.h"
#include "unit/file_environment.h"
#include "installer/driver/InstallationTypesReporter.h"
#include "installer/driver/OSListReporter.h"
#include "installer/options/Options.h"
#include "installer/driver/ProductsReporter.h"
#include "installer/driver/ReleasesReporter.h"

using namespace cattest;
namespace pt = boost::posix_time;

namespace {

// Registered during static initialisation, before the first test of this file runs.
const auto* const kLogEnv = testutil::addFileEnvironment(__FILE__, new LogEnvironment);

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";
const std::string kDeb12 =
    "<build os_name=\"Linux\" os_vendor=\"Debian\" os_version=\"12\" os_arch=\"x86_64\" config=\"deb12/b.inf3\"/>";
// The configuration lies two directories deep, which lets the operating-system listing show that
// only the file name is printed.
const std::string kCentos7 =
    "<build os_name=\"Linux\" os_vendor=\"CentOS\" os_version=\"7\" os_arch=\"x86_64\" config=\"c7/dir/c.inf3\"/>";

// Products A, A, B in catalog order: alpha with a release and a newer one
// hidden from the query listings, beta with one release built for two
// systems.
std::string writeReporterCatalog() {
    // Only alpha-1 has a codename and the two API versions, so the XML tests can see both the
    // filled and the left-out form. beta-1 names its builds itself, CentOS before Debian, and that
    // order is the one the operating-system listing has to keep.
    return writeCatalog(
        "/tmp/reporters-catalog",
        {{"products.inf3", indexOf({"<product id=\"alpha\" name=\"Alpha Panel\" reference=\"alpha.inf3\"/>",
                                    "<product id=\"beta\" name=\"Beta\" reference=\"beta.inf3\"/>"})},
         {"alpha.inf3",
          productFile("alpha-core",
                      {{"alpha-1", "1.0",
                        "codename=\"one\" tags=\"stable\" hqv_api_version=\"3.1\" dispatcher_api_version=\"7\""},
                       {"alpha-2", "2.0", "tags=\"testing\" hide_tags=\"query,inanycase\""}})},
         {"beta.inf3", productFile("beta-core", {{"beta-1", "1.5", "tags=\"release\"", kCentos7 + kDeb12}})}});
}

// A patch database with a single record, found under "product/version". Tests fill the fields
// directly; a default object knows the key but has neither a patch nor a time.
class InstalledDb : public ReleasesReporter::InstalledPatches {
public:
    bool lastPatch(const std::string& product, const std::string& version, std::string& patchVersion,
                   pt::ptime& at) const override {
        // An empty patch version means no record. The output arguments then stay untouched, so the
        // caller may rely on them only after true.
        if (product + "/" + version != key || patch.empty()) return false;
        patchVersion = patch;
        at = patchTime;
        return true;
    }
    pt::ptime installedAt(const std::string& product, const std::string& version) const override {
        // A default ptime is boost's not_a_date_time, which here says that the time is unknown.
        return product + "/" + version == key ? installed : pt::ptime();
    }
    std::string key = "alpha/1.0";
    std::string patch;
    pt::ptime patchTime;
    pt::ptime installed;
};

// Offers patches for alpha 1.0 alone. The last available patch is simply the last element, so a
// test has to fill the vector from oldest to newest.
class PatchManager : public ReleasesReporter::AvailablePatches {
public:
    std::string lastAvailablePatch(const std::string& product, const std::string& version) const override {
        return product + "/" + version == "alpha/1.0" && !patches.empty() ? patches.back().version : "";
    }
    std::vector<ReleasesReporter::Patch> getPatches(const std::string& product,
                                                    const std::string& version) const override {
        return product + "/" + version == "alpha/1.0" ? patches : std::vector<ReleasesReporter::Patch>();
    }
    std::vector<ReleasesReporter::Patch> patches;
};

// The catalog files are written once, but every test loads them anew. A test may therefore select,
// mark or remove releases without changing what the next one sees.
class QueryReportersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = writeReporterCatalog(); }

    void SetUp() override {
        // The options and the output mode are shared by the whole process, so they are set back
        // before each test, whatever ran earlier.
        Options& o = Options::instance();
        o.releaseRequests.clear();
        o.commandKind = 0;
        o.action = Options::ACT_LIST_ALL_RELEASES;
        Reporter::xmlOutput = false;
        Reporter::statusPrefix.clear();
        catalog_ = loadLocal(dir_);
        // alpha 1.0 is installed.
        repo_.reset(new HandRepository);
        repo_->add("alpha-core", "1.0");
        // Gives every release its action: with alpha-core 1.0 installed, alpha-1 is up to date,
        // alpha-2 is an update and beta-1 an install. The release listing fails on a catalog that
        // has not been through this step.
        catalog_->calculateReleasesState(&repo_->repository, testOs());
    }
    void TearDown() override {
        Reporter::xmlOutput = false;
        Options::instance().releaseRequests.clear();
        Options::instance().commandKind = 0;
    }

    template <class R>
    static std::string print(const R& reporter) {
        std::ostringstream out;
        reporter.put(out);
        return out.str();
    }

    // What put wrote before it failed, and the failure.
    template <class R>
    static std::string printUntilError(const R& reporter) {
        // Declared outside the try block, so the text written before an exception is still there
        // to be returned.
        std::ostringstream out;
        try {
            reporter.put(out);
            // The bar separates the output from the outcome. A marker for success keeps a normal
            // return distinct from an error with an empty text.
            return out.str() + "|no error";
        } catch (const error& e) {
            return out.str() + "|" + classOf(e) + ": " + e.message();
        }
    }

    // Switches XML output on and leaves it on; TearDown resets it. The word "check" picks the
    // update check, and other words give the plain listing.
    std::string xmlRelease(const std::string& mode, const ReleasesReporter::AvailablePatches* patches,
                           const InstalledDb& db) {
        Reporter::xmlOutput = true;
        const std::string all = print(ReleasesReporter(
            catalog_.get(), patches,
            mode == "check" ? ReleasesReporter::MODE_UPDATE_CHECK : ReleasesReporter::MODE_LISTING, db));
        // The element of alpha-1 alone.
        const auto start = all.find("<release id=\"alpha-1\"");
        // An empty result tells the caller that the release is not in the listing.
        if (start == std::string::npos) return "";
        // The 10 is the length of the closing tag, which belongs to the result. With the element
        // at 50 and its closing tag at 200 the length is 200 + 10 - 50 = 160, which covers
        // positions 50 to 209.
        return all.substr(start, all.find("</release>", start) + 10 - start);
    }

    // Takes the first release afresh on each pass, because removing one changes the list that an
    // iterator would be walking.
    void emptyCatalog() {
        while (!catalog_->releases().empty()) catalog_->removeRelease(catalog_->releases().front());
    }

    static std::string dir_;
    std::unique_ptr<BuildManager> catalog_;
    std::unique_ptr<HandRepository> repo_;
};

// The static member needs this one definition outside the class; SetUpTestSuite fills it before
// the first test.
std::string QueryReportersTest::dir_;

const std::string kReleasesHead =
    "--- prod_id  release_id           (description)                            (tiers) ---\n";

TEST_F(QueryReportersTest, ReleasesText) {
    // The last column shows that alpha-1 is installed instead of its tag "stable", while beta-1
    // shows its tag. The padding is part of the expected text, even at the end of the line without
    // tiers.
    const std::string table =
        kReleasesHead +
        "alpha        alpha-1              (alpha-1)                                (currently installed)\n"
        // Hidden from the query listings: the line stays, without its tiers.
        "alpha        alpha-2              (alpha-2)                               \n"
        "beta         beta-1               (beta-1)                                 (release)\n";
    EXPECT_EQ(table, print(ReleasesReporter(catalog_.get(), nullptr, ReleasesReporter::MODE_LISTING)));
    // In text the two modes print the same table. They differ for this catalog only in the XML
    // form.
    EXPECT_EQ(table, print(ReleasesReporter(catalog_.get(), nullptr, ReleasesReporter::MODE_UPDATE_CHECK)));
}

// With release requests only the products they name are listed.
TEST_F(QueryReportersTest, ReleaseFilter) {
    Options& o = Options::instance();
    // The request names a product and leaves the version empty, so it filters by product: both
    // alpha releases drop out and beta stays.
    o.addReleaseRequest("test", Options::ReleaseRequest::CURRENT, "beta", "");
    EXPECT_EQ(kReleasesHead + "beta         beta-1               (beta-1)                                 (release)\n",
              print(ReleasesReporter(catalog_.get(), nullptr, ReleasesReporter::MODE_LISTING)));
    Reporter::xmlOutput = true;
    // The filter works in the XML form as well.
    EXPECT_EQ(kDecl + "<cadrelle status=\"ok\"><releases><release id=\"beta-1\" codename=\"\" action=\"install\">"
                      "<description>beta-1</description><version>1.5</version></release></releases></cadrelle>\n",
              print(ReleasesReporter(catalog_.get(), nullptr, ReleasesReporter::MODE_LISTING)));
}

TEST_F(QueryReportersTest, ReleasesXmlListing) {
    Reporter::xmlOutput = true;
    // The codename attribute is written even when empty, while the two API version elements appear
    // only where the catalog gives them. alpha-2 is in the list although it is hidden from the
    // query listings: hiding costs it the tiers of the text form, not its entry.
    EXPECT_EQ(kDecl + "<cadrelle status=\"ok\"><releases>"
                      "<release id=\"alpha-1\" codename=\"one\" action=\"up2date\"><description>alpha-1</description>"
                      "<version>1.0</version><hqv_api_version>3.1</hqv_api_version>"
                      "<dispatcher_api_version>7</dispatcher_api_version></release>"
                      "<release id=\"alpha-2\" codename=\"\" action=\"update\"><description>alpha-2</description>"
                      "<version>2.0</version></release>"
                      "<release id=\"beta-1\" codename=\"\" action=\"install\"><description>beta-1</description>"
                      "<version>1.5</version></release></releases></cadrelle>\n",
              print(ReleasesReporter(catalog_.get(), nullptr, ReleasesReporter::MODE_LISTING)));
}

// The update check leaves out the installed release that is up to date, and
// grades the one with an update flag.
TEST_F(QueryReportersTest, UpdateCheckXml) {
    Reporter::xmlOutput = true;
    const std::string check = print(ReleasesReporter(catalog_.get(), nullptr, ReleasesReporter::MODE_UPDATE_CHECK));
    EXPECT_EQ(std::string::npos, check.find("alpha-1")) << check;
    EXPECT_NE(std::string::npos, check.find("<release id=\"alpha-2\" codename=\"\" action=\"update\">")) << check;

    // The mark changes the action of the installed release from up2date to update, and that is
    // what brings it into the check, where it was missing a moment ago.
    ASSERT_TRUE(catalog_->findRelease("alpha-1")->markMinorUpdate());
    InstalledDb none;
    EXPECT_EQ("<release id=\"alpha-1\" codename=\"one\" action=\"update\" update_grade=\"minor\">"
              "<description>alpha-1</description><version>1.0</version><hqv_api_version>3.1</hqv_api_version>"
              "<dispatcher_api_version>7</dispatcher_api_version></release>",
              xmlRelease("check", nullptr, none));
    // A major mark is accepted on top of the minor one and replaces the grade.
    ASSERT_TRUE(catalog_->findRelease("alpha-1")->markMajorUpdate());
    EXPECT_NE(std::string::npos, xmlRelease("check", nullptr, none).find("update_grade=\"major\""));
    // The listing has no grade.
    EXPECT_EQ(std::string::npos, xmlRelease("list", nullptr, none).find("update_grade"));
}

// A release that this system has no build for is listed with the action
// "none".
TEST_F(QueryReportersTest, UnavailableReleaseHasNoAction) {
    // Works the states out again for another system, replacing those from SetUp. Of the two
    // products only beta has a build for CentOS 7.
    catalog_->calculateReleasesState(&repo_->repository, Opsys("Linux", "CentOS", "7", "x86_64", ""));
    Reporter::xmlOutput = true;
    const std::string xml = print(ReleasesReporter(catalog_.get(), nullptr, ReleasesReporter::MODE_LISTING));
    EXPECT_NE(std::string::npos, xml.find("<release id=\"alpha-2\" codename=\"\" action=\"none\">")) << xml;
    EXPECT_NE(std::string::npos, xml.find("<release id=\"beta-1\" codename=\"\" action=\"install\">")) << xml;
}

// One row for the two attributes about an installed release. The attribute text starts with its
// own space, because it is pasted straight behind the action.
struct PatchStateCase {
    const char* label;
    std::string patch;  // installed patch version, "" for no record
    pt::ptime patchTime;
    pt::ptime installed;
    std::string attributes;  // expected after action="up2date"
};

TEST_F(QueryReportersTest, InstalledPatchAndLastUpdate) {
    const pt::ptime march(boost::gregorian::date(2019, 3, 7), pt::time_duration(14, 5, 9));
    const pt::ptime april(boost::gregorian::date(2019, 4, 1), pt::time_duration(8, 0, 0));
    // Adds a fraction of a second to show how it is printed: 250 microseconds become .000250, with
    // six digits.
    const pt::ptime fraction = march + pt::microseconds(250);
    // The last update is the later of patch time and installation time. With the patch in March
    // and the installation in April it is April, and the other way round it is April too. Infinite
    // times take no part: plus infinity would otherwise beat every date, and in its row no other
    // time is known, so the attribute is left out. The installed patch is shown whether or not it
    // has a usable time.
    const PatchStateCase cases[] = {
        {"installation time only", "", pt::ptime(), march, " last_update=\"2019-Mar-07 14:05:09\""},
        {"nothing known", "", pt::ptime(), pt::ptime(), ""},
        {"patch after the installation", "1.0.3", april, march,
         " installed_patch=\"1.0.3\" last_update=\"2019-Apr-01 08:00:00\""},
        {"patch before the installation", "1.0.3", march, april,
         " installed_patch=\"1.0.3\" last_update=\"2019-Apr-01 08:00:00\""},
        {"patch without a real time", "1.0.3", pt::ptime(pt::pos_infin), pt::ptime(),
         " installed_patch=\"1.0.3\""},
        {"minus infinity loses", "1.0.3", pt::ptime(pt::neg_infin), march,
         " installed_patch=\"1.0.3\" last_update=\"2019-Mar-07 14:05:09\""},
        {"microseconds", "", pt::ptime(), fraction, " last_update=\"2019-Mar-07 14:05:09.000250\""},
    };
    for (const auto& c : cases) {
        // A fresh database for each row, so no patch or time carries over from the row before.
        InstalledDb db;
        db.patch = c.patch;
        db.patchTime = c.patchTime;
        db.installed = c.installed;
        EXPECT_EQ("<release id=\"alpha-1\" codename=\"one\" action=\"up2date\"" + c.attributes +
                      "><description>alpha-1</description><version>1.0</version><hqv_api_version>3.1"
                      "</hqv_api_version><dispatcher_api_version>7</dispatcher_api_version></release>",
                  xmlRelease("list", nullptr, db))
            << c.label;
    }
}

// Three stages of patch data for the installed release: no manager, a manager without patches, and
// one with two.
TEST_F(QueryReportersTest, AvailablePatches) {
    InstalledDb none;
    const std::string tail =
        "<description>alpha-1</description><version>1.0</version><hqv_api_version>3.1</hqv_api_version>"
        "<dispatcher_api_version>7</dispatcher_api_version></release>";
    // Without a patch manager (list-all) nothing about available patches.
    EXPECT_EQ("<release id=\"alpha-1\" codename=\"one\" action=\"up2date\">" + tail, xmlRelease("list", nullptr, none));
    // With a manager that has none: an empty patches element.
    PatchManager manager;
    // An empty element differs from a missing one: it says that patches were looked up and none
    // were found. The attribute for the newest available patch is left out in that case.
    EXPECT_EQ("<release id=\"alpha-1\" codename=\"one\" action=\"up2date\"><patches />" + tail,
              xmlRelease("list", &manager, none));

    // Only the version is set. The other fields keep their defaults, and none of them may turn up
    // as an attribute.
    ReleasesReporter::Patch plain;
    plain.version = "1.0.1";
    ReleasesReporter::Patch full;
    full.version = "1.0.2";
    full.timestamp = "1552000000";
    full.type = "hotfix";
    full.security = true;
    full.forced = true;
    full.revision = "r7";
    manager.patches = {plain, full};
    EXPECT_EQ("<release id=\"alpha-1\" codename=\"one\" action=\"up2date\" available_patch=\"1.0.2\"><patches>"
              "<patch version=\"1.0.1\" /><patch version=\"1.0.2\" timestamp=\"1552000000\" type=\"hotfix\" "
              "security=\"true\" forced=\"true\" revision=\"r7\" /></patches>" +
                  tail,
              xmlRelease("list", &manager, none));
    // Only the installed release carries patch data.
    Reporter::xmlOutput = true;
    const std::string all = print(ReleasesReporter(catalog_.get(), &manager, ReleasesReporter::MODE_LISTING));
    // Has to be fatal and come first: with no element at all, both searches below would return
    // npos and compare equal.
    ASSERT_NE(std::string::npos, all.find("<patches>"));
    // The first and the last occurrence are at the same position, so there is exactly one.
    EXPECT_EQ(all.find("<patches>"), all.rfind("<patches>"));
}

TEST_F(QueryReportersTest, EmptyCatalog) {
    emptyCatalog();
    // The same empty catalog reads as an error in the listing and in the product table, but as
    // good news in the update check below.
    EXPECT_EQ("\nERROR: There are no suitable product versions.\n",
              print(ReleasesReporter(catalog_.get(), nullptr, ReleasesReporter::MODE_LISTING)));
    EXPECT_EQ("\nThere are no updates. You have up-to-date versions of installed components.\n",
              print(ReleasesReporter(catalog_.get(), nullptr, ReleasesReporter::MODE_UPDATE_CHECK)));
    EXPECT_EQ("\nERROR: There are no suitable product versions.\n", print(ProductsReporter(catalog_.get())));
    // The upgrade command's error does not come on top of it.
    Options::instance().commandKind = 3;
    // The outcome "no error" shows that put returned normally although the upgrade command is set.
    // Its message refers to a table above, and here there is none.
    EXPECT_EQ("\nERROR: There are no suitable product versions.\n|no error",
              printUntilError(ReleasesReporter(catalog_.get(), nullptr, ReleasesReporter::MODE_LISTING)));
    Reporter::xmlOutput = true;
    // The message becomes an attribute of the root element, and the status stays "ok".
    EXPECT_EQ(kDecl + "<cadrelle status=\"ok\" error_message=\"There are no updates. You have up-to-date versions "
                      "of installed components.\" />\n",
              print(ReleasesReporter(catalog_.get(), nullptr, ReleasesReporter::MODE_UPDATE_CHECK)));
}

const std::string kProductsText = "--- prod_id  (description) ---                       \n"
                                  "alpha        (Alpha Panel)                           \n"
                                  "beta         (Beta)                                  \n";

TEST_F(QueryReportersTest, Products) {
    // Two releases of alpha, one of beta: each product once, alpha first.
    EXPECT_EQ(kProductsText, print(ProductsReporter(catalog_.get())));
    Reporter::xmlOutput = true;
    // Each product is written once in XML too. The description attribute holds the product name
    // from the index, not its id.
    EXPECT_EQ(kDecl + "<cadrelle status=\"ok\"><products><product id=\"alpha\" description=\"Alpha Panel\" />"
                      "<product id=\"beta\" description=\"Beta\" /></products></cadrelle>\n",
              print(ProductsReporter(catalog_.get())));
}

// The upgrade command that reaches a listing names no release: the text
// table is shown whole and the run then fails; in XML only the error is
// told.
TEST_F(QueryReportersTest, UpgradeCommandWithoutRelease) {
    Options::instance().commandKind = 3;
    const std::string noRelease =
        "The 'upgrade' command requires the release to be explicitly specified. Make sure that either both product "
        "ID and release version, or release ID are present on the command line. Consult the table above or the "
        "output of the 'list' command for possible values.\n";
    const std::string noProduct =
        "The 'upgrade' command requires the release to be explicitly specified. Start by adding to the command line "
        "the ID of the product you wish to upgrade to from the table above or from the 'list' command output.\n";
    // Naming the product is not enough for this command: the version is empty, so the release
    // listing still ends in the error.
    Options::instance().addReleaseRequest("test", Options::ReleaseRequest::CURRENT, "beta", "");
    EXPECT_EQ(kReleasesHead + "beta         beta-1               (beta-1)                                 "
                              "(release)\n|2/1/1/2: " + noRelease,
              printUntilError(ReleasesReporter(catalog_.get(), nullptr, ReleasesReporter::MODE_LISTING)));
    // The product table ignores the request for beta and shows both products. Its error asks for a
    // product id, where the release listing asks for a release.
    EXPECT_EQ(kProductsText + "|2/1/1/2: " + noProduct, printUntilError(ProductsReporter(catalog_.get())));
    Reporter::xmlOutput = true;
    // Nothing stands before the bar. The error comes before the document is written, so a reader
    // of the stream never gets a valid listing followed by a failure.
    EXPECT_EQ("|2/1/1/2: " + noRelease,
              printUntilError(ReleasesReporter(catalog_.get(), nullptr, ReleasesReporter::MODE_LISTING)));
    EXPECT_EQ("|2/1/1/2: " + noProduct, printUntilError(ProductsReporter(catalog_.get())));
}

// A release whose state was never worked out fails the listing; the text
// already written stays, the XML form writes nothing.
TEST_F(QueryReportersTest, StateNotCalculated) {
    // Replaces the catalog that SetUp prepared by a freshly loaded one, on which
    // calculateReleasesState has not been called.
    catalog_ = loadLocal(dir_);
    // The line breaks off after the description column, because the state is needed only for the
    // last one. The heading and the padding are already on the stream when the exception comes.
    EXPECT_EQ(kReleasesHead + "alpha        alpha-1              (alpha-1)                               |3/1/1/3: "
                              "release alpha-1 installation state not checked yet\n",
              printUntilError(ReleasesReporter(catalog_.get(), nullptr, ReleasesReporter::MODE_LISTING)));
    Reporter::xmlOutput = true;
    EXPECT_EQ("|3/1/1/3: release alpha-1 installation state not checked yet\n",
              printUntilError(ReleasesReporter(catalog_.get(), nullptr, ReleasesReporter::MODE_LISTING)));
}

TEST_F(QueryReportersTest, NullCatalogIsAnInternalError) {
    // The reporters are constructed outside the try block of the helper, so construction has to
    // accept a null pointer and the error has to come from put. Nothing is written before it. The
    // message quotes file and line of the check in checked_pointer.h, so moving that check changes
    // the expected text.
    for (const std::string& out : {printUntilError(ReleasesReporter(nullptr, nullptr, 0)),
                                   printUntilError(ProductsReporter(nullptr)), printUntilError(OSListReporter(nullptr)),
                                   printUntilError(InstallationTypesReporter(nullptr))})
        EXPECT_EQ("|3/1/0/3: Try of use NULL pointer: common/base/checked_pointer.h:13\n", out);
}

TEST_F(QueryReportersTest, OperatingSystems) {
    // Only the selected releases, every build, right-aligned in 15 columns.
    EXPECT_EQ("", print(OSListReporter(catalog_.get())));
    // Both builds of the release are listed, not just the one for the system at hand, and they
    // keep their catalog order. Vendor and version are joined without a space, and c7/dir/c.inf3
    // is cut to c.inf3.
    catalog_->selectRelease("beta", "beta-1");
    EXPECT_EQ("      CentOS7: c.inf3\n     Debian12: b.inf3\n", print(OSListReporter(catalog_.get())));
    Reporter::xmlOutput = true;
    // This listing has no XML form, so the combination of options is refused before anything is
    // written.
    EXPECT_EQ("|2/1/1/2: The options --enable-xml-output and --show-os-list cannot be used at once.\n",
              printUntilError(OSListReporter(catalog_.get())));
}

TEST_F(QueryReportersTest, InstallationTypes) {
    // The ampersand in the first description tells the two forms apart: text prints it as it is,
    // XML has to write an entity.
    InstallationTypesReporter::list_t types{
        {"alpha", "Alpha Panel", {{"Recommended", "Web & mail"}, {"Minimal", "Base only"}}},
        {"beta", "Beta", {{"Full", "Everything"}}}};
    // The text form names the product by its display name alone, while the XML form below carries
    // the id as well. Products and types keep the order of the list.
    EXPECT_EQ("Installation types for Alpha Panel:\n"
              "    Recommended - Web & mail\n"
              "    Minimal - Base only\n"
              "Installation types for Beta:\n"
              "    Full - Everything\n",
              print(InstallationTypesReporter(&types)));
    Reporter::xmlOutput = true;
    EXPECT_EQ(kDecl + "<cadrelle status=\"ok\"><products><product id=\"alpha\" name=\"Alpha Panel\"><installation_types>"
                      "<type name=\"Recommended\" description=\"Web &amp; mail\" />"
                      "<type name=\"Minimal\" description=\"Base only\" /></installation_types></product>"
                      "<product id=\"beta\" name=\"Beta\"><installation_types><type name=\"Full\" "
                      "description=\"Everything\" /></installation_types></product></products></cadrelle>\n",
              print(InstallationTypesReporter(&types)));
    // An empty list is an error of its own, not an empty listing. The pointer is valid here, so
    // this is not the null case tested above, and XML output is still on from the previous step.
    InstallationTypesReporter::list_t none;
    EXPECT_EQ("|2/1/1/1: Installation types may be shown only for not yet installed products.\n\n",
              printUntilError(InstallationTypesReporter(&none)));
}

}  // namespace

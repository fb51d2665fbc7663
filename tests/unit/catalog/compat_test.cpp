// The release compatibility check over loaded catalogs: incompatible
// products, best-with notes with their records, installed releases left out,
// and an incompatibility that always outranks a note, whichever finding a
// caller asks about first.
#include "unit/catalog_support.h"
#include "unit/file_environment.h"
#include "installer/catalog/ReleasesCompatibilityChecker.h"

using namespace cattest;

namespace {

// Initialising this constant makes the registration run during static initialisation, so it is
// done before any test body starts.
const auto* const kLogEnv = testutil::addFileEnvironment(__FILE__, new LogEnvironment);

typedef std::vector<std::string> V;
typedef ReleasesCompatibilityChecker Checker;

// Products p, q and r with the given incompatible lists (index entries) and
// releases (id, version, best-with body).
struct ProductDef {
    // The id also yields the display name "p Name", the file p.inf3 and the package p-core. It is
    // pasted into the XML unescaped, so it must hold no markup characters.
    std::string product;
    // One-sided: listing q under p writes nothing into q's entry, so a mutual exclusion has to be
    // given in both products.
    std::vector<std::string> incompatible;
    std::vector<std::pair<std::string, std::string>> releases;  // id, version
    // The value is raw XML from bestWith(). A key that matches no id in releases is ignored
    // without notice.
    std::map<std::string, std::string> bestWith;                 // release id -> best_with elements
};

// Index entries are written in the order of the products given, and the tests rely on that order
// for the order of findings. Each call uses the same directory, so load one catalog before
// building the next.
std::string catalogDir(const std::vector<ProductDef>& products) {
    std::vector<std::string> entries;
    std::vector<std::pair<std::string, std::string>> files;
    for (const ProductDef& s : products) {
        std::string entry = "<product id=\"" + s.product + "\" name=\"" + s.product + " Name\" reference=\"" +
                            s.product + ".inf3\">";
        for (const std::string& i : s.incompatible) entry += "<incompatible_with prod_id=\"" + i + "\"/>";
        entries.push_back(entry + "</product>");
        std::vector<Rel> rels;
        for (const auto& r : s.releases) {
            Rel rel{r.first, r.second, ""};
            auto bw = s.bestWith.find(r.first);
            // Only releases with a best-with body get the wrapper element; the others keep an
            // empty inner part, as a release with no recommendations would.
            if (bw != s.bestWith.end()) rel.inner += "<compatibility_info>" + bw->second + "</compatibility_info>";
            rels.push_back(rel);
        }
        files.push_back({s.product + ".inf3", productFile(s.product + "-core", rels)});
    }
    files.push_back({"products.inf3", indexOf(entries)});
    return writeCatalog("/tmp/compat-catalog", files);
}

// Makes one element for one recommended product. Results can be joined with + to let a single
// release name several products.
std::string bestWith(const std::string& product, const V& versions) {
    std::string out = "<best_with product_id=\"" + product + "\">";
    for (const std::string& v : versions) out += "<version>" + v + "</version>";
    return out + "</best_with>";
}

// A loaded catalog whose state is worked out against hand-made installed
// packages, with the named releases selected.
struct Loaded {
    // Packages must be added before the state is calculated, because the calculation reads the
    // repository. Each id in selected must exist in the catalog, since the result of findRelease
    // is dereferenced unchecked.
    Loaded(const std::vector<ProductDef>& products, const V& selected,
           const std::vector<std::pair<std::string, std::string>>& installed = {}) {
        for (const auto& p : installed) repo.add(p.first, p.second);
        bm = loadLocal(catalogDir(products));
        bm->calculateReleasesState(&repo.repository, testOs());
        // Clearing every flag first makes the caller's list the whole selection, whatever loading
        // or the state calculation left set.
        for (const auto& r : bm->releases()) r->selected = false;
        for (const std::string& id : selected) bm->findRelease(id)->selected = true;
    }
    // Each call walks the catalog with a new checker, so findings from one call never mix with
    // those of another. The checker is built from raw pointers to bm and repo, so keep this object
    // alive while using the result.
    std::unique_ptr<Checker> check() {
        std::unique_ptr<Checker> c(new Checker(bm.get(), &repo.repository));
        bm->accept(*c);
        return c;
    }
    // Declared before bm so that it is destroyed after it: the build manager was handed a pointer
    // to this repository.
    HandRepository repo;
    std::unique_ptr<BuildManager> bm;
};

// What a front end does with the findings when it looks at the warning
// first: offer the selection with a question, or refuse it.
std::string frontEndDecision(const Checker& c) {
    if (c.isWarning()) return "ask";
    if (c.isError()) return "refuse";
    return "go";
}

}  // namespace

TEST(CompatChecker, IncompatibleProducts) {
    {
        // Only p's entry names q, so one line is expected although both releases are visited.
        Loaded l({{"p", {"q"}, {{"p1", "1.0"}}}, {"q", {}, {{"q1", "2.0"}}}}, {"p1", "q1"});
        std::unique_ptr<Checker> c = l.check();
        EXPECT_EQ(c->errorText(), "The products 'p Name' and 'q Name' cannot be installed on the same server.");
        EXPECT_TRUE(c->isError());
        EXPECT_FALSE(c->isWarning());
        EXPECT_EQ(c->verdict(), Checker::INCOMPATIBLE);
        EXPECT_EQ(c->warningText(), "");
    }
    {
        // Both directions: one line each, the release visited first first.
        Loaded l({{"q", {"p"}, {{"q1", "2.0"}}}, {"p", {"q"}, {{"p1", "1.0"}}}}, {"p1", "q1"});
        // The order comes from the catalog, where q is listed before p, and not from the selection
        // list, which names p1 first.
        EXPECT_EQ(l.check()->errorText(),
                  "The products 'q Name' and 'p Name' cannot be installed on the same server.\n"
                  "The products 'p Name' and 'q Name' cannot be installed on the same server.");
    }
    {
        // Not selected: nothing to compare.
        Loaded l({{"p", {"q"}, {{"p1", "1.0"}}}, {"q", {}, {{"q1", "2.0"}}}}, {"p1"});
        std::unique_ptr<Checker> c = l.check();
        EXPECT_EQ(c->verdict(), Checker::COMPATIBLE);
        EXPECT_EQ(frontEndDecision(*c), "go");
    }
}

TEST(CompatChecker, InstalledReleasesAreLeftOut) {
    // The other product's release is the installed one and still selected.
    {
        // The package q-core 2.0-1 matches q1, version 2.0, which makes q1 the current release
        // while its selected flag stays set.
        Loaded l({{"p", {"q"}, {{"p1", "1.0"}}}, {"q", {}, {{"q1", "2.0"}}}}, {"p1", "q1"}, {{"q-core", "2.0-1"}});
        LogMark mark;
        std::unique_ptr<Checker> c = l.check();
        EXPECT_EQ(c->verdict(), Checker::COMPATIBLE);
        // q1 is left out twice: first as the other side while p1 is being checked, then when its
        // own turn comes.
        EXPECT_TRUE(mark.has("  secondary q1 is current, skip"));
        EXPECT_TRUE(mark.has("q1 is currently installed, skip check"));
    }
    // A selected release that is itself installed is compared with nothing.
    {
        // Here the installed release is the one whose product declares the exclusion. It is still
        // not raised, although q1 is selected and not installed.
        Loaded l({{"p", {"q"}, {{"p1", "1.0"}}}, {"q", {}, {{"q1", "2.0"}}}}, {"p1", "q1"}, {{"p-core", "1.0-1"}});
        EXPECT_EQ(l.check()->verdict(), Checker::COMPATIBLE);
    }
    // Not actual releases are skipped before anything else.
    {
        // The installed p-core 3.0-1 is newer than p1 at 1.0, so p1 no longer counts as actual.
        Loaded l({{"p", {"q"}, {{"p1", "1.0"}}}, {"q", {}, {{"q1", "2.0"}}}}, {"p1", "q1"}, {{"p-core", "3.0-1"}});
        LogMark mark;
        EXPECT_EQ(l.check()->verdict(), Checker::COMPATIBLE);
        EXPECT_TRUE(mark.has("p1 not actual, skip check"));
    }
}

TEST(CompatChecker, BestWithNotes) {
    // p1 recommends q 12.0 and 12.5. The catalog offers q as 11.0, 12.5 and 13.0, so 12.0 is
    // recommended without being available.
    const std::vector<ProductDef> products = {
        {"p", {}, {{"p1", "1.0"}}, {{"p1", bestWith("q", {"12.0", "12.5"})}}},
        {"q", {}, {{"q11", "11.0"}, {"q125", "12.5"}, {"q13", "13.0"}}},
    };
    {
        // The selected 12.5 is one of the recommended versions, so neither a note nor a record is
        // made.
        Loaded l(products, {"p1", "q125"});
        std::unique_ptr<Checker> c = l.check();
        EXPECT_EQ(c->verdict(), Checker::COMPATIBLE);
        EXPECT_TRUE(c->bestWith().empty());
    }
    {
        Loaded l(products, {"p1", "q11"});
        LogMark mark;
        std::unique_ptr<Checker> c = l.check();
        // Every note begins with a line break, unlike the error text, where breaks only stand
        // between lines. Of the two recommended versions the higher, 12.5, is named.
        EXPECT_EQ(c->warningText(), "\np1 works better with q Name 12.5, but q11 was selected");
        EXPECT_EQ(c->verdict(), Checker::WARNING);
        EXPECT_TRUE(c->isWarning());
        EXPECT_FALSE(c->isError());
        EXPECT_EQ(frontEndDecision(*c), "ask");
        ASSERT_EQ(c->bestWith().size(), 1u);
        // The outer record describes the release that makes the recommendation, and its entries
        // describe the other products. Here instead_of holds the version 11.0, while the text
        // names the release q11.
        const Checker::BestWithInfo& info = c->bestWith()[0];
        EXPECT_EQ(info.product_id, "p");
        EXPECT_EQ(info.product_name, "p Name");
        EXPECT_EQ(info.version, "1.0");
        ASSERT_EQ(info.entries.size(), 1u);
        EXPECT_EQ(info.entries[0].product_id, "q");
        EXPECT_EQ(info.entries[0].product_name, "q Name");
        EXPECT_EQ(info.entries[0].best_version, "12.5");
        EXPECT_EQ(info.entries[0].instead_of, "11.0");
        EXPECT_TRUE(mark.has("debug: ReleasesCompatibilityChecker::isBestWith: have products p1 and q11 any best with "
                             "link?... yes"));
        // The search for the best version starts with none, takes 12.0 as the first candidate and
        // replaces it with 12.5 because that is greater.
        EXPECT_TRUE(mark.has("     bestVersion is None, = currVersion, 12.0"));
        EXPECT_TRUE(mark.has("     currVersion > bestVersion, bestVersion = currVersion, 12.5"));
    }
}

TEST(CompatChecker, LinkThroughAnotherReleaseReportsNothing) {
    // Only p2 names q; p1 is selected.
    Loaded l({{"p", {}, {{"p1", "1.0"}, {"p2", "2.0"}}, {{"p2", bestWith("q", {"5.0"})}}}, {"q", {}, {{"q1", "4.0"}}}},
             {"p1", "q1"});
    LogMark mark;
    std::unique_ptr<Checker> c = l.check();
    // The link question is answered per product: p2 names q, so the answer for p1 is yes. The note
    // itself needs a list on the selected release, and p1 has none. The question also has a
    // direction, so asking from q1 gives no.
    EXPECT_TRUE(mark.has("have products p1 and q1 any best with link?... yes"));
    EXPECT_TRUE(mark.has("have products q1 and p1 any best with link?... no"));
    EXPECT_EQ(c->verdict(), Checker::COMPATIBLE);
    EXPECT_TRUE(c->bestWith().empty());
}

TEST(CompatChecker, OneRecordPerNamingProduct) {
    // p1 recommends r alone, while q1 recommends r and p, with r written first in its body.
    Loaded l({{"p", {}, {{"p1", "1.0"}}, {{"p1", bestWith("r", {"3.0"})}}},
              {"q", {}, {{"q1", "1.0"}}, {{"q1", bestWith("r", {"2.0", "2.5"}) + bestWith("p", {"9.0"})}}},
              {"r", {}, {{"r1", "1.0"}}}},
             {"p1", "q1", "r1"});
    std::unique_ptr<Checker> c = l.check();
    ASSERT_EQ(c->bestWith().size(), 2u);
    EXPECT_EQ(c->bestWith()[0].product_id, "p");
    ASSERT_EQ(c->bestWith()[0].entries.size(), 1u);
    EXPECT_EQ(c->bestWith()[0].entries[0].best_version, "3.0");
    EXPECT_EQ(c->bestWith()[1].product_id, "q");
    ASSERT_EQ(c->bestWith()[1].entries.size(), 2u);
    // The entries follow the catalog, where p comes before r, and not the order of the elements in
    // q1's body.
    EXPECT_EQ(c->bestWith()[1].entries[0].product_id, "p");
    EXPECT_EQ(c->bestWith()[1].entries[0].best_version, "9.0");
    EXPECT_EQ(c->bestWith()[1].entries[1].product_id, "r");
    EXPECT_EQ(c->bestWith()[1].entries[1].best_version, "2.5");
    EXPECT_EQ(c->warningText(),
              "\np1 works better with r Name 3.0, but r1 was selected"
              "\nq1 works better with p Name 9.0, but p1 was selected"
              "\nq1 works better with r Name 2.5, but r1 was selected");
}

// Both findings from one walk: the error wins, so a front end that looks at
// the warning first still refuses the selection; the notes stay readable.
TEST(CompatChecker, ErrorOutranksWarning) {
    // The recommended q 3.0 is not a release in this catalog, yet the note still names it.
    Loaded l({{"p", {"q"}, {{"p1", "1.0"}}, {{"p1", bestWith("q", {"3.0"})}}}, {"q", {}, {{"q1", "2.0"}}}},
             {"p1", "q1"});
    std::unique_ptr<Checker> c = l.check();
    EXPECT_EQ(c->errorText(), "The products 'p Name' and 'q Name' cannot be installed on the same server.");
    EXPECT_EQ(c->warningText(), "\np1 works better with q Name 3.0, but q1 was selected");
    EXPECT_EQ(c->verdict(), Checker::INCOMPATIBLE);
    EXPECT_TRUE(c->isError());
    // isWarning() follows the verdict and not the presence of notes: it is false here although
    // warningText() is filled. Callers who want the notes must read the text or the records.
    EXPECT_FALSE(c->isWarning());
    EXPECT_EQ(frontEndDecision(*c), "refuse");
    EXPECT_EQ(c->bestWith().size(), 1u);
}

TEST(CompatChecker, StateNotWorkedOutAndBadVersions) {
    std::unique_ptr<BuildManager> bm =
        loadLocal(catalogDir({{"p", {}, {{"p1", "1.0"}}}, {"q", {}, {{"q1", "2.0"}}}}));
    // calculateReleasesState was not called on this catalog. The walk raises an error at p1
    // instead of treating the unknown state as not installed.
    Checker unchecked(bm.get(), nullptr);
    EXPECT_EQ(outcome([&] { bm->accept(unchecked); }), "3/1/1/3: release p1 installation state not checked yet");

    // In "-x" nothing stands before the dash, so the version part is empty. The error leaves
    // check() as an exception and no verdict is reached.
    Loaded l({{"p", {}, {{"p1", "1.0"}}, {{"p1", bestWith("q", {"-x"})}}}, {"q", {}, {{"q1", "2.0"}}}}, {"p1", "q1"});
    EXPECT_EQ(outcome([&] { l.check(); }), "1/1/1/3: The version of a package is empty.");
}

// The fixture catalog: Orvik and Legacy Panel exclude each other, and Orvik
// 17.8 works best with LoomSite versions other than the one chosen.
TEST(CompatChecker, FixtureCatalog) {
    DpkgDatabase dpkg("/tmp/compat-dpkg");
    InstalledRepository installed;
    std::unique_ptr<BuildManager> bm = loadLocal(kFixtures + "main");
    bm->calculateReleasesState(&installed.repository, testOs());
    // Selecting two products that exclude each other is accepted by selectRelease; the conflict
    // only shows up once a checker walks the catalog.
    bm->selectRelease("orvik", "orvik-17.8");
    bm->selectRelease("legacypanel", "legacypanel-3.5");
    bm->selectRelease("loomsite", "loomsite-5.1");
    Checker c(bm.get(), &installed.repository);
    bm->accept(c);
    EXPECT_EQ(c.errorText(),
              "The products 'Orvik' and 'Legacy Panel' cannot be installed on the same server.\n"
              "The products 'Legacy Panel' and 'Orvik' cannot be installed on the same server.");
    EXPECT_EQ(c.warningText(), "\nOrvik 17.8 works better with LoomSite 5.2.0, but LoomSite 5.1 was selected");
    EXPECT_EQ(c.verdict(), Checker::INCOMPATIBLE);

    // Dropping Legacy Panel removes the error and changing the LoomSite release removes the note.
    // Version 5.0 draws none, although the earlier note recommended 5.2.0.
    bm->deselectProduct("legacypanel");
    bm->selectRelease("loomsite", "loomsite-5.0");
    // A new checker is used for the changed selection, as c still holds the findings of the first
    // walk.
    Checker fine(bm.get(), &installed.repository);
    bm->accept(fine);
    EXPECT_EQ(fine.verdict(), Checker::COMPATIBLE);
}

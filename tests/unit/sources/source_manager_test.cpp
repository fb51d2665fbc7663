// The source manager: which product repositories a build gets and with what
// settings, dropping them by build, the APT entries, the joint data of the
// loaded builds, and the installed-system source factory.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/packages/Repository.h"
#include "installer/download/FileFetcher.h"
#include "installer/sources/SourceManager.h"
#include "installer/sources/SourceOrvik.h"
#include "installer/sources/SourceSysCache.h"
#include "installer/sources/SourceSysOrvikExt.h"
#include "unit/package_model_support.h"
#include "unit/sources/sources_support.h"

namespace {

using pmtest::caught;

// No repository is placed here: the tests write build.xml and otherwise compare settings and URLs.
const std::string kDir = "/tmp/source_manager_test";

// Each section gives a different set of attributes: updates none of the yum settings, third-party
// all of them, extras only an id. A value taken from the wrong section would show in the
// description.
const char* const kAllSections =
    "<updates updates_dir=\"upd\"/>\n"
    "<thirdparty thirdparty_dir=\"tp\" persistent_repo=\"true\" yum_repo_id=\"tp-id\" yum_repo_name=\"TP\"/>\n"
    "<extras extras_dir=\"ex\" yum_repo_id=\"ex-id\"/>\n";

// Each build has a dist directory and a full set of yum settings. Extra root attributes are
// appended to the same element, which is why the text before them ends in a space.
std::shared_ptr<Build> makeBuild(const std::string& path, const std::string& sections,
                                   const std::string& rootAttributes = "") {
    auto build = srctest::makeBuild(kDir + "/build.xml", path,
                                    "build_dir=\"dist\" persistent_repo=\"true\" yum_repo_id=\"b-id\" "
                                    "yum_repo_name=\"Build\" " +
                                        rootAttributes,
                                    sections);
    // The signature settings are set on the object after parsing and do not come from the XML.
    build->gpgcheck = true;
    build->gpg_public_key = "KEY";
    return build;
}

// kind gpgcheck key persistent id name, per source of the manager.
std::vector<std::string> describe(const SourceManager& m) {
    // One line per source in the manager's order. "x 1 '' 0 'ex-id' ''" means kind x, signature
    // check on, no key, not persistent, id ex-id and no name.
    std::vector<std::string> out;
    for (const auto& s : m.getSources()) {
        std::ostringstream os;
        if (auto* o = dynamic_cast<SourceOrvik*>(s.get())) {
            os << o->getKind() << " " << o->getGpgCheck() << " '" << o->getSigningKey() << "' " << o->isPersistent()
               << " '" << o->getYumRepoId() << "' '" << o->getYumRepoName() << "'";
            // The suffix reports the class and not just the kind, since a plain SourceOrvik can
            // also be made with kind b.
            if (dynamic_cast<SourceDistOrvik*>(o)) os << " dist";
        } else if (dynamic_cast<SourceSysOrvikExt*>(s.get())) {
            os << "extensions";
        }
        out.push_back(os.str());
    }
    return out;
}

class SourceManagerTest : public ::testing::Test {
protected:
    void SetUp() override { pmtest::run("rm -rf " + kDir + " && mkdir -p " + kDir); }
    // The mirror path only serves as a base for the URLs the tests compare.
    FileFetcher fetcher{"/srv/mirror/", kDir + "/target"};
};

}  // namespace

TEST_F(SourceManagerTest, RepositoriesOfABuild) {
    // The build's key goes to the dist source alone. Extras keep the signature check but have no
    // key, while updates and third-party have neither.
    struct Case {
        const char* label;
        const char* sections;
        bool updates;
        std::vector<std::string> sources;
    } cases[] = {
        {"dist only", "", true, {"b 1 'KEY' 1 'b-id' 'Build' dist"}},
        {"all four",
         kAllSections,
         true,
         {"b 1 'KEY' 1 'b-id' 'Build' dist", "u 0 '' 0 '' ''", "t 0 '' 1 'tp-id' 'TP'", "x 1 '' 0 'ex-id' ''"}},
        {"updates off",
         kAllSections,
         false,
         {"b 1 'KEY' 1 'b-id' 'Build' dist", "t 0 '' 1 'tp-id' 'TP'", "x 1 '' 0 'ex-id' ''"}},
    };
    for (const Case& c : cases) {
        Repository repo;
        // The flag belongs to the manager: when false, the updates source is left out even though
        // the build has that section.
        SourceManager m(&repo, c.updates);
        m.addBuildSource(fetcher, makeBuild("p/b.inf3", c.sections));
        EXPECT_EQ(describe(m), c.sources) << c.label;
        // Each source held by the manager must also be registered in the repository, so the two
        // counts agree.
        EXPECT_EQ(repo.getSources().size(), c.sources.size());
    }

    // A build that cannot make its dist source adds nothing.
    Repository repo;
    SourceManager m(&repo, true);
    // The other three sections are usable here, so this also shows that no updates, third-party or
    // extras source remains when the dist source fails.
    auto broken = srctest::makeBuild(kDir + "/build.xml", "p/b.inf3", "build_dir=\"\"", kAllSections);
    EXPECT_EQ(caught([&] { m.addBuildSource(fetcher, broken); }).eclass, 3);
    EXPECT_TRUE(m.getSources().empty());
    EXPECT_TRUE(repo.getSources().empty());
}

TEST_F(SourceManagerTest, DroppingTheSourcesOfABuild) {
    // The repository lives outside the block, so it can be examined after the manager is gone.
    Repository repo;
    {
        SourceManager m(&repo, true);
        auto first = makeBuild("one/b.inf3", kAllSections);
        auto second = makeBuild("two/b.inf3", "");
        m.addBuildSource(fetcher, first);
        // A null argument is accepted and still adds an extensions source.
        m.addExtensionSource(nullptr);
        m.addBuildSource(fetcher, second);
        m.addBuildSource(fetcher, first);  // a second set: both go
        // Four sources for first, one for the extensions, one for second and four more for first
        // make ten.
        ASSERT_EQ(m.getSources().size(), 10u);

        // Every source of the given build goes, from both additions, and the rest keep their
        // order.
        m.dropSource(first);
        EXPECT_EQ(describe(m), (std::vector<std::string>{"extensions", "b 1 'KEY' 1 'b-id' 'Build' dist"}));
        // The URL is the fetcher's base, the directory of the build file and the build directory:
        // "/srv/mirror/" + "two/" + "dist/".
        EXPECT_EQ(m.getDistUrls(), std::vector<std::string>{"/srv/mirror/two/dist/"});
        EXPECT_EQ(repo.getSources().size(), 2u);

        // An expired build reference drops nothing.
        std::weak_ptr<Build> gone;
        {
            // The build dies at the end of this block, which leaves gone expired.
            auto temporary = makeBuild("three/b.inf3", "");
            gone = temporary;
        }
        m.dropSource(gone);
        EXPECT_EQ(m.getSources().size(), 2u);
    }
    // Destroying the manager also takes its sources out of the repository, so no dangling pointers
    // stay there.
    EXPECT_TRUE(repo.getSources().empty());
}

TEST_F(SourceManagerTest, LocationsAndAptEntries) {
    Repository repo;
    SourceManager m(&repo, true);
    // With no build added, both queries fail with class 3 instead of returning an empty list.
    EXPECT_EQ(caught([&] { m.getAptSources(); }).eclass, 3);
    EXPECT_EQ(caught([&] { m.getDistUrls(); }).eclass, 3);

    // One build can give two entries: apt_source makes the entry that is not persistent and
    // persistent_apt_source the persistent one. The remaining fields are the same in both.
    auto apt = makeBuild("deb/b.inf3", kAllSections,
                         "apt_repository=\"legacy\" apt_source=\"dists/x main\" persistent_apt_source=\"dists/x stable\" "
                         "os_release_name=\"bookworm\"");
    apt->base_dir = "products/deb";
    m.addBuildSource(fetcher, apt);
    // This build has no APT attributes. It adds nothing to the entries, but its dist URL is still
    // listed.
    m.addBuildSource(fetcher, makeBuild("plain/b.inf3", ""));
    std::vector<AptSourceEntry> entries = m.getAptSources();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].source, "dists/x main");
    EXPECT_FALSE(entries[0].persistent);
    EXPECT_EQ(entries[1].source, "dists/x stable");
    EXPECT_TRUE(entries[1].persistent);
    for (const AptSourceEntry& e : entries) {
        EXPECT_EQ(e.repository, "legacy");
        EXPECT_EQ(e.releaseName, "bookworm");
        EXPECT_EQ(e.baseDir, "products/deb");
        EXPECT_TRUE(e.gpgcheck);
        EXPECT_EQ(e.signingKey, "KEY");
    }
    EXPECT_EQ(m.getDistUrls(), (std::vector<std::string>{"/srv/mirror/deb/dist/", "/srv/mirror/plain/dist/"}));
    // Only the first build has an updates section, so one URL is returned for two builds.
    EXPECT_EQ(m.getUpdatesUrls(), std::vector<std::string>{"/srv/mirror/deb/upd/"});
}

TEST_F(SourceManagerTest, JointDataOfTheBuilds) {
    Repository repo;
    SourceManager m(&repo, true);

    // Version texts compare character by character: "10" < "2".
    struct Step {
        const char* url;
        const char* version;
        const char* kept;
    } steps[] = {{"A", "2", "A"}, {"B", "10", "A"}, {"C", "2", "C"}, {"D", "3", "D"}};
    for (const Step& s : steps) {
        m.setPortsArchive(s.url, s.version);
        EXPECT_EQ(m.getPortsArchiveUrl(), s.kept) << s.url;
    }

    // The name is held by reference, so the calls below change the manager's own data. A repeated
    // package is dropped and the first position stays.
    JXTemplateConfig& jx = m.getTemplateConfig();
    jx.addForceRemovePackage("a");
    jx.addForceRemovePackage("b");
    jx.addForceRemovePackage("a");
    EXPECT_EQ(jx.getForceRemovePackages(), (std::vector<std::string>{"a", "b"}));

    pmtest::LogCapture log;
    // Repeating the same options is silent. A different set for the same port logs a warning and
    // is discarded, so ssl stays "on".
    jx.addPortOptions({"www", {{"ssl", "on"}, {"ipv6", "off"}}});
    jx.addPortOptions({"www", {{"ssl", "on"}, {"ipv6", "off"}}});
    EXPECT_FALSE(log.has("Options for port is differ"));
    jx.addPortOptions({"www", {{"ssl", "off"}}});
    // Options print in key order, so ipv6 comes before ssl although it was given second.
    EXPECT_TRUE(log.has("Warning: Options for port is differ: \"www:(ipv6=off,ssl=on) from previous config and "
                        "\"www:(ssl=off) try set now."))
        << log.text();
    EXPECT_EQ(jx.getPortOptions().at("www").at("ssl"), "on");

    // Setting the same name again is allowed. A different one throws and leaves the stored name as
    // it was.
    jx.setOsTemplateName("deb12");
    jx.setOsTemplateName("deb12");
    error e = caught([&] { jx.setOsTemplateName("el7"); });
    EXPECT_EQ(e.message(), "OS template name is already defined as deb12 (try set name el7)\n");
    EXPECT_EQ(e.eclass, 1);
    EXPECT_EQ(jx.getOsTemplateName(), "deb12");

    // A configuration without a name makes one up on request and warns about it. The ending
    // depends on the machine that runs the test, so both architectures are accepted.
    JXTemplateConfig fresh;
    std::string guessed = fresh.getOsTemplateName();
    EXPECT_TRUE(log.has("Warning: name of JX template was generated and may not match with reality"));
    EXPECT_TRUE(guessed.size() > 4 && (guessed.substr(guessed.size() - 4) == "-x86" ||
                                       guessed.substr(guessed.size() - 7) == "-x86_64"))
        << guessed;
}

TEST_F(SourceManagerTest, SystemSourceFactory) {
    // A cache path decides before the vendor does: Debian gives "deb" without one and "cache" with
    // one.
    struct Case {
        const char* vendor;
        const char* cache;
        const char* kind;  // "" for none
    } cases[] = {
        {"Debian", "", "deb"},      {"Ubuntu", "", "deb"}, {"CentOS", "", "rpm"},
        {"CloudLinux", "", "rpm"},  {"Apple", "", ""},     {"Debian", "/tmp/cache", "cache"},
    };
    for (const Case& c : cases) {
        Repository repo;
        Source* s = createSystemSource(&repo, false, c.cache, c.vendor);
        // A null result must be tested first, as it would otherwise fall through every cast and be
        // reported as "other".
        std::string kind = !s                                         ? ""
                           : dynamic_cast<SourceSysDeb*>(s)          ? "deb"
                           : dynamic_cast<SourceSysRPM*>(s)          ? "rpm"
                           : dynamic_cast<SourceSysCache*>(s)        ? "cache"
                                                                     : "other";
        EXPECT_EQ(kind, c.kind) << c.vendor << " " << c.cache;
        // When no reader exists for the vendor, nothing is registered either.
        EXPECT_EQ(repo.getSources().size(), s ? 1u : 0u);
    }

    // With the warning flag a source made before stays; without, a new one.
    Repository repo;
    Source* first = createSystemSource(&repo, false, "", "CentOS");
    pmtest::LogCapture log;
    // The flag makes the call return the source already in the repository, so the count stays at
    // one.
    EXPECT_EQ(createSystemSource(&repo, true, "", "CentOS"), first);
    EXPECT_TRUE(log.has("Warning: system reader Source is already allocated"));
    EXPECT_EQ(repo.getSources().size(), 1u);
    // Without the flag the new source is added beside the first and does not replace it, which
    // brings the count to two.
    EXPECT_NE(createSystemSource(&repo, false, "", "CentOS"), first);
    EXPECT_EQ(repo.getSources().size(), 2u);
}

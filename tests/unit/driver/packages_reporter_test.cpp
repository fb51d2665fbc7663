// The package listing over repositories read from package cache records:
// which entries a resolved list gives (removers, obsoletes, upgrades), their
// order and numbering in the text form, and the groups, counters and byte
// sums of the XML form.
#include <sstream>

#include <tinyxml.h>

#include "installer/driver/PackagesReporter.h"
#include "unit/resolver_support.h"

namespace {

// The XML form puts the root element right after the declaration, with no line break between them.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";
const std::string kNothing = "No additional packages are required for installation of the selected components.\n";

// Runs one reporter over the list and returns all it wrote, so the tests can compare whole
// outputs, including padding and line ends.
std::string print(const cpkgs_t& list, Repository& repository, bool xml) {
    std::ostringstream out;
    PackagesReporter(&list, &repository, xml).put(out);
    return out.str();
}

// Installed: foo, bar, old-lib, gone, kept. The list upgrades foo (build)
// and bar (update source), installs alpha, zeta and new-lib (build), sysnew
// (update source) and an extension package; new-lib obsoletes old-lib,
// gone and kept (kept stays: the list has a package of that name); removers
// take gone (also obsoleted) and absent (not installed at all); one dummy
// carries no obsoletes entry.
class PackagesReporterTest : public ::testing::Test {
protected:
    // The records come first because the list below picks its packages from them by full name. The
    // sizes are chosen for the byte sums: zeta alone is beyond a signed 32-bit number, and the
    // build group as a whole is beyond an unsigned one.
    void SetUp() override {
        s.installed({Rec("foo", "1.0-1").size(100), Rec("bar", "1.0").size(100), Rec("old-lib", "0.9"),
                     Rec("gone", "1.0"), Rec("kept", "1.0")});
        s.build({Rec("zeta", "1.0").size(3000000000L), Rec("foo", "2.0-1").size(7),
                 Rec("alpha", "1:1.0-2", "noarch").size(2000000000L),
                 Rec("new-lib", "1.0").obs("old-lib").obs("gone").obs("kept").size(1)});
        s.update({Rec("sysnew", "3.0").size(30), Rec("bar", "1.1").size(11), Rec("kept", "1.1").size(5)});
        s.add(Package::T_EXTENSION, {Rec("ext-pack", "0.1").size(1000)});
        s.add(Package::T_DUMMY, {Rec("dummy-plain", "0.0")});
        // The letter names the source the package was recorded under: b for build, u for update, e
        // for extension, d for dummy. The order is deliberately unsorted, with zeta in front, so a
        // sorted listing shows that the reporter did the sorting.
        list = {s.pkg("zeta-1.0.x86_64", 'b'),
                s.pkg("foo-2.0-1.x86_64", 'b'),
                s.pkg("alpha-1:1.0-2.noarch", 'b'),
                s.pkg("new-lib-1.0.x86_64", 'b'),
                s.pkg("sysnew-3.0.x86_64", 'u'),
                s.pkg("bar-1.1.x86_64", 'u'),
                s.pkg("kept-1.1.x86_64", 'u'),
                s.pkg("ext-pack-0.1.x86_64", 'e'),
                s.pkg("dummy-plain-0.0.x86_64", 'd'),
                s.repo.addRemoverFor("gone"),
                s.repo.addRemoverFor("absent")};
    }

    // Declared before the list, so it is destroyed after the list that was built from its
    // packages.
    Scenario s;
    cpkgs_t list;
};

TEST_F(PackagesReporterTest, TextNumbersInstallsUpgradesAndRemovals) {
    // Has to exist before the reporter is made, so that the messages about created entries are
    // caught.
    LogCapture log;
    // Installs come first, then upgrades, then removals, each sorted by name, under one running
    // number that is right-aligned. The list has eleven members: the dummy and absent give no
    // line, which leaves nine, and old-lib joins as an obsoleted package, which makes ten. Gone is
    // both removed and obsoleted but appears once, and kept appears only as an upgrade.
    EXPECT_EQ(print(list, s.repo, false),
              "  1. [I] alpha-1:1.0-2.noarch\n"
              "  2. [I] ext-pack-0.1.x86_64\n"
              "  3. [I] new-lib-1.0.x86_64\n"
              "  4. [I] sysnew-3.0.x86_64\n"
              "  5. [I] zeta-1.0.x86_64\n"
              "  6. [U] bar-1.1.x86_64\n"
              "  7. [U] foo-2.0-1.x86_64\n"
              "  8. [U] kept-1.1.x86_64\n"
              "  9. [R] gone-1.0.x86_64\n"
              " 10. [R] old-lib-0.9.x86_64\n");
    // The dummy's own install entry exists but takes no number.
    EXPECT_TRUE(log.has("create pkgentry dummy-plain-0.0.x86_64 0")) << log.text();
    // The number at the end goes with the action: 0 for the install entry of the dummy above, 2
    // for this removal.
    EXPECT_TRUE(log.has("create pkgentry gone-1.0.x86_64 2"));
    // A remover for a package that is not installed does not even become an entry, unlike the
    // dummy, which is merely left out of the numbering.
    EXPECT_FALSE(log.has("create pkgentry absent"));
}

TEST_F(PackagesReporterTest, XmlGroupsBySourceWithCountsAndWholeByteSums) {
    const std::string out = print(list, s.repo, true);
    // The system sum is 30 + 11 + 5 = 46, as removals count with size 0. The build sum is
    // 2000000000 + 1 + 3000000000 + 7 = 5000000008, which a 32-bit counter would wrap. Both
    // removals stand in the system group, though the package that obsoletes old-lib comes from the
    // build. The extension package, numbered in the text form, is absent here. The version
    // attribute keeps epoch and release, and release repeats the part after the dash or stays
    // empty.
    EXPECT_EQ(out,
              kDecl +
                  "<cadrelle status=\"ok\"><packages>"
                  "<system_packages install_num=\"1\" upgrade_num=\"2\" remove_num=\"2\" bytes=\"46\">"
                  "<package action=\"install\" name=\"sysnew\" version=\"3.0\" release=\"\" arch=\"x86_64\" size=\"30\" />"
                  "<package action=\"upgrade\" name=\"bar\" version=\"1.1\" release=\"\" arch=\"x86_64\" size=\"11\" />"
                  "<package action=\"upgrade\" name=\"kept\" version=\"1.1\" release=\"\" arch=\"x86_64\" size=\"5\" />"
                  "<package action=\"remove\" name=\"gone\" version=\"1.0\" release=\"\" arch=\"x86_64\" size=\"0\" />"
                  "<package action=\"remove\" name=\"old-lib\" version=\"0.9\" release=\"\" arch=\"x86_64\" "
                  "size=\"0\" />"
                  "</system_packages>"
                  "<kernel_packages install_num=\"0\" bytes=\"0\" />"
                  "<build_packages install_num=\"3\" upgrade_num=\"1\" remove_num=\"0\" bytes=\"5000000008\">"
                  "<package action=\"install\" name=\"alpha\" version=\"1:1.0-2\" release=\"2\" arch=\"noarch\" "
                  "size=\"2000000000\" />"
                  "<package action=\"install\" name=\"new-lib\" version=\"1.0\" release=\"\" arch=\"x86_64\" "
                  "size=\"1\" />"
                  "<package action=\"install\" name=\"zeta\" version=\"1.0\" release=\"\" arch=\"x86_64\" "
                  "size=\"3000000000\" />"
                  "<package action=\"upgrade\" name=\"foo\" version=\"2.0-1\" release=\"1\" arch=\"x86_64\" size=\"7\" />"
                  "</build_packages>"
                  "</packages></cadrelle>\n");
    TiXmlDocument doc;
    doc.Parse(out.c_str());
    EXPECT_FALSE(doc.Error()) << doc.ErrorDesc();
}

TEST_F(PackagesReporterTest, NothingToDoSaysSo) {
    // Three different ways to end up without entries. All have to look the same, although the
    // repository still has installed packages.
    struct Case {
        const char* label;
        cpkgs_t list;
    } cases[] = {
        {"empty list", {}},
        {"removers of packages not installed", {s.repo.addRemoverFor("absent"), s.repo.addRemoverFor("nowhere")}},
        {"a dummy without obsoletes", {s.pkg("dummy-plain-0.0.x86_64", 'd')}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(print(c.list, s.repo, false), kNothing) << c.label;
        // The XML form carries no message: a caller sees from the zero counters that nothing is to
        // be done. The three groups are written even when empty, and the kernel group has no
        // upgrade or removal counter.
        EXPECT_EQ(print(c.list, s.repo, true),
                  kDecl + "<cadrelle status=\"ok\"><packages>"
                          "<system_packages install_num=\"0\" upgrade_num=\"0\" remove_num=\"0\" bytes=\"0\" />"
                          "<kernel_packages install_num=\"0\" bytes=\"0\" />"
                          "<build_packages install_num=\"0\" upgrade_num=\"0\" remove_num=\"0\" bytes=\"0\" />"
                          "</packages></cadrelle>\n")
            << c.label;
    }
}

TEST(PackagesReporter, NamesWithMarkupAreEscapedInXml) {
    Scenario s;
    // The name holds the four characters that need escaping inside a double-quoted attribute or in
    // markup around it.
    s.update({Rec("lib<&\">", "1.0")});
    const cpkgs_t list{s.pkg("lib<&\">-1.0.x86_64", 'u')};
    const std::string out = print(list, s.repo, true);
    // TinyXML quotes a value holding a double quote with single quotes.
    EXPECT_NE(out.find("name='lib&lt;&amp;&quot;&gt;'"), std::string::npos) << out;
    TiXmlDocument doc;
    doc.Parse(out.c_str());
    ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
    const TiXmlElement* p = doc.RootElement()->FirstChildElement("packages")->FirstChildElement("system_packages")
                                ->FirstChildElement("package");
    ASSERT_TRUE(p);
    // TinyXML decodes entities while parsing, so getting the original name back shows that the
    // escaping was neither missing nor applied twice.
    EXPECT_STREQ(p->Attribute("name"), "lib<&\">");
}

}  // namespace

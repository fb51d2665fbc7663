// Installed extensions: the panel's extension utility is a stand-in script
// at its real path, on a tmpfs mounted over /usr/local inside the test's
// private mount namespace (nsrun.sh), so the machine's /usr/local is never
// touched. The script answers from files under the test directory and notes
// every call with the environment it saw.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "installer/sources/ExtensionUtility.h"
#include "installer/sources/SourceSysOrvikExt.h"
#include "unit/download_servers.h"
#include "unit/package_model_support.h"

namespace {

using pmtest::caught;
using pmtest::run;
using pmtest::slurp;
using pmtest::spit;

const std::string kDir = "/tmp/extension_source_test";

const char* const kTool =
    "#!/bin/sh\n"
    "d=/tmp/extension_source_test\n"
    "echo \"ORVIK_INTERNAL_PHP_EXEC=$ORVIK_INTERNAL_PHP_EXEC $*\" >> $d/calls\n"
    "case \"$1\" in\n"
    "  --list) cat $d/list; exit $(cat $d/list-status 2>/dev/null || echo 0) ;;\n"
    "  --get-xml-info) [ -f \"$d/info/$2\" ] || { echo \"unknown extension $2\" >&2; exit 1; }\n"
    "                  cat \"$d/info/$2\" ;;\n"
    "  *) exit 3 ;;\n"
    "esac\n";

class ExtensionSource : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testsrv::inTestNamespace()) return;
        mounted = ::mount("ext-test", "/usr/local", "tmpfs", 0, "mode=0755") == 0;
    }
    void SetUp() override {
        if (!mounted) GTEST_SKIP() << "needs the private mount namespace of nsrun.sh";
        run("rm -rf " + kDir + " /usr/local/orp && mkdir -p " + kDir + "/info");
        spit(kDir + "/list", "");
    }
    static void installTool() {
        run("mkdir -p /usr/local/orp/bin");
        spit(extension_utility::toolPath(), kTool);
        ::chmod(extension_utility::toolPath().c_str(), 0755);
    }
    static std::string calls() { return slurp(kDir + "/calls"); }

    static bool mounted;
};
bool ExtensionSource::mounted = false;

// A catalog extension package as the build file reader makes it.
ExtCatalogPackage* catalogPackage(const std::string& code, const std::string& version,
                                  const std::string& children = "") {
    TiXmlDocument doc;
    doc.Parse(("<package name=\"ext-" + code + "\" file=\"\" version=\"" + version +
               "\" release=\"1\" arch=\"noarch\">" + children + "</package>")
                  .c_str());
    auto* p = dynamic_cast<ExtCatalogPackage*>(Package::createFromXml(doc.RootElement(), Package::T_EXTENSION));
    p->setCode(code);
    return p;
}

std::string describe(const Package* p) {
    std::ostringstream os;
    os << *p << " " << p->getTypeLetter();
    return os.str();
}

}  // namespace

TEST_F(ExtensionSource, ListedExtensions) {
    // Without the utility: nothing, and no call.
    EXPECT_TRUE(detectInstalledExtensions().empty());
    std::unique_ptr<ExtCatalogPackage> probe(catalogPackage("probe", "1.0"));
    EXPECT_EQ(detectExtensionVersion(probe.get()), "");

    installTool();
    spit(kDir + "/list", "my-ext - My Extension\nbad_id - ignored\n  other - Other One  \nno separator\n");
    spit(kDir + "/list-status", "1");
    pmtest::LogCapture log;
    std::vector<ExtCatalogPackage*> found = detectInstalledExtensions();
    std::vector<std::unique_ptr<ExtCatalogPackage>> owned(found.begin(), found.end());
    // A failing utility still gives what it listed before failing.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(describe(found[0]), "ext-my-ext-0-0.noarch e");
    EXPECT_EQ(found[0]->getCode(), "my-ext");
    EXPECT_EQ(found[0]->getDisplayName(), "My Extension");
    EXPECT_EQ(found[1]->getCode(), "other");
    EXPECT_EQ(found[1]->getDisplayName(), "Other One");
    EXPECT_TRUE(log.has("WARNING: failed to detect installed extensions, error: "));
    EXPECT_TRUE(log.has("Detected installed extensions:  'my-ext' 'other'"));
    EXPECT_EQ(calls(), "ORVIK_INTERNAL_PHP_EXEC=1 --list\n");
    EXPECT_EQ(get_env("ORVIK_INTERNAL_PHP_EXEC"), "");
}

TEST_F(ExtensionSource, InstalledVersion) {
    installTool();
    spit(kDir + "/info/good", "<extension id=\"good\" fullVersion=\"2.1-4\"/>\n");
    spit(kDir + "/info/empty", "");
    spit(kDir + "/info/notxml", "Extension good is installed\n");
    spit(kDir + "/info/noattr", "<extension id=\"noattr\"/>\n");
    struct Case {
        const char* code;
        const char* version;
    } cases[] = {
        {"good", "2.1-4"}, {"empty", ""}, {"notxml", ""}, {"noattr", ""},
        {"missing", ""},  // the utility fails
    };
    pmtest::LogCapture log;
    for (const Case& c : cases) {
        std::unique_ptr<ExtCatalogPackage> p(catalogPackage(c.code, "1.0"));
        EXPECT_EQ(detectExtensionVersion(p.get()), c.version) << c.code;
    }
    EXPECT_TRUE(log.has("WARNING: failed to detect extension package 'ext-missing' version, stdout: "));
    EXPECT_TRUE(log.has("stderr: unknown extension missing"));
    EXPECT_EQ(detectExtensionVersion(nullptr), "");

    // Ids that are not letters, digits and hyphens never reach the command
    // line, whether they come from the catalog or from a package name.
    spit(kDir + "/calls", "");
    for (const std::string& code : {"a;touch x", "../x", "a b", "$(id)"}) {
        std::unique_ptr<ExtCatalogPackage> p(catalogPackage("x", "1.0"));
        p->setCode(code);
        EXPECT_EQ(detectExtensionVersion(p.get()), "") << code;
    }
    ExtCatalogPackage named("ext-$(id)", "1.0");
    EXPECT_EQ(detectExtensionVersion(&named), "");
    EXPECT_EQ(calls(), "");
}

// The installed copy of a catalog extension: its installed version, the
// catalog package's dependencies except its own provide, a provide of
// itself; an extension only the utility lists gets a copy of its own; one
// whose version cannot be told gets none.
TEST_F(ExtensionSource, InstalledCopies) {
    installTool();
    spit(kDir + "/list", "cat - Catalog Extension\nonly - Only Listed\ngone - Gone\n");
    spit(kDir + "/info/cat", "<extension fullVersion=\"2.0-1\"/>");
    spit(kDir + "/info/only", "<extension fullVersion=\"1.5\"/>");

    Repository repo;
    std::unique_ptr<ExtCatalogPackage> cat(catalogPackage(
        "cat", "1.0",
        "<requires>php &gt;= 7</requires><conflicts>ext-old</conflicts><obsoletes>ext-older</obsoletes>"
        "<provides>cat-api = 3</provides>"));
    cat->addProvide(cat->getSelfProvide());
    cat->setProperty("EXT_DISPLAY_NAME", "Catalog Extension");
    std::unique_ptr<Package> plain(new Package("not-an-extension", "1.0"));
    repo.addPackage(cat.get(), nullptr);
    repo.addPackage(plain.get(), nullptr);

    int componentManager = 0;  // the source only needs one to be there
    SourceSysOrvikExt source(&repo, reinterpret_cast<ComponentManager*>(&componentManager));
    source.getBrief();

    ASSERT_EQ(repo.size(), 4u);
    const Package* copy = repo.getPackages()[2];
    const Package* only = repo.getPackages()[3];
    EXPECT_EQ(describe(copy), "ext-cat-2.0-1.noarch s");
    EXPECT_EQ(copy->getSource(), &source);
    EXPECT_NE(dynamic_cast<const ExtCatalogPackage*>(copy), nullptr);
    EXPECT_EQ(copy->getProperty("EXT_DISPLAY_NAME"), "Catalog Extension");
    auto texts = [](const std::vector<DependencyPtr>& list) {
        std::vector<std::string> out;
        for (const DependencyPtr& d : list) out.push_back(d->toString());
        return out;
    };
    EXPECT_EQ(texts(copy->getRequires()), std::vector<std::string>{"php >= 7"});
    EXPECT_EQ(texts(copy->getConflicts()), std::vector<std::string>{"ext-old"});
    EXPECT_EQ(texts(copy->getObsoletes()), std::vector<std::string>{"ext-older"});
    EXPECT_EQ(texts(copy->getProvides()), (std::vector<std::string>{"ext-cat = 2.0-1", "cat-api = 3"}));
    EXPECT_EQ(describe(only), "ext-only-1.5.noarch s");
    // The catalog copy was made once: the utility's "cat" was skipped.
    const std::string made = calls();
    EXPECT_EQ(std::count(made.begin(), made.end(), '\n'), 4) << made;

    // Reading it again after a reload gives the same copies, not more.
    source.reload();
    EXPECT_EQ(repo.size(), 4u);
}

TEST_F(ExtensionSource, NeedsTheComponentManager) {
    Repository repo;
    SourceSysOrvikExt source(&repo, nullptr);
    error e = caught([&] { source.getBrief(); });
    EXPECT_EQ(e.eclass, 3);
    EXPECT_EQ(e.message(), "Internal error in SourceSysStd, line 36: ComponentManager object is missing.\n");
}

// Detection elements set the package's properties from what their commands
// answer; an element without a property name runs nothing, and a property
// value filled into a command line is data, never shell syntax.
TEST_F(ExtensionSource, DetectedProperties) {
    const std::string pwned = kDir + "/pwned";
    const std::string ran = kDir + "/ran-without-property";
    std::unique_ptr<ExtCatalogPackage> p(catalogPackage(
        "cat", "1.0",
        "<detection property='EXT_ECHO'>"
        "  <read-exec-xml-output command-line='exit 1' value-attr='v'/>"
        "  <read-exec-xml-output command-line=\"printf '&lt;r v=&quot;%s&quot;/&gt;' [EXT_CODE]\" value-attr='v'/>"
        "</detection>"
        "<detection><read-exec-xml-output command-line='touch " + ran + "' value-attr='v'/></detection>"
        "<detection property='EXT_MISSING'><read-exec-xml-output command-line='true' value-attr='v'/></detection>"
        "<detection property='EXT_CHAINED'>"
        "  <read-exec-xml-output command-line=\"printf '&lt;r v=&quot;%s&quot;/&gt;' [EXT_ECHO]-2\" value-attr='v'/>"
        "</detection>"));
    const std::string hostile = "cat'; touch " + pwned + "; echo '$(touch " + pwned + ")";
    p->setCode(hostile);

    Repository repo;
    SourceSysOrvikExt source(&repo, nullptr);
    source.detectProperties(p.get());
    EXPECT_EQ(p->getProperty("EXT_ECHO"), hostile);
    EXPECT_EQ(p->getProperty("EXT_CHAINED"), hostile + "-2");
    EXPECT_EQ(p->getProperties().count("EXT_MISSING"), 0u);
    EXPECT_FALSE(testsrv::exists(pwned));
    EXPECT_FALSE(testsrv::exists(ran));
    // The catalog's own element is unchanged: each run fills a copy.
    EXPECT_NE(std::string(p->getXmlNode()->FirstChildElement("detection")->FirstChildElement()->NextSiblingElement()
                              ->Attribute("command-line"))
                  .find("[EXT_CODE]"),
              std::string::npos);

    std::unique_ptr<ExtCatalogPackage> bare(catalogPackage("bare", "1.0"));
    source.detectProperties(bare.get());
    EXPECT_TRUE(bare->getProperties().count("EXT_CODE"));

    // A detector of an unknown kind reaches the caller.
    std::unique_ptr<ExtCatalogPackage> odd(
        catalogPackage("odd", "1.0", "<detection property='X'><read-env name='HOME'/></detection>"));
    EXPECT_EQ(caught([&] { source.detectProperties(odd.get()); }).eclass, 3);
}

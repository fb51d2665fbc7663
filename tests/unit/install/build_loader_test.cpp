// The build loader end to end: catalogs in local directories (the sample
// update source and small fixtures written per test), walked and committed
// into a real component tree, source manager, settings manager and
// repository. Checks the best build per system, the errors of a release
// that cannot load (file and line of a broken build file, paths that would
// leave the source), the tree and its groups, the sources registered, that a
// failed walk leaves the component manager untouched, and that commit runs
// once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/base/Log.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/resolver/PkgManager.h"
#include "common/system/Opsys.h"
#include "installer/catalog/BootstrapperAction.h"
#include "installer/catalog/BuildManager.h"
#include "installer/catalog/ProductInf3FileGuard.h"
#include "installer/components/CdComponent.h"
#include "installer/components/CdRadioGroup.h"
#include "installer/components/CdSubGroup.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/InstTypes.h"
#include "installer/components/Param.h"
#include "installer/components/ParamManager.h"
#include "installer/download/FileFetcher.h"
#include "installer/install/BuildLoader.h"
#include "installer/install/MicroUpdateManager.h"
#include "installer/sources/SourceManager.h"
#include "unit/test_files.h"

namespace {

const std::string kLog = "/tmp/build_loader_test.log";
const std::string kSample = CADRELLE_SOURCE_DIR "/examples/sample-source";
const std::string kFixture = "/tmp/build-loader-source";

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        // The builds of the fixtures are made for Debian 12; a finer version
        // shows the exact-version rule of the best-build choice.
        Opsys::override_name = "Linux";
        Opsys::override_vendor = "Debian";
        Opsys::override_version = "12.5";
        Opsys::override_arch = "x86_64";
        Log::open_file(kLog, true);
        Log::file_threshold = 3;
        Log::console_threshold = -1;
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

class LogMark {
public:
    LogMark() : start_(testutil::slurp(kLog).size()) {}
    std::string text() const { return testutil::slurp(kLog).substr(start_); }
    bool has(const std::string& piece) const { return text().find(piece) != std::string::npos; }

private:
    std::size_t start_;
};

void sh(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void write(const std::string& path, const std::string& content) {
    sh("mkdir -p " + shell_quote(path.substr(0, path.rfind('/'))));
    testutil::spit(path, content);
}

// ---- catalog fixtures

std::string index(const std::string& entries) {
    return "<vendors><vendor><products>" + entries + "</products></vendor></vendors>";
}

std::string product(const std::string& id, const std::string& releases) {
    return "<product id='" + id + "'><keypackages><keypackage>" + id + "-key</keypackage></keypackages>" +
           releases + "</product>";
}

std::string build(const std::string& config, const std::string& os = "Debian' os_version='12") {
    return "<build os_name='Linux' os_vendor='" + os + "' os_arch='x86_64' config='" + config + "'/>";
}

std::string release(const std::string& id, const std::string& version, const std::string& builds) {
    return "<release id='" + id + "' name='" + id + " name' version='" + version +
           "' upgrade_allowed_from='0.1'>" + builds + "</release>";
}

std::string addon(const std::string& id, const std::string& productId, const std::string& builds) {
    return "<addon><release id='" + id + "' name='" + id + "' version='1.0'><compatibility_info>"
           "<compatible product_id='" + productId + "' from_version='1.0' to_version='9.9'/>"
           "</compatibility_info>" + builds + "</release></addon>";
}

// A component entry with one package of its own name.
std::string comp(const std::string& name, const std::string& attrs = "", const std::string& inner = "",
                 const std::string& packageInner = "") {
    return "<component name='" + name + "' description='" + name + " component' " + attrs +
           "><keypackages><keypackage name='" + name + "-pkg'/></keypackages><package name='" + name +
           "-pkg' file='" + name + "-pkg_1.0-1_amd64.deb' version='1.0' release='1' arch='amd64' md5='' buildtime='1' size='1'>" +
           packageInner +
           "</package>" + inner + "</component>";
}

std::string buildFile(const std::string& productId, const std::string& body, const std::string& rootAttrs = "") {
    return "<build os_name='Linux' os_vendor='Debian' os_version='12' os_arch='x86_64' environment='' "
           "build_dir='dist' " + rootAttrs + ">\n<product id='" + productId + "'><release id='" + productId +
           "-r'/></product>\n" + body + "\n</build>\n";
}

// The objects of one run, in the order a driver makes them.
struct LoaderRun {
    explicit LoaderRun(const std::string& dir)
        : fetcher(dir + "/", "/tmp/build-loader-target"),
          sourceManager(&repository, true),
          params("/tmp/build-loader-options.ini"),
          patches(fetcher, &tree) {
        catalog.reset(new BuildManager(&fetcher, ""));
        catalog->calculateReleasesState(&repository, Opsys());
        loader.reset(new BuildLoader(&repository, &tree, &fetcher, &sourceManager, &params, &patches, &guards));
    }
    ~LoaderRun() { loader.reset(); }

    void select(const std::string& productId, const std::string& releaseId) {
        catalog->selectRelease(productId, releaseId);
    }

    // "ok", or how the walk or the commit failed.
    std::string load() {
        try {
            catalog->accept(*loader);
            loader->commit();
            return "ok";
        } catch (const BuildLoader::ErrLoadRelease& e) {
            const auto r = e.release.lock();
            return "ErrLoadRelease(" + (r ? r->id : std::string("-")) + ") " + std::to_string(e.eclass) + "/" +
                   std::to_string(e.rep) + "/" + std::to_string(e.sys) + "/" + std::to_string(e.supp) + ": " +
                   e.message();
        } catch (const error& e) {
            return "error: " + e.message();
        }
    }

    std::vector<std::string> roots() const {
        std::vector<std::string> out;
        for (const auto& node : tree.getRoots()) {
            if (auto c = std::dynamic_pointer_cast<CdComponent>(node))
                out.push_back(c->getFullName());
            else if (auto g = std::dynamic_pointer_cast<CdGroup>(node))
                out.push_back("group " + g->getName());
        }
        return out;
    }

    std::vector<std::string> types(const std::string& productId) {
        std::vector<std::string> out;
        for (const auto& t : InstTypes::getProduct(tree, productId).types) out.push_back(t.names.front());
        return out;
    }

    Repository repository;
    ComponentManager tree;
    FileFetcher fetcher;
    SourceManager sourceManager;
    ParamManager params;
    MicroUpdateManager patches;
    BuildLoader::guards_t guards;
    std::unique_ptr<BuildManager> catalog;
    std::unique_ptr<BuildLoader> loader;
};

typedef std::vector<std::string> names;

}  // namespace

TEST(BuildLoader, SampleSourceLoadsTwoProductsAndAnAddon) {
    LogMark log;
    LoaderRun run(kSample);
    run.select("orvik", "orvik-18.1");
    run.select("loomsite", "loomsite-5.0");
    ASSERT_EQ(run.load(), "ok");

    // Ungrouped components in load order: the releases in catalog order,
    // then the addon, attached to the Orvik release and so of its product;
    // then the group.
    EXPECT_EQ(run.roots(), (names{"orvik/base", "orvik/web", "loomsite/loomsite", "loomsite/loomsite-themes",
                                  "orvik/mail-antispam", "orvik/mail-webmail", "group services"}));
    std::vector<std::string> settings;
    for (const auto& p : run.params.getSettings())
        settings.push_back(p->getOwners().at(0)->getFullName() + ":" + p->getId());
    EXPECT_EQ(settings, (names{"orvik/mail:mail_relay", "orvik/mail:mail_size_limit"}));
    EXPECT_TRUE(log.has("Attach addon mailkit to release Orvik 18.1"));
    EXPECT_EQ(run.types("orvik"), (names{"Recommended", "Minimal", "Full", "Custom"}));
    EXPECT_EQ(run.types("loomsite"), (names{"Full", "Custom"}));

    // One guard and one product source per loaded build file, the packages
    // of the components in the repository as build packages.
    EXPECT_EQ(run.guards.size(), 3u);
    EXPECT_EQ(run.sourceManager.getSources().size(), 3u);
    ASSERT_EQ(run.loader->getLoadedBuilds().size(), 3u);
    for (const auto& b : run.loader->getLoadedBuilds()) EXPECT_TRUE(b->inf_file) << b->config;
    EXPECT_EQ(run.loader->getLoadedBuilds()[2]->getParent()->id, "orvik-18.1");
    const Package* webmail = run.repository.findNewest("mailkit-webmail");
    ASSERT_NE(webmail, nullptr);
    EXPECT_EQ(webmail->getSource(), run.loader->getConfigSource());
    EXPECT_TRUE(log.has("BuildLoader: 2 releases processed"));
}

// The best build for this system is the one loaded; a release without one
// fails with the catalog's text, after it was counted as visited.
TEST(BuildLoader, BestBuildPerSystem) {
    sh("rm -rf " + kFixture);
    write(kFixture + "/products.inf3", index("<product id='p' name='P' reference='p.inf3'/>"));
    write(kFixture + "/p.inf3",
          product("p", release("p-1", "1.0",
                               build("centos.inf3", "CentOS' os_version='7") + build("deb12.inf3") +
                                   build("deb12.5.inf3", "Debian' os_version='12.5") + build("deb11.inf3", "Debian' os_version='11")) +
                           release("p-2", "2.0", build("centos.inf3", "CentOS' os_version='7"))));
    for (const char* name : {"centos", "deb12", "deb12.5", "deb11"})
        write(kFixture + "/" + name + ".inf3", buildFile("p", comp(std::string("from-") + name)));

    {
        LoaderRun run(kFixture);
        run.select("p", "p-1");
        ASSERT_EQ(run.load(), "ok");
        EXPECT_EQ(run.roots(), (names{"p/from-deb12.5"}));
    }
    {
        LogMark log;
        LoaderRun run(kFixture);
        run.select("p", "p-2");
        EXPECT_EQ(run.load(), "ErrLoadRelease(p-2) 2/1/1/2: The release version you selected is not available for "
                              "your operating system.\n");
        EXPECT_TRUE(log.has("unable to find suitable to installation build from release p-2"));
        ASSERT_EQ(run.loader->getVisitedReleases().size(), 1u);
        EXPECT_EQ(run.loader->getVisitedReleases()[0]->id, "p-2");
    }
}

// A build file that cannot be read fails its release with a message that
// names the file and the place in it; nothing reaches the component tree,
// not even what the releases visited before brought.
TEST(BuildLoader, BrokenBuildFileFailsTheReleaseAndLeavesTheTreeAlone) {
    struct Case {
        const char* label;
        std::string file;
        std::string message;  // pieces the message holds
    } cases[] = {
        {"not XML", buildFile("q", "\n\n<component name='q1' description='d'><keypackages></component>"),
         "Syntax error in file /tmp/build-loader-source/q/b.inf3:\nError reading end tag. (row:5 col:"},
        {"component without a name",
         buildFile("q", "\n\n<component description='x'><keypackages><keypackage name='x'/></keypackages></component>"),
         "The attribute name was not found.. Error while parse "
         "/tmp/build-loader-source/q/b.inf3\n"},
        {"component without packages or key packages", buildFile("q", "<component name='e' description='d'/>"),
         "The list of product components was not found in the file q/b.inf3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sh("rm -rf " + kFixture);
        write(kFixture + "/products.inf3", index("<product id='p' name='P' reference='p.inf3'/>"
                                                 "<product id='q' name='Q' reference='q/q.inf3'/>"));
        write(kFixture + "/p.inf3", product("p", release("p-1", "1.0", build("a.inf3"))));
        write(kFixture + "/a.inf3",
              buildFile("p", comp("a1", "", "", "<settings><setting id='s1' type='string'/></settings>") +
                                 "<installation_types><type name='T'><component>a1</component></type>"
                                 "</installation_types>"));
        write(kFixture + "/q/q.inf3", product("q", release("q-1", "1.0", build("b.inf3"))));
        write(kFixture + "/q/b.inf3", c.file);

        LogMark log;
        std::unique_ptr<LoaderRun> run(new LoaderRun(kFixture));
        run->select("p", "p-1");
        run->select("q", "q-1");
        const std::string outcome = run->load();
        EXPECT_EQ(outcome.rfind("ErrLoadRelease(q-1) ", 0), 0u) << outcome;
        EXPECT_NE(outcome.find(c.message), std::string::npos) << outcome;

        // The first release was loaded, yet the tree has neither its
        // components nor its installation types.
        EXPECT_TRUE(run->tree.getRoots().empty());
        EXPECT_TRUE(run->tree.getInstTypes().empty());
        EXPECT_FALSE(run->loader->isCommitted());
        run->loader.reset();
        EXPECT_TRUE(log.has("Warning: BuildLoader finish with unsuccess."));
        // The setting the abandoned component owns still names it.
        ASSERT_EQ(run->params.getSettings().size(), 1u);
        EXPECT_EQ(run->params.getSettings()[0]->getOwners().at(0)->getName(), "a1");
    }
}

// One build file with everything a component entry can say: the tree comes
// out with ungrouped components first, then the non-empty groups; a
// component whose environment does not fit is gone, from the installation
// types too; settings, stage actions and template names reach their owners.
TEST(BuildLoader, ComponentsCreatedFilledAndGrouped) {
    sh("rm -rf " + kFixture);
    write(kFixture + "/products.inf3", index("<product id='p' name='P' reference='p.inf3'/>"));
    write(kFixture + "/p.inf3", product("p", release("p-1", "1.0", build("d/b.inf3"))));
    write(kFixture + "/d/b.inf3",
          buildFile("p",
                    comp("base") + comp("lonely", "hidden='true' deny_implicit_removal='true'") +
                        comp("r1", "", "<requires>base</requires><jxtemplate name='own-template'/>") + comp("r2") +
                        comp("kn-only", "environment='kn'") + comp("s1", "", "<examine scope='pre' name='e' script='x.sh'/>") +
                        comp("s2", "",
                             "<bootstrapper><action sequence='prep' exec-cmd='true'/>"
                             "<action sequence='post' exec-cmd='false'/></bootstrapper>",
                             "<settings><setting id='port' type='integer'/></settings>") +
                        "<component_groups>"
                        "<group name='pick' type='radio'><component name='r1' default='true'/><component name='r2'/>"
                        "<switch_rules><allow from='r1' to='r2'/></switch_rules></group>"
                        "<group name='services'><component name='s1'/><component name='s2'/>"
                        "<group name='nested-nothing' type='radio'><component name='absent'/></group></group>"
                        "<group name='nothing' type='radio'><component name='absent'/></group>"
                        "</component_groups>"
                        "<installation_types><type name='Web, W'><component>base</component>"
                        "<component>kn-only</component></type>"
                        "<type name='Only kn'><component>kn-only</component></type></installation_types>"
                        "<bootstrapper><action sequence='prep' exec-cmd='true'/></bootstrapper>",
                    "jx-template-suffix='deb12' jx-template-prefix='tpl'"));

    LogMark log;
    {
        LoaderRun run(kFixture);
        run.select("p", "p-1");
        // The type that listed only the dropped component has no components
        // left: registering it fails the release.
        const std::string outcome = run.load();
        EXPECT_EQ(outcome.rfind("ErrLoadRelease(p-1) 3/1/1/3: An internal error occured", 0), 0u) << outcome;
        EXPECT_TRUE(log.has("Skip component kn-only because incompatible environment"));
        EXPECT_TRUE(log.has("Removed component kn-only from all installation types"));
    }

    // Without that type the release loads.
    std::string file = testutil::slurp(kFixture + "/d/b.inf3");
    const std::string onlyKn = "<type name='Only kn'><component>kn-only</component></type>";
    file.erase(file.find(onlyKn), onlyKn.size());
    write(kFixture + "/d/b.inf3", file);
    LoaderRun run(kFixture);
    run.select("p", "p-1");
    ASSERT_EQ(run.load(), "ok");
    EXPECT_EQ(run.roots(), (names{"p/base", "p/lonely", "group pick", "group services"}));
    EXPECT_EQ(run.types("p"), (names{"Web", "Full", "Custom"}));
    EXPECT_EQ(InstTypes::getProduct(run.tree, "p").getInstallType("w").components, (names{"base"}));

    CdComponent* lonely = run.tree.findComponent("p", "lonely");
    ASSERT_NE(lonely, nullptr);
    EXPECT_TRUE(lonely->isHidden());
    EXPECT_TRUE(lonely->isDenyImplicitRemoval());
    EXPECT_EQ(lonely->getJXTemplates(), (names{"tpl-lonely"}));
    EXPECT_EQ(run.tree.findComponent("p", "base")->getJXTemplates(), (names{"tpl"}));
    EXPECT_EQ(run.tree.findComponent("p", "r1")->getJXTemplates(), (names{"own-template"}));
    EXPECT_EQ(run.tree.findComponent("p", "r1")->getRequired(), (names{"base"}));
    EXPECT_EQ(run.tree.findComponent("p", "s1")->getExamines().at(0).base_dir, "d/");

    auto pick = std::dynamic_pointer_cast<CdRadioGroup>(run.tree.getRoots()[2]);
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->getMembers().size(), 2u);
    EXPECT_EQ(pick->getDefaultName(), "r1");
    auto services = std::dynamic_pointer_cast<CdSubGroup>(run.tree.getRoots()[3]);
    ASSERT_TRUE(services);
    EXPECT_EQ(services->getChildren().size(), 3u);  // s1, s2 and the empty nested group

    // Stage actions: the component's under its name, the build's under the
    // release id, all kept by the build.
    CdComponent* s2 = run.tree.findComponent("p", "s2");
    ASSERT_EQ(s2->getBootstrapperActions().size(), 2u);
    EXPECT_EQ(s2->getBootstrapperActions().front()->getParentName(), "s2");
    const auto& b = s2->getBuild();
    ASSERT_EQ(b->bootstrapper_actions.size(), 1u);
    EXPECT_EQ(b->bootstrapper_actions[0]->getParentName(), "p-1");
    EXPECT_EQ(b->owned_actions.size(), 3u);

    ASSERT_EQ(run.params.getSettings().size(), 1u);
    EXPECT_EQ(run.params.getSettings()[0]->getOwners().at(0).get(), s2);
    EXPECT_EQ(run.sourceManager.getTemplateConfig().getOsTemplateName(), "deb12");
}

// Two products and two addons: a name already loaded is skipped by a later
// release but replaced in place by an addon, whose settings' old owner stays
// alive; an addon goes to the first visited release it fits; a lazy addon
// gets a configuration source of its own and no product source.
TEST(BuildLoader, AddonsAttachOverwriteAndStayLazy) {
    sh("rm -rf " + kFixture);
    write(kFixture + "/products.inf3",
          index("<product id='p' name='P' reference='p.inf3'/><product id='q' name='Q' reference='q.inf3'/>"
                "<addon id='a' name='A' reference='a.inf3'/><lazy_addon id='z' name='Z' reference='z.inf3'/>"));
    write(kFixture + "/p.inf3", product("p", release("p-1", "1.0", build("p.b.inf3"))));
    write(kFixture + "/q.inf3", product("q", release("q-1", "1.0", build("q.b.inf3"))));
    write(kFixture + "/a.inf3", addon("a", "p", build("a.b.inf3")));
    write(kFixture + "/z.inf3", addon("z", "q", build("z.b.inf3")));
    write(kFixture + "/p.b.inf3",
          buildFile("p", comp("base") + comp("web", "", "", "<settings><setting id='w' type='string'/></settings>") +
                             comp("shared")));
    write(kFixture + "/q.b.inf3", buildFile("q", comp("qbase") + comp("shared")));
    write(kFixture + "/a.b.inf3", buildFile("a", comp("web") + comp("extra")));
    write(kFixture + "/z.b.inf3", buildFile("z", comp("lazy-one")));

    LogMark log;
    auto run = std::unique_ptr<LoaderRun>(new LoaderRun(kFixture));
    run->select("p", "p-1");
    run->select("q", "q-1");
    ASSERT_EQ(run->load(), "ok");
    EXPECT_EQ(run->roots(), (names{"p/base", "p/web", "p/shared", "q/qbase", "p/extra", "q/lazy-one"}));
    EXPECT_TRUE(log.has("Skip component shared from q.b.inf3 - it has already come from <include> or addon"));
    EXPECT_TRUE(log.has("Overwrite component web with component from <include> or addon at a.b.inf3"));
    EXPECT_TRUE(log.has("Attach addon a to release p-1 name"));
    EXPECT_TRUE(log.has("Attach addon z to release q-1 name"));

    CdComponent* web = run->tree.findComponent("p", "web");
    EXPECT_EQ(web->getBuild()->config, "a.b.inf3");
    CdComponent* lazy = run->tree.findComponent("q", "lazy-one");
    ASSERT_NE(lazy, nullptr);
    EXPECT_EQ(lazy->getLazyBuild(), lazy->getBuild());
    EXPECT_FALSE(web->getLazyBuild());
    // p, q and a have product sources; the lazy addon's packages went to a
    // source of its own.
    EXPECT_EQ(run->sourceManager.getSources().size(), 3u);
    const Package* lazyPackage = run->repository.findNewest("lazy-one-pkg");
    ASSERT_NE(lazyPackage, nullptr);
    const auto* lazySource = dynamic_cast<const SourceConfigLazyAddon*>(lazyPackage->getSource());
    ASSERT_NE(lazySource, nullptr);
    EXPECT_EQ(lazySource->getAddonBuild().lock(), lazy->getBuild());

    // The replaced component still owns its setting once the loader is
    // gone: no dangling owner.
    run->loader.reset();
    ASSERT_EQ(run->params.getSettings().size(), 1u);
    EXPECT_EQ(run->params.getSettings()[0]->getOwners().at(0)->getName(), "web");
    EXPECT_NE(run->params.getSettings()[0]->getOwners().at(0).get(), web);
}

// Paths from the catalog never leave the source directory: a build file, an
// included file or an updates directory that would is refused with the
// release; an included file inside, which lies beside the build file that
// includes it, is fetched, then refused as unsupported.
TEST(BuildLoader, CatalogPathsStayInsideTheSource) {
    struct Case {
        const char* label;
        std::string config;
        std::string body;
        std::string rootAttrs;
        std::string outcome;
    } cases[] = {
        {"build file above the source", "../outside.inf3", comp("c"), "",
         "ErrLoadRelease(p-1) 1/1/1/2: The path '../outside.inf3' given by the installation source leads outside "
         "its directory.\n"},
        {"build file by absolute path", "/etc/outside.inf3", comp("c"), "",
         "ErrLoadRelease(p-1) 1/1/1/2: The path '/etc/outside.inf3' given by the installation source leads outside "
         "its directory.\n"},
        {"include above the source", "b.inf3", comp("c") + "<include config='../outside.inf3'/>", "",
         "ErrLoadRelease(p-1) 1/1/1/2: The path '../outside.inf3' given by the installation source leads outside "
         "its directory.\n"},
        {"include inside the source", "b.inf3", comp("c") + "<include config='inc.inf3'/>", "",
         "ErrLoadRelease(p-1) 0/0/0/0:   included components inside .build.inf3 temporary not supported\n"},
        {"include beside a build file in a directory", "sub/b.inf3", comp("c") + "<include config='beside.inf3'/>",
         "", "ErrLoadRelease(p-1) 0/0/0/0:   included components inside .build.inf3 temporary not supported\n"},
        {"include of a missing file", "b.inf3", comp("c") + "<include config='missing.inf3'/>", "",
         "ErrLoadRelease(p-1) 4/2/1/1: The file /tmp/build-loader-source/missing.inf3 was not found."},
        {"updates directory above the source", "b.inf3", comp("c") + "<updates updates_dir='../../up'/>", "",
         "ErrLoadRelease(p-1) 1/1/1/2: The path '../../up' given by the installation source leads outside "
         "its directory.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sh("rm -rf " + kFixture + " /tmp/outside.inf3 /etc/outside.inf3");
        write(kFixture + "/products.inf3", index("<product id='p' name='P' reference='p.inf3'/>"));
        write(kFixture + "/p.inf3", product("p", release("p-1", "1.0", build(c.config))));
        write(kFixture + "/b.inf3", buildFile("p", c.body, c.rootAttrs));
        write(kFixture + "/sub/b.inf3", buildFile("p", c.body, c.rootAttrs));
        write(kFixture + "/inc.inf3", buildFile("p", comp("included")));
        write(kFixture + "/sub/beside.inf3", buildFile("p", comp("included")));
        // What the refused paths name exists, so only the refusal stops it.
        write("/tmp/outside.inf3", buildFile("p", comp("outside")));
        write("/etc/outside.inf3", buildFile("p", comp("outside")));
        LoaderRun run(kFixture);
        run.select("p", "p-1");
        const std::string outcome = run.load();
        EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome) << outcome;
        EXPECT_TRUE(run.tree.getRoots().empty());
    }
    sh("rm -f /etc/outside.inf3");
}

// What the build files give jointly: one remover per removable name,
// preferred names for the resolver, the ports archive of the build loaded
// last, one OS template name for all (a second one fails the release), the
// "loomsite" component left to its own product; and commit once only.
TEST(BuildLoader, BuildSettingsAndCommitOnce) {
    sh("rm -rf " + kFixture);
    write(kFixture + "/products.inf3",
          index("<product id='orvik' name='O' reference='o.inf3'/><product id='loomsite' name='L' reference='l.inf3'/>"));
    write(kFixture + "/o.inf3", product("orvik", release("o-1", "1.0", build("o/b.inf3"))));
    write(kFixture + "/l.inf3", product("loomsite", release("l-1", "1.0", build("l.inf3"))));
    const std::string lists = "<removable_packages><package name='old'/></removable_packages>"
                              "<preferred_packages><package name='favourite'/></preferred_packages>";
    write(kFixture + "/o/b.inf3",
          buildFile("orvik", comp("base") + comp("loomsite") + lists + "<updates updates_dir='up-o'/>"));
    write(kFixture + "/l.inf3", product("loomsite", release("l-1", "1.0", build("lb.inf3"))));
    write(kFixture + "/lb.inf3", buildFile("loomsite", comp("loomsite") + lists + "<updates updates_dir='up-l'/>",
                                           "jx-template-suffix='one'"));

    {
        LogMark log;
        LoaderRun run(kFixture);
        bool offered = false;
        BuildLoader::feedbackAvailability() = [&offered](bool v) { offered = v; };
        run.select("orvik", "o-1");
        run.select("loomsite", "l-1");
        run.loader->loomsiteSelected = true;
        ASSERT_EQ(run.load(), "ok");
        BuildLoader::feedbackAvailability() = nullptr;
        EXPECT_EQ(run.roots(), (names{"orvik/base", "loomsite/loomsite"}));
        EXPECT_TRUE(log.has("Skip component loomsite by some hack"));
        EXPECT_EQ(run.loader->getRemovablePackages(), (std::set<std::string>{"old"}));
        const Package* remover = run.repository.findNewest("dummy_obsoleter_old");
        ASSERT_NE(remover, nullptr);
        EXPECT_EQ(std::count_if(run.repository.getPackages().begin(), run.repository.getPackages().end(),
                                [](const Package* p) { return std::string(p->getName()) == "dummy_obsoleter_old"; }),
                  1);
        EXPECT_EQ(PkgManager::preferredPackages().count("favourite"), 1u);
        EXPECT_EQ(run.sourceManager.getPortsArchiveUrl(), kFixture + "/" + "/up-l/ports.tgz");
        EXPECT_TRUE(log.has("Warning: jx_template_suffix is NOT defined in  o/b.inf3"));
        EXPECT_EQ(run.sourceManager.getTemplateConfig().getOsTemplateName(), "one");
        EXPECT_FALSE(offered);

        // A second commit is refused and adds nothing.
        const std::size_t roots = run.tree.getRoots().size();
        EXPECT_THROW(run.loader->commit(), error);
        EXPECT_EQ(run.tree.getRoots().size(), roots);
    }

    // Without the loomsite selection the orvik build keeps its component;
    // a different OS template name fails the release that brings it.
    write(kFixture + "/o/b.inf3", buildFile("orvik", comp("base") + comp("loomsite"), "jx-template-suffix='two'"));
    LoaderRun run(kFixture);
    run.select("orvik", "o-1");
    run.select("loomsite", "l-1");
    EXPECT_EQ(run.load(), "ErrLoadRelease(l-1) 1/1/1/2: OS template name is already defined as two (try set name one)\n");
    EXPECT_TRUE(run.tree.getRoots().empty());
}

// A walk that selected nothing still commits: the console is warned, and
// the feedback flag follows the build file of the release visited last.
TEST(BuildLoader, EmptyWalkAndFeedbackFlag) {
    sh("rm -rf " + kFixture);
    write(kFixture + "/products.inf3", index("<product id='p' name='P' reference='p.inf3'/>"));
    write(kFixture + "/p.inf3", product("p", release("p-1", "1.0", build("b.inf3"))));
    write(kFixture + "/b.inf3", buildFile("p", comp("c"), "send_feedback='true'"));
    bool offered = false;
    BuildLoader::feedbackAvailability() = [&offered](bool v) { offered = v; };
    {
        LogMark log;
        LoaderRun run(kFixture);
        ASSERT_EQ(run.load(), "ok");
        EXPECT_TRUE(run.tree.getRoots().empty());
        EXPECT_TRUE(log.has("Warning: no any release selected!"));
        EXPECT_TRUE(log.has("BuildLoader: 0 releases processed"));
        EXPECT_FALSE(offered);
    }
    LoaderRun run(kFixture);
    run.select("p", "p-1");
    ASSERT_EQ(run.load(), "ok");
    EXPECT_TRUE(offered);
    BuildLoader::feedbackAvailability() = nullptr;
}

// The patch lists of a selected release's build are read as it loads; an
// addon's build is not read for patches.
TEST(BuildLoader, PatchListsOfReleaseBuildsOnly) {
    sh("rm -rf " + kFixture);
    write(kFixture + "/products.inf3",
          index("<product id='p' name='P' reference='p.inf3'/><addon id='a' name='A' reference='a.inf3'/>"));
    write(kFixture + "/p.inf3",
          product("p", release("p-1", "1.0",
                               "<build os_name='Linux' os_vendor='Debian' os_version='12' os_arch='x86_64' "
                               "config='b.inf3' patches='mu/p.xml'/>")));
    write(kFixture + "/a.inf3", addon("a", "p",
                                      "<build os_name='Linux' os_vendor='Debian' os_version='12' os_arch='x86_64' "
                                      "config='a.b.inf3' patches='mu/a.xml'/>"));
    write(kFixture + "/b.inf3", buildFile("p", comp("base")));
    write(kFixture + "/a.b.inf3", buildFile("a", comp("extra")));
    write(kFixture + "/mu/p.xml", "<patches><product id='p' version='1.0'><patch version='3'/></product></patches>");
    write(kFixture + "/mu/a.xml", "<patches><product id='p' version='1.0'><patch version='7'/></product></patches>");

    LoaderRun run(kFixture);
    run.select("p", "p-1");
    ASSERT_EQ(run.load(), "ok");
    const auto last = run.patches.lastAvailablePatch("p", "1.0");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->version.toString(), "3");
    EXPECT_EQ(run.patches.getPatches("p", "1.0").size(), 1u);
}

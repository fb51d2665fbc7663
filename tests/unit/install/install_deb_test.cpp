// The APT back end against the real apt-get, dpkg and debconf inside the
// private namespaces of nsrun.sh, where /etc and /var are copy-on-write
// overlays: the sources, indexes, keyrings and the dpkg database the tests
// change are the namespace's own. The product repository is built with
// dpkg-deb and signed with a throwaway key; the configurator is configured
// for real and makes the back end through its factory.
//
// Where the exit code of apt-get itself is the point, a stand-in apt-get
// put first on PATH notes its arguments and ends as told.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/format.hpp>
#include <boost/regex.hpp>

#include "common/base/Messages.h"
#include "common/base/Regexp.h"
#include "common/base/ReportStream.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/system/Opsys.h"
#include "common/system/Progress.h"
#include "installer/download/FileFetcher.h"
#include "installer/install/InstallDeb.h"
#include "installer/install/ProductsProgress.h"
#include "installer/install/SystemConfiguratorFactory.h"
#include "installer/sources/SourceManager.h"
#include "installer/sysconfig/DebianAPTConfigurator.h"
#include "unit/components/components_support.h"
#include "unit/download_servers.h"
#include "unit/package_model_support.h"
#include "unit/sources/sources_support.h"

namespace {

using pmtest::run;
using pmtest::slurp;
using pmtest::spit;
using testutil::caught;

const std::string kDir = "/tmp/install_deb_test";
const std::string kSrc = kDir + "/src/";
const std::string kPool = kSrc + "products/deb/repo/pool/orvik/";
const std::string kFakeBin = kDir + "/fakebin";

bool inPrivateApt() {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    bool etc = false, var = false;
    while (std::getline(in, line)) {
        if (line.find(" /etc ") != std::string::npos && line.find(" - overlay ") != std::string::npos) etc = true;
        if (line.find(" /var ") != std::string::npos && line.find(" - overlay ") != std::string::npos) var = true;
    }
    return etc && var && testsrv::inTestNamespace();
}

// A package tree for dpkg-deb; extra holds more control fields, postinst
// the body of a maintainer script.
void package(const std::string& name, const std::string& version, const std::string& extra = "",
             const std::string& postinst = "", const std::string& arch = "all") {
    const std::string dir = kDir + "/pkg/" + name + "_" + version;
    run("mkdir -p " + dir + "/DEBIAN");
    spit(dir + "/DEBIAN/control", "Package: " + name + "\nVersion: " + version + "\nArchitecture: " + arch +
                                      "\nMaintainer: Test <test@example.invalid>\n" + extra +
                                      "Description: test package\n");
    if (!postinst.empty()) {
        spit(dir + "/DEBIAN/postinst", "#!/bin/sh\n" + postinst + "\n");
        ::chmod((dir + "/DEBIAN/postinst").c_str(), 0755);
    }
}

// name/type/version of each package.
std::string names(const cpkgs_t& list) {
    std::string out;
    for (const Package* p : list)
        out += std::string(out.empty() ? "" : " ") + p->getName() + "/" + p->getTypeLetter() +
               (p->hasVersion() && p->getTypeLetter() != 'd' ? "/" + p->getVersion().toString() : "");
    return out;
}

struct World {
    bool ok = false;
    std::string key;
};

const World& world() {
    static World w = [] {
        World w;
        run("rm -rf " + kDir + " && mkdir -p " + kDir + "/pkg && mkdir -m 700 " + kDir + "/gnupg");
        run("gpg --batch --homedir " + kDir + "/gnupg --pinentry-mode loopback --passphrase '' --quick-gen-key "
            "'Orvik Test Repository <repo@orvik-panel.example>' rsa2048 sign never >/dev/null 2>&1");
        w.key = run("gpg --batch --homedir " + kDir + "/gnupg --armor --export 2>/dev/null");
        package("orvik-demo", "1.0-1", "Depends: orvik-lib\n");
        package("orvik-lib", "1.0-1");
        package("orvik-up", "1.0-1");
        package("orvik-up", "2.0-1");
        package("orvik-top", "1.0-1", "Depends: orvik-up (>= 2.0)\n");
        package("orvik-old", "1.0-1");
        package("orvik-new", "1.0-1", "Conflicts: orvik-old\n");
        package("orvik-broken", "1.0-1", "", "echo 'orvik-broken: setup failed' >&2; exit 1");
        package("j2re1.4", "1.0-1");
        package("sun-java6-jre", "1.0-1");
        package("orvik-multi", "1.0-1", "", "", "i386");
        package("orvik-gone", "1.0-1", "", "", "i386");
        package("sys-base", "12.0-1");
        const std::string make = std::string(CADRELLE_SOURCE_DIR) + "/tests/fixtures/sysconfig/make_apt_repo.sh ";
        int rc = 0, all = 0;
        run("ARCHS='amd64 i386' " + make + kSrc + "products/deb/repo orvik " + kDir + "/gnupg Orvik 1.0 main $(ls -d " + kDir +
                "/pkg/* | grep -v sys-base) 2>&1",
            &rc);
        all |= rc;
        run(make + kDir + "/system bookworm - Debian 12 'main contrib' " + kDir + "/pkg/sys-base_12.0-1 2>&1", &rc);
        all |= rc;
        run("mkdir -p " + kFakeBin);
        // Notes its arguments; ends with the code in the file "code", or by
        // SIGTERM when that file says "signal".
        spit(kFakeBin + "/apt-get",
             "#!/bin/sh\n"
             "echo \"apt-get $*\" >> " + kDir + "/fake-calls\n"
             "echo 'fake apt output'\n"
             "code=$(cat " + kDir + "/code 2>/dev/null || echo 0)\n"
             // The shell that ran the command line ends by the signal.
             "if [ \"$code\" = signal ]; then [ \"$(cat /proc/$PPID/comm)\" = sh ] && kill -TERM $PPID; kill -TERM $$; fi\n"
             "exit $code\n");
        ::chmod((kFakeBin + "/apt-get").c_str(), 0755);
        w.ok = all == 0 && w.key.find("BEGIN PGP PUBLIC KEY BLOCK") != std::string::npos;
        return w;
    }();
    return w;
}

class InstallDebTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inPrivateApt()) GTEST_SKIP() << "needs the private namespaces of nsrun.sh";
        if (!pmtest::have_tool("apt-get") || !pmtest::have_tool("dpkg-scanpackages") || !pmtest::have_tool("gpg"))
            GTEST_SKIP() << "apt, dpkg-dev or gpg is missing";
        ASSERT_TRUE(world().ok) << "the test repositories could not be built";
        run("dpkg --purge orvik-demo orvik-lib orvik-up orvik-top orvik-old orvik-new orvik-broken j2re1.4 "
            "sun-java6-jre orvik-multi:i386 orvik-gone:i386 >/dev/null 2>&1; rm -rf /etc/apt/sources.list.d/* /var/lib/apt/lists/* " +
            kDir + "/fake-calls " + kDir + "/code");
        spit("/etc/apt/sources.list", "deb [trusted=yes] file://" + kDir +
                                          "/system bookworm main contrib\n"
                                          "# deb http://mirror-user:mirror-secret@mirror.example/debian bookworm main\n");
        ReportErrorStream::clear();
        log.reset(new comptest::LogCapture);
    }
    void TearDown() override {
        Progress::resetSignal();
        if (!path.empty()) ::setenv("PATH", path.c_str(), 1);
    }

    // The product's repository through the configurator, then the tree:
    // component "base" installs the given build packages.
    std::unique_ptr<InstallDeb> installer(const std::vector<std::string>& packages, bool skipGpgCheck = false) {
        auto build = srctest::makeBuild(kDir + "/build.xml", "products/deb/build.inf3",
                                        "build_dir=\"dist\" apt_source=\"repo orvik main\"");
        build->base_dir = "products/deb";
        build->gpgcheck = !skipGpgCheck;
        build->gpg_public_key = skipGpgCheck ? "" : world().key;
        builds.push_back(build);
        sources.reset(new SourceManager(&repository, false));
        sources->addBuildSource(FileFetcher(kSrc, kDir + "/target"), build);
        DebianAPTConfigurator::Settings settings;
        settings.os = Opsys("Linux", "Debian", "12.11", "x86_64", "");
        settings.skipGpgCheck = skipGpgCheck;
        settings.proxy = Downloader::Proxy();
        configurator.reset(new DebianAPTConfigurator(kSrc, sources.get(), &repository, settings));
        attachInstaller(*configurator);
        configurator->configureSystem();

        p.build->os_release_name = "orvik";
        for (const std::string& nv : packages) {
            const std::string::size_type eq = nv.find('=');
            owned.emplace_back(new DebPackage(nv.substr(0, eq), nv.substr(eq + 1)));
            owned.back()->setType(Package::T_BUILD);
            owned.back()->setArch("all");
            repository.addPackage(owned.back().get(), nullptr);
            base->getPackages().push_back(owned.back().get());
        }
        manager.addNode(base);
        return std::unique_ptr<InstallDeb>(dynamic_cast<InstallDeb*>(configurator->createInstaller(&manager)));
    }

    static std::string installed() {
        return run("dpkg-query -W -f='${Package} ${Version} ${Status}\\n' 'orvik-*' 2>/dev/null | grep ' installed$'");
    }
    // A package kept for the test's life; listed in the repository when
    // asked.
    template <class P>
    P* make(const std::string& name, const std::string& version, Package::type_t type, bool listed = false) {
        owned.emplace_back(new P(name, version));
        owned.back()->setType(type);
        if (listed) repository.addPackage(owned.back().get(), nullptr);
        return static_cast<P*>(owned.back().get());
    }
    void useFakeAptGet(const std::string& code) {
        path = std::getenv("PATH");
        ::setenv("PATH", (kFakeBin + ":" + path).c_str(), 1);
        spit(kDir + "/code", code);
    }

    // Packages outlive the repository and the sources that walk it.
    std::vector<std::unique_ptr<Package>> owned;
    comptest::ProductFixture p{"p"};
    std::shared_ptr<CdComponent> base = comptest::component(p, "base", CdComponent::MODE_INSTALL, REQ_INSTALL);
    Repository repository;
    ComponentManager manager;
    std::vector<std::shared_ptr<Build>> builds;
    std::unique_ptr<SourceManager> sources;
    std::unique_ptr<DebianAPTConfigurator> configurator;
    std::unique_ptr<comptest::LogCapture> log;
    std::string path;
};

Package* dummy(std::vector<std::unique_ptr<Package>>& owned, const std::string& requires_, const std::string& obsoletes) {
    owned.emplace_back(new Package("dummy_" + requires_ + obsoletes, "0.0"));
    Package* d = owned.back().get();
    d->setType(Package::T_DUMMY);
    d->addRequire(requires_);
    d->addObsolete(obsoletes);
    return d;
}

}  // namespace

// The simulation's plan as apt-get prints it: an upgrade's Inst line has
// the old version in brackets and only its Conf line counts; a removal after
// an install takes the install back; name:arch lines install nothing, and a
// removal of one removes the bare name.
TEST(AptPlanLines, ReadLineByLine) {
    struct Case {
        const char* label;
        std::vector<std::string> lines;
        std::string installs;  // name=version ...
        std::string removals;
    } cases[] = {
        {"install", {"Inst orvik-lib (1.0-1 Orvik:1.0/orvik [all])", "Conf orvik-lib (1.0-1 Orvik:1.0/orvik [all])"},
         "orvik-lib=1.0-1", ""},
        {"upgrade",
         {"Inst orvik-up [1.0-1] (2.0-1 Orvik:1.0/orvik [all])", "Conf orvik-up (2.0-1 Orvik:1.0/orvik [all])"},
         "orvik-up=2.0-1", ""},
        {"epoch and tilde", {"Inst libz (1:1.2~rc1-3 Debian:12/stable [amd64])"}, "libz=1:1.2~rc1-3", ""},
        {"remove after install", {"Inst a (1.0 r [all])", "Remv a [1.0]", "Purg b [2.0]"}, "", "b"},
        {"install after remove", {"Remv a [1.0]", "Inst a (2.0 r [all])", "Conf a (2.0 r [all])"}, "a=2.0", ""},
        {"name:arch", {"Inst libc6:i386 (2.36-9 Debian:12/stable [i386])", "Remv libfoo:i386 [1.0]"}, "", "libfoo"},
        {"named twice: the first version stays",
         {"Inst a (1.0 r [all])", "Conf a (1.0 r [all])", "Inst a (2.0 r [all])", "Remv b [1]", "Purg b [1]"},
         "a=1.0", "b"},
        {"removal taken back, then planned again",
         {"Inst a (1.0 r [all])", "Remv a [1.0]", "Remv a [1.0]", "Inst a (2.0 r [all])"}, "", ""},
        {"noise", {"NOTE: This is only a simulation!", "Reading package lists...", "0 upgraded, 1 newly installed"},
         "", ""},
    };
    for (const Case& c : cases) {
        Repository repository;
        AptPlan plan(repository);
        for (const std::string& line : c.lines) plan.readLine(line);
        std::string installs, removals;
        for (const auto& i : plan.installs())
            installs += (installs.empty() ? "" : " ") + i.first + "=" + i.second->getVersion().toString();
        for (const auto& r : plan.removals()) {
            removals += (removals.empty() ? "" : " ") + r.first;
            EXPECT_EQ(r.second, repository.findRemover(r.first)) << c.label;
        }
        EXPECT_EQ(installs, c.installs) << c.label;
        EXPECT_EQ(removals, c.removals) << c.label;
    }

    // What the list lacks is appended, installs in name order, then removers.
    Repository repository;
    AptPlan plan(repository);
    for (const char* line : {"Inst zz (1 r [all])", "Inst aa (1 r [all])", "Inst keep (1 r [all])", "Remv gone [1]",
                             "Remv listed [1]"})
        plan.readLine(line);
    Package keep("keep", "0.5");
    cpkgs_t list = {&keep, repository.addRemoverFor("listed")};
    std::vector<std::unique_ptr<Package>> kept;
    plan.completeList(list, kept);
    EXPECT_EQ(names(list), "keep/n/0.5 dummy_obsoleter_listed/d aa/u/1 zz/u/1 dummy_obsoleter_gone/d");
    EXPECT_EQ(kept.size(), 2u);
}

// The plan's lines are read by a scanner of their own; it must accept
// exactly what these two patterns find anywhere in a line (an install or
// configure line first, then a removal). Hand-picked near misses and many
// lines put together from the patterns' pieces at random, each read alone.
TEST(AptPlanLines, ScannerAcceptsWhatThePatternsFind) {
    static const boost::regex install_re("(Inst|Conf) ([a-z0-9+.-]+) \\(([A-Za-z0-9.+:~-]+) .+\\)");
    static const boost::regex remove_re("(Remv|Purg) ([a-z0-9+.-]+)");
    std::vector<std::string> lines = {
        "Inst a (1 x)", "Inst a (1 )", "Inst a (1 x", "Inst a (1  )", "Inst a (1)", "Inst a (1 ))", "Inst  a (1 x)",
        "Inst a  (1 x)", "Inst A (1 x)", "Inst a (B:1~2+3.4-5 x)", "XInst a (1 x)", "Inst Inst a (1 x)",
        "Inst a:i386 (1 x) Conf b (2 y)", "Inst a [1] (2 x) Conf a (2 x)", "Inst a (1 x) Remv b", "Remv", "Remv ",
        "Remv A", "Remv a:i386", "Remv :a Purg b", "xRemv a", "Purg a+b.c-d", "Inst (1 x) Remv q", "Inst a (1 x\t)",
        "Conf a (1 \x01)", "Inst a (-1 x)", "Inst a (:1 x)", "Remv a-", "Inst a (1 x) Inst b (2 y)"};
    // Random lines of the plan's shape, each part near a miss at times.
    std::mt19937 rng(34);
    const std::vector<std::vector<std::string>> parts = {
        {"", "", "X", "  ", "Conf Inst ", "Remv a "},
        {"Inst", "Conf", "Inst", "Conf", "Remv", "Purg", "inst", "Ins"},
        {" ", " ", " ", "  ", "", "\t"},
        {"a", "b-1.0+x", "z.9", "a", "A", "lib:i386", "", "a b", "a~b"},
        {" (", " (", " (", " (", "(", " [1] (", "  (", " ( "},
        {"1.0", "1:2~3-4", "", "B", "1 0", "-1", "a(b", "2.0+Z"},
        {" x)", " x)", ")", " )", " x", "  x)", " x) y", " ))", " \x01)"},
    };
    for (int i = 0; i < 5000; ++i) {
        std::string line;
        for (const auto& choices : parts) line += choices[rng() % choices.size()];
        lines.push_back(line);
    }
    auto raises = [](const std::function<void()>& fn) {
        try {
            fn();
        } catch (const error& e) {
            return e.message() + " ";
        }
        return std::string();
    };
    int installs = 0, removals = 0;
    Repository repository;  // its removers are shared, each plan lists its own
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        std::string expected, got;
        bool refused = false;  // the version text is none
        boost::smatch m;
        if (boost::regex_search(line, m, install_re)) {
            refused = !raises([&] { expected = "install " + m[2].str() + "=" + DebVersion(m[3].str()).toString(); })
                           .empty();
            ++installs;
        } else if (boost::regex_search(line, m, remove_re)) {
            expected = "remove " + m[2].str();
            ++removals;
        }
        AptPlan plan(repository);
        const std::string failure = raises([&] { plan.readLine(line); });
        EXPECT_EQ(!failure.empty(), refused) << failure;
        if (refused) continue;
        for (const auto& i : plan.installs()) got += "install " + i.first + "=" + i.second->getVersion().toString();
        for (const auto& r : plan.removals()) got += "remove " + r.first;
        EXPECT_EQ(got, expected);
    }
    // The random lines reach both kinds often enough to mean something.
    EXPECT_GT(installs, 50);
    EXPECT_GT(removals, 200);
}

// apt-get's output arrives in pieces that cut lines anywhere: every cut
// gives the same plan, the output is kept byte for byte, and a last line
// without a line end still counts.
TEST(AptPlanLines, OutputInPiecesOfAnySize) {
    const std::string text =
        "Reading package lists...\r\n"
        "  Inst orvik-a (1.0-1 Orvik:1.0/orvik [all])  \n"
        "Inst orvik-b [0.9] (2.0 Orvik:1.0/orvik [all])\n"
        "\n"
        "Conf orvik-b (2.0 Orvik:1.0/orvik [all])\n"
        "Remv orvik-old [0.1]\n"
        "Conf orvik-a (1.0-1 Orvik:1.0/orvik [all])\t\n"
        "Remv orvik-c:i386 [3]";
    auto read = [&](std::size_t piece) {
        Repository repository;
        AptPlan plan(repository);
        for (std::size_t at = 0; at < text.size(); at += piece)
            plan.readOutput(text.data() + at, std::min(piece, text.size() - at));
        plan.finishOutput();
        EXPECT_EQ(plan.output(), text) << piece;
        cpkgs_t list;
        std::vector<std::unique_ptr<Package>> kept;
        plan.completeList(list, kept);
        return names(list);
    };
    const std::string whole = read(text.size());
    EXPECT_EQ(whole, "orvik-a/u/1.0-1 orvik-b/u/2.0 dummy_obsoleter_orvik-c/d dummy_obsoleter_orvik-old/d");
    for (std::size_t piece = 1; piece < text.size(); ++piece) EXPECT_EQ(read(piece), whole) << piece;
}

// A long plan over a few thousand names, with removals taking installs back
// and installs taking removals back at random, gives what the rules give
// when followed one line at a time; its output comes back byte for byte
// wherever it was kept: in memory, beyond the first part in a temporary
// file, all in memory when no temporary file can be made, and back in memory
// when the file's disk fills up halfway.
TEST(AptPlanLines, LongPlanAndItsOutput) {
    std::mt19937 rng(3400);
    std::string text;
    std::map<std::string, std::string> installs;  // the rules, followed line by line
    std::set<std::string> removals;
    while (text.size() < std::max<std::size_t>(3 * AptPlan::kOutputInMemory, 400 * 1024)) {
        const std::string name = "pkg" + std::to_string(rng() % 3000);
        const std::string version = "1." + std::to_string(rng() % 50) + "-" + std::to_string(rng() % 3 + 1);
        switch (rng() % 8) {
        case 0:
            text += "Remv " + name + " [" + version + "]\n";
            if (!installs.erase(name)) removals.insert(name);
            break;
        case 1:
            text += "Inst " + name + " [0.1] (" + version + " Debian:12/stable [amd64])\n";  // an upgrade's
            break;
        case 2:
            text += "Reading state information... Done\n";
            break;
        default:
            text += (rng() % 2 ? "Inst " : "Conf ") + name + " (" + version + " Debian:12/stable [amd64])\n";
            if (!removals.erase(name)) installs.emplace(name, version);
        }
    }
    std::string expected;
    for (const auto& i : installs) expected += " " + i.first + "=" + i.second;
    for (const auto& r : removals) expected += " -" + r;

    const std::string tiny = "/tmp/apt_plan_tiny";
    run("mkdir -p " + tiny + " && mount -t tmpfs -o size=" + std::to_string(text.size() / 2) + " tiny " + tiny);
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string saved = tmpdir ? tmpdir : "";
    struct Case {
        const char* label;
        std::size_t size;     // of the text read
        const char* tmpdir;   // of the temporary file
        std::size_t piece;
    } cases[] = {
        {"in memory", AptPlan::kOutputInMemory / 2, "/tmp", 64 * 1024},
        {"spilled to a file", text.size(), "/tmp", 64 * 1024},
        {"spilled, odd pieces", text.size(), "/tmp", 4093},
        {"spilled from the first piece", text.size(), "/tmp", 2 * AptPlan::kOutputInMemory},
        {"no temporary file", text.size(), "/proc", 64 * 1024},
        {"the file's disk fills up", text.size(), tiny.c_str(), 64 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ::setenv("TMPDIR", c.tmpdir, 1);
        const std::string read = text.substr(0, text.rfind('\n', c.size) + 1);
        Repository repository;
        AptPlan plan(repository);
        for (std::size_t at = 0; at < read.size(); at += c.piece)
            plan.readOutput(read.data() + at, std::min(c.piece, read.size() - at));
        plan.finishOutput();
        EXPECT_TRUE(plan.output() == read);
        if (read.size() != text.size()) continue;
        std::string got;
        for (const auto& i : plan.installs()) got += " " + i.first + "=" + i.second->getVersion().toString();
        for (const auto& r : plan.removals()) got += " -" + r.first;
        EXPECT_EQ(got, expected);
    }
    if (tmpdir)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    run("umount " + tiny);
}

// The command's words: names and versions each one quoted word, removals
// with apt's trailing hyphen, extensions left to the panel's tool.
TEST_F(InstallDebTest, CommandLine) {
    auto i = installer({});
    ASSERT_NE(i, nullptr);
    // The run's own binary cache, where the namespace's apt keeps none.
    const std::string cache = configurator->binaryCache().empty()
                                  ? std::string()
                                  : "-o Dir::Cache::pkgcache='" + configurator->binaryCache() + "' ";
    const std::string conf = "DEBIAN_FRONTEND=noninteractive LANG=C apt-get " + cache +
                             "--assume-yes --show-upgraded --purge "
                             "--no-reinstall -o APT::Get::List-Cleanup=true -o Dpkg::options::=--force-confdef "
                             "-o Dpkg::options::=--force-confold  -o APT::Get::AllowUnauthenticated=";
    EXPECT_EQ(i->baseCommand(), conf + "false -o Acquire::Retries=3  -t 'orvik*' ");

    const Package* ext = make<ExtCatalogPackage>("ext-x", "1.0-1", Package::T_EXTENSION);
    make<ExtCatalogPackage>("ext-y", "1.0", Package::T_SYSTEM, true);
    make<Package>("oldpkg", "1.0", Package::T_SYSTEM, true);
    const Package* epoch = make<Package>("orvik-e", "2:1.0-3", Package::T_BUILD);
    const Package* plain = make<Package>("orvik-p", "1.0", Package::T_BUILD);
    const Package* update = make<Package>("orvik-u", "4.0-1", Package::T_UPDATE);
    struct Case {
        const char* label;
        cpkgs_t list;
        std::string words;
    } cases[] = {
        {"extension", {ext}, ""},
        {"requirer", {dummy(owned, "libneeded", "")}, "'libneeded' "},
        {"remover", {repository.addRemoverFor("oldpkg")}, "'oldpkg-' "},
        {"remover of an installed extension", {repository.addRemoverFor("ext-y")}, ""},
        {"other dummy", {dummy(owned, "", "")}, ""},
        {"build package with epoch and release", {epoch, plain}, "'orvik-e=2:1.0-3' 'orvik-p=1.0' "},
        {"system repository package by bare name", {update}, "'orvik-u' "},
    };
    for (const Case& c : cases) EXPECT_EQ(i->packageList(c.list), c.words) << c.label;

    const Package* hostile = make<Package>("-o=APT::Get::Trivial-Only=false", "1.0", Package::T_UPDATE);
    EXPECT_EQ(caught([&] { i->packageList({hostile}); }).eclass, 1);

    p.build->os_release_name = "bookworm'; touch /tmp/pwned; '";
    EXPECT_EQ(caught([&] { i->baseCommand(); }).eclass, 1);
}

TEST_F(InstallDebTest, SkippedSignatureCheckAllowsUnauthenticated) {
    auto i = installer({}, true);
    EXPECT_NE(i->baseCommand().find(" -o APT::Get::AllowUnauthenticated=true -o Acquire::Retries=3 "),
              std::string::npos);
    EXPECT_TRUE(log->has("Warning: apt-get may install packages whose signatures it cannot check"));
}

TEST_F(InstallDebTest, RefusedConfigurators) {
    struct Other : SystemSpecificConfigurator {
        void updateSources() override {}
        Installer* createInstaller(ComponentManager*) override { return nullptr; }
        Package* doGetAvailablePackage(const std::string&) override { return nullptr; }
        void doConfigureSystem() override {}
        void removeTemporaryConfiguration() override {}
    } other;
    for (SystemSpecificConfigurator* c : {static_cast<SystemSpecificConfigurator*>(&other),
                                          static_cast<SystemSpecificConfigurator*>(nullptr)}) {
        const error e = caught([&] { InstallDeb i(&repository, &manager, c); });
        EXPECT_EQ(e.message(), msg(msgkey::err_deb_initobj) + "\n");
        EXPECT_EQ(comptest::classOf(e), "3/1/1/3");
        EXPECT_EQ(ProductsProgress::instance(), nullptr) << "the run progress goes with the refused installer";
    }
}

// Real simulations: a dependency is added from the plan, an upgrade of a
// dependency enters once with its new version, a conflict's removal adds a
// remover; then one real installation.
TEST_F(InstallDebTest, ResolveAndInstallForReal) {
    run("dpkg -i " + kPool + "orvik-up_1.0-1_all.deb " + kPool + "orvik-old_1.0-1_all.deb >/dev/null 2>&1");
    repository.addRemoverFor("orvik-old");  // made before, found again
    auto i = installer({"orvik-demo=1.0-1", "orvik-top=1.0-1", "orvik-new=1.0-1"});
    i->resolve();
    EXPECT_EQ(names(i->packages()),
              "orvik-demo/b/1.0-1 orvik-top/b/1.0-1 orvik-new/b/1.0-1 orvik-lib/u/1.0-1 orvik-up/u/2.0-1 "
              "dummy_obsoleter_orvik-old/d")
        << log->text();
    EXPECT_TRUE(log->has("  add to install list orvik-up-2.0-1\n"));
    EXPECT_TRUE(log->has("  add to remove list dummy_obsoleter_orvik-old"));
    EXPECT_TRUE(log->has("DEBUG: output: Conf orvik-up (2.0-1 "));

    i->check();
    i->install();
    EXPECT_EQ(installed(),
              "orvik-demo 1.0-1 install ok installed\norvik-lib 1.0-1 install ok installed\n"
              "orvik-new 1.0-1 install ok installed\norvik-top 1.0-1 install ok installed\n"
              "orvik-up 2.0-1 install ok installed\n");
    EXPECT_EQ(ReportErrorStream::text(), "");
}

// Another architecture's packages: apt's plan lines name them name:arch;
// an install of one adds nothing to the list, a removal of one adds the
// remover of the bare name.
TEST_F(InstallDebTest, OtherArchitectureForReal) {
    auto i = installer({"orvik-multi:i386=1.0-1"});  // the configurator registers i386
    run("dpkg -i " + kPool + "orvik-gone_1.0-1_i386.deb >/dev/null 2>&1");
    manager.getAdditionalPackages().push_back(repository.addRemoverFor("orvik-gone:i386"));
    owned.emplace_back(new Package("orvik-gone:i386", "1.0-1"));
    owned.back()->setType(Package::T_SYSTEM);
    repository.addPackage(owned.back().get(), nullptr);
    i->resolve();
    EXPECT_TRUE(log->has("DEBUG: output: Inst orvik-multi:i386 (1.0-1 ")) << log->text();
    EXPECT_TRUE(log->has("DEBUG: output: Purg orvik-gone:i386 [1.0-1]"));  // --purge
    EXPECT_EQ(names(i->packages()), "orvik-multi:i386/b/1.0-1 dummy_obsoleter_orvik-gone:i386/d dummy_obsoleter_orvik-gone/d");
}

// A plan apt cannot make: the report block, the masked sources, the
// installed packages, and the error with apt's output.
TEST_F(InstallDebTest, FailedSimulation) {
    auto i = installer({"orvik-missing=1.0-1"});
    const error e = caught([&] { i->resolve(); });
    EXPECT_EQ(comptest::classOf(e), "5/1/1/3");
    const std::string report = ReportErrorStream::text();
    const std::string command = i->baseCommand() + " --just-print install 'orvik-missing=1.0-1' ";
    const std::string head = "Apt failed to resolve packages:\nError: Error 100 in execution of apt-get\n\n"
                             "Command line: " + command + "\nOutput:\n";
    ASSERT_EQ(report.substr(0, head.size()), head) << report;
    const std::string output = report.substr(head.size(), report.find("\nCollecting error details") - head.size());
    EXPECT_NE(output.find("Reading package lists..."), std::string::npos) << output;
    EXPECT_EQ(e.message(), "Installation will not continue\n\nThe apg-get failed with the following message:\n" + output +
                               "\n");
    EXPECT_NE(report.find("Collecting error details into the log file...\nSources list:\ndeb [trusted=yes] file://" +
                          kDir + "/system bookworm main contrib\n# deb http://***@mirror.example/debian"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("mirror-secret"), std::string::npos);
    EXPECT_NE(report.find("\nInstalled in system packages:\nDesired=Unknown/Install/Remove/Purge/Hold"),
              std::string::npos);
    EXPECT_TRUE(log->has("---X--- `apt-get` output ---------------------\nReading package lists"));
}

// A stop request during the simulation is the user's cancel: no apt
// diagnostics are collected for it.
TEST_F(InstallDebTest, CancelDuringSimulation) {
    auto i = installer({"orvik-demo=1.0-1"});
    Progress::signalReceived(SIGINT);
    const error e = caught([&] { i->resolve(); });
    EXPECT_TRUE(e.canceled());
    EXPECT_EQ(e.message(), msg(msgkey::user_canceled) + "\n");
    EXPECT_EQ(ReportErrorStream::text(), "");
}

// A package whose postinst fails: apt-get's code and output in the report.
TEST_F(InstallDebTest, FailedInstallation) {
    auto i = installer({"orvik-broken=1.0-1"});
    i->resolve();
    const error e = caught([&] { i->install(); });
    EXPECT_EQ(e.message(), msg(msgkey::err_debinstall) + "\n");
    EXPECT_EQ(comptest::classOf(e), "6/1/3/3");
    const std::string command = i->baseCommand() + " install 'orvik-broken=1.0-1' ";
    const std::string head = "Apt failed to install packages:\nError: " + msg(msgkey::err_debinstall) +
                             "\n\nCommand line: " + command + "\nReturn code: 100\nOutput:\n";
    const std::string report = ReportErrorStream::text();
    ASSERT_EQ(report.substr(0, head.size()), head) << report;
    EXPECT_NE(report.find("orvik-broken: setup failed", head.size()), std::string::npos) << report;
    EXPECT_EQ(run("dpkg-query -W -f='${Status}' orvik-broken"), "install ok half-configured");
}

// A run killed inside dpkg leaves dpkg's journal, here a package unpacked
// whose postinst fails. The back end lets dpkg finish before apt-get runs;
// when that fails, dpkg's output goes to the report, the installation
// stops, and apt-get never runs.
TEST_F(InstallDebTest, InterruptedDpkgThatCannotFinish) {
    auto i = installer({"orvik-demo=1.0-1"});
    run("dpkg --unpack " + kPool + "orvik-broken_1.0-1_all.deb >/dev/null 2>&1");
    ASSERT_FALSE(InstallDeb::dpkgInterrupted("/var/lib/dpkg/updates"));
    run("dpkg -s orvik-broken >/var/lib/dpkg/updates/0000");  // what a kill leaves behind
    ASSERT_TRUE(InstallDeb::dpkgInterrupted("/var/lib/dpkg/updates"));
    i->resolve();
    EXPECT_TRUE(log->has("dpkg was interrupted in an earlier run; 'dpkg --configure -a' finishes its work"));

    const error e = caught([&] { i->install(); });
    EXPECT_EQ(e.message(),
              msg(msgkey::err_debinstall) + "\n" +
                  (boost::format(msg(msgkey::err_exec_non_zero)) % "dpkg --configure -a" % 1).str() + "\n");
    EXPECT_EQ(comptest::classOf(e), "6/1/3/3");
    const std::string report = ReportErrorStream::text();
    const std::string head = "dpkg failed to finish an interrupted run:\nError: " + e.message() +
                             "\nCommand line: DEBIAN_FRONTEND=noninteractive LANG=C dpkg --force-confdef "
                             "--force-confold --configure -a\nReturn code: 1\nOutput:\n";
    ASSERT_EQ(report.substr(0, head.size()), head) << report;
    EXPECT_NE(report.find("orvik-broken: setup failed", head.size()), std::string::npos) << report;
    EXPECT_EQ(report.find("Apt failed"), std::string::npos) << "apt-get ran";
    EXPECT_EQ(installed(), "");
    EXPECT_EQ(run("dpkg-query -W -f='${Status}' orvik-broken"), "install ok half-configured");
}

// apt-get's end as the back end reads it, with a stand-in apt-get.
TEST_F(InstallDebTest, ExitCodes) {
    auto i = installer({"orvik-demo=1.0-1"});
    useFakeAptGet("0");
    struct Case {
        const char* code;
        std::string error;  // "" for success
        std::string classes;
        std::string returnCode;
    } cases[] = {
        {"0", "", "", ""},
        {"1", msg(msgkey::err_debinstall) + "\n", "6/1/3/3", "1"},
        {"2", msg(msgkey::err_debinstall) + "\n", "6/1/3/3", "2"},
        {"signal", msg(msgkey::err_deb_inst_exec) + "\n", "4/2/2/2", "-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        spit(kDir + "/code", c.code);
        ReportErrorStream::clear();
        cpkgs_t list = {owned[0].get()};
        if (c.error.empty()) {
            i->installPackages(list);
            EXPECT_EQ(ReportErrorStream::text(), "");
            continue;
        }
        const error e = caught([&] { i->installPackages(list); });
        EXPECT_EQ(e.message().substr(0, c.error.size()), c.error);
        EXPECT_EQ(comptest::classOf(e), c.classes);
        EXPECT_NE(ReportErrorStream::text().find("\nReturn code: " + c.returnCode + "\nOutput:\nfake apt output\n"),
                  std::string::npos)
            << ReportErrorStream::text();
    }
}

// Only extensions and removers of installed extensions: no apt-get at all;
// resolving such a list still asks apt-get for its plan.
TEST_F(InstallDebTest, ExtensionsOnlyRunNoAptGet) {
    auto i = installer({});
    useFakeAptGet("0");
    make<ExtCatalogPackage>("ext-y", "1.0", Package::T_SYSTEM, true);
    cpkgs_t list = {make<ExtCatalogPackage>("ext-x", "1.0-1", Package::T_EXTENSION), repository.addRemoverFor("ext-y")};
    i->installPackages(list);
    EXPECT_EQ(slurp(kDir + "/fake-calls"), "");

    manager.getAdditionalPackages().push_back(repository.addRemoverFor("ext-y"));
    i->resolve();
    EXPECT_NE(slurp(kDir + "/fake-calls").find(" --just-print install\n"), std::string::npos)
        << slurp(kDir + "/fake-calls");
}

// The old Sun runtimes' licence answers go to debconf once per call, on its
// standard input: no answers file is left anywhere.
TEST_F(InstallDebTest, DebconfAnswersForJava) {
    auto i = installer({"sun-java6-jre=1.0-1", "j2re1.4=1.0-1"});
    i->resolve();
    i->install();
    const std::string text = log->text();
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = text.find("Need to install java", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u);
    const std::string db = slurp("/var/cache/debconf/config.dat");
    EXPECT_NE(db.find("Name: j2re1.4/license"), std::string::npos);
    EXPECT_NE(db.find("Name: shared/accepted-sun-dlj-v1-1"), std::string::npos);
    EXPECT_EQ(run("ls /tmp | grep debconf"), "");
    EXPECT_EQ(run("dpkg-query -W -f='${Status}' sun-java6-jre j2re1.4"), "install ok installedinstall ok installed");
}

// The files the settings are written to: ~/.cadrelle/options.ini (byte for
// byte, what is left out, owner-only modes, whole after a kill while saving,
// read back by Options) and the exported settings files (paths from the
// catalog taken with care, removed on every way out of a run).
//
// Tests that write ~/.cadrelle refuse to run unless /root is the private
// overlay of nsrun.sh.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/base/Messages.h"
#include "common/system/Progress.h"
#include "common/system/fileops.h"
#include "installer/components/Param.h"
#include "installer/components/SubParams.h"
#include "installer/options/Options.h"
#include "unit/components/settings_support.h"
#include "unit/error_support.h"

namespace {

const auto* const kLogEnv = ::testing::AddGlobalTestEnvironment(new settest::LogEnvironment);

using settest::createFrom;
using settest::find;
using testutil::slurp;
using testutil::spit;

const std::string kHomeDir = "/root/.cadrelle";
const std::string kOptionsIni = "/root/.cadrelle/options.ini";
const std::string kExportDir = "/tmp/settings_export";

mode_t modeOf(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

void resetDir(const std::string& dir) {
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
}

void clearHome() { ASSERT_EQ(std::system(("rm -rf " + kHomeDir).c_str()), 0); }

// Product "p", whose build exports to path, with one setting x holding "1".
struct OneSetting {
    explicit OneSetting(const std::string& path) : product("p", path) {
        createFrom(m, product.component("c"), "<setting id='x' type='string'/>");
        EXPECT_TRUE(find(m, "x")->setValue("1"));
    }
    settest::Product product;
    ParamManager m{settest::kScratchOptions};
};

// The settings of two products, set as one run would leave them.
struct TwoProducts {
    TwoProducts(const std::string& exportA = kExportDir + "/a.conf", const std::string& exportB = kExportDir + "/b.conf")
        : a("a", exportA), b("b", exportB) {}
    void fill(ParamManager& m) {
        createFrom(m, b.component("cb"), "<setting id='odd' type='string'/>");
        createFrom(m, a.component("ca"),
                   "<setting id='port' type='integer' default-value='8443'/>"
                   "<setting id='title' type='string'/>"
                   "<setting id='pw' type='password'/>"
                   "<setting id='token' type='string' behaviour='secure'/>"
                   "<setting id='seen' type='string' behaviour='detectable'><read-setting-value/></setting>"
                   "<setting id='note' type='static-text'/>"
                   "<setting id='flag' type='boolean'><setting id='inner' type='string'/></setting>"
                   "<setting id='unset' type='string' default-value='d'/>");
        createFrom(m, a.component("installed", CdComponent::MODE_UP2DATE, false),
                   "<setting id='fixed' type='string'/>");
        m.loadValues({{"a",
                       {{"port", "8443"}, {"title", "a\"b"}, {"pw", "hunter2"}, {"token", "t0k"}, {"seen", "s"},
                        {"note", "shown"}, {"inner", "gone"}, {"flag", "false"}}},
                      {"b", {{"odd", "\t\"\\\xc3\xa9"}}}});
        // A static text takes a value only when given one directly.
        ASSERT_TRUE(find(m, "note")->setValue("shown"));
        // Set before its choice moved away from its branch.
        auto flag = std::dynamic_pointer_cast<SubParams>(find(m, "flag"));
        ASSERT_TRUE(flag->setValue("true"));
        ASSERT_TRUE(flag->getBranch("true")[0]->setValue("gone"));
        ASSERT_TRUE(flag->setValue("false"));
    }
    settest::Product a;
    settest::Product b;
};

}  // namespace

// Products in ascending order, three line ends after each section, values
// quoted; secrets, detectable and static settings, settings without a value
// of their own, settings of installed components and those in branches not
// taken are left out.
TEST(OptionsFile, ByteLayout) {
    REQUIRE_PRIVATE_HOME();
    clearHome();
    {
        TwoProducts p;
        ParamManager m;
        p.fill(m);
    }
    EXPECT_EQ(slurp(kOptionsIni),
              "[a]\n"
              "port=\"8443\"\n"
              "title=\"a\\\"b\"\n"
              "flag=\"false\"\n"
              "\n\n\n"
              "[b]\n"
              "odd=\"\\x09\\\"\\\\\\xc3\\xa9\"\n"
              "\n\n\n");
    EXPECT_EQ(modeOf(kHomeDir), 0700u);
    EXPECT_EQ(modeOf(kOptionsIni), 0600u);
    EXPECT_EQ(::umask(022), 022u) << "the save restores the umask";
}

// What one run saves, the next reads back through Options.
TEST(OptionsFile, ReadBackAtTheNextStart) {
    REQUIRE_PRIVATE_HOME();
    clearHome();
    {
        TwoProducts p;
        ParamManager m;
        p.fill(m);
    }
    char program[] = "cadrelle";
    char* argv[] = {program, nullptr};
    Options next(1, argv);
    EXPECT_EQ(next.productSettings,
              (ParamManager::values_t{{"a", {{"port", "8443"}, {"title", "a\"b"}, {"flag", "false"}}},
                                      {"b", {{"odd", "\t\"\\\xc3\xa9"}}}}));
}

// The file holds exactly this run's values: with nothing to keep it is
// emptied, even of what an earlier run saved.
TEST(OptionsFile, NothingToKeepEmptiesIt) {
    REQUIRE_PRIVATE_HOME();
    clearHome();
    fileops::create_directory(kHomeDir);
    spit(kOptionsIni, "[a]\nold=\"1\"\n");
    settest::LogMark log;
    {
        settest::Product product("a");
        ParamManager m;
        createFrom(m, product.component("c"),
                   "<setting id='unset' type='string'/><setting id='key' type='string' behaviour='secure'/>");
        ASSERT_TRUE(find(m, "key")->setValue("k"));
    }
    ASSERT_TRUE(fileops::exists(kOptionsIni));
    EXPECT_EQ(slurp(kOptionsIni), "");
    EXPECT_TRUE(log.has("ParamManager::ParamFileSaver::~ParamFileSaver: nothing to dump"));
}

TEST(OptionsFile, DirectoryInTheWay) {
    REQUIRE_PRIVATE_HOME();
    clearHome();
    spit(kHomeDir, "not a directory");
    settest::LogMark log;
    {
        settest::Product product("a");
        ParamManager m;
        createFrom(m, product.component("c"), "<setting id='x' type='string'/>");
        ASSERT_TRUE(find(m, "x")->setValue("1"));
    }
    EXPECT_TRUE(log.has("ERROR: path /root/.cadrelle exists, but it is not directory"));
    EXPECT_EQ(slurp(kHomeDir), "not a directory");
    clearHome();
}

// A save killed at any moment leaves either the old file or the new one,
// never a part of either.
TEST(OptionsFile, KillDuringSavingLeavesAWholeFile) {
    REQUIRE_PRIVATE_HOME();
    clearHome();
    const std::string big(1 << 20, 'v');
    auto contentWith = [&](char c) { return "[a]\nv=\"" + std::string(big.size(), c) + "\"\n\n\n\n"; };
    {
        settest::Product product("a");
        ParamManager m;
        createFrom(m, product.component("c"), "<setting id='v' type='string'/>");
        ASSERT_TRUE(find(m, "v")->setValue(std::string(big.size(), 'o')));
    }
    const std::string old = contentWith('o');
    ASSERT_EQ(slurp(kOptionsIni), old);
    // The kill comes at a moment the file looks changed from outside (a
    // writer that truncates in place shows a short file), or else after a
    // while, somewhere in a save.
    for (int limitMs : {2, 10, 40, 120, 300}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Log::file_threshold = -1;
            ParamManager m;
            settest::Product product("a");
            createFrom(m, product.component("c"), "<setting id='v' type='string'/>");
            for (char c = 'a';; c = c == 'z' ? 'a' : c + 1) {
                find(m, "v")->setValue(std::string(big.size(), c));
                m.saveOptionsFile();
            }
        }
        for (int waited = 0; waited < limitMs * 10; ++waited) {
            struct stat st;
            if (::stat(kOptionsIni.c_str(), &st) != 0 || st.st_size != static_cast<off_t>(old.size())) break;
            ::usleep(100);
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string now = slurp(kOptionsIni);
        ASSERT_EQ(now.size(), old.size()) << "killed within " << limitMs << " ms";
        EXPECT_EQ(now, contentWith(now[8])) << "killed within " << limitMs << " ms";
    }
}

// One file per product, a line per set setting in walk order; secrets go to
// the product, which needs them. The files are owner-only and are gone when
// the manager ends.
TEST(ExportedFiles, OnePerProductRemovedAtTheEnd) {
    resetDir(kExportDir);
    // An earlier, readable file at the path is truncated and closed to others.
    spit(kExportDir + "/a.conf", std::string(4096, 'x'));
    ::chmod((kExportDir + "/a.conf").c_str(), 0644);
    settest::LogMark log;
    {
        TwoProducts p;
        ParamManager m(settest::kScratchOptions);
        p.fill(m);
        m.exportFiles();
        EXPECT_EQ(m.getExportedFiles(), (std::vector<std::string>{kExportDir + "/b.conf", kExportDir + "/a.conf"}));
        EXPECT_EQ(slurp(kExportDir + "/a.conf"),
                  "port=\"8443\"\ntitle=\"a\\\"b\"\npw=\"hunter2\"\ntoken=\"t0k\"\nseen=\"s\"\nnote=\"shown\"\n"
                  "flag=\"false\"\n");
        EXPECT_EQ(slurp(kExportDir + "/b.conf"), "odd=\"\\x09\\\"\\\\\\xc3\\xa9\"\n");
        EXPECT_EQ(modeOf(kExportDir + "/a.conf"), 0600u);
        EXPECT_EQ(modeOf(kExportDir + "/b.conf"), 0600u);
    }
    EXPECT_FALSE(fileops::exists(kExportDir + "/a.conf"));
    EXPECT_FALSE(fileops::exists(kExportDir + "/b.conf"));
    for (const char* secret : {"hunter2", "t0k"}) EXPECT_FALSE(log.has(secret)) << secret;
}

// A setting of two components of two products goes to both files.
TEST(ExportedFiles, EveryOwnerGetsTheSetting) {
    resetDir(kExportDir);
    settest::Product a("a", kExportDir + "/a.conf"), b("b", kExportDir + "/b.conf");
    ParamManager m(settest::kScratchOptions);
    createFrom(m, a.component("ca"), "<setting id='shared' type='string'/>");
    find(m, "shared")->addOwner(b.component("cb"));
    ASSERT_TRUE(find(m, "shared")->setValue("v"));
    m.exportFiles();
    EXPECT_EQ(slurp(kExportDir + "/a.conf"), "shared=\"v\"\n");
    EXPECT_EQ(slurp(kExportDir + "/b.conf"), "shared=\"v\"\n");
}

// The path comes from the catalog and the installer runs as root: a relative
// path or one with "..", a link, a directory or a pipe is never written
// through, and what stands at such a path is left in place at the end.
TEST(ExportedFiles, PathsTakenWithCare) {
    resetDir(kExportDir);
    ::mkdir((kExportDir + "/sub").c_str(), 0755);
    spit(kExportDir + "/target", "untouched");
    ASSERT_EQ(::symlink((kExportDir + "/target").c_str(), (kExportDir + "/link.conf").c_str()), 0);
    ASSERT_EQ(::mkdir((kExportDir + "/dir.conf").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((kExportDir + "/fifo.conf").c_str(), 0600), 0);
    ASSERT_EQ(::chdir(kExportDir.c_str()), 0);

    struct Case {
        const char* label;
        std::string path;
        std::string logged;
    };
    const Case cases[] = {
        {"relative", "sub/rel.conf", "must be an absolute path without '..': sub/rel.conf"},
        {"climbing", kExportDir + "/sub/../up.conf", "must be an absolute path without '..'"},
        {"empty", "", "ERROR:Unable to create the file \n"},
        {"link", kExportDir + "/link.conf", "ERROR:Unable to create the file " + kExportDir + "/link.conf"},
        {"directory", kExportDir + "/dir.conf", "ERROR: can't rewrite non-regular file " + kExportDir + "/dir.conf"},
        {"pipe without reader", kExportDir + "/fifo.conf", "ERROR:Unable to create the file " + kExportDir + "/fifo.conf"},
    };
    for (const auto& c : cases) {
        settest::LogMark log;
        {
            OneSetting one(c.path);
            one.m.exportFiles();
            EXPECT_TRUE(one.m.getExportedFiles().empty()) << c.label;
        }
        EXPECT_TRUE(log.has(c.logged)) << c.label << "\n" << log.text();
    }
    EXPECT_EQ(slurp(kExportDir + "/target"), "untouched");
    struct stat st;
    EXPECT_TRUE(::lstat((kExportDir + "/link.conf").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    EXPECT_TRUE(::lstat((kExportDir + "/fifo.conf").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_TRUE(fileops::is_directory(kExportDir + "/dir.conf"));
    EXPECT_FALSE(fileops::exists(kExportDir + "/sub/rel.conf"));
    EXPECT_FALSE(fileops::exists(kExportDir + "/up.conf"));
    ASSERT_EQ(::chdir("/"), 0);
}

// Directories other users may change: a link on the way is not followed;
// in a directory that others may write, only a new file is written, and
// only when the sticky bit keeps them from replacing it (one of root's from
// an earlier run is replaced); at the end only the file this run wrote is
// removed, not what another user put in its place.
TEST(ExportedFiles, DirectoriesOthersCanChange) {
    resetDir(kExportDir);
    const std::string victim = kExportDir + "/victim";
    ASSERT_EQ(::mkdir(victim.c_str(), 0755), 0);
    spit(victim + "/s.conf", "precious");
    const std::string sticky = kExportDir + "/sticky", shared = kExportDir + "/shared", theirs = kExportDir + "/theirs";
    for (const auto& d : {std::make_pair(sticky, 01777), std::make_pair(shared, 0777), std::make_pair(theirs, 0755)})
        ASSERT_EQ(::mkdir(d.first.c_str(), d.second) || ::chmod(d.first.c_str(), d.second), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (kExportDir + "/link").c_str()), 0);
    spit(sticky + "/other.conf", "");
    ASSERT_EQ(::chown((sticky + "/other.conf").c_str(), 65534, 65534), 0);
    spit(sticky + "/left.conf", "an earlier run's");

    struct Case {
        const char* label;
        std::string path;
        bool written;
        std::string logged;
    } cases[] = {
        {"a link on the way", kExportDir + "/link/s.conf", false, "is a link or not a directory"},
        {"another user's file in a sticky directory", sticky + "/other.conf", false, "another user made it first"},
        {"a new file in a sticky directory", sticky + "/new.conf", true, ""},
        {"root's file in a sticky directory", sticky + "/left.conf", true, ""},
        {"a directory all may write", shared + "/s.conf", false, "users other than root can change its directory"},
        {"another user's directory", theirs + "/s.conf", false, "users other than root can change its directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        settest::LogMark log;
        {
            OneSetting one(c.path);
            one.m.exportFiles();
            EXPECT_EQ(one.m.getExportedFiles().size(), c.written ? 1u : 0u);
            if (c.written) {
                EXPECT_EQ(slurp(c.path), "x=\"1\"\n");
            }
        }
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.has(c.logged)) << log.text();
        }
        if (c.written) {
            EXPECT_FALSE(fileops::exists(c.path));
        }
    }
    EXPECT_EQ(slurp(victim + "/s.conf"), "precious");
    EXPECT_EQ(slurp(sticky + "/other.conf"), "");
    EXPECT_FALSE(fileops::exists(shared + "/s.conf"));
    EXPECT_FALSE(fileops::exists(theirs + "/s.conf"));

    // What stands at the path at the end is removed only when it is the
    // file the export wrote.
    settest::LogMark log;
    {
        OneSetting one(sticky + "/swapped.conf");
        one.m.exportFiles();
        ASSERT_EQ(::rename((sticky + "/swapped.conf").c_str(), (sticky + "/moved.conf").c_str()), 0);
        spit(sticky + "/swapped.conf", "another file");
    }
    EXPECT_EQ(slurp(sticky + "/swapped.conf"), "another file");
    EXPECT_TRUE(log.has("is not the settings file this run wrote")) << log.text();
}

// A run that ends by an error or by the user's stop request, or whose export
// fails half-way, leaves no exported file behind; a forked child that leaves
// through the same stack removes nothing of its parent's.
TEST(ExportedFiles, RemovedOnEveryWayOut) {
    resetDir(kExportDir);
    const std::string path = kExportDir + "/p.conf";
    auto runChild = [&](const std::function<void()>& after) {
        const pid_t child = ::fork();
        if (child == 0) {
            int code = 0;
            try {
                settest::Product product("p", path);
                ParamManager m(settest::kScratchOptions);
                createFrom(m, product.component("c"), "<setting id='x' type='string'/>");
                find(m, "x")->setValue("1");
                m.exportFiles();
                code = fileops::exists(path) ? 0 : 3;
                if (code == 0) after();
            } catch (const error&) {
            }
            ::_exit(code);
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    EXPECT_EQ(runChild([] { throw error(error::C_SYSTEM, 2, 2, 2) << "download failed"; }), 0);
    EXPECT_FALSE(fileops::exists(path)) << "after an error";

    EXPECT_EQ(runChild([] {
                  struct sigaction sa = {};
                  sa.sa_handler = [](int signum) { Progress::signalReceived(signum); };
                  ::sigaction(SIGINT, &sa, nullptr);
                  ::raise(SIGINT);
                  Progress::checkStop();
              }),
              0);
    EXPECT_FALSE(fileops::exists(path)) << "after a stop request";

    // A walk that fails half-way: the file of the first product was made
    // before the unchecked component of the second stopped it.
    {
        settest::Product first("p", path), second("q", kExportDir + "/q.conf");
        ParamManager m(settest::kScratchOptions);
        createFrom(m, first.component("c"), "<setting id='x' type='string'/>");
        createFrom(m, second.component("unchecked", CdComponent::NOT_CHECKED, false), "<setting id='y' type='string'/>");
        ASSERT_TRUE(find(m, "x")->setValue("1"));
        EXPECT_THROW(m.exportFiles(), error);
        EXPECT_TRUE(fileops::exists(path));
    }
    EXPECT_FALSE(fileops::exists(path)) << "after a failed export";

    // A second export to another path: both files hold the values and both go.
    {
        settest::Product product("p", path);
        ParamManager m(settest::kScratchOptions);
        createFrom(m, product.component("c"), "<setting id='x' type='string'/>");
        ASSERT_TRUE(find(m, "x")->setValue("1"));
        m.exportFiles();
        product.build()->parameters_file = kExportDir + "/moved.conf";
        m.exportFiles();
        EXPECT_EQ(m.getExportedFiles(), (std::vector<std::string>{path, kExportDir + "/moved.conf"}));
    }
    EXPECT_FALSE(fileops::exists(path));
    EXPECT_FALSE(fileops::exists(kExportDir + "/moved.conf"));

    {
        settest::Product product("p", path);
        ParamManager m(settest::kScratchOptions);
        createFrom(m, product.component("c"), "<setting id='x' type='string'/>");
        ASSERT_TRUE(find(m, "x")->setValue("1"));
        m.exportFiles();
        const pid_t child = ::fork();
        if (child == 0) {
            // The child's copy of the stack ends as a child leaving through
            // it would end it.
            m.~ParamManager();
            ::_exit(0);
        }
        ::waitpid(child, nullptr, 0);
        EXPECT_TRUE(fileops::exists(path)) << "a child removed its parent's file";
    }
    EXPECT_FALSE(fileops::exists(path));
}

// The build file reader against fixture build files: every error with its
// exact text, the rich files field by field, and the extension catalog step
// against a stand-in downloader and a real loopback HTTP server.
#include <gtest/gtest.h>

#include "unit/file_environment.h"
#include "unit/test_files.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml.h>

#include "installer/catalog/BuildInfFile.h"
#include "installer/download/ExtCatalog.h"
#include "common/base/Log.h"
#include "common/system/Opsys.h"
#include "common/packages/Package.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/system/tinybind.h"

namespace {

// The source directory comes from the build as a string literal and is joined at compile time, so
// the fixtures are found from whatever directory the tests are started in.
const std::string kDir = CADRELLE_SOURCE_DIR "/tests/fixtures/buildinf/";
// The name handed to the reader next to the local path. The two differ on purpose: the message
// about a missing component list quotes this name, while the "Error while parse" suffix quotes the
// path.
const std::string kName = "orvik/17.0/build.inf3";
const std::string kLogPath = "/tmp/buildinf_test.log";

using testutil::slurp;

class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The tests look for plain notes such as "No ext_catalog section in this build" as well as
        // for warnings, so the threshold has to let those into the file.
        Log::file_threshold = 3;
        Log::open_file(kLogPath, true);
    }
};
// Registered while the file's static objects are set up, before any test runs, so the log is open
// by the time the first LogMark measures it.
const auto* const kLogEnv = testutil::addFileEnvironment(__FILE__, new LogEnvironment);

// What the log file gained since the mark was made.
class LogMark {
public:
    // Remembers the size of the log at this moment. Reading happens in the constructor of
    // BuildInfFile, so a mark has to be declared before the Loaded whose lines it is to show.
    LogMark() : start_(slurp(kLogPath).size()) {}
    // Reads the file again on each call and cuts off the part that was there before. This needs a
    // log that only grows while the mark is in use.
    std::string text() const { return slurp(kLogPath).substr(start_); }

private:
    std::size_t start_;
};

// A loaded build file whose packages are freed with it (the reader leaves
// them to whoever takes them; here nobody does).
struct Loaded {
    // The constructor does the whole reading, so faults of the file are thrown from here. The
    // destructor below does not run in that case, and the reader itself has to free what it had
    // made, which FailedReadLeavesNoPackages covers.
    explicit Loaded(const std::string& path, const std::string& name = kName,
                    const CatalogSettings& settings = CatalogSettings())
        : file(new BuildInfFile(path, name, settings)) {}
    // Runs before the unique_ptr member is destroyed, so the file object is still there to free
    // its packages. Package pointers taken from it are dead once the Loaded goes out of scope.
    ~Loaded() { file->deletePackages(); }
    BuildInfFile* operator->() const { return file.get(); }
    std::unique_ptr<BuildInfFile> file;
};

// The settings of a run whose option names the extension feed's location.
CatalogSettings feedAt(const std::string& location) {
    CatalogSettings settings;
    // When set, it takes precedence over the url attribute in the file; see OptionOverridesTheUrl.
    settings.extCatalogUrl = location;
    return settings;
}

// How reading the file ends: "ok", "error <class>/<rep>/<sys>/<supp>: <message>"
// or "tinybind <code>: <message>".
std::string outcome(const std::string& path, const std::string& name = kName) {
    try {
        // The loaded file is dropped again at once; just the way the reading ended is of interest.
        Loaded loaded(path, name);
        return "ok";
    } catch (const error& e) {
        std::ostringstream os;
        os << "error " << e.eclass << "/" << e.rep << "/" << e.sys << "/" << e.supp << ": " << e.message();
        return os.str();
    } catch (const tinybind::err& e) {
        return "tinybind " + std::to_string(e.code) + ": " + e.message;
    }
}

// A copy of the minimal fixture with extra root attributes, for tables of
// attribute values.
std::string minimalWith(const std::string& rootAttributes) {
    std::string text = slurp(kDir + "minimal.inf3");
    // Puts the new attributes in front of the root's build_dir, so minimal.inf3 must have that
    // attribute; if it did not, replace would throw because the position is out of range.
    text.replace(text.find(" build_dir="), 0, " " + rootAttributes);
    // Gives each call a file of its own, so a later call does not overwrite a file an earlier one
    // returned.
    static int counter = 0;
    std::string path = "/tmp/buildinf_" + std::to_string(++counter) + ".inf3";
    // The stream is a temporary and is closed at the end of the statement, so the text is on disk
    // before the path is returned. The other tests write their files the same way.
    std::ofstream(path) << text;
    return path;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // Goes on behind the inserted text, so a replacement that contains the searched text is not
    // replaced again. The searched text must not be empty, or the loop would not end.
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

std::vector<std::string> names(const BuildInfFile::packages_t& list) {
    std::vector<std::string> out;
    for (const Package* p : list) out.push_back(p->getName());
    return out;
}

typedef std::vector<std::string> V;
typedef std::map<std::string, std::string> M;

}  // namespace

// ---------------------------------------------------------------- errors

// One fixture per error row: the exact text, its classification, and the
// ". Error while parse" suffix only for the sections after the product.
TEST(BuildInfErrors, EachRowHasItsExactText) {
    // The classification shared by most rows, in the form that outcome() prints.
    const std::string R = "error 1/1/1/3: ";
    struct Case {
        const char* file;
        std::string expected;  // '@' stands for the fixture's local path
    };
    // Starts with its own full stop and is added to a message that may already have one.
    const std::string suffix = ". Error while parse @\n";
    // Three kinds of ending are kept apart. The reader's own errors are 1/1/1/3; some package
    // faults keep their 0/0/0/0 and gain just the suffix; binding errors get neither a
    // classification nor a suffix. Changing how the reader catches and rethrows shows up as a row
    // moving from one kind to another.
    const Case cases[] = {
        // Loading and the root: no suffix.
        {"err/bad_syntax.inf3", R + "Syntax error in file @:\nError reading end tag. (row:3 col:1)\n"},
        {"err/missing.inf3", R + "Syntax error in file @:\nFailed to open file\n"},
        {"err/", R + "Syntax error in file @:\nFailed to open file\n"},
        {"err/no_root.inf3", R + "An XML root element was not found in the file @\n"},
        {"err/bad_root.inf3", R + "The root element is named incorrectly in the file @\n"},
        {"err/no_os_arch.inf3", R + "The attribute os_arch was not found.\n"},
        {"err/no_os_name.inf3", R + "The attribute os_name was not found.\n"},
        // The sections after the product: the suffix, hence two full stops.
        {"err/no_build_dir.inf3", R + "The attribute build_dir was not found." + suffix},
        {"err/no_components.inf3",
         R + "The list of product components was not found in the file " + kName + suffix},
        {"err/all_dropped.inf3", R + "The list of product components was not found in the file " + kName + suffix},
        {"err/comp_no_name.inf3", R + "The attribute name was not found." + suffix},
        {"err/comp_no_description.inf3", R + "The attribute description was not found." + suffix},
        {"err/include_no_config.inf3", R + "The attribute config was not found." + suffix},
        {"err/keypackage_no_name.inf3", R + "The attribute name was not found." + suffix},
        {"err/nokeypackage_no_name.inf3", R + "The attribute name was not found." + suffix},
        {"err/keyprovide_no_name.inf3", R + "The attribute name was not found." + suffix},
        {"err/keypackages_empty.inf3", R + "The list of key packages of the component x is empty." + suffix},
        {"err/jxtemplate_no_name.inf3", R + "The attribute name was not found." + suffix},
        {"err/examine_no_scope.inf3", R + "The attribute scope was not found." + suffix},
        {"err/examine_no_name.inf3", R + "The attribute name was not found." + suffix},
        {"err/examine_no_script.inf3", R + "The attribute script was not found." + suffix},
        {"err/classes_bad.inf3",
         R + "Failed to parse list of classes for product component 'x'." + suffix + "cannot end with escape\n"},
        {"err/no_updates_dir.inf3", R + "The attribute updates_dir was not found." + suffix},
        {"err/port_no_name.inf3", R + "The attribute name was not found." + suffix},
        {"err/option_no_name.inf3", R + "The attribute name was not found." + suffix},
        {"err/option_no_value.inf3", R + "The attribute value was not found." + suffix},
        {"err/no_thirdparty_dir.inf3", R + "The attribute thirdparty_dir was not found." + suffix},
        {"err/no_extras_dir.inf3", R + "The attribute extras_dir was not found." + suffix},
        {"err/removable_no_name.inf3", R + "The attribute name was not found." + suffix},
        {"err/preferred_no_name.inf3", R + "The attribute name was not found." + suffix},
        {"err/ext_catalog_no_url.inf3", R + "The attribute url was not found." + suffix},
        // Faults of package elements come from the package model, with the suffix.
        {"err/package_no_version.inf3", R + "There is an error in Orvik Installer's configuration file." + suffix},
        {"err/package_bad_size.inf3", "error 0/0/0/0: Invalid number format." + suffix},
        {"err/package_later_fault.inf3", "error 0/0/0/0: Unable to create package object from file b.tar" + suffix},
        {"err/bootstrapper_package_fault.inf3", R + "There is an error in Orvik Installer's configuration file." + suffix},
        // A present but empty file attribute makes a package, not a port entry.
        {"err/updates_empty_file.inf3", "error 0/0/0/0: Unable to create package object from file " + suffix},
        // The binding layer's texts pass through unchanged, with row and column.
        {"err/type_component_no_text.inf3", "tinybind 1: Text node not found in element 'component' (row:5 col:5)"},
        {"err/group_member_no_name.inf3", "tinybind 1: There is no attribute 'name' in element component (row:6 col:7)"},
        {"err/group_nested_member_no_name.inf3",
         "tinybind 1: There is no attribute 'name' in element component (row:5 col:5)"},
        {"err/gpg_key_no_text.inf3", "tinybind 1: Text node not found in element 'gpg_public_key' (row:4 col:3)"},
        {"err/gpg_key_two_texts.inf3",
         "tinybind 1: There is not only text node in element 'gpg_public_key' (row:4 col:3)"},
    };
    for (const Case& c : cases) {
        std::string path = kDir + c.file;
        // The mark is replaced in the expected text and not in the result, so a wrong path in a
        // message is still noticed.
        EXPECT_EQ(outcome(path), replaceAll(c.expected, "@", path)) << c.file;
    }
}

// Hostile files end in the reading error like any broken one: deep nesting
// that would exhaust the parser's stack, a cut multi-byte character that
// would make it read past its buffer, and a FIFO that would block the open.
TEST(BuildInfErrors, HostileFilesAreRefusedNotParsed) {
    const std::string R = "error 1/1/1/3: Syntax error in file ";
    std::string deep;
    // Each tag is 7 characters long, so 256 levels fill columns 1 to 1792 and the first element
    // beyond the limit starts in column 1793, the position the message has to give. The nesting
    // goes far beyond the limit, so the refusal has to come early.
    for (int i = 0; i < 50000; ++i) deep += "<build>";
    std::ofstream("/tmp/buildinf_deep.inf3") << deep;
    // A byte order mark, then an attribute value that ends after two bytes of a three-byte
    // character.
    std::ofstream("/tmp/buildinf_cut.inf3") << "\xef\xbb\xbf<build os_name=\"\xe2\x82";
    ::unlink("/tmp/buildinf_fifo.inf3");
    // The name was unlinked first because mkfifo refuses one that exists, such as the FIFO of an
    // earlier run. It is fatal, since the last check would otherwise meet no FIFO at all.
    ASSERT_EQ(::mkfifo("/tmp/buildinf_fifo.inf3", 0600), 0);
    EXPECT_EQ(outcome("/tmp/buildinf_deep.inf3"),
              R + "/tmp/buildinf_deep.inf3:\nElements are nested deeper than 256 levels (row:1 col:1793)\n");
    // Searching backwards from position 0 tests for a prefix. Only the start is fixed here; the
    // parser's own wording after it is left open.
    EXPECT_EQ(outcome("/tmp/buildinf_cut.inf3").rfind(R + "/tmp/buildinf_cut.inf3:\n", 0), 0u);
    EXPECT_EQ(outcome("/tmp/buildinf_fifo.inf3"), R + "/tmp/buildinf_fifo.inf3:\nFailed to open file\n");
}

TEST(BuildInfErrors, EmptyPathAndInternalError) {
    // An empty path has its own message and is not reported as a file that failed to open.
    EXPECT_EQ(outcome(""), "error 1/1/1/3: The 'config' build attribute is empty.\n");

    // A type without components is a state the loader cannot work with.
    std::string path = kDir + "err/type_no_component.inf3";
    // The message names a source location with a line number that moves with each edit, so the
    // test pins its start, the file part and the suffix but not the number.
    std::string got = outcome(path);
    EXPECT_EQ(got.rfind("error 3/1/1/3: An internal error occured in Orvik Installer ", 0), 0u) << got;
    EXPECT_NE(got.find("installer/catalog/BuildInfFile, line "), std::string::npos) << got;
    EXPECT_TRUE(ends_with(got, ". Error while parse " + path + "\n")) << got;
}

// The installer-version demand is checked on the root whatever its name,
// before the root name, and stops the reading with the check's exception.
TEST(BuildInfErrors, RootIsHandedToTheVersionCheckFirst) {
    // Unrelated to error and tinybind::err, so it shows that the reader lets a foreign exception
    // through without wrapping it.
    struct NeedNewer {};
    std::vector<std::string> seen;
    // The hook is shared by all reads of the process and holds a reference to the local vector. It
    // has to be taken out again before the test ends, or the next read would write to a vector
    // that is gone.
    BuildInfFile::rootCheck() = [&seen](const TiXmlElement& root, bool) {
        seen.push_back(root.ValueStr());
        if (root.FirstChildElement("exact_required_cadrelle")) throw NeedNewer();
    };
    EXPECT_THROW(Loaded(kDir + "err/required_version.inf3"), NeedNewer);
    EXPECT_THROW(Loaded(kDir + "err/required_version_bad_root.inf3"), NeedNewer);
    // The prefix "error 1/1/1/3: " is 15 characters long, so the message has to start right behind
    // it.
    EXPECT_EQ(outcome(kDir + "err/bad_root.inf3").find("The root element is named incorrectly"), 15u);
    EXPECT_EQ(outcome(kDir + "minimal.inf3"), "ok");
    // Reached even when a check above fails, because none of them is fatal.
    BuildInfFile::rootCheck() = nullptr;
    // One entry per read, in the order of the four reads above. The wrong root names are among
    // them, which shows that the hook runs before the name is judged.
    EXPECT_EQ(seen, (V{"build", "catalog", "builds", "build"}));
}

// A failed read frees the packages it made: nothing is left behind (the
// sanitizer build reports the leak otherwise).
TEST(BuildInfErrors, FailedReadLeavesNoPackages) {
    // The comparison just makes sure that the read fails; the point of the test is what is still
    // allocated afterwards.
    EXPECT_NE(outcome(kDir + "err/package_later_fault.inf3"), "ok");
    EXPECT_NE(outcome(kDir + "err/bootstrapper_package_fault.inf3"), "ok");
    std::string text = slurp(kDir + "rich.inf3");
    // An empty key element is put in front of the real one in the otherwise complete file, so the
    // read fails although all the packages in the file are well formed.
    text.replace(text.find("<gpg_public_key>-----BEGIN KEY-----"), 0, "<gpg_public_key/>");
    std::ofstream("/tmp/buildinf_late_fault.inf3") << text;
    EXPECT_EQ(outcome("/tmp/buildinf_late_fault.inf3").rfind("tinybind 1: Text node not found", 0), 0u);
}

// ---------------------------------------------------------------- product section

TEST(BuildInfProduct, FaultsOnlyWarnAndKeepWhatWasRead) {
    // Start of the warning for a fault in the product section; the text of the fault follows it.
    const std::string w = "Warning: There is some error during read optional config section 'product': ";
    {
        LogMark mark;
        Loaded f(kDir + "product_missing.inf3");
        EXPECT_EQ(f->product_id, "");
        // The fault stays inside the section: the component list is still read.
        EXPECT_EQ(f->components.size(), 1u);
        EXPECT_NE(mark.text().find(w + "There is no child element 'product' in tag 'build'\n"), std::string::npos)
            << mark.text();
    }
    {
        LogMark mark;
        Loaded f(kDir + "product_no_release.inf3");
        // The missing release is met after the identifier, the key packages and the upgrade codes
        // are stored, and these are not rolled back.
        EXPECT_EQ(f->product_id, "p1");
        EXPECT_EQ(f->keypackages, (std::vector<V>{{"k1", "k2"}}));
        EXPECT_EQ(f->upgrade_codes, V{"U1"});
        EXPECT_EQ(f->release_id, "");
        EXPECT_NE(mark.text().find(w + "There is no child element 'release' in tag 'product'\n"), std::string::npos)
            << mark.text();
    }
    {
        // The second list fails half-way: only the first one is kept.
        LogMark mark;
        Loaded f(kDir + "product_keypackage_no_text.inf3");
        // Lists are added whole: the second one is built up separately and does not appear with
        // the names it had before the fault. The release behind it is not read any more.
        EXPECT_EQ(f->keypackages, (std::vector<V>{{"k1"}}));
        EXPECT_EQ(f->release_id, "");
        EXPECT_NE(mark.text().find(w + "Text node not found in element 'keypackage' (row:4 col:45)\n"),
                  std::string::npos)
            << mark.text();
    }
}

// ---------------------------------------------------------------- rich files

TEST(BuildInfRich, RootProductAndSwitches) {
    Loaded f(kDir + "rich.inf3");
    EXPECT_EQ(f->name, kName);
    // Several values are compared as one list, so a single failure shows them all. Here and below
    // a value the file does not supply is expected as an empty string and not as an error.
    EXPECT_EQ(V({f->os_name, f->os_vendor, f->os_version, f->os_arch, f->environment, f->os_release_name}),
              V({"Linux", "Debian", "12", "x86_64", "", "bookworm"}));
    EXPECT_EQ(V({f->jx_template_prefix, f->jx_template_suffix, f->deprecated}), V({"orvik9", "deb12", "soon"}));
    EXPECT_EQ(f->product_id, "orvik");
    // The outer list holds alternatives and the inner ones the names that stand together in one
    // element, so they must not be flattened.
    EXPECT_EQ(f->keypackages, (std::vector<V>{{"orvik-core", "orvik-base"}, {"orvik-old"}}));
    EXPECT_EQ(f->upgrade_codes, V{"UPG-1"});
    EXPECT_EQ(f->product_codes, V{"PRD-1"});
    EXPECT_EQ(V({f->release_id, f->release_name, f->release_codename, f->release_version,
                 f->release_upgrade_allowed_from, f->parameters_file}),
              V({"orvik-9.0", "Orvik 9", "fjord", "9.0.1", "8.0", "params.xml"}));
    EXPECT_TRUE(f->send_feedback);
    EXPECT_TRUE(f->uninstall_support);
    EXPECT_TRUE(f->gpgcheck);
    EXPECT_EQ(f->gpg_public_key, "-----BEGIN KEY-----");
    EXPECT_EQ(V({f->apt_repository, f->apt_source, f->persistent_apt_source}),
              V({"http://apt.example/orvik", "bookworm main", "bookworm stable"}));
    // Fatal where an index follows; the same holds for the size checks in the other tests.
    ASSERT_EQ(f->examines.size(), 1u);
    EXPECT_EQ(V({f->examines[0].scope, f->examines[0].name, f->examines[0].script, f->examines[0].launcher,
                 f->examines[0].options, f->examines[0].base_dir}),
              V({"pre_any", "root-check", "check.sh", "", "-q", ""}));
}

TEST(BuildInfRich, Components) {
    LogMark mark;
    // Has to start before the load, since the warning is printed during it, and is ended straight
    // after, before a fatal check could leave the test with stderr still captured.
    testing::internal::CaptureStderr();
    Loaded f(kDir + "rich.inf3");
    // The dropped component is the one line shown on the console.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: component dropped have no build or keypackages, ignore.\n");
    // The order of the file is kept, and the indices 0 to 3 below depend on it.
    ASSERT_EQ(f->components.size(), 4u);  // "dropped" is not kept
    const BuildInfFile::component_t& base = *f->components[0];
    EXPECT_EQ(base.name, "base");
    EXPECT_EQ(base.description, "Base system");
    EXPECT_EQ(base.environment, "dedicated");
    EXPECT_EQ(base.classes, (V{"core", "web", "admin"}));
    EXPECT_FALSE(base.legacy);  // "yes" is not "true" here
    EXPECT_FALSE(base.component_1);
    EXPECT_TRUE(base.uninstall_support);  // missing: true
    EXPECT_TRUE(base.hidden);
    EXPECT_TRUE(base.show_installed_hidden);
    EXPECT_TRUE(base.deny_implicit_removal);
    EXPECT_EQ(base.requires, (V{"mail", "web"}));
    EXPECT_EQ(base.hardwired_with, V{"core-libs"});
    EXPECT_EQ(base.conflicts, V{"old-base"});
    ASSERT_EQ(base.keypackages.size(), 2u);
    EXPECT_EQ(base.keypackages[0].keypackage, V{"orvik-core"});
    EXPECT_EQ(base.keypackages[0].nokeypackage, V{"orvik-legacy"});
    EXPECT_EQ(base.keypackages[0].keyprovide, V{"orvik(core)"});
    // A key group may do without a keypackage as long as it has a keyprovide; the list is then
    // empty.
    EXPECT_EQ(base.keypackages[1].keypackage, V{});
    EXPECT_EQ(base.keypackages[1].keyprovide, V{"orvik(base)"});
    // An empty name is kept as an entry and not filtered out. The port options below treat empty
    // names in the same way, as ordinary map keys.
    EXPECT_EQ(base.expackages, (V{"ex-a", ""}));
    EXPECT_EQ(base.rmpackages, (V{"rm-a", "rm-b"}));
    EXPECT_EQ(base.jxtemplates, (V{"tpl-base", "tpl-extra"}));
    EXPECT_EQ(base.port_options,
              (std::map<std::string, M>{{"nginx", M{{"gzip", "on"}}}, {"php", M{{"fpm", "yes"}}}, {"", M{{"", "no-name"}}}}));

    EXPECT_EQ(names(base.packages), (V{"orvik-core", "orvik-base", "orvik-doc"}));
    const Package* core = base.packages[0];
    // The letter tells which list a package came from: 'b' for build and bootstrapper packages,
    // 'u' for updates, 't' for third party and 'e' for the extension catalog. It is independent of
    // the package format, which shows in the class that the casts below look at.
    EXPECT_EQ(core->getTypeLetter(), 'b');
    EXPECT_NE(dynamic_cast<const RPMPackage*>(core), nullptr);
    EXPECT_NE(dynamic_cast<const DebPackage*>(base.packages[1]), nullptr);
    // Version and release are joined by a dash; the third package, which gives just "9.0", shows
    // the form without one.
    EXPECT_EQ(core->getVersion().toString(), "9.0-1");
    EXPECT_EQ(std::string(core->getArch()), "x86_64");
    EXPECT_EQ(core->getMd5Hex(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(core->getSize(), 2048);
    EXPECT_EQ(base.packages[2]->getVersion().toString(), "9.0");
    EXPECT_EQ(std::string(base.packages[2]->getArch()), "noarch");
    // The last package with settings wins, with its first settings element.
    ASSERT_TRUE(base.settings);
    EXPECT_EQ(std::string(base.settings->FirstChildElement("param")->Attribute("name")), "second");

    ASSERT_EQ(base.examines.size(), 2u);
    EXPECT_EQ(V({base.examines[0].scope, base.examines[0].name, base.examines[0].script, base.examines[0].launcher,
                 base.examines[0].options}),
              V({"pre_install", "disk", "scripts/disk.sh", "bin/run", "--min 10"}));
    EXPECT_EQ(V({base.examines[1].launcher, base.examines[1].options}), V({"", ""}));

    // The first bootstrapper only, its element kept as a copy.
    EXPECT_EQ(names(base.bootstrapper.packages), V{"boot-tools"});
    EXPECT_EQ(base.bootstrapper.packages[0]->getTypeLetter(), 'b');
    // Must still be usable after the reading has ended, when it is needed to run the actions
    // inside.
    ASSERT_TRUE(base.bootstrapper.element);
    EXPECT_EQ(std::string(base.bootstrapper.element->FirstChildElement("action")->Attribute("command")), "true");

    const BuildInfFile::component_t& mail = *f->components[1];
    EXPECT_EQ(mail.name, "mail");
    // An empty description does not stop the reading, unlike a missing one; the reader makes this
    // text from the component's name. In the extension catalog tests the same text marks a
    // component that got no extension name.
    EXPECT_EQ(mail.description, "mail (description empty)");
    EXPECT_TRUE(mail.component_1);
    EXPECT_TRUE(mail.legacy);
    EXPECT_FALSE(mail.uninstall_support);
    EXPECT_EQ(mail.keypackages.size(), 1u);
    EXPECT_FALSE(mail.settings);
    EXPECT_FALSE(mail.bootstrapper.element);

    // An include becomes a component with a fixed name and the config value as its description. It
    // is kept although it has neither packages nor key packages, the condition under which
    // "dropped" was thrown away.
    const BuildInfFile::component_t& inc = *f->components[2];
    EXPECT_EQ(inc.name, "dummy_component_name_for_include");
    EXPECT_EQ(inc.description, "extra/more.inf3");
    EXPECT_FALSE(inc.uninstall_support);
    EXPECT_TRUE(inc.keypackages.empty() && inc.packages.empty());

    const BuildInfFile::component_t& ports = *f->components[3];
    EXPECT_EQ(ports.name, "ports-only");
    EXPECT_TRUE(ports.uninstall_support);  // "no" is not "false"
    // These options belong to the component and are separate from the file-wide port_options of
    // the updates section.
    EXPECT_EQ(ports.port_options, (std::map<std::string, M>{{"redis", M{{"maxmem", "1g"}}}}));

    std::string log = mark.text();
    // The warning goes to the log as well as to the console. The "] " in front ties the match to
    // the start of a message, behind the bracketed part that opens a log line.
    EXPECT_NE(log.find("] Warning: component dropped have no build or keypackages, ignore.\n"), std::string::npos);
    EXPECT_NE(log.find("] parse bootstrapper for component base\n"), std::string::npos);
}

TEST(BuildInfRich, TypesAndNestedGroups) {
    Loaded f(kDir + "rich.inf3");
    ASSERT_EQ(f->installation_types.size(), 2u);
    // The comma is kept as part of the name and does not split it.
    EXPECT_EQ(f->installation_types[0].name, "Typical,Recommended");
    EXPECT_EQ(f->installation_types[0].description, "The usual set");
    EXPECT_EQ(f->installation_types[0].components, (V{"base", "mail"}));
    // A type without a name is accepted and gets an empty one.
    EXPECT_EQ(f->installation_types[1].name, "");
    EXPECT_EQ(f->installation_types[1].components, V{"base"});

    ASSERT_EQ(f->component_groups.size(), 2u);
    // Groups hold their subgroups by value, so these references stay valid as long as the loaded
    // file does.
    const BuildInfFile::group_t& servers = f->component_groups[0];
    EXPECT_EQ(servers.name, "servers");
    EXPECT_EQ(servers.description, "Servers");
    EXPECT_TRUE(servers.radio);
    // Just the direct members: the components of the nested groups appear in their own lists and
    // not here.
    EXPECT_EQ(servers.components, (V{"apache", "nginx", "lighttpd"}));
    EXPECT_EQ(servers.default_component, "lighttpd");  // the later "true" wins; "yes" is not one
    // The flag is separate from the number of rules. In level3 it is set while the allow list is
    // empty, so code must not conclude from an empty list that there are no rules.
    EXPECT_TRUE(servers.switch_rules);
    EXPECT_EQ(servers.allow, (std::vector<std::pair<std::string, std::string>>{{"apache", "nginx"}, {"", "lighttpd"}}));
    ASSERT_EQ(servers.groups.size(), 1u);
    const BuildInfFile::group_t& level2 = servers.groups[0];
    EXPECT_EQ(level2.name, "level2");
    EXPECT_FALSE(level2.radio);
    EXPECT_FALSE(level2.switch_rules);
    EXPECT_EQ(level2.components, V{"l2-a"});
    EXPECT_EQ(level2.default_component, "");
    ASSERT_EQ(level2.groups.size(), 1u);
    const BuildInfFile::group_t& level3 = level2.groups[0];
    EXPECT_EQ(level3.description, "Deepest");
    EXPECT_TRUE(level3.radio);
    EXPECT_TRUE(level3.switch_rules);
    EXPECT_TRUE(level3.allow.empty());
    EXPECT_EQ(level3.components, (V{"l3-a", "l3-b"}));
    EXPECT_EQ(level3.default_component, "l3-b");
    EXPECT_TRUE(level3.groups.empty());
    EXPECT_EQ(f->component_groups[1].name, "tools");
    EXPECT_FALSE(f->component_groups[1].radio);
    EXPECT_TRUE(f->component_groups[1].groups.empty());
}

TEST(BuildInfRich, RepositoriesPackageListsAndBootstrapper) {
    LogMark mark;
    Loaded f(kDir + "rich.inf3");
    // Turns the flag into a word so that a repository can be compared as one list of strings.
    auto repo = [](const BuildInfFile::repository_t& r) {
        return V({r.dir, r.headers_file, r.persistent_repo ? "persistent" : "-", r.yum_repo_id, r.yum_repo_name});
    };
    // The four repositories have different values and gaps, so a mix-up between two sections would
    // show.
    EXPECT_EQ(repo(f->build_repository), V({"dist", "dist.hdr.gz", "persistent", "orvik-build", "Orvik build"}));
    EXPECT_EQ(repo(f->updates_repository), V({"updates", "upd.hdr.gz", "-", "", ""}));
    EXPECT_EQ(repo(f->thirdparty_repository), V({"thirdparty", "tp.hdr.gz", "-", "tp", "Third party"}));
    EXPECT_EQ(repo(f->extras_repository), V({"extras", "", "persistent", "ex", "Extras"}));

    EXPECT_EQ(names(f->update_packages), V{"upd-a"});
    EXPECT_EQ(f->update_packages[0]->getTypeLetter(), 'u');
    // A later port entry of the same name replaces the earlier one whole.
    EXPECT_EQ(f->port_options, (std::map<std::string, M>{{"nginx", M{{"gzip", "on"}}}, {"php", M{{"fpm", "no"}}}}));
    EXPECT_EQ(names(f->thirdparty_packages), V{"tp-a"});
    EXPECT_EQ(f->thirdparty_packages[0]->getTypeLetter(), 't');
    EXPECT_TRUE(f->ext_catalog_packages.empty());

    EXPECT_EQ(f->removable_packages, (V{"rm-old", "rm-older"}));
    // Here too an empty name stays in the list.
    EXPECT_EQ(f->force_remove_packages, (V{"force-a", ""}));
    EXPECT_EQ(f->preferred_packages, V{"pref-a"});

    EXPECT_EQ(names(f->bootstrapper.packages), (V{"root-boot", "root-boot2"}));
    for (const Package* p : f->bootstrapper.packages) EXPECT_EQ(p->getTypeLetter(), 'b');
    // The file-wide bootstrapper is held apart from those of the components. It has two packages,
    // whereas the component "base" has its own single one.
    ASSERT_TRUE(f->bootstrapper.element);
    EXPECT_EQ(std::string(f->bootstrapper.element->FirstChildElement("action")->Attribute("command")), "echo done");

    std::string log = mark.text();
    EXPECT_NE(log.find("] Load and parse component list from " + kDir + "rich.inf3\n"), std::string::npos);
    // The next log line has to follow at once, so nothing is added behind "build"; for a component
    // the message names the component instead.
    EXPECT_NE(log.find("] parse bootstrapper for build\n"
                       "[" ),
              std::string::npos);
    EXPECT_NE(log.find("]  add package root-boot-2.0-1.x86_64.rpm\n"), std::string::npos);
    EXPECT_NE(log.find("]  add package root-boot2_2.0-1_amd64.deb\n"), std::string::npos);
    EXPECT_NE(log.find("] 2 build packages added from bootstrapper\n"), std::string::npos);
    EXPECT_NE(log.find("] No ext_catalog section in this build\n"), std::string::npos);
    // The counterpart to the minimal file: a section that is present must not be reported as
    // absent.
    EXPECT_EQ(log.find("No updates section"), std::string::npos);
}

// A bare file: the absent sections are logged, and a bootstrapper without
// packages keeps its element and logs a count of 0.
TEST(BuildInfRich, MinimalFileAndAbsentSections) {
    LogMark mark;
    // With no attributes to add, the copy differs from the fixture by one blank.
    Loaded f(minimalWith(""));
    EXPECT_EQ(f->components.size(), 1u);
    EXPECT_FALSE(f->bootstrapper.element);
    // All three root switches are off when the attribute is absent, unlike a component's
    // uninstall_support, which is then on.
    EXPECT_FALSE(f->send_feedback || f->uninstall_support || f->gpgcheck);
    EXPECT_TRUE(f->installation_types.empty() && f->component_groups.empty());
    std::string log = mark.text();
    for (const char* line : {"No updates section in this build", "No thirdparty section in this build",
                             "No extra section in this build", "No ext_catalog section in this build",
                             "No removers section in this build.", "No force remove packages list in this build.",
                             "No preferrers section in this build."})
        EXPECT_NE(log.find(std::string("] ") + line + "\n"), std::string::npos) << line;

    std::string text = slurp(kDir + "minimal.inf3");
    text.replace(text.find("</build>"), 0, "<bootstrapper><action command=\"x\"/></bootstrapper><component_groups/>");
    std::ofstream("/tmp/buildinf_emptyboot.inf3") << text;
    // A second mark, so that the lines of the first file cannot satisfy the check for this one.
    LogMark mark2;
    Loaded g("/tmp/buildinf_emptyboot.inf3");
    ASSERT_TRUE(g->bootstrapper.element);
    EXPECT_TRUE(g->bootstrapper.packages.empty());
    // An empty component_groups element is accepted and gives no groups.
    EXPECT_TRUE(g->component_groups.empty());
    EXPECT_NE(mark2.text().find("] 0 build packages added from bootstrapper\n"), std::string::npos);
}

// A root named build_1 reads exactly like build.
TEST(BuildInfRich, Build1RootReadsLikeBuild) {
    std::string text = slurp(kDir + "rich.inf3");
    // Replaces the name throughout the text, so the opening and the closing tag still match.
    text = replaceAll(text, "build_1", "build");
    std::ofstream("/tmp/buildinf_as_build.inf3") << text;
    Loaded a(kDir + "rich.inf3");
    Loaded b("/tmp/buildinf_as_build.inf3");
    // Compares sizes and names as a sign that the same sections were read; the contents themselves
    // are checked in the tests above.
    EXPECT_EQ(a->components.size(), b->components.size());
    EXPECT_EQ(a->component_groups.size(), b->component_groups.size());
    EXPECT_EQ(names(a->bootstrapper.packages), names(b->bootstrapper.packages));
}

// ---------------------------------------------------------------- yes/no rules

TEST(BuildInfSwitches, EachAttributeKeepsItsOwnRule) {
    struct Case {
        const char* attributes;
        bool send_feedback, uninstall_support, gpgcheck;
    };
    // The expected values for the two platform words follow the detected system. The last two
    // checks of the test then fix what that system is, since with both values false the rows would
    // prove nothing.
    const bool debian = Opsys().isDebianLike();
    const bool redhat = Opsys().isRedHatLike();
    const Case cases[] = {
        {"", false, false, false},
        {"send_feedback=\"yes\" uninstall_support=\"true\" gpgcheck=\"yes\"", true, true, true},
        {"send_feedback=\"true\" uninstall_support=\"yes\" gpgcheck=\"true\"", true, true, true},
        {"send_feedback=\"Yes\" uninstall_support=\"TRUE\" gpgcheck=\"Yes\"", false, false, false},
        {"send_feedback=\"1\" uninstall_support=\"on\" gpgcheck=\"1\"", false, false, false},
        {"gpgcheck=\"deb\"", false, false, debian},
        {"gpgcheck=\"rpm\"", false, false, redhat},
        {"gpgcheck=\"DEB\"", false, false, false},
    };
    // Case matters: "yes" and "true" both switch these attributes on, while "Yes", "TRUE", "1" and
    // "on" do not. The platform words work for gpgcheck and in lower case.
    for (const Case& c : cases) {
        Loaded f(minimalWith(c.attributes));
        EXPECT_EQ(f->send_feedback, c.send_feedback) << c.attributes;
        EXPECT_EQ(f->uninstall_support, c.uninstall_support) << c.attributes;
        EXPECT_EQ(f->gpgcheck, c.gpgcheck) << c.attributes;
    }
    // This machine is Debian: "deb" counts and "rpm" does not.
    EXPECT_TRUE(debian);
    EXPECT_FALSE(redhat);
}

// On a RedHat-like system the two platform words swap. The detection is
// made once per process, so the check runs in a fresh one.
namespace {
[[noreturn]] void gpgcheckAsCentOS() {
    // Has to be set before the system is first looked at in this process, because the result is
    // kept from then on.
    Opsys::override_vendor = "CentOS";
    Log::console_threshold = -1;
    // Both start with the wrong answer, so a value that is not really read cannot pass the test.
    bool rpm = false;
    bool deb = true;
    {
        // The block frees the loaded file before _Exit, which ends the process without running
        // destructors.
        Loaded f(minimalWith("gpgcheck=\"rpm\""));
        rpm = f->gpgcheck;
    }
    {
        Loaded f(minimalWith("gpgcheck=\"deb\""));
        deb = f->gpgcheck;
    }
    // Code 7 stands for both answers being right and 1 for everything else. An unusual code keeps
    // an ordinary exit from being taken for success.
    std::_Exit(rpm && !deb ? 7 : 1);
}
}  // namespace

TEST(BuildInfSwitches, GpgcheckOnRedHatLikeSystem) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The thread-safe style starts the test program anew for the child instead of just forking, so
    // the detection made by earlier tests in this process is not carried over.
    EXPECT_EXIT(gpgcheckAsCentOS(), ::testing::ExitedWithCode(7), "");
}

// Only "true" counts for these flags, and uninstall_support of a component
// is true unless it says "false".
TEST(BuildInfSwitches, ComponentFlags) {
    struct Case {
        const char* value;
        bool onlyTrue;       // legacy, hidden, show_installed_hidden, deny_implicit_removal, persistent_repo
        bool notFalse;       // a component's uninstall_support
    };
    // Example: "1" is not "true", so the first group of flags stays off, and it is not "false", so
    // uninstall_support stays on. An empty value behaves the same way.
    const Case cases[] = {{"true", true, true}, {"yes", false, true}, {"True", false, true},
                          {"false", false, false}, {"", false, true}, {"1", false, true}};
    for (const Case& c : cases) {
        std::string v = c.value;
        std::string text = slurp(kDir + "minimal.inf3");
        // The new component goes in front of "base" and is therefore found at index 0. Its one
        // child is a jxtemplate, and it is kept without packages or key packages. The same value
        // is used for seven attributes, so that one read covers both rules.
        text.replace(text.find("<component name=\"base\""), 0,
                     "<component name=\"x\" description=\"X\" legacy=\"" + v + "\" hidden=\"" + v +
                         "\" show_installed_hidden=\"" + v + "\" deny_implicit_removal=\"" + v +
                         "\" uninstall_support=\"" + v + "\"><jxtemplate name=\"t\"/></component>"
                         "<thirdparty thirdparty_dir=\"t\" persistent_repo=\"" + v + "\"/>"
                         "<component_groups><group><component name=\"x\" default=\"" + v + "\"/></group></component_groups>");
        std::ofstream("/tmp/buildinf_flags.inf3") << text;
        Loaded f("/tmp/buildinf_flags.inf3");
        const BuildInfFile::component_t& x = *f->components[0];
        EXPECT_EQ(x.legacy, c.onlyTrue) << v;
        EXPECT_EQ(x.hidden, c.onlyTrue) << v;
        EXPECT_EQ(x.show_installed_hidden, c.onlyTrue) << v;
        EXPECT_EQ(x.deny_implicit_removal, c.onlyTrue) << v;
        EXPECT_EQ(f->thirdparty_repository.persistent_repo, c.onlyTrue) << v;
        // The default attribute of a group member follows the same rule: the member's name is
        // taken for "true" and nothing is taken otherwise.
        EXPECT_EQ(f->component_groups[0].default_component, c.onlyTrue ? "x" : "") << v;
        EXPECT_EQ(x.uninstall_support, c.notFalse) << v;
    }
}

// ---------------------------------------------------------------- extension catalog

namespace {

// Answers every download with a fixed body, or with a download error.
class StandInDownloader : public ExtCatalog::IFeedDownloader {
public:
    StandInDownloader(const std::string& body, bool fail) : body_(body), fail_(fail) {}
    // The request is recorded before the failure is thrown, so it can be checked in both cases.
    std::string download(const std::string& platform, const std::string& version) override {
        requests.push_back(platform + " " + version);
        // The text is fixed, with "x" in place of a location, and FeedFailuresOnlyLog looks for
        // exactly this text in the log.
        if (fail_) throw error(4, 1, 1, 2) << "Failed to download Extension Catalog feed by the URL x:\nrefused";
        return body_;
    }
    // Static, because the downloaders are made inside the reader and the tests have no access to
    // them. Each FeedScope clears the list, so it holds the requests of the latest scope.
    static std::vector<std::string> requests;

private:
    std::string body_;
    bool fail_;
};
std::vector<std::string> StandInDownloader::requests;

// Puts a stand-in downloader in place for one scope and records the
// locations it was made for.
class FeedScope {
public:
    explicit FeedScope(const std::string& body, bool fail = false) {
        saved_ = BuildInfFile::feedDownloaderFactory();
        StandInDownloader::requests.clear();
        // The function keeps a pointer to this object, so the scope must stay where it is and
        // outlive the reads. It has to be declared before the Loaded, whose constructor already
        // asks for the downloader. Body and failure flag are held as copies.
        BuildInfFile::feedDownloaderFactory() = [this, body, fail](const std::string& location) {
            locations.push_back(location);
            return std::make_shared<StandInDownloader>(body, fail);
        };
    }
    ~FeedScope() { BuildInfFile::feedDownloaderFactory() = saved_; }
    std::vector<std::string> locations;

private:
    BuildInfFile::feed_downloader_factory_t saved_;
};

const char* const kFeed = R"([
  {"code": "zeta", "name": "Zeta", "version": "3.0", "release": "1", "download_url": "https://ext.example/zeta.zip"},
  {"code": "alpha", "name": "Alpha Ext", "version": "1.5", "release": "2", "download_url": "https://ext.example/alpha.zip"},
  {"code": "gamma", "name": "", "version": "0.1", "release": "", "download_url": "https://ext.example/gamma.zip"},
  {"code": "beta", "name": "Beta", "version": "2.0", "release": "7", "download_url": "https://ext.example/beta.zip"},
  {"code": "bad;rm -rf", "name": "Evil", "version": "1", "release": "1", "download_url": "https://ext.example/evil.zip"},
  {"code": "caf\u00e9", "name": "Cafe", "version": "1", "release": "1", "download_url": "https://ext.example/cafe.zip"}
])";

// Throws for an index past the end and returns nullptr if the package is of another class.
const ExtCatalogPackage* ext(const BuildInfFile& f, std::size_t i) {
    return dynamic_cast<const ExtCatalogPackage*>(f.ext_catalog_packages.at(i));
}

}  // namespace

TEST(BuildInfExtCatalog, PackagesFromTheFeedAndTheTemplate) {
    FeedScope feed(kFeed);
    LogMark mark;
    Loaded f(kDir + "ext.inf3");
    // Without the option the location comes from the url attribute of the file, and it is asked
    // for once.
    EXPECT_EQ(feed.locations, V{"http://feed.invalid/api/v1/feed"});
    EXPECT_EQ(StandInDownloader::requests, V{"unix 17.0"});

    // In code order; codes that are not plain package-name words are skipped.
    ASSERT_EQ(names(f->ext_catalog_packages), (V{"ext-alpha", "ext-beta", "ext-gamma", "ext-zeta"}));
    const ExtCatalogPackage* alpha = ext(*f.file, 0);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->getTypeLetter(), 'e');
    EXPECT_EQ(alpha->getCode(), "alpha");
    EXPECT_EQ(alpha->getDisplayName(), "Alpha Ext");
    EXPECT_EQ(alpha->getDownloadUrl(), "https://ext.example/alpha.zip");
    EXPECT_EQ(alpha->getVersion().toString(), "1.5-2");
    EXPECT_EQ(std::string(alpha->getArch()), "noarch");
    EXPECT_EQ(alpha->getRawFileName(), "");
    // With an empty release the dash is left out as well.
    EXPECT_EQ(ext(*f.file, 2)->getVersion().toString(), "0.1");
    // The template's other attributes and children stay on the element.
    const TiXmlElement* el = alpha->getXmlNode();
    // Name, version and release come from the feed item and the file attribute is left empty,
    // while the vendor is the template's. The element therefore describes a package that has no
    // file yet, which is why the download address is held separately.
    EXPECT_EQ(std::string(el->Attribute("name")), "ext-alpha");
    EXPECT_EQ(std::string(el->Attribute("file")), "");
    EXPECT_EQ(std::string(el->Attribute("version")), "1.5");
    EXPECT_EQ(std::string(el->Attribute("release")), "2");
    EXPECT_EQ(std::string(el->Attribute("arch")), "noarch");
    EXPECT_EQ(std::string(el->Attribute("vendor")), "Orvik");
    EXPECT_NE(el->FirstChildElement("detect"), nullptr);
    ASSERT_EQ(alpha->getRequires().size(), 1u);

    // Components without a description of their own take the first
    // extension name whose package is one of their key packages.
    EXPECT_EQ(f->components[0]->description, "Alpha Ext");
    EXPECT_EQ(f->components[1]->description, "Zeta");  // alpha went to the first host
    EXPECT_EQ(f->components[2]->description, "Own description");
    EXPECT_EQ(f->components[3]->description, "Beta");  // a keypackage, not a nokeypackage

    std::string log = mark.text();
    EXPECT_NE(log.find("] Warning: extension code \"bad;rm -rf\" of the extension catalog is not a valid package "
                       "name, skipped.\n"),
              std::string::npos)
        << log;
    // Bytes outside ASCII are written to the log as escapes: the two UTF-8 bytes of the accented
    // letter appear as the eight characters \xc3\xa9.
    EXPECT_NE(log.find("] Warning: extension code \"caf\\xc3\\xa9\" of the extension"), std::string::npos) << log;
}

TEST(BuildInfExtCatalog, WithoutTemplateOnlyTheFiveAttributes) {
    FeedScope feed(R"([{"code": "alpha", "name": "", "version": "1", "release": "", "download_url": "u"}])");
    LogMark mark;
    Loaded f(kDir + "ext_notemplate.inf3");
    ASSERT_EQ(f->ext_catalog_packages.size(), 1u);
    const TiXmlElement* el = ext(*f.file, 0)->getXmlNode();
    EXPECT_EQ(el->ValueStr(), "package");
    int count = 0;
    // These are name, file, version, release and arch, the ones the previous test finds besides
    // the template's vendor.
    for (const TiXmlAttribute* a = el->FirstAttribute(); a; a = a->Next()) ++count;
    EXPECT_EQ(count, 5);
    EXPECT_EQ(el->FirstChild(), nullptr);
    EXPECT_EQ(f->components[0]->description, "host (description empty)");  // an empty name is not taken
    EXPECT_NE(mark.text().find("] No package section in ext_catalog section\n"), std::string::npos);
}

// The option names the feed location and makes the url attribute optional.
TEST(BuildInfExtCatalog, OptionOverridesTheUrl) {
    FeedScope feed("[]");
    CatalogSettings settings;
    settings.extCatalogUrl = "https://option.example/feed";
    // This is the same file that fails with "The attribute url was not found" in the error table;
    // with the option set it loads.
    Loaded a(kDir + "err/ext_catalog_no_url.inf3", kName, settings);
    Loaded b(kDir + "ext.inf3", kName, settings);
    EXPECT_EQ(feed.locations, (V{"https://option.example/feed", "https://option.example/feed"}));
    // An empty list is a valid feed: it gives no packages.
    EXPECT_TRUE(b->ext_catalog_packages.empty());
}

TEST(BuildInfExtCatalog, FeedFailuresOnlyLog) {
    struct Case {
        const char* file;
        std::string body;
        bool fail;
        std::string logged;
    };
    const std::string head = "] Failed to collect Extensions Catalog packages: ";
    // One row per stage that can fail: the download, the parsing of the feed and the making of a
    // package. The error's own text ends in a line feed and the reader puts a full stop behind it,
    // hence the "\n." in two rows. The parse row fixes only the start, since the parser's text
    // follows.
    const Case cases[] = {
        {"ext.inf3", "", true, head + "Failed to download Extension Catalog feed by the URL x:\nrefused\n."},
        {"ext.inf3", "<html>500</html>", false, head + "Failed to parse Extensions Catalog feed: "},
        // The template's requires child has no text: a package fault that
        // ends the step only.
        {"ext_badtemplate.inf3", R"([{"code":"alpha","name":"A","version":"1","release":"","download_url":"u"}])",
         false, head + "Text node not found in element 'requires' (row:8 col:62)\n."},
    };
    for (const Case& c : cases) {
        FeedScope feed(c.body, c.fail);
        LogMark mark;
        Loaded f(kDir + c.file);
        EXPECT_TRUE(f->ext_catalog_packages.empty()) << c.file;
        // The components are kept in full, which shows that the fault ends the catalog step and
        // not the reading.
        EXPECT_EQ(f->components.size(), std::string(c.file) == "ext.inf3" ? 4u : 1u);
        // With no extension names to hand out, the text made for an empty description stays.
        EXPECT_EQ(f->components[0]->description, std::string(c.file) == "ext.inf3" ? "first-host (description empty)"
                                                                                     : "host (description empty)");
        EXPECT_NE(mark.text().find(c.logged), std::string::npos) << mark.text();
    }
}

// ---------------------------------------------------------------- real feed over loopback

namespace {

// A one-shot HTTP server on the loopback interface: answers each connection
// with the given status and body and records the request lines.
class LoopbackHttp {
public:
    LoopbackHttp(int status, const std::string& body) {
        // The port is left at 0, so the system picks a free one and parallel runs do not collide.
        // getsockname then tells which one it was.
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Listening starts before the thread does, so a client may connect as soon as the
        // constructor is done; its connection waits until accept is called.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0)
            throw std::runtime_error("cannot listen on loopback");
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        // Takes one connection, answers it and ends. The thread works on this object, which
        // therefore must not be moved or copied while it runs.
        thread_ = std::thread([this, status, body] {
            int c = ::accept(fd_, nullptr, nullptr);
            // Reached when the destructor shuts the socket down before a client has come.
            if (c < 0) return;
            std::string request;
            char buf[4096];
            // A request may arrive in several pieces, so reading goes on to the blank line that
            // ends the headers. A closed connection or a read error ends the loop too, and what
            // has arrived by then is used.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, n);
            }
            // Stored before the answer is sent, so it is filled in by the time the client has its
            // answer and the test looks at it.
            requestLine = request.substr(0, request.find("\r\n"));
            // The length is taken from the body, so the client knows where it ends; the word
            // behind the status is a filler.
            std::string answer = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n"
                                 "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            ssize_t ignored = ::write(c, answer.data(), answer.size());
            (void)ignored;
            ::close(c);
        });
    }
    ~LoopbackHttp() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // The shutdown before it wakes a thread that still waits in accept. Without the join the
        // std::thread would be destroyed while joinable, which ends the program.
        thread_.join();
    }
    int port = 0;
    std::string requestLine;

private:
    int fd_;
    std::thread thread_;
};

// A loopback port on which nothing listens.
int closedPort() {
    // Lets the system pick a free port, notes its number and closes the socket again without ever
    // listening on it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace

TEST(BuildInfExtCatalogLoopback, RealFeed) {
    // There is no FeedScope here, so the reader uses its regular downloader. The server is
    // declared first because the request is made while the file is loaded.
    LoopbackHttp server(200, kFeed);
    Loaded f(kDir + "ext.inf3", kName, feedAt("http://127.0.0.1:" + std::to_string(server.port) + "/feed"));
    EXPECT_EQ(server.requestLine, "GET /feed?platform=unix&version=17.0&cd-compatible HTTP/1.1");
    EXPECT_EQ(names(f->ext_catalog_packages), (V{"ext-alpha", "ext-beta", "ext-gamma", "ext-zeta"}));
    EXPECT_EQ(f->components[0]->description, "Alpha Ext");
}

TEST(BuildInfExtCatalogLoopback, FailuresOnlyLog) {
    const std::string head = "] Failed to collect Extensions Catalog packages: ";
    {
        // HTTP 500 with a page that is not JSON.
        LoopbackHttp server(500, "<html>Internal Server Error</html>");
        LogMark mark;
        Loaded f(kDir + "ext.inf3", kName, feedAt("http://127.0.0.1:" + std::to_string(server.port) + "/feed"));
        EXPECT_TRUE(f->ext_catalog_packages.empty());
        // The status is not what gets reported: the page of the failed answer goes on to the
        // parser, and the log shows a parse failure instead of a download failure.
        EXPECT_NE(mark.text().find(head + "Failed to parse Extensions Catalog feed: "), std::string::npos)
            << mark.text();
    }
    {
        // Nothing listens.
        std::string url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/feed";
        LogMark mark;
        Loaded f(kDir + "ext.inf3", kName, feedAt(url));
        EXPECT_TRUE(f->ext_catalog_packages.empty());
        // A refused connection is reported as a download failure, and the message quotes the full
        // address with the query and not just the location from the option.
        EXPECT_NE(mark.text().find(head + "Failed to download Extension Catalog feed by the URL " + url +
                                   "?platform=unix&version=17.0&cd-compatible:\n"),
                  std::string::npos)
            << mark.text();
    }
    {
        // JSON, but not a list of items.
        LoopbackHttp server(200, "{\"broken\": ");
        LogMark mark;
        Loaded f(kDir + "ext.inf3", kName, feedAt("http://127.0.0.1:" + std::to_string(server.port) + "/feed"));
        EXPECT_TRUE(f->ext_catalog_packages.empty());
        EXPECT_NE(mark.text().find(head + "Failed to parse Extensions Catalog feed: "), std::string::npos);
    }
}

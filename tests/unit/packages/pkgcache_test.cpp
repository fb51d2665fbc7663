/*
 * Checks the line-based text form of a package: reading one record from a stream, writing one
 * back, and reading whole listings. A record is a run of tagged lines closed by an 'X' line;
 * single fields come first and build the package, and dependency lines then fill its lists. A line
 * counter owned by the caller is passed from record to record, so errors can name the line at
 * which reading stopped. The helpers feed text through in-memory files, and the later tests
 * compare what was written with what is read back. The last two use stored rpm listings and a
 * freshly made one.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <memory>

#include "common/packages/Package.h"
#include "common/base/error.h"
#include "unit/package_model_support.h"

namespace {

typedef std::vector<std::unique_ptr<Package>> packages_t;

// Reads records until the end of the stream, skipping white space between
// them, the way the repository reads a listing.
packages_t read_all(FILE* f, int& counter) {
    packages_t out;
    for (;;) {
        // Looks one character ahead to tell the end of the file from another record. The character
        // is pushed back so the reader sees the record's first tag whole; C guarantees one such
        // push-back.
        int c = std::fgetc(f);
        if (c == EOF) break;
        if (std::isspace(c)) continue;
        std::ungetc(c, f);
        // The same counter goes into each call, so line numbers run on through the file. White
        // space skipped here never reaches the counter.
        out.emplace_back(Package::createFromCache(f, counter));
    }
    return out;
}

// Reads just the first record of the text. The line count is handed out only on success, because
// an exception leaves before the assignment.
std::unique_ptr<Package> read_one(const std::string& text, int* lines = nullptr) {
    auto f = pmtest::memfile(text);
    int counter = 0;
    std::unique_ptr<Package> p(Package::createFromCache(f.get(), counter));
    if (lines) *lines = counter;
    return p;
}

std::string dump(const Package& p, const std::string& fileName = std::string()) {
    auto f = pmtest::memfile("");
    p.dumpToCache(f.get(), fileName);
    // The same stream is written and then read, so it must be set back to its start in between. A
    // package that was refused leaves it empty and gives "".
    std::rewind(f.get());
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) out.append(buf, n);
    return out;
}

std::vector<std::string> printed(const std::vector<DependencyPtr>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d->toString());
    return out;
}

// Gives null both for a missing dependency and for a named one, so one null check covers both. The
// cast relies on isFile().
const DependencyFile* file_dep(const DependencyPtr& d) {
    return d && d->isFile() ? static_cast<const DependencyFile*>(d.get()) : nullptr;
}

// The line number follows directly, and the two blanks at the end are part of the message.
const std::string kContext = "Error in Package::createFromCache: input line  ";

}  // namespace

TEST(PkgCache, FailureTable) {
    struct Case {
        std::string record;
        std::string message;  // the whole error text
        std::string logged;   // a piece of the log, or ""
        int eclass = error::C_REPOSITORY;  // digest texts keep their own class
    } cases[] = {
        {"N:foo\nX:\n",
         kContext + "2: X:\nMalformed package description: the package version is missing.\n",
         " 'A=' 'E=' 'F=' 'L=' 'N=foo' 'V='\n"},
        {"N:foo\nV:1.0\nR:bar\nA:x86_64\nX:\n",
         kContext + "4: A:x86_64\nMalformed package description: a single field follows the dependency lines of a package.\n",
         "Invalid cache format: multi-occured fields mixed with single-occured fields\n"},
        {"N:foo\nV:1.0\nP:foo = 1.0\nV:2.0\nX:\n",
         kContext + "4: V:2.0\nMalformed package description: a single field follows the dependency lines of a package.\n",
         kContext + "4:V:2.0\n"},
        {"N:foo\nN:foo\nV:1\nX:\n",
         kContext + "2: N:foo\nMalformed package description: a field occurs twice in the description of one package.\n",
         "Invalid cache format: tag 'N' occured twice, second in 'N:foo'\n"},
        {"N:foo\n\nV:1\nX:\n",
         kContext + "2: \nMalformed package description:\none of the lines is too short to be a description.\n", ""},
        {"N:foo\nV\nX:\n",
         kContext + "2: V\nMalformed package description:\none of the lines is too short to be a description.\n", ""},
        {"N=foo\nV:1\nX:\n",
         kContext + "1: N=foo\nMalformed entry in the package description: the second character is not a colon.\n", ""},
        {"N:foo\nV:1.0\nP:/usr/bin/foo",
         kContext + "3: P:/usr/bin/foo\nMalformed package description: the file ends inside a list of dependencies.\n", ""},
        {"N:foo\nV:1.0\nP:/usr/bin/foo\nm:33188\n",
         kContext + "4: m:33188\nMalformed package description: the file ends inside a list of dependencies.\n", ""},
        {"N:foo\nV:1.0\nP:/usr/bin/foo\nmode\nX:\n",
         kContext + "4: mode\nMalformed entry in the package description: the second character is not a colon.\n", ""},
        // The end of the file outside a file provide: no line context.
        {"N:foo\nV:1.0\n",
         "Malformed package description: the description of a package ends unexpectedly.\n",
         "createFromCache(): package must terminated with 'X'\n"},
        {"N:foo\nV:1.0\nR:bar\n",
         "Malformed package description: the description of a package ends unexpectedly.\n", ""},
        // Failures of the steps the reader calls get the same context.
        {"N:foo\nV:1.0\nF:foo.tar\nX:\n", kContext + "4: X:\nUnable to create package object from file foo.tar\n", ""},
        {"N:foo\nV:1.0\nf:12x\nR:a\n", kContext + "4: R:a\nInvalid number format.\n", ""},
        {"N:foo\nV:-1\nX:\n", kContext + "3: X:\nThe version of a package is empty.\n", ""},
        {"N:foo\nV:1\nM:abc\nX:\n", kContext + "4: X:\nMD5 string size is not 32- 3 abc\n", "",
         error::C_INTERNAL},
        {"N:foo\nV:1\nP:/x\nm:abc\nX:\n", kContext + "4: m:abc\nInvalid number format.\n", ""},
        {"N:foo\nV:1\nP:/usr/bin/foo\nm:33188\n5:" + std::string(31, '0') + "g\nX:\n",
         kContext + "5: 5:" + std::string(31, '0') + "g\nMD5 string contains non-hex symbol: g (103)\n",
         "void DependencyFile::md5rep_t::operator delete \n", error::C_INTERNAL},
    };
    for (const auto& c : cases) {
        pmtest::LogCapture log;
        // Both streams are captured for each row: what goes to stderr is dropped, and stdout must
        // stay empty.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        try {
            read_one(c.record);
            ADD_FAILURE() << c.record;
        } catch (error& e) {
            // Compares the whole text, so the context prefix, the echoed line and the cause must
            // all match.
            EXPECT_EQ(e.message(), c.message) << c.record;
            EXPECT_EQ(e.eclass, c.eclass) << c.record;
            EXPECT_EQ(e.rep, 1);
            EXPECT_EQ(e.sys, 1);
            EXPECT_EQ(e.supp, 3);
        }
        // Each capture has to be ended before the next row starts one, since gtest permits a
        // single active capture per stream.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // An empty entry means the log is not checked for that row, not that it must be empty.
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.has(c.logged)) << c.record << "\n--- log:\n" << log.text();
        }
    }
}

TEST(PkgCache, MinimalAndDefaultedRecords) {
    // A version and the closing line are enough to get a package; the rest is filled in.
    auto p = read_one("N:foo\nV:1.0\nX:\n");
    // Without an 'F' line a file name ending in ".rpm" is made up, and that suffix makes it an rpm
    // package.
    EXPECT_NE(dynamic_cast<RPMPackage*>(p.get()), nullptr);
    EXPECT_STREQ(p->getName(), "foo");
    EXPECT_EQ(p->getVersion().toString(), "1.0");
    // A record without an 'A' line gets "all", unlike the "noarch" that an empty architecture
    // turns into elsewhere.
    EXPECT_STREQ(p->getArch(), "all");
    EXPECT_EQ(p->getFileName(), "dummy_filename_foo-1.0.rpm");
    EXPECT_EQ(p->getTypeLetter(), 'n');  // the caller sets type and source

    p = read_one("V:1\nX:\n");
    EXPECT_STREQ(p->getName(), "nameless");
    EXPECT_EQ(p->getFileName(), "dummy_filename_nameless-1.rpm");

    // Single fields may come in any order, because the version is put together only after they
    // have been read: 2, 1.0 and 5 give "2:1.0-5".
    p = read_one("E:2\nV:1.0\nL:5\nN:foo\nX:\n");
    EXPECT_EQ(p->getVersion().toString(), "2:1.0-5");
    EXPECT_EQ(p->getFileName(), "dummy_filename_foo-2:1.0-5.rpm");

    // rpm prints "(none)" for a tag without a value. Once that is removed the field is empty and
    // counts as absent, and "X:(none)" still closes the record.
    p = read_one("N:foo\nE:(none)\nV:1.0\nL:(none)\nX:(none)\n");
    EXPECT_FALSE(p->getVersion().hasEpoch());
    EXPECT_EQ(p->getVersion().toString(), "1.0");
    // Every "(none)" goes, in one pass: what closes up around one stays.
    p = read_one("N:a(none)b(none)c\nV:1.(no(none)ne)\nX:\n");
    EXPECT_STREQ(p->getName(), "abc");
    // The inner "(none)" is cut out of "1.(no(none)ne)", and what remains, "1.(none)", is not
    // scanned again.
    EXPECT_EQ(p->getVersion().toString(), "1.(none)");

    // An empty field does not count as an occurrence, so the second 'E' line is no duplicate.
    p = read_one("N:foo\nE:\nE:1\nV:2\nX:\n");
    EXPECT_EQ(p->getVersion().toString(), "1:2");

    // The 'V' line may hold epoch and release itself; they need not come on lines of their own.
    p = read_one("F:foo_installed.deb\nN:foo\nV:1:2.3-1\nA:amd64\nP:foo-api\nX:\n");
    EXPECT_NE(dynamic_cast<DebPackage*>(p.get()), nullptr);
    EXPECT_TRUE(p->getVersion() > Version("1:2.3~rc1-1"));  // Debian rules
    EXPECT_STREQ(p->getArch(), "amd64");

    // Blanks are trimmed at both ends of the line and around the value. Tags are case-sensitive:
    // 's' sets the size, and the text on the 'S' line does not disturb it.
    p = read_one("  N:   foo  \n\tV:1.0\t\nf: 1700000001\nB:1700000000\nS:junk\ns:4096\nM:" + std::string(32, 'a') +
                 "\nX:\n");
    EXPECT_STREQ(p->getName(), "foo");
    EXPECT_EQ(p->getTime(), 1700000001);
    EXPECT_EQ(p->getBuildTime(), 1700000000u);
    EXPECT_EQ(p->getSize(), 4096);
    EXPECT_EQ(p->getMd5Hex(), std::string(32, 'a'));
}

TEST(PkgCache, DependencyLines) {
    // These are 64 digits, of which a file provide keeps the first 32.
    const std::string sha = "c0ef28aa04fc0e12e57ea295ae9f356b09271cd19a6b7996ab3a365a2d88ee73";
    auto p = read_one(
        "N:foo\nV:1.0\n"
        "R:bar >= 2.0\nR:\nR:rpmlib(CompressedFileNames) <= 3.0.4-1\nR:/bin/sh  \n"
        "P:foo = 1.0-1\n"
        "P:/usr/bin/foo\nm:33261\n5:" + sha + "\n"
        "P:/usr/share/foo\nm:16877\n5:\n"
        "P:/usr/bin/foo-link\n5:ignored\nm:41471\n5:foo\n"
        "P:/usr/bin/logical\n"
        "C:old < 1\nO:older\nX:\n");
    // Four 'R' lines leave two requirements: the empty one and the rpmlib() one are dropped, and
    // the blanks after "/bin/sh" are trimmed.
    EXPECT_EQ(printed(p->getRequires()), (std::vector<std::string>{"bar >= 2.0", "/bin/sh"}));
    EXPECT_TRUE(p->getRequire(1)->isFile());
    EXPECT_EQ(printed(p->getProvides()), (std::vector<std::string>{"foo = 1.0-1", "/usr/bin/foo", "/usr/share/foo",
                                                                   "/usr/bin/foo-link", "/usr/bin/logical"}));
    const DependencyFile* bin = file_dep(p->getProvide(1));
    ASSERT_NE(bin, nullptr);
    // Modes are written in decimal: 33261 is octal 0100755, a regular file with permissions 755.
    EXPECT_EQ(bin->getMode(), 33261);
    EXPECT_EQ(bin->getMd5OrLink(), sha.substr(0, 32));
    const DependencyFile* dir = file_dep(p->getProvide(2));
    ASSERT_NE(dir, nullptr);
    // The kind comes from the mode, 16877 or octal 040755, and not from the path.
    EXPECT_TRUE(dir->isDirectory());
    EXPECT_EQ(dir->getMd5OrLink(), "");
    const DependencyFile* link = file_dep(p->getProvide(3));  // the later '5' line wins
    ASSERT_NE(link, nullptr);
    // For a symbolic link, mode 41471 or octal 0120777, the '5' line holds the target instead of a
    // digest. The earlier value "ignored" is no valid digest, yet nothing fails, so the meaning of
    // '5' is settled only once the lines of the file have been read.
    EXPECT_STREQ(link->getLink(), "foo");
    EXPECT_EQ(link->getMd5(), nullptr);
    // A path without mode and digest lines is a named provide.
    EXPECT_FALSE(p->getProvide(4)->isFile());
    // This differs from requirements, where the leading slash alone makes "/bin/sh" a file
    // dependency.
    EXPECT_EQ(p->getProvide(4)->getName(), "/usr/bin/logical");
    EXPECT_EQ(printed(p->getConflicts()), (std::vector<std::string>{"old < 1"}));
    EXPECT_EQ(printed(p->getObsoletes()), (std::vector<std::string>{"older"}));
    // Both the named and the file provides must point back to the package that was built from the
    // record.
    for (const auto& d : p->getProvides()) EXPECT_EQ(d->getMaster(), p.get());

    // An empty provide adds nothing.
    EXPECT_TRUE(read_one("N:foo\nV:1\nP:\nX:\n")->getProvides().empty());
}

TEST(PkgCache, CommentsUnknownTagsAndTheLineCounter) {
    pmtest::LogCapture log;
    testing::internal::CaptureStderr();
    int lines = 0;
    auto p = read_one("# generated\nN:foo\n  # inner comment\nQ:x\nV:1.0\nR:bar\nX:\n", &lines);
    std::string console = testing::internal::GetCapturedStderr();
    // All seven lines count, including the two comments and the line with the unknown tag.
    EXPECT_EQ(lines, 7);
    EXPECT_EQ(printed(p->getRequires()), (std::vector<std::string>{"bar"}));
    // An unknown tag is only warned about on stderr; the rest of the record is still read.
    EXPECT_NE(console.find("Warning: unknow tag in cache, whole line is: Q:x'\n"), std::string::npos) << console;

    // One counter runs over the whole file, comments and file lines included.
    auto f = pmtest::memfile(
        "# listing\nN:a\nV:1\nP:/x\nm:0\n5:\nX:\n\n\n"
        "N:b\n# note\nV:2\nX:\n"
        "N:c\nV:3\nM:xyz\nX:\n");
    // The first record ends at count 7, the comment above it included. The two blank lines add
    // nothing, the second record ends at 11 and the third 'X' is 15, although it is the 17th line
    // of the text.
    int counter = 0;
    try {
        read_all(f.get(), counter);
        FAIL();
    } catch (error& e) {
        EXPECT_EQ(e.message(), kContext + "15: X:\nMD5 string size is not 32- 3 xyz\n");
    }
    // The blank lines between records are skipped by the caller, unread.
    EXPECT_EQ(counter, 15);
}

TEST(PkgCache, LinesOfMoreThan1022CharactersAreCut) {
    // 1021 characters and the line end fit; the rest of a longer line is
    // read as a line of its own.
    std::string fits = "R:" + std::string(1019, 'a');
    // The tag and colon take 2 characters and the name 1019, which makes 1021; with the line end
    // that is 1022 and just fits.
    auto p = read_one("N:foo\nV:1\n" + fits + "\nX:\n");
    ASSERT_EQ(p->getRequires().size(), 1u);
    EXPECT_EQ(p->getRequire(0)->getName().size(), 1019u);

    try {
        read_one("N:foo\nV:1\nR:" + std::string(1500, 'a') + "\nX:\n");
        FAIL();
    } catch (error& e) {
        EXPECT_EQ(e.message(), kContext + "4: " + std::string(480, 'a') +
                                   "\nMalformed entry in the package description: the second character is not a colon.\n");
    }
    try {
        read_one("N:foo\nV:1\nR:" + std::string(1020, 'a') + "\nX:\n");
        FAIL();
    } catch (error& e) {
        EXPECT_EQ(e.message(), kContext +
                                   "4: \nMalformed package description:\none of the lines is too short to be a description.\n");
    }
}

TEST(PkgCache, WriteThenReadBack) {
    const std::string sha = "5cb4562dc4db0162e741664e62669aefd1e2fd63d14e2a0af28e3e195d9e077a";
    RPMPackage p("foo", "3:1.2-4.el9");
    // A package without a type is not written, so this call is needed before dump().
    p.setType(Package::T_SYSTEM);
    p.setFileName("system_installed_foo-1.2-4.el9.x86_64.rpm");
    p.setArch("x86_64");
    p.setTime(1700000001);
    p.setBuildTime(1700000000);
    p.setSize(12345);
    p.setMd5(std::string(32, 'e'));
    p.addRequire("bar >= 2:1.0");
    p.addRequire("/bin/sh");
    p.addProvide("foo = 3:1.2-4.el9");
    p.addProvide("libfoo.so.1()(64bit)");
    // File provides are built by hand because text alone cannot carry a mode and a digest. The
    // modes are octal here and appear in decimal in the dump.
    p.addProvide(DependencyPtr(new DependencyFile("/usr/bin/foo", 0100755, sha, &p)));
    p.addProvide(DependencyPtr(new DependencyFile("/usr/share/foo", 040755, "", &p)));
    p.addProvide(DependencyPtr(new DependencyFile("/usr/bin/foo-link", 0120777, "foo", &p)));
    p.addProvide(DependencyPtr(new DependencyFile("/usr/share/foo/zero", 0100644, std::string(32, '0'), &p)));
    p.addConflict("gamma < 1.0");
    p.addObsolete("foo-old <= 1.1");

    const std::string text = dump(p);
    // The order of the lines matters: the reader refuses a single field after a dependency line,
    // so all single fields are written first. The version is split over 'E', 'V' and 'L', and the
    // digest is written with 32 digits.
    EXPECT_EQ(text,
              "F:system_installed_foo-1.2-4.el9.x86_64.rpm\nN:foo\nE:3\nV:1.2\nL:4.el9\nA:x86_64\n"
              "f:1700000001\ns:12345\nB:1700000000\nM:eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee\n"
              "R:bar >= 2:1.0\nR:/bin/sh\n"
              "P:foo = 3:1.2-4.el9\nP:libfoo.so.1()(64bit)\n"
              "P:/usr/bin/foo\nm:33261\n5:5cb4562dc4db0162e741664e62669aef\n"
              "P:/usr/share/foo\nm:16877\n5:\n"
              "P:/usr/bin/foo-link\nm:41471\n5:\n"
              "P:/usr/share/foo/zero\nm:33188\n5:\n"
              "C:gamma < 1.0\nO:foo-old <= 1.1\nX:\n");

    auto back = read_one(text);
    EXPECT_NE(dynamic_cast<RPMPackage*>(back.get()), nullptr);
    EXPECT_STREQ(back->getName(), "foo");
    EXPECT_TRUE(back->getVersion() == p.getVersion());
    EXPECT_EQ(back->getVersion().toString(), "3:1.2-4.el9");
    // Both sides are character pointers, so this compares addresses: equal architectures must
    // share one stored string.
    EXPECT_EQ(back->getArch(), p.getArch());
    EXPECT_EQ(back->getFileName(), p.getFileName());
    EXPECT_EQ(back->getTime(), p.getTime());
    EXPECT_EQ(back->getBuildTime(), p.getBuildTime());
    EXPECT_EQ(back->getSize(), p.getSize());
    EXPECT_EQ(back->getMd5Hex(), p.getMd5Hex());
    EXPECT_EQ(printed(back->getRequires()), printed(p.getRequires()));
    EXPECT_EQ(printed(back->getProvides()), printed(p.getProvides()));
    EXPECT_EQ(printed(back->getConflicts()), printed(p.getConflicts()));
    EXPECT_EQ(printed(back->getObsoletes()), printed(p.getObsoletes()));
    // Starts at 2 because the first two provides are named ones, for which file_dep() would give
    // null.
    for (std::size_t i = 2; i < p.getProvides().size(); ++i) {
        const DependencyFile* a = file_dep(p.getProvide(i));
        const DependencyFile* b = file_dep(back->getProvide(i));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->getMode(), a->getMode());
        // Works out what the file can have preserved: a link has no digest, so nothing is expected
        // for it, and a digest of zeros is written as an empty '5' line and comes back empty.
        std::string digest = a->getMd5() ? a->getMd5OrLink() : std::string();
        if (digest == std::string(32, '0')) digest.clear();
        EXPECT_EQ(b->getMd5OrLink(), digest) << b->getName();
    }
    // The link target is not written.
    EXPECT_STREQ(file_dep(back->getProvide(4))->getLink(), "");
    // Writing what was read gives the same text again (the type is set by
    // whoever reads a listing).
    back->setType(Package::T_SYSTEM);
    // Two passes giving the same text show that whatever the format drops is dropped on the first
    // write.
    EXPECT_EQ(dump(*back), text);

    // A Debian package keeps its kind and its comparison.
    DebPackage d("bar", "1:2.30-1ubuntu4");
    d.setType(Package::T_SYSTEM);
    d.setFileName("bar_installed.deb");
    auto dback = read_one(dump(d));
    // The kind is not a field of its own; it is recovered from the ".deb" suffix on the 'F' line.
    EXPECT_NE(dynamic_cast<DebPackage*>(dback.get()), nullptr);
    EXPECT_EQ(dback->getVersion().toString(), "1:2.30-1ubuntu4");
    // A name passed to the dump takes the place of the package's own. "F:other_name.deb" and its
    // line end are 17 characters.
    EXPECT_EQ(dump(d, "other_name.deb").substr(0, 17), "F:other_name.deb\n");
}

TEST(PkgCache, PackagesThatAreNotWritten) {
    pmtest::LogCapture log;
    testing::internal::CaptureStderr();
    // The three packages each lack one thing needed for writing: a name, a file name, a type. None
    // of them throws; the output is just empty.
    RPMPackage nameless("", "1.0");
    nameless.setType(Package::T_SYSTEM);
    nameless.setFileName("x.rpm");
    EXPECT_EQ(dump(nameless), "");
    RPMPackage noFile("foo", "1.0");
    noFile.setType(Package::T_SYSTEM);
    EXPECT_EQ(dump(noFile), "");
    RPMPackage untyped("foo", "1.0");
    untyped.setFileName("foo.rpm");
    EXPECT_EQ(dump(untyped), "");
    // One capture spans all three dumps, so the messages are looked for in the collected text.
    std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("Cant dump package if name or filename is empty(name= filename=x.rpm\n"), std::string::npos)
        << console;
    EXPECT_NE(console.find("Cant dump package if name or filename is empty(name=foo filename=\n"), std::string::npos);
    EXPECT_NE(console.find("skip dump package of no type\n"), std::string::npos);
    EXPECT_TRUE(log.has("skip dump package of no type\n"));
}

namespace {

// What the package model makes of one rpm listing.
struct Listing {
    packages_t packages;
    int lines = 0;
};

// A file that cannot be opened is reported and gives an empty listing, so callers check the number
// of packages before they use one.
Listing read_listing(const std::string& path) {
    Listing l;
    FILE* f = std::fopen(path.c_str(), "r");
    EXPECT_NE(f, nullptr) << path;
    if (!f) return l;
    // The holder closes the file on leaving, also when reading throws.
    pmtest::file_ptr holder(f);
    l.packages = read_all(f, l.lines);
    return l;
}

// The pointer still belongs to the listing, which must outlive it. Null means that no package has
// this name.
Package* by_name(const Listing& l, const char* name) {
    for (const auto& p : l.packages)
        if (std::string(p->getName()) == name) return p.get();
    return nullptr;
}

// The dump without the lines that change from one capture to the next.
std::string stable_dump(Package& p) {
    // Packages from a listing have no type and would not be written at all. This changes the
    // caller's package.
    p.setType(Package::T_SYSTEM);
    std::string out;
    // Leaves out the install time and build time lines, which a new build and install change; all
    // other lines must match exactly.
    for (const std::string& line : pmtest::lines_of(dump(p)))
        if (line.compare(0, 2, "f:") != 0 && line.compare(0, 2, "B:") != 0) out += line + "\n";
    return out;
}

}  // namespace

TEST(PkgCache, RealRpmListingsOfAPrivateDatabase) {
    Listing full = read_listing(pmtest::fixture("rpm418_full.cache"));
    // Stops here if the count is wrong, as the checks below rely on both packages.
    ASSERT_EQ(full.packages.size(), 2u);
    const Package* alpha = by_name(full, "alpha");
    const Package* beta = by_name(full, "beta");
    ASSERT_TRUE(alpha && beta);

    EXPECT_EQ(alpha->getVersion().toString(), "1.2-3");  // E:(none)
    EXPECT_FALSE(alpha->getVersion().hasEpoch());
    EXPECT_EQ(beta->getVersion().toString(), "2:2.5-1.el9");
    EXPECT_STREQ(alpha->getArch(), "noarch");
    EXPECT_EQ(alpha->getFileName(), "system_installed_alpha-1.2-3.noarch.rpm");
    // The two times depend on when the listing was made, so they are only required to be set.
    EXPECT_GT(alpha->getTime(), 0);
    EXPECT_GT(alpha->getBuildTime(), 0u);
    // rpmlib() requirements are dropped; /bin/sh is a file requirement.
    EXPECT_EQ(printed(alpha->getRequires()), (std::vector<std::string>{"/bin/sh", "/bin/sh", "beta >= 2:2.0"}));
    // "/bin/sh" is in the list twice because the reader keeps duplicates as they come.
    EXPECT_TRUE(alpha->getRequire(0)->isFile());
    EXPECT_TRUE(beta->getRequires().empty());
    EXPECT_EQ(printed(alpha->getProvides()),
              (std::vector<std::string>{"alpha = 1.2-3", "alpha-api = 1.0", "virtual-alpha", "/usr/bin/alpha",
                                        "/usr/bin/alpha-link", "/usr/share/alpha", "/usr/share/alpha/data.txt"}));
    const DependencyFile* script = file_dep(alpha->getProvide(3));
    const DependencyFile* link = file_dep(alpha->getProvide(4));
    const DependencyFile* dir = file_dep(alpha->getProvide(5));
    ASSERT_TRUE(script && link && dir);
    EXPECT_EQ(script->getMode(), 0100755);
    EXPECT_EQ(script->getMd5OrLink(), "5cb4562dc4db0162e741664e62669aef");  // first half of the SHA-256
    // For a link the target is found where other files have their digest, and getMd5() is null.
    EXPECT_TRUE(link->getMd5() == nullptr && std::string(link->getLink()) == "alpha");
    EXPECT_TRUE(dir->isDirectory() && dir->getMd5OrLink().empty());
    EXPECT_EQ(printed(alpha->getConflicts()), (std::vector<std::string>{"gamma < 1.0"}));
    EXPECT_EQ(printed(alpha->getObsoletes()), (std::vector<std::string>{"alpha-old <= 1.1"}));
    EXPECT_EQ(printed(beta->getProvides()),
              (std::vector<std::string>{"beta = 2:2.5-1.el9", "beta-lib(x86-64) = 2.5", "/usr/lib/beta/lib.txt"}));
    // The requirement is met by the other package's own provide.
    EXPECT_TRUE(alpha->getRequire(2)->matchesPackage(beta));

    Listing brief = read_listing(pmtest::fixture("rpm418_brief.cache"));
    ASSERT_EQ(brief.packages.size(), 2u);
    const Package* briefAlpha = by_name(brief, "alpha");
    ASSERT_NE(briefAlpha, nullptr);
    // The brief listing has no file provides, only the three named ones, but must agree with the
    // full one on the version.
    EXPECT_EQ(printed(briefAlpha->getProvides()),
              (std::vector<std::string>{"alpha = 1.2-3", "alpha-api = 1.0", "virtual-alpha"}));
    EXPECT_TRUE(briefAlpha->getVersion() == alpha->getVersion());
    EXPECT_EQ(briefAlpha->getFileName(), "system_installed_brief_alpha-1.2-3.rpm");
}

TEST(PkgCache, FixtureMatchesAFreshCaptureFromRpm) {
    // Without the rpm tools no new capture can be made, so the test is skipped instead of failed.
    if (!pmtest::have_tool("rpmbuild") || !pmtest::have_tool("rpm")) GTEST_SKIP() << "rpmbuild or rpm missing";
    int rc = 0;
    // The directory is removed first so that files left by an earlier run cannot be taken for new
    // ones.
    pmtest::run("rm -rf /tmp/rpmfx && " + pmtest::fixture("make_rpm_cache_fixture.sh") +
                    " /tmp/rpmfx /tmp/rpmfx/brief.cache /tmp/rpmfx/full.cache >/dev/null 2>&1",
                &rc);
    ASSERT_EQ(rc, 0);
    for (const char* kind : {"full", "brief"}) {
        Listing fresh = read_listing(std::string("/tmp/rpmfx/") + kind + ".cache");
        Listing kept = read_listing(pmtest::fixture(std::string("rpm418_") + kind + ".cache"));
        // The count is compared first because the loop walks only the stored packages and would
        // miss an extra one in the new listing.
        ASSERT_EQ(fresh.packages.size(), kept.packages.size());
        for (std::size_t i = 0; i < kept.packages.size(); ++i) {
            // Looks packages up by name, not position, so the order in which rpm lists them does
            // not matter.
            Package* other = by_name(fresh, kept.packages[i]->getName());
            ASSERT_NE(other, nullptr) << kept.packages[i]->getName();
            EXPECT_EQ(stable_dump(*other), stable_dump(*kept.packages[i])) << kind;
        }
    }
}

/*
 * Checks how dependencies on package names and on file paths are parsed, compared, hashed, cloned
 * and stored, along with the MD5 helpers that file dependencies rely on. Most tests walk a table
 * whose rows pair an input with the expected answers, so a new case is usually one more row. Named
 * dependencies come from a text such as "foo >= 1.0", file dependencies from a path, a mode and a
 * text that is a digest or a link target. Failures are checked by the thrown error's message and,
 * in places, by what reaches the console and the log. The pool counters are shared by the whole
 * process, so tests compare them with values read beforehand.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unordered_set>

#include "common/packages/Dependency.h"
#include "common/packages/Package.h"
#include "common/base/Regexp.h"
#include "common/packages/Version.h"
#include "common/base/error.h"
#include "common/base/md5.h"
#include "unit/package_model_support.h"

namespace {

// Returns a shared pointer because matches, equals and addResolver take their argument that way.
// With a null master the dependency reports the common dummy package as its master.
std::shared_ptr<DependencyLogical> logical(const std::string& text, const Package* master = nullptr) {
    return std::make_shared<DependencyLogical>(text, master);
}

// Only the start of an internal error's message is compared with this text, so its spelling has to
// agree with the library's letter for letter.
std::string internal_prefix() { return "An internal error occured in Orvik Installer "; }

}  // namespace

// An operator counts only with blanks on both sides and a version after it; otherwise the whole
// text becomes the name. So "foo >= 1.0" splits into three parts, while "foo>=1.0", "foo >=1.0"
// and "foo >= 1.0 " with its trailing blank stay plain names. The name itself may hold a blank, as
// in "x y = 1".
TEST(DependencyLogical, ParseTable) {
    struct Case {
        const char* text;
        const char* name;
        // The codes are 0 for no relation, 1 for =, 2 for <, 3 for <=, 4 for >= and 5 for >. The
        // doubled << and >> are read as 3 and 4, and ==, => and != all as 1, which is why they
        // print differently from how they were written.
        int relation;
        const char* version;  // null: none
        const char* printed;
    } cases[] = {
        {"foo", "foo", 0, nullptr, "foo"},
        {"foo = 1.0", "foo", 1, "1.0", "foo = 1.0"},
        {"foo  >=   2:1.0-3", "foo", 4, "2:1.0-3", "foo >= 2:1.0-3"},
        {"foo < 2", "foo", 2, "2", "foo < 2"},
        {"foo <= 2", "foo", 3, "2", "foo <= 2"},
        {"foo > 2", "foo", 5, "2", "foo > 2"},
        {"foo << 2", "foo", 3, "2", "foo <= 2"},
        {"foo >> 2", "foo", 4, "2", "foo >= 2"},
        {"foo == 2", "foo", 1, "2", "foo = 2"},
        {"foo => 2", "foo", 1, "2", "foo = 2"},
        {"foo != 2", "foo", 1, "2", "foo = 2"},
        {"x y = 1", "x y", 1, "1", "x y = 1"},
        {"libc.so.6()(64bit)", "libc.so.6()(64bit)", 0, nullptr, "libc.so.6()(64bit)"},
        {"beta-lib(x86-64) = 2.5", "beta-lib(x86-64)", 1, "2.5", "beta-lib(x86-64) = 2.5"},
        // Plain names that hold blanks or operators.
        {"a b", "a b", 0, nullptr, "a b"},
        {"foo >=1.0", "foo >=1.0", 0, nullptr, "foo >=1.0"},
        {"foo>=1.0", "foo>=1.0", 0, nullptr, "foo>=1.0"},
        {"= 1.0", "= 1.0", 0, nullptr, "= 1.0"},
        {"<= 1.0", "<= 1.0", 0, nullptr, "<= 1.0"},
        {"foo >= 1.0 ", "foo >= 1.0 ", 0, nullptr, "foo >= 1.0 "},
        {"foo >=", "foo >=", 0, nullptr, "foo >="},
        {" foo", " foo", 0, nullptr, " foo"},
    };
    for (const auto& c : cases) {
        DependencyLogical d(c.text);
        EXPECT_EQ(d.getName(), c.name) << c.text;
        EXPECT_EQ(d.getInternedName(), StringPool::intern(c.name)) << c.text;
        EXPECT_EQ(d.getRelation(), c.relation) << c.text;
        if (c.version) {
            // An ASSERT leaves the test at once, so the next line never dereferences a null
            // version.
            ASSERT_NE(d.getVersion(), nullptr) << c.text;
            EXPECT_EQ(d.getVersion()->toString(), c.version) << c.text;
        } else {
            EXPECT_EQ(d.getVersion(), nullptr) << c.text;
        }
        EXPECT_EQ(d.toString(), c.printed) << c.text;
    }
}

TEST(DependencyLogical, ParseFailures) {
    // An operator at the end leaves an empty version.
    try {
        DependencyLogical d("foo >= ");
        FAIL();
    } catch (error& e) {
        EXPECT_EQ(e.message(), "The version of a package is empty.\n");
    }
    // An empty text is an internal error, told on the console first.
    pmtest::LogCapture log;
    // One capture spans both failing constructors below, so the console text holds the message
    // without a master and the one with it.
    testing::internal::CaptureStderr();
    try {
        DependencyLogical d("");
        FAIL();
    } catch (error& e) {
        EXPECT_EQ(e.message().compare(0, internal_prefix().size(), internal_prefix()), 0) << e.message();
        // The message goes on with a source line number, which is left out of the comparison so
        // that edits to the library do not break the test.
        EXPECT_NE(e.message().find(", common/packages/Dependency, line "), std::string::npos) << e.message();
    }
    Package master("foo", std::string("1.0"));
    master.setArch("x86_64");
    EXPECT_THROW(DependencyLogical("", &master), error);
    std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("Error: empty data for dependency of package 0\n"), std::string::npos) << console;
    // The master is told by its address as a decimal number, then name-version.arch; without a
    // master the address is 0 and nothing follows. The arch has to be set beforehand for the last
    // part to appear.
    std::string withMaster = "Error: empty data for dependency of package " +
                             std::to_string(reinterpret_cast<std::uintptr_t>(&master)) + " foo-1.0.x86_64\n";
    EXPECT_NE(console.find(withMaster), std::string::npos) << console;
    EXPECT_TRUE(log.has(withMaster));
}

// Two dependencies match when their names agree and some version could satisfy both. "foo <= 2"
// and "foo >= 2" share version 2, "foo < 2" and "foo > 2" share none, and a bare name meets every
// version. "foo = 1:1.0" satisfies "foo > 5.0" because epoch 1 outranks a missing one. "foo > 1.0"
// refuses "foo = 1.0-7" since the one-sided release is dropped and 1.0 is not greater than 1.0.
TEST(DependencyLogical, MatchingTable) {
    struct Case { const char* a; const char* b; bool match; } cases[] = {
        {"foo", "foo = 1.0", true},
        {"foo", "foo", true},
        {"foo >= 2", "foo = 2.0-5", true},
        {"foo > 2", "foo = 2", false},
        {"foo >= 2", "foo = 1.9", false},
        {"foo < 2", "foo <= 2", true},
        {"foo < 2", "foo = 1.9", true},
        {"foo = 2", "foo < 2", false},
        {"foo < 2", "foo > 2", false},
        {"foo <= 2", "foo >= 2", true},
        {"foo > 1", "foo < 3", true},
        {"foo < 1", "foo > 3", false},
        {"foo > 1", "foo > 3", true},
        {"foo < 1", "foo < 3", true},
        {"foo = 1", "foo = 1", true},
        {"foo = 1", "foo = 2", false},
        // Epochs: a lone non-zero epoch wins, a lone epoch 0 counts as none.
        {"foo = 1:1.0", "foo = 1.0", false},
        {"foo = 1:1.0", "foo > 5.0", true},
        {"foo = 0:1.0", "foo = 1.0", true},
        {"foo = 1:1.0", "foo = 2:1.0", false},
        {"foo >= 1:1.0", "foo = 2:0.5", true},
        // A release on one side only does not count.
        {"foo = 1.0", "foo = 1.0-7", true},
        {"foo = 1.0-1", "foo = 1.0-2", false},
        {"foo >= 1.0-2", "foo = 1.0-1", false},
        {"foo > 1.0", "foo = 1.0-7", false},
        {"foo = 1.0", "bar = 1.0", false},
        {"foo", "bar", false},
    };
    for (const auto& c : cases) {
        auto a = logical(c.a), b = logical(c.b);
        EXPECT_EQ(a->matches(b), c.match) << c.a << " / " << c.b;
        EXPECT_EQ(b->matches(a), c.match) << c.b << " / " << c.a;  // symmetric
    }
    auto file = std::make_shared<DependencyFile>("/usr/bin/foo", 0, "");
    // A named dependency whose text is a path still differs in kind from a file dependency on that
    // path, and neither side matches the other. A null argument is answered with false.
    EXPECT_FALSE(logical("/usr/bin/foo")->matches(file));
    EXPECT_FALSE(file->matches(logical("/usr/bin/foo")));
    EXPECT_FALSE(logical("foo")->matches(DependencyPtr()));
}

TEST(DependencyLogical, EqualsAndSameName) {
    struct Case { const char* a; const char* b; bool equals; } cases[] = {
        {"foo >= 1.0", "foo >= 1.0", true},
        {"foo >= 1.0", "foo > 1.0", false},
        {"foo", "foo", true},
        {"foo", "foo = 1.0", false},
        {"foo = 1.01", "foo = 1.1", true},
        {"foo = 1.0", "bar = 1.0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logical(c.a)->equals(logical(c.b)), c.equals) << c.a << " / " << c.b;
        EXPECT_EQ(logical(c.a)->sameName(logical(c.b)), logical(c.a)->getName() == logical(c.b)->getName());
    }
    EXPECT_FALSE(logical("/a")->sameName(std::make_shared<DependencyFile>("/a", 0, "")));
}

TEST(Dependency, HashedContainersGroupByName) {
    // The repository keeps all provides in one hashed multiset compared by
    // name: one equal range holds every version of one name (one path).
    std::unordered_multiset<DependencyPtr, DependencyHash, DependencySameName> provides;
    for (const char* t : {"foo = 1.0", "foo = 2.0", "foo", "bar = 1.0", "foobar"}) provides.insert(logical(t));
    // The mode plays no part in grouping: a regular file, a link and a mode of 0 on one path fall
    // into one group, which gives the count of 3 below.
    for (int mode : {0100644, 0120777, 0})
        provides.insert(std::make_shared<DependencyFile>("/usr/bin/foo", mode, ""));
    provides.insert(std::make_shared<DependencyFile>("/usr/bin/bar", 0, ""));
    // The probe's relation is ignored by the lookup. No stored version satisfies "foo >= 3", yet
    // all three foo entries come back, so a caller that cares about versions has to filter the
    // range with matches.
    auto range = provides.equal_range(logical("foo >= 3"));
    // The order inside an equal range is unspecified, so the texts are collected in a sorted
    // multiset before comparing.
    std::multiset<std::string> found;
    for (auto it = range.first; it != range.second; ++it) found.insert((*it)->toString());
    EXPECT_EQ(found, (std::multiset<std::string>{"foo", "foo = 1.0", "foo = 2.0"}));
    EXPECT_EQ(provides.count(std::make_shared<DependencyFile>("/usr/bin/foo", 0, "")), 3u);
    EXPECT_EQ(provides.count(logical("/usr/bin/foo")), 0u);

    // The same hash works with the stricter DependencyEquals, since equal dependencies also have
    // the same name. Here the relation does tell entries apart.
    std::unordered_set<DependencyPtr, DependencyHash, DependencyEquals> resolved;
    resolved.insert(logical("foo >= 1.0"));
    EXPECT_EQ(resolved.count(logical("foo >= 1.0")), 1u);
    EXPECT_EQ(resolved.count(logical("foo > 1.0")), 0u);
}

// The type bits of the mode decide how the text is read. For a regular file, or a mode of 0, it is
// a digest; for anything else it is kept as it stands, even the "x" of a device. The path is split
// after its last slash, so dir and base joined give the path again: "/usr/bin/awk" becomes
// "/usr/bin/" and "awk", and "relative" has no dir.
TEST(DependencyFile, PathDigestAndLinkByMode) {
    const std::string hex32 = "0123456789abcdefFEDCBA9876543210";
    const std::string hex64 = "c0ef28aa04fc0e12e57ea295ae9f356b09271cd19a6b7996ab3a365a2d88ee73";
    struct Case {
        const char* path;
        int mode;
        std::string text;
        const char* dir;
        const char* base;
        bool digest;
        // A digest comes back in lower case and cut to its first 32 digits, so a 64-digit text
        // loses its second half.
        const char* md5OrLink;
        bool regular;
        bool directory;
    } cases[] = {
        {"/usr/bin/awk", 0, hex32, "/usr/bin/", "awk", true, "0123456789abcdeffedcba9876543210", true, false},
        {"/usr/share/a/data.txt", 0100644, hex64, "/usr/share/a/", "data.txt", true,
         "c0ef28aa04fc0e12e57ea295ae9f356b", true, false},
        {"/usr/bin/vi", 0120777, "/etc/alternatives/vi", "/usr/bin/", "vi", false, "/etc/alternatives/vi", false,
         false},
        {"/usr/share/a", 040755, "", "/usr/share/", "a", false, "", false, true},
        {"/dev/null", 020666, "x", "/dev/", "null", false, "x", false, false},
        {"/run/s", 0140755, "", "/run/", "s", false, "", false, false},
        {"/run/fifo", 010644, "", "/run/", "fifo", false, "", false, false},
        {"/dev/sda", 060660, "", "/dev/", "sda", false, "", false, false},
        {"/etc/x.conf", 0100600, "", "/etc/", "x.conf", false, "", true, false},
        {"relative", 0, "", "", "relative", false, "", true, false},
        {"/", 040755, "", "/", "", false, "", false, true},
    };
    for (const auto& c : cases) {
        DependencyFile d(c.path, c.mode, c.text);
        EXPECT_STREQ(d.getDir(), c.dir) << c.path;
        // This compares addresses, not characters: the directory must be the pooled string itself,
        // shared by files of the same directory.
        EXPECT_EQ(d.getDir(), StringPool::intern(c.dir)) << c.path;
        EXPECT_STREQ(d.getBase(), c.base) << c.path;
        EXPECT_EQ(d.getName(), c.path);
        EXPECT_EQ(d.toString(), c.path);
        EXPECT_EQ(d.getMd5() != nullptr, c.digest) << c.path;
        EXPECT_EQ(d.getMd5OrLink(), c.md5OrLink) << c.path;
        EXPECT_EQ(d.isRegularFile(), c.regular) << c.path;
        EXPECT_EQ(d.isDirectory(), c.directory) << c.path;
    }
}

// The first two share a path but differ in mode and text, and count as the same. The other two
// carry the first one's digest under another base or another directory, and do not.
TEST(DependencyFile, MatchesOnPathOnly) {
    auto a = std::make_shared<DependencyFile>("/usr/bin/awk", 0100755, std::string(32, 'a'));
    auto b = std::make_shared<DependencyFile>("/usr/bin/awk", 0120777, "/etc/alternatives/awk");
    auto c = std::make_shared<DependencyFile>("/usr/bin/gawk", 0100755, std::string(32, 'a'));
    auto d = std::make_shared<DependencyFile>("/usr/sbin/awk", 0100755, std::string(32, 'a'));
    EXPECT_TRUE(a->matches(b));
    EXPECT_TRUE(a->equals(b));
    EXPECT_TRUE(a->sameName(b));
    // Equal dependencies must hash alike, or the hashed containers would miss one when probed with
    // the other.
    EXPECT_EQ(a->hash(), b->hash());
    for (const auto& other : {c, d}) {
        EXPECT_FALSE(a->matches(other));
        EXPECT_FALSE(a->equals(other));
    }
    EXPECT_FALSE(a->matches(DependencyPtr()));
}

// The digest has the right length of 32 but a "g" in the middle, so the constructor throws after
// its storage was taken. The message names the symbol and its character code, 103.
TEST(DependencyFile, MalformedDigestFailsAndTellsTheLogNotStandardOutput) {
    pmtest::LogCapture log;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::size_t released = DependencyFile::poolReleased();
    try {
        // The object is made with new on purpose: when a constructor throws, the language hands
        // the storage to the matching operator delete, and that is what raises the released count
        // checked below.
        DependencyPtr d(new DependencyFile("/usr/bin/foo", 0100755, "0123456789abcdefg123456789abcdef"));
        FAIL();
    } catch (error& e) {
        EXPECT_EQ(e.message(), "MD5 string contains non-hex symbol: g (103)\n");
        EXPECT_EQ(e.eclass, error::C_INTERNAL);
        EXPECT_EQ(e.rep, 1);
        EXPECT_EQ(e.sys, 1);
        EXPECT_EQ(e.supp, 3);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "67\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(log.has("void DependencyFile::md5rep_t::operator delete \n")) << log.text();
    // The half-made dependency went back to its pool's count.
    EXPECT_EQ(DependencyFile::poolReleased(), released + 1);
    // A link target is never read as a digest.
    EXPECT_NO_THROW(DependencyFile("/usr/bin/foo", 0120777, "not-hex"));
}

TEST(Md5, FromHexTable) {
    unsigned char d[16];
    md5FromHex(d, "");
    EXPECT_EQ(md5ToHex(d), std::string(32, '0'));
    md5FromHex(d, "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(md5ToHex(d), "00112233445566778899aabbccddeeff");
    md5FromHex(d, "c0ef28aa04fc0e12e57ea295ae9f356b09271cd19a6b7996ab3a365a2d88ee73");
    EXPECT_EQ(md5ToHex(d), "c0ef28aa04fc0e12e57ea295ae9f356b");

    struct Bad { std::string text; std::string message; } bad[] = {
        {std::string(31, 'a'), "MD5 string size is not 32- 31 " + std::string(31, 'a') + "\n"},
        {std::string(33, 'a'), "MD5 string size is not 32- 33 " + std::string(33, 'a') + "\n"},
        {std::string(31, 'a') + "g", "MD5 string contains non-hex symbol: g (103)\n"},
        // The second half of a 64-digit text is checked too.
        {std::string(63, 'a') + " ", "MD5 string contains non-hex symbol:   (32)\n"},
    };
    for (const auto& b : bad) {
        // Filling the digest with 0xff bytes before each row makes a partial write visible: after
        // the failure it must still print as 32 times "f".
        md5FromHex(d, "ffffffffffffffffffffffffffffffff");
        testing::internal::CaptureStderr();
        try {
            md5FromHex(d, b.text.c_str());
            // ADD_FAILURE lets the loop go on, where FAIL would leave the test with the capture
            // still open.
            ADD_FAILURE() << b.text;
        } catch (error& e) {
            EXPECT_EQ(e.message(), b.message);
            EXPECT_EQ(e.eclass, error::C_INTERNAL);
        }
        // The text is not needed, but the capture must end here, as googletest allows only one on
        // a stream at a time and the next row starts another.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(md5ToHex(d), std::string(32, 'f')) << "digest left alone on failure";
    }
}

TEST(Md5, FileDigestsMatchTheRfcSuiteAndMd5sum) {
    // RFC 1321, appendix A.5.
    struct Case { std::string input; const char* digest; } suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : suite) {
        pmtest::spit("/tmp/md5_case", c.input);
        EXPECT_EQ(md5_file(std::string("/tmp/md5_case")), c.digest) << c.input;
        // Room for 32 hex digits and the terminating null. The form with a buffer returns that
        // same buffer, which the next line checks by address.
        char buf[33];
        EXPECT_EQ(md5_file("/tmp/md5_case", buf), buf);
        EXPECT_STREQ(buf, c.digest);
    }
    // Across the 8192-byte block edges, checked against md5sum.
    std::string big;
    // The multiplier is odd, so the low byte runs through all 256 values, zeros included, before
    // it repeats. The full length is 24593 bytes, three blocks and 17 more.
    for (int i = 0; i < 3 * 8192 + 17; ++i) big += static_cast<char>((i * 7919) & 0xff);
    for (std::size_t len : {std::size_t(8191), std::size_t(8192), std::size_t(8193), big.size()}) {
        pmtest::spit("/tmp/md5_big", big.substr(0, len));
        // md5sum prints the digest first and the file name after it, so the first 32 characters
        // are kept. The test needs that command on the machine.
        std::string expected = pmtest::run("md5sum /tmp/md5_big").substr(0, 32);
        EXPECT_EQ(md5_file(std::string("/tmp/md5_big")), expected) << len;
    }
    // With a null buffer the function allocates the result itself, and the caller has to release
    // it with free.
    char* allocated = md5_file("/tmp/md5_big", nullptr);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(std::strlen(allocated), 32u);
    std::free(allocated);
    // Missing and unreadable files.
    EXPECT_EQ(md5_file("/tmp/no/such/file", nullptr), nullptr);
    // The string form answers a missing file with an empty string, where the pointer form returns
    // null.
    EXPECT_EQ(md5_file(std::string("/tmp/no/such/file")), "");
    // A read error ends the input; the caller finds the reason in errno.
    errno = 0;
    char buf[33];
    // A directory can be opened for reading on Linux but not read, so the result is the digest of
    // no bytes, the same as in the first row of the suite. Only errno tells this case from an
    // empty file.
    EXPECT_STREQ(md5_file("/tmp", buf), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(errno, EISDIR);
}

// A clone takes over the master and, for a named dependency, the name, relation and version, but
// starts without resolvers. Each original is destroyed before its clone is read again, to show
// that the clone does not lean on it.
TEST(Dependency, ClonesAreIndependent) {
    Package master("foo", std::string("1.0"));
    auto provide = logical("foo = 1.0", &master);
    DependencyPtr original = logical("foo >= 1:1.0-2", &master);
    original->addResolver(provide);
    DependencyPtr copy = original->clone();
    EXPECT_EQ(copy->getMaster(), &master);
    EXPECT_EQ(copy->resolversCount(), 0u);
    EXPECT_TRUE(copy->equals(original));
    original.reset();  // the copy keeps its own version
    EXPECT_EQ(copy->toString(), "foo >= 1:1.0-2");
    DependencyPtr second = copy->clone();
    copy.reset();
    EXPECT_EQ(second->toString(), "foo >= 1:1.0-2");
    EXPECT_EQ(logical("foo")->clone()->toString(), "foo");

    auto file = std::make_shared<DependencyFile>("/usr/bin/foo", 0100755, std::string(32, 'b'), &master);
    DependencyPtr fileCopy = file->clone();
    auto* fc = static_cast<DependencyFile*>(fileCopy.get());
    // A file's clone keeps path and master but neither mode nor digest: it reports 12345 instead
    // of the original 0100755. It still matches the original, because files are compared by path
    // alone.
    EXPECT_EQ(fc->getMode(), 12345);
    EXPECT_EQ(fc->getMd5(), nullptr);
    EXPECT_STREQ(fc->getLink(), "");
    EXPECT_TRUE(fc->matches(file));
    EXPECT_EQ(fc->getMaster(), &master);
    file.reset();
    EXPECT_EQ(fileCopy->getName(), "/usr/bin/foo");
}

// Resolvers are kept in the order added and are not owned: once the last outside holder is gone,
// the entry still counts but reads as null. An index past the end also gives null, so null alone
// does not tell the two apart.
TEST(Dependency, Resolvers) {
    auto req = logical("foo >= 1");
    auto p1 = logical("foo = 1");
    auto p2 = logical("foo = 2");
    req->addResolver(p1);
    req->addResolver(p2);
    EXPECT_EQ(req->getResolver(0), p1);
    EXPECT_EQ(req->getResolver(1), p2);
    EXPECT_EQ(req->getResolver(7), DependencyPtr());
    {
        auto gone = logical("foo = 3");
        req->addResolver(gone);
    }
    EXPECT_EQ(req->resolversCount(), 3u);
    EXPECT_EQ(req->getResolver(2), DependencyPtr());  // no longer exists
    // Removal shifts later entries down, so the second resolver moves from index 1 to 0. Removing
    // index 9 afterwards changes nothing and leaves two entries, one of them already expired.
    req->removeResolver(0);
    EXPECT_EQ(req->getResolver(0), p2);
    req->removeResolver(9);
    EXPECT_EQ(req->resolversCount(), 2u);
    req->clearResolvers();
    EXPECT_EQ(req->resolversCount(), 0u);
}

TEST(Dependency, DummyMasterAndMatchesPackage) {
    // The temporary dependency dies at the end of this statement while its master is used further
    // on, so the dummy package has to outlive the dependencies that point to it. Both kinds of
    // dependency share this one object.
    const Package* dummy = logical("x")->getMaster();
    ASSERT_NE(dummy, nullptr);
    EXPECT_STREQ(dummy->getName(), "dummy_masterpackage_for_dependency");
    EXPECT_EQ(dummy->getVersion().toString(), "1.2.3");
    EXPECT_EQ(dummy->getTypeLetter(), 'd');
    EXPECT_EQ(std::make_shared<DependencyFile>("/x", 0, "")->getMaster(), dummy);

    Package p("foo", std::string("2:1.5-3"));
    p.addProvide("libfoo.so.1");
    p.addProvide("/usr/lib/libfoo.so.1");
    EXPECT_TRUE(logical("libfoo.so.1")->matchesPackage(&p));
    EXPECT_TRUE(std::make_shared<DependencyFile>("/usr/lib/libfoo.so.1", 0, "")->matchesPackage(&p));
    // Not listed, but the package's own name and version answer.
    EXPECT_TRUE(logical("foo >= 2:1.0")->matchesPackage(&p));
    // The package has epoch 2, so asking for at least 3:1.0 fails although its version 1.5 is
    // higher than 1.0.
    EXPECT_FALSE(logical("foo >= 3:1.0")->matchesPackage(&p));
    EXPECT_FALSE(logical("bar")->matchesPackage(&p));
}

// A requirement is ignored when its text begins with exactly "rpmlib(": the bracket is needed,
// what follows it does not matter, and a leading blank is not skipped.
TEST(Dependency, IgnoredRequirements) {
    EXPECT_TRUE(isIgnoredRequirement("rpmlib(CompressedFileNames) <= 3.0.4-1"));
    EXPECT_TRUE(isIgnoredRequirement("rpmlib("));
    EXPECT_FALSE(isIgnoredRequirement("rpmlib"));
    EXPECT_FALSE(isIgnoredRequirement(" rpmlib(x)"));
    EXPECT_FALSE(isIgnoredRequirement(""));
}

namespace {
// Inherits the pooled operator new but needs more room than a DependencyFile, which is the request
// the pool must refuse.
struct BiggerFile : DependencyFile {
    using DependencyFile::DependencyFile;
    char extra[64] = {};
};
}  // namespace

TEST(DependencyFile, PooledStorage) {
    const std::size_t taken = DependencyFile::poolTaken();
    const std::size_t released = DependencyFile::poolReleased();
    const std::size_t n = 2 * 16384 + 10;  // three blocks
    std::vector<DependencyPtr> all;
    std::set<const void*> addresses;
    for (std::size_t i = 0; i < n; ++i) {
        std::string path = "/pool/" + std::to_string(i % 100) + "/f" + std::to_string(i);
        all.emplace_back(new DependencyFile(path, 0100644, i % 2 ? std::string(32, 'c') : std::string()));
        addresses.insert(all.back().get());
    }
    // All objects are still alive here, so a slot handed out twice would make the set smaller than
    // n.
    EXPECT_EQ(addresses.size(), n);
    EXPECT_EQ(DependencyFile::poolTaken(), taken + n);
    // Every object keeps its own data.
    for (std::size_t i = 0; i < n; i += 997) {
        // The odd step of 997 alternates between even and odd indexes, so the 33 sampled objects
        // include ones with a digest and ones without.
        EXPECT_EQ(all[i]->getName(), "/pool/" + std::to_string(i % 100) + "/f" + std::to_string(i));
        EXPECT_EQ(static_cast<DependencyFile*>(all[i].get())->getMd5OrLink(),
                  i % 2 ? std::string(32, 'c') : std::string());
    }
    // The vector holds the only references, so clearing it destroys every object and must raise
    // the released count by exactly n.
    all.clear();
    EXPECT_EQ(DependencyFile::poolReleased(), released + n);
    // The pool serves one size only.
    try {
        // The size is refused while storage is being requested, so no object is left behind for
        // the test to delete.
        new BiggerFile("/x", 0, "");
        FAIL();
    } catch (error& e) {
        EXPECT_EQ(e.eclass, error::C_INTERNAL);
        EXPECT_NE(e.message().find(", common/packages/Dependency, line "), std::string::npos);
    }
}

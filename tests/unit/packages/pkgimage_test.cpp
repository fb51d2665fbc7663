// The package image of a records file: the same packages as the text, used
// only for the file as it was, refused when damaged or foreign, and never
// trusted past its checks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sys/time.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/base/error.h"
#include "common/packages/PkgImage.h"
#include "common/packages/Repository.h"
#include "common/packages/Version.h"
#include "common/system/Progress.h"
#include "unit/package_model_support.h"

namespace {

// Two packages of each kind of entry the records know: versioned and plain
// requirements, an ignored rpmlib( one, a file requirement, named and file
// provides (digest, link, neither), conflicts, obsoletes, an epoch, a
// release, the optional fields, rpm's "(none)", a record without a file
// name.
const char kRecords[] =
    "F:pool/main/a/alpha/alpha_1.2-3_amd64.deb\nN:alpha\nE:2\nV:1.2\nL:3\nA:amd64\nf:1700000000\n"
    "B:1690000000\ns:12345\nM:0123456789abcdef0123456789abcdef\n"
    "R:libc6 >= 2.36\nR:beta\nR:rpmlib(PayloadIsXz) <= 5.2-1\nR:/bin/sh\nR:gamma (= 1.0)\nR:odd  <<  7:1.0~rc1\n"
    "P:alpha-api = 4\nP:virtual-alpha\n"
    "P:/usr/bin/alpha\nm:33261\n5:00112233445566778899aabbccddeeff\n"
    "P:/usr/bin/alpha-link\nm:41471\n5:/usr/bin/alpha\n"
    "P:/usr/share/alpha\nm:16877\n5:\n"
    "C:old-alpha < 1.0\nO:alpha-legacy\nX:\n"
    "\n"
    "F:beta-0.9-1.x86_64.rpm\nN:beta\nV:0.9\nL:1\nA:x86_64\nM:(none)\n"
    "R:alpha-api >= 3\nP:beta\nP:/etc/beta.conf\nm:33188\n5:(none)\nX:\n"
    "N:gamma\nV:1.0\nP:gamma = 1.0\nR:libc6\nX:\n"
    "F:pool/main/l/libc6/libc6_2.36-9_amd64.deb\nN:libc6\nV:2.36\nL:9\nA:amd64\nP:libc6 = 2.36-9\nX:\n";

// A private directory, removed with what it holds.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/pkgimage_test_XXXXXX";
        path = ::mkdtemp(tmpl) ? tmpl : "";
    }
    ~TempDir() {
        if (!path.empty()) pmtest::run("rm -rf '" + path + "'");
    }
};

std::string read_file(const std::string& path) { return pmtest::slurp(path); }
void write_file(const std::string& path, const std::string& text) { pmtest::spit(path, text); }

// Everything a caller can ask of the repository read from the file: each
// package's record as it writes it back, its interned names and shared
// versions by address (one process, so the same text gives the same
// address), its file provides, and every relation by package position.
std::string describe(Repository& repo) {
    std::string out;
    auto f = pmtest::memfile("");
    char buf[64];
    for (const Package* p : repo.getPackages()) {
        p->dumpToCache(f.get());
        std::snprintf(buf, sizeof buf, "type %c name %p arch %p\n", p->getTypeLetter(),
                      static_cast<const void*>(p->getName()), static_cast<const void*>(p->getArch()));
        out += buf;
        for (const DependencyPtr& d : p->getRequires()) {
            if (d->isFile()) continue;
            const auto* l = static_cast<const DependencyLogical*>(d.get());
            std::snprintf(buf, sizeof buf, "req %p %d %p\n", static_cast<const void*>(l->getInternedName()),
                          l->getRelation(), static_cast<const void*>(l->getVersion()));
            out += buf;
        }
        std::vector<Package::FileView> views;
        p->fileViews(views);
        for (const auto& v : views) {
            std::snprintf(buf, sizeof buf, "file %p %p %d %p ", static_cast<const void*>(v.dir),
                          static_cast<const void*>(v.base), v.mode, static_cast<const void*>(v.link));
            out += buf;
            out += v.md5 ? std::string(reinterpret_cast<const char*>(v.md5), 16) : "-";
            out += "\n";
        }
    }
    std::rewind(f.get());
    std::string dumped;
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) dumped.append(buf, n);
    repo.resolve();
    std::unordered_map<const Package*, std::size_t> place;
    for (const Package* p : repo.getPackages()) place.emplace(p, place.size());
    typedef Repository::relation_range_t (Repository::*relation_fn)(const Package*);
    const relation_fn relations[] = {&Repository::getRequiredPackages, &Repository::getRequirersOf,
                                      &Repository::getObsoletedBy, &Repository::getConflictsOf,
                                      &Repository::getConflictersOf};
    for (relation_fn rel : relations) {
        for (const Package* p : repo.getPackages()) {
            const auto range = (repo.*rel)(p);
            for (auto it = range.first; it != range.second; ++it)
                out += std::to_string(place[p]) + ">" + std::to_string(place[it->second]) + " ";
        }
        out += "\n";
    }
    for (const auto& u : repo.getUnresolved()) out += "unresolved " + std::to_string(place[u.first]) + "\n";
    return dumped + out;
}

struct Loaded {
    pkgimage::Outcome how;
    std::string model;
};

Loaded load(const std::string& records, const std::string& imageDir) {
    Repository repo;
    Loaded out;
    out.how = repo.addFromCacheFile(records, Package::T_UPDATE, Repository::DUPS_ADD, nullptr, imageDir);
    out.model = describe(repo);
    return out;
}

class PkgImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        records = dir.path + "/index.cache";
        images = dir.path + "/images";
        write_file(records, kRecords);
        textModel = load(records, "").model;
        ASSERT_NE(textModel.find("alpha"), std::string::npos);
    }
    std::string image() const { return pkgimage::imagePath(images, records); }

    TempDir dir;
    std::string records, images, textModel;
};

TEST_F(PkgImageTest, ImageGivesTheModelOfTheText) {
    const Loaded first = load(records, images);
    EXPECT_EQ(first.how, pkgimage::Outcome::WRITTEN);
    EXPECT_EQ(first.model, textModel);
    struct stat st;
    ASSERT_EQ(::stat(image().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const Loaded second = load(records, images);
    EXPECT_EQ(second.how, pkgimage::Outcome::READ);
    EXPECT_EQ(second.model, textModel);
    // Nothing but the image is left in the directory (no temporary files).
    EXPECT_EQ(pmtest::run("ls -A '" + images + "' | wc -l"), "1\n");
}

// A records file that cannot be opened fails the load as the system's
// refusal, naming the file, and leaves no image behind.
TEST_F(PkgImageTest, MissingRecordsFileIsASystemError) {
    const std::string missing = dir.path + "/absent.cache";
    Repository repo;
    std::string text;
    try {
        repo.addFromCacheFile(missing, Package::T_UPDATE, Repository::DUPS_ADD, nullptr, images);
        ADD_FAILURE() << "no error for a missing file";
    } catch (const error& e) {
        EXPECT_EQ(e.eclass, error::C_SYSTEM);
        EXPECT_EQ(e.supp, error::SP_MAYBE);
        text = e.message();
    }
    EXPECT_NE(text.find(missing), std::string::npos) << text;
    EXPECT_EQ(repo.size(), 0u);
    EXPECT_NE(::access(pkgimage::imagePath(images, missing).c_str(), F_OK), 0);
}

TEST_F(PkgImageTest, WritingRemovesWhatKilledWritersLeft) {
    ASSERT_EQ(::mkdir(images.c_str(), 0700), 0);
    const std::string old = images + "/.records-AAAAAA", recent = images + "/.records-BBBBBB";
    write_file(old, "half");
    write_file(recent, "in progress");
    struct timeval hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimes(old.c_str(), hourAgo), 0);
    EXPECT_EQ(load(records, images).how, pkgimage::Outcome::WRITTEN);
    EXPECT_NE(::access(old.c_str(), F_OK), 0);
    EXPECT_EQ(read_file(recent), "in progress");
}

TEST_F(PkgImageTest, DuplicateModesActOnImagePackagesAsOnRecords) {
    Repository text, image;
    text.addFromCacheFile(records, Package::T_SYSTEM, Repository::DUPS_ADD, nullptr, "");
    text.addFromCacheFile(records, Package::T_SYSTEM, Repository::DUPS_KEEP, nullptr, "");
    load(records, images);
    image.addFromCacheFile(records, Package::T_SYSTEM, Repository::DUPS_ADD, nullptr, images);
    EXPECT_EQ(image.addFromCacheFile(records, Package::T_SYSTEM, Repository::DUPS_KEEP, nullptr, images),
              pkgimage::Outcome::READ);
    EXPECT_EQ(image.size(), text.size());
    EXPECT_EQ(describe(image), describe(text));
}

// A cancel after the image was read, before its packages are taken: the
// load ends with the user's interruption (not the text read instead), and
// the repository keeps what it had.
TEST_F(PkgImageTest, CancelWhileImagePackagesAreTakenEndsTheLoad) {
    ASSERT_EQ(load(records, images).how, pkgimage::Outcome::WRITTEN);
    Repository repo;
    repo.addFromCacheFile(records, Package::T_SYSTEM, Repository::DUPS_ADD, nullptr, "");
    const std::size_t before = repo.size();
    struct ResetStop {
        ~ResetStop() { Progress::resetSignal(); }
    } reset;
    Progress::signalReceived(SIGINT);
    std::string stopped;
    try {
        repo.addFromCacheFile(records, Package::T_UPDATE, Repository::DUPS_ADD, nullptr, images);
    } catch (const error& e) {
        stopped = e.message();
    }
    EXPECT_EQ(stopped, "Interrupted by user\n");
    EXPECT_EQ(repo.size(), before);
}

TEST_F(PkgImageTest, ChangedSourceInvalidatesTheImage) {
    ASSERT_EQ(load(records, images).how, pkgimage::Outcome::WRITTEN);
    // Same size, other content: the change time and inode data still tell.
    std::string changed = kRecords;
    changed.replace(changed.find("V:0.9"), 5, "V:0.8");
    write_file(records, changed);
    const Loaded after = load(records, images);
    EXPECT_EQ(after.how, pkgimage::Outcome::WRITTEN);
    EXPECT_NE(after.model.find("V:0.8"), std::string::npos);
    EXPECT_EQ(load(records, images).how, pkgimage::Outcome::READ);
    // Only the times changed: made again all the same.
    ASSERT_EQ(::utimes(records.c_str(), nullptr), 0);
    EXPECT_EQ(load(records, images).how, pkgimage::Outcome::WRITTEN);
    // A file put in its place (another inode) with the very same text.
    write_file(records + ".new", changed);
    ASSERT_EQ(::rename((records + ".new").c_str(), records.c_str()), 0);
    EXPECT_EQ(load(records, images).how, pkgimage::Outcome::WRITTEN);
}

// The header's fields, at their places in the image.
enum : std::size_t {
    kMagicAt = 0, kFormatAt = 8, kIdAt = 24, kInoAt = 96, kPathLengthAt = 144, kStringCountAt = 152,
    kBlobBytesAt = 160, kWordCountAt = 168, kRecordCountAt = 176, kChecksumAt = 184, kHeaderBytes = 192
};

void put64(std::string& bytes, std::size_t at, std::uint64_t v) { std::memcpy(&bytes[at], &v, 8); }

TEST_F(PkgImageTest, DamagedOrForeignImagesAreRefusedAndMadeAgain) {
    ASSERT_EQ(load(records, images).how, pkgimage::Outcome::WRITTEN);
    const std::string good = read_file(image());
    ASSERT_GT(good.size(), kHeaderBytes + 64u);
    struct Case {
        const char* what;
        std::string bytes;
    };
    auto with = [&good](std::size_t at, char c) {
        std::string b = good;
        b[at] = static_cast<char>(b[at] ^ c);
        return b;
    };
    auto resealed = [](std::string b) {
        pkgimage::reseal(b);
        return b;
    };
    const Case cases[] = {
        {"empty", ""},
        {"shorter than a header", good.substr(0, kHeaderBytes - 1)},
        {"truncated", good.substr(0, good.size() / 2)},
        {"one byte longer", good + "x"},
        {"a byte of the body changed", with(good.size() - 3, 0x20)},
        {"another magic", with(kMagicAt, 1)},
        {"another format", resealed(with(kFormatAt, 2))},
        {"another build of the program", resealed(with(kIdAt + 3, 0x40))},
        {"another file", resealed(with(kInoAt, 1))},
        {"the checksum changed", with(kChecksumAt, 1)},
        {"text, not an image", std::string(kRecords)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(image(), c.bytes);
        ASSERT_EQ(::chmod(image().c_str(), 0600), 0);
        const Loaded again = load(records, images);
        EXPECT_EQ(again.how, pkgimage::Outcome::WRITTEN);
        EXPECT_EQ(again.model, textModel);
        EXPECT_EQ(read_file(image()), good);
    }
}

TEST_F(PkgImageTest, HostileImagesNeverCrash) {
    ASSERT_EQ(load(records, images).how, pkgimage::Outcome::WRITTEN);
    const std::string good = read_file(image());
    pkgimage::SourceId id;
    {
        FILE* f = std::fopen(records.c_str(), "r");
        ASSERT_TRUE(f);
        ASSERT_TRUE(pkgimage::sourceId(fileno(f), id));
        std::fclose(f);
    }
    std::vector<Package*> out;
    std::string why;
    ASSERT_TRUE(pkgimage::decode(good, records, id, out, &why)) << why;
    ASSERT_EQ(out.size(), 4u);
    for (Package* p : out) delete p;
    // Counts out of range, each resealed so that only the other checks
    // stand in the way.
    const std::uint64_t huge[] = {0, 1, 0xffffffffULL, 0x7fffffffffffffffULL, ~0ULL};
    const std::size_t counts[] = {kPathLengthAt, kStringCountAt, kBlobBytesAt, kWordCountAt, kRecordCountAt};
    int refused = 0, taken = 0;
    for (std::size_t at : counts) {
        for (std::uint64_t v : huge) {
            std::string b = good;
            put64(b, at, v);
            pkgimage::reseal(b);
            std::vector<Package*> made;
            (pkgimage::decode(b, records, id, made, &why) ? taken : refused)++;
            for (Package* p : made) delete p;
        }
    }
    EXPECT_GT(refused, 0);
    // Every word after the header set to values that point out of range,
    // at every place, resealed: refused, or packages that can be used.
    const std::uint32_t values[] = {0xffffffffu, 0x7fffffffu, 0x10000u, 6u, 5u, 0u, 1u};
    for (std::size_t at = kHeaderBytes; at + 4 <= good.size(); at += 4) {
        for (std::uint32_t v : values) {
            std::string b = good;
            std::memcpy(&b[at], &v, 4);
            pkgimage::reseal(b);
            std::vector<Package*> made;
            if (!pkgimage::decode(b, records, id, made, &why)) {
                EXPECT_TRUE(made.empty());
                ++refused;
                continue;
            }
            ++taken;
            Repository repo;
            for (Package* p : made) repo.addPackage(p, nullptr);
            describe(repo);
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(taken, 0);  // some words (a mode, a digest) may hold anything
}

TEST_F(PkgImageTest, ImagesOnlyInADirectoryOfTheUserAlone) {
    // Writable by others: neither read nor written.
    ASSERT_EQ(::mkdir(images.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(images.c_str(), 0777), 0);
    EXPECT_EQ(load(records, images).how, pkgimage::Outcome::TEXT);
    EXPECT_NE(::access(image().c_str(), F_OK), 0);
    ASSERT_EQ(::chmod(images.c_str(), 0700), 0);
    // A link in the image's place is not followed: its target is left
    // alone, and the image replaces the link.
    const std::string target = dir.path + "/target";
    write_file(target, "mine");
    ASSERT_EQ(::symlink(target.c_str(), image().c_str()), 0);
    EXPECT_EQ(load(records, images).how, pkgimage::Outcome::WRITTEN);
    EXPECT_EQ(read_file(target), "mine");
    struct stat st;
    ASSERT_EQ(::lstat(image().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // An image that others may write is not read.
    ASSERT_EQ(::chmod(image().c_str(), 0666), 0);
    EXPECT_EQ(load(records, images).how, pkgimage::Outcome::WRITTEN);
    EXPECT_EQ(load(records, images).how, pkgimage::Outcome::READ);
}

}  // namespace

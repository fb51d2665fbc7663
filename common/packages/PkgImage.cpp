// The binary image of a file of package cache records (see PkgImage.h).
//
// Layout, in the byte order and word sizes of the program that wrote it
// (an image is never read by another build):
//
//   Header (fixed size, below)
//   the source path (pathLength bytes), padded to 8
//   string offsets: u32 x (stringCount + 1), offsets[0] = 0, rising, the
//     last = blobBytes; string i is blob[offsets[i], offsets[i+1]) with its
//     terminating NUL
//   the blob, padded to 4
//   the records: u32 x wordCount, per record
//     name version file arch mask [time] [buildTime] [size] [md5] count
//     entries...
//   where the mask's bits 0 to 3 say which of the four optional texts
//   follow and each entry is one of
//     E_REQUIRE / E_PROVIDE  name relation version (kNone: no version)
//     E_REQUIRE_TEXT / E_CONFLICT / E_OBSOLETE  text
//     E_FILE  dir base mode kind [md5: 4 words | link]
//
// The checksum covers everything after the header.
#include "common/packages/PkgImage.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <type_traits>
#include <unordered_map>

#include "common/base/HugeHeap.h"
#include "common/base/Regexp.h"
#include "common/packages/Dependency.h"
#include "common/packages/Version.h"
#include "common/system/Progress.h"

namespace pkgimage {

namespace {

// The first eight bytes of an image, with no terminating NUL. The array is compared and copied by
// its own size, so its length must stay equal to that of Header::magic.
const char kMagic[8] = {'C', 'D', 'R', 'L', 'P', 'K', 'I', 'M'};
const std::uint64_t kFormat = 1;
// Stands in the version word of a dependency that has no version. No string index can be mistaken
// for it, because Tables::str() refuses new strings before the indices get that high.
const std::uint32_t kNone = 0xffffffffu;

// These tags are stored in images and read back by Decoder::entry(), so renumbering one changes
// the meaning of images already on disk unless kFormat changes with it.
enum : std::uint32_t { E_REQUIRE = 0, E_REQUIRE_TEXT = 1, E_PROVIDE = 2, E_CONFLICT = 3, E_OBSOLETE = 4, E_FILE = 5 };
enum : std::uint32_t { F_NONE = 0, F_MD5 = 1, F_LINK = 2 };
// Bit i of the mask belongs to element i of the optional arrays in Writer::package() and
// Decoder::record(), so both arrays must keep the order time, buildTime, size, md5. A record with
// only a time and an md5 has the mask 1 + 8 = 9.
enum : std::uint32_t { M_TIME = 1, M_BUILD_TIME = 2, M_SIZE = 4, M_MD5 = 8, M_ALL = 15 };

// Written and read as raw bytes with memcpy, so the order and width of the fields are part of the
// format. The header itself is not covered by the checksum; decode() compares the identity fields
// one by one and tests the lengths through layout_of().
struct Header {
    char magic[8];
    std::uint64_t format;
    std::uint64_t idLength;
    // Holds at most 64 bytes of programId(), the rest zero. decode() compares all 64 bytes, which
    // works only because both sides clear the unused tail.
    unsigned char id[64];
    std::uint64_t dev, ino, size;
    std::int64_t mtimeSec, mtimeNsec, ctimeSec, ctimeNsec;
    std::uint64_t pathLength, stringCount, blobBytes, wordCount, recordCount;
    std::uint64_t checksum;
};
static_assert(std::is_trivially_copyable<Header>::value, "the header is copied as bytes");

// The smallest multiple of `to` that is not below n: with `to` 8, 13 becomes 20 / 8 * 8 = 16,
// while 16 and 0 stay as they are.
std::uint64_t round_up(std::uint64_t n, std::uint64_t to) { return (n + to - 1) / to * to; }

// Takes eight bytes at a time and then the remaining 0 to 7 singly. The length is mixed into the
// starting value, so bodies that differ only in length start from different states. The words are
// loaded in native order, which suits an image that only the same build reads.
std::uint64_t checksum(const unsigned char* p, std::size_t n) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ n;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdULL;
        h ^= h >> 32;
    }
    for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
    return h ^ (h >> 29);
}

// Where the parts of an image of that header start; false when the sizes
// do not add up to `total` bytes (no arithmetic can overflow: every count
// is checked against the total first).
struct Layout {
    std::uint64_t path, offsets, blob, words;
};
// Each part starts where the padded one before it ends. With a header of 192 bytes, a path of 13,
// 2 strings, a blob of 6 and 10 words, the parts start at 192, 208, 220 and 228, and the total
// must be exactly 268. `at` is left untouched when the first test fails.
bool layout_of(const Header& h, std::uint64_t total, Layout& at) {
    // recordCount takes no part in the sum below and is only bounded here; Decoder::check() later
    // proves that the words hold exactly that many records.
    if (h.pathLength > total || h.stringCount > total || h.blobBytes > total || h.wordCount > total ||
        h.recordCount > total)
        return false;
    at.path = sizeof(Header);
    at.offsets = at.path + round_up(h.pathLength, 8);
    at.blob = at.offsets + 4 * (h.stringCount + 1);
    at.words = at.blob + round_up(h.blobBytes, 4);
    return at.words + 4 * h.wordCount == total;
}

// Fills the fields that say who made the image and from what. Writer::bytes() uses it to write
// them and decode() to build the values it expects, so a field added here also needs a comparison
// in decode(). The counts and the checksum are left to the caller.
void set_identity(Header& h, const std::string& sourcePath, const SourceId& id) {
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.format = kFormat;
    const std::string& program = programId();
    h.idLength = program.size();
    std::memset(h.id, 0, sizeof h.id);
    // Fits because program_identity() never returns more than 64 bytes.
    std::memcpy(h.id, program.data(), program.size());
    h.dev = id.dev;
    h.ino = id.ino;
    h.size = id.size;
    h.mtimeSec = id.mtimeSec;
    h.mtimeNsec = id.mtimeNsec;
    h.ctimeSec = id.ctimeSec;
    h.ctimeNsec = id.ctimeNsec;
    h.pathLength = sourcePath.size();
}

// Callback for dl_iterate_phdr: puts the raw bytes of the GNU build id into the string behind
// `data`, or leaves it empty when no note holds one. Both returns are nonzero, which ends the
// iteration after the first object, so a library's build id is never taken.
int build_id_note(struct dl_phdr_info* info, std::size_t, void* data) {
    // The first object listed is the program itself.
    std::string& out = *static_cast<std::string*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) continue;
        // p_vaddr is relative to the load address, which is nonzero for a position-independent
        // program, so dlpi_addr must be added.
        const char* p = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
        const char* end = p + ph.p_memsz;
        while (p + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
            const char* name = p + sizeof(ElfW(Nhdr));
            // Name and descriptor are each padded to 4 bytes, while the sizes in the note header
            // are without padding. The step to the next note needs the same rounding, or the walk
            // would lose its place.
            const char* desc = name + round_up(note->n_namesz, 4);
            // A note that claims to run past its segment ends the walk of that segment only; the
            // following segments are still searched.
            if (desc + note->n_descsz > end) break;
            // The name size of 4 counts the NUL after the three letters, and memcmp compares that
            // NUL too.
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                out.assign(desc, note->n_descsz);
                return 1;
            }
            p = desc + round_up(note->n_descsz, 4);
        }
    }
    return 1;
}

// Returns at most 64 bytes, the room in Header::id. A build id may have up to 48 bytes, which
// makes 57 with the 9 of the prefix; a longer one is not cut but gives way to the fallback, as
// does a missing one.
std::string program_identity() {
    std::string id;
    dl_iterate_phdr(build_id_note, &id);
    if (!id.empty() && id.size() <= 48) return "build-id:" + id;
    // Without a build id: this file's build and the program file as it is.
    std::string fallback = "built " __DATE__ " " __TIME__;
    struct stat st;
    // If the program file cannot be examined, the compile date and time alone remain as the
    // identity.
    if (::stat("/proc/self/exe", &st) == 0) {
        char buf[96];
        std::snprintf(buf, sizeof buf, " %llu:%llu:%lld:%lld.%ld", static_cast<unsigned long long>(st.st_ino),
                      static_cast<unsigned long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                      static_cast<long long>(st.st_ctim.tv_sec), st.st_mtim.tv_nsec);
        fallback += buf;
    }
    return fallback.substr(0, 64);
}

bool fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}

// Must be called before any cleanup, since close() or unlink() may change the errno it reports. It
// returns false, as fail() does, so that callers can return its result directly.
bool fail_errno(std::string* why, const std::string& what) {
    if (why) *why = what + ": " + std::strerror(errno);
    return false;
}

}  // namespace

// Asks the open descriptor and not a path, so the identity is that of the file actually being
// read, even if its name has since come to mean another file.
bool sourceId(int fd, SourceId& id) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.mtimeSec = st.st_mtim.tv_sec;
    id.mtimeNsec = st.st_mtim.tv_nsec;
    id.ctimeSec = st.st_ctim.tv_sec;
    id.ctimeNsec = st.st_ctim.tv_nsec;
    return true;
}

// Worked out on the first call and kept for the life of the process, so every image written or
// read in one run is held to the same identity.
const std::string& programId() {
    static const std::string id = program_identity();
    return id;
}

// The name is a hash of the path's bytes, printed as 16 hex digits, so slashes in the source path
// do no harm. Two paths with the same hash would share one file name; the path stored in the image
// tells them apart, and decode() refuses the wrong one.
std::string imagePath(const std::string& dir, const std::string& sourcePath) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : sourcePath) h = (h ^ c) * 1099511628211ULL;
    char name[48];
    std::snprintf(name, sizeof name, "records-%016llx.img", static_cast<unsigned long long>(h));
    return dir + "/" + name;
}

bool usableDirectory(const std::string& dir, std::string* why) {
    if (dir.empty()) return fail(why, "no image directory");
    // Makes only the last component; a missing parent is an error. A directory that already exists
    // is accepted here and judged by the tests below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail_errno(why, "cannot make " + dir);
    struct stat st;
    // lstat does not follow a symbolic link in the last component, so a link to a directory fails
    // the directory test.
    if (::lstat(dir.c_str(), &st) != 0) return fail_errno(why, "cannot examine " + dir);
    if (!S_ISDIR(st.st_mode)) return fail(why, "the image directory is not a directory");
    if (st.st_uid != ::geteuid()) return fail(why, "the image directory belongs to another user");
    // 022 are the write bits of group and others: 0755 passes, 0775 does not.
    if (st.st_mode & 022) return fail(why, "the image directory is writable by others");
    return true;
}

// ---------------------------------------------------------------- Writer

struct Writer::Tables {
    std::unordered_map<std::string, std::uint32_t> index;
    std::vector<std::uint32_t> offsets{0};
    std::string blob;
    std::vector<std::uint32_t> words;
    // An index and not a pointer, because `words` may move in memory as it grows.
    std::size_t countAt = 0;  // the current record's entry count
    std::uint64_t records = 0;
    bool open = false;  // within a record
    bool broken = false;

    // Returns the index of a text, adding the text only when it is new. "foo" and then "1" make
    // the blob foo NUL 1 NUL, the offsets 0, 4, 6 and the indices 0 and 1; a second "foo" gives 0
    // again. Even an empty text takes its NUL byte, so the offsets strictly rise, as decode()
    // demands.
    std::uint32_t str(const std::string& s) {
        auto found = index.find(s);
        if (found != index.end()) return found->second;
        // Keeps the indices below kNone and each offset within 32 bits. The 0 returned on failure
        // is only a filler, since `broken` keeps the image from being committed.
        if (offsets.size() >= kNone - 1 || blob.size() + s.size() + 1 >= UINT32_MAX) {
            broken = true;
            return 0;
        }
        const std::uint32_t i = static_cast<std::uint32_t>(offsets.size() - 1);
        blob.append(s);
        blob.push_back('\0');
        offsets.push_back(static_cast<std::uint32_t>(blob.size()));
        index.emplace(s, i);
        return i;
    }
    // Appends the words of one whole entry and counts it in the current record. The arguments are
    // worked out before the call, so texts may enter the string table even when the entry is
    // refused; such a writer is broken anyway.
    void entry(std::initializer_list<std::uint32_t> ws) {
        if (!open) {
            broken = true;
            return;
        }
        words.insert(words.end(), ws);
        ++words[countAt];
    }
};

Writer::Writer() : t_(new Tables) {}
Writer::~Writer() { delete t_; }

// Starts a record, to be followed by its dependencies and files and then end(). A null optional
// text is left out and its mask bit stays clear, while an empty one is stored, so the two remain
// distinct when read.
void Writer::package(const std::string& name, const std::string& version, const std::string& file,
                     const std::string& arch, const std::string* time, const std::string* buildTime,
                     const std::string* size, const std::string* md5) {
    Tables& t = *t_;
    // A record begun before the last one ended would leave that one without its end, so the whole
    // image is given up.
    if (t.open) t.broken = true;
    t.words.insert(t.words.end(), {t.str(name), t.str(version), t.str(file), t.str(arch)});
    const std::string* optional[] = {time, buildTime, size, md5};
    std::uint32_t mask = 0;
    for (int i = 0; i < 4; ++i)
        if (optional[i]) mask |= 1u << i;
    t.words.push_back(mask);
    for (const std::string* text : optional)
        if (text) t.words.push_back(t.str(*text));
    // The count is written as 0 and raised by each entry() call, because the number of entries is
    // not known yet. With a time and an md5 it is the eighth word of the record: four texts, the
    // mask and two optional texts come before it.
    t.countAt = t.words.size();
    t.words.push_back(0);
    t.open = true;
}

// Splits the text once, at writing, so that the reader gets name, relation and version without
// parsing. Conflicts, obsoletes and requirements on paths keep their text whole.
void Writer::dependency(kind_t kind, const std::string& text) {
    Tables& t = *t_;
    // The decoder refuses an entry with an empty text, so one is caught here instead of making an
    // image that can never be read. The test also has to precede the look at text[0].
    if (text.empty()) {
        t.broken = true;
        return;
    }
    if (kind == CONFLICT || kind == OBSOLETE) {
        t.entry({kind == CONFLICT ? E_CONFLICT : E_OBSOLETE, t.str(text)});
        return;
    }
    // A requirement on a path is a file dependency, made from its text.
    if (kind == REQUIRE && text[0] == '/') {
        t.entry({E_REQUIRE_TEXT, t.str(text)});
        return;
    }
    const std::uint32_t tag = kind == REQUIRE ? E_REQUIRE : E_PROVIDE;
    DependencyLogical::Parts parts;
    if (!DependencyLogical::splitText(text, parts)) {
        // A text that does not split becomes a bare name. REL_NONE and kNone go together: the
        // decoder refuses either without the other.
        t.entry({tag, t.str(text), DependencyLogical::REL_NONE, kNone});
        return;
    }
    t.entry({tag, t.str(text.substr(0, parts.nameLength)), static_cast<std::uint32_t>(parts.relation),
             t.str(text.substr(parts.versionAt))});
}

void Writer::fileProvide(const Package::FileView& file) {
    Tables& t = *t_;
    const std::uint32_t dir = t.str(file.dir), base = t.str(file.base);
    const std::uint32_t mode = static_cast<std::uint32_t>(file.mode);
    // A digest takes precedence over a link, so a file that has both is stored without its link.
    // The 16 bytes are copied into four words unchanged, which lets the decoder point straight at
    // them.
    if (file.md5) {
        std::uint32_t d[4];
        std::memcpy(d, file.md5, sizeof d);
        t.entry({E_FILE, dir, base, mode, F_MD5, d[0], d[1], d[2], d[3]});
    } else if (file.link && *file.link) {
        t.entry({E_FILE, dir, base, mode, F_LINK, t.str(file.link)});
    } else {
        t.entry({E_FILE, dir, base, mode, F_NONE});
    }
}

void Writer::end() {
    Tables& t = *t_;
    if (!t.open) t.broken = true;
    t.open = false;
    ++t.records;
}

// Does not look at `broken` or `open`; commit() does that before it calls this. The result depends
// only on the records told, the source and the program.
std::string Writer::bytes(const std::string& sourcePath, const SourceId& id) const {
    const Tables& t = *t_;
    Header h;
    std::memset(&h, 0, sizeof h);
    set_identity(h, sourcePath, id);
    h.stringCount = t.offsets.size() - 1;
    h.blobBytes = t.blob.size();
    h.wordCount = t.words.size();
    h.recordCount = t.records;
    Layout at;
    std::string out;
    // resize() fills with zeros, so the padding after the path and the blob has a fixed value,
    // which matters because the checksum covers it. The size is summed just as layout_of() sums
    // it, so the call below only has to supply the offsets.
    out.resize(sizeof(Header) + round_up(sourcePath.size(), 8) + 4 * t.offsets.size() + round_up(t.blob.size(), 4) +
               4 * t.words.size());
    layout_of(h, out.size(), at);
    char* base = &out[0];
    std::memcpy(base + at.path, sourcePath.data(), sourcePath.size());
    std::memcpy(base + at.offsets, t.offsets.data(), 4 * t.offsets.size());
    std::memcpy(base + at.blob, t.blob.data(), t.blob.size());
    std::memcpy(base + at.words, t.words.data(), 4 * t.words.size());
    // The header has to be in place before reseal(), which reads it back from the bytes, sets the
    // checksum and stores it again. The body must be complete by then too.
    std::memcpy(base, &h, sizeof h);
    reseal(out);
    return out;
}

namespace {

const char kTempPrefix[] = ".records-";

// Temporary files of writers that were killed half-way: of this user,
// older than any write takes, so that another run's write in progress is
// left alone.
void remove_stale_temporaries(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    const int fd = ::dirfd(d);
    const time_t now = ::time(nullptr);
    while (const struct dirent* e = ::readdir(d)) {
        // The size less one leaves out the NUL, so this compares a prefix and not the whole name.
        // Finished images start without the dot and are never matched.
        if (std::strncmp(e->d_name, kTempPrefix, sizeof kTempPrefix - 1) != 0) continue;
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Only regular files of this user whose last change is at least 600 seconds old go on to
        // be removed. A modification time in the future gives a negative age and is kept.
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || now - st.st_mtime < 600) continue;
        ::unlinkat(fd, e->d_name, 0);
    }
    ::closedir(d);
}

}  // namespace

bool Writer::commit(const std::string& imageFile, const std::string& sourcePath, const SourceId& id,
                    std::string* why) const {
    // A record without its end() is refused as well, since its entries may be incomplete. Nothing
    // on disk has been touched at this point.
    if (t_->broken || t_->open) return fail(why, "the records did not come whole");
    const std::string data = bytes(sourcePath, id);
    const std::size_t slash = imageFile.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : imageFile.substr(0, slash);
    remove_stale_temporaries(dir);
    // The temporary file lies in the image's own directory because rename() works only within one
    // file system. There it replaces an old image in one step, so a reader finds either the old
    // image or the new one, never half of one.
    std::string tmp = dir + "/" + kTempPrefix + "XXXXXX";
    // mkostemp replaces the X's within `tmp` itself, so from here on `tmp` holds the real name
    // that the cleanup and the rename need.
    const int fd = ::mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0) return fail_errno(why, "cannot make a temporary file in " + dir);
    std::size_t done = 0;
    // write() may take only part of the data, so `done` advances by what was taken; a call
    // interrupted by a signal is simply repeated.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail_errno(why, "cannot write " + tmp);
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, 0600) != 0 || ::close(fd) != 0) {
        fail_errno(why, "cannot finish " + tmp);
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), imageFile.c_str()) != 0) {
        fail_errno(why, "cannot rename " + tmp + " to " + imageFile);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- reading

namespace {

// Reads words from the record stream; any read past the end marks it bad.
struct Words {
    const unsigned char* at;
    std::uint64_t count;
    std::uint64_t next = 0;
    bool bad = false;
    // Copies with memcpy, so the stream needs no particular alignment in memory.
    std::uint32_t take() {
        if (next >= count) {
            bad = true;
            return 0;
        }
        std::uint32_t w;
        std::memcpy(&w, at + 4 * next++, 4);
        return w;
    }
};

// One pass over the records: with build false it only checks that every
// word is where it should be and every index in range; with build true
// (after a check) it makes the packages.
class Decoder {
public:
    Decoder(const unsigned char* offsets, const char* blob, std::uint64_t strings, const unsigned char* words,
            std::uint64_t wordCount)
        : offsets_(offsets), blob_(blob), strings_(strings), words_{words, wordCount} {}

    bool check(std::uint64_t records) {
        for (std::uint64_t r = 0; r < records; ++r)
            if (!record(false)) return false;
        // Words left over after the last record are an error too: the count of records and the
        // count of words must agree exactly.
        return !words_.bad && words_.next == words_.count;
    }
    void build(std::uint64_t records, std::vector<Package*>& out) {
        // One slot per string, null until the text is first needed. A name used by a thousand
        // dependencies is interned once and then found by its index.
        interned_.assign(strings_, nullptr);
        versions_.assign(strings_, nullptr);
        for (std::uint64_t r = 0; r < records; ++r) {
            if (r % 256 == 0) hugeheap::advise();
            // The result is not looked at, because check() has already accepted the same words;
            // build() must not be called without it.
            record(true);
            out.push_back(Package::createFromImage(rec_));
        }
    }

private:
    bool index(std::uint32_t i) const { return i < strings_; }
    // Does no checking: the caller must have passed i through index(), and decode() must have
    // proved the offsets and the closing NULs.
    const char* text(std::uint32_t i) const {
        std::uint32_t off;
        std::memcpy(&off, offsets_ + 4 * static_cast<std::uint64_t>(i), 4);
        return blob_ + off;
    }
    const char* interned(std::uint32_t i) {
        if (!interned_[i]) interned_[i] = StringPool::intern(text(i));
        return interned_[i];
    }
    const Version* version(std::uint32_t i) {
        if (!versions_[i]) {
            const char* t = text(i);
            versions_[i] = Version::shared(t, std::strlen(t));
        }
        return versions_[i];
    }

    // Reads one record in the order in which Writer::package() laid it down. When building, it
    // fills rec_, whose texts point into the image's blob and so are good only while the image's
    // bytes are.
    bool record(bool build) {
        std::uint32_t fields[4];
        for (std::uint32_t& f : fields) {
            f = words_.take();
            if (!index(f)) return false;
        }
        const std::uint32_t mask = words_.take();
        // A mask with an unknown bit would mean words this code cannot place, so the record is
        // refused.
        if (mask & ~M_ALL) return false;
        const char* optional[4] = {nullptr, nullptr, nullptr, nullptr};
        for (int i = 0; i < 4; ++i) {
            if (!(mask & (1u << i))) continue;
            const std::uint32_t s = words_.take();
            if (!index(s)) return false;
            if (build) optional[i] = text(s);
        }
        const std::uint32_t count = words_.take();
        // Every entry takes at least two words.
        if (words_.bad || count > (words_.count - words_.next) / 2) return false;
        if (build) {
            rec_.name = text(fields[0]);
            rec_.version = text(fields[1]);
            rec_.file = text(fields[2]);
            rec_.arch = text(fields[3]);
            rec_.time = optional[0];
            rec_.buildTime = optional[1];
            rec_.size = optional[2];
            rec_.md5 = optional[3];
            // rec_ is used again for every record, so the entries of the last one must go first.
            rec_.entries.clear();
        }
        for (std::uint32_t e = 0; e < count; ++e)
            if (!entry(build)) return false;
        // While checking, entry() may return true after running past the end, having read zeros;
        // this is where such a record is caught.
        return !words_.bad;
    }

    bool entry(bool build) {
        // Value-initialised, so the members a case does not set are null, zero or false; a text
        // entry, for instance, keeps `logical` false.
        Package::ImageEntry e{};
        const std::uint32_t tag = words_.take();
        switch (tag) {
            case E_REQUIRE:
            case E_PROVIDE: {
                const std::uint32_t name = words_.take(), relation = words_.take(), ver = words_.take();
                if (!index(name) || relation > DependencyLogical::REL_GT) return false;
                // Both sides must agree: no relation means no version and a relation means there
                // is one. A relation with kNone, or REL_NONE with a string index, is refused.
                if ((relation == DependencyLogical::REL_NONE) != (ver == kNone)) return false;
                if (ver != kNone && !index(ver)) return false;
                // Tested only after index(name) has passed, since text() would otherwise read
                // outside the offset table.
                if (!*text(name)) return false;
                if (!build) return true;
                e.kind = tag == E_REQUIRE ? Package::CacheRecordSink::REQUIRE : Package::CacheRecordSink::PROVIDE;
                e.logical = true;
                e.relation = static_cast<int>(relation);
                e.text = interned(name);
                e.version = ver == kNone ? nullptr : version(ver);
                break;
            }
            case E_REQUIRE_TEXT:
            case E_CONFLICT:
            case E_OBSOLETE: {
                const std::uint32_t s = words_.take();
                if (!index(s) || !*text(s)) return false;
                if (!build) return true;
                e.kind = tag == E_REQUIRE_TEXT ? Package::CacheRecordSink::REQUIRE
                         : tag == E_CONFLICT   ? Package::CacheRecordSink::CONFLICT
                                               : Package::CacheRecordSink::OBSOLETE;
                e.text = text(s);
                break;
            }
            case E_FILE: {
                const std::uint32_t dir = words_.take(), base = words_.take(), mode = words_.take(),
                                    kind = words_.take();
                if (!index(dir) || !index(base) || kind > F_LINK) return false;
                // The digest is read in place: the image outlives the decoding.
                const unsigned char* md5 = nullptr;
                std::uint32_t link = 0;
                if (kind == F_MD5) {
                    // The pointer is taken before the four take() calls, which step over the
                    // digest and set `bad` if fewer than four words are left. The test of `bad`
                    // below must therefore come before the pointer is used.
                    md5 = words_.at + 4 * words_.next;
                    for (int w = 0; w < 4; ++w) words_.take();
                } else if (kind == F_LINK) {
                    link = words_.take();
                    if (!index(link) || !*text(link)) return false;
                }
                if (words_.bad) return false;
                if (!build) return true;
                e.isFile = true;
                e.kind = Package::CacheRecordSink::PROVIDE;
                static const char* const noLink = StringPool::intern("");
                e.file.dir = interned(dir);
                e.file.base = interned(base);
                e.file.mode = static_cast<int>(mode);
                e.file.link = kind == F_LINK ? interned(link) : noLink;
                e.file.md5 = md5;
                break;
            }
            default:
                return false;
        }
        if (words_.bad) return false;
        rec_.entries.push_back(e);
        return true;
    }

    const unsigned char* offsets_;
    const char* blob_;
    std::uint64_t strings_;
    Words words_;
    std::vector<const char*> interned_;
    std::vector<const Version*> versions_;
    Package::ImageRecord rec_;
};

}  // namespace

bool decode(const std::string& bytes, const std::string& sourcePath, const SourceId& id,
            std::vector<Package*>& out, std::string* why) {
    return decode(bytes.data(), bytes.size(), sourcePath, id, out, why);
}

bool decode(const char* data, std::size_t size, const std::string& sourcePath, const SourceId& id,
            std::vector<Package*>& out, std::string* why) {
    // Nothing may be read from the header before this. The checks then go from cheap to costly,
    // and each relies on those before it: the lengths before the checksum, the checksum before the
    // strings, the strings before the records.
    if (size < sizeof(Header)) return fail(why, "too short for an image");
    Header h;
    std::memcpy(&h, data, sizeof h);
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) return fail(why, "not an image");
    if (h.format != kFormat) return fail(why, "an image of another format");
    Header want;
    // Cleared first so that the tail of `id` is zero, as in the written header.
    std::memset(&want, 0, sizeof want);
    set_identity(want, sourcePath, id);
    if (h.idLength != want.idLength || std::memcmp(h.id, want.id, sizeof h.id) != 0)
        return fail(why, "an image made by another build of the program");
    if (h.dev != want.dev || h.ino != want.ino || h.size != want.size || h.mtimeSec != want.mtimeSec ||
        h.mtimeNsec != want.mtimeNsec || h.ctimeSec != want.ctimeSec || h.ctimeNsec != want.ctimeNsec ||
        h.pathLength != want.pathLength)
        return fail(why, "an image of another file, or of the file before it changed");
    Layout at;
    if (!layout_of(h, size, at)) return fail(why, "the image's lengths do not add up");
    const auto* base = reinterpret_cast<const unsigned char*>(data);
    if (checksum(base + sizeof(Header), size - sizeof(Header)) != h.checksum)
        return fail(why, "the image's checksum does not match");
    // pathLength was found equal to the path's size above, so the comparison stays within the
    // stored path. It comes after the checksum only because layout_of() has to say where the path
    // lies.
    if (std::memcmp(base + at.path, sourcePath.data(), sourcePath.size()) != 0)
        return fail(why, "an image of another file");
    // Every string ends with its NUL within the blob.
    const char* blob = data + at.blob;
    std::uint32_t prev;
    std::memcpy(&prev, base + at.offsets, 4);
    if (prev != 0) return fail(why, "the image's string table is damaged");
    for (std::uint64_t i = 1; i <= h.stringCount; ++i) {
        std::uint32_t off;
        std::memcpy(&off, base + at.offsets + 4 * i, 4);
        // A rising offset is at least 1, so blob[off - 1] is never before the blob, and the second
        // test keeps it from being past the end. With offsets 0, 4, 6 and a blob of 6 bytes, the
        // bytes at 3 and 5 must be NUL.
        if (off <= prev || off > h.blobBytes || blob[off - 1] != '\0') return fail(why, "the image's string table is damaged");
        prev = off;
    }
    // No blob bytes may lie after the last string. With no strings at all, the blob must be empty.
    if (prev != h.blobBytes) return fail(why, "the image's string table is damaged");

    // The whole image is checked before the first package is made, so damaged records are refused
    // without anything to undo.
    Decoder checker(base + at.offsets, blob, h.stringCount, base + at.words, h.wordCount);
    if (!checker.check(h.recordCount)) return fail(why, "the image's records are damaged");
    // `out` may already hold the packages of other files. Those before this index are the caller's
    // and are left alone when building fails.
    const std::size_t before = out.size();
    try {
        Decoder builder(base + at.offsets, blob, h.stringCount, base + at.words, h.wordCount);
        builder.build(h.recordCount, out);
    } catch (...) {
        // A text the model refuses (say, an empty version): nothing of the
        // image is kept.
        for (std::size_t i = before; i < out.size(); ++i) delete out[i];
        out.resize(before);
        // A cancel is no reason to fall back to the text: it ends the run.
        if (Progress::isStopped()) throw;
        return fail(why, "the image holds a record the package model refuses");
    }
    return true;
}

bool read(const std::string& imageFile, const std::string& sourcePath, const SourceId& id,
          std::vector<Package*>& out, std::string* why) {
    // O_NOFOLLOW makes the open fail when the last component of the name is a symbolic link. The
    // tests below use the descriptor, so they are about the very file that is then read.
    const int fd = ::open(imageFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail_errno(why, "no image " + imageFile);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail_errno(why, "cannot examine " + imageFile);
    if (!S_ISREG(st.st_mode)) return fail(why, "the image is not a regular file");
    if (st.st_uid != ::geteuid() || (st.st_mode & 022)) return fail(why, "the image is not the program's own");
    // At least a header and at most 4 GiB. The lower bound also keeps the mapping below from
    // having size zero, which mmap refuses.
    if (st.st_size < static_cast<off_t>(sizeof(Header)) || st.st_size > (off_t(1) << 32))
        return fail(why, "the image's size is out of range");
    // A mapping of its own, on huge pages where the system offers them:
    // read into the heap, it would leave a hole of small pages there for
    // the packages, and a page fault per 4 KiB is what the image saves.
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return fail_errno(why, "no memory to read " + imageFile);
    ::madvise(map, size, MADV_HUGEPAGE);
    // Released when read() returns, after decode() has finished, since the decoder's texts and
    // digests point into this memory.
    struct Unmap {
        void* p;
        std::size_t n;
        ~Unmap() { ::munmap(p, n); }
    } unmap{map, size};
    char* const bytes = static_cast<char*>(map);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail_errno(why, "cannot read " + imageFile);
        // The file was longer when fstat saw it, so it was cut short meanwhile; without this test
        // the loop would never end.
        if (n == 0) return fail(why, "the image ended early");
        done += static_cast<std::size_t>(n);
    }
    return decode(bytes, size, sourcePath, id, out, why);
}

// Changes only the checksum and keeps the rest of the header as it finds it. Writer::bytes() uses
// it as the last step in making an image.
bool reseal(std::string& bytes) {
    if (bytes.size() < sizeof(Header)) return false;
    Header h;
    std::memcpy(&h, bytes.data(), sizeof h);
    h.checksum = checksum(reinterpret_cast<const unsigned char*>(bytes.data()) + sizeof(Header),
                          bytes.size() - sizeof(Header));
    std::memcpy(&bytes[0], &h, sizeof h);
    return true;
}

}  // namespace pkgimage

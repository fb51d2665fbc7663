/*
 * Implements two kinds of package dependency, one on a name with an optional version range and one
 * on a file path, and the tests that pair them with what packages provide. Names, directories and
 * base names are interned, so equal texts share one address and comparisons and hashes use the
 * pointers. matchesPackage() tries a package's provides through the virtual matches(), which
 * refuses the other kind before casting. Resolvers are held weakly. File objects and digests come
 * from block pools whose memory is not reused.
 */
#include "common/packages/Dependency.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "common/base/Log.h"
#include "common/packages/Package.h"
#include "common/base/Regexp.h"
#include "common/base/SlotPool.h"
#include "common/packages/Version.h"
#include "common/base/error.h"
#include "common/base/md5.h"

namespace {

// Fixed-size objects handed out one after the other from blocks of 16,384
// that are never given back. One thread at a time, like the rest of the
// package model.
template <std::size_t Size>
class BlockPool {
public:
    static constexpr std::size_t kBlock = 16384;

    void* take(std::size_t size) {
        // A class derived from the pooled one would inherit its operator new, ask for a larger
        // size and overrun the slot.
        if (size != Size) throw CD_INTERNAL_ERROR();
        if (blocks_.empty() || used_ == kBlock) {
            // Zero-filled, aligned for any object.
            blocks_.push_back(static_cast<unsigned char*>(::operator new(kBlock * kSlot)));
            std::memset(blocks_.back(), 0, kBlock * kSlot);
            used_ = 0;
        }
        ++taken_;
        return blocks_.back() + kSlot * used_++;
    }
    void release() { ++released_; }
    std::size_t taken() const { return taken_; }
    std::size_t released() const { return released_; }

private:
    static constexpr std::size_t kAlign = alignof(std::max_align_t);
    // Rounds the size up to a multiple of the alignment, so that every slot in a block is aligned:
    // 40 bytes with alignment 16 take 48.
    static constexpr std::size_t kSlot = (Size + kAlign - 1) / kAlign * kAlign;

    std::vector<unsigned char*> blocks_;
    std::size_t used_ = 0;
    std::size_t taken_ = 0;
    std::size_t released_ = 0;
};

// The pool is allocated and never destroyed, so dependencies deleted while statics are torn down
// can still reach it.
BlockPool<sizeof(DependencyFile)>& file_pool() {
    static auto* pool = new BlockPool<sizeof(DependencyFile)>();
    return *pool;
}

BlockPool<sizeof(DependencyFile::md5rep_t)>& md5_pool() {
    static auto* pool = new BlockPool<sizeof(DependencyFile::md5rep_t)>();
    return *pool;
}

std::uint64_t rotl_mix(std::uint64_t p, int left, int right) { return (p << left) | (p >> right); }

const char* relation_text(int relation) {
    switch (relation) {
        case DependencyLogical::REL_EQ: return " = ";
        case DependencyLogical::REL_LT: return " < ";
        case DependencyLogical::REL_LE: return " <= ";
        case DependencyLogical::REL_GE: return " >= ";
        case DependencyLogical::REL_GT: return " > ";
        default: return nullptr;
    }
}

bool rel_ge_gt(int r) { return r == DependencyLogical::REL_GT || r == DependencyLogical::REL_GE; }
bool rel_le_lt(int r) { return r == DependencyLogical::REL_LT || r == DependencyLogical::REL_LE; }
bool rel_eq_le_ge(int r) {
    return r == DependencyLogical::REL_EQ || r == DependencyLogical::REL_LE ||
           r == DependencyLogical::REL_GE;
}

}  // namespace

// ------------------------------------------------------------- Dependency

Dependency::Dependency(const Package* master) : Dependency(master, false) {}

// A null master becomes the shared dummy package, so master_ does not start out null.
Dependency::Dependency(const Package* master, bool isFile)
    : master_(master ? master : dummyMaster()), isFile_(isFile) {}

Dependency::~Dependency() = default;

const Package* Dependency::dummyMaster() {
    static const Package* dummy = [] {
        Package* p = new Package("dummy_masterpackage_for_dependency", std::string("1.2.3"));
        p->setType(Package::T_DUMMY);
        return p;
    }();
    return dummy;
}

// An index past the end and a provide that no longer exists both give an empty pointer, so callers
// must test the result.
DependencyPtr Dependency::getResolver(unsigned i) const {
    if (i >= resolvers_.size()) return DependencyPtr();
    return resolvers_[i].lock();
}

void Dependency::addResolver(const DependencyPtr& provide) { resolvers_.emplace_back(provide); }

// Later resolvers move down one index, so a loop that removes while counting up must stay on the
// same index.
void Dependency::removeResolver(unsigned i) {
    if (i < resolvers_.size()) resolvers_.erase(resolvers_.begin() + i);
}

bool Dependency::matchesPackage(const Package* package) const {
    if (!package) return false;
    for (const DependencyPtr& p : package->getProvides())
        if (matches(p)) return true;
    return matches(package->getSelfProvide());
}

std::string Dependency::toString() const {
    std::ostringstream os;
    print(os);
    return os.str();
}

// These requirements name features of rpm itself rather than packages. A text shorter than the
// prefix simply compares unequal.
bool isIgnoredRequirement(const std::string& text) { return text.compare(0, 7, "rpmlib(") == 0; }

std::ostream& operator<<(std::ostream& os, const Dependency& d) { return d.print(os); }

std::ostream& operator<<(std::ostream& os, const Dependency* d) {
    if (!d) return os << "(null)";
    return d->print(os);
}

std::ostream& operator<<(std::ostream& os, const DependencyPtr& d) { return os << d.get(); }

// ------------------------------------------------------ DependencyLogical

bool DependencyLogical::splitText(const std::string& text, Parts& parts) {
    // "name op version": the version follows the last blank; the operator
    // ends at the last non-blank before it and must end in '<', '=' or '>';
    // the name ends at the last non-blank before the operator. Anything
    // else is a plain name, blanks included.
    parts.nameLength = text.size();
    // These values stand on a false return: the whole text is the name, without relation or
    // version.
    parts.relation = REL_NONE;
    parts.versionAt = text.size();
    // For "libfoo >= 1.2-3" the last blank is at 9, the operator takes 7 to 8 and the name ends at
    // 5, giving nameLength 6, versionAt 10 and REL_GE.
    const std::size_t len = text.size();
    if (len == 0) return false;
    std::size_t s = len - 1;
    while (s > 0 && text[s] != ' ') --s;
    if (s == 0) return false;
    std::size_t opEnd = s;
    while (opEnd > 0 && text[opEnd] == ' ') --opEnd;
    const char c = text[opEnd];
    if (c != '<' && c != '=' && c != '>') return false;
    std::size_t b = opEnd;
    while (b > 0 && text[b] != ' ') --b;
    // An operator starting at position 0 leaves no name.
    if (text[b] != ' ') return false;
    const std::size_t opBegin = b + 1;
    const std::size_t opLen = opEnd - b;
    if (opLen == 0) return false;
    std::size_t n = b;
    while (n > 0 && text[n] == ' ') --n;
    parts.nameLength = n + 1;
    parts.versionAt = s + 1;
    const char op = text[opBegin];
    if (opLen == 1) {
        parts.relation = op == '>' ? REL_GT : op == '<' ? REL_LT : REL_EQ;
    } else {
        parts.relation = op == '<' ? REL_LE : op == '>' ? REL_GE : REL_EQ;
    }
    return true;
}

DependencyLogical::DependencyLogical(const std::string& text, const Package* master)
    : Dependency(master, false), version_(nullptr), name_(nullptr), relation_(REL_NONE) {
    if (text.empty()) {
        {
            // The parameter is logged rather than master_, so a missing master shows as 0 instead
            // of as the dummy package.
            Log log(0);
            log << "Error: empty data for dependency of package "
                << reinterpret_cast<std::uintptr_t>(master);
            if (master) log << " " << *master;
        }
        throw CD_INTERNAL_ERROR();
    }
    Parts parts;
    if (!splitText(text, parts)) {
        name_ = StringPool::intern(text);
        if (!name_) throw CD_INTERNAL_ERROR();
        return;
    }
    name_ = StringPool::intern(text.data(), parts.nameLength);
    if (!name_) throw CD_INTERNAL_ERROR();
    version_ = Version::shared(text.data() + parts.versionAt, text.size() - parts.versionAt);
    relation_ = parts.relation;
}

// The name must come from StringPool, since matches() compares addresses, and the version must
// outlive this object, which does not delete it.
DependencyLogical::DependencyLogical(const char* name, int relation, const Version* version, const Package* master)
    : Dependency(master, false), version_(version), name_(name), relation_(relation) {
    if (!name_) throw CD_INTERNAL_ERROR();
}

// The unused bool tells this from a copy constructor. The resolvers are not taken over, so a clone
// starts unresolved.
DependencyLogical::DependencyLogical(const DependencyLogical& other, bool)
    : Dependency(other.master_, false), version_(other.version_), name_(other.name_), relation_(other.relation_) {}

DependencyLogical::~DependencyLogical() = default;

DependencyPtr DependencyLogical::make(const std::string& text, const Package* master) {
    return std::allocate_shared<DependencyLogical>(SlotAllocator<DependencyLogical>(), text, master);
}

DependencyPtr DependencyLogical::make(const char* name, int relation, const Version* version, const Package* master) {
    return std::allocate_shared<DependencyLogical>(SlotAllocator<DependencyLogical>(), name, relation, version, master);
}

const Version* DependencyLogical::createVersion(const std::string& text) {
    return Version::shared(text.data(), text.size());
}

// Tells whether the two version ranges can share a version, so the result is the same whichever
// side asks.
bool DependencyLogical::matches(const Dependency* other) const {
    if (!other || other->isFile()) return false;
    const auto* b = static_cast<const DependencyLogical*>(other);
    if (name_ != b->name_) return false;
    if (relation_ == REL_NONE && b->relation_ == REL_NONE) return true;
    // A side without a version accepts any version of the same name.
    if (!version_ || !b->version_) return true;

    const Version& va = *version_;
    const Version& vb = *b->version_;
    int c = 0;
    // A missing epoch counts as 0: 1:2.0 against 2.0 gives 1, whereas 0:2.0 against 2.0 goes on to
    // the version.
    if (va.hasEpoch() && vb.hasEpoch()) {
        c = va.compareEpoch(vb);
    } else if (va.hasEpoch()) {
        c = va.getEpoch() != 0 ? 1 : 0;
    } else if (vb.hasEpoch()) {
        c = vb.getEpoch() != 0 ? -1 : 0;
    }
    if (c == 0) {
        c = va.compareVersionPart(vb);
        // Releases count only when both sides give one, so 1.2 and 1.2-3 are equal here.
        if (c == 0 && !va.getRelease().empty() && !vb.getRelease().empty())
            c = va.compareReleasePart(vb);
    }
    // The sign of c places this version against the other. A lower one matches if this range
    // reaches up or the other reaches down: >= 1.2 matches = 1.5 but not = 1.0. At equal versions
    // both ranges must include the bound or point the same way, so > 1.2 against = 1.2 fails and <
    // 1.2 against <= 1.2 matches.
    const int ra = relation_, rb = b->relation_;
    if (c < 0) return rel_ge_gt(ra) || rel_le_lt(rb);
    if (c > 0) return rel_le_lt(ra) || rel_ge_gt(rb);
    return (rel_eq_le_ge(ra) && rel_eq_le_ge(rb)) || (rel_le_lt(ra) && rel_le_lt(rb)) ||
           (rel_ge_gt(ra) && rel_ge_gt(rb));
}

// Uses the name alone, so all versions of a name hash alike, which fits both sameName() and
// equals(). The value comes from an address and may change between runs, so it must not be stored.
std::size_t DependencyLogical::hash() const {
    std::uint64_t p = reinterpret_cast<std::uintptr_t>(name_);
    return static_cast<std::size_t>(rotl_mix(p, 21, 11) * 5);
}

bool DependencyLogical::sameName(const Dependency* other) const {
    return other && !other->isFile() && static_cast<const DependencyLogical*>(other)->name_ == name_;
}

// Stricter than matches(): relation and version must be the same, and a missing version equals
// only another missing one.
bool DependencyLogical::equals(const DependencyPtr& other) const {
    if (!sameName(other.get())) return false;
    const auto* b = static_cast<const DependencyLogical*>(other.get());
    if (relation_ != b->relation_) return false;
    if (!version_ && !b->version_) return true;
    if (!version_ || !b->version_) return false;
    return *version_ == *b->version_;
}

DependencyPtr DependencyLogical::clone() const { return DependencyPtr(new DependencyLogical(*this, true)); }

std::ostream& DependencyLogical::print(std::ostream& os) const {
    os << name_;
    if (version_) {
        const char* rel = relation_text(relation_);
        if (!rel) throw CD_INTERNAL_ERROR();
        os << rel << version_->toString();
    }
    return os;
}

// --------------------------------------------------------- DependencyFile

void* DependencyFile::md5rep_t::operator new(std::size_t size) { return md5_pool().take(size); }

// Only reached when reading the digest text failed in the constructor: the
// storage stays in the pool.
void DependencyFile::md5rep_t::operator delete(void*) {
    Log(2) << "void DependencyFile::md5rep_t::operator delete ";
}

DependencyFile::md5rep_t::md5rep_t(const std::string& hex) { md5FromHex(data, hex.c_str()); }

DependencyFile::md5rep_t::md5rep_t(const unsigned char* bytes) { std::memcpy(data, bytes, sizeof data); }

void* DependencyFile::operator new(std::size_t size) { return file_pool().take(size); }

void DependencyFile::operator delete(void* p) {
    if (p) file_pool().release();
}

// Taken minus released is the number of file dependencies still alive; deleting one only raises
// the second count.
std::size_t DependencyFile::poolTaken() { return file_pool().taken(); }
std::size_t DependencyFile::poolReleased() { return file_pool().released(); }

namespace {

const char* interned_empty() {
    static const char* empty = StringPool::intern("");
    return empty;
}

// The directory of the file made before: the files of a package come
// sorted, so most share the previous one's directory.
struct LastDir {
    std::string text;
    const char* interned = nullptr;
};

}  // namespace

// "/usr/bin/ls" gives "/usr/bin/" and "ls". The slash stays with the directory, so that joining
// the two restores the path.
void DependencyFile::splitPath(const std::string& path, const char*& dir, const char*& base) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir = interned_empty();
        base = StringPool::intern(path);
        return;
    }
    static thread_local LastDir last;
    const std::size_t dirLen = slash + 1;
    if (last.interned && last.text.size() == dirLen && path.compare(0, dirLen, last.text) == 0) {
        dir = last.interned;
    } else {
        last.text.assign(path, 0, dirLen);
        dir = last.interned = StringPool::intern(last.text);
    }
    base = StringPool::intern(path.c_str() + dirLen);
}

DependencyFile::DependencyFile(const std::string& path, int mode, const std::string& md5OrLink,
                               const Package* master)
    : Dependency(master, true), dir_(nullptr), base_(nullptr), mode_(mode), md5_(nullptr),
      link_(interned_empty()) {
    splitPath(path, dir_, base_);
    // The text is a digest for a regular file and a link target for the other types; an empty one
    // leaves md5_ null.
    if (!md5OrLink.empty()) {
        if (isRegularFile())
            md5_ = new md5rep_t(md5OrLink);
        else
            link_ = StringPool::intern(md5OrLink);
    }
}

// The texts must be interned, as sameName() compares addresses; the digest bytes are copied into a
// slot of the pool.
DependencyFile::DependencyFile(const char* dir, const char* base, int mode, const unsigned char* md5,
                               const char* link, const Package* master)
    : Dependency(master, true), dir_(dir), base_(base), mode_(mode), md5_(md5 ? new md5rep_t(md5) : nullptr),
      link_(link ? link : interned_empty()) {}

// Keeps only path and master: digest and link are dropped and mode_ gets a fixed number, so a
// clone equals its original by path but says nothing about the file's content.
DependencyFile::DependencyFile(const DependencyFile& other, bool)
    : Dependency(other.master_, true), dir_(other.dir_), base_(other.base_), mode_(12345),
      md5_(nullptr), link_(interned_empty()) {}

// The digest stays where it is: digests are never given back.
DependencyFile::~DependencyFile() = default;

DependencyPtr DependencyFile::make(const std::string& path, int mode, const std::string& md5OrLink,
                                   const Package* master) {
    // The class's operator new takes the object from the block pool, which allocate_shared would
    // bypass, so only the reference counts use the slot allocator.
    return DependencyPtr(new DependencyFile(path, mode, md5OrLink, master), std::default_delete<DependencyFile>(),
                         SlotAllocator<DependencyFile>());
}

DependencyPtr DependencyFile::make(const char* dir, const char* base, int mode, const unsigned char* md5,
                                   const char* link, const Package* master) {
    return DependencyPtr(new DependencyFile(dir, base, mode, md5, link, master), std::default_delete<DependencyFile>(),
                         SlotAllocator<DependencyFile>());
}

std::string DependencyFile::getName() const { return std::string(dir_) + base_; }

bool DependencyFile::sameName(const Dependency* other) const {
    if (!other || !other->isFile()) return false;
    const auto* b = static_cast<const DependencyFile*>(other);
    return b->dir_ == dir_ && b->base_ == base_;
}

// Mode, digest and link do not count: two files at the same path match whatever their content.
bool DependencyFile::matches(const Dependency* other) const { return sameName(other); }

bool DependencyFile::equals(const DependencyPtr& other) const { return sameName(other.get()); }

std::size_t DependencyFile::hash() const {
    std::uint64_t d = reinterpret_cast<std::uintptr_t>(dir_);
    std::uint64_t b = reinterpret_cast<std::uintptr_t>(base_);
    return static_cast<std::size_t>(rotl_mix(b, 19, 13) * 3 + rotl_mix(d, 21, 11) * 5);
}

DependencyPtr DependencyFile::clone() const { return DependencyPtr(new DependencyFile(*this, true)); }

std::ostream& DependencyFile::print(std::ostream& os) const { return os << dir_ << base_; }

// The digest comes back as 32 lower-case digits even if it was read from 64 digits or from
// capitals.
std::string DependencyFile::getMd5OrLink() const {
    if (md5_) return md5ToHex(md5_->data);
    return link_;
}

// Counts as regular whatever is none of the special types, so a mode without type bits, such as
// 0644, passes where S_ISREG would refuse it.
bool DependencyFile::isRegularMode(int mode) {
    mode_t m = static_cast<mode_t>(mode);
    return !(S_ISDIR(m) || S_ISCHR(m) || S_ISBLK(m) || S_ISLNK(m) || S_ISSOCK(m) || S_ISFIFO(m));
}

bool DependencyFile::isDirectoryMode(int mode) { return S_ISDIR(static_cast<mode_t>(mode)); }

bool DependencyFile::isRegularFile() const { return isRegularMode(mode_); }

bool DependencyFile::isDirectory() const { return isDirectoryMode(mode_); }

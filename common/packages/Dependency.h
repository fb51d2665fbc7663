#pragma once
// One entry of a package's requires, provides, conflicts or obsoletes list:
// a named dependency ("libfoo >= 5.8") or a file dependency (a path with
// the file's mode and digest or link target). Names and paths are interned
// and compared by pointer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/base/SlotPool.h"

class Package;
class Version;
class Dependency;

typedef std::shared_ptr<Dependency> DependencyPtr;

class Dependency {
public:
    // A null master stands for the process-wide dummy master package.
    explicit Dependency(const Package* master);
    Dependency(const Dependency&) = delete;
    Dependency& operator=(const Dependency&) = delete;
    virtual ~Dependency();

    virtual std::string getName() const = 0;
    virtual bool matches(const DependencyPtr& other) const { return matches(other.get()); }
    virtual bool matches(const Dependency* other) const = 0;
    virtual std::size_t hash() const = 0;
    virtual bool sameName(const DependencyPtr& other) const { return sameName(other.get()); }
    virtual bool sameName(const Dependency* other) const = 0;
    virtual bool equals(const DependencyPtr& other) const = 0;
    // A new dependency of the same kind and master with no resolvers.
    virtual DependencyPtr clone() const = 0;
    virtual std::ostream& print(std::ostream& os) const = 0;

    bool isFile() const { return isFile_; }
    const Package* getMaster() const { return master_; }

    // The provides that satisfy this requirement, as the repository linked
    // them. Out of range, or a provide that no longer exists: empty.
    DependencyPtr getResolver(unsigned i) const;
    void addResolver(const DependencyPtr& provide);
    void removeResolver(unsigned i);
    void clearResolvers() { resolvers_.clear(); }
    // Room for n resolvers, taken at once (the repository knows how many).
    void reserveResolvers(std::size_t n) { resolvers_.reserve(n); }
    std::size_t resolversCount() const { return resolvers_.size(); }

    // True when this dependency matches some provide of the package, else
    // when it matches the package's self provide.
    bool matchesPackage(const Package* package) const;

    // The master of dependencies made without one: "dummy_masterpackage_for_
    // dependency" 1.2.3, type 'd', made on first use and kept for good.
    static const Package* dummyMaster();

    std::string toString() const;

protected:
    Dependency(const Package* master, bool isFile);

    // Most requirements have one or two providers: short lists come from
    // the slot pools, not one heap block each.
    std::vector<std::weak_ptr<Dependency>, SlotAllocator<std::weak_ptr<Dependency>>> resolvers_;
    const Package* master_;

private:
    bool isFile_;
};

class DependencyLogical : public Dependency {
public:
    enum relation_t { REL_NONE = 0, REL_EQ = 1, REL_LT = 2, REL_LE = 3, REL_GE = 4, REL_GT = 5 };

    // Parses "name [op version]". An empty text is an internal error.
    DependencyLogical(const std::string& text, const Package* master = nullptr);
    ~DependencyLogical() override;
    // The same, held with its count in one pooled slot: the form the
    // package readers make them in, by the hundred thousand.
    static DependencyPtr make(const std::string& text, const Package* master = nullptr);
    // From parts taken apart before: an interned name, the relation and a
    // shared version (null with REL_NONE). The package image reads these.
    DependencyLogical(const char* name, int relation, const Version* version, const Package* master);
    static DependencyPtr make(const char* name, int relation, const Version* version, const Package* master);

    // Where the constructor cuts "name op version": false for a plain name
    // (the whole text), else the name's length, the relation and where the
    // version starts.
    struct Parts {
        std::size_t nameLength;
        int relation;
        std::size_t versionAt;
    };
    static bool splitText(const std::string& text, Parts& parts);

    std::string getName() const override { return name_; }
    using Dependency::matches;
    bool matches(const Dependency* other) const override;
    std::size_t hash() const override;
    using Dependency::sameName;
    bool sameName(const Dependency* other) const override;
    bool equals(const DependencyPtr& other) const override;
    DependencyPtr clone() const override;
    std::ostream& print(std::ostream& os) const override;
    // The plain version of the text, shared with every dependency that
    // names the same text.
    virtual const Version* createVersion(const std::string& text);

    const char* getInternedName() const { return name_; }
    int getRelation() const { return relation_; }
    // Null means any version.
    const Version* getVersion() const { return version_; }

private:
    DependencyLogical(const DependencyLogical& other, bool);  // for clone()

    // Shared (Version::shared): never changed, never deleted.
    const Version* version_;
    const char* name_;
    int relation_;
};

class DependencyFile : public Dependency {
public:
    // A 16-byte digest with pooled storage: taken from blocks of 16,384,
    // zero-filled, never given back.
    struct md5rep_t {
        unsigned char data[16];
        // Reads the digest text; a malformed text raises (and the storage
        // stays in the pool).
        explicit md5rep_t(const std::string& hex);
        explicit md5rep_t(const unsigned char* bytes);
        static void* operator new(std::size_t size);
        static void operator delete(void* p);
    };

    // Splits the path at its last '/'. A non-empty md5OrLink is the digest
    // of a regular file, or the link target of any other kind of file.
    DependencyFile(const std::string& path, int mode, const std::string& md5OrLink,
                   const Package* master = nullptr);
    ~DependencyFile() override;
    // The same, held by a pointer whose count is pooled too.
    static DependencyPtr make(const std::string& path, int mode, const std::string& md5OrLink,
                              const Package* master = nullptr);
    // From parts already taken apart: interned dir, base and link ("" for
    // none), the digest's 16 bytes or null.
    static DependencyPtr make(const char* dir, const char* base, int mode, const unsigned char* md5,
                              const char* link, const Package* master);

    // The path cut at its last '/' into interned dir and base, as the
    // constructor does.
    static void splitPath(const std::string& path, const char*& dir, const char*& base);
    // The classifications of a mode (rpm's file kinds; 0 is regular).
    static bool isRegularMode(int mode);
    static bool isDirectoryMode(int mode);

    std::string getName() const override;
    using Dependency::matches;
    bool matches(const Dependency* other) const override;
    std::size_t hash() const override;
    using Dependency::sameName;
    bool sameName(const Dependency* other) const override;
    bool equals(const DependencyPtr& other) const override;
    DependencyPtr clone() const override;
    std::ostream& print(std::ostream& os) const override;

    // The digest as 32 lower-case hexadecimal digits, else the link text.
    std::string getMd5OrLink() const;
    bool isRegularFile() const;
    bool isDirectory() const;
    int getMode() const { return mode_; }
    void setMode(int mode) { mode_ = mode; }
    const char* getDir() const { return dir_; }
    const char* getBase() const { return base_; }
    const char* getLink() const { return link_; }
    const md5rep_t* getMd5() const { return md5_; }

    // DependencyFile objects come from a pool of their own: blocks of
    // 16,384, never given back; a release only counts.
    static void* operator new(std::size_t size);
    static void operator delete(void* p);
    static std::size_t poolTaken();
    static std::size_t poolReleased();

private:
    DependencyFile(const DependencyFile& other, bool);  // for clone()
    DependencyFile(const char* dir, const char* base, int mode, const unsigned char* md5, const char* link,
                   const Package* master);

    const char* dir_;
    const char* base_;
    int mode_;
    md5rep_t* md5_;
    const char* link_;
};

// rpm's requirements on features of rpm itself ("rpmlib(...)"): treated as
// satisfied, never resolved.
bool isIgnoredRequirement(const std::string& text);

std::ostream& operator<<(std::ostream& os, const Dependency& d);
std::ostream& operator<<(std::ostream& os, const Dependency* d);
std::ostream& operator<<(std::ostream& os, const DependencyPtr& d);

// Functors for hashed containers of dependencies: the repository's provides
// cache groups by name (sameName), the resolver's sets by equality (equals).
struct DependencyHash {
    std::size_t operator()(const DependencyPtr& d) const { return d->hash(); }
};
struct DependencySameName {
    bool operator()(const DependencyPtr& a, const DependencyPtr& b) const { return a->sameName(b); }
};
struct DependencyEquals {
    bool operator()(const DependencyPtr& a, const DependencyPtr& b) const { return a->equals(b); }
};

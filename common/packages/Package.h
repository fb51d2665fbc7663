#pragma once
// A package the installer knows of: installed, offered by a repository or a
// build, published by the extension catalog, or a dummy made by the
// repository. Packages live until the process ends; repositories list them
// without owning them.
//
// An index or a simulated plan makes tens of thousands of packages, and
// only the catalog's packages carry an XML element, properties, actions or
// classes, and only some packages conflicts or obsoletes: those live in side
// records made on first use, so the others stay small.
//
// File provides read from cache records (an rpm system's full listing, an
// installed set with its files) come by the hundred thousand and are rarely
// looked at: they stay in a compact form until the provides are asked for
// as objects (getProvides), and the repository reads them as FileViews.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/packages/Dependency.h"
#include "common/packages/Version.h"

class ActionsSequence;
class Source;
class TiXmlElement;

class Package {
public:
    // The one-letter kind of a package.
    enum type_t {
        T_NOTCLASSIFIED = 'n',  // not classified yet
        T_SYSTEM = 's',         // installed in the system
        T_UPDATE = 'u',         // from an update or system repository
        T_BUILD = 'b',          // package of a loaded build
        T_THIRDPARTY = 't',     // of a build's thirdparty list
        T_EXTENSION = 'e',      // extension package
        T_DUMMY = 'd',          // dummy made by the system
        T_REPLACED = 'z',       // replaced or dropped
    };

    // A filter for lookups (Repository::findBest).
    class Predicate {
    public:
        virtual ~Predicate() {}
        virtual bool operator()(const Package* package) const = 0;
    };

    // A file provide whatever its form: what the repository compares.
    struct FileView {
        const char* dir;
        const char* base;
        int mode;
        const unsigned char* md5;  // 16 bytes, or null
        const char* link;          // interned; "" for none
        const Package* master;     // the master the provide has (or gets) as an object
    };

    // Takes ownership of the version.
    Package(const std::string& name, Version* version);
    // err_empty_version for an empty text.
    Package(const std::string& name, const std::string& versionText);
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;
    virtual ~Package();

    // The package by the suffix of the file name (.rpm, .deb); nothing is
    // read from the file.
    static Package* createFromFile(const std::string& name, const std::string& versionText,
                                   const std::string& fileName);
    // A package from a catalog `package` element (its requires, provides,
    // conflicts and obsoletes children are read for extensions only).
    static Package* createFromXml(const TiXmlElement& element, type_t type);
    static Package* createFromXml(const TiXmlElement* element, type_t type);
    // A package from one cache record read from the current position of the
    // file; lineCounter counts every line read.
    static Package* createFromCache(FILE* file, int& lineCounter);

    // What a record held, told to a sink while it is read: the package
    // image (PkgImage.h) writes it down. Fields are given as the package
    // was made from them (name, [E:]V[-L], file name, arch); the optional
    // texts are null when the record has none.
    class CacheRecordSink {
    public:
        enum kind_t { REQUIRE, PROVIDE, CONFLICT, OBSOLETE };
        virtual ~CacheRecordSink() {}
        virtual void package(const std::string& name, const std::string& version, const std::string& file,
                             const std::string& arch, const std::string* time, const std::string* buildTime,
                             const std::string* size, const std::string* md5) = 0;
        // Only the entries that made a dependency (no empty or rpmlib( text).
        virtual void dependency(kind_t kind, const std::string& text) = 0;
        virtual void fileProvide(const FileView& file) = 0;
        virtual void end() = 0;
    };
    static Package* createFromCache(FILE* file, int& lineCounter, CacheRecordSink* sink);

    // One record as the package image gives it back, its texts split and
    // its names interned already; the package comes out as the text
    // record made it.
    struct ImageEntry {
        CacheRecordSink::kind_t kind;
        bool isFile;             // a file provide: `file` holds it
        bool logical;            // a named dependency from its parts, else from `text` (requirements only)
        int relation;
        const char* text;        // interned name (logical), else the entry's text
        const Version* version;  // shared; null for none
        FileView file;
    };
    struct ImageRecord {
        const char* name;
        const char* version;
        const char* file;
        const char* arch;
        const char* time;  // these four: null when absent
        const char* buildTime;
        const char* size;
        const char* md5;
        std::vector<ImageEntry> entries;
    };
    static Package* createFromImage(const ImageRecord& record);
    // Writes the package as one cache record (fileName, when not empty,
    // in place of the package's own file name).
    void dumpToCache(FILE* file, const std::string& fileName = std::string()) const;

    // A missing version raises the null-pointer internal error.
    virtual const Version& getVersion() const;
    virtual bool providesDependency(const DependencyPtr& dependency) const;
    // Fills the package from its file.
    virtual void readInfo();
    // A file dependency for a text starting with '/', else a named one; this
    // package is its master.
    virtual DependencyPtr createDependency(const std::string& text) const;

    bool hasVersion() const { return version_ != nullptr; }
    // Replaces the version (takes ownership); used by the file readers.
    void setVersion(Version* version);

    const char* getName() const { return name_; }
    void setName(const std::string& name);
    type_t getType() const { return type_; }
    char getTypeLetter() const { return static_cast<char>(type_); }
    void setType(type_t type) { type_ = type; }
    const char* getArch() const { return arch_; }
    // An empty arch becomes "noarch".
    void setArch(const std::string& arch);
    // Sets the arch as given, empty included.
    void setArchRaw(const std::string& arch);

    std::uint64_t getBuildTime() const { return buildTime_; }
    void setBuildTime(std::uint64_t t) { buildTime_ = t; }
    void setBuildTime(const std::string& decimal);
    std::int64_t getTime() const { return time_; }
    void setTime(std::int64_t t) { time_ = t; }
    std::int64_t getSize() const { return size_; }
    void setSize(std::int64_t s) { size_ = s; }
    void setSize(const std::string& decimal);

    const unsigned char* getMd5() const { return md5_; }
    std::string getMd5Hex() const;
    bool hasMd5() const;
    // 0, 32 or 64 hexadecimal digits.
    void setMd5(const std::string& hex);
    // The MD5 of the named file, computed now, equals the stored one.
    bool isFileMd5Valid() const;

    void setFileName(const std::string& fileName) { fileName_ = fileName; }
    // An empty file name becomes name-[E:]V (or name-(no version)) first.
    const std::string& getFileName() const;
    // The file name as stored, without the fill-in above.
    const std::string& getRawFileName() const { return fileName_; }

    void setXmlNode(TiXmlElement* element);  // takes ownership
    // A missing element raises the null-pointer internal error.
    const TiXmlElement* getXmlNode() const;
    bool hasXmlNode() const { return catalog_ && catalog_->xml; }

    void setProperty(const std::string& name, const std::string& value) { catalog().properties[name] = value; }
    const std::map<std::string, std::string>& getProperties() const;
    std::string getProperty(const std::string& name) const;
    // The text with every [NAME] of a set property replaced by its value.
    std::string evaluateString(const std::string& text) const;

    void addActions(const std::shared_ptr<ActionsSequence>& actions) { catalog().actions.push_back(actions); }
    const std::vector<std::shared_ptr<ActionsSequence>>& getActions() const;

    // Classes from a comma-separated text (empty pieces included).
    void setClasses(const std::string& commaList);
    void addClass(const std::string& name) { catalog().classes.insert(name); }
    const std::set<std::string>& getClassSet() const;
    // The classes joined with ",".
    std::string getClasses() const;

    void setSource(const Source* source) { source_ = source; }
    const Source* getSource() const { return source_; }

    // Dependency lists. Empty texts add nothing; addRequire also drops
    // "rpmlib(" requirements.
    void addRequire(const std::string& text);
    void addProvide(const std::string& text);
    void addProvide(const DependencyPtr& provide);
    void addConflict(const std::string& text);
    void addObsolete(const std::string& text);
    // The entry, or an empty pointer out of range.
    DependencyPtr getRequire(std::size_t i) const;
    DependencyPtr getProvide(std::size_t i) const;
    DependencyPtr getConflict(std::size_t i) const;
    DependencyPtr getObsolete(std::size_t i) const;
    const std::vector<DependencyPtr>& getRequires() const { return requires_; }
    // Every provide, file provides made into objects on first call.
    const std::vector<DependencyPtr>& getProvides() const;
    // The provides made as objects so far: every named provide, but file
    // provides only once made. For callers that look at named ones alone.
    const std::vector<DependencyPtr>& getLoadedProvides() const { return provides_; }
    std::size_t providesCount() const;

    // The file provides, in list order, appended to out.
    void fileViews(std::vector<FileView>& out) const;
    // The i-th file provide (in list order) as an object, or empty.
    DependencyPtr fileProvide(std::size_t i) const;
    const std::vector<DependencyPtr>& getConflicts() const {
        return replacement_ ? replacement_->conflicts : noDependencies();
    }
    const std::vector<DependencyPtr>& getObsoletes() const {
        return replacement_ ? replacement_->obsoletes : noDependencies();
    }
    // Out of range does nothing.
    void removeRequire(std::size_t i);
    // This package's four lists become the other's, sharing its entries.
    void copyDependencies(const Package* other);
    // Some resolver of some requirement belongs to the package.
    bool dependsOn(const Package* package) const;
    // "name = [E:]V[-R]", made on first use.
    DependencyPtr getSelfProvide() const;

    // The requires/provides/conflicts/obsoletes children of the element.
    void parseRequires();

protected:
    // Records time, MD5 and size of the package file (the file readers).
    void readFileInfo();

    // What only the catalog's packages carry.
    struct CatalogFields {
        std::unique_ptr<TiXmlElement> xml;
        std::map<std::string, std::string> properties;
        std::vector<std::shared_ptr<ActionsSequence>> actions;
        std::set<std::string> classes;
        ~CatalogFields();
    };
    CatalogFields& catalog();
    // The empty record that packages without one read.
    static const CatalogFields& noCatalogFields();

    // The lists that name packages this one replaces or excludes.
    struct ReplacementFields {
        std::vector<DependencyPtr> conflicts;
        std::vector<DependencyPtr> obsoletes;
    };
    ReplacementFields& replacement();
    // The empty list that packages without replacement fields read.
    static const std::vector<DependencyPtr>& noDependencies();

    // File provides in their compact form (40 bytes each, against some 200
    // as objects with their counts and index entries), shared by the
    // packages that copied their lists from the one that read them.
    struct FileList {
        struct Entry {
            const char* dir;  // interned
            const char* base;
            union {
                const char* link;  // interned (kind LINK)
                unsigned char md5[16];
            } u;
            int mode;
            enum : unsigned char { NONE, MD5, LINK } kind;
        };
        const Package* master;                 // the package that read them
        std::vector<Entry> entries;
        std::vector<std::uint32_t> positions;  // each entry's place in the whole provides list
        std::vector<DependencyPtr> made;       // the entries as objects, once asked for
        FileView view(std::size_t i) const;
    };
    // Merges the compact file provides into provides_.
    void loadFiles() const;
    // A record's lists into the package read from it, in one piece each:
    // lists of their exact size, not grown by doubling. The gathered lists
    // are left empty for the next record.
    static Package* finishRecord(std::unique_ptr<Package>& package, std::vector<DependencyPtr>& requires,
                                 std::vector<DependencyPtr>& provides, std::vector<FileList::Entry>& files,
                                 std::vector<std::uint32_t>& places);

    const char* name_;
    Version* version_;
    type_t type_;
    const char* arch_;
    std::uint64_t buildTime_;
    unsigned char md5_[16];
    mutable std::string fileName_;
    std::int64_t time_;
    std::int64_t size_;
    std::unique_ptr<CatalogFields> catalog_;  // null until one of its fields is set
    std::vector<DependencyPtr> requires_;
    mutable std::vector<DependencyPtr> provides_;
    mutable std::shared_ptr<FileList> files_;  // null when none wait in compact form
    std::unique_ptr<ReplacementFields> replacement_;  // null until a conflict or obsolete is added
    const Source* source_;
    mutable DependencyPtr selfProvide_;
};

class RPMPackage : public Package {
public:
    // Configures the RPM library once per process.
    RPMPackage(const std::string& name, const std::string& versionText);
    // Reads the RPM header of the package file.
    void readInfo() override;
    // rpmReadConfigFiles on first success only; err_rpm_read_config.
    static void configureLibrary();
};

class DebPackage : public Package {
public:
    // The version is a DebVersion.
    DebPackage(const std::string& name, const std::string& versionText);
    // Asks the dpkg tool for the control fields of the package file.
    void readInfo() override;
};

class ExtCatalogPackage : public Package {
public:
    ExtCatalogPackage(const std::string& name, const std::string& versionText);

    std::string getDownloadUrl() const { return getProperty("EXT_DOWNLOAD_URL"); }
    void setDownloadUrl(const std::string& v) { setProperty("EXT_DOWNLOAD_URL", v); }
    std::string getDisplayName() const { return getProperty("EXT_DISPLAY_NAME"); }
    void setDisplayName(const std::string& v) { setProperty("EXT_DISPLAY_NAME", v); }
    std::string getCode() const { return getProperty("EXT_CODE"); }
    void setCode(const std::string& v) { setProperty("EXT_CODE", v); }
};

// Class names joined with "," in set order (packages and components).
std::string join_classes(const std::set<std::string>& classes);

// name[-[E:]V[-R]][.arch]
std::ostream& operator<<(std::ostream& os, const Package& p);
std::ostream& operator<<(std::ostream& os, const Package* p);

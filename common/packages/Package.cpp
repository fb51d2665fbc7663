/*
 * Builds packages from a file name or a catalog element and keeps their identity, digest, catalog
 * data and dependency lists. createFromXml() picks the kind, fills the fields and, for an
 * extension, hands a copy of the element to parseRequires(), which feeds the add methods. Text
 * becomes a dependency in createDependency(), with the package as its master. File provides may
 * wait in a compact list, files_, beside provides_; getProvides() merges the two, while
 * providesCount() and fileViews() read them unmerged. Catalog and replacement data are allocated
 * on first write.
 */
#include "common/packages/Package.h"

#include <tinyxml.h>

#include <memory>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/Regexp.h"
#include "common/base/StringUtils.h"
#include "common/base/checked_pointer.h"
#include "common/base/error.h"
#include "common/base/md5.h"
#include "common/system/tinybind.h"

// ---------------------------------------------------------------- Package

Package::Package(const std::string& name, Version* version)
    : name_(StringPool::intern(name)),
      version_(version),
      type_(T_NOTCLASSIFIED),
      arch_(StringPool::intern("")),
      buildTime_(0),
      md5_{},
      time_(0),
      size_(0),
      source_(nullptr) {}

Package::Package(const std::string& name, const std::string& versionText)
    : Package(name, new Version(versionText)) {}

// The package owns its version: the constructor and setVersion() take over the pointer they are
// given.
Package::~Package() { delete version_; }

// Defaulted here, where tinyxml.h makes TiXmlElement a complete type, which deleting the xml
// member needs.
Package::CatalogFields::~CatalogFields() = default;

// For writers: creates the fields when they are missing. The getters fall back on
// noCatalogFields() instead, so reading a package without catalog data allocates nothing.
Package::CatalogFields& Package::catalog() {
    if (!catalog_) catalog_.reset(new CatalogFields);
    return *catalog_;
}

Package::ReplacementFields& Package::replacement() {
    if (!replacement_) replacement_.reset(new ReplacementFields);
    return *replacement_;
}

// Left on the heap for good, so a reference to the empty list stays valid even while static
// objects are being destroyed.
const std::vector<DependencyPtr>& Package::noDependencies() {
    static const std::vector<DependencyPtr>* none = new std::vector<DependencyPtr>;
    return *none;
}

const Package::CatalogFields& Package::noCatalogFields() {
    static const CatalogFields* none = new CatalogFields;  // never destroyed: callers may hold its references
    return *none;
}

// The suffix alone picks the kind; the file is not opened here. An unknown suffix, or an empty
// name, throws before anything is allocated. The caller owns the result.
Package* Package::createFromFile(const std::string& name, const std::string& versionText,
                                 const std::string& fileName) {
    Package* p;
    if (ends_with(fileName, ".rpm"))
        p = new RPMPackage(name, versionText);
    else if (ends_with(fileName, ".deb"))
        p = new DebPackage(name, versionText);
    else
        throw error() << "Unable to create package object from file " << fileName;
    p->setFileName(fileName);
    return p;
}

Package* Package::createFromXml(const TiXmlElement* element, type_t type) {
    if (!element) throw tinybind::err(0, "no element pointer");
    return createFromXml(*element, type);
}

Package* Package::createFromXml(const TiXmlElement& element, type_t type) {
    // A missing attribute is logged and raised as a repository error; one that is present but
    // empty passes.
    auto required = [&element](const char* attr) -> std::string {
        const char* v = element.Attribute(attr);
        if (!v) {
            Log(1) << "No '" << attr << "' attribute for tag 'package'";
            throw error(error::C_REPOSITORY, error::R_NONE, error::S_STABLE, error::SP_NEED)
                << msg(msgkey::err_bad_pkgtag);
        }
        return v;
    };
    std::string name = required("name");
    std::string file = required("file");
    std::string version = required("version");
    std::string release = required("release");
    // Version "1.2" with release "3" becomes "1.2-3"; an empty release leaves "1.2" without a
    // dash.
    if (!release.empty()) version += "-" + release;

    std::unique_ptr<Package> p;
    if (type == T_EXTENSION) {
        p.reset(new ExtCatalogPackage(name, version));
        // The package takes ownership of its node, so it gets a clone and the caller's document
        // stays untouched. The node must be set before parseRequires(), which raises an internal
        // error without one.
        TiXmlNode* copy = element.Clone();
        p->setXmlNode(copy ? copy->ToElement() : nullptr);
        p->parseRequires();
    } else {
        p.reset(createFromFile(name, version, file));
    }
    p->setArch(required("arch"));
    // An extension may have an empty file attribute, and then needs no digest, build time or size.
    // For the other types an empty name has already thrown in createFromFile().
    if (!file.empty()) {
        std::string md5 = required("md5");
        std::string buildtime = required("buildtime");
        std::string size = required("size");
        p->setMd5(md5);
        p->setBuildTime(buildtime);
        p->setSize(size);
    }
    p->setType(type);
    if (const char* classes = element.Attribute("classes")) p->setClasses(classes);
    return p.release();
}

// Reads the dependency lists from the children of the stored element; tags not named here are
// skipped. The lists are appended to, not cleared, so a second call would enter the same
// dependencies again.
void Package::parseRequires() {
    if (!hasXmlNode()) throw CD_INTERNAL_ERROR();
    Log(3) << std::string("debug: Package::parseRequires ") + name_ + " filename " + fileName_;
    bool hasActions = false;
    for (TiXmlElement* child = catalog_->xml->FirstChildElement(); child; child = child->NextSiblingElement()) {
        std::string what = child->Value() ? child->Value() : "";
        if (what == "requires")
            addRequire(tinybind::elementText(child));
        else if (what == "provides")
            addProvide(tinybind::elementText(child));
        else if (what == "conflicts")
            addConflict(tinybind::elementText(child));
        else if (what == "obsoletes")
            addObsolete(tinybind::elementText(child));
        else if (what == "actions")
            hasActions = true;
    }
    // Tests the field rather than getFileName(), which would fill in a made-up name and so make
    // the condition true.
    if (!fileName_.empty() || hasActions) {
        DependencyPtr self = getSelfProvide();
        provides_.push_back(self);
        Log(3) << std::string("debug: Package ") + name_ + "::parseRequires: add self provides " + self->toString();
    }
}

const Version& Package::getVersion() const { return *checked_pointer<const Version>(version_); }

void Package::setVersion(Version* version) {
    // Setting the pointer already held must do nothing: the delete below would destroy the version
    // that is being kept.
    if (version == version_) return;
    delete version_;
    version_ = version;
    // The cached self provide has the old version in its text; getSelfProvide() makes a new one
    // when next asked.
    selfProvide_.reset();
}

void Package::setName(const std::string& name) {
    name_ = StringPool::intern(name);
    selfProvide_.reset();
}

bool Package::providesDependency(const DependencyPtr& dependency) const {
    if (!dependency) return false;
    // A named dependency matches named provides only: the file provides
    // may stay in their compact form.
    for (const DependencyPtr& p : dependency->isFile() ? getProvides() : provides_)
        if (dependency->matches(p)) return true;
    return false;
}

// ---------------------------------------------------------------- file provides

Package::FileView Package::FileList::view(std::size_t i) const {
    const Entry& e = entries[i];
    // Interned, because names and paths are compared by pointer: an entry without a link must
    // carry the same "" as others without one.
    static const char* const none = StringPool::intern("");
    return FileView{e.dir, e.base, e.mode, e.kind == Entry::MD5 ? e.u.md5 : nullptr,
                    e.kind == Entry::LINK ? e.u.link : none, master};
}

// Turns the compact file entries into dependency objects and merges them with provides_, after
// which files_ is gone and provides_ holds the whole list. It is const because getProvides() calls
// it on demand. References and iterators into the old provides_ do not survive the first call.
void Package::loadFiles() const {
    if (!files_) return;
    FileList& files = *files_;
    // The objects are kept in the list itself, so a list whose entries were made before is not
    // made again.
    if (files.made.size() != files.entries.size()) {
        files.made.clear();
        files.made.reserve(files.entries.size());
        for (std::size_t i = 0; i < files.entries.size(); ++i) {
            const FileView v = files.view(i);
            files.made.push_back(DependencyFile::make(v.dir, v.base, v.mode, v.md5, v.link, files.master));
        }
    }
    std::vector<DependencyPtr> all;
    all.reserve(provides_.size() + files.made.size());
    std::size_t k = 0, j = 0;
    while (k < files.made.size() || j < provides_.size()) {
        // positions[k] is the place of file k in the merged list. With positions {0, 2} and
        // provides_ {A, B} the result is f0, A, f1, B. Once provides_ runs out, the remaining
        // files follow whatever their positions say, so the loop always advances.
        if (k < files.made.size() && (files.positions[k] == all.size() || j == provides_.size()))
            all.push_back(files.made[k++]);
        else
            all.push_back(provides_[j++]);
    }
    provides_.swap(all);
    files_.reset();
}

const std::vector<DependencyPtr>& Package::getProvides() const {
    loadFiles();
    return provides_;
}

// Gives the same count before and after loadFiles(), without making the file objects.
std::size_t Package::providesCount() const { return provides_.size() + (files_ ? files_->entries.size() : 0); }

// Appends a view of each file provide to out, in the order getProvides() would list them but
// without making objects for the compact entries. The digests are borrowed pointers, not copies.
void Package::fileViews(std::vector<FileView>& out) const {
    std::size_t k = 0;
    const std::size_t compact = files_ ? files_->entries.size() : 0;
    auto flush = [&](std::size_t upTo) {
        for (; k < compact && files_->positions[k] < upTo; ++k) out.push_back(files_->view(k));
    };
    // provides_ fills the places between the compact entries.
    std::size_t place = 0;
    for (const DependencyPtr& d : provides_) {
        // place counts positions in the merged list, named provides included. With positions {0,
        // 2} and provides_ {A, B}, f0 comes out before A, and f1 before B, when place has reached
        // 2.
        for (; k < compact && files_->positions[k] == place; ++k, ++place) out.push_back(files_->view(k));
        ++place;
        if (!d->isFile()) continue;
        const auto* f = static_cast<const DependencyFile*>(d.get());
        out.push_back(FileView{f->getDir(), f->getBase(), f->getMode(), f->getMd5() ? f->getMd5()->data : nullptr,
                               f->getLink(), f->getMaster()});
    }
    // The largest size_t as limit lets through the compact entries that belong after the last
    // element of provides_.
    flush(static_cast<std::size_t>(-1));
}

// Counts file provides alone, so i matches the index of the view that fileViews() puts into an
// empty vector. Null when there are not that many. Unlike fileViews(), this makes the file
// objects.
DependencyPtr Package::fileProvide(std::size_t i) const {
    for (const DependencyPtr& d : getProvides()) {
        if (!d->isFile()) continue;
        if (i == 0) return d;
        --i;
    }
    return DependencyPtr();
}

void Package::readInfo() {
    throw error(error::C_UNSET, error::R_NONE, error::S_STABLE, error::SP_NEED)
        << msg(msgkey::err_basepkg_noread);
}

DependencyPtr Package::createDependency(const std::string& text) const {
    // A leading '/' marks a path; it gets mode 0 and no digest, as the text holds neither. The
    // dependency keeps a plain pointer to this package as its master.
    if (!text.empty() && text[0] == '/') return DependencyFile::make(text, 0, "", this);
    return DependencyLogical::make(text, this);
}

void Package::setArch(const std::string& arch) {
    // An empty architecture is stored as "noarch"; setArchRaw() keeps it empty.
    arch_ = StringPool::intern(arch.empty() ? std::string("noarch") : arch);
}

void Package::setArchRaw(const std::string& arch) { arch_ = StringPool::intern(arch); }

void Package::setBuildTime(const std::string& decimal) {
    buildTime_ = static_cast<std::uint64_t>(to_number(decimal));
}

void Package::setSize(const std::string& decimal) { size_ = to_number(decimal); }

std::string Package::getMd5Hex() const { return md5ToHex(md5_); }

bool Package::hasMd5() const {
    // The constructor zeroes the digest, so sixteen zero bytes count as none set.
    for (unsigned char c : md5_)
        if (c) return true;
    return false;
}

void Package::setMd5(const std::string& hex) { md5FromHex(md5_, hex.c_str()); }

bool Package::isFileMd5Valid() const {
    if (fileName_.empty()) return false;
    std::string sum = md5_file(fileName_);
    // An empty sum from md5_file() counts as not valid, whatever digest is stored.
    return !sum.empty() && sum == getMd5Hex();
}

// Without a file name, makes one from name and version, such as "libfoo-1.2", and stores it, so
// fileName_ is no longer empty afterwards.
const std::string& Package::getFileName() const {
    if (fileName_.empty()) {
        fileName_ = std::string(name_) + "-" +
                    (version_ ? version_->versionString() : std::string("(no version)"));
    }
    return fileName_;
}

void Package::setXmlNode(TiXmlElement* element) {
    // Clearing a node that was never set must not allocate the catalog fields.
    if (!element && !catalog_) return;
    CatalogFields& fields = catalog();
    // Resetting the owner to the pointer it already holds would delete the node and keep a
    // dangling pointer.
    if (element != fields.xml.get()) fields.xml.reset(element);
}

const TiXmlElement* Package::getXmlNode() const {
    return &*checked_pointer<const TiXmlElement>(catalog_ ? catalog_->xml.get() : nullptr);
}

const std::map<std::string, std::string>& Package::getProperties() const {
    return (catalog_ ? *catalog_ : noCatalogFields()).properties;
}

const std::vector<std::shared_ptr<ActionsSequence>>& Package::getActions() const {
    return (catalog_ ? *catalog_ : noCatalogFields()).actions;
}

const std::set<std::string>& Package::getClassSet() const { return (catalog_ ? *catalog_ : noCatalogFields()).classes; }

std::string Package::getProperty(const std::string& name) const {
    const std::map<std::string, std::string>& properties = getProperties();
    auto it = properties.find(name);
    return it == properties.end() ? std::string() : it->second;
}

// Replaces "[key]" with the property's value. A key runs to the first ']', so "[a[b]" looks up
// "a[b". Text without a closing ']' is left as it is.
std::string Package::evaluateString(const std::string& text) const {
    std::string s = text;
    std::size_t pos = 0;
    for (;;) {
        std::size_t open = s.find('[', pos);
        if (open == std::string::npos) break;
        std::size_t close = s.find(']', open);
        if (close == std::string::npos) break;
        std::string key = s.substr(open + 1, close - open - 1);
        const std::map<std::string, std::string>& properties = getProperties();
        auto it = properties.find(key);
        if (it == properties.end()) {
            Log(3) << "debug: Package::evaluateString: undefined property " + key + " in expression " + s;
            // An unknown placeholder stays in the text, and the search goes on from its ']'.
            pos = close;
            continue;
        }
        const std::string& value = it->second;
        s.replace(open, close - open + 1, value);
        // Resume inside the inserted value, so that a value ending in '['
        // may open a new placeholder; after an empty value, just before it.
        if (!value.empty())
            pos = open + value.size() - 1;
        else
            pos = open == 0 ? 0 : open - 1;
    }
    return s;
}

// Adds to the classes already there. Empty pieces count too: "a,,b" enters "a", "" and "b".
void Package::setClasses(const std::string& commaList) {
    std::set<std::string>& classes = catalog().classes;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = commaList.find(',', start);
        classes.insert(commaList.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

std::string join_classes(const std::set<std::string>& classes) {
    std::string out;
    for (const std::string& c : classes) {
        // Finds the first element by address, not by whether out is empty: the set {"", "a"} must
        // give ",a". The set is sorted, so "b,a" given to setClasses() comes back as "a,b".
        if (&c != &*classes.begin()) out += ",";
        out += c;
    }
    return out;
}

std::string Package::getClasses() const { return join_classes(getClassSet()); }

void Package::addRequire(const std::string& text) {
    // Requirements on rpm's own features are dropped here, so they do not reach the resolver as
    // unresolved.
    if (text.empty() || isIgnoredRequirement(text)) return;
    requires_.push_back(createDependency(text));
}

void Package::addProvide(const std::string& text) {
    if (text.empty()) return;
    // May be called while file provides are still compact: loadFiles() places those by position,
    // and the new entry lands after the places they already name.
    provides_.push_back(createDependency(text));
}

void Package::addProvide(const DependencyPtr& provide) {
    if (provide) provides_.push_back(provide);
}

void Package::addConflict(const std::string& text) {
    if (text.empty()) return;
    replacement().conflicts.push_back(createDependency(text));
}

void Package::addObsolete(const std::string& text) {
    if (text.empty()) return;
    replacement().obsoletes.push_back(createDependency(text));
}

namespace {
DependencyPtr entry(const std::vector<DependencyPtr>& list, std::size_t i) {
    return i < list.size() ? list[i] : DependencyPtr();
}
}  // namespace

DependencyPtr Package::getRequire(std::size_t i) const { return entry(requires_, i); }
DependencyPtr Package::getProvide(std::size_t i) const { return entry(getProvides(), i); }
DependencyPtr Package::getConflict(std::size_t i) const { return entry(getConflicts(), i); }
DependencyPtr Package::getObsolete(std::size_t i) const { return entry(getObsoletes(), i); }

void Package::removeRequire(std::size_t i) {
    if (i < requires_.size()) requires_.erase(requires_.begin() + static_cast<std::ptrdiff_t>(i));
}

// Replaces the lists with those of the other package. The dependency objects are shared, not
// cloned, so their getMaster() still names the package they were made for.
void Package::copyDependencies(const Package* other) {
    if (!other || other == this) return;
    requires_ = other->requires_;
    provides_ = other->provides_;
    // Has to travel with provides_: the positions in files_ refer to the merged list of the two.
    files_ = other->files_;
    if (other->replacement_)
        replacement() = *other->replacement_;
    else
        replacement_.reset();
}

// True when a provide linked to one of the requirements has this very package as master; packages
// are compared by address. Requirements without resolvers add nothing, so the answer rests on the
// repository having linked them.
bool Package::dependsOn(const Package* package) const {
    for (const DependencyPtr& r : requires_) {
        for (unsigned i = 0;; ++i) {
            DependencyPtr res = r->getResolver(i);
            if (!res) break;
            if (res->getMaster() == package) return true;
        }
    }
    return false;
}

DependencyPtr Package::getSelfProvide() const {
    // Made on first use, in the form "libfoo = 1.2-3", and kept until setName() or setVersion()
    // drops it.
    if (!selfProvide_) selfProvide_ = createDependency(std::string(name_) + " = " + getVersion().toString());
    return selfProvide_;
}

std::ostream& operator<<(std::ostream& os, const Package& p) {
    os << p.getName();
    if (p.hasVersion()) os << "-" << p.getVersion().toString();
    // The architecture is empty until set, and then no dot is printed.
    if (*p.getArch()) os << "." << p.getArch();
    return os;
}

std::ostream& operator<<(std::ostream& os, const Package* p) {
    if (!p) return os << "(null)";
    return os << *p;
}

// ------------------------------------------------------------ the kinds

RPMPackage::RPMPackage(const std::string& name, const std::string& versionText)
    : Package(name, versionText) {
    configureLibrary();
}

// Makes the version itself, because the text constructor of Package would create a plain Version.
DebPackage::DebPackage(const std::string& name, const std::string& versionText)
    : Package(name, new DebVersion(versionText)) {}

ExtCatalogPackage::ExtCatalogPackage(const std::string& name, const std::string& versionText)
    : Package(name, versionText) {}

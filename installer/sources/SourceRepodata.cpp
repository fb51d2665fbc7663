// The yum metadata source: repomd.xml, the primary document with packages
// and their relations, the file lists, and fetching package files. Gzipped
// documents are unpacked in-process, bounded, into a directory of root's.
#include "installer/sources/SourceRepodata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <vector>

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/packages/Dependency.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/system/fileops.h"
#include "common/system/tinybind.h"
#include "installer/download/SourceUrl.h"
#include "installer/sources/KeptPackages.h"

namespace {

// Bounds of an unpacked metadata document: kMaxRatio times its compressed
// size (but at least kMinLimit), never more than kMaxUnpacked. Real
// metadata unpacks to well below a fiftieth of the first; a file made to
// unpack without end is stopped before it fills the disk.
const std::uint64_t kMaxRatio = 200;
const std::uint64_t kMinLimit = std::uint64_t(1) << 20;
const std::uint64_t kMaxUnpacked = std::uint64_t(1) << 30;

// The division comes before the product, so that compressed * kMaxRatio is computed only when it
// stays within kMaxUnpacked and cannot overflow. A file of 1000 bytes gives 200000, which is
// raised to the 1048576 bytes of kMinLimit; one of 100000 bytes may unpack to 20000000; one above
// 5368709 bytes gets the full 1073741824.
std::uint64_t unpackLimit(std::uint64_t compressed) {
    const std::uint64_t byRatio = compressed > kMaxUnpacked / kMaxRatio ? kMaxUnpacked : compressed * kMaxRatio;
    return std::min(kMaxUnpacked, std::max(kMinLimit, byRatio));
}

// Unpacks the gzip file `from` (one or more members) into the new file
// `to`, stopping with an error at the limit. Errors are unclassified: the
// caller adds its own line and classification.
void gunzipBounded(const std::string& from, const std::string& to) {
    fileops::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!in.ok() || ::fstat(in.get(), &st) != 0)
        throw error() << "Can't read " << from << ": " << std::strerror(errno);
    // The size comes from the opened descriptor, not from the path, so the limit belongs to the
    // very file that is read below.
    const std::uint64_t limit = unpackLimit(static_cast<std::uint64_t>(st.st_size));
    // O_EXCL makes an existing `to` an error instead of overwriting it, and mode 0600 keeps the
    // copy readable by its owner alone.
    fileops::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok()) throw error() << "Can't create " << to << ": " << std::strerror(errno);

    z_stream z{};
    // Adding 16 to MAX_WBITS makes zlib expect a gzip header and trailer, so it also checks the
    // CRC and the length stored at the end of each member.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw error() << "Can't start unpacking " << from;
    // From here on each way out of the function, a throw included, frees zlib's state through
    // inflateEnd.
    std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, inflateEnd);
    std::vector<unsigned char> input(1 << 16), output(1 << 16);
    std::uint64_t written = 0;
    bool inMember = false;  // inside a gzip member that has not ended yet
    for (;;) {
        // More is read only when zlib has used up the last block. A block can hold the end of one
        // member and the start of the next, or expand to many output buffers, so one read may
        // serve many passes.
        if (z.avail_in == 0) {
            const ssize_t n = ::read(in.get(), input.data(), input.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw error() << "Can't read " << from << ": " << std::strerror(errno);
            // The end of the file is judged after the loop: it is fine between two members and an
            // error inside one.
            if (n == 0) break;
            z.next_in = input.data();
            z.avail_in = static_cast<uInt>(n);
        }
        // inflate stops at the end of a member, so the state is reset for the bytes of the next
        // one. This happens only with input at hand: at the end of the file it would set inMember
        // and make a complete file look cut short.
        if (!inMember) {
            inflateReset(&z);
            inMember = true;
        }
        z.next_out = output.data();
        z.avail_out = static_cast<uInt>(output.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR only says that this call could make no progress with the buffers it had; the
        // next pass brings fresh output room or more input.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            throw error() << "The file " << from << " is not a valid gzip file: " << (z.msg ? z.msg : "bad data");
        const std::size_t produced = output.size() - z.avail_out;
        written += produced;
        // Checked before the write, so the file on disk never grows past the limit; at most one
        // buffer of 65536 bytes is unpacked beyond it in memory.
        if (written > limit)
            throw error() << "The file " << from << " unpacks to more than " << limit << " bytes (at most "
                          << kMaxRatio << " times its " << st.st_size << " bytes, and never more than "
                          << kMaxUnpacked << "): it is refused";
        if (int err = fileops::write_all(out.get(), reinterpret_cast<const char*>(output.data()), produced))
            throw error() << "Can't write " << to << ": " << std::strerror(err);
        if (rc == Z_STREAM_END) inMember = false;
    }
    if (inMember) throw error() << "The file " << from << " ends inside its compressed data";
    // Closed by hand, because a write error may show only at close and a destructor could not
    // report it. release() gives up ownership first, so the descriptor is not closed twice.
    if (::close(out.release()) != 0) throw error() << "Can't write " << to << ": " << std::strerror(errno);
}

// A decompressed metadata document, named name, in a directory of root's
// alone (nobody can plant a file or a link where it is written, or read it
// there), removed with the directory once read or when reading fails.
class Unpacked {
public:
    // dir_ must stay declared before path_, which is built from it. If gunzipBounded raises,
    // ~Unpacked does not run, but the finished member dir_ is still destroyed and takes the
    // directory with it.
    Unpacked(const std::string& path, const std::string& name)
        : dir_(fileops::temp_directory() + "cadrelle_tmp_repodata.", "a directory for the repository metadata"),
          path_(dir_.path() + "/" + name) {
        gunzipBounded(path, path_);
    }
    // A copy would name the same directory, which goes away with the object that made it.
    Unpacked(const Unpacked&) = delete;
    Unpacked& operator=(const Unpacked&) = delete;
    const std::string& path() const { return path_; }

private:
    fileops::PrivateDirectory dir_;
    std::string path_;
};

// The local document to read: the fetched file itself, or its decompressed
// copy when its name says gzip.
struct Document {
    Document(const std::string& local, const std::string& name, const MessageKey& failure, int eclass) : read(local) {
        if (local.find(".gz") == std::string::npos) return;
        try {
            unpacked.reset(new Unpacked(local, name));
        } catch (error& e) {
            // A stop request passes as it is. Other errors get the caller's message and class
            // added to the unpacking error, and the same object is rethrown.
            if (e.canceled()) throw;
            e.push(eclass, 1, 1, 2) << boost::format(msg(failure)) % local;
            throw;
        }
        read = unpacked->path();
    }
    // Loads the document; the decompressed copy goes right after.
    std::unique_ptr<tinybind::Document> load() {
        // To be called once: afterwards an unpacked copy is gone and `read` names a file that no
        // longer exists. The string itself stays, and doGetBrief still uses it in its messages.
        std::unique_ptr<tinybind::Document> doc;
        try {
            doc.reset(new tinybind::Document(read));
        } catch (...) {
            unpacked.reset();
            throw;
        }
        unpacked.reset();
        return doc;
    }
    std::string read;
    std::unique_ptr<Unpacked> unpacked;
};

// The blanks are part of the result, so dependencyText can join name, operator and version
// directly. Null marks an unknown flag, which the caller must turn into an error before it uses
// the pointer.
const char* relation(const std::string& flags) {
    if (flags == "LE") return " <= ";
    if (flags == "LT") return " < ";
    if (flags == "GE") return " >= ";
    if (flags == "GT") return " > ";
    if (flags == "EQ") return " = ";
    return nullptr;
}

// Gives the object's address as text, to tell sources apart in the log and in doGetFull's error.
std::string identity(const void* p) {
    std::ostringstream os;
    os << p;
    return os.str();
}

}  // namespace

SourceRepodata::SourceRepodata(Repository* repository, const std::string& location, const std::string& user,
                               const std::string& password, const std::string& targetDir)
    : SourceRepodata(repository, location, user, password, targetDir, Opsys()) {}

SourceRepodata::SourceRepodata(Repository* repository, const std::string& location, const std::string& user,
                               const std::string& password, const std::string& targetDir, const Opsys& os)
    : Source(repository), fetcher_(SourceUrl(location).str(), targetDir), os_(os) {
    Log(1) << "Use additional source: " << location;
    Log(3) << "DEBUG: new SourceRepodata: " << identity(this) << ", target_dir=" << targetDir;
    // The login must be set before the first getFile, which follows at once for repomd.xml.
    fetcher_.setAuth(user, password);

    tinybind::Document doc(fetcher_.getFile("repodata/repomd.xml"));
    tinybind::element root = doc.root("repomd");
    // The location and its href are demanded of each data entry, even of types that are then
    // passed over. If a type occurs twice, the last entry wins.
    for (tinybind::child_iterator it(root, "data"), end; it != end; ++it) {
        const std::string href = tinybind::requiredAttribute(tinybind::requiredChild(*it, "location"), "href");
        const std::string type = tinybind::optionalAttribute(*it, "type");
        if (type == "primary")
            primary_ = href;
        else if (type == "filelists")
            fileLists_ = href;
    }
}

SourceRepodata::~SourceRepodata() = default;

// CentOS 3 to 5 shipped these packages with an explicit epoch 0, which
// their installed versions carry; elsewhere an epoch 0 is no epoch.
bool SourceRepodata::keepsZeroEpoch(const std::string& name) const {
    if (os_->vendor != "CentOS" || os_->version.empty()) return false;
    static const std::map<char, std::set<std::string>> lists = {
        {'3', {"samba", "samba-client", "samba-common", "samba-swat"}},
        {'4', {"firefox", "samba", "samba-client", "samba-common", "samba-swat", "thunderbird"}},
        {'5', {"samba", "samba-client", "samba-common", "samba-swat", "thunderbird", "tomcat5",
               "tomcat5-admin-webapps", "tomcat5-common-lib", "tomcat5-jasper", "tomcat5-jasper-javadoc",
               "tomcat5-jsp-2.0-api", "tomcat5-jsp-2.0-api-javadoc", "tomcat5-server-lib",
               "tomcat5-servlet-2.4-api", "tomcat5-servlet-2.4-api-javadoc", "tomcat5-webapps"}},
    };
    // Only the first character of the version counts: "5.11" picks the list under '5'.
    auto it = lists.find(os_->version[0]);
    return it != lists.end() && it->second.count(name);
}

std::string SourceRepodata::dependencyText(const TiXmlElement* entry) const {
    // The wrapper wants a non-const pointer; the entry is only read through it.
    const tinybind::element e(const_cast<TiXmlElement*>(entry));
    const std::string name = tinybind::optionalAttribute(e, "name");
    const std::string flags = tinybind::optionalAttribute(e, "flags");
    const std::string epoch = tinybind::optionalAttribute(e, "epoch");
    const std::string ver = tinybind::optionalAttribute(e, "ver");
    const std::string rel = tinybind::optionalAttribute(e, "rel");
    const std::string& url = fetcher_.getSourceUrls().front();
    if (name.empty())
        throw error::repositoryError() << boost::format(msg(msgkey::err_repodata_depname)) % url;
    // Without flags the entry means the name in any version, and the version attributes play no
    // part.
    if (flags.empty()) return name;
    const char* op = relation(flags);
    if (!op) throw error::repositoryError() << boost::format(msg(msgkey::err_repodata_badcond)) % url % flags;
    // For example name "foo", flags "GE", epoch "1", ver "2.0" and rel "3" give "foo >= 1:2.0-3";
    // without the epoch it is "foo >= 2.0-3".
    return name + op + (epoch.empty() ? std::string() : epoch + ":") + ver + "-" + rel;
}

// Turns each package element into a kept package, adds it to the repository and notes it in
// byChecksum_ for doGetFull. An error ends the reading at that element; the packages before it
// stay in the repository.
void SourceRepodata::doGetBrief() {
    Document local(fetcher_.getFile(primary_), "cadrelle_tmp_primary.xml", msgkey::err_ungzip_repodata_primary, 4);
    std::unique_ptr<tinybind::Document> doc = local.load();
    tinybind::element root = doc->root("metadata");

    // Wraps to_number so that a bad number is reported with the name of the document. The original
    // text is taken before push adds its own line to the error.
    auto number = [&](const tinybind::element& e, const char* attribute) -> long {
        try {
            return to_number(tinybind::optionalAttribute(e, attribute));
        } catch (error& err) {
            const std::string text = err.message();
            err.push(1, 1, 1, 2) << boost::format(msg(msgkey::err_repodata_badnumber)) % local.read % text;
            throw;
        }
    };

    for (tinybind::child_iterator it(root, "package"), end; it != end; ++it) {
        const tinybind::element pkg = *it;
        const std::string name = tinybind::elementText(tinybind::requiredChild(pkg, "name"));
        const tinybind::element v = tinybind::requiredChild(pkg, "version");
        std::string epoch = tinybind::optionalAttribute(v, "epoch");
        // Epoch 0, version 1.2 and release 3 give "1.2-3" for most names, but "0:1.2-3" for samba
        // on CentOS 5.
        if (epoch == "0" && !keepsZeroEpoch(name)) epoch.clear();
        const std::string text = (epoch.empty() ? std::string() : epoch + ":") +
                                 tinybind::optionalAttribute(v, "ver") + "-" + tinybind::optionalAttribute(v, "rel");

        // Held by a unique_ptr while the element is read, so that an error in one of its children
        // frees the half-filled package.
        std::unique_ptr<Package> package(new RPMPackage(name, text));
        package->setType(Package::T_UPDATE);
        package->setArch(tinybind::elementText(tinybind::requiredChild(pkg, "arch"), true));
        // The checksum is the link between the two documents: doGetFull looks it up as the pkgid.
        const std::string checksum = tinybind::elementText(tinybind::requiredChild(pkg, "checksum"));
        package->setSize(number(tinybind::requiredChild(pkg, "size"), "package"));
        const tinybind::element time = tinybind::requiredChild(pkg, "time");
        package->setBuildTime(static_cast<std::uint64_t>(number(time, "build")));
        package->setTime(number(time, "file"));
        package->setFileName(tinybind::optionalAttribute(tinybind::requiredChild(pkg, "location"), "href"));

        tinybind::element format = tinybind::requiredChild(pkg, "format");
        // Pairs each relation element with the Package method that takes its entries, so that one
        // loop serves all four kinds.
        struct Section {
            const char* name;
            void (Package::*add)(const std::string&);
        } sections[] = {
            {"rpm:provides", &Package::addProvide},
            {"rpm:conflicts", &Package::addConflict},
            {"rpm:obsoletes", &Package::addObsolete},
            {"rpm:requires", &Package::addRequire},
        };
        for (const Section& s : sections) {
            // findChild moves the element it is given to the child it finds, so each search starts
            // from a fresh copy of `format`; otherwise the second one would look inside the first
            // section.
            tinybind::element section = format;
            if (tinybind::findChild(section, s.name).empty()) continue;
            for (tinybind::child_iterator e(section, "rpm:entry"), stop; e != stop; ++e)
                ((*package).*s.add)(dependencyText((*e).node));
        }

        // Only a fully read package gets this far. keepPackage takes the object over, and the
        // plain pointer then serves both the repository and the checksum map.
        Package* kept = keepPackage(package.release());
        repository->addPackage(kept, this);
        Log(3) << "DEBUG: SourceRepodata (" << identity(this) << "): add " << *kept;
        // If two packages carry the same checksum, the later one takes the entry.
        byChecksum_[checksum] = kept;
    }
}

// Must follow doGetBrief, which fills byChecksum_. It adds files to packages that are already in
// the repository and creates none.
void SourceRepodata::doGetFull() {
    Document local(fetcher_.getFile(fileLists_), "cadrelle_tmp_filelist.xml", msgkey::err_ungzip_repodata_filelist,
                   1);
    std::unique_ptr<tinybind::Document> doc = local.load();
    tinybind::element root = doc->root("filelists");
    for (tinybind::child_iterator it(root, "package"), end; it != end; ++it) {
        const std::string pkgid = tinybind::optionalAttribute(*it, "pkgid");
        const std::string name = tinybind::optionalAttribute(*it, "name");
        // A pkgid missing from the map means that the two documents do not belong together, and
        // the reading ends with an error. The reverse goes unnoticed: a package without an entry
        // here just gets no files.
        auto found = byChecksum_.find(pkgid);
        if (found == byChecksum_.end())
            throw error::repositoryError()
                << boost::format(msg(msgkey::err_repodata_sync)) % primary_ % fileLists_;
        Package* package = found->second;
        if (package->getSource() != this)
            throw error(3, 1, 1, 2) << "pkgid " << pkgid << " comes not from this source!"
                                    << " (this " << identity(this) << " pkgfromsource "
                                    << identity(package->getSource()) << ")";
        // A second check that the checksum has led to the same package in both documents.
        if (name != package->getName())
            throw error::repositoryError()
                << boost::format(msg(msgkey::err_repodata_sync2)) % primary_ % fileLists_;
        for (tinybind::child_iterator f(*it, "file"), stop; f != stop; ++f) {
            const std::string type = tinybind::optionalAttribute(*f, "type");
            // Directories and ghost files get mode bits of their own; another type, or none, gives
            // 0.
            const mode_t mode = type == "dir" ? 0x4000 : type == "ghost" ? 0xA000 : 0;
            package->addProvide(
                DependencyPtr(new DependencyFile(tinybind::elementText(*f), mode, std::string(), package)));
        }
    }
}

void SourceRepodata::downloadPackage(const Package* package) {
    Log(3) << "SourceRepodata: download " << package->getFileName();
    const std::string local = fetcher_.getFile(package->getFileName());
    // The local path replaces the href relative to the repository, which can't be had from the
    // package afterwards. The interface hands over a const package, hence the cast.
    const_cast<Package*>(package)->setFileName(local);
}

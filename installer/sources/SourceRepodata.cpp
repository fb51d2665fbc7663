// The yum metadata source: repomd.xml, the primary document with packages
// and their relations, the file lists, and fetching package files.
#include "installer/sources/SourceRepodata.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/packages/Dependency.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/system/Exec.h"
#include "common/system/fileops.h"
#include "common/system/tinybind.h"
#include "installer/download/SourceUrl.h"
#include "installer/sources/KeptPackages.h"

namespace {

// A decompressed metadata document under /tmp, made exclusively and removed
// once read (or when reading fails).
class Unpacked {
public:
    // Decompresses path into a new file whose name starts with prefix.
    Unpacked(const std::string& path, const std::string& prefix) {
        std::string tmpl = prefix + "XXXXXX";
        fileops::UniqueFd fd(::mkostemp(&tmpl[0], O_CLOEXEC));
        if (!fd.ok()) throw error(4, 1, 1, 2) << "Can't create a temporary file " << tmpl;
        path_ = tmpl;
        try {
            execute("zcat " + shell_quote(path) + " >" + shell_quote(path_), false, true);
        } catch (...) {
            ::unlink(path_.c_str());
            throw;
        }
    }
    ~Unpacked() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    Unpacked(const Unpacked&) = delete;
    Unpacked& operator=(const Unpacked&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The local document to read: the fetched file itself, or its decompressed
// copy when its name says gzip.
struct Document {
    Document(const std::string& local, const std::string& prefix, const MessageKey& failure, int eclass) : read(local) {
        if (local.find(".gz") == std::string::npos) return;
        try {
            unpacked.reset(new Unpacked(local, prefix));
        } catch (error& e) {
            if (e.canceled()) throw;
            e.push(eclass, 1, 1, 2) << boost::format(msg(failure)) % local;
            throw;
        }
        read = unpacked->path();
    }
    // Loads the document; the decompressed copy goes right after.
    std::unique_ptr<tinybind::Document> load() {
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

const char* relation(const std::string& flags) {
    if (flags == "LE") return " <= ";
    if (flags == "LT") return " < ";
    if (flags == "GE") return " >= ";
    if (flags == "GT") return " > ";
    if (flags == "EQ") return " = ";
    return nullptr;
}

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
    fetcher_.setAuth(user, password);

    tinybind::Document doc(fetcher_.getFile("repodata/repomd.xml"));
    tinybind::element root = doc.root("repomd");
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
    auto it = lists.find(os_->version[0]);
    return it != lists.end() && it->second.count(name);
}

std::string SourceRepodata::dependencyText(const TiXmlElement* entry) const {
    const tinybind::element e(const_cast<TiXmlElement*>(entry));
    const std::string name = tinybind::optionalAttribute(e, "name");
    const std::string flags = tinybind::optionalAttribute(e, "flags");
    const std::string epoch = tinybind::optionalAttribute(e, "epoch");
    const std::string ver = tinybind::optionalAttribute(e, "ver");
    const std::string rel = tinybind::optionalAttribute(e, "rel");
    const std::string& url = fetcher_.getSourceUrls().front();
    if (name.empty()) throw error(1, 1, 1, 2) << boost::format(msg(msgkey::err_repodata_depname)) % url;
    if (flags.empty()) return name;
    const char* op = relation(flags);
    if (!op) throw error(1, 1, 1, 2) << boost::format(msg(msgkey::err_repodata_badcond)) % url % flags;
    return name + op + (epoch.empty() ? std::string() : epoch + ":") + ver + "-" + rel;
}

void SourceRepodata::doGetBrief() {
    Document local(fetcher_.getFile(primary_), "/tmp/cadrelle_tmp_primary", msgkey::err_ungzip_repodata_primary, 4);
    std::unique_ptr<tinybind::Document> doc = local.load();
    tinybind::element root = doc->root("metadata");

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
        if (epoch == "0" && !keepsZeroEpoch(name)) epoch.clear();
        const std::string text = (epoch.empty() ? std::string() : epoch + ":") +
                                 tinybind::optionalAttribute(v, "ver") + "-" + tinybind::optionalAttribute(v, "rel");

        std::unique_ptr<Package> package(new RPMPackage(name, text));
        package->setType(Package::T_UPDATE);
        package->setArch(tinybind::elementText(tinybind::requiredChild(pkg, "arch"), true));
        const std::string checksum = tinybind::elementText(tinybind::requiredChild(pkg, "checksum"));
        package->setSize(number(tinybind::requiredChild(pkg, "size"), "package"));
        const tinybind::element time = tinybind::requiredChild(pkg, "time");
        package->setBuildTime(static_cast<std::uint64_t>(number(time, "build")));
        package->setTime(number(time, "file"));
        package->setFileName(tinybind::optionalAttribute(tinybind::requiredChild(pkg, "location"), "href"));

        tinybind::element format = tinybind::requiredChild(pkg, "format");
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
            tinybind::element section = format;
            if (tinybind::findChild(section, s.name).empty()) continue;
            for (tinybind::child_iterator e(section, "rpm:entry"), stop; e != stop; ++e)
                ((*package).*s.add)(dependencyText((*e).node));
        }

        Package* kept = keepPackage(package.release());
        repository->addPackage(kept, this);
        Log(3) << "DEBUG: SourceRepodata (" << identity(this) << "): add " << *kept;
        byChecksum_[checksum] = kept;
    }
}

void SourceRepodata::doGetFull() {
    Document local(fetcher_.getFile(fileLists_), "/tmp/cadrelle_tmp_filelist", msgkey::err_ungzip_repodata_filelist,
                   1);
    std::unique_ptr<tinybind::Document> doc = local.load();
    tinybind::element root = doc->root("filelists");
    for (tinybind::child_iterator it(root, "package"), end; it != end; ++it) {
        const std::string pkgid = tinybind::optionalAttribute(*it, "pkgid");
        const std::string name = tinybind::optionalAttribute(*it, "name");
        auto found = byChecksum_.find(pkgid);
        if (found == byChecksum_.end())
            throw error(1, 1, 1, 2) << boost::format(msg(msgkey::err_repodata_sync)) % primary_ % fileLists_;
        Package* package = found->second;
        if (package->getSource() != this)
            throw error(3, 1, 1, 2) << "pkgid " << pkgid << " comes not from this source!"
                                    << " (this " << identity(this) << " pkgfromsource "
                                    << identity(package->getSource()) << ")";
        if (name != package->getName())
            throw error(1, 1, 1, 2) << boost::format(msg(msgkey::err_repodata_sync2)) % primary_ % fileLists_;
        for (tinybind::child_iterator f(*it, "file"), stop; f != stop; ++f) {
            const std::string type = tinybind::optionalAttribute(*f, "type");
            const mode_t mode = type == "dir" ? 0x4000 : type == "ghost" ? 0xA000 : 0;
            package->addProvide(
                DependencyPtr(new DependencyFile(tinybind::elementText(*f), mode, std::string(), package)));
        }
    }
}

void SourceRepodata::downloadPackage(const Package* package) {
    Log(3) << "SourceRepodata: download " << package->getFileName();
    const std::string local = fetcher_.getFile(package->getFileName());
    const_cast<Package*>(package)->setFileName(local);
}

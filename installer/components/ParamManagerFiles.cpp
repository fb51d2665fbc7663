// The two files the settings are written to. The component-settings file
// ~/.cadrelle/options.ini keeps one run's values for the next (Options reads
// it at start-up); it is collected in full first and then replaced in one
// rename, so a failure or a kill while saving leaves the previous file whole.
// The exported settings files hand the values to the products being
// installed and are removed when the manager ends. The rest of ParamManager
// is in ParamManager.cpp and ParamManagerXml.cpp.
#include "installer/components/ParamManager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/system/fileops.h"
#include "installer/catalog/Build.h"
#include "installer/components/CdComponent.h"
#include "installer/components/Param.h"
#include "installer/components/ParamHidden.h"
#include "installer/components/ParamPassword.h"
#include "installer/components/ParamStatic.h"

namespace {

const char* const kOptionsName = ".cadrelle/options.ini";

// Sets the process umask for the life of the object.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t old_;
};

std::string settingLine(const Param& p) { return p.getId() + "=" + c_quote(p.getValue()) + "\n"; }

// An exported file's path comes from the catalog: it must be absolute and
// must not climb out of the directory it names.
bool acceptablePath(const std::string& path) {
    if (path[0] != '/') return false;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::string ParamManager::optionsFilePath() const {
    return optionsFile_.empty() ? get_home_dir() + "/" + kOptionsName : optionsFile_;
}

void ParamManager::saveOptionsFile() {
    try {
        // The directory is made owner-only; the file is written 0600 below.
        UmaskGuard umask(077);
        const std::string path = optionsFilePath();
        const std::string dir = fileops::dirname(path);
        if (fileops::exists(dir) && !fileops::is_directory(dir)) {
            Log(0) << "ERROR: path " << dir << " exists, but it is not directory";
            return;
        }
        if (!fileops::exists(dir)) {
            try {
                fileops::create_directory(dir);
            } catch (const error& e) {
                Log(0) << "ERROR: " << e.lines.front();
                return;
            }
        }
        ParamFileSaver saver;
        accept(saver, nullptr, true);
        const std::string content = saver.content();
        try {
            fileops::write_file_atomic(path, content, 0600);
        } catch (const error& e) {
            Log(3) << "DEBUG: ParamManager::saveOptionsFile: " << e.lines.front();
            const std::string shown = optionsFile_.empty() ? kOptionsName : path;
            Log(0) << "ERROR: " << boost::format(msg(msgkey::err_file_create)) % shown;
        }
    } catch (const error& e) {
        // A run that ends before the components were checked has no values
        // to keep; the saved file stays as it was.
        Log(1) << "Warning: the component settings were not saved: " << e.message();
    } catch (const std::exception& e) {
        Log(1) << "Warning: the component settings were not saved: " << e.what();
    }
}

void ParamManager::ParamFileSaver::visit(const std::shared_ptr<Param>& param) {
    if (std::dynamic_pointer_cast<ParamStatic>(param) || std::dynamic_pointer_cast<ParamHidden>(param)) return;
    if (param->isDefault()) return;
    // Secure and detectable values are asked again at every run; passwords
    // never go into this file, whatever the catalog says of them.
    if (param->getBehaviour() != Param::REGULAR) return;
    if (param->isSecret()) return;
    const std::string product = param->firstComponent().getProductName();
    if (product.empty()) {
        Log(0) << "ERROR: ParamManager: param " << param->getId() << " without product ID";
        return;
    }
    sections_[product].push_back(param);
}

std::string ParamManager::ParamFileSaver::content() const {
    if (sections_.empty()) {
        Log(3) << "ParamManager::ParamFileSaver::~ParamFileSaver: nothing to dump";
        return std::string();
    }
    std::string out;
    for (const auto& section : sections_) {
        out += "[" + section.first + "]\n";
        for (const auto& p : section.second) out += settingLine(*p);
        out += "\n\n\n";
    }
    return out;
}

void ParamManager::exportFiles() {
    ParamFileExport exporter;
    // Every file this export made is removed at the end, also when the walk
    // fails half-way; so are those of an earlier export, which hold the same
    // secrets.
    auto remember = [&] {
        for (const auto& f : exporter.files()) {
            if (!f->created()) continue;
            if (std::find(exportedFiles_.begin(), exportedFiles_.end(), f->path()) == exportedFiles_.end())
                exportedFiles_.push_back(f->path());
            exportedIds_[f->path()] = f->identity();
        }
    };
    try {
        accept(exporter, nullptr, true);
    } catch (...) {
        remember();
        throw;
    }
    remember();
}

void ParamManager::ParamFileExport::visit(const std::shared_ptr<Param>& param) {
    if (param->isDefault()) return;
    const std::string line = settingLine(*param);
    for (const auto& owner : param->getOwners()) {
        const std::string product = owner->getProductName();
        std::shared_ptr<file_t> file;
        for (const auto& f : files_)
            if (f->product() == product) {
                file = f;
                break;
            }
        if (!file) {
            file = std::make_shared<file_t>(product, owner->getBuild()->parameters_file);
            files_.push_back(file);
        }
        {
            Log log(3);
            log << "DEBUG: export to file param " << param->getId() << "=";
            if (!param->isSecret()) log << c_quote(param->getValue());
        }
        Log(3) << " file " << static_cast<const void*>(file.get());
        file->writeLine(line);
    }
}

ParamManager::ParamFileExport::file_t::file_t(const std::string& product, const std::string& path)
    : product_(product), path_(path) {
    if (path.empty()) {
        Log(0) << "ERROR:" << boost::format(msg(msgkey::err_file_create)) % path;
    } else if (!acceptablePath(path)) {
        Log(0) << "ERROR: the settings file of product " << product << " must be an absolute path without '..': "
               << path;
    } else {
        // The path comes from the catalog and the installer runs as root:
        // the directory is opened without following any link on the way,
        // and the file is made and written through it.
        const std::string::size_type slash = path.rfind('/');
        const std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
        try {
            fileops::UniqueFd held = fileops::open_directory_nofollow(dir);
            if (!open(held.get(), path.substr(slash + 1))) fd_.reset();
        } catch (const error& e) {
            Log(1) << e.lines.front();
            Log(0) << "ERROR:" << boost::format(msg(msgkey::err_file_create)) % path;
        }
    }
    Log(3) << "DEBUG: ParamManager::ParamFileExport::file_t::file_t create " << static_cast<const void*>(this);
}

bool ParamManager::ParamFileExport::file_t::open(int dir, const std::string& name) {
    struct stat st;
    if (name.empty() || (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))) {
        Log(0) << "ERROR: can't rewrite non-regular file " << path_;
        return false;
    }
    if (::fstat(dir, &st) != 0) {
        Log(0) << "ERROR:" << boost::format(msg(msgkey::err_file_create)) % path_;
        return false;
    }
    const fileops::Sharing sharing = fileops::directory_sharing(st);
    if (sharing == fileops::Sharing::ANY) {
        Log(0) << "ERROR: can't write the settings file " << path_
               << ": users other than root can change its directory";
        return false;
    }
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (sharing == fileops::Sharing::STICKY) {
        // Others may put files here: only a file made now is trusted. One of
        // root's left by an earlier run is replaced; another user's is not
        // written to.
        flags |= O_EXCL;
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(st.st_mode) || st.st_uid != 0) {
                Log(0) << "ERROR: can't write the settings file " << path_ << ": another user made it first";
                return false;
            }
            ::unlinkat(dir, name.c_str(), 0);
        }
    }
    fd_.reset(::openat(dir, name.c_str(), flags, 0600));
    if (!fd_.ok()) {
        const int e = errno;
        if (e == EEXIST)
            Log(0) << "ERROR: can't write the settings file " << path_ << ": another user made it first";
        else
            Log(0) << "ERROR:" << boost::format(msg(msgkey::err_file_create)) % path_;
        return false;
    }
    if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        Log(0) << "ERROR: can't rewrite non-regular file " << path_;
        return false;
    }
    created_ = true;
    identity_ = {st.st_dev, st.st_ino};
    if (::fchmod(fd_.get(), 0600) != 0 || ::ftruncate(fd_.get(), 0) != 0) {
        Log(0) << "ERROR:" << boost::format(msg(msgkey::err_file_create)) % path_;
        return false;
    }
    return true;
}

ParamManager::ParamFileExport::file_t::~file_t() {
    Log(3) << "ParamManager::ParamFileExport::file_t::~file_t: o = " << static_cast<const void*>(this);
}

void ParamManager::ParamFileExport::file_t::writeLine(const std::string& line) {
    if (!fd_.ok()) return;  // refused or unopened: dropped
    if (int err = fileops::write_all(fd_.get(), line)) {
        Log(0) << "ERROR: " << boost::format(msg(msgkey::err_filewrite2)) % path_ % std::strerror(err);
        fd_.reset();
    }
}

void ParamManager::removeExportedFiles() {
    if (::getpid() != owner_pid_) return;
    for (const auto& path : exportedFiles_) {
        // Through the directory opened without following links, and only the
        // file the export wrote: whatever stands at the path now may be
        // another's. unlink, never a recursive remove.
        const std::string::size_type slash = path.rfind('/');
        const std::string name = path.substr(slash + 1);
        const auto id = exportedIds_.find(path);
        try {
            fileops::UniqueFd dir = fileops::open_directory_nofollow(slash == 0 ? "/" : path.substr(0, slash));
            struct stat st;
            if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) Log(0) << boost::format(msg(msgkey::err_rmfile2)) % path % std::strerror(errno);
                continue;
            }
            if (id == exportedIds_.end() || id->second != std::make_pair(st.st_dev, st.st_ino)) {
                Log(1) << "Warning: " << path << " is not the settings file this run wrote; it is left in place";
                continue;
            }
            if (::unlinkat(dir.get(), name.c_str(), 0) != 0)
                Log(0) << boost::format(msg(msgkey::err_rmfile2)) % path % std::strerror(errno);
        } catch (const error& e) {
            Log(0) << e.lines.front();
        }
    }
    exportedFiles_.clear();
    exportedIds_.clear();
}

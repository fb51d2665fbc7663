// The file item of a patch: where its target may lie, whether it applies,
// the owner, group and mode of the new file, and the write through a
// temporary file in the target's directory and one rename. The directory is
// opened once, without following links, and everything after that (reading
// the old file's owner and mode, the temporary file, the rename) goes
// through that descriptor: a user who may write a directory on the way
// cannot turn the write elsewhere by swapping it for a link meanwhile.
#include "installer/install/MUEntity.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/error.h"
#include "common/system/fileops.h"
#include "installer/download/FileFetcher.h"

namespace {

std::string sysText(int e) { return std::strerror(e); }

// The directory part of an absolute path, "" for a file in "/".
std::string directoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The path with its links and "." and ".." resolved; "" when some part of it
// does not exist.
std::string realPath(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return std::string();
    std::string result(r);
    std::free(r);
    return result;
}

bool underRoot(const std::string& path, const std::string& root) {
    if (root.empty() || root == "/") return true;
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// Looks a user or group up by name with the reentrant call, growing its
// buffer while the call asks for more. False when there is no such entry.
template <class Entry, class Lookup>
bool lookUp(const std::string& name, Entry& entry, Lookup lookup) {
    std::vector<char> buffer(4096);
    for (;;) {
        Entry* found = nullptr;
        const int rc = lookup(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 && rc != ENOENT && rc != ESRCH && rc != EBADF && rc != EPERM) throw CD_INTERNAL_ERROR();
        return found != nullptr;
    }
}

// Temporary files of patch writes carry this prefix and six random
// characters: a write killed before its rename leaves one behind, and the
// next patch run that writes into that directory removes it.
const char* const kTempPrefix = ".cadrelle-patch-";

// Removes the temporary file of a write that did not get to its rename.
class TempFileGuard {
public:
    TempFileGuard(int dir, const std::string& name) : dir_(dir), name_(name) {}
    ~TempFileGuard() {
        if (!name_.empty()) ::unlinkat(dir_, name_.c_str(), 0);
    }
    void release() { name_.clear(); }

private:
    int dir_;
    std::string name_;
};

// Removes what killed patch runs left in the directory: regular files of
// root's with the temporary files' names (nobody else can make a file of
// root's). Once per directory and process.
void sweepLeftovers(int dir, const std::string& path) {
    static std::set<std::pair<dev_t, ino_t>> swept;
    struct stat st;
    if (::fstat(dir, &st) != 0 || !swept.insert({st.st_dev, st.st_ino}).second) return;
    const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(copy), ::closedir);
    if (!listing) {
        ::close(copy);
        return;
    }
    std::vector<std::string> left;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string name = entry->d_name;
        if (!fileops::is_temp_name(name, kTempPrefix)) continue;
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0)
            left.push_back(name);
    }
    for (const std::string& name : left) {
        Log(2) << "Removing " << path << "/" << name << ", left by an interrupted patch run";
        if (::unlinkat(dir, name.c_str(), 0) != 0) Log(1) << "Warning: can't remove " << path << "/" << name;
    }
}

}  // namespace

MUEntityFile::MUEntityFile(FileFetcher* fetcher_, const std::string& relPath_, const std::string& target_,
                           const std::string& md5_, bool create_new_, const progress_ptr& patchProgress_,
                           const progress_ptr& downloadProgress_)
    : MUEntity(patchProgress_),
      fetcher(fetcher_),
      relPath(relPath_),
      target(target_),
      md5(md5_),
      create_new(create_new_),
      downloadProgress(downloadProgress_),
      setBits(0),
      clearBits(0),
      uid(-1),
      gid(-1),
      mode(0644) {}

void MUEntityFile::setPermissions(const std::string& userName_, const std::string& groupName_, unsigned setBits_,
                                  unsigned clearBits_) {
    userName = userName_;
    groupName = groupName_;
    setBits = setBits_;
    clearBits = clearBits_;
}

void MUEntityFile::checkTarget(const std::string& path, const std::vector<std::string>& roots) {
    bool bad = path.empty() || path[0] != '/';
    for (char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) bad = true;
    std::string::size_type start = 1;
    while (!bad && start <= path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "." || part == ".." || (part.empty() && end != path.size())) bad = true;
        start = end + 1;
    }
    if (!bad && path.back() == '/') bad = true;
    if (bad)
        throw error::catalogError()
            << "Refusing patch target '" << path
            << "': a target must be an absolute file path without '.' or '..' components";
    if (roots.empty()) return;
    for (const std::string& root : roots)
        if (underRoot(path, root)) return;
    error e = error::catalogError();
    e << "Refusing patch target '" << path << "': it lies outside the product's directories (";
    for (std::size_t i = 0; i < roots.size(); ++i) e << (i ? ", " : "") << roots[i];
    e << ")";
    throw e;
}

void MUEntityFile::check() {
    downloadProgress->extend();
    status = MU_CHECKED;
}

void MUEntityFile::prepare() {
    if (status == MU_NOTHING_TO_DO) return;
    localPath = fetcher->getFile(relPath, md5, std::string());
    if (!localPath.empty()) {
        patchProgress->extend();
        status = MU_PREPARED;
    } else {
        status = MU_NOTHING_TO_DO;
    }
}

bool MUEntityFile::applicable() const {
    struct stat st;
    if (create_new) {
        const std::string dir = directoryOf(target);
        if (::stat(dir.empty() ? "/" : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            Log(2) << "Skip '" << target << "' creation, directory does not exist";
            return false;
        }
        return true;
    }
    if (::stat(target.c_str(), &st) != 0) {
        Log(2) << "Skip '" << target << "' replacement, it does not exist";
        return false;
    }
    return true;
}

std::string MUEntityFile::resolvedTarget() const {
    struct stat st;
    std::string real;
    if (::lstat(target.c_str(), &st) == 0) {
        real = realPath(target);
        if (real.empty())
            throw error::unsureSystemError()
                << "Can't patch " << target << ": it is a symbolic link to a file that does not exist";
    } else {
        const std::string dir = directoryOf(target);
        const std::string realDir = dir.empty() ? std::string() : realPath(dir);
        if (!dir.empty() && realDir.empty())
            throw error::unsureSystemError() << "Can't resolve the directory of " << target;
        real = (realDir == "/" ? std::string() : realDir) + target.substr(target.rfind('/'));
    }
    // A link in the product's tree must not carry the write out of it.
    std::vector<std::string> roots;
    for (const std::string& root : allowedRoots) {
        const std::string r = realPath(root);
        roots.push_back(r.empty() ? root : r);
    }
    checkTarget(real, roots);
    if (real != target) Log(2) << "Patch target " << target << " resolves to " << real;
    return real;
}

void MUEntityFile::parseUnixPermissions(int dir, const std::string& name) {
    uid = -1;
    gid = -1;
    mode = 0644;
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        mode = st.st_mode & 07777;
        uid = static_cast<int>(st.st_uid);
        gid = static_cast<int>(st.st_gid);
    }
    if (setBits & clearBits) throw CD_INTERNAL_ERROR();
    mode = (mode | setBits) & ~clearBits;
    if (!userName.empty()) {
        struct passwd pw;
        if (!lookUp(userName, pw, ::getpwnam_r))
            throw error::unsureSystemError()
                << "User named '" << userName << "' does not exist on this system.";
        uid = static_cast<int>(pw.pw_uid);
    }
    if (!groupName.empty()) {
        struct group gr;
        if (!lookUp(groupName, gr, ::getgrnam_r))
            throw error::unsureSystemError()
                << "Group named '" << groupName << "' does not exist on this system.";
        gid = static_cast<int>(gr.gr_gid);
    }
    char octal[16];
    std::snprintf(octal, sizeof octal, "0%o", mode);
    Log(3) << "DEBUG: parseUnixPermissions: mode=" << octal << ", uid=" << static_cast<unsigned>(uid)
           << ", gid=" << static_cast<unsigned>(gid);
}

void MUEntityFile::apply() {
    if (status == MU_NOTHING_TO_DO) {
        Log(2) << "Skipping file " << target;
        return;
    }
    if (status != MU_PREPARED) throw CD_INTERNAL_ERROR();
    bool ok = false;
    try {
        ok = applicable();
    } catch (const std::exception& e) {
        Log(1) << e.what();
    }
    if (!ok) {
        status = MU_NOTHING_TO_DO;
        patchProgress->advance(progressText(msg(msgkey::mu_skipping_file), target));
        return;
    }
    const std::string file = resolvedTarget();
    const std::string::size_type slash = file.rfind('/');
    const std::string dirPath = slash == 0 ? std::string("/") : file.substr(0, slash);
    fileops::UniqueFd dir = fileops::open_directory_nofollow(dirPath);
    const std::string name = file.substr(slash + 1);
    parseUnixPermissions(dir.get(), name);
    patchProgress->advance(progressText(msg(msgkey::mu_patching_file), target));
    status = MU_FAILED;
    writeFile(dir.get(), dirPath, name, localPath);
    status = MU_APPLIED;
}

void MUEntityFile::writeFile(int dir, const std::string& dirPath, const std::string& name,
                             const std::string& source) {
    const std::string file = (dirPath == "/" ? std::string() : dirPath) + "/" + name;
    sweepLeftovers(dir, dirPath);
    // Same directory, same file system: the rename replaces the file in one
    // step, and a reader never sees a half-written one.
    std::string tempName;
    const int fd = fileops::create_temp_at(dir, kTempPrefix, 0600, &tempName);
    if (fd < 0) {
        const int e = errno;
        throw error::unsureSystemError() << "Can't generate unique file name with mkstemp: " << sysText(e);
    }
    const std::string temp = (dirPath == "/" ? std::string() : dirPath) + "/" + tempName;
    TempFileGuard guard(dir, tempName);
    // Filled, owned and moded through the descriptor, never by name.
    fileops::UniqueFd out(fd);
    fileops::copy_into(source, out.get(), temp);
    if (uid != -1 || gid != -1) {
        if (::fchown(out.get(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
            const int e = errno;
            throw error::unsureSystemError()
                << "Can't change file ownership for " << temp << ": " << sysText(e);
        }
    }
    if (::fchmod(out.get(), mode & 07777) != 0) {
        const int e = errno;
        throw error::unsureSystemError() << "Can't change file mode for " << temp << ": " << sysText(e);
    }
    if (::fsync(out.get()) != 0 || ::close(out.release()) != 0) {
        const int e = errno;
        throw error::unsureSystemError() << boost::format(msg(msgkey::err_filewrite2)) % temp % sysText(e);
    }
    if (::renameat(dir, tempName.c_str(), dir, name.c_str()) != 0) {
        const int e = errno;
        throw error::unsureSystemError() << "Can't overwrite " << file << ": " << sysText(e);
    }
    guard.release();
    ::fsync(dir);
    patchedFiles().push_back(file);
}

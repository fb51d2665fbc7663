/*
 * Splits paths, tests, copies and replaces files, and creates directories on top of POSIX calls
 * and Boost.Filesystem. Replacement takes one route: create_temp_at makes an exclusive file beside
 * the target, write_all fills it, and TempFile::commit syncs, closes and renames it, so a failure
 * before the rename leaves an old target file as it was. The two guarded walks,
 * create_trusted_directory and open_directory_nofollow, share eachComponent and hold a descriptor
 * for the directory reached so far, opening the next name relative to it. Functions that return a
 * descriptor or an errno value leave the throwing to their caller. Between calls, the cached home
 * directory and a random generator per thread persist.
 */
#include "common/system/fileops.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <boost/filesystem.hpp>
#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"

namespace bfs = boost::filesystem;

namespace {

std::string sys_text(int err) {
    return std::strerror(err);
}

// Callers pass errno as err by value, so it is captured before the formatting and message lookup
// here can overwrite it.
error file_error(int eclass, int rep, int sys, int supp, MessageKey key, const std::string& path, int err) {
    error e(eclass, rep, sys, supp);
    e << boost::format(msg(key)) % path % sys_text(err);
    return e;
}

// The 62 characters a random suffix may hold. create_temp_at draws from this set and is_temp_name
// tests against it, so a change here alters both together.
const char kTempChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Creates a new, exclusive temporary file in the target's directory, so that
// a rename can replace the target in one step.
int open_temp_beside(const std::string& target, mode_t mode, std::string* tmp) {
    std::size_t slash = target.rfind('/');
    // Keeps the slash, so "/etc/app.conf" gives "/etc/" and the temporary name
    // "/etc/.app.conf.tmp" plus six characters. A target without a slash gives an empty directory
    // part and a name relative to the working directory.
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // Leaves room for the additions: 1 dot, 200 bytes, 4 for ".tmp" and 6 random characters make
    // 211, under the usual limit of 255 bytes for one name.
    if (base.size() > 200) base.resize(200);
    return fileops::create_temp_at(AT_FDCWD, dir + "." + base + ".tmp", mode, tmp);
}

// Makes a finished rename durable; a failure here changes nothing visible.
void sync_directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    // "file" syncs ".", "/file" syncs "/" and "/a/b" syncs "/a". The new name lives in the
    // directory's data, which fsync on the file itself need not write out.
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The temporary file of one replacement: removed unless committed.
struct TempFile {
    // Must stay declared before fd: members are built in this order, and fd's initializer writes
    // the chosen name into path. It stays empty when creation fails, so the destructor then has
    // nothing to unlink.
    std::string path;
    fileops::UniqueFd fd;
    // On failure fd is not ok() and errno tells why.
    TempFile(const std::string& target, mode_t mode) : fd(open_temp_beside(target, mode, &path)) {}
    ~TempFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
    // fsync, close and rename over target. Returns 0 or the errno value.
    int commit(const std::string& target) {
        // Data has to reach the disk before the rename, or a crash could leave the target's name
        // on an empty or partial file.
        if (::fsync(fd.get()) != 0) return errno;
        // release() comes first so that fd's destructor cannot close the same number again, even
        // when this close reports an error.
        if (::close(fd.release()) != 0) return errno;
        if (::rename(path.c_str(), target.c_str()) != 0) return errno;
        // Cleared only once the rename has succeeded. After an earlier failure the name is still
        // set, and the destructor removes the temporary file.
        path.clear();
        sync_directory_of(target);
        return 0;
    }
};

// A static inside a function is built on first use, so get_home_dir also works when called during
// the start-up of other static objects.
std::string& home_dir_value() {
    static std::string home;
    return home;
}

}  // namespace

namespace fileops {

UniqueFd::~UniqueFd() {
    reset();
}

void UniqueFd::reset(int fd) {
    // Resetting to the descriptor already held must not close it, or the object would go on
    // holding a dead number.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

// A path ending in a slash gives an empty name: "/a/b" yields "b", "/a/b/" yields "".
std::string basename(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string filename(const std::string& path) {
    return basename(path);
}

// The root is not reported as a parent: "/etc" and "etc" both yield an empty string, while "/a/b"
// yields "/a". Callers have to treat empty as either case.
std::string dirname(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::string();
    return path.substr(0, slash);
}

std::string parent_path(const std::string& path) {
    return dirname(path);
}

void remove_trailing(std::string& s, char c) {
    while (!s.empty() && s.back() == c) s.pop_back();
}

// An empty string also gains the character, so "" with '/' becomes "/".
void add_trailing(std::string& s, char c) {
    if (s.empty() || s.back() != c) s += c;
}

std::string to_native(const std::string& path) {
    return path;
}

bool exists(const std::string& path) {
    if (starts_with(path, "http://") || starts_with(path, "ftp://")) {
        Log(3) << "fileops::exists: " << path << "no (not local)";
        return false;
    }
    boost::system::error_code ec;
    bfs::file_status st = bfs::status(path, ec);
    // A missing path is not status_error; it comes back as file_not_found and is answered below.
    // This branch takes other failures, such as a parent that may not be searched.
    if (st.type() == bfs::status_error) {
        Log(3) << "fileops::exists: " << path << " -  " << ec.message();
        return false;
    }
    bool yes = bfs::exists(st);
    Log(3) << "fileops::exists: " << path << (yes ? " - yes" : " - no");
    return yes;
}

bool is_file(const std::string& path) {
    boost::system::error_code ec;
    bfs::file_status st = bfs::status(path, ec);
    if (st.type() == bfs::status_error) {
        Log(3) << ec.message();
        return false;
    }
    // Devices, sockets and FIFOs count as files here too: the test is only that something exists
    // and is not a directory.
    return bfs::exists(st) && !bfs::is_directory(st);
}

bool is_directory(const std::string& path) {
    boost::system::error_code ec;
    bfs::file_status st = bfs::status(path, ec);
    if (st.type() == bfs::status_error) {
        Log(3) << ec.message();
        return false;
    }
    return bfs::is_directory(st);
}

std::uintmax_t file_size(const std::string& path) {
    // The overload without an error_code throws boost's filesystem_error on failure, not this
    // program's `error`. The same holds for last_write_time, remove_all and rename.
    return bfs::file_size(path);
}

std::time_t last_write_time(const std::string& path) {
    return bfs::last_write_time(path);
}

void remove(const std::string& path) {
    Log(3) << "fileops::remove(" << path << ")";
    // A path with nothing at it is a quiet success. ::remove then unlinks a file or removes an
    // empty directory; a directory with content makes it fail and throw.
    if (!bfs::exists(bfs::status(path))) return;
    if (::remove(path.c_str()) != 0) throw file_error(4, 1, 1, 2, msgkey::err_rmfile2, path, errno);
}

PrivateDirectory::PrivateDirectory(const std::string& pathPrefix, const std::string& what) {
    std::string tmpl = pathPrefix + "XXXXXX";
    // mkdtemp overwrites the six X's in place, which is why it gets a writable local buffer. path_
    // is set only after success.
    if (!::mkdtemp(&tmpl[0]))
        throw error::systemError() << "Can not create " << what << ": " << std::strerror(errno);
    path_ = tmpl;
}

PrivateDirectory::~PrivateDirectory() {
    // An exception leaving a destructor would end the program, so a failed cleanup is only logged.
    try {
        remove_all(path_);
    } catch (...) {
        Log(1) << "Warning: can not remove " << path_;
    }
}

std::uintmax_t remove_all(const std::string& path) {
    Log(3) << "fileops::remove_all(" << path << ")";
    return bfs::remove_all(path);
}

void rename(const std::string& from, const std::string& to) {
    Log(3) << "fileops::rename(" << from << ", " << to << ")";
    bfs::rename(from, to);
}

void create_file(const std::string& path) {
    // An existing file is emptied and keeps its permissions; 0600 applies only when the file is
    // new.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw file_error(4, 2, 1, 2, msgkey::err_filewrite1, path, errno);
    ::close(fd);
}

namespace {

// Whether a user other than root could rename or replace what root puts in
// the directory: its owner can, and so can everyone allowed to write to it
// unless the sticky bit keeps them to their own entries (as in /tmp).
bool others_can_replace_entries(const struct stat& st) {
    return fileops::directory_sharing(st) == fileops::Sharing::ANY;
}

// Calls visit(part, end) for each component of the path but empty ones and
// ".", end being the index just after the component.
template <class Visit>
void eachComponent(const std::string& path, Visit visit) {
    // "a//./b/" visits "a" with end 1 and "b" with end 6. ".." is passed on like a normal name, so
    // a visitor that objects to it has to check for it.
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (!part.empty() && part != ".") visit(part, slash);
    }
}

error untrusted_directory(const std::string& path, const std::string& dir, const std::string& why) {
    Log(1) << "Refused the directory " << dir << " for " << path << ": " << why;
    error e = error::systemError();
    // The directory and reason fill the place where file_error puts the system's error text.
    e << boost::format(msg(msgkey::err_mkdir)) % path % (dir + " " + why);
    return e;
}

}  // namespace

void create_trusted_directory(const std::string& path) {
    Log(3) << "fileops::create_trusted_directory(" << path << ")";
    if (path.empty()) return;
    UniqueFd dir(::open(path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) throw file_error(4, 1, 1, 2, msgkey::err_mkdir, path, errno);
    // Holds the path as walked so far, for error messages only; the file-system calls use dir and
    // the single component.
    std::string walked = path[0] == '/' ? "/" : "";
    eachComponent(path, [&](const std::string& part, std::size_t) {
        if (!walked.empty() && walked.back() != '/') walked += '/';
        walked += part;
        int fd = -1;
        // A missing component normally takes two rounds: the first creates it and continues, the
        // second examines and opens it. If it keeps vanishing, three creations are tried before
        // the error is thrown.
        for (int attempt = 0; fd < 0; ++attempt) {
            struct stat st;
            // Looks at a link itself, so its owner can be judged before it is followed.
            if (::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT || attempt >= 3) throw file_error(4, 1, 1, 2, msgkey::err_mkdir, path, errno);
                // Made here and opened below without following links: a link
                // planted in its place meanwhile is refused, not followed.
                if (::mkdirat(dir.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
                    throw file_error(4, 1, 1, 2, msgkey::err_mkdir, path, errno);
                continue;
            }
            // Something that was no link a moment ago is opened with O_NOFOLLOW, so a link swapped
            // in after fstatat makes openat fail. Only a link owned by root is opened without that
            // flag.
            int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
            if (!S_ISLNK(st.st_mode))
                flags |= O_NOFOLLOW;
            else if (st.st_uid != 0)
                throw untrusted_directory(path, walked, "is a link made by another user");
            fd = ::openat(dir.get(), part.c_str(), flags);
            if (fd < 0) throw file_error(4, 1, 1, 2, msgkey::err_mkdir, path, errno);
        }
        // Closes the parent and makes the new directory the base for the next component.
        dir.reset(fd);
        struct stat st;
        // Judges the directory actually opened, which for a followed link is its destination,
        // rather than whatever the name refers to now.
        if (::fstat(dir.get(), &st) != 0) throw file_error(4, 1, 1, 2, msgkey::err_mkdir, path, errno);
        if (others_can_replace_entries(st))
            throw untrusted_directory(path, walked, "can be changed by users other than root");
    });
}

int create_new_file(const std::string& path, mode_t mode) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // O_EXCL reports EEXIST for a link as well, even a dangling one. Other errors go straight
        // back with errno intact.
        if (fd >= 0 || errno != EEXIST) return fd;
        // unlink removes a link itself, never what it points to.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    }
    // The last unlink may have succeeded or changed errno, so the reason is set again before
    // giving up.
    errno = EEXIST;
    return -1;
}

int create_temp_at(int dirfd, const std::string& prefix, mode_t mode, std::string* name) {
    // One generator per thread avoids locking. Uniqueness does not depend on it: O_EXCL rejects a
    // taken name and the loop draws another, up to 100 times.
    static thread_local std::mt19937 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = prefix;
        // sizeof counts the terminating zero, so one is subtracted to keep the index within 0 to
        // 61.
        for (int i = 0; i < 6; ++i) candidate += kTempChars[rng() % (sizeof kTempChars - 1)];
        int fd = ::openat(dirfd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0) {
            *name = candidate;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// With prefix ".x.tmp", ".x.tmpAb3dE9" matches, while a suffix of five characters or one holding
// '-' does not. The zero byte is tested separately because strchr also finds the string's
// terminator.
bool is_temp_name(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::strchr(kTempChars, name[i]) || name[i] == '\0') return false;
    return true;
}

UniqueFd open_directory_nofollow(const std::string& path) {
    const auto refused = [&](const std::string& why) {
        error e = error::systemError();
        e << boost::format(msg(msgkey::err_opendir)) % path % why;
        return e;
    };
    // The walk begins at "/", so a relative path would be resolved against the wrong directory.
    if (path.empty() || path[0] != '/') throw refused("not an absolute path");
    UniqueFd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) throw file_error(4, 1, 1, 2, msgkey::err_opendir, path, errno);
    eachComponent(path, [&](const std::string& part, std::size_t end) {
        // ".." would climb out of what the caller checked.
        if (part == "..") throw refused("it holds '..'");
        const int fd = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // Saved at once, since building the message below allocates and may change errno.
            const int e = errno;
            // With these flags a link fails as ELOOP or ENOTDIR. The message names the failing
            // part: for "/var/x/y" stopped at "x", end is 6 and the text shows "/var/x".
            if (e == ELOOP || e == ENOTDIR) throw refused(path.substr(0, end) + " is a link or not a directory");
            throw file_error(4, 1, 1, 2, msgkey::err_opendir, path, e);
        }
        dir.reset(fd);
    });
    return dir;
}

// For a directory owned by root, mode 0755 gives NONE, 1777 gives STICKY, and 0777 or 0775 gives
// ANY. Any other owner gives ANY whatever the mode, since an owner can change the mode.
Sharing directory_sharing(const struct stat& st) {
    if (st.st_uid != 0) return Sharing::ANY;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return Sharing::NONE;
    return (st.st_mode & S_ISVTX) ? Sharing::STICKY : Sharing::ANY;
}

bool create_directory(const std::string& path) {
    Log(3) << "fileops::create_directory(" << path << ")";
    // False means something already stands at the path, whether or not it is a directory.
    if (exists(path)) return false;
    std::size_t pos = 0;
    for (;;) {
        // Searching from pos + 1 skips a leading slash. "/a/b/c" is handled as "/a", then "/a/b",
        // then "/a/b/c", so each parent exists before its child is made.
        std::size_t slash = path.find('/', pos + 1);
        std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        if (!prefix.empty() && !is_directory(prefix) && ::mkdir(prefix.c_str(), 0755) != 0) {
            int e = errno;
            Log(1) << "Can't create directory " << path << ": error in create " << prefix << ": " << sys_text(e);
            throw file_error(4, 1, 1, 2, msgkey::err_mkdir, path, e);
        }
        if (slash == std::string::npos) break;
        pos = slash;
    }
    return true;
}

void copy_file(const std::string& from, const std::string& to) {
    Log(3) << "fileops::copy_file(" << from << ", " << to << ")";
    if (!exists(from)) throw error::systemError() << boost::format(msg(msgkey::err_copy1)) % from;
    if (is_directory(from)) throw error::systemError() << boost::format(msg(msgkey::err_copy2)) % from % to;
    // A file or link at the target is replaced by the rename below; a
    // directory there has to go first.
    struct stat tsb;
    // lstat keeps a link to a directory out of this branch; the rename replaces the link and
    // leaves the directory behind it alone.
    if (::lstat(to.c_str(), &tsb) == 0 && S_ISDIR(tsb.st_mode)) {
        remove(to);
        if (exists(to)) throw error::systemError() << boost::format(msg(msgkey::err_copy3)) % from % to;
    }

    // Opened before the temporary file, so an unreadable source fails without creating one.
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) throw file_error(4, 2, 1, 2, msgkey::err_fileread1, from, errno);

    TempFile tmp(to, 0666);  // the umask applies, as for any new file
    if (!tmp.fd.ok()) throw file_error(4, 2, 1, 2, msgkey::err_filewrite1, to, errno);
    copy_descriptor(in.get(), from, tmp.fd.get(), to);
    // Readers of the target see either the old file or the complete copy, because the name
    // switches only here.
    int e = tmp.commit(to);
    if (e != 0) throw file_error(4, 2, 1, 2, msgkey::err_filewrite2, to, e);
}

namespace {

// Repeats a read or a write until len bytes have gone through; `nothing` is
// the error when the system moves none.
template <class Call, class Byte>
int transfer_all(Call call, int fd, Byte* data, std::size_t len, int nothing) {
    // If a call for 100 bytes moves 60, the next asks for the remaining 40 from the advanced
    // pointer. A length of 0 succeeds without a call.
    while (len > 0) {
        ssize_t n = call(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Without this exit a call that keeps returning 0 would loop forever. write_all reports it
        // as ENOSPC, read_all as EIO because the file ended early.
        if (n == 0) return nothing;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

int write_all(int fd, const char* data, std::size_t len) {
    return transfer_all(::write, fd, data, len, ENOSPC);
}

int read_all(int fd, char* data, std::size_t len) {
    return transfer_all(::read, fd, data, len, EIO);
}

void copy_descriptor(int in, const std::string& from, int out, const std::string& to, std::uintmax_t limit) {
    char buf[65536];
    while (limit > 0) {
        // The minimum is taken in the wider type before narrowing, so a huge limit is not cut
        // down. With a limit of 100000 the first read asks for 65536 bytes and, if that is filled,
        // the next for 34464.
        ssize_t n = ::read(in, buf, static_cast<std::size_t>(std::min<std::uintmax_t>(sizeof buf, limit)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw file_error(4, 2, 1, 2, msgkey::err_fileread2, from, errno);
        if (n == 0) return;
        limit -= static_cast<std::uintmax_t>(n);
        int e = write_all(out, buf, static_cast<std::size_t>(n));
        if (e != 0) throw file_error(4, 2, 1, 2, msgkey::err_filewrite2, to, e);
    }
}

void copy_into(const std::string& from, int to, const std::string& toName) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) throw file_error(4, 2, 1, 2, msgkey::err_fileread1, from, errno);
    copy_descriptor(in.get(), from, to, toName);
}

// Unlike copy_file, this writes into the target in place: an existing file keeps its permissions
// and a link is written through, but a failure midway leaves the target truncated or partial.
void copy_data(const std::string& from, const std::string& to) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) throw file_error(4, 2, 1, 2, msgkey::err_fileread1, from, errno);
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out.ok()) throw file_error(4, 2, 1, 2, msgkey::err_filewrite1, to, errno);
    copy_descriptor(in.get(), from, out.get(), to);
    if (::fsync(out.get()) != 0) {
        int e = errno;
        error err(4, 2, 1, 2);
        err << "[fsync] " << boost::format(msg(msgkey::err_filewrite2)) % to % sys_text(e);
        throw err;
    }
    // Closed explicitly because UniqueFd's destructor ignores the result, and some file systems
    // report a failed write only at close.
    if (::close(out.release()) != 0) {
        int e = errno;
        error err(4, 2, 1, 2);
        err << "[close] " << boost::format(msg(msgkey::err_filewrite2)) % to % sys_text(e);
        throw err;
    }
    if (::close(in.release()) != 0) {
        int e = errno;
        error err(4, 2, 1, 2);
        err << "[close] " << boost::format(msg(msgkey::err_fileread2)) % from % sys_text(e);
        throw err;
    }
}

void write_file_atomic(const std::string& path, const std::string& content, mode_t mode) {
    Log(3) << "fileops::write_file_atomic(" << path << ")";
    // Stays at 0600 while the content is written, so nobody else can open it before the requested
    // mode is set.
    TempFile tmp(path, 0600);
    if (!tmp.fd.ok()) throw file_error(4, 2, 1, 2, msgkey::err_filewrite1, path, errno);
    int e = write_all(tmp.fd.get(), content.data(), content.size());
    // The mode is set explicitly: the umask must not decide who may read a
    // state file.
    if (e == 0 && ::fchmod(tmp.fd.get(), mode) != 0) e = errno;
    // Each step runs only if e is still 0, so the first failure is the one reported. The mode is
    // set before commit, whose fsync then covers it too.
    if (e == 0) e = tmp.commit(path);
    if (e != 0) throw file_error(4, 2, 1, 2, msgkey::err_filewrite2, path, e);
}

std::string temp_directory() {
    std::string dir;
    try {
        dir = boost::filesystem::temp_directory_path().string();
    } catch (...) {
        // Boost throws when the directory named by the environment does not exist or is not a
        // directory.
        dir = "/tmp";
    }
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace fileops

std::string get_home_dir() {
    std::string& home = home_dir_value();
    // Empty stands for "not looked up yet", so an account whose entry has an empty directory is
    // looked up again on each call.
    if (!home.empty()) return home;
    uid_t uid = ::geteuid();
    Log(3) << "DEBUG: get_home_dir: myUID=" << uid;
    // getpwuid may return null without touching errno when there is simply no entry; clearing it
    // keeps an older error out of the log.
    errno = 0;
    struct passwd* pw = ::getpwuid(uid);
    Log(3) << "DEBUG: get_home_dir: myPWD=" << static_cast<const void*>(pw);
    if (!pw) Log(3) << "DEBUG: get_home_dir: Can't get getpwuid: " << sys_text(errno);

    std::string dir;
    bool found = false;
    ::setpwent();
    // The result comes from this scan, where the first entry with the uid wins; the getpwuid call
    // above only feeds the log.
    while (struct passwd* entry = ::getpwent()) {
        Log(3) << "DEBUG: get_home_dir: passwdLine=" << static_cast<const void*>(entry);
        if (entry->pw_uid == uid) {
            const char* d = entry->pw_dir ? entry->pw_dir : "";
            Log(3) << "DEBUG: get_home_dir: passwdLine not NULL, get value " << d;
            // Copied right away because the entry lives in storage that later passwd calls reuse.
            // At most 4095 bytes are taken.
            dir.assign(d, strnlen(d, 4095));
            found = true;
            break;
        }
    }
    // With no entry for the uid, /root is used if it exists, otherwise "/", so this branch always
    // gives a non-empty path.
    if (!found) {
        if (fileops::exists("/root")) {
            Log(3) << "DEBUG: get_home_dir: passwdLine is NULL, return /root";
            dir = "/root";
        } else {
            dir = "/";
            Log(3) << "DEBUG: get_home_dir: passwdLine is NULL, return /";
        }
    }
    ::endpwent();
    Log(3) << "DEBUG: get_home_dir: return " << dir;
    home = dir;
    return home;
}

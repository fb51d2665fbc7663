#pragma once
// File and path operations used throughout the installer.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace fileops {

// Owns one file descriptor and closes it on every path unless released.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes the held descriptor, if any, and holds fd instead.
    void reset(int fd = -1);
    // Hands the descriptor over; the holder then closes nothing.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// A fresh directory that only its owner can enter (mkdtemp: mode 0700),
// removed with its content when the object ends. For files of one run that
// no other user may read or plant: a gpg home, a copied script, a cache.
class PrivateDirectory {
public:
    // pathPrefix: the directory's path up to its random part (say
    // "/tmp/gpg.home."); what: its purpose, for the error "Can not create " +
    // what + ": " + the system's reason (class 4).
    PrivateDirectory(const std::string& pathPrefix, const std::string& what);
    ~PrivateDirectory();
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Path strings (no file-system access).
std::string basename(const std::string& path);
std::string filename(const std::string& path);
std::string dirname(const std::string& path);
std::string parent_path(const std::string& path);
void remove_trailing(std::string& s, char c);
void add_trailing(std::string& s, char c);
std::string to_native(const std::string& path);

// Tests: false on any error (logged at debug level).
bool exists(const std::string& path);
bool is_file(const std::string& path);
bool is_directory(const std::string& path);
std::uintmax_t file_size(const std::string& path);
std::time_t last_write_time(const std::string& path);

// Changes.
void remove(const std::string& path);
std::uintmax_t remove_all(const std::string& path);
void rename(const std::string& from, const std::string& to);
void create_file(const std::string& path);
bool create_directory(const std::string& path);

// For files that root writes where other users may have been first (a
// download target chosen by an option): makes the directory and its missing
// parents without following links it did not make itself (an existing link
// is followed only when root owns it), and refuses a directory on the way
// whose entries a user other than root could replace: one not owned by
// root, or one that others may write without the sticky bit. Throws `error`
// (err_mkdir) naming the directory that was refused and why.
void create_trusted_directory(const std::string& path);
// Creates a new file for writing under the path, removing whatever stands
// there first (a stale file, or a link planted there): exclusively, without
// following a link, close-on-exec. Returns the descriptor, or -1 with errno.
int create_new_file(const std::string& path, mode_t mode);
// Creates a new file named prefix + six random characters in the directory
// open as dirfd (AT_FDCWD: prefix is a path), exclusively, without following
// a link, close-on-exec. Returns the descriptor with *name set, or -1 with
// errno.
int create_temp_at(int dirfd, const std::string& prefix, mode_t mode, std::string* name);
// Whether name is one that create_temp_at made from prefix.
bool is_temp_name(const std::string& name, const std::string& prefix);

// Opens the directory at an absolute path for the *at calls, walking it from
// "/" one component at a time without following any link: a link anywhere
// on the way, planted before or swapped in while the walk runs, fails the
// walk instead of leading it elsewhere. What the caller then does through
// the descriptor stays in that directory, whatever happens to the path.
// Throws `error` (class 4, err_opendir) naming the path and why.
UniqueFd open_directory_nofollow(const std::string& path);

// Who besides root can rename or replace the entries root makes in a
// directory: nobody; everyone, but the sticky bit keeps each user to their
// own entries (as in /tmp); or anyone (the owner is another user, or others
// may write without the sticky bit).
enum class Sharing { NONE, STICKY, ANY };
Sharing directory_sharing(const struct stat& st);

// The loops every file of ours is read and written through, so that short
// transfers and interrupted calls are handled once.
// Writes the whole buffer. Returns 0 or the errno value (ENOSPC when the
// system takes nothing).
int write_all(int fd, const char* data, std::size_t len);
inline int write_all(int fd, const std::string& text) {
    return write_all(fd, text.data(), text.size());
}
// Reads exactly len bytes. Returns 0, the errno value, or EIO at the end of
// the file.
int read_all(int fd, char* data, std::size_t len);
// Copies from the descriptor in (named `from` in errors), from its offset to
// its end but at most limit bytes, into out (named `to`). Throws `error`
// (class 4, err_fileread2 or err_filewrite2).
void copy_descriptor(int in, const std::string& from, int out, const std::string& to,
                     std::uintmax_t limit = UINTMAX_MAX);

// Replaces `to` with a copy of `from` through a temporary file and a rename.
void copy_file(const std::string& from, const std::string& to);
void copy_data(const std::string& from, const std::string& to);
// Copies the file at `from` into an open descriptor (named `toName` in
// errors), for a target that must be written through the descriptor it was
// made with.
void copy_into(const std::string& from, int to, const std::string& toName);

// Writes a whole file atomically: a temporary file in the same directory,
// fsync, rename over the target, with the given permission bits.
void write_file_atomic(const std::string& path, const std::string& content, mode_t mode);

// The directory for temporary files (TMPDIR, else /tmp), with a trailing '/'.
std::string temp_directory();

}  // namespace fileops

// Home directory of the effective user, from the passwd database.
std::string get_home_dir();

// The installer's self-upgrade: the cache of installer executables, the
// download of the one the catalog demands, the version probe and the start
// of a cached executable in place of this process. The demand itself is
// read with the catalog (installer/catalog/SelfUpgrade.cpp).
//
// Whatever is run here runs as root, so every start goes through
// VerifiedBinary: the file is opened once, checked on that descriptor
// (owner, mode, MD5) and that descriptor is executed with fexecve.
#include "installer/install/SelfUpgrade.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/base/md5.h"
#include "common/packages/Version.h"
#include "common/system/fileops.h"
#include "installer/catalog/BuildManager.h"
#include "installer/download/FileFetcher.h"
#include "installer/download/SourceUrl.h"
#include "installer/options/InstallerInfo.h"
#include "installer/options/ProgramArguments.h"
#include "installer/options/ProxyPasswordHandoff.h"

extern char** environ;

namespace SelfUpgrade {

namespace {

const char* const CACHE_DIR = "/var/cache/tessaline_installer/";
const char* const VERSION_PROBE = "--print-version-of-this-binary";

// Why a directory or file may not be trusted with code run as root: empty
// when it may.
std::string distrust(const struct stat& st) {
    if (st.st_uid != ::geteuid()) return "it is owned by user " + std::to_string(st.st_uid);
    if (st.st_mode & 022) return "it is writable by group or others";
    return std::string();
}

std::string sysText(int e) { return std::strerror(e); }

// An installer executable opened for a check and a start. ok() only when
// every check passed; reason() tells the first that failed.
class VerifiedBinary {
public:
    // md5 empty: the owner and mode checks only (a fresh download is
    // checked against its MD5 by the fetcher and again here by the caller).
    VerifiedBinary(const std::string& path, const std::string& md5) : path_(path) {
        fd_.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!fd_.ok()) {
            reason_ = "cannot open it: " + sysText(errno);
            return;
        }
        struct stat st;
        if (::fstat(fd_.get(), &st) != 0) {
            reason_ = "cannot read its status: " + sysText(errno);
        } else if (!S_ISREG(st.st_mode)) {
            reason_ = "it is no regular file";
        } else {
            reason_ = distrust(st);
        }
        if (reason_.empty() && !md5.empty()) {
            const std::string actual = md5_fd(fd_.get());
            if (actual != md5) reason_ = "its MD5 " + (actual.empty() ? "cannot be read" : actual) + " is not " + md5;
        }
        if (!reason_.empty()) fd_.reset();
    }

    bool ok() const { return fd_.ok(); }
    const std::string& reason() const { return reason_; }
    const std::string& path() const { return path_; }
    int fd() const { return fd_.get(); }

    // Replaces the process image; returns only with errno set. A script
    // needs its descriptor open across the exec (the kernel hands it to
    // the interpreter as /dev/fd/N), so close-on-exec is cleared first.
    // Nothing here allocates: it also runs in a child right after fork.
    void exec(char* const* argv) const {
        ::fcntl(fd_.get(), F_SETFD, 0);
        ::fexecve(fd_.get(), argv, environ);
        const int e = errno;
        ::fcntl(fd_.get(), F_SETFD, FD_CLOEXEC);
        errno = e;
    }

    // The first output line of the executable run with the version probe,
    // trimmed; "" when it could not be run or ended badly.
    std::string probeVersion() const {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return std::string();
        fileops::UniqueFd readEnd(out[0]), writeEnd(out[1]);
        std::string probe = VERSION_PROBE;
        char* const argv[] = {const_cast<char*>(path_.c_str()), &probe[0], nullptr};
        const pid_t pid = ::fork();
        if (pid < 0) return std::string();
        if (pid == 0) {
            ::dup2(writeEnd.get(), STDOUT_FILENO);
            const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
            exec(argv);
            ::_exit(127);
        }
        writeEnd.reset();
        std::string text;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // One line is all we read; a chatty program is not buffered whole.
            if (text.size() < 65536) text.append(buf, static_cast<std::size_t>(n));
        }
        readEnd.reset();
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string();
        return trim(text.substr(0, text.find('\n')));
    }

private:
    std::string path_;
    fileops::UniqueFd fd_;
    std::string reason_;
};

// Whether the cache directory may hold code that we run; logs why not.
bool cacheDirTrusted(const std::string& dir) {
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Log(3) << "DEBUG: SelfUpgrade: unable to get status of cache directory.";
        return false;
    }
    if (!distrust(st).empty()) {
        Log(2) << "DEBUG: SelfUpgrade: cache directory is unsecure, avoid to using it.";
        return false;
    }
    return true;
}

// Whether the text is three dot-separated decimal numbers.
bool threePartVersion(const std::string& text) {
    int parts = 0;
    std::size_t digits = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.' && digits > 0) {
            ++parts;
            digits = 0;
        } else {
            return false;
        }
    }
    return digits > 0 && parts == 2;
}

std::string describe(const std::vector<std::string>& arguments) {
    std::string out;
    bool hide = false;
    for (const std::string& a : arguments) {
        out += " '" + (hide ? std::string() : a) + "'";
        hide = a == "--proxy-password";
    }
    return out;
}

// Starts the checked executable with the arguments (the first replaced by
// its path); only a failed exec comes back, and ends the process.
[[noreturn]] void execInstead(const VerifiedBinary& binary, std::vector<std::string> arguments,
                              const std::string& proxyPassword) {
    if (arguments.empty()) arguments.emplace_back();
    arguments[0] = binary.path();
    Log(3) << "DEBUG: try to do execv with following args:" << describe(arguments);
    int e;
    {
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        ProxyPasswordHandoff handoff(proxyPassword);
        std::cout.flush();
        std::cerr.flush();
        binary.exec(argv.data());
        e = errno;
    }
    std::cerr << "Can't re-run Cadrelle: " << sysText(e) << std::endl;
    std::exit(1);
}

// Removes what a failed download left of the executable in the cache.
void discard(const std::string& path) {
    for (const std::string& p : {path + ".tmp", path, path + ".md5sum"})
        if (fileops::exists(p) || fileops::is_file(p)) ::unlink(p.c_str());
}

}  // namespace

std::string get_cache_dir() {
    std::string dir = CACHE_DIR;
    if (!fileops::is_directory(dir)) {
        const mode_t saved = ::umask(077);
        try {
            fileops::create_directory(dir.substr(0, dir.size() - 1));
        } catch (...) {
            ::umask(saved);
            throw;
        }
        ::umask(saved);
    }
    return dir;
}

std::string newest_cached_version(const std::string& cacheDir, const std::string& binaryName,
                                  const std::string& running) {
    const std::string prefix = binaryName + "_";
    std::string best = running;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(cacheDir.c_str()), ::closedir);
    if (!dir) return best;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string version = name.substr(prefix.size());
        if (!threePartVersion(version)) continue;
        struct stat st;
        if (::lstat((cacheDir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (Version(version) > Version(best)) best = version;
    }
    return best;
}

namespace {

std::string cachedBinaryName(const std::string& required) {
    const std::string binaryName = get_binary_name();
    if (!required.empty()) return binaryName + "_" + required;
    return binaryName + "_" + newest_cached_version(get_cache_dir(), binaryName, driver::version());
}

}  // namespace

std::string get_cached_binary_name() { return cachedBinaryName(requirement().version); }

std::string read_md5sum(const std::string& file) {
    std::ifstream in(file);
    std::string word;
    if (!(in >> word)) throw error::catalogError() << msg(msgkey::err_self_upgrade_no_md5sum);
    return word;
}

std::string get_binary_version(const std::string& binary, const std::string& md5) {
    VerifiedBinary file(binary, md5);
    std::string version;
    if (file.ok()) version = file.probeVersion();
    else Log(2) << "SelfUpgrade: " << binary << " is not run: " << file.reason();
    if (version.empty()) {
        Log(1) << "Warning: unable to get version from CD executable " << binary;
        return version;
    }
    Log(3) << "DEBUG: SelfUpgrade: version is " << version;
    return version;
}

void run_from_cache(const std::vector<std::string>& arguments, const std::string& proxyPassword) {
    const std::string running = driver::version();
    Log(3) << "DEBUG: SelfUpgrade: current version CD is " << running;
    const std::string dir = get_cache_dir();
    if (!cacheDirTrusted(dir)) return;

    const std::string path = dir + get_cached_binary_name();
    const std::string self = driver::savedArgc > 0 ? driver::savedArgText[0] : std::string();
    if (self.compare(0, path.size(), path) == 0) {
        Log(3) << "DEBUG: SelfUpgrade: already runing from cache.";
        return;
    }
    Log(3) << "DEBUG: SelfUpgrade: search cached CD binary in " << path;
    if (!fileops::is_file(path)) {
        Log(3) << "DEBUG: SelfUpgrade: not exists, return ";
        return;
    }
    Log(3) << "DEBUG: SelfUpgrade: exists, checking md5sum for it";
    if (!fileops::exists(path + ".md5sum")) {
        Log(3) << "DEBUG: SelfUpgrade: md5sum file is not exists, return ";
        return;
    }
    // An empty or unreadable sum is no reason to refuse the start: the
    // cached file is only skipped, like one whose sum does not match.
    std::string md5;
    try {
        md5 = read_md5sum(path + ".md5sum");
    } catch (const error& e) {
        Log(2) << "SelfUpgrade: " << e.message();
    }
    VerifiedBinary binary(path, md5);
    if (md5.empty() || !binary.ok()) {
        if (!md5.empty()) Log(2) << "SelfUpgrade: " << path << ": " << binary.reason();
        Log(2) << "SelfUpgrade: md5 missmatch, do not execute this file.";
        return;
    }

    try {
        const std::string version = binary.probeVersion();
        Log(3) << "DEBUG: SelfUpgrade: version CD in cache is " << version;
        if (version.empty()) return;
        if (Version(version) > Version(running)) {
            Log(3) << "DEBUG: SelfUpgrade: in cache is more recent, switch to it";
            execInstead(binary, arguments, proxyPassword);
        }
        Log(3) << "DEBUG: SelfUpgrade: not execute from cache, clean it.";
        fileops::remove(path);
    } catch (...) {
        Log(1) << "Warning: unable to execute version from CD self-upgrade cache.";
    }
}

void download(const std::string& catalogUrl) { download(catalogUrl, Requirement(requirement())); }

void download(const std::string& catalogUrl, const Requirement& demand) {
    Log(0) << "Getting new version of Orvik Installer...";
    std::string path;
    try {
        // Catalog texts become file names here: none may leave the cache
        // or the source directory.
        const std::string name = cachedBinaryName(demand.version);
        FileFetcher::checkConfined(name);
        FileFetcher::checkConfined(demand.binary_directory);

        // The binary directory names a directory beside the catalog: the
        // fetcher reads from the directory part of the location it is given,
        // so without the trailing "/" it would read the catalog's own.
        std::string binaryDirectory = demand.binary_directory;
        fileops::add_trailing(binaryDirectory, '/');
        const std::string dir = get_cache_dir();
        FileFetcher fetcher(url_dir_with_slash(catalogUrl) + binaryDirectory, dir);
        path = dir + name;

        std::string md5 = demand.md5;
        if (md5.empty()) md5 = read_md5sum(fetcher.getFile(demand.binary_name + ".md5sum", "", name + ".md5sum"));

        if (!VerifiedBinary(path, md5).ok()) {
            const std::string fetched = fetcher.getFile(demand.binary_name, md5, name);
            if (strcasecmp(fetched.c_str(), path.c_str()) != 0) fileops::copy_file(fetched, path);
        }
        // Checked again where it will run from: a local source's file was
        // copied, and the copy is what counts.
        VerifiedBinary binary(path, md5);
        if (!binary.ok())
            throw error::systemError()
                << boost::format(msg(msgkey::err_mk5check)) % path << " (" << binary.reason() << ")";
        fileops::write_file_atomic(path + ".md5sum", md5, 0600);
        if (::fchmod(binary.fd(), 0500) != 0)
            throw error(4, 2, 1, 3) << "Unable to change permissions on fresh Orvik Installer file.";

        if (!demand.version.empty()) {
            const std::string got = binary.probeVersion();
            if (got.empty()) Log(1) << "Warning: unable to get version from CD executable " << path;
            if (got.empty() || !(Version(got) == Version(demand.version)))
                throw error::catalogError()
                    << boost::format(msg(msgkey::err_selfupg_avail_ver_too_low)) % got;
            Log(3) << "DEBUG: SelfUpgrade: just downloaded version is satisfy requires from product's config";
        }
    } catch (error& e) {
        if (!path.empty()) discard(path);
        e.push(1, 1, 1, 3) << boost::format(msg(msgkey::err_unable_to_satisfy_version)) % demand.version;
        throw;
    }
    Log(0) << "Getting done, Orvik Installer is ready to restart.";
}

std::vector<std::string> get_arguments_with_state(const char* mode, std::vector<std::string> args,
                                                  const SourceUrl& source, const std::string& target,
                                                  const Downloader::Proxy& proxy,
                                                  checked_autoclean_pointer<BuildManager>& catalog) {
    Log(3) << "DEBUG: SelfUpgrade::get_arguments_with_state entry.";
    args.insert(args.end(), {"--source", source.str(), "--target", target});
    if (!proxy.host.empty()) {
        args.insert(args.end(), {"--proxy-host", proxy.host, "--proxy-port", std::to_string(proxy.port)});
        if (!proxy.user.empty()) args.insert(args.end(), {"--proxy-user", proxy.user});
    }
    if (catalog.get()) {
        struct V : BuildManager::Visitor {
            explicit V(std::vector<std::string>& out) : args(out) {}
            void visitRelease(const std::shared_ptr<Release>& release) override {
                if (!release->selected) return;
                const std::string& id = release->prod()->id;
                if (!(product.empty() && id == BuildManager::default_product_id) && id != product) {
                    if (id.empty()) throw CD_INTERNAL_ERROR();
                    product = id;
                    args.insert(args.end(), {"--select-product-id", id});
                }
                args.insert(args.end(), {"--select-release-id", release->id});
            }
            void visitAddon(Addon*) override {}
            void visitBuild(Build*) override {}
            std::vector<std::string>& args;
            std::string product;
        } walk(args);
        catalog->accept(walk);
    }
    args.insert(args.end(), {"--disable-browser", "--set-user-interaction-mode", mode});
    return args;
}

void restart(std::vector<std::string> arguments, const std::string& proxyPassword) {
    Log(0) << "Doing restart of Orvik Installer...";
    const std::string path = get_cache_dir() + get_cached_binary_name();
    std::string md5;
    try {
        md5 = read_md5sum(path + ".md5sum");
    } catch (error& e) {
        e.push(1, 1, 1, 3) << msg(msgkey::err_self_upgrade_failed) << path;
        throw;
    }
    VerifiedBinary binary(path, md5);
    if (!binary.ok())
        throw error::catalogError() << msg(msgkey::err_self_upgrade_failed) << path << ": "
                                    << binary.reason();
    execInstead(binary, std::move(arguments), proxyPassword);
}

}  // namespace SelfUpgrade

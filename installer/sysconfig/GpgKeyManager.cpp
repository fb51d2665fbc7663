// Signing-key import for rpm and APT. Key texts come from the catalog: they
// only ever reach a command line as the path of a private temporary file.
#include "installer/sysconfig/GpgKeyManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/base/Log.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/system/Exec.h"
#include "common/system/Opsys.h"
#include "common/system/fileops.h"

namespace {

// A private temporary file holding one key, removed when the object ends.
class AutoremovedTempfile {
public:
    explicit AutoremovedTempfile(const std::string& key) {
        char tmpl[] = "/tmp/gpg.public.key.XXXXXXXX";
        fileops::UniqueFd fd(::mkostemp(tmpl, O_CLOEXEC));
        if (!fd.ok()) fail(errno);
        path_ = tmpl;
        // The key goes through the descriptor mkstemp made: opening the path
        // again could meet another file put there in between.
        if (int err = fileops::write_all(fd.get(), key + "\n")) fail(err);
        if (::close(fd.release()) != 0) fail(errno);
    }
    virtual ~AutoremovedTempfile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    AutoremovedTempfile(const AutoremovedTempfile&) = delete;
    AutoremovedTempfile& operator=(const AutoremovedTempfile&) = delete;

    const std::string& path() const { return path_; }

private:
    [[noreturn]] void fail(int err) {
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
        throw error::systemError() << "Can not create temporary file to store gpg public key: "
                                   << std::strerror(err);
    }

    std::string path_;
};


// Runs a command with empty input; output and errors collected into out
// (and echoed to the log when echo is set). Returns the raw wait status.
int run(const std::string& command, bool echo, std::string& out) {
    std::istringstream empty;
    std::ostringstream collected;
    int status;
    {
        Exec e(command, &empty, &collected, &collected);
        status = e.wait(echo);
    }
    out = collected.str();
    return status;
}

int run(const std::string& command, bool echo, std::string& out, std::string& err) {
    std::istringstream empty;
    std::ostringstream o, e2;
    int status;
    {
        Exec e(command, &empty, &o, &e2);
        status = e.wait(echo);
    }
    out = o.str();
    err = e2.str();
    return status;
}

std::string trimmed(const std::string& key) { return trim(key); }

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

GpgKeyManager::~GpgKeyManager() = default;

// ---- rpm

YumGpgKeyManager::YumGpgKeyManager() : oldKeysRemoved_(false) {}
YumGpgKeyManager::~YumGpgKeyManager() = default;

const std::vector<std::string>& YumGpgKeyManager::productKeyUserIds() {
    static const std::vector<std::string> ids = {
        "Orvik Package Signing <packages@orvik-panel.example>",
        "Orvik Build Team <build@orvik-panel.example>",
    };
    return ids;
}

void YumGpgKeyManager::importKey(const std::string& key) {
    if (!oldKeysRemoved_) {
        removeInstalledOrvikKeys();
        oldKeysRemoved_ = true;
    }
    if (!imported_.insert(trimmed(key)).second) {
        Log(3) << "DEBUG: YumGpgKeyManager: this key was imported already";
        return;
    }
    AutoremovedTempfile file(key);
    std::string out;
    // The exit status is not examined: a refused key shows as a signature
    // failure of the repository's packages.
    run("/bin/rpm --import " + shell_quote(file.path()), true, out);
}

void YumGpgKeyManager::removeInstalledOrvikKeys() {
    static const char* const kQuery =
        "rpm -qa 'gpg-pubkey*' --queryformat '%{Name}-%{Version}-%{Release} %{Summary}\\n'";
    std::string out, err;
    try {
        int status = run(kQuery, true, out, err);
        if (status != 0) {
            Log(2) << "removeInstalledOrvikKeys" << ": " << kQuery << "\n" << err;
            return;
        }
    } catch (const error& e) {
        Log(2) << "removeInstalledOrvikKeys" << ": " << kQuery << "\n" << err << e.message();
        return;
    }

    // rpm names a key's package by its summary: "gpg(<user id>)" in older
    // releases, "<user id> public key" in newer ones.
    std::set<std::string> summaries;
    for (const std::string& id : productKeyUserIds()) {
        summaries.insert("gpg(" + id + ")");
        summaries.insert(id + " public key");
    }
    std::vector<std::string> remove;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::string::size_type blank = line.find(' ');
        if (blank == std::string::npos) {
            Log(3) << "Unable to find whitespace delimeter in line: " << line;
            continue;
        }
        if (summaries.count(line.substr(blank + 1))) remove.push_back(line.substr(0, blank));
    }
    if (remove.empty()) return;

    std::string command = "rpm -e --allmatches";
    for (const std::string& name : remove) command += " " + shell_quote(name);
    try {
        std::string removeOut;
        run(command, true, removeOut);
    } catch (const error& e) {
        Log(2) << "removeInstalledOrvikKeys" << ": " << command << "\n" << e.message();
    }
}

// ---- APT

AptGpgKeyManager::AptGpgKeyManager() = default;
AptGpgKeyManager::~AptGpgKeyManager() = default;

std::string& AptGpgKeyManager::keyringDirectory() {
    static std::string dir = "/etc/apt/keyrings";
    return dir;
}

std::string AptGpgKeyManager::keyringPath(const std::string& key) {
    // FNV-1a: a stable name for a key text, the same in every run.
    std::uint64_t h = 14695981039346656037ULL;
    for (unsigned char c : trimmed(key)) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return keyringDirectory() + "/orvik-" + hex + ".gpg";
}

void AptGpgKeyManager::importKey(const std::string& key) {
    if (!imported_.insert(trimmed(key)).second) return;
    const std::string target = keyringPath(key);
    AutoremovedTempfile file(key);
    // gpg's home for this import alone, so root's own keyrings stay untouched.
    fileops::PrivateDirectory home("/tmp/gpg.home.", "temporary directory for gpg");
    fileops::create_directory(keyringDirectory());

    const std::string gpg = "gpg --batch --no-tty --no-options --homedir " + shell_quote(home.path());
    const std::string dearmored = home.path() + "/keyring.gpg";
    std::string out, err;
    int status = run(gpg + " --output " + shell_quote(dearmored) + " --dearmor " + shell_quote(file.path()),
                     true, out);
    if (status != 0 || fileops::file_size(dearmored) == 0) {
        Log(1) << "Warning: the signing key for " << target << " was not accepted by gpg:\n" << out;
        return;
    }
    // Only public keys go to the keyring: a listing with no "pub" record, or
    // with a secret key, is refused.
    status = run(gpg + " --with-colons --show-keys " + shell_quote(dearmored), false, out, err);
    bool pub = false, secret = false;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 4, "pub:") == 0) pub = true;
        if (line.compare(0, 4, "sec:") == 0 || line.compare(0, 4, "ssb:") == 0) secret = true;
    }
    if (status != 0 || !pub || secret) {
        Log(1) << "Warning: the signing key for " << target << " is not a public key, not imported:\n" << err;
        return;
    }
    // Replaced whole or not at all: APT must never meet half a keyring.
    fileops::write_file_atomic(target, readWhole(dearmored), 0644);
    Log(2) << "Imported the repository signing key into " << target;
}

// ---- factory

std::unique_ptr<GpgKeyManager> createGpgKeyManager(const Opsys& os) {
    if (os.isDebianLike()) return std::unique_ptr<GpgKeyManager>(new AptGpgKeyManager());
    if (os.isRedHatLike()) return std::unique_ptr<GpgKeyManager>(new YumGpgKeyManager());
    throw error::catalogError() << "GpgKeyManager is not implemented for current OS";
}

std::unique_ptr<GpgKeyManager> createGpgKeyManager() { return createGpgKeyManager(Opsys()); }

/*
 * Works out which operating system the installer runs on and decides whether a build made for one
 * system fits another. Detection fills one record in steps: the LSB file, then a distribution
 * release file if vendor or version is still empty, then the container check and uname, and
 * finally the overrides. Default-constructed handles share that single record through a
 * shared_ptr, so a change made through one is seen by all. The compatibility checks are
 * directional: the object is the build's requirement and the argument is the machine.
 */
#include "common/system/Opsys.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <fstream>
#include <ostream>

#include <boost/regex.hpp>

#include "common/base/Log.h"
#include "common/base/StringUtils.h"

// An empty string means no override, so these can replace a detected field but not blank it.
std::string Opsys::override_name;
std::string Opsys::override_vendor;
std::string Opsys::override_version;
std::string Opsys::override_arch;
std::string Opsys::override_environment;

namespace {

bool is_dir(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a directory counts; any failure, including missing
    // permission, reads as no.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// DISTRIB_ID and DISTRIB_RELEASE; values are taken as they stand.
void read_lsb_release(const std::string& path, std::string& vendor, std::string& version) {
    std::ifstream in(path);
    static const boost::regex assignment("^(.+)=(.+)$");
    std::string line;
    boost::smatch m;
    while (std::getline(in, line)) {
        // Lines without text on both sides of "=" are skipped, so "DISTRIB_ID=" leaves vendor as
        // it was. An unreadable file gives no lines and changes nothing.
        if (!boost::regex_match(line, m, assignment))
            continue;
        if (m[1] == "DISTRIB_ID")
            vendor = m[2];
        else if (m[1] == "DISTRIB_RELEASE")
            version = m[2];
    }
}

// The first line of a release file: the version is its first run of digits
// and dots; the wording tells the Red Hat family members apart.
void read_release_line(const std::string& path, std::string& vendor, std::string& version) {
    if (!Opsys::override_vendor.empty())
        vendor = Opsys::override_vendor;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    // The pattern must cover the whole line: "CentOS release 6.10 (Final)" gives 6.10 and "12.5"
    // gives 12.5. A line without digits or dots, such as "trixie/sid", does not match, and the
    // version found earlier stays unless an override replaces it.
    static const boost::regex release("[^0-9.]* ?([0-9.]+) ?.*");
    boost::smatch m;
    if (!boost::regex_match(line, m, release)) {
        if (!Opsys::override_version.empty())
            version = Opsys::override_version;
        return;
    }
    version = m[1];
    // The prefix becomes part of the version and takes part in later comparisons: "Red Hat
    // Enterprise Linux release 8.4" yields "el8.4".
    if (contains(line, "Enterprise Server"))
        version = "es" + version;
    else if (contains(line, "Enterprise Linux"))
        version = "el" + version;
    // These refinements apply only while vendor is still "RedHat", so the first one that matches
    // switches off the rest.
    if (vendor == "RedHat" && contains(line, "CentOS"))
        vendor = "CentOS";
    if (vendor == "RedHat" && contains(line, "CloudLinux"))
        vendor = "CloudLinux";
    if (vendor == "RedHat" && contains(line, "Kestrelon"))
        vendor = "VORavez";
}

// A container of the Kestrelon platform: /proc/kn exists and the process
// runs in a non-zero environment.
bool in_container(const std::string& root) {
    if (!is_dir(root + "/proc/kn"))
        return false;
    std::ifstream in(root + "/proc/self/status");
    static const boost::regex env_id("^envID:[[:space:]]*([[:digit:]]+)$");
    std::string line;
    boost::smatch m;
    while (std::getline(in, line)) {
        // The first envID line decides. The digits are checked as text, so no length can overflow:
        // "envID: 0" means the host itself, "envID: 101" a container.
        if (boost::regex_match(line, m, env_id))
            return m[1].str().find_first_not_of('0') != std::string::npos;
    }
    return false;
}

void override_field(std::string& field, const std::string& value) {
    if (!value.empty())
        field = value;
}

}  // namespace

Opsys::opsys_detect::opsys_detect(const std::string& root) {
    const std::string lsb = root + "/etc/lsb-release";
    // Read first because Ubuntu also ships /etc/debian_version and would otherwise be taken for
    // Debian.
    if (exists(lsb))
        read_lsb_release(lsb, vendor, version);

    // One missing field is enough to consult the release files, and the vendor found there then
    // replaces an LSB one.
    if (vendor.empty() || version.empty()) {
        static const struct {
            const char* file;
            const char* vendor;
        } releases[] = {
            {"/etc/debian_version", "Debian"},
            {"/etc/CloudLinux-release", "CloudLinux"},
            {"/etc/redhat-release", "RedHat"},
        };
        // Table order matters: only the first existing file is read, so a system with both
        // CloudLinux-release and redhat-release is reported as CloudLinux.
        for (const auto& r : releases) {
            if (!exists(root + r.file))
                continue;
            vendor = r.vendor;
            read_release_line(root + r.file, vendor, version);
            break;
        }
    }

    if (vendor != "CloudLinux" && in_container(root))
        environment = "kn";

    struct utsname u;
    // uname describes the running kernel whatever root is, so a detection under a test tree still
    // reports the real machine here. If it fails, both fields stay empty.
    if (::uname(&u) == 0) {
        arch = u.machine;
        name = u.sysname;
    }

    // Applied last, so that a set override wins over every detection step above.
    override_field(name, override_name);
    override_field(vendor, override_vendor);
    override_field(version, override_version);
    override_field(arch, override_arch);
    override_field(environment, override_environment);

    Log(2) << "Got OS name " << name << ", vendor " << vendor << ", version " << version
           << ", arch " << arch << ", environment " << environment;
}

void Opsys::opsys_rep::print(std::ostream& os) const {
    os << "'" << vendor << "' '" << name << "' '" << version << "' '" << arch << "'";
    if (!environment.empty())
        os << " under " << environment;
}

std::ostream& operator<<(std::ostream& os, const Opsys::opsys_rep& rep) {
    rep.print(os);
    return os;
}

Opsys::Opsys() {
    // A function-local static is initialised once, even with several threads, so the files are
    // read on first use only and the result is kept for the process.
    static const std::shared_ptr<opsys_rep> detected = std::make_shared<opsys_detect>();
    rep_ = detected;
}

// Builds a record of its own from the given strings; neither detection nor the overrides touch it.
Opsys::Opsys(const std::string& name, const std::string& vendor, const std::string& version,
             const std::string& arch, const std::string& environment)
    : rep_(std::make_shared<opsys_rep>(opsys_rep{name, vendor, version, arch, environment})) {}

// The record stays shared with the caller and must not be null, since the checks dereference it
// unconditionally.
Opsys::Opsys(std::shared_ptr<opsys_rep> rep) : rep_(std::move(rep)) {}

namespace {
bool red_hat_family(const std::string& vendor) {
    // Serves both isRedHatLike and the version rule, so a vendor added here also gets the looser
    // version comparison.
    return vendor == "CentOS" || vendor == "RedHat" || vendor == "CloudLinux" ||
           vendor == "VORavez";
}

std::string before_first(const std::string& s, char c) {
    // Without the separator, find returns npos and substr yields the whole string.
    return s.substr(0, s.find(c));
}

// Equal fields fit; lenient lets an empty one fit anything.
bool fits(const std::string& a, const std::string& b, bool lenient) {
    return a == b || (lenient && (a.empty() || b.empty()));
}
}  // namespace

bool Opsys::isRedHatLike() const {
    return red_hat_family(rep_->vendor);
}

bool Opsys::isDebianLike() const {
    return rep_->vendor == "Debian" || rep_->vendor == "Ubuntu";
}

bool Opsys::isCompatible(const Opsys& machine, bool lenient) const {
    // Vendors must be the same string: a "CentOS" build does not fit a "RedHat" machine although
    // both belong to one family. The environment is not compared.
    if (!fits(rep_->vendor, machine->vendor, lenient))
        return false;
    if (!fits(rep_->name, machine->name, lenient))
        return false;
    if (!isVersionCompatible(machine->version, lenient))
        return false;
    return isArchCompatible(machine->arch, lenient);
}

bool Opsys::isVersionCompatible(const std::string& other, bool lenient) const {
    const std::string& mine = rep_->version;
    if (fits(mine, other, lenient))
        return true;
    // The rule is chosen by the build's vendor alone; isCompatible has already matched it against
    // the machine's. Ubuntu has no rule, so 22.04 and 22.10 do not fit each other.
    const std::string& vendor = rep_->vendor;
    if (vendor == "Debian" || red_hat_family(vendor))
        return before_first_dot(mine) == before_first_dot(other);
    if (vendor == "Microsoft")
        return before_first(mine, '-') == before_first(other, '-');
    return false;
}

bool Opsys::isArchCompatible(const std::string& machineArch, bool lenient) const {
    const std::string& mine = rep_->arch;
    if (fits(mine, machineArch, lenient))
        return true;
    // Compatibility runs one way: an i386 build fits an i686 machine, but an i686 build does not
    // fit an i586 one. An x86_64 machine has no such list, so an i386 build is turned down there.
    if (machineArch == "i686")
        return mine == "i586" || mine == "i486" || mine == "i386";
    if (machineArch == "i586")
        return mine == "i486" || mine == "i386";
    return false;
}

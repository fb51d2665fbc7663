/*
 * Decides whether the running installer is the one a catalog file demands. The demand is copied
 * into one process-wide Requirement, with defaults for a missing directory or binary name, and
 * only then are the versions compared. On a mismatch NeedSelfUpgrade is thrown, and whoever
 * catches it finds the wanted binary in requirement().
 */
#include "installer/catalog/SelfUpgrade.h"

#include <vector>

#include <tinyxml.h>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/system/Opsys.h"
#include "common/packages/Version.h"
#include "common/base/error.h"
#include "installer/options/InstallerInfo.h"

namespace SelfUpgrade {

namespace {

std::string attribute(const TiXmlElement& e, const char* name) {
    const char* v = e.Attribute(name);
    return v ? std::string(v) : std::string();
}

// The version split at dots (a run of dots counts as one), the first
// `keep` parts kept and padded with "0" to `pad` parts.
std::string shortVersion(const std::string& version, std::size_t keep, std::size_t pad) {
    std::vector<std::string> parts;
    std::string::size_type pos = 0;
    while (pos < version.size()) {
        std::string::size_type dot = version.find('.', pos);
        if (dot == std::string::npos) dot = version.size();
        if (dot > pos) parts.push_back(version.substr(pos, dot - pos));
        pos = dot + 1;
    }
    // Cutting comes before padding: with keep 1 and pad 2, "12.5" becomes "12" and then "12.0".
    if (parts.size() > keep) parts.resize(keep);
    while (parts.size() < pad) parts.push_back("0");
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : ".") + p;
    return out;
}

}  // namespace

Requirement& requirement() {
    static Requirement r;
    return r;
}

std::string get_binary_name() { return get_binary_name(Opsys()); }

// The version is shortened on Linux only. For a Debian-like system "22.04.3" gives "22.04", but
// vendor Debian keeps just the first number, so "12.5" gives "12.0"; a Red Hat-like "9.3" gives
// "9". The i486, i586 and i686 architectures share the name i386.
std::string get_binary_name(const Opsys& os) {
    std::string arch = os->arch;
    if (arch == "i486" || arch == "i586" || arch == "i686") arch = "i386";
    std::string version = os->version;
    if (os->name == "Linux") {
        if (os.isDebianLike())
            version = os->vendor == "Debian" ? shortVersion(version, 1, 2) : shortVersion(version, 2, 2);
        else if (os.isRedHatLike())
            version = shortVersion(version, 1, 1);
    }
    return "tessaline_installer_" + os->vendor + "_" + version + "_" + arch;
}

void check_required_CD_version(const TiXmlElement& root, bool selfUpgradeDisabled) {
    Log(3) << "DEBUG: SelfUpgrade::check_required_CD_version entry";
    try {
        const TiXmlElement* demand = root.FirstChildElement("exact_required_cadrelle");
        if (!demand) return;
        const std::string required = attribute(*demand, "version");
        if (required.empty()) return;

        Requirement& r = requirement();
        // Filled even when the versions agree or self-upgrade is disabled. A file without a demand
        // or without a version returns earlier and leaves the previous values in place.
        r.version = required;
        r.binary_directory = attribute(*demand, "binary_directory");
        if (r.binary_directory.empty()) r.binary_directory = "Tessaline_Installer";
        r.binary_name = attribute(*demand, "binary_name");
        if (r.binary_name.empty()) r.binary_name = get_binary_name();
        r.md5 = attribute(*demand, "md5");

        const std::string running = driver::version();
        Log(3) << "Current cadrelle version '" << running << "', required = '" << required << "'";
        if (!(Version(required) == Version(running))) {
            if (!selfUpgradeDisabled) throw NeedSelfUpgrade();
            Log(1) << "Current cadrelle version '" << running << "', required = '" << required
                   << "', but won't upgrade self due --disable-self-upgrade";
        }
    } catch (error& e) {
        // Adds a message to real failures, such as a version text that cannot be parsed.
        // NeedSelfUpgrade is not derived from error, so it passes this handler unchanged.
        e.push(0, 0, 0, 0) << msg(msgkey::err_self_upgrade_failed);
        throw;
    }
    Log(3) << "DEBUG: SelfUpgrade::check_required_CD_version out";
}

}  // namespace SelfUpgrade

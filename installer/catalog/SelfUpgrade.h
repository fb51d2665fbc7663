#pragma once
// The installer-version demand of the catalog. Any catalog file (index,
// product file, build file) may name, in an `exact_required_cadrelle` child
// of its root, the one installer version it is meant for; reading such a
// file with another installer stops with NeedSelfUpgrade, which the driver
// answers by fetching that installer and running it instead.
#include <string>

class Opsys;
class TiXmlElement;

namespace SelfUpgrade {

// Thrown while a catalog file is read when it demands another installer.
struct NeedSelfUpgrade {};

// The demanded installer as the last catalog file that named one describes
// it; empty texts until then.
struct Requirement {
    std::string version;
    std::string binary_directory;
    std::string binary_name;
    std::string md5;
};
Requirement& requirement();

// "tessaline_installer_<vendor>_<version>_<arch>" for the detected system,
// the version shortened to the part that names the distribution release.
std::string get_binary_name();
std::string get_binary_name(const Opsys& os);

// Reads the demand of a catalog file's root element into requirement() and
// raises NeedSelfUpgrade when the demanded version is not the running one
// (older or newer), unless self-upgrade is disabled (the option
// --disable-self-upgrade, handed in by the caller).
void check_required_CD_version(const TiXmlElement& root, bool selfUpgradeDisabled);

}  // namespace SelfUpgrade

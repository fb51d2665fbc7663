#pragma once
// What the panel's extension utility tells about installed extensions. Only
// the utility knows which extensions are installed and in which version; the
// installer asks it and never fails a run because of it: a missing or
// failing utility gives fewer packages or an empty version.
#include <string>
#include <vector>

class Package;
class ExtCatalogPackage;

namespace extension_utility {

// "/usr/local/orp/bin/extension".
const std::string& toolPath();

// Extension ids reach the utility's command line: only letters, digits and
// hyphens are taken.
bool isValidId(const std::string& id);

// The extension id of a package: its code, else its name without "ext-".
std::string idOf(const Package& package);

}  // namespace extension_utility

// One new package per installed extension ("ext-" + id, version 0-0,
// noarch); the caller owns them.
std::vector<ExtCatalogPackage*> detectInstalledExtensions();

// The installed version text of the package's extension, "" when it is not
// installed or cannot be told.
std::string detectExtensionVersion(const Package* package);

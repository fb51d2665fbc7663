// Detection of installed extensions through the panel's extension utility.
// The utility wants ORVIK_INTERNAL_PHP_EXEC=1 in its environment; it is put
// on the command line for the child alone: setting it in the installer's own
// environment would race with the threads of the web backend.
#include "installer/sources/ExtensionUtility.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <memory>
#include <sstream>

#include <boost/regex.hpp>
#include <tinyxml.h>

#include "common/base/Log.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/system/Exec.h"
#include "common/system/SystemCmd.h"

namespace extension_utility {

const std::string& toolPath() {
    static const std::string path = "/usr/local/orp/bin/extension";
    return path;
}

// The pattern needs at least one character and regex_match must cover the whole string, so an
// empty id, a blank, a slash or a trailing line break is refused.
bool isValidId(const std::string& id) {
    static const boost::regex re("^[a-zA-Z0-9-]+$");
    return boost::regex_match(id, re);
}

// A package that is not an ExtCatalogPackage, or one whose code is empty, falls back to its name:
// "ext-git" gives "git", and a name without the prefix comes back unchanged.
std::string idOf(const Package& package) {
    if (const auto* ext = dynamic_cast<const ExtCatalogPackage*>(&package)) {
        std::string code = ext->getCode();
        if (!code.empty()) return code;
    }
    std::string name = package.getName();
    return starts_with(name, "ext-") ? name.substr(4) : name;
}

}  // namespace extension_utility

namespace {

using extension_utility::toolPath;

// Any file status but "not found" counts: a link or directory there is the
// utility's business.
bool toolPresent() {
    struct stat st;
    return ::stat(toolPath().c_str(), &st) == 0;
}

// The leading assignment only works when a shell reads the line. Only the tool path is quoted
// here; arguments goes in as it stands, so a caller must quote any variable part itself.
std::string toolCommand(const std::string& arguments) {
    return "ORVIK_INTERNAL_PHP_EXEC=1 " + shell_quote(toolPath()) + " " + arguments;
}

ExtCatalogPackage* makeListed(const std::string& id, const std::string& displayName) {
    TiXmlElement element("package");
    element.SetAttribute("name", "ext-" + id);
    element.SetAttribute("file", "");
    element.SetAttribute("version", "0");
    element.SetAttribute("release", "0");
    element.SetAttribute("arch", "noarch");
    // The smart pointer holds the package until its type is confirmed, so the throw below frees
    // it; after release() the caller owns it.
    std::unique_ptr<Package> made(Package::createFromXml(element, Package::T_EXTENSION));
    auto* package = dynamic_cast<ExtCatalogPackage*>(made.get());
    if (!package) throw CD_INTERNAL_ERROR();
    made.release();
    package->setCode(id);
    package->setDisplayName(displayName);
    return package;
}

}  // namespace

std::vector<ExtCatalogPackage*> detectInstalledExtensions() {
    std::vector<ExtCatalogPackage*> result;
    if (!toolPresent()) {
        Log(3) << "DEBUG skip detecting installed extensions: " << toolPath() << " does not exist";
        return result;
    }
    // "my-ext - Foo - Bar" gives the id "my-ext" and the display name "Foo - Bar", since the id
    // cannot contain blanks. A line with nothing after the hyphen does not match, because trim has
    // removed the blank the pattern wants there.
    static const boost::regex line_re("^([a-zA-Z0-9-]+)\\s+-\\s+(.*)$");
    std::vector<std::string> ids;
    try {
        Log(3) << "DEBUG: detecting installed extensions";
        SystemCmd list(toolCommand("--list"), SystemCmd::READ);
        char buf[4096];
        while (std::fgets(buf, sizeof buf, list.fp)) {
            std::string line = trim(buf);
            Log(3) << "DEBUG: output: " << line;
            boost::smatch m;
            if (!boost::regex_match(line, m, line_re)) continue;
            result.push_back(makeListed(m[1], m[2]));
            ids.push_back(m[1]);
        }
        // If an error is raised here, the packages already read stay in result and are returned
        // after the warning.
        list.check();
    } catch (const error& e) {
        // A cancelled run must stop, so this error goes on to the caller instead of becoming a
        // warning.
        if (e.canceled()) throw;
        Log(1) << "WARNING: failed to detect installed extensions, error: " << e.message();
    }
    Log(2) << "Detected installed extensions: " << ids;
    return result;
}

std::string detectExtensionVersion(const Package* package) {
    if (!package) return std::string();
    const std::string name = package->getName();
    if (!toolPresent()) {
        Log(3) << "DEBUG skip detecting extension '" << name << "' version: " << toolPath() << " does not exist";
        return std::string();
    }
    const std::string id = extension_utility::idOf(*package);
    if (!extension_utility::isValidId(id)) {
        Log(1) << "WARNING: failed to detect extension package '" << name
               << "' version, error: invalid extension id " << c_quote(id);
        return std::string();
    }
    std::ostringstream out, err;
    // Set only at the end of the try block; both ways out of the handler leave the function, so it
    // has a value when tested below.
    int code;
    try {
        std::istringstream empty;
        Exec query(toolCommand("--get-xml-info " + shell_quote(id)), &empty, &out, &err);
        int status = query.wait(false);
        // Exit status 3 gives 3, and death by signal 9 gives 137, so a killed child also counts as
        // a failure below.
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } catch (const error& e) {
        if (e.canceled()) throw;
        Log(1) << "WARNING: failed to detect extension package '" << name << "' version, error: " << e.message();
        return std::string();
    }
    if (code != 0) {
        Log(1) << "WARNING: failed to detect extension package '" << name << "' version, stdout: " << out.str()
               << "\nstderr: " << err.str();
        return std::string();
    }
    TiXmlDocument doc;
    doc.Parse(out.str().c_str());
    Log(3) << "DEBUG detect extension package " << name << " version: " << out.str();
    const TiXmlElement* root = doc.FirstChildElement();
    const char* version = root ? root->Attribute("fullVersion") : nullptr;
    // Output without a root element or without the attribute leaves a null pointer, which becomes
    // "". The text belongs to doc, so it is copied into the returned string before doc goes.
    return version ? version : std::string();
}

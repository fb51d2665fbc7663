// Installing and removing extensions through the panel's extension utility,
// for Installer::install: removals before the "prep" actions, installs after
// the "post" actions.
#include "installer/install/ExtensionPackages.h"

#include <sstream>

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/Regexp.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/system/Exec.h"
#include "installer/install/Installer.h"
#include "installer/sources/ExtensionUtility.h"

namespace {

// A package without a version gives an empty string, so log lines can be built without a special
// case.
std::string versionText(const Package& package) {
    return package.hasVersion() ? package.getVersion().toString() : std::string();
}

// One call of the utility with a single argument word after the option; the
// exit code, with both outputs kept apart.
int runTool(const std::string& option, const std::string& value, std::string& out, std::string& err) {
    // The variable set in front of the command holds for this one call only. The tool path and the
    // value are quoted for the shell; option is not, so it must stay a fixed word from this code.
    std::ostringstream o, e;
    const std::string command = "ORVIK_INTERNAL_PHP_EXEC=1 " + shell_quote(extension_utility::toolPath()) + " " +
                                option + " " + shell_quote(value);
    const int code = execute(command, false, false, &o, &e);
    out = o.str();
    err = e.str();
    return code;
}

// Filled by position in the braces of the two callers below, so the order of the fields matters.
struct ToolCall {
    const char* debugVerb;   // "installing", "uninstalling"
    const char* failedWhat;  // "installation", "uninstallation"
    const char* option;
    MessageKey message;
};

void callTool(const Package* package, const ToolCall& call, const std::string& value) {
    const auto* ext = dynamic_cast<const ExtCatalogPackage*>(package);
    if (!ext) return;
    const std::string name = ext->getName();
    const std::string version = versionText(*ext);
    Log(3) << "DEBUG " << call.debugVerb << " extension package " << name << " version " << version;
    std::string out, err;
    const int code = runTool(call.option, value, out, err);
    // Exit code 0 alone decides success; whatever the tool printed is then dropped. Otherwise both
    // outputs go to the log, and only stderr goes into the user's message.
    if (code == 0) return;
    Log(1) << "Extension package " << name << " " << version << " " << call.failedWhat << " failed with code " << code
           << ", stdout: " << out << "\nstderr: " << err;
    // boost::format by default throws when the number of arguments does not match, so every
    // message used in a ToolCall must take exactly these three: display name, code and stderr.
    throw error(4, 0, 2, 2) << boost::format(msg(call.message)) % ext->getDisplayName() % ext->getCode() % err;
}

// "a b c " or "(empty)".
std::string listed(const cpkgs_t& packages) {
    if (packages.empty()) return "(empty)";
    std::ostringstream os;
    for (const Package* p : packages) os << *p << " ";
    return os.str();
}

}  // namespace

void installExtensionPackage(const Package* package) {
    const auto* ext = dynamic_cast<const ExtCatalogPackage*>(package);
    if (!ext) return;
    // Installing identifies the extension by its download URL, while removal below uses its code.
    callTool(ext, {"installing", "installation", "--upgrade-url", msgkey::err_ext_package_install},
             ext->getDownloadUrl());
}

void uninstallExtensionPackage(const Package* package) {
    const auto* ext = dynamic_cast<const ExtCatalogPackage*>(package);
    if (!ext) return;
    callTool(ext, {"uninstalling", "uninstallation", "--uninstall", msgkey::err_ext_package_remove},
             ext->getCode());
}

// The work list is complete before the first call, so the log shows the whole plan. The first
// failure throws, and the packages after it are not tried.
void installExtensionPackages(Repository&, const cpkgs_t& list) {
    cpkgs_t todo;
    for (const Package* p : list)
        if (dynamic_cast<const ExtCatalogPackage*>(p) && isNotSystemInstalled(p) && !isRequirerPackage(p))
            todo.push_back(p);
    Log(3) << "DEBUG install extension packages: " << listed(todo);
    for (const Package* p : todo) installExtensionPackage(p);
}

void removeExtensionPackages(Repository& repository, const cpkgs_t& list) {
    cpkgs_t removers;
    for (const Package* p : list)
        if (isRemoverPackage(p)) removers.push_back(p);
    Log(3) << "DEBUG remove extension packages: " << listed(removers);
    for (const Package* remover : removers) {
        // A remover stands for the package it obsoletes, so it needs at least one obsolete entry.
        // The tool needs the installed package's code, hence the lookup by name. A null or a
        // package of another kind fails the cast and is passed over.
        const Package* installed = repository.findInstalled(StringPool::intern(remover->getObsolete(0)->getName()));
        if (dynamic_cast<const ExtCatalogPackage*>(installed)) uninstallExtensionPackage(installed);
    }
}

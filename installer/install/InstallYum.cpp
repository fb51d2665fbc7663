// The yum back end: the yum_install command's two runs, their outputs and
// the error report blocks of their failures.
#include "installer/install/InstallYum.h"

#include <sys/wait.h>

#include <sstream>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/Regexp.h"
#include "common/base/ReportStream.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/system/Exec.h"
#include "common/system/Progress.h"
#include "installer/install/ProductsProgress.h"
#include "installer/sysconfig/YumConfigurator.h"
#include "installer/sysconfig/YumScript.h"

namespace {

// Lets yum solve and then perform the change through one external command run in two modes.
// resolve() runs it with "-s" and turns the removals it prints into remover packages on
// installList; installPackages() later splits that list again and runs "-p", so those removals
// reach yum as explicit "-r" names. Both go through splitPackages(), buildCommand() and
// runCommand(), and both look for a cancel before they judge the exit status, because a cancelled
// command is killed and would otherwise look like a yum failure.
struct Outcome {
    int status = -1;  // the raw wait status
    std::string out, err;
};

// Runs the command with empty input, its output echoed into the log while
// it runs; a cancel stops it. Raises only when it cannot be started.
Outcome runCommand(const std::string& command) {
    Outcome o;
    std::istringstream empty;
    std::ostringstream out, err;
    {
        // The inner block ends the life of the Exec before the streams it was given are read.
        Exec e(command, &empty, &out, &err);
        e.setKillOnCancel(true);
        o.status = e.wait(true);
    }
    o.out = out.str();
    o.err = err.str();
    return o;
}

error yumError(MessageKey key, int eclass, int rep, int sys, int supp) {
    return error(eclass, rep, sys, supp) << msg(key);
}

}  // namespace

// The log path is read when the Settings object is made, so a later change of the log file does
// not reach the command line.
InstallYum::Settings::Settings() : logPath(Log::file_path()), verbose(false) {}

InstallYum::InstallYum(Repository* repository, ComponentManager* componentManager,
                       SystemSpecificConfigurator* configurator)
    : InstallYum(repository, componentManager, configurator, Settings()) {}

InstallYum::InstallYum(Repository* repository, ComponentManager* componentManager,
                       SystemSpecificConfigurator* configurator, const Settings& settings)
    : Installer(repository, componentManager, configurator), settings_(settings) {}

// A configurator of another kind is an internal error here, so callers can use the reference
// without a test of their own.
YumConfigurator& InstallYum::yum() const {
    auto* y = dynamic_cast<YumConfigurator*>(&*configurator);
    if (!y) throw CD_INTERNAL_ERROR();
    return *y;
}

// The name sets are ordered, so the same input gives the same command line. With install names foo
// and bar@x86_64, remove name baz and 3 tries, the tail reads -i bar@x86_64 -i foo -r baz
// --tries=3, quoting left out. The mode is inserted as it stands and has to be a plain switch.
std::string InstallYum::buildCommand(const std::string& mode, const names_t& install, const names_t& remove) const {
    const YumConfigurator& y = yum();
    std::string cmd = shell_quote(y.scriptPath());
    for (const std::string& id : y.temporaryRepoIds()) cmd += " -e " + shell_quote(id);
    cmd += " " + mode;
    cmd += " -l " + shell_quote(settings_.logPath);
    if (settings_.verbose) cmd += " -v";
    for (const std::string& name : install) cmd += " -i " + shell_quote(name);
    for (const std::string& name : remove) cmd += " -r " + shell_quote(name);
    cmd += " --tries=" + std::to_string(y.tries());
    return cmd;
}

// Names are added to whatever the two sets already hold, and a name that occurs twice in the list
// is passed to yum once.
void InstallYum::splitPackages(const cpkgs_t& list, names_t& install, names_t& remove) {
    for (const Package* p : list) {
        if (dynamic_cast<const ExtCatalogPackage*>(p)) continue;
        if (isRemoverPackage(p)) {
            const std::string name = p->getObsolete(0)->getName();
            const Package* installed = repository->findInstalled(StringPool::intern(name));
            // When the package is not installed the lookup result is null, the cast gives null
            // too, and the name still goes to the remove set.
            if (dynamic_cast<const ExtCatalogPackage*>(installed)) continue;
            remove.insert(name);
            continue;
        }
        std::string name = p->getName();
        // The architecture may be a null pointer, which must not reach the std::string
        // constructor. A package foo for x86_64 becomes foo@x86_64; without an architecture it
        // stays foo.
        const std::string arch = p->getArch() ? p->getArch() : "";
        if (!arch.empty()) name += "@" + arch;
        install.insert(name);
    }
}

cpkgs_t& InstallYum::resolve() {
    addSelectedPackages();
    names_t install, remove;
    splitPackages(installList, install, remove);

    const std::string command = buildCommand("-s", install, remove);
    Outcome o = runCommand(command);
    // A cancel kills the run: its end is the user's, not a yum failure.
    Progress::checkStop();
    // The raw wait status holds an exit code only if the command ended by itself. After a death by
    // signal the code becomes -1, which falls under the general yum failure below.
    const int code = WIFEXITED(o.status) ? WEXITSTATUS(o.status) : -1;
    if (code != yum_script::kExitOk) {
        error e = code == yum_script::kExitNoRepos
                      ? yumError(msgkey::err_yum_no_repos, error::C_PACKAGES, error::R_NONE, error::S_STABLE,
                                 error::SP_MAYBE)
                      : yumError(msgkey::err_pkginst_yum, error::C_PACKAGES, error::R_NONE, error::S_BROKEN,
                                 error::SP_NEED);
        ReportErrorStream(-1) << "Yum failed to resolve packages:" << std::endl
                              << "Error: " << e.message() << std::endl
                              << "Command line: " << command << std::endl
                              << "Input:\n" << std::endl
                              << "Output:\n" << o.out + o.err << std::endl;
        throw e;
    }

    // Only standard output is parsed, and lines with neither prefix are passed over. The line "-
    // foo" puts foo into the remove set; an empty line matches nothing, since compare() at
    // position 0 accepts a short string.
    std::istringstream lines(o.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 2, "+ ") == 0)
            install.insert(line.substr(2));
        else if (line.compare(0, 2, "- ") == 0)
            remove.insert(line.substr(2));
    }
    for (const std::string& name : remove) {
        const Package* remover = repository->addRemoverFor(name);
        Log(2) << "  add to remove list " << remover;
        installList.push_back(remover);
    }
    return installList;
}

void InstallYum::installPackages(cpkgs_t& list) {
    // The command and its outcome are declared outside the try block so that the handler can
    // report them. If the command could not be started, the outcome still has its initial values
    // and the output part of the report is empty.
    std::string command;
    Outcome o;
    try {
        names_t install, remove;
        splitPackages(list, install, remove);
        // A list that holds nothing but extension packages leaves both sets empty; yum is then not
        // run and the product progress is not started.
        if (install.empty() && remove.empty()) return;
        command = buildCommand("-p", install, remove);
        if (ProductsProgress* pp = ProductsProgress::instance()) pp->start();
        o = runCommand(command);
        Progress::checkStop();
        // The raw status is zero only for a normal exit with code 0, so a death by signal counts
        // as a failure without a separate test.
        if (o.status != 0)
            throw yumError(msgkey::err_pkginst_yum, error::C_PACKAGES, error::R_NONE, error::S_BROKEN, error::SP_NEED);
    } catch (error& e) {
        if (Progress::isStopped() || e.canceled()) throw;
        // The handler holds the error by reference, so the message pushed here travels on with the
        // rethrow below.
        e.push(error::C_SYSTEM, error::R_NONE, error::S_STABLE, error::SP_MAYBE) << msg(msgkey::err_pkginst_yum_exec);
        ReportErrorStream(-1) << "Yum failed to install packages:" << std::endl
                              << "Error: " << e.message() << std::endl
                              << "Command line: " << command << std::endl
                              << "Output:\n" << o.out << std::endl;
        throw;
    }
}

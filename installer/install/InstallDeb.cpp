// The APT back end: the apt-get command line, the simulation and its plan,
// the finish of a dpkg run that was killed, the installation with its exit
// codes, the debconf answers, and the error report blocks of a failed
// simulation or installation.
#include "installer/install/InstallDeb.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unordered_set>

#include <boost/format.hpp>
#include <boost/regex.hpp>

#include <fcntl.h>
#include <unistd.h>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/Regexp.h"
#include "common/base/ReportStream.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/system/Exec.h"
#include "common/system/Progress.h"
#include "common/system/SystemCmd.h"
#include "common/system/fileops.h"
#include "installer/catalog/Build.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/download/SourceUrl.h"
#include "installer/install/ProductsProgress.h"
#include "installer/sysconfig/DebianAPTConfigurator.h"

namespace {

// A step of the progress record that the console shows as well.
void progressStep(const std::string& id, const std::string& text) {
    Progress::step(id, text);
    Log(0) << text;
}

std::string listed(const cpkgs_t& packages) {
    if (packages.empty()) return "(empty)";
    std::ostringstream os;
    for (const Package* p : packages) os << *p << " ";
    return os.str();
}

// The packages whose licence questions are answered in advance.
bool needsJavaAnswers(const cpkgs_t& list) {
    for (const Package* p : list)
        for (const char* name : {"j2re1.4", "j2sdk1.4", "sun-java6-jdk", "sun-java6-jre"})
            if (std::strcmp(p->getName(), name) == 0) return true;
    return false;
}

// A name on apt-get's command line; one that is no Debian package name
// could pass for an option.
std::string aptName(const std::string& name) {
    if (!DebianAPTConfigurator::isPackageName(name))
        throw error::repositoryError()
            << "Can't install packages: " << c_quote(name) << " is not a package name.";
    return name;
}

// dpkg's journal: status changes not yet folded into the status file.
const char* const kDpkgJournal = "/var/lib/dpkg/updates";
const char* const kFinishDpkg =
    "DEBIAN_FRONTEND=noninteractive LANG=C dpkg --force-confdef --force-confold --configure -a";

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// The error report's block for a package command that failed; a cancel or a
// stopped run has nothing to report.
void reportFailedCommand(const char* title, const error& e, const std::string& command, int code,
                         const std::string& output) {
    if (e.canceled() || Progress::isStopped()) return;
    ReportErrorStream(-1) << title << std::endl
                          << "Error: " << e.message() << std::endl
                          << "Command line: " << command << std::endl
                          << "Return code: " << code << std::endl
                          << "Output:\n" << output << std::endl;
}

}  // namespace

// ---- the back end

InstallDeb::InstallDeb(Repository* repository, ComponentManager* componentManager,
                       SystemSpecificConfigurator* configurator)
    : Installer(repository, componentManager, configurator),
      apt_(dynamic_cast<DebianAPTConfigurator*>(configurator)) {
    if (!apt_) throw error::internalError() << msg(msgkey::err_deb_initobj);
    if (!fileops::exists("/usr/bin/apt-get")) throw error::systemError() << msg(msgkey::err_no_apt);
    if (!apt_->signatureCheck())
        Log(1) << "Warning: apt-get may install packages whose signatures it cannot check (skip-gpg-check).";
}

InstallDeb::~InstallDeb() = default;

std::string InstallDeb::baseCommand() const {
    static const boost::regex release_re("[A-Za-z0-9._~+-]*");
    const std::string release = componentManager->getBaseComponent()->getBuild()->os_release_name;
    if (!boost::regex_match(release, release_re))
        throw error::repositoryError()
            << "The OS release name " << c_quote(release) << " of the build is not a release name.";
    return "DEBIAN_FRONTEND=noninteractive LANG=C " + apt_->aptCommand("apt-get") +
           "--assume-yes --show-upgraded --purge --no-reinstall -o APT::Get::List-Cleanup=true "
           "-o Dpkg::options::=--force-confdef -o Dpkg::options::=--force-confold " +
           " -o APT::Get::AllowUnauthenticated=" + (apt_->signatureCheck() ? "false" : "true") +
           " -o Acquire::Retries=" + std::to_string(apt_->tries()) + " " + " -t " +
           shell_quote(release + "*") + " ";
}

std::string InstallDeb::packageList(const cpkgs_t& list) const {
    std::string out;
    for (const Package* p : list) {
        if (dynamic_cast<const ExtCatalogPackage*>(p)) continue;  // the extension utility's
        if (p->getType() == Package::T_DUMMY) {
            if (!p->getRequires().empty()) {
                out += shell_quote(aptName(p->getRequire(0)->getName())) + " ";
            } else if (isRemoverPackage(p)) {
                const std::string name = p->getObsolete(0)->getName();
                const Package* installed = repository->findInstalled(StringPool::intern(name));
                if (!dynamic_cast<const ExtCatalogPackage*>(installed)) out += shell_quote(aptName(name) + "-") + " ";
            }
            continue;
        }
        // [epoch:]version[-release], as apt-get wants it after "=".
        if (p->getType() == Package::T_BUILD && p->hasVersion() && !p->getVersion().getVersion().empty())
            out += shell_quote(aptName(p->getName()) + "=" + p->getVersion().toString()) + " ";
        else
            out += shell_quote(aptName(p->getName())) + " ";
    }
    return out;
}

// A dpkg killed in the middle of its work (while unpacking, or in a
// maintainer script) leaves entries in its journal, and apt-get refuses to
// run while they are there ("dpkg was interrupted"): the journal is exactly
// the condition to mend. dpkg --audit is no test for it: it exits 0 either
// way, misses a journal whose changes left every package sound, and lists
// half-configured packages that apt-get configures itself and half-installed
// ones that --configure -a cannot mend.
bool InstallDeb::dpkgInterrupted(const std::string& journal) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(journal, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) return true;
    }
    return false;
}

void InstallDeb::finishInterruptedDpkg() {
    if (!dpkgInterrupted(kDpkgJournal)) return;
    Log(0) << "dpkg was interrupted in an earlier run; finishing its work with 'dpkg --configure -a'";
    std::ostringstream output;
    int code = -1;
    try {
        code =
            run_package_tool(kFinishDpkg, error(4, 1, 3, 2) << msg(msgkey::err_deb_inst_exec), true, &output);
        if (code != 0) {
            error e(6, 1, 3, 3);
            e << boost::format(msg(msgkey::err_exec_non_zero)) % "dpkg --configure -a" % code;
            e.push(6, 1, 3, 3) << msg(msgkey::err_debinstall);
            throw e;
        }
    } catch (const error& e) {
        reportFailedCommand("dpkg failed to finish an interrupted run:", e, kFinishDpkg, code, output.str());
        throw;
    }
}

cpkgs_t& InstallDeb::resolve() {
    addSelectedPackages();
    if (installList.empty()) return installList;
    // The simulation plans around the interrupted work; a dry run leaves it.
    if (dpkgInterrupted(kDpkgJournal))
        Log(0) << "dpkg was interrupted in an earlier run; 'dpkg --configure -a' finishes its work before "
                  "packages are installed";
    progressStep("checking_deps", msg(msgkey::checking_deps));
    const std::string command = baseCommand() + " --just-print install " + packageList(installList);
    AptPlan plan(*repository);
    try {
        SystemCmd simulation(command, SystemCmd::READ);
        const int fd = ::fileno(simulation.fp);
        std::vector<char> piece(64 * 1024);
        for (;;) {
            const ssize_t n = ::read(fd, piece.data(), piece.size());
            if (n < 0 && errno == EINTR && !Progress::isStopped()) continue;
            if (n <= 0) break;
            {
                // The lines of a piece reach the log file in one write,
                // before the next read waits for apt-get.
                Log::Batch batch;
                plan.readOutput(piece.data(), static_cast<std::size_t>(n));
            }
            // apt-get writes its plan a line at a time: after a short piece
            // a moment's pause lets the next lines gather, so a plan of
            // thousands of lines takes tens of reads and log writes instead
            // of one of each a line.
            if (static_cast<std::size_t>(n) < piece.size() / 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        plan.finishOutput();
        // A Ctrl-C reaches apt-get too: its end is the user's cancel.
        Progress::checkStop();
        simulation.check();
        plan.completeList(installList, planned_);
    } catch (const error& e) {
        if (e.canceled() || Progress::isStopped()) throw;
        reportResolveFailure(e, command, plan.output());
    }
    return installList;
}

void InstallDeb::reportResolveFailure(const error& e, const std::string& command, const std::string& output) {
    ReportErrorStream(-1) << "Apt failed to resolve packages:" << std::endl
                          << "Error: " << e.message() << std::endl
                          << "Command line: " << command << std::endl
                          << "Output:\n" << output << std::endl;
    Log(0) << "---X--- `apt-get` output ---------------------\n"
           << output << "\n"
           << "---------------------- `apt-get` output ---X---";
    ReportErrorStream(0) << msg(msgkey::process_collecting_error_details) << std::endl;
    ReportErrorStream(1) << "Sources list:\n";
    ReportErrorStream(-1) << mask_url_credentials(fileText("/etc/apt/sources.list")) << std::endl;
    ReportErrorStream(1) << "Installed in system packages:\n";
    std::ostringstream installed;
    try {
        execute("dpkg -l", false, false, &installed);
    } catch (const error& failed) {
        if (failed.canceled()) throw;
        installed << failed.message();
    }
    ReportErrorStream(-1) << installed.str() << std::endl;
    throw error(5, 1, 1, 3) << msg(msgkey::err_installation_stopped) << "\n\n"
                            << msg(msgkey::err_installation_stopped_apt_error) << "\n"
                            << output;
}

void InstallDeb::installPackages(cpkgs_t& list) {
    Log(3) << "DEBUG:  installing packages: " << listed(list);
    if (list.empty()) return;
    const std::string arguments = packageList(list);
    if (arguments.empty()) return;
    finishInterruptedDpkg();
    std::string command;
    std::ostringstream output;
    int code = -1;
    try {
        if (needsJavaAnswers(list)) preseedDebconf();
        if (apt_->cdSourcesSeen()) Log(0) << "\n\n" << msg(msgkey::warn_apt_cdrom_in_source) << "\n";
        command = baseCommand() + " install " + arguments;
        if (ProductsProgress* p = ProductsProgress::instance()) p->start();
        code = run_package_tool(command, error(4, 1, 2, 2) << msg(msgkey::err_deb_inst_exec), true, &output);
        if (code != 0) throw error(6, 1, 3, 3) << msg(msgkey::err_debinstall);
    } catch (const error& e) {
        reportFailedCommand("Apt failed to install packages:", e, command, code, output.str());
        throw;
    }
    Log(3) << "DEBUG:  installed packages: " << arguments;
}

void InstallDeb::preseedDebconf() {
    Log(1) << "Need to install java, set default selections for j2re1.4 and j2sdk1.4";
    // On standard input: no answers file that another local user could
    // plant or read.
    const std::string command =
        "debconf-set-selections <<'CADRELLE_DEBCONF_ANSWERS'\n"
        "j2re1.4 j2re1.4/license boolean true\n"
        "j2sdk1.4 j2sdk1.4/license boolean true\n"
        "sun-java5-jre shared/accepted-sun-dlj-v1-1 boolean true\n"
        "\n"
        "CADRELLE_DEBCONF_ANSWERS\n";
    const int code = run_package_tool(command, error::systemError() << msg(msgkey::err_debconf_exec), false);
    if (code != 0) throw error(4, 1, 1, 3) << msg(msgkey::err_deb_options);
}

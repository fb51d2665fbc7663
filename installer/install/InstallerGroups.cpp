// The group-by-group installation of the installer base: the resolved list
// is cut into install groups (InstallGroups.cpp), each group goes into the
// system as one librpm transaction (RpmTransaction.cpp), and the repository
// follows each group, so the next group search sees it installed. A group
// that fails ends the installation; nothing is recorded as installed that
// rpm did not install. The back ends that install through a tool of their
// own override installPackages and never come here.
#include "installer/install/Installer.h"

#include <memory>
#include <sstream>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/ReportStream.h"
#include "common/base/error.h"
#include "common/resolver/FunctionTrace.h"
#include "common/system/Opsys.h"
#include "common/system/Progress.h"
#include "installer/install/InstallGroups.h"
#include "installer/install/ProductsProgress.h"
#include "installer/install/RpmTransaction.h"

namespace {

// Installs a list in passes, each of which picks a group, runs it and records it.
// installPackages() gives one GroupSearch a small repository and a filtered work list, and repeats
// until the work list holds nothing uninstalled. In each pass installGroup() reports and runs the
// transaction, markGroupDone() moves the progress on, and updateSystemRepository() records the
// result. The recording comes last and only after success, so a group that throws is counted as
// done in the progress but not as installed.
void announce(const std::string& id, const std::string& text) {
    Progress::step(id, text);
    Log(0) << text;
}

// Needs a remover package: the first obsoletes entry is read without a test.
std::string removedName(const Package* remover) { return remover->getObsolete(0)->getName(); }

// Returns the error for the caller to throw. The package itself is named only in the log line, not
// in the message.
error unknownPackageType(const Package* p) {
    Log(1) << "First package in install group is unknown type, can't install it (" << p << ")";
    return error(error::C_INTERNAL, error::R_NONE, error::S_STABLE, error::SP_NEED) << msg(msgkey::err_unkn_pkgtype);
}

}  // namespace

Installer::GroupSettings Installer::GroupSettings::forThisSystem() {
    GroupSettings s;
    s.resolver.osArch = Opsys()->arch;
    return s;
}

bool Installer::hasRemovers(const cpkgs_t& list) { return install_groups::hasRemovers(list); }

bool Installer::hasNotSystemInstalled(const cpkgs_t& list) { return install_groups::hasNotSystemInstalled(list); }

void Installer::installPackages(cpkgs_t& list) {
    Log(2) << "Create tiny repository only with resolved list and system packages";
    Repository tiny;
    // The whole installList goes in even when the call is for the bootstrapper packages alone, so
    // the group search works against the full resolved set.
    install_groups::buildTinyRepository(tiny, installList, *repository);
    // The dump walks every package, so it is put together only while tracing is on.
    if (FunctionTrace::enabled()) {
        std::ostringstream os;
        os << "Installer::installPackages: tiny repository following:\n"
           << "Number of packages: " << tiny.size() << "\n";
        for (const Package* p : tiny.getPackages()) os << "  " << p->getTypeLetter() << " " << p << "\n";
        Log(3) << os.str();
    }

    LOG_DEBUG << "installPackages: find non-system package to installation";
    cpkgs_t work;
    for (const Package* p : list) {
        // Installed packages need no work, and a requirer dummy only states a need and has nothing
        // to install. Removers stay in, because they are work for the transaction.
        if (!isNotSystemInstalled(p) || isRequirerPackage(p)) continue;
        work.push_back(p);
        LOG_DEBUG << "  add to installList " << p;
    }

    // The stage is sized by the filtered list: of 5 packages with 1 installed and 1 requirer, 3
    // count. This replaces the size of 1 that install() gave when it opened the stage.
    Progress::stage(Progress::INST, static_cast<int>(work.size()));
    // One search for the whole list keeps what earlier steps resolved.
    install_groups::GroupSearch search(tiny, work, groupSettings.resolver);
    while (hasNotSystemInstalled(work)) {
        // A cancel is looked for between groups, when the finished ones are already recorded and
        // the next has not been chosen.
        Progress::checkStop();
        cpkgs_t group;
        search.prepareInstallStep(group);
        try {
            installGroup(group);
        } catch (error&) {
            markGroupDone(group);
            throw;
        }
        markGroupDone(group);
        // Without this step the packages would still count as not installed, and the loop
        // condition could not become false through them.
        updateSystemRepository(group);
    }
}

void Installer::markGroupDone(const cpkgs_t& group) {
    if (ProductsProgress* pp = ProductsProgress::instance())
        for (const Package* p : group) pp->set_progress(ProductsProgress::STAGE_DONE, p->getName());
}

void Installer::installGroup(cpkgs_t& group) {
    // Declared outside the try block so that the failure report can describe it. It stays null if
    // the error came before librpm was opened, and the report then shows an empty command and
    // output and the return code -1.
    std::unique_ptr<RpmTransaction> transaction;
    try {
        if (!hasRemovers(group)) {
            announce("install_install_package",
                     msg(msgkey::install_install_package) + install_groups::joinPackages(group, ", "));
            // The first package is tested before librpm is opened, which makes an unsuitable group
            // fail early. The loop below tests each package again as it is added.
            if (!dynamic_cast<const RPMPackage*>(group.front()) && !isRemoverPackage(group.front()))
                throw unknownPackageType(group.front());
        } else if (group.size() == 1) {
            LOG_DEBUG << "installPackages: removers found in installGroup, use 'rpm -e'";
            const std::string text = msg(msgkey::install_remove) + removedName(group.front());
            Progress::step("removing", text);
            announce("install_remove", text);
        } else {
            // A group of several packages with a remover among them, say one removal and one
            // install, comes here. Its text goes to the progress record only and is not logged,
            // unlike in the other two cases.
            std::string text = msg(msgkey::install_remove);
            for (const Package* p : group) text += std::string(p->getName()) + " ";
            Progress::step("removing", text);
        }

        try {
            transaction.reset(new RpmTransaction(groupSettings.rpm));
        } catch (error& e) {
            // A failure to set up the transaction lists the affected packages first and then
            // passes through the outer handler as well, which adds the general report. A cancel
            // skips the list.
            if (e.canceled()) throw;
            reportNoLibrpm(group);
            throw;
        }
        // The whole group is added before run() is called, so a package of unknown type stops the
        // group before its transaction starts. Installs are added by file name, so the files must
        // have been fetched by then.
        for (const Package* p : group) {
            if (isRemoverPackage(p))
                transaction->addErase(removedName(p));
            else if (dynamic_cast<const RPMPackage*>(p))
                transaction->addInstall(p->getFileName());
            else
                throw unknownPackageType(p);
        }
        // A remover of a package that is no longer installed leaves nothing
        // to do.
        if (!transaction->empty()) transaction->run();
    } catch (error& e) {
        // After a stop by the user the error is passed on without a failure report.
        if (!Progress::isStopped()) {
            ReportErrorStream(-1) << "Rpm failed to install packages:" << std::endl
                                  << "Error: " << e.message() << std::endl
                                  << "Command line: " << (transaction ? transaction->describe() : std::string())
                                  << std::endl
                                  << "Return code: " << (transaction ? transaction->returnCode() : -1) << std::endl
                                  << "Output:\n" << (transaction ? transaction->output() : std::string())
                                  << std::endl;
        }
        throw;
    }
}

void Installer::prepareInstallStep(cpkgs_t& installGroup, cpkgs_t& list, Repository& tinyRepository) {
    install_groups::prepareInstallStep(installGroup, list, tinyRepository, groupSettings.resolver);
}

// The update goes to the run's repository, which lasts beyond this step; the tiny one lives only
// as long as one installPackages() call.
void Installer::updateSystemRepository(const cpkgs_t& group) {
    install_groups::updateSystemRepository(*repository, group);
}

void Installer::reportNoLibrpm(const cpkgs_t& group) {
    announce("installing_pkglist", msg(msgkey::installing_pkglist));
    for (const Package* p : group) ReportErrorStream(0) << "package " << p << std::endl;
    Log(0) << msg(msgkey::err_no_librpm);
}

// The web backend's background jobs: the installation thread and the
// download of a demanded installer. The loop that starts them and reads
// their flags is WebDriver.cpp.
#include "installer/driver/WebJobs.h"

#include <exception>

#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/packages/Repository.h"
#include "common/resolver/PkgManager.h"
#include "common/system/Progress.h"
#include "installer/catalog/BuildManager.h"
#include "installer/components/ComponentManager.h"
#include "installer/driver/DriverHelpers.h"
#include "installer/driver/ReportError.h"
#include "installer/driver/RunObjects.h"
#include "installer/driver/TimeReport.h"
#include "installer/driver/driver.h"
#include "installer/install/Installer.h"
#include "installer/install/MicroUpdateManager.h"
#include "installer/install/SelfUpgrade.h"

namespace driver {

// The capture exists before start() can be called, so the job's first log line already finds it in
// place.
InstallationThread::InstallationThread(RunObjects& run) : run_(run), console_(new Log::ConsoleMessages) {}

InstallationThread::~InstallationThread() {
    // Not joinable when start() was never called or failed to make the thread; join() would throw
    // then.
    if (thread_.joinable()) thread_.join();
    Log(3) << "DEBUG: ~InstallationThread(), after join";
    // Log statements on other threads may be writing to the capture, so it is removed only under
    // their mutex.
    std::lock_guard<std::recursive_mutex> lock(Log::mutex());
    console_.reset();
}

void InstallationThread::start() {
    thread_ = std::thread([this] { do_job(); });
}

// Two paths, patches only or packages, and each sets succeeded_ as its last step. Any exception on
// the way leaves it false and is handled in do_job().
void InstallationThread::install() {
    Installer& installer = *run_.installer;
    cpkgs_t& packages = installer.resolve();
    ReportError::setPackages(&packages, run_.repository.get());

    if (packages.empty()) {
        // Nothing but patches: a run that applies none has nothing to do,
        // which is the user's answer, not a failure to report.
        TimeReport timeReport;
        Timer clock;
        clock.start();
        // The flag keeps do_job() from printing and sending an error report; the text is still
        // logged, and the job ends finished but not succeeded.
        if (!run_.patches->installPatches(&installer, run_.repository.get()))
            throw error::refusedRequest().addFlag(error::FLAG_EXPECTED_END)
                << msg(msgkey::components_allready_installed);
        Log(3) << "DEBUG: InstallationThread: do_job() exit after install patches.";
        Log(2) << msg(msgkey::Cadrelle) << ": installation time " << clock.elapsed() << " sec.";
        timeReport.report(run_.catalog.get(), nullptr, true);
        // Comes before the success flag: if the commit throws, the job counts as failed although
        // patches were applied.
        installer.commitSystemChanges();
        succeeded_.store(true, std::memory_order_release);
        return;
    }

    run_.patches->setForceReinstall(false);
    // An exception here ends the job before runInstallation() starts.
    installer.check();
    const std::vector<std::string> added = run_.components->needAlsoInstall(packages);
    if (!added.empty()) Log(0) << msg(msgkey::added_comps_by_deps) << added;
    runInstallation(run_);
    succeeded_.store(true, std::memory_order_release);
}

// An exception leaving a thread's function would terminate the whole process, so the handlers end
// with a catch-all and every path reaches the store to finished_.
void InstallationThread::do_job() {
    try {
        Log(3) << "DEBUG: InstallationThread: do_job() entry.";
        install();
    } catch (error& e) {
        if (!Progress::isStopped() && !e.hasFlag(error::FLAG_EXPECTED_END)) {
            ReportError::stream(-1) << "ERROR: " << "\n" << e.report() << "\n";
            ReportError::send(e.message());
        }
        logSelinuxMode();
        // The catch by reference keeps the http_error type this test casts to. A 404 for a URL
        // that begins with the default source gets SP_NEED; a 500, or a 404 from another mirror,
        // does not.
        if (isHttp404OfDefaultSite(e)) e.supp = error::SP_NEED;
        if (!e.hasFlag(error::FLAG_LOGGED)) Log(0) << "Error: " << e.report();
    } catch (const PkgManager::unhappy&) {
        Log(1) << "Unexpected 'unhappy' exception caught";
    } catch (const std::exception& e) {
        Log(1) << "Unexpected exception: " << e.what();
    } catch (...) {
        Log(1) << "Unexpected exception caught";
    }
    // Last step: a loop that sees true here also sees the final succeeded_, so finished with
    // succeeded false means failure.
    finished_.store(true, std::memory_order_release);
}

std::shared_ptr<SelfUpgradeJob> SelfUpgradeJob::start(const std::string& source) {
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<SelfUpgradeJob> job(new SelfUpgradeJob(source, SelfUpgrade::requirement()));
    // The lambda's own copy of the pointer keeps the job alive after the caller drops its copy.
    std::thread([job] { job->run(); }).detach();
    return job;
}

void SelfUpgradeJob::run() {
    try {
        SelfUpgrade::download(source_, demand_);
        state_.store(READY, std::memory_order_release);
        return;
    } catch (const error& e) {
        Log(2) << "Error: " << e.message();
        // Plain strings without a lock: the release store of FAILED at the end publishes them, so
        // they must be complete before it.
        message_ = e.message();
        errorClass_ = e.className();
    } catch (const std::exception& e) {
        Log(2) << "Error: " << e.what();
        message_ = e.what();
        errorClass_ = "internal";
    } catch (...) {
        Log(2) << "Error: unexpected exception in the self-upgrade download";
        message_ = "unexpected exception in the self-upgrade download";
        errorClass_ = "internal";
    }
    state_.store(FAILED, std::memory_order_release);
}

}  // namespace driver

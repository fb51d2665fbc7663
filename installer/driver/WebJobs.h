#pragma once
// The two jobs the web backend runs beside its request loop: the
// installation of the resolved selection (InstallationThread) and the
// download of the installer version the catalog demands (SelfUpgradeJob).
//
// Sharing with the loop's thread: only the flags and the state below, each
// written by one side and polled by the other, all atomic. The job's thread
// writes `succeeded` before `finished`, and a download's message and class
// before its state 2; the loop reads `finished` (or the state) first and the
// other fields only after seeing the new value. The console capture is read
// and written under the process-wide log mutex (every Log statement holds
// it). Nothing else is shared: the loop refuses, while an installation job
// exists, every command that would change or read the trees the job works
// on.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "common/base/Log.h"
#include "installer/catalog/SelfUpgrade.h"

namespace driver {

struct RunObjects;

class InstallationThread {
public:
    // The job installs the run's installer (made by the loop), component
    // tree, patches, catalog and repository; the loop keeps them and changes
    // none of them while the job exists. The console capture starts here.
    explicit InstallationThread(RunObjects& run);
    // Waits for the thread; then the capture ends.
    ~InstallationThread();
    InstallationThread(const InstallationThread&) = delete;
    InstallationThread& operator=(const InstallationThread&) = delete;

    // Starts the thread; a failure to start one passes on
    // (std::system_error).
    void start();

    // The installation, on the job's thread: the packages, the patches, the
    // action-time records. Never lets an exception out: every failure ends
    // as finished without succeeded, its text in the console capture.
    void do_job();

    bool finished() const { return finished_.load(std::memory_order_acquire); }
    // Meaningful once finished() is true.
    bool succeeded() const { return succeeded_.load(std::memory_order_acquire); }
    // Written by the loop only: the front end was given the final status.
    bool finalStatusAsked() const { return finalStatusAsked_; }
    void setFinalStatusAsked() { finalStatusAsked_ = true; }

    Log::ConsoleMessages& console() { return *console_; }

private:
    void install();

    RunObjects& run_;
    std::unique_ptr<Log::ConsoleMessages> console_;
    std::thread thread_;
    std::atomic<bool> finished_{false};   // written by the job's thread
    std::atomic<bool> succeeded_{false};  // written by the job's thread, before finished_
    bool finalStatusAsked_ = false;       // the loop's own
};

// The download of the demanded installer. Shared between the loop and the
// download thread through a shared_ptr: the loop may end (exit, time-out, a
// signal) while the thread still writes, and the thread is never joined, so
// each side holds the job and the last one frees it.
class SelfUpgradeJob {
public:
    enum State { DOWNLOADING = 0, READY = 1, FAILED = 2 };

    // Starts the download of the installer that the catalog at source
    // demands. The source and the demand are copied here, on the loop's
    // thread: the loop may change its source, and each catalog read of its
    // later passes rewrites the process-wide demand.
    static std::shared_ptr<SelfUpgradeJob> start(const std::string& source);

    State state() const { return static_cast<State>(state_.load(std::memory_order_acquire)); }
    // Meaningful once state() is FAILED.
    const std::string& message() const { return message_; }
    const std::string& errorClass() const { return errorClass_; }

    // The thread's body: SelfUpgrade::download, then the state. Any failure
    // counts as a failed download.
    void run();

private:
    SelfUpgradeJob(const std::string& source, const SelfUpgrade::Requirement& demand)
        : source_(source), demand_(demand) {}

    const std::string source_;
    const SelfUpgrade::Requirement demand_;
    std::string message_;     // written by the thread before state 2
    std::string errorClass_;  // written by the thread before state 2
    std::atomic<int> state_{DOWNLOADING};
};

}  // namespace driver

#pragma once
// How far the installation of each release of this run has come: a status
// and a whole-number percentage per release, worked out from the stages of
// the packages registered under it.
//
// One instance lives per installer run; the steps that handle single packages
// find it through instance() instead of having it passed down through every
// layer. The installing thread reports into it while the web backend's
// request loop reads it from another thread.
//
// Locking: one class-wide mutex guards the registry of live instances and the
// state of every instance. Lock order: this mutex first, then the log's
// mutex; never the reverse. A caller that holds a Log statement must not call
// in here.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <memory>

#include "common/packages/PackagesProgress.h"

class Release;

// One release's figures, as get_progress() merges them into its vector.
struct ReleaseProgress {
    std::shared_ptr<Release> release;
    int status;
    int percent;  // 0 to 100
};

class ProductsProgress : public PackagesProgress {
public:
    // Package stages, on a scale where 3 is finished. Every package weighs 3
    // in its release's total.
    enum { STAGE_FAILED = -10000, STAGE_REGISTERED = 0, STAGE_DOWNLOADED = 1, STAGE_DONE = 3 };
    // Release status. COMPLETED is never produced here: whether a finished
    // run succeeded is for the reader to say.
    enum {
        STATUS_FAILED = -10000,
        STATUS_WAITING = 0,
        STATUS_STARTED = 1,
        STATUS_IN_PROGRESS = 2,
        STATUS_COMPLETED = 3
    };

    ProductsProgress();
    ~ProductsProgress() override;
    ProductsProgress(const ProductsProgress&) = delete;
    ProductsProgress& operator=(const ProductsProgress&) = delete;

    // The live instance, or null when none lives; more than one is an
    // internal error. The pointer is only safe on the thread that owns the
    // instance: another thread reads through current_progress().
    static ProductsProgress* instance();
    // The figures of the live instance, looked up and worked out under one
    // hold of the class mutex, so the instance cannot be destroyed in
    // between. False (out untouched) when no instance lives.
    static bool current_progress(std::vector<ReleaseProgress>& out);

    // Registers the package under the release with stage 0; a known package
    // moves to the given release and starts over. A null release is an
    // internal error.
    void add_product_package(const std::shared_ptr<Release>& release, const std::string& package);
    // The package tool is about to run.
    void start() override;
    // Sets (not adds) the stage of a registered package; others are ignored.
    void set_progress(int stage, const std::string& package) override;
    // Merges the figures of every release that has packages into out: an
    // element whose release is the same object is updated in place, a release
    // not there yet is appended; other elements are left alone. An empty table
    // leaves out as it is.
    void get_progress(std::vector<ReleaseProgress>& out);

private:
    struct Entry {
        std::shared_ptr<Release> release;
        int stage;
    };

    static std::mutex& classMutex();
    static std::set<ProductsProgress*>& registry();               // guarded by classMutex()
    static ProductsProgress* liveInstance();                      // with classMutex() held
    void computeLocked(std::vector<ReleaseProgress>& out) const;  // with classMutex() held

    bool started_;                           // guarded by classMutex()
    std::map<std::string, Entry> packages_;  // guarded by classMutex()
};

#pragma once
// The holder through which the file fetcher drives a download renderer file
// by file, and the renderer's counting part: the run's file counter and the
// byte and retry counters of the file in transfer. Drawing the console line
// is left to the renderer's update() and finish().
#include <memory>
#include <string>

#include "common/base/error.h"
#include "installer/download/ProgressValue.h"

class DownloadProgressRenderer : public ProgressValueObserver,
                                 public std::enable_shared_from_this<DownloadProgressRenderer> {
public:
    typedef std::shared_ptr<ProgressValue<unsigned long>> progress_ptr;

    DownloadProgressRenderer() : files_(std::make_shared<ProgressValue<unsigned long>>(0, 0)) {}
    ~DownloadProgressRenderer() override = default;

    // The run's file counter: value the current file (from 1), maximum the
    // files to fetch (0: not known), text the file's name.
    void attachTotalProgress(const progress_ptr& files) {
        if (!files) throw CD_INTERNAL_ERROR();
        files_ = files;
        files_->addObserver(shared_from_this());
        update();
    }
    // The counters of the file in transfer.
    void attachFileProgress(const progress_ptr& bytes, const progress_ptr& retries) {
        bytes_ = bytes;
        retries_ = retries;
        if (retries_) retries_->addObserver(shared_from_this());
        if (bytes_) bytes_->addObserver(shared_from_this());
        update();
    }
    void dropFileProgress() {
        bytes_.reset();
        retries_.reset();
    }

    const progress_ptr& fileProgress() const { return files_; }
    const progress_ptr& byteProgress() const { return bytes_; }
    const progress_ptr& retryProgress() const { return retries_; }

    // The end of one file's line; completed: it was already there.
    virtual void finish(bool completed) {}
    void update() override {}

private:
    progress_ptr files_;
    progress_ptr bytes_;
    progress_ptr retries_;
};

class DownloadProgress {
public:
    // The run's holder, with a renderer of its own that watches its own file
    // counter.
    DownloadProgress() : renderer_(std::make_shared<DownloadProgressRenderer>()), completed_(false), perFile_(false) {
        renderer_->fileProgress()->addObserver(renderer_);
    }
    // One file: the shared renderer moves on to it. Past a set number of
    // files this is an internal error, raised before anything is fetched.
    DownloadProgress(const DownloadProgress& run, const std::string& name)
        : renderer_(run.renderer_), completed_(false), perFile_(true) {
        if (!renderer_ || !renderer_->fileProgress()) throw CD_INTERNAL_ERROR();
        renderer_->fileProgress()->advance(name);
    }
    ~DownloadProgress() {
        if (!perFile_ || !renderer_) return;
        try {
            renderer_->finish(completed_);
        } catch (...) {
            // A drawing failure must not replace the error that may be on its way.
        }
        renderer_->dropFileProgress();
    }
    DownloadProgress(const DownloadProgress&) = delete;
    DownloadProgress& operator=(const DownloadProgress&) = delete;

    void setCompleted(bool completed = true) { completed_ = completed; }
    bool completed() const { return completed_; }
    const std::shared_ptr<DownloadProgressRenderer>& renderer() const { return renderer_; }

private:
    std::shared_ptr<DownloadProgressRenderer> renderer_;
    bool completed_;
    bool perFile_;
};

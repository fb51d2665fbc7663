#pragma once
// The console line of a run's downloads and the holder through which the
// file fetcher drives it file by file.
//
// The renderer watches three counters: the run's file counter (its own, or
// one a caller hands over), and the byte and retry counters of the file in
// transfer. It draws "Downloading file (n of m) name: 42%" in place on the
// console and writes a whole line to the log only when what the line ends
// with changes (a percentage, a retry message, a final status), so a log file
// gets a few lines per file however many byte callbacks a transfer makes.
//
// Renderers are held by shared pointers; a counter keeps only a weak
// reference to its observers. A renderer runs on the thread that changes its
// counters and has no lock of its own.
#include <memory>
#include <string>

#include "common/base/error.h"
#include "installer/download/ProgressValue.h"

class DownloadProgressRenderer : public ProgressValueObserver,
                                 public std::enable_shared_from_this<DownloadProgressRenderer> {
public:
    typedef std::shared_ptr<ProgressValue<unsigned long>> progress_ptr;

    // What the line last drawn for the current file ended with.
    enum { SHOWN_NOTHING = 0, SHOWN_PERCENT = 1, SHOWN_RETRY = 2, SHOWN_FINAL = 3 };

    DownloadProgressRenderer();
    ~DownloadProgressRenderer() override = default;

    // The run's file counter: value the current file (from 1), maximum the
    // files to fetch (0: not known), text the file's name.
    void attachTotalProgress(const progress_ptr& files);
    // The counters of the file in transfer.
    void attachFileProgress(const progress_ptr& bytes, const progress_ptr& retries);
    void dropFileProgress();

    const progress_ptr& fileProgress() const { return files_; }
    const progress_ptr& byteProgress() const { return bytes_; }
    const progress_ptr& retryProgress() const { return retries_; }
    int shown() const { return shown_; }

    // Quiet: nothing on the console; what the line ends with still reaches
    // the log, at the warning level. For a second, background fetch of a file
    // the user has already watched arrive.
    void setQuiet(bool quiet) { quiet_ = quiet; }
    bool quiet() const { return quiet_; }

    // Draws the line; a non-empty status ends it instead of the percentage.
    void render(const std::string& status);
    // Ends the current file's line. completed: the file was already there,
    // nothing had to be fetched.
    virtual void finish(bool completed);
    void update() override { render(std::string()); }

private:
    // Everything the drawn line depends on. A byte callback that leaves it
    // as it was costs neither a console write nor the log's mutex.
    struct LineKey {
        unsigned long file = 0;
        unsigned long files = 0;
        std::string name;
        unsigned long retry = 0;
        unsigned long retries = 0;
        std::string retryText;
        std::string status;
        int percent = -1;  // -1: no byte counter
        bool operator==(const LineKey& o) const {
            return percent == o.percent && file == o.file && files == o.files && retry == o.retry &&
                   retries == o.retries && name == o.name && retryText == o.retryText && status == o.status;
        }
    };

    progress_ptr files_;
    progress_ptr bytes_;
    progress_ptr retries_;
    int shown_;
    bool quiet_;
    bool drawn_;       // lastKey_ holds what the console shows for this file
    LineKey lastKey_;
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

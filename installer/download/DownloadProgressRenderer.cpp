// Drawing of the download line. The hot path is update() from the byte
// counter, once per libcurl progress callback: it works out the line's key
// (file, retry, percentage) and leaves at once when that is what the console
// already shows; the line's text is only put together, and the log's mutex
// only taken, when the key changed.
#include "installer/download/DownloadProgress.h"

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"

DownloadProgressRenderer::DownloadProgressRenderer()
    : files_(std::make_shared<ProgressValue<unsigned long>>(0, 0)),
      shown_(SHOWN_NOTHING),
      quiet_(false),
      drawn_(false) {}

void DownloadProgressRenderer::attachTotalProgress(const progress_ptr& files) {
    if (!files) throw CD_INTERNAL_ERROR();
    files_ = files;
    files_->addObserver(shared_from_this());
    render(std::string());
}

void DownloadProgressRenderer::attachFileProgress(const progress_ptr& bytes, const progress_ptr& retries) {
    bytes_ = bytes;
    retries_ = retries;
    if (retries_) retries_->addObserver(shared_from_this());
    if (bytes_) bytes_->addObserver(shared_from_this());
    render(std::string());
}

void DownloadProgressRenderer::dropFileProgress() {
    bytes_.reset();
    retries_.reset();
}

void DownloadProgressRenderer::render(const std::string& status) {
    if (!files_) throw CD_INTERNAL_ERROR();

    LineKey key;
    key.file = files_->getValue();
    key.files = files_->getMax();
    if (retries_) {
        key.retry = retries_->getValue();
        key.retries = retries_->getMax();
    }
    int shown;
    if (!status.empty()) {
        key.status = status;
        shown = SHOWN_FINAL;
    } else if (retries_ && !retries_->getText().empty()) {
        key.retryText = retries_->getText();
        shown = SHOWN_RETRY;
    } else if (!bytes_) {
        return;
    } else {
        const unsigned long value = bytes_->getValue();
        const unsigned long total = bytes_->getMax();
        key.percent = (value == 0 || total == 0)
                          ? 0
                          : static_cast<int>(100.0 * static_cast<double>(value) / static_cast<double>(total));
        shown = key.percent == 100 ? SHOWN_FINAL : SHOWN_PERCENT;
    }
    key.name = files_->getText();
    if (drawn_ && key == lastKey_) return;

    std::string line = msg(msgkey::download_file);
    if (key.files != 0)
        line += (boost::format(msg(msgkey::download_total_progress)) % key.file % key.files).str();
    line += key.name;
    if (key.retry != 0)
        line += (boost::format(msg(msgkey::download_retry_progress)) % key.retry % key.retries).str();
    line += ": ";
    if (!key.status.empty())
        line += key.status;
    else if (!key.retryText.empty())
        line += key.retryText;
    else if (key.percent == 100)
        line += "100% " + msg(msgkey::download_done);
    else
        line += std::to_string(key.percent) + "%";

    if (!quiet_) Log(0, Log::PROGRESS) << line;
    if (shown != shown_) {
        // The file gets one whole line per change of the ending; on the
        // console it is only repeated when no line is rewritten in place.
        const int level = (quiet_ || Log::progress_enabled()) ? 1 : 0;
        Log(level) << line;
    }
    shown_ = shown;
    lastKey_ = std::move(key);
    drawn_ = true;
}

void DownloadProgressRenderer::finish(bool completed) {
    if (completed) render(msg(msgkey::download_completed));
    const unsigned long file = files_ ? files_->getValue() : 0;
    const unsigned long files = files_ ? files_->getMax() : 0;
    if (quiet_) {
        if (shown_ == SHOWN_FINAL && files != 0 && files == file) Log(1) << msg(msgkey::download_all_done);
    } else if (files == 0 && Log::progress_enabled()) {
        Log(0, Log::LINE);
    } else if (shown_ == SHOWN_FINAL && files != 0 && files == file) {
        Log(0, Log::PROGRESS_LOGGED) << msg(msgkey::download_all_done);
        Log(0, Log::LINE);
    }
    shown_ = SHOWN_NOTHING;
    drawn_ = false;
}

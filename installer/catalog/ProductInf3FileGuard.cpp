/*
 * Detects that a catalog file was replaced at its source during a run. The constructor downloads
 * the file and keeps its MD5 digest; the destructor downloads the same path again and compares, so
 * a guard has to live as long as the work it covers. A difference sets a process-wide flag that
 * buildChanged() reads.
 */
#include "installer/catalog/ProductInf3FileGuard.h"

#include <atomic>
#include <exception>

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/system/Progress.h"
#include "common/base/error.h"
#include "common/base/md5.h"

namespace {
// Never cleared once set, so a later guard whose own file is unchanged still logs "changed".
std::atomic<bool> g_build_changed(false);
}

bool ProductInf3FileGuard::buildChanged() { return g_build_changed.load(); }

ProductInf3FileGuard::ProductInf3FileGuard(const FileFetcher& fetcher, const std::string& relative_path)
    : fetcher_(fetcher), relative_path_(relative_path) {
    local_path_ = fetcher_.getFile(relative_path_, std::string(), std::string(), Downloader::catalogLimits());
    digest_ = md5_file(local_path_);
    // Raising here means no guard comes to exist, so its destructor does not run.
    if (digest_.empty()) throw error::systemError() << boost::format(msg(msgkey::err_md5_pre)) % local_path_;
}

ProductInf3FileGuard::~ProductInf3FileGuard() {
    // A run that was asked to stop, or that is unwinding after an error, has
    // no use for news of a newer build.
    if (Progress::state() != 0 || std::uncaught_exceptions() > 0) return;
    // An exception leaving a destructor would end the process, so a failed check is only logged.
    try {
        check();
    } catch (const error& e) {
        Log(1) << "Error during checking for build updates at download site: " << e.message();
    } catch (const std::exception& e) {
        Log(1) << "std::exception during checking for build updates at download site: " << e.what();
    } catch (...) {
        Log(1) << "Unexpected exception during checking for build updates at download site.";
    }
}

void ProductInf3FileGuard::check() {
    // The user watched this file arrive once; the second fetch is ours alone.
    fetcher_.setQuietProgress(true);
    const std::string local = fetcher_.getFile(relative_path_, std::string(), std::string(), Downloader::catalogLimits());
    const std::string digest = md5_file(local);
    // Without this return, a second copy that can't be hashed would differ from digest_ and pass
    // for a new build.
    if (digest.empty()) {
        Log(0) << msg(msgkey::err_chk_md5) << local;
        return;
    }
    if (digest != digest_) {
        Log(0) << msg(msgkey::new_build_avail);
        g_build_changed = true;
    }
    Log(2) << "ProductInf3FileGuard destroyed. Build " << (g_build_changed ? "changed" : "didn't change");
}

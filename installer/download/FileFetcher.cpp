#include "installer/download/FileFetcher.h"

#include <unistd.h>

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/error.h"
#include "common/system/fileops.h"
#include "common/base/md5.h"
#include "installer/download/Downloader.h"
#include "installer/download/SourceUrl.h"

FileFetcher::FileFetcher(const std::string& sourceUrl, const std::string& targetDir)
    : mainSource_(sourceUrl), targetDir_(targetDir), progress_(new DownloadProgress) {
    sources_.push_back(url_dir_with_slash(sourceUrl));
    fileops::add_trailing(targetDir_, '/');
    Log(2) << "FileFetcher new object: " << "target_dir=" << targetDir_ << ", "
           << "main_source_url=" << mask_url_credentials(sources_.front());
}

FileFetcher::FileFetcher(const FileFetcher& other)
    : sources_(other.sources_),
      mainSource_(other.mainSource_),
      targetDir_(other.targetDir_),
      offset_(other.offset_),
      user_(other.user_),
      password_(other.password_),
      progress_(new DownloadProgress) {}

FileFetcher& FileFetcher::operator=(const FileFetcher& other) {
    if (this == &other) return *this;
    sources_ = other.sources_;
    mainSource_ = other.mainSource_;
    targetDir_ = other.targetDir_;
    offset_ = other.offset_;
    user_ = other.user_;
    password_ = other.password_;
    progress_.reset(new DownloadProgress);
    return *this;
}

FileFetcher::~FileFetcher() = default;

void FileFetcher::checkConfined(const std::string& path) {
    // An empty path names the source directory itself, no file in it.
    bool bad = path.empty() || path[0] == '/';
    std::string::size_type start = 0;
    while (!bad && start <= path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) bad = true;
        start = end + 1;
    }
    if (bad) throw error::repositoryError() << boost::format(msg(msgkey::err_unsafe_path)) % path;
}

void FileFetcher::setSubdirOffset(const std::string& offset) {
    if (offset.empty()) return;
    checkConfined(offset);
    offset_ += offset;
    fileops::add_trailing(offset_, '/');
    Log(3) << "FileFetcher: current subdirs offset is " << offset_;
}

void FileFetcher::setAuth(const std::string& user, const std::string& password) {
    user_ = user;
    password_ = password;
}

void FileFetcher::observeProgress(const std::shared_ptr<ProgressValue<unsigned long>>& progress) {
    progress_->renderer()->attachTotalProgress(progress);
}

std::string FileFetcher::getFile(const std::string& relativePath, const std::string& md5,
                                 const std::string& localName, const Downloader::Limits& limits) {
    Log(2) << "FileFetcher: get file (" << offset_ << ")/" << relativePath;
    checkConfined(relativePath);
    if (!localName.empty()) checkConfined(localName);

    const std::string sourcePath = offset_ + relativePath;
    std::string local = localName.empty() ? sourcePath : localName;
    for (char& ch : local) {
        switch (ch) {
            case ':': case '*': case '?': case '<': case '>': case '|': ch = '_'; break;
            default: break;
        }
    }
    std::string result = targetDir_ + local;
    std::string checked;
    std::string writtenMd5;  // of a download, taken as it was written

    if (isLocal()) {
        result = checked = sources_.front() + sourcePath;
    } else {
        DownloadProgress fileProgress(*progress_, sourcePath);
        if (!md5.empty()) {
            Log(3) << "FileFetcher: calculate md5sum of " << result;
            if (md5_file(result) == md5) {
                fileProgress.setCompleted();
                return result;
            }
        }
        // Into a side file: a copy already in place is replaced only once
        // the new one has passed the checks below.
        checked = result + ".tmp";
        std::unique_ptr<Downloader> downloader = createDownloader(checked, sourcePath);
        progress_->renderer()->attachFileProgress(downloader->byteProgress(), downloader->retryProgress());
        for (const std::string& source : sources_) downloader->addSource(source);
        downloader->setLimits(limits);
        if (!user_.empty()) {
            Log(3) << "FileFetcher: set auth for downloader: user=" << user_;
            downloader->setAuth(user_, password_);
        }
        try {
            downloader->download();
        } catch (...) {
            // Nothing of a failed fetch stays behind: an empty or partial
            // side file in the target would only be taken for debris of a
            // crash (a mirror keeps it for good).
            ::unlink(checked.c_str());
            throw;
        }
        writtenMd5 = downloader->writtenMd5();
    }

    if (!fileops::is_file(checked))
        throw error(4, 2, 1, 1) << boost::format(msg(msgkey::err_misfile)) % checked;
    if (!md5.empty()) {
        // A download was digested while it was written; reading the file
        // back would double the disk traffic of a mirror.
        const std::string actual = writtenMd5.empty() ? md5_file(checked) : writtenMd5;
        if (actual != md5) {
            Log(2) << "MD5 mismatch: " << actual;
            throw error::systemError() << boost::format(msg(msgkey::err_mk5check)) % checked;
        }
    }
    // rename() replaces the old copy in one step, so a good file at the
    // final path is never missing, even if the move fails.
    if (result != checked) fileops::rename(checked, result);
    return result;
}

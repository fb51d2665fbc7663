#pragma once
// The run's door to the update source: given a path relative to the source,
// getFile answers with the path of a local copy. A local source is read in
// place; a remote one is downloaded into the target directory, checked
// against its MD5 and reused when a correct copy is already there.
#include <memory>
#include <string>
#include <vector>

#include "installer/download/DownloadProgress.h"
#include "installer/download/Downloader.h"
#include "installer/download/ProgressValue.h"

class FileFetcher {
public:
    FileFetcher(const std::string& sourceUrl, const std::string& targetDir);
    // A copy has the same texts and a progress line of its own.
    FileFetcher(const FileFetcher& other);
    FileFetcher& operator=(const FileFetcher& other);
    ~FileFetcher();

    const std::vector<std::string>& getSourceUrls() const { return sources_; }
    const std::string& getMainSourceUrl() const { return mainSource_; }
    const std::string& getTargetDir() const { return targetDir_; }
    const std::string& getSubdirOffset() const { return offset_; }

    // Appends to the offset under which relative paths are read; offsets
    // accumulate (a, then b gives a/b/).
    void setSubdirOffset(const std::string& offset);
    // HTTP or FTP login for the downloads of this fetcher.
    void setAuth(const std::string& user, const std::string& password);
    // The run's file count: value files done, maximum files to fetch.
    void observeProgress(const std::shared_ptr<ProgressValue<unsigned long>>& progress);
    // Quiet: this fetcher's download line stays off the console (its changes
    // still reach the log).
    void setQuietProgress(bool quiet) { progress_->renderer()->setQuiet(quiet); }

    // The local path of the file. md5: expected lower-case hex digest or
    // empty; localName: wanted name under the target directory or empty;
    // limits: the bounds of a remote download (catalog data passes
    // Downloader::catalogLimits()).
    std::string getFile(const std::string& relativePath, const std::string& md5 = std::string(),
                        const std::string& localName = std::string(),
                        const Downloader::Limits& limits = Downloader::Limits());

    // Raises a repository error when a path from the source could leave its
    // directory: a leading "/" or a ".." component.
    static void checkConfined(const std::string& path);

private:
    bool isLocal() const { return !mainSource_.empty() && mainSource_[0] == '/'; }

    std::vector<std::string> sources_;
    std::string mainSource_;
    std::string targetDir_;
    std::string offset_;
    std::string user_;
    std::string password_;
    std::unique_ptr<DownloadProgress> progress_;
};

#pragma once
// Watches one loaded build file: its digest is taken when the build is
// loaded, and at the end of the run the file is fetched again. A changed
// file means a new build was published while the installation ran; the user
// is told and a process-wide mark lets the console driver offer to install
// again after a failed step.
#include <string>

#include "installer/download/FileFetcher.h"

class ProductInf3FileGuard {
public:
    // Fetches the build file (relative path in the source) and takes its
    // MD5 digest; raises when either fails.
    ProductInf3FileGuard(const FileFetcher& fetcher, const std::string& relative_path);
    // The change check; never raises, and skipped in a cancelled run or
    // while an exception unwinds.
    ~ProductInf3FileGuard();
    ProductInf3FileGuard(const ProductInf3FileGuard&) = delete;
    ProductInf3FileGuard& operator=(const ProductInf3FileGuard&) = delete;

    // The fetched copy the loader reads the build file from.
    const std::string& getLocalPath() const { return local_path_; }
    const std::string& getDigest() const { return digest_; }

    // Set once any guard found its build file changed; never reset.
    static bool buildChanged();

private:
    void check();

    FileFetcher fetcher_;
    std::string relative_path_;
    std::string local_path_;
    std::string digest_;
};

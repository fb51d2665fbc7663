#pragma once
// The libcurl downloader: retries a failed transfer after growing waits,
// reports bytes and retries through its progress values and stops when the
// process is asked to terminate. It digests the body as it writes it.
#include <curl/curl.h>

#include <cstdio>
#include <exception>
#include <string>

#include "common/base/md5.h"
#include "installer/download/Downloader.h"

class StdioFile;

class CurlDownloader : public Downloader {
public:
    enum state_t { NEW = 0, READY = 1, DONE = 2, FAILED = 3 };

    CurlDownloader(const std::string& targetFile, const std::string& relativePath);
    ~CurlDownloader() override;

    // Acts once, in state READY; later calls return at once.
    void download() override;

    state_t state() const { return state_; }

    // Seconds to wait before the next try, given the retries made so far.
    static unsigned retryWait(unsigned long retries);

private:
    bool setupHandle(const std::string& url, StdioFile& file);
    void runProgress(curl_off_t expected, curl_off_t received);
    static int progressRoutine(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                               curl_off_t ulnow);

    state_t state_;
    CURL* curl_;
    char errorText_[CURL_ERROR_SIZE];
    // An exception raised inside the progress routine waits here until the
    // transfer is back out of libcurl.
    std::exception_ptr pending_;
    // The target while a transfer runs, the bytes written to it in this try,
    // and whether the body went beyond the size bound of the limits.
    static size_t writeBody(char* data, size_t size, size_t count, void* self);
    FILE* out_ = nullptr;
    std::uint64_t written_ = 0;
    Md5Stream digest_;  // of the body written in this try
    bool tooLarge_ = false;
};

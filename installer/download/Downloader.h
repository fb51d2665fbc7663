#pragma once
// The download layer: a Downloader fetches one file, named by a path relative
// to a source URL, into one local target file.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "installer/download/ProgressValue.h"

// A download given up for good; carries the URL (credentials masked) and the
// last HTTP status (0 when the transfer had none).
class http_error : public error {
public:
    http_error(int eclass, int rep, int sys, int supp, const std::string& url, std::int64_t status)
        : error(eclass, rep, sys, supp), url(url), status(status) {}

    std::string url;
    std::int64_t status;
};

class Downloader {
public:
    // The process-wide proxy that every download goes through; an empty host
    // means none, an empty user no proxy authentication.
    struct Proxy {
        std::string host;
        int port = 3128;
        std::string user;
        std::string password;
    };

    // Bounds of one download. A server can send without end, or drip bytes
    // just above the low-speed limit for as long as it likes while the run
    // holds the install lock: catalog data (catalog files, the extension
    // feed) is small and gets these bounds; packages do not.
    struct Limits {
        std::uint64_t maxBytes = 0;  // 0: no bound
        long maxSeconds = 0;         // all tries together; 0: no bound
    };
    // The bounds of catalog data: 64 MiB and 300 seconds (tests lower them).
    static Limits& catalogLimits();

    typedef ProgressValue<unsigned long> progress_t;
    typedef std::shared_ptr<progress_t> progress_ptr;
    // Waits between tries; called with one second at a time.
    typedef std::function<void(unsigned)> wait_fn;

    // Creates the missing directories of the target's parent.
    Downloader(const std::string& targetFile, const std::string& relativePath);
    virtual ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // Fetches the file; raises `error` (or `http_error`) when it cannot.
    virtual void download() = 0;

    void addSource(const std::string& url);
    void setAuth(const std::string& user, const std::string& password);
    void setLimits(const Limits& limits) { limits_ = limits; }

    const std::string& targetFile() const { return targetFile_; }
    // The MD5 digits of the file that the last successful download() wrote,
    // taken as it was written; empty before (and for a downloader that does
    // not digest, whose callers read the file instead).
    const std::string& writtenMd5() const { return writtenMd5_; }
    const std::string& relativePath() const { return relativePath_; }
    const std::vector<std::string>& sources() const { return sources_; }
    const std::string& user() const { return user_; }

    // Value: retries made; maximum: retries allowed (0: no limit); text: the
    // message shown while waiting for the next try.
    const progress_ptr& retryProgress() const { return retryProgress_; }
    // Value: bytes received in this try; maximum: bytes expected (0: unknown).
    const progress_ptr& byteProgress() const { return byteProgress_; }

    static void setProxy(const std::string& host, int port);
    static void setProxyAuth(const std::string& user, const std::string& password);
    static Proxy& proxy();

    // The retries allowed to downloaders made from now on (the "--tries"
    // setting; 0 or less: no limit). Default 3.
    static void setTries(int tries);
    static int tries();

    // Replaces the wait between tries (tests); returns the previous one.
    static wait_fn setWaitFunction(wait_fn wait);
    static void wait(unsigned seconds);

    // The only protocols a download may use, redirects included.
    static const char* allowedProtocols() { return "http,https,ftp"; }
    // The protocols a redirect from the URL may lead to: an HTTPS source is
    // never downgraded to plain HTTP (or FTP) by a redirect.
    static const char* redirectProtocols(const std::string& url);

protected:
    std::string targetFile_;
    std::string relativePath_;
    std::vector<std::string> sources_;
    std::string user_;
    std::string password_;
    progress_ptr retryProgress_;
    progress_ptr byteProgress_;
    Limits limits_;
    std::string writtenMd5_;
};

// A new CurlDownloader.
std::unique_ptr<Downloader> createDownloader(const std::string& targetFile, const std::string& relativePath);

// The body of a small document (at most about 1 MiB) held in memory.
std::vector<char> downloadUrl(const std::string& url);

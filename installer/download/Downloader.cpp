#include "installer/download/Downloader.h"

#include <curl/curl.h>

#include <boost/format.hpp>
#include <boost/thread/thread.hpp>

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "common/base/Messages.h"
#include "common/system/fileops.h"
#include "installer/download/CurlDownloader.h"
#include "installer/download/SourceUrl.h"

namespace {

int g_tries = 3;

void sleepSeconds(unsigned seconds) {
    // An interruption point first: a background thread asked to stop ends here.
    boost::this_thread::interruption_point();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

Downloader::wait_fn& waitFunction() {
    static Downloader::wait_fn fn = sleepSeconds;
    return fn;
}

// The target directories already made or checked by this process, with the
// directory each one named then. A checked directory can be changed by root
// alone (that is the check), so while its name still leads to the same
// directory it needs no second walk: a mirror fetches thousands of files
// into a few directories, and the walk costs some twenty system calls a file.
class TrustedDirectories {
public:
    void make(const std::string& dir) {
        struct stat now;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = known_.find(dir);
            if (it != known_.end() && ::stat(dir.c_str(), &now) == 0 && S_ISDIR(now.st_mode) &&
                now.st_dev == it->second.st_dev && now.st_ino == it->second.st_ino &&
                now.st_uid == it->second.st_uid && now.st_mode == it->second.st_mode)
                return;
        }
        fileops::create_trusted_directory(dir);
        if (::stat(dir.c_str(), &now) != 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        known_[dir] = now;
    }

private:
    std::mutex mutex_;
    std::map<std::string, struct stat> known_;  // guarded by mutex_
};

TrustedDirectories& trustedDirectories() {
    static TrustedDirectories dirs;
    return dirs;
}

}  // namespace

Downloader::Downloader(const std::string& targetFile, const std::string& relativePath)
    : targetFile_(targetFile),
      relativePath_(relativePath),
      retryProgress_(std::make_shared<progress_t>(0, g_tries > 0 ? static_cast<unsigned long>(g_tries) : 0)),
      byteProgress_(std::make_shared<progress_t>(0, 0)) {
    const std::string dir = fileops::dirname(targetFile_);
    if (dir.empty()) return;
    try {
        // The target may lie where other users can write (the target option):
        // no link of theirs is followed and no directory of theirs is used.
        trustedDirectories().make(dir);
    } catch (error& e) {
        e.push(4, 1, 1, 2) << boost::format(msg(msgkey::err_download_mkdir)) % dir;
        throw;
    }
}

Downloader::~Downloader() = default;

void Downloader::addSource(const std::string& url) {
    std::string u = url;
    fileops::add_trailing(u, '/');
    sources_.push_back(u);
}

void Downloader::setAuth(const std::string& user, const std::string& password) {
    user_ = user;
    password_ = password;
}

Downloader::Proxy& Downloader::proxy() {
    static Proxy instance;
    return instance;
}

void Downloader::setProxy(const std::string& host, int port) {
    proxy().host = host;
    proxy().port = port;
}

void Downloader::setProxyAuth(const std::string& user, const std::string& password) {
    proxy().user = user;
    proxy().password = password;
}

Downloader::Limits& Downloader::catalogLimits() {
    static Limits limits{64ULL * 1024 * 1024, 300};
    return limits;
}

const char* Downloader::redirectProtocols(const std::string& url) {
    std::string scheme = url.substr(0, 6);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "https:" ? "https" : allowedProtocols();
}

void Downloader::setTries(int tries) { g_tries = tries; }
int Downloader::tries() { return g_tries; }

Downloader::wait_fn Downloader::setWaitFunction(wait_fn wait) {
    wait_fn old = waitFunction();
    waitFunction() = wait ? wait : wait_fn(sleepSeconds);
    return old;
}

void Downloader::wait(unsigned seconds) { waitFunction()(seconds); }

std::unique_ptr<Downloader> createDownloader(const std::string& targetFile, const std::string& relativePath) {
    return std::unique_ptr<Downloader>(new CurlDownloader(targetFile, relativePath));
}

namespace {

const size_t kDownloadUrlCap = 1048576;

size_t appendCapped(char* data, size_t size, size_t count, void* userdata) {
    auto* out = static_cast<std::vector<char>*>(userdata);
    if (out->size() > kDownloadUrlCap) return 0;  // libcurl stops with its write error
    out->insert(out->end(), data, data + size * count);
    return size * count;
}

}  // namespace

std::vector<char> downloadUrl(const std::string& url) {
    if (url.empty()) throw CD_INTERNAL_ERROR();
    std::vector<char> body;
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* curl = curl_easy_init();
    if (!curl) throw error::systemError() << msg(msgkey::err_curl_init);
    CURLcode rc = curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, Downloader::allowedProtocols());
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendCapped);
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    if (rc == CURLE_OK) rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK) return body;
    if (rc == CURLE_WRITE_ERROR) throw error::systemError() << msg(msgkey::err_no_space2);
    throw error::systemError() << boost::format(msg(msgkey::err_pkg_dwnld)) % mask_url_credentials(url) %
                                      mask_url_credentials(errbuf[0] ? errbuf : curl_easy_strerror(rc));
}

#include "installer/download/CurlDownloader.h"

#include <unistd.h>

#include <boost/format.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/system/Progress.h"
#include "common/base/StdioFile.h"
#include "common/base/StringUtils.h"
#include "common/system/fileops.h"
#include "installer/download/SourceUrl.h"

namespace {

// libcurl's receive buffer, and the file's write buffer of the same size.
const std::size_t kWriteBuffer = 100 * 1024;

// Statuses that another try will not change.
bool finalStatus(long status) {
    return (status >= 401 && status <= 404) || status == 418;
}

// One connection cache for the process: consecutive files from one server
// reuse its connection instead of opening one each (a mirror run fetches
// thousands). The locks let the web backend's threads download at once.
class ConnectionShare {
public:
    ConnectionShare() : share_(curl_share_init()) {
        if (!share_) return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    ~ConnectionShare() {
        if (share_) curl_share_cleanup(share_);
    }
    CURLSH* get() const { return share_; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<ConnectionShare*>(self)->mutexes_[index(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<ConnectionShare*>(self)->mutexes_[index(data)].unlock();
    }
    static int index(curl_lock_data data) { return data >= 0 && data < CURL_LOCK_DATA_LAST ? data : 0; }

    CURLSH* share_;
    std::mutex mutexes_[CURL_LOCK_DATA_LAST];
};

CURLSH* connectionShare() {
    static ConnectionShare share;
    return share.get();
}

}  // namespace

CurlDownloader::CurlDownloader(const std::string& targetFile, const std::string& relativePath)
    : Downloader(targetFile, relativePath), state_(NEW), curl_(nullptr) {
    errorText_[0] = '\0';
    curl_ = curl_easy_init();
    if (!curl_) throw error::systemError() << msg(msgkey::err_curl_init);
    state_ = READY;
}

CurlDownloader::~CurlDownloader() {
    if (curl_) curl_easy_cleanup(curl_);
}

unsigned CurlDownloader::retryWait(unsigned long retries) {
    static const unsigned waits[] = {3, 7, 15};
    return waits[retries < 2 ? retries : 2];
}

void CurlDownloader::runProgress(curl_off_t expected, curl_off_t received) {
    unsigned long total = expected > 0 ? static_cast<unsigned long>(expected) : 0;
    const unsigned long got = received > 0 ? static_cast<unsigned long>(received) : 0;
    // A server may send more than it announced; the count then has no known end.
    if (got > total) total = 0;
    byteProgress_->set(got, total);
}

int CurlDownloader::progressRoutine(void* p, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* self = static_cast<CurlDownloader*>(p);
    // Nothing may unwind through libcurl: a failure of an observer is kept
    // and raised again once the transfer has returned.
    try {
        self->runProgress(dltotal, dlnow);
    } catch (...) {
        self->pending_ = std::current_exception();
        return 1;
    }
    // A request taken earlier by someone else is honoured as well: the
    // checkpoint after the transfer raises for it anyway.
    if (Progress::takeSignal() || Progress::state() == 2) return 1;
    return 0;
}

// libcurl's own writer with a count: a body beyond the size bound stops the
// transfer at the first piece that would pass it (libcurl's write error).
size_t CurlDownloader::writeBody(char* data, size_t size, size_t count, void* p) {
    auto* self = static_cast<CurlDownloader*>(p);
    const std::uint64_t len = static_cast<std::uint64_t>(size) * count;
    if (self->limits_.maxBytes != 0 && self->written_ + len > self->limits_.maxBytes) {
        self->tooLarge_ = true;
        return 0;
    }
    const size_t done = std::fwrite(data, 1, static_cast<size_t>(len), self->out_);
    self->digest_.update(data, done);
    self->written_ += done;
    return done;
}

bool CurlDownloader::setupHandle(const std::string& url, StdioFile& file) {
    CURL* c = curl_;
    const Proxy& px = proxy();
    if (curl_easy_setopt(c, CURLOPT_URL, url.c_str()) != CURLE_OK) return false;
    if (CURLSH* share = connectionShare())
        if (curl_easy_setopt(c, CURLOPT_SHARE, share) != CURLE_OK) return false;
    out_ = file.stream();
    if (curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody) != CURLE_OK) return false;
    if (curl_easy_setopt(c, CURLOPT_WRITEDATA, this) != CURLE_OK) return false;
    if (curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText_) != CURLE_OK) return false;
    if (curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) != CURLE_OK) return false;
    if (curl_easy_setopt(c, CURLOPT_XFERINFODATA, this) != CURLE_OK) return false;
    if (curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progressRoutine) != CURLE_OK) return false;
    if (curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) != CURLE_OK) return false;
    if (curl_easy_setopt(c, CURLOPT_MAXREDIRS, 1L) != CURLE_OK) return false;
    if (curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L) != CURLE_OK) return false;
    if (curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 120L) != CURLE_OK) return false;
    if (curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 500L) != CURLE_OK) return false;
    if (curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L) != CURLE_OK) return false;
    // Larger pieces than libcurl's 16 KiB default (the size the curl tool
    // uses): fewer reads and progress calls per mebibyte on fast links.
    if (curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kWriteBuffer)) != CURLE_OK) return false;
    // The source and whatever it redirects to speak only these protocols, and
    // an HTTPS peer must prove who it is.
    if (curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, allowedProtocols()) != CURLE_OK) return false;
    if (curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols(url)) != CURLE_OK) return false;
    // A size announced beyond the bound is refused at once; one that is not
    // announced is stopped by the writer.
    if (limits_.maxBytes != 0 &&
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.maxBytes)) != CURLE_OK)
        return false;
    if (curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) != CURLE_OK) return false;
    if (curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) != CURLE_OK) return false;
    if (!user_.empty()) {
        // Separate texts: a colon in the user name cannot shift the split.
        if (curl_easy_setopt(c, CURLOPT_USERNAME, user_.c_str()) != CURLE_OK) return false;
        if (curl_easy_setopt(c, CURLOPT_PASSWORD, password_.c_str()) != CURLE_OK) return false;
        if (curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_ANY) != CURLE_OK) return false;
    }
    if (!px.host.empty()) {
        if (curl_easy_setopt(c, CURLOPT_PROXY, px.host.c_str()) != CURLE_OK) return false;
        if (curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(px.port)) != CURLE_OK) return false;
        if (!px.user.empty()) {
            if (curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, px.user.c_str()) != CURLE_OK) return false;
            if (curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, px.password.c_str()) != CURLE_OK) return false;
        }
    }
    return true;
}

void CurlDownloader::download() {
    if (state_ != READY) return;
    if (sources_.empty()) throw error::internalError() << msg(msgkey::err_srcs_empty);

    const std::string url = sources_.front() + relativePath_;
    const std::string shownUrl = mask_url_credentials(url);
    Log(3) << "CurlDownloader: save url '" << shownUrl << "' to file '" << targetFile_ << "'";

    // A new file, never one found under the name: a link planted there would
    // have root write wherever it points.
    // Written through a buffer of libcurl's piece size: with the stream's own
    // (a page on tmpfs) every piece took two writes.
    std::vector<char> buffer(kWriteBuffer);
    StdioFile file(targetFile_, fileops::create_new_file(targetFile_, 0644), "wb");
    std::setvbuf(file.stream(), buffer.data(), _IOFBF, buffer.size());
    if (!setupHandle(url, file)) throw error::internalError() << msg(msgkey::err_curl_setup);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limits_.maxSeconds);
    const std::string tooSlow = "the download took longer than " + std::to_string(limits_.maxSeconds) + " seconds";
    bool statusQueried = false;
    bool statusRead = false;
    std::string why;
    long status = 0;
    for (;;) {
        errorText_[0] = '\0';
        pending_ = nullptr;
        tooLarge_ = false;
        written_ = 0;
        digest_.reset();
        if (limits_.maxSeconds > 0) {
            // What is left of the time of all tries together.
            const long long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                why = tooSlow;
                break;
            }
            curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
        }
        // Start of a try: bytes 0 of 0, and a stop request is taken here too.
        const bool stop = progressRoutine(this, 0, 0, 0, 0) != 0;
        CURLcode rc = CURLE_ABORTED_BY_CALLBACK;
        if (!stop) rc = curl_easy_perform(curl_);
        Progress::checkStop();
        if (pending_) std::rethrow_exception(pending_);
        if (rc != CURLE_OK && (tooLarge_ || rc == CURLE_FILESIZE_EXCEEDED)) {
            state_ = FAILED;
            why = "the file is larger than " + std::to_string(limits_.maxBytes) + " bytes";
            break;
        }
        // libcurl's own timer may fire a little before our clock reaches the
        // deadline it was set from: a time-out that close to it is the bound.
        if (rc == CURLE_OPERATION_TIMEDOUT && limits_.maxSeconds > 0 &&
            Clock::now() + std::chrono::milliseconds(200) >= deadline) {
            state_ = FAILED;
            why = tooSlow;
            break;
        }

        if (rc == CURLE_OK) {
            state_ = DONE;
            file.close();
            writtenMd5_ = digest_.hex();
            return;
        }
        state_ = FAILED;
        if (rc == CURLE_WRITE_ERROR) throw error::systemError() << msg(msgkey::err_no_space2);
        why = mask_url_credentials(errorText_[0] ? errorText_ : curl_easy_strerror(rc));

        if (starts_with(url, "http")) {
            statusQueried = true;
            status = 0;
            statusRead = curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK;
            if (statusRead && finalStatus(status)) break;
        }
        const unsigned long retries = retryProgress_->getValue();
        if (retryProgress_->getMax() != 0 && retries == retryProgress_->getMax()) {
            retryProgress_->setText(why);
            break;
        }
        for (unsigned n = retryWait(retries); n >= 1; --n) {
            retryProgress_->setText((boost::format(msg(msgkey::download_retry)) % why % n).str());
            wait(1);
        }

        // Next try from an empty file.
        FILE* f = file.stream();
        if (std::fflush(f) != 0 || ::ftruncate(::fileno(f), 0) != 0) {
            const int e = errno;
            throw error::systemError()
                << boost::format(msg(msgkey::err_filewrite2)) % targetFile_ % std::strerror(e);
        }
        std::rewind(f);
        curl_easy_setopt(curl_, CURLOPT_RESUME_FROM, 0L);
        byteProgress_->set(0, 0);
        retryProgress_->advance("");
    }

    if (statusQueried && !statusRead)
        throw error::systemError() << boost::format(msg(msgkey::err_pkg_dwnld)) % shownUrl % why;
    http_error failed(1, 2, 1, 2, shownUrl, status);
    failed << boost::format(msg(msgkey::err_pkg_dwnld)) % shownUrl % why;
    throw failed;
}

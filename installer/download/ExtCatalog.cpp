// Property Tree still includes the old global-placeholder Bind header.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include "installer/download/ExtCatalog.h"

#include <curl/curl.h>

#include <boost/format.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <exception>
#include <sstream>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/error.h"
#include "installer/download/Downloader.h"
#include "installer/download/SourceUrl.h"

namespace ExtCatalog {

namespace {

// The body as it arrives, up to the size bound of catalog data: a server
// that sends without end must not take the memory with it.
struct FeedBody {
    // Grows only through appendToString and stays at or below maxBytes when that is set, so
    // download can hand it back whole.
    std::string text;
    std::uint64_t maxBytes = 0;
    // Set before the callback refuses a block, because libcurl itself reports only a write error
    // and download needs the real cause for its message.
    bool tooLarge = false;
};

// The write callback that download hands to libcurl, called once for each block received, with the
// FeedBody as userdata. Returning a count other than the block's size ends the transfer.
size_t appendToString(char* data, size_t size, size_t count, void* userdata) {
    auto* body = static_cast<FeedBody*>(userdata);
    // The block is measured before it is stored and is refused as a whole. With maxBytes 10 and 8
    // bytes held, a block of 2 still fits and one of 3 ends the download.
    if (body->maxBytes != 0 && body->text.size() + size * count > body->maxBytes) {
        body->tooLarge = true;
        return 0;  // libcurl stops with its write error
    }
    body->text.append(data, size * count);
    return size * count;
}

// Boost's JSON reader recurses once per nested list or object, so a feed of
// a million '[' would exhaust the stack. A feed is a list of flat objects:
// a few levels are all it ever needs.
const int kMaxFeedDepth = 32;

// Scans the raw text once without recursion, so the check itself cannot run out of stack. It does
// not validate the JSON; parseFeed leaves that to the reader.
bool nestedTooDeep(const std::string& body) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (inString) {
            // A backslash skips the character after it, so an escaped quote does not end the
            // string. Otherwise brackets inside the text would be counted, or real ones missed.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Exactly 32 open levels pass; the 33rd ends the scan at once.
            if (++depth > kMaxFeedDepth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth stays at zero on stray closers. If it went negative, a body starting with
            // "]]]" could open 35 levels before the limit was noticed.
            --depth;
        }
    }
    return false;
}

// Turns "a&b" into "a%26b". The escaped text belongs to libcurl, so it is copied into a string and
// then released with curl_free.
std::string escapeQueryValue(CURL* curl, const std::string& value) {
    char* escaped = curl_easy_escape(curl, value.data(), static_cast<int>(value.size()));
    if (!escaped) throw CD_INTERNAL_ERROR();
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

// A code becomes the package name "ext-" + code and may end up in a file
// name later: one that could climb out of a directory is not taken.
bool safeCode(const std::string& code) {
    // Only the whole names "." and ".." are refused, so a code such as "a..b" passes; a slash is
    // refused anywhere.
    return code.find('/') == std::string::npos && code != "." && code != "..";
}

}  // namespace

CurlFeedDownloader::CurlFeedDownloader(const std::string& baseUrl) : baseUrl_(baseUrl) {
    if (baseUrl_.empty()) throw CD_INTERNAL_ERROR();
}

CurlFeedDownloader::~CurlFeedDownloader() = default;

// Appends "?" and the parameters to baseUrl_ as it stands, so the base must not carry a query of
// its own. The curl handle serves only the escaping here; download opens another for the transfer.
std::string CurlFeedDownloader::feedUrl(const std::string& platform, const std::string& version) const {
    CURL* curl = curl_easy_init();
    if (!curl) throw error::systemError() << msg(msgkey::err_curl_init);
    std::string url;
    try {
        // The values come from the catalog: escaped, so that they cannot add
        // or change parameters of the request.
        url = baseUrl_ + "?platform=" + escapeQueryValue(curl, platform) +
              "&version=" + escapeQueryValue(curl, version) + "&cd-compatible";
    } catch (...) {
        // The handle is a plain C pointer with no destructor, so it has to be released before the
        // exception goes on.
        curl_easy_cleanup(curl);
        throw;
    }
    curl_easy_cleanup(curl);
    return url;
}

// Makes one blocking attempt, without retries, and either returns the body or raises an error.
// Both arguments must be non-empty, else an internal error is raised before any request.
std::string CurlFeedDownloader::download(const std::string& platform, const std::string& version) {
    if (platform.empty() || version.empty()) throw CD_INTERNAL_ERROR();
    const std::string url = feedUrl(platform, version);
    Log(3) << "Debug: download extension catalog feed: " << mask_url_credentials(url);

    CURL* curl = curl_easy_init();
    if (!curl) throw error::systemError() << msg(msgkey::err_curl_init);
    const Downloader::Limits& limits = Downloader::catalogLimits();
    FeedBody body;
    body.maxBytes = limits.maxBytes;
    // Starts as an empty string because libcurl may fail without writing a message, and the error
    // path tests the first character to see whether there is one.
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURLcode rc = CURLE_OK;
    // The first option that fails turns rc into an error, which skips the remaining options and
    // the transfer. The request is therefore never sent with, say, the protocol limits or
    // certificate checks left unset.
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, Downloader::allowedProtocols());
    // Depends on the URL's own scheme, so that a redirect from an HTTPS feed cannot lead to plain
    // HTTP.
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, Downloader::redirectProtocols(url));
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes libcurl require that the certificate matches the host name, besides the
    // chain check above.
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // Together with the next option: a transfer slower than 500 bytes per second for 30 seconds is
    // aborted.
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 500L);
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendToString);
    // libcurl keeps this address and that of errbuf, so both locals must outlive the transfer.
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (rc == CURLE_OK && limits.maxSeconds > 0) rc = curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.maxSeconds);
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    if (rc == CURLE_OK) rc = curl_easy_perform(curl);
    // Released once here for success and failure alike. The lines below use only rc, body and
    // errbuf, none of which belong to the handle.
    curl_easy_cleanup(curl);

    if (rc == CURLE_OK) return body.text;
    // The detailed message is preferred over the general text for rc, and is masked because it
    // could quote a URL with a login.
    std::string why = mask_url_credentials(errbuf[0] ? errbuf : curl_easy_strerror(rc));
    if (body.tooLarge) why = "the feed is larger than " + std::to_string(limits.maxBytes) + " bytes";
    if (rc == CURLE_OPERATION_TIMEDOUT && limits.maxSeconds > 0)
        why = "the download took longer than " + std::to_string(limits.maxSeconds) + " seconds";
    if (rc == CURLE_WRITE_ERROR && !body.tooLarge) throw error::systemError() << msg(msgkey::err_no_space2);
    throw error::systemError() << boost::format(msg(msgkey::err_ext_catalog_feed_dwnld)) %
                                      mask_url_credentials(url) % why;
}

std::shared_ptr<IFeedDownloader> createFeedDownloader(const std::string& baseUrl) {
    return std::make_shared<CurlFeedDownloader>(baseUrl);
}

// Raises an error when the body as a whole cannot be read, but a bad element costs only that
// element. A list without elements gives an empty feed.
feed_t parseFeed(const std::string& body) {
    namespace pt = boost::property_tree;
    pt::ptree root;
    // Has to come before read_json, since the recursion it guards against happens inside that
    // call.
    if (nestedTooDeep(body))
        throw error::systemError() << boost::format(msg(msgkey::err_ext_catalog_feed_parse)) %
                                          ("lists and objects nested deeper than " +
                                           std::to_string(kMaxFeedDepth) + " levels");
    try {
        std::istringstream in(body);
        pt::read_json(in, root);
    } catch (const std::exception& e) {
        // Parser exceptions are turned into the program's own error type, so callers handle one
        // kind of failure.
        throw error::systemError() << boost::format(msg(msgkey::err_ext_catalog_feed_parse)) % e.what();
    }

    feed_t feed;
    // Only the children's values are used, not their keys; the elements of a JSON list have empty
    // keys in a property tree.
    for (const auto& element : root) {
        const pt::ptree& node = element.second;
        FeedItem item;
        std::string code;
        try {
            // get raises when the member is absent, so an item is taken only with all five
            // members. The tree stores values as text, so a release written as the number 3 reads
            // as "3".
            item.downloadUrl = node.get<std::string>("download_url");
            item.release = node.get<std::string>("release");
            item.version = node.get<std::string>("version");
            item.name = node.get<std::string>("name");
            code = node.get<std::string>("code");
        } catch (const std::exception& e) {
            Log(2) << boost::format(msg(msgkey::err_ext_catalog_feed_parse_item)) % e.what();
            continue;
        }
        if (!safeCode(code)) {
            Log(2) << boost::format(msg(msgkey::err_ext_catalog_feed_parse_item)) %
                          ("code '" + code + "' is not a plain name");
            continue;
        }
        // Reached only after every check, so the map never holds a half-filled item. The code is
        // the key and is not repeated in the FeedItem.
        feed[code] = item;
    }
    return feed;
}

// Errors from the download and from the parser both pass through to the caller; only a null
// downloader is checked here.
feed_t loadFeed(const std::shared_ptr<IFeedDownloader>& downloader, const std::string& platform,
                const std::string& version) {
    if (!downloader) throw CD_INTERNAL_ERROR();
    Log(0) << msg(msgkey::download_ext_catalog_feed);
    return parseFeed(downloader->download(platform, version));
}

}  // namespace ExtCatalog

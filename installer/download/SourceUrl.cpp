/*
 * Brings the update source text into one stored form, and takes URLs apart for callers that need a
 * directory, a file name or the login. On assignment the text's prefix, or failing that the file
 * system, decides between local and network, and the matching normaliser rewrites url_ in place.
 * Any login in the text stays in url_. The free functions share no state with the class and work
 * on whatever text they are given.
 */
#include "installer/download/SourceUrl.h"

#include <unistd.h>

#include <cctype>
#include <string>

#include <boost/regex.hpp>

#include "common/base/Log.h"
#include "common/base/StringUtils.h"
#include "common/system/fileops.h"

SourceUrl::SourceUrl(const std::string& text) { assign(text); }

SourceUrl& SourceUrl::operator=(const std::string& text) {
    assign(text);
    return *this;
}

// The order of the tests matters: explicit prefixes win, and the file system is asked only about
// texts that none of them settles. An empty text is stored as it is.
void SourceUrl::assign(const std::string& text) {
    Log(2) << "SourceUrl: original source url is " << mask_url_credentials(text);
    url_ = text;
    if (url_.empty()) return;

    if (starts_with(url_, "file://")) {
        url_.erase(0, 7);
        Log(3) << "DEBUG: SourceUrl: process as local source, 'file://' proto specified.";
        normaliseLocal();
    } else if (starts_with(url_, "http://") || starts_with(url_, "ftp://")) {
        Log(3) << "DEBUG: SourceUrl: process as network source, 'http://' or 'ftp://' proto specified.";
        normaliseNetwork();
    } else if (url_[0] == '/') {
        Log(3) << "DEBUG: SourceUrl: process as local, '/' at begin is unix path.";
        normaliseLocal();
    } else if (url_.size() >= 3 && url_[1] == ':' && url_[2] == '\\') {
        Log(3) << "DEBUG: SourceUrl: process as local, <drive> letter and ':\\' at begin, seems windows path.";
        normaliseLocal();
    } else if (fileops::exists(url_)) {
        Log(3) << "DEBUG: SourceUrl: process as local because 'url' exist in filesystem.";
        normaliseLocal();
    } else {
        Log(3) << "DEBUG: SourceUrl: process as network with hope on success.";
        normaliseNetwork();
    }
    Log(2) << "SourceUrl: fixed url is " << mask_url_credentials(url_);
}

void SourceUrl::normaliseLocal() {
    // A path that does not exist is left exactly as given, without being made absolute or given a
    // slash.
    if (!fileops::exists(url_)) return;
    if (url_.empty() || url_[0] != '/') {
        // With a null buffer, getcwd allocates the result itself, so it must be freed here. If it
        // fails, the path stays relative.
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd) {
            url_ = std::string(cwd) + "/" + url_;
            ::free(cwd);
        }
    }
    // The slash lets url_dir_with_slash keep the whole directory; without it the last component
    // would be cut off as a file name.
    if (fileops::is_directory(url_)) fileops::add_trailing(url_, '/');
}

void SourceUrl::normaliseNetwork() {
    std::string::size_type scheme = url_.find("://");
    if (scheme == std::string::npos) {
        url_ = "http://" + url_;
        scheme = 4;
    }
    const std::string::size_type host = scheme + 3;
    // A scheme with nothing after it names no host and becomes the empty source.
    if (host >= url_.size()) {
        url_.clear();
        return;
    }
    // A catalog file name is kept without a slash, but only when a "/" follows the host: a bare
    // host ending in ".inf3" is still treated as a host.
    if (url_.find('/', host) != std::string::npos && ends_with(url_, ".inf3")) return;
    fileops::add_trailing(url_, '/');
}

std::string url_file_name(const std::string& url) { return fileops::basename(url); }

std::string url_dir_with_slash(const std::string& url) {
    std::string::size_type pos = url.rfind('/');
    return (pos == std::string::npos ? std::string() : url.substr(0, pos)) + "/";
}

std::string mask_url_credentials(const std::string& text) {
    // The pattern needs an "@", so most texts skip the regex.
    if (text.find('@') == std::string::npos) return text;
    // The user-info runs from "://" to the last "@" before the path.
    static const boost::regex userinfo("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#\\s]*@");
    return boost::regex_replace(text, userinfo, "$1***@");
}

namespace {

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Incomplete or non-hex sequences such as "%4" or "%zz" are copied unchanged. The casts
        // are needed because isxdigit is undefined for negative char values.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // Steps over both digits, so decoded output is not decoded again: "%2541" gives "%41",
            // not "A".
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

UrlCredentials split_url_credentials(const std::string& url) {
    UrlCredentials c;
    c.location = url;
    const std::string::size_type scheme = url.find("://");
    // Local paths and file URLs come back whole in location, with the other fields empty.
    if (scheme == std::string::npos || url.compare(0, scheme, "file") == 0) return c;
    const std::string::size_type start = scheme + 3;
    std::string::size_type end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    // The user-info ends at the last "@" of the authority: a password may
    // hold an unencoded "@".
    const std::string::size_type at = url.rfind('@', end == 0 ? 0 : end - 1);
    std::string::size_type host = start;
    if (at != std::string::npos && at >= start && at < end) {
        const std::string info = url.substr(start, at - start);
        const std::string::size_type colon = info.find(':');
        // Split at the first colon before decoding, so "a:b:c" gives user "a" and password "b:c",
        // and an encoded colon in the user name does not split it. Without a colon the whole text
        // is the user.
        c.user = percentDecoded(info.substr(0, colon));
        if (colon != std::string::npos) c.password = percentDecoded(info.substr(colon + 1));
        c.location = url.substr(0, start) + url.substr(at + 1);
        host = at + 1;
    }
    // host now points past the "@" if there was one, so the login does not appear here either.
    c.machine = url.substr(0, start) + url.substr(host, end - host);
    return c;
}

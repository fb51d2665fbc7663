#pragma once
// The update source location as the administrator gives it: a mirror URL, a
// "file://" URL or a local path, with or without the catalog file name.
// SourceUrl normalises it once; the split functions take it apart.
#include <string>

class SourceUrl {
public:
    SourceUrl() = default;
    SourceUrl(const std::string& text);  // NOLINT: options assign plain texts
    SourceUrl& operator=(const std::string& text);

    const std::string& str() const { return url_; }
    operator const std::string&() const { return url_; }
    bool empty() const { return url_.empty(); }
    // Local locations begin with "/"; everything else is fetched over the net.
    bool isLocal() const { return !url_.empty() && url_[0] == '/'; }

private:
    void assign(const std::string& text);
    void normaliseLocal();
    void normaliseNetwork();

    std::string url_;
};

// The part after the last "/" (the whole text when there is none).
std::string url_file_name(const std::string& url);
// The part before the last "/" followed by "/"; a text without "/" gives "/".
std::string url_dir_with_slash(const std::string& url);

// The text with the user-info of every URL in it ("scheme://user:pass@")
// replaced by "***", for log lines and messages.
std::string mask_url_credentials(const std::string& text);

// A network location with its user-info taken out, for a tool that keeps
// the address where others can read it (an APT source list) and the login
// where they cannot.
struct UrlCredentials {
    std::string location;  // the URL without "user:password@"
    std::string machine;   // scheme, "://", host and port ("" for a local path)
    std::string user;      // percent-decoded; "" without user-info
    std::string password;  // percent-decoded
};
UrlCredentials split_url_credentials(const std::string& url);

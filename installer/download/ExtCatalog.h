#pragma once
// The extension catalog feed: a JSON list of the extensions that a catalog
// service offers for a platform and a product version.
#include <map>
#include <memory>
#include <string>

namespace ExtCatalog {

class IFeedDownloader {
public:
    virtual ~IFeedDownloader() = default;
    // The body of the feed.
    virtual std::string download(const std::string& platform, const std::string& version) = 0;
};

class CurlFeedDownloader : public IFeedDownloader {
public:
    explicit CurlFeedDownloader(const std::string& baseUrl);
    ~CurlFeedDownloader() override;
    std::string download(const std::string& platform, const std::string& version) override;

    // The request URL for a platform and a version.
    std::string feedUrl(const std::string& platform, const std::string& version) const;

private:
    std::string baseUrl_;
};

struct FeedItem {
    std::string name;
    std::string version;
    std::string release;
    std::string downloadUrl;
};

// Ordered by extension code.
typedef std::map<std::string, FeedItem> feed_t;

std::shared_ptr<IFeedDownloader> createFeedDownloader(const std::string& baseUrl);

// Fetches and parses the feed; items that lack a member are logged and
// skipped, a later item with the same code replaces an earlier one.
feed_t loadFeed(const std::shared_ptr<IFeedDownloader>& downloader, const std::string& platform,
                const std::string& version);

// Parses a feed body (the second half of loadFeed).
feed_t parseFeed(const std::string& body);

}  // namespace ExtCatalog

#ifndef UPDATES_EXTCATALOGFEED_H
#define UPDATES_EXTCATALOGFEED_H

#include <map>
#include <memory>
#include <string>

namespace ExtCatalog {

struct FeedItem {
    FeedItem() {}
    FeedItem(const std::string& name, const std::string& version, const std::string& release,
             const std::string& download_url)
        : name(name), version(version), release(release), download_url(download_url)
    {
    }

    std::string name;
    std::string version;
    std::string release;
    std::string download_url;
};

// Extension code -> item, in byte order of the codes.
typedef std::map<std::string, FeedItem> Feed;

class IFeedDownloader {
public:
    virtual ~IFeedDownloader() {}
    // The feed text for a platform and a product version, as received.
    virtual std::string download(const std::string& platform, const std::string& version) = 0;
};

std::shared_ptr<IFeedDownloader> createFeedDownloader(const std::string& url);

// One request through the downloader; a bad entry is logged and skipped.
Feed loadFeed(const std::shared_ptr<IFeedDownloader>& downloader, const std::string& platform,
              const std::string& version);

} // namespace ExtCatalog

#endif

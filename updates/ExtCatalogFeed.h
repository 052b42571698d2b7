#ifndef UPDATES_EXTCATALOGFEED_H
#define UPDATES_EXTCATALOGFEED_H

#include <memory>
#include <string>

#include "components/FeedItem.h"

namespace ExtCatalog {

class IFeedDownloader {
public:
    virtual ~IFeedDownloader() {}
    // The feed text for a platform and a product version, as received.
    virtual std::string download(const std::string& platform, const std::string& version) = 0;
};

std::shared_ptr<IFeedDownloader> createFeedDownloader(const std::string& url);

// One request to the feed at url: what a build file's reader is handed.
Feed loadFeedFrom(const std::string& url, const std::string& platform, const std::string& version);

// One request through the downloader; a bad entry is logged and skipped.
Feed loadFeed(const std::shared_ptr<IFeedDownloader>& downloader, const std::string& platform,
              const std::string& version);

} // namespace ExtCatalog

#endif

/*
 * Declares the libcurl implementation of the feed downloader, whose address is fixed at
 * construction and must not be empty, and the callback that collects the received bytes.
 */
#ifndef UPDATES_EXTCATALOGCURLFEEDDOWNLOADER_H
#define UPDATES_EXTCATALOGCURLFEEDDOWNLOADER_H

#include <string>

#include "updates/ExtCatalogFeed.h"

namespace ExtCatalog {

class CurlFeedDownloader : public IFeedDownloader {
public:
    explicit CurlFeedDownloader(const std::string& url);
    ~CurlFeedDownloader() override;

    std::string download(const std::string& platform, const std::string& version) override;

private:
    std::string url;
};

size_t feedWriteCallback(char* data, size_t size, size_t count, void* text);

} // namespace ExtCatalog

#endif

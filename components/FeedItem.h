#ifndef COMPONENTS_FEEDITEM_H
#define COMPONENTS_FEEDITEM_H

#include <map>
#include <string>

namespace ExtCatalog {

// One extension of the extension catalog's feed.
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

} // namespace ExtCatalog

#endif

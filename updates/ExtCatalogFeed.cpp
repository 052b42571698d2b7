/*
 * Turns the JSON text of the extension catalog feed into a Feed of items stored by their code.
 * loadFeed gets the text from the downloader, checks its nesting before parsing, and then reads
 * the top-level children one by one. Trouble with the document as a whole is thrown as an error,
 * while trouble with a single entry costs that entry alone. loadFeedFrom does the same with a
 * downloader made for a given address.
 */
#include "messages/Messages.h"
#include "messages/Text.h"
#include "updates/ExtCatalogFeed.h"

#include <exception>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "common/Log.h"
#include "common/NestingDepth.h"
#include "common/error.h"

namespace ExtCatalog {

namespace {

// A member that is itself an object or an array reads as empty text.
std::string member(const boost::property_tree::ptree& entry, const char* name)
{
    // get_child throws when the member is missing; the handler in loadFeed catches that, so an
    // entry lacking one of its five members is skipped.
    const boost::property_tree::ptree& value = entry.get_child(name);
    return value.empty() ? value.data() : std::string();
}

} // namespace

Feed loadFeed(const std::shared_ptr<IFeedDownloader>& downloader, const std::string& platform,
              const std::string& version)
{
    if (!downloader)
        throw INTERNAL_ERROR();
    Log::stream(0, true) << Messages().getMessage("download_ext_catalog_feed");
    std::string text = downloader->download(platform, version);

    // The parser recurses per level: a deep feed would run the stack out.
    if (jsonNestsDeeperThan(text))
        throw error(4, 1, 1, 2) << formatText("err_ext_catalog_feed_parse",
                                              {"nesting deeper than " + std::to_string(MAX_NESTING_DEPTH) + " levels"});
    boost::property_tree::ptree root;
    try {
        std::istringstream in(text);
        boost::property_tree::read_json(in, root);
    } catch (const boost::property_tree::json_parser_error& e) {
        throw error(4, 1, 1, 2) << formatText("err_ext_catalog_feed_parse", {e.message()});
    }
    // A plain value at the top holds no entries: not a feed.
    if (root.empty())
        if (!root.data().empty())
            throw error(4, 1, 1, 2) << formatText("err_ext_catalog_feed_parse", {"not an array or object"});

    Feed feed;
    for (const auto& child : root) {
        try {
            std::string url = member(child.second, "download_url");
            std::string release = member(child.second, "release");
            std::string itemVersion = member(child.second, "version");
            std::string name = member(child.second, "name");
            FeedItem item(name, itemVersion, release, url);
            std::string code = member(child.second, "code");
            // Stored last, once all members have been read, so a failing entry leaves nothing
            // behind. A later entry with the same code replaces the earlier one.
            feed[code] = item;
        } catch (const std::exception& e) {
            Log::stream(2, true) << formatText("err_ext_catalog_feed_parse_item", {e.what()});
        }
    }
    return feed;
}

Feed loadFeedFrom(const std::string& url, const std::string& platform, const std::string& version)
{
    return loadFeed(createFeedDownloader(url), platform, version);
}

} // namespace ExtCatalog

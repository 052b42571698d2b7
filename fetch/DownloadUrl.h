#ifndef CATALOG_DOWNLOADURL_H
#define CATALOG_DOWNLOADURL_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/Constants.h"

// Fetches one small resource (a product icon) over http or https straight
// into memory, at most about 1 MiB.
class DownloadUrl {
public:
    // A transfer that receives nothing for stallSeconds fails: a web page
    // waiting for an icon must not wait for good.
    explicit DownloadUrl(const std::string& url, int stallSeconds = DOWNLOAD_STALL_SECONDS);

    std::vector<uint8_t> data;

    static constexpr size_t max_size = 1048576;
};

#endif

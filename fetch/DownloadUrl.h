#ifndef CATALOG_DOWNLOADURL_H
#define CATALOG_DOWNLOADURL_H

#include <cstdint>
#include <string>
#include <vector>

// Fetches one small resource (a product icon) over http or https straight
// into memory, at most about 1 MiB.
class DownloadUrl {
public:
    explicit DownloadUrl(const std::string& url);

    std::vector<uint8_t> data;

    static constexpr size_t max_size = 1048576;
};

#endif

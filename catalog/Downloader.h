/*
 * Holds the proxy settings for downloads as a plain value, compared by content; inequality is the
 * negation of equality, so they cannot disagree.
 */
#ifndef CATALOG_DOWNLOADER_H
#define CATALOG_DOWNLOADER_H

#include <string>

class Downloader {
public:
    // The proxy that downloads go through.
    struct Proxy {
        std::string host;
        int port = 0;
        std::string user;
        std::string password;
    };
};

bool operator==(const Downloader::Proxy& a, const Downloader::Proxy& b);
inline bool operator!=(const Downloader::Proxy& a, const Downloader::Proxy& b)
{
    return !(a == b);
}

#endif

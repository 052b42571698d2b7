/*
 * Proxies are equal when host, port, user and password all match.
 */
#include "catalog/Downloader.h"

bool operator==(const Downloader::Proxy& a, const Downloader::Proxy& b)
{
    return a.host == b.host && a.port == b.port && a.user == b.user && a.password == b.password;
}

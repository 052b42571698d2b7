#ifndef CATALOG_CURLDOWNLOADER_H
#define CATALOG_CURLDOWNLOADER_H

#include <curl/curl.h>

#include <chrono>

#include "common/Constants.h"
#include "fetch/CurlLibrary.h"
#include "fetch/Downloader.h"

class CurlDownloader : public Downloader {
public:
    enum State { NOT_READY = 0, READY = 1, FINISHED = 2, FAILED = 3 };

    // A transfer that receives nothing for stallSeconds fails as a lost
    // connection: a server that accepts and stays silent must not hold the
    // run for good.
    CurlDownloader(const std::string& target, const std::string& path,
                   int stallSeconds = DOWNLOAD_STALL_SECONDS);
    ~CurlDownloader() override;

    void download() override;

    int state;

private:
    CURLcode setupTransfer(FILE* file, const std::string& url);
    // The attempt connected and then ran into the stall limit, whether or
    // not the server had sent its first bytes.
    bool stalled(CURLcode result) const;
    // What the source had sent of the stalled attempt.
    StallPoint reachedBeforeStall(const std::string& url) const;
    // Counts the stall limit from the connection and from each new byte
    // of the attempt; true once it is reached.
    bool stallLimitReached(curl_off_t received);
    static int progressCallback(void* self, curl_off_t dltotal, curl_off_t dlnow,
                                curl_off_t ultotal, curl_off_t ulnow);

    int stallSeconds;
    // libcurl's own low-speed check averages over several seconds: a burst
    // of bytes before a stall would stretch the limit by as much.
    std::chrono::steady_clock::time_point lastByteAt;
    curl_off_t bytesSeen = 0;
    bool stallNoticed = false;
    const CurlLibrary& curl;
    CURL* handle;
    char errorText[CURL_ERROR_SIZE];
    std::string credentials;
    std::string proxyCredentials;
};

#endif

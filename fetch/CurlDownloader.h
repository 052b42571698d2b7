#ifndef CATALOG_CURLDOWNLOADER_H
#define CATALOG_CURLDOWNLOADER_H

#include <curl/curl.h>

#include "fetch/CurlLibrary.h"
#include "fetch/Downloader.h"

class CurlDownloader : public Downloader {
public:
    enum State { NOT_READY = 0, READY = 1, FINISHED = 2, FAILED = 3 };

    CurlDownloader(const std::string& target, const std::string& path);
    ~CurlDownloader() override;

    void download() override;

    int state;

private:
    CURLcode setupTransfer(FILE* file, const std::string& url);
    static int progressCallback(void* self, curl_off_t dltotal, curl_off_t dlnow,
                                curl_off_t ultotal, curl_off_t ulnow);

    const CurlLibrary& curl;
    CURL* handle;
    char errorText[CURL_ERROR_SIZE];
    std::string credentials;
    std::string proxyCredentials;
};

#endif

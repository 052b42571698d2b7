#include "fetch/DownloadUrl.h"

#include "fetch/CurlLibrary.h"
#include "fetch/Downloader.h"
#include "fetch/SourceUrl.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "messages/Text.h"

namespace {

size_t append(char* chunk, size_t size, size_t count, void* self)
{
    DownloadUrl* d = static_cast<DownloadUrl*>(self);
    if (d->data.size() > DownloadUrl::max_size)
        return 0;
    size_t n = size * count;
    d->data.insert(d->data.end(), reinterpret_cast<uint8_t*>(chunk),
                   reinterpret_cast<uint8_t*>(chunk) + n);
    return n;
}

} // namespace

DownloadUrl::DownloadUrl(const std::string& url, int stallSeconds)
{
    if (url.empty())
        throw internalError("DownloadUrl.cpp", 14);
    char errorText[CURL_ERROR_SIZE];
    errorText[0] = '\0';
    const CurlLibrary& curl = CurlLibrary::get();
    CURL* handle = curl.easy_init();
    if (!handle)
        throw error(4, 1, 1, 2) << Messages().getMessage("err_curl_init");
    curl.easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, &append);
    curl.easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl.easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    // The address comes from the catalog and the bytes go to a web page:
    // only web schemes, and an error page is no icon.
    curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl.easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl.easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stallSeconds));
    CURLcode result = curl.easy_perform(handle);
    curl.easy_cleanup(handle);
    if (result == CURLE_OK)
        return;
    if (result == CURLE_WRITE_ERROR)
        throw error(4, 1, 1, 2) << Messages().getMessage("err_no_space2");
    std::string reason = errorText[0] ? errorText : curl.easy_strerror(result);
    throw error(4, 1, 1, 2) << Downloader::failureText(SourceFile::file, maskUrlPassword(url), reason);
}

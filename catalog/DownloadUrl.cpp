/*
 * Downloads one URL into memory. The constructor runs the whole transfer, with curl handing each
 * chunk to append, which grows the object's data; it either completes or throws, so callers never
 * hold a partial download.
 */
#include "catalog/DownloadUrl.h"

#include <curl/curl.h>

#include "catalog/SourceUrl.h"
#include "common/error.h"
#include "messages/MessageFormat.h"

namespace {

size_t append(char* chunk, size_t size, size_t count, void* self)
{
    DownloadUrl* d = static_cast<DownloadUrl*>(self);
    // The size is tested before the chunk is added, so data can pass max_size by up to one chunk.
    // Returning 0 for a non-empty chunk makes curl stop with CURLE_WRITE_ERROR.
    if (d->data.size() > DownloadUrl::max_size)
        return 0;
    size_t n = size * count;
    d->data.insert(d->data.end(), reinterpret_cast<uint8_t*>(chunk),
                   reinterpret_cast<uint8_t*>(chunk) + n);
    return n;
}

} // namespace

DownloadUrl::DownloadUrl(const std::string& url)
{
    if (url.empty())
        throw internalError("DownloadUrl.cpp", 14);
    char errorText[CURL_ERROR_SIZE];
    // Starts empty so that the fallback to curl's generic text below can tell whether curl wrote
    // any details.
    errorText[0] = '\0';
    CURL* handle = curl_easy_init();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    // The address comes from the catalog and the bytes go to a web page:
    // only web schemes, and an error page is no icon.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    CURLcode result = curl_easy_perform(handle);
    curl_easy_cleanup(handle);
    if (result == CURLE_OK)
        return;
    if (result == CURLE_WRITE_ERROR)
        throw error(4, 1, 1, 2) << Messages().getMessage("err_no_space2");
    std::string reason = errorText[0] ? errorText : curl_easy_strerror(result);
    throw error(4, 1, 1, 2) << messageFormat("err_pkg_dwnld") % maskUrlPassword(url) % reason;
}

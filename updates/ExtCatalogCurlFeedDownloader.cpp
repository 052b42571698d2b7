/*
 * Fetches the extension catalog feed over HTTP with one blocking libcurl transfer. download builds
 * the request address from the stored url, the platform and the version, collects the body through
 * feedWriteCallback and returns it unparsed. A failed transfer is thrown as an error whose text
 * has gone through maskUrlPassword.
 */
#include "messages/Messages.h"
#include "messages/Text.h"
#include "updates/ExtCatalogCurlFeedDownloader.h"

#include "fetch/CurlLibrary.h"
#include "fetch/SourceUrl.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"

namespace ExtCatalog {

CurlFeedDownloader::CurlFeedDownloader(const std::string& url_) : url(url_)
{
    if (url.empty())
        throw INTERNAL_ERROR();
}

CurlFeedDownloader::~CurlFeedDownloader() {}

// libcurl treats a return value other than the number of bytes offered as a failed write and ends
// the transfer with CURLE_WRITE_ERROR.
size_t feedWriteCallback(char* data, size_t size, size_t count, void* text)
{
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}

std::string CurlFeedDownloader::download(const std::string& platform, const std::string& version)
{
    if (platform.empty())
        throw INTERNAL_ERROR();
    if (version.empty())
        throw INTERNAL_ERROR();
    const std::string request =
        url + "?platform=" + urlEncode(platform) + "&version=" + urlEncode(version) + "&qm-compatible";
    const std::string shown = maskUrlPassword(request);
    Log::stream(3, true) << "Debug: download extension catalog feed: " << shown;

    std::string text;
    char errorText[CURL_ERROR_SIZE];
    errorText[0] = '\0';
    const CurlLibrary& curl = CurlLibrary::get();
    CURL* handle = curl.easy_init();
    if (!handle)
        throw error(4, 1, 1, 2) << Messages().getMessage("err_curl_init");
    curl.easy_setopt(handle, CURLOPT_URL, request.c_str());
    // The address is a setting and the answer is parsed: web schemes only,
    // for redirections too.
    curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer slower than 500 bytes per second for 30 seconds is aborted, so a stalled server
    // cannot block the run for good.
    curl.easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 500L);
    curl.easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 30L);
    curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, &feedWriteCallback);
    curl.easy_setopt(handle, CURLOPT_WRITEDATA, &text);
    // libcurl writes into this buffer and into text during the transfer, so both must outlive
    // easy_perform.
    curl.easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    CURLcode result = curl.easy_perform(handle);
    // The handle is released before the result is judged, so the throws below do not leak it.
    curl.easy_cleanup(handle);
    if (result == CURLE_OK)
        return text;
    if (result == CURLE_WRITE_ERROR)
        throw error(4, 1, 1, 2) << Messages().getMessage("err_no_space2");
    // libcurl may leave the buffer empty, in which case the general text for the code is used.
    std::string reason = errorText[0] ? errorText : curl.easy_strerror(result);
    throw error(4, 1, 1, 2) << formatText("err_ext_catalog_feed_dwnld", {shown, maskUrlPassword(reason)});
}

std::shared_ptr<IFeedDownloader> createFeedDownloader(const std::string& url)
{
    return std::shared_ptr<IFeedDownloader>(new CurlFeedDownloader(url));
}

} // namespace ExtCatalog

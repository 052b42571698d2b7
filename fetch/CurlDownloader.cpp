/*
 * Fetches one file through libcurl into a local target, trying again after failures and telling a
 * server's answer from its silence. The constructor makes the handle, setupTransfer() sets its
 * options, and download() runs the attempts in a loop while libcurl calls progressCallback()
 * during each of them. Callback and loop share the byte count, the time of the last byte and the
 * stall flag, which are set afresh before every attempt. Once the state has become FINISHED or
 * FAILED, further calls of download() return at once.
 */
#include "fetch/CurlDownloader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fetch/SourceUrl.h"
#include "fetch/StdioFile.h"
#include "fetch/http_error.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "messages/Text.h"

// Throws when libcurl gives no handle, so an object that was constructed has one and is READY.
CurlDownloader::CurlDownloader(const std::string& target_, const std::string& path_, int stallSeconds_)
    : Downloader(target_, path_), state(NOT_READY), stallSeconds(stallSeconds_), curl(CurlLibrary::get()),
      handle(nullptr)
{
    errorText[0] = '\0';
    handle = curl.easy_init();
    if (!handle)
        throw error(4, 1, 1, 2) << Messages().getMessage("err_curl_init");
    state = READY;
}

CurlDownloader::~CurlDownloader()
{
    if (handle)
        curl.easy_cleanup(handle);
}

// Stops at the first option refused and returns its code. The handle keeps the pointers to the
// file, the error buffer and this object, so they must live as long as the transfer.
CURLcode CurlDownloader::setupTransfer(FILE* file, const std::string& url)
{
    CURLcode rc;
#define SET(option, value)                                        \
    if ((rc = curl.easy_setopt(handle, option, value)) != CURLE_OK) \
        return rc;
    SET(CURLOPT_URL, url.c_str());
    SET(CURLOPT_WRITEDATA, file);
    SET(CURLOPT_ERRORBUFFER, errorText);
    // libcurl calls the progress function only with this option off; noticing a termination signal
    // or a stall during a transfer depends on it.
    SET(CURLOPT_NOPROGRESS, 0L);
    SET(CURLOPT_XFERINFODATA, this);
    SET(CURLOPT_XFERINFOFUNCTION, &CurlDownloader::progressCallback);
    SET(CURLOPT_FOLLOWLOCATION, 1L);
    // One redirect is followed; a second one fails the attempt.
    SET(CURLOPT_MAXREDIRS, 1L);
    // Makes an HTTP status of 400 or above fail the transfer, so that an error page does not pass
    // for the file.
    SET(CURLOPT_FAILONERROR, 1L);
    SET(CURLOPT_CONNECTTIMEOUT, 120L);
    SET(CURLOPT_LOW_SPEED_LIMIT, 1L);
    SET(CURLOPT_LOW_SPEED_TIME, static_cast<long>(stallSeconds));
    if (!user.empty()) {
        credentials = user + ":" + password;
        SET(CURLOPT_USERPWD, credentials.c_str());
        SET(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    }
    if (!proxy.host.empty()) {
        SET(CURLOPT_PROXY, proxy.host.c_str());
        SET(CURLOPT_PROXYPORT, static_cast<long>(proxy.port));
        if (!proxy.user.empty()) {
            proxyCredentials = proxy.user + ":" + proxy.password;
            SET(CURLOPT_PROXYUSERPWD, proxyCredentials.c_str());
        }
    }
#undef SET
    return CURLE_OK;
}

// A nonzero return makes libcurl abort the transfer. download() tells the reasons apart
// afterwards, through checkInterruption() first and then stallNoticed.
int CurlDownloader::progressCallback(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t,
                                     curl_off_t)
{
    CurlDownloader* d = static_cast<CurlDownloader*>(self);
    if (d->progress)
        d->progress(dltotal > 0 ? static_cast<uint64_t>(dltotal) : 0,
                    dlnow > 0 ? static_cast<uint64_t>(dlnow) : 0);
    if (takeTerminationSignal())
        return 1;
    return d->stallLimitReached(dlnow) ? 1 : 0;
}

// The clock restarts when the byte count changes and as long as no connection is up, so connecting
// time is not counted. With a limit of 30 and the last byte at second 10, the answer turns true at
// second 40.
bool CurlDownloader::stallLimitReached(curl_off_t received)
{
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    curl_off_t connected = 0;
    if (received != bytesSeen || curl.easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected) != CURLE_OK ||
        connected <= 0) {
        bytesSeen = received;
        lastByteAt = now;
        return false;
    }
    // No limit, as for libcurl's own low-speed time.
    if (stallSeconds <= 0 || now - lastByteAt < std::chrono::seconds(stallSeconds))
        return false;
    // libcurl reports the abort as one by the callback; the flag lets download() treat it as a
    // time-out.
    stallNoticed = true;
    return true;
}

bool CurlDownloader::stalled(CURLcode result) const
{
    if (result != CURLE_OPERATION_TIMEDOUT)
        return false;
    // A connection that never came up is the connect time-out, not a stall.
    curl_off_t connected = 0;
    return curl.easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK && connected > 0;
}

void CurlDownloader::download()
{
    if (state != READY)
        return;
    if (sources.empty())
        throw error(3, 1, 1, 3) << Messages().getMessage("err_srcs_empty");
    // A throw before the first attempt is judged leaves the count as it was handed in.
    stallsAfter = stallsBefore;
    const std::string url = sources.front() + path;
    const std::string shownUrl = maskUrlPassword(url);
    Log::stream(3, true) << "CurlDownloader: save url '" << shownUrl << "' to file '" << target << "'";

    StdioFile out(target, "wb");
    if (setupTransfer(out.file, url) != CURLE_OK)
        throw error(3, 1, 1, 3) << Messages().getMessage("err_curl_setup");

    int retries = retryCount;
    // Stalled attempts in a row at this source, the files before this one
    // included; a file the run can do without is not counted.
    int stalls = stallsBefore;
    bool lastStalled = false;
    long status = 0;
    CURLcode infoResult = CURLE_OK;
    for (;;) {
        errorText[0] = '\0';
        bytesSeen = 0;
        lastByteAt = std::chrono::steady_clock::now();
        stallNoticed = false;
        CURLcode result = curl.easy_perform(handle);
        // Comes before the result is judged, so that an interruption is not taken for a failed
        // download and retried.
        checkInterruption();
        if (stallNoticed) {
            result = CURLE_OPERATION_TIMEDOUT;
            std::snprintf(errorText, sizeof errorText, "%s", curl.easy_strerror(result));
        }
        if (result == CURLE_OK) {
            stallsAfter = 0;
            state = FINISHED;
            out.close();
            return;
        }
        state = FAILED;
        // Another attempt would not make room on the disk, so this failure is not retried.
        if (result == CURLE_WRITE_ERROR)
            throw error(4, 1, 1, 2) << Messages().getMessage("err_no_space2");
        // Judged before the status: a stall and then an answer is an answer.
        lastStalled = stalled(result);
        // With stallsBefore at 0, the first stall gives 1 and allows one more try, and the second
        // gives 2 and ends the loop. With 1 handed in, the first stall already ends it.
        if (!lastStalled)
            stalls = 0;
        else if (!optional)
            ++stalls;
        if (lastStalled)
            stallPoint = reachedBeforeStall(url);
        if (url.compare(0, 4, "http") == 0) {
            infoResult = curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
            // These statuses are a definite answer, so the remaining retries are not spent on
            // them.
            if (!lastStalled &&
                (status == 401 || status == 402 || status == 403 || status == 404 || status == 418))
                break;
        }
        // A server that took the connection and then stopped sending, before
        // its headers or after them, rarely wakes up: one more try, not the
        // whole budget, and none for a file the run can do without.
        if (retries <= 0 || stalls > 1 || (lastStalled && optional))
            break;
        Log::stream(0, true) << formatText("err_download_retry",
                                           {errorText[0] ? errorText : curl.easy_strerror(result)});
        consoleLineOpen = false;
        retryPause(15);
        // A shorter body on the next attempt must not leave the old tail.
        std::fflush(out.file);
        if (::ftruncate(::fileno(out.file), 0) != 0)
            throw error(4, 1, 1, 2) << formatText("err_filewrite2", {target, std::strerror(errno)});
        // ftruncate() leaves the file position where it was; without the rewind the next attempt
        // would write behind a gap of zero bytes.
        std::rewind(out.file);
        curl.easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
        --retries;
    }
    // Handed on so that the count can continue with the next file from this source.
    stallsAfter = stalls;
    std::string reason = maskUrlPassword(errorText);
    if (lastStalled) {
        Log::stream(2, true) << "CurlDownloader: " << shownUrl << ": " << reason;
        http_error failure(1, 2, 1, 2, url, 0);
        failure << silentSourceText(maskUrlPassword(sources.front()), stallSeconds, stallPoint);
        throw failure;
    }
    // The status could not be read, so the failure is raised without one.
    if (infoResult != CURLE_OK)
        throw error(4, 1, 1, 2) << failureText(kind, shownUrl, reason);
    http_error failure(1, 2, 1, 2, url, static_cast<int>(status));
    failure << failureText(kind, shownUrl, reason);
    throw failure;
}

StallPoint CurlDownloader::reachedBeforeStall(const std::string& url) const
{
    // Received bytes decide first. A URL that does not begin with "http" has no status to ask for,
    // so without bytes it counts as beforeHeaders.
    if (bytesSeen > 0)
        return StallPoint::inBody;
    long status = 0;
    if (url.compare(0, 4, "http") == 0 && curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
        status > 0)
        return StallPoint::afterHeaders;
    return StallPoint::beforeHeaders;
}

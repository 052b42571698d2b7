#ifndef CATALOG_DOWNLOADER_H
#define CATALOG_DOWNLOADER_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Constants.h"

// What a file of the update source is to the run: the errors of its
// download name it so.
enum class SourceFile { file, package, catalog, buildFile, patchList };

// How far a stalled transfer had come when its source stopped sending.
enum class StallPoint { beforeHeaders, afterHeaders, inBody };

// Transfers one file from the first of its source base addresses into a
// local target. One object per file: made, prepared, started once, deleted.
class Downloader {
public:
    // Byte counts are 64-bit: files and percentages beyond 2 GiB stay right.
    typedef int (*ProgressCallback)(uint64_t total, uint64_t transferred);

    struct Proxy {
        std::string host;
        int port;
        std::string user;
        std::string password;
    };

    Downloader(const std::string& target, const std::string& path);
    virtual ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    virtual void download() = 0;

    static Downloader* create(const std::string& target, const std::string& path,
                              int stallSeconds = DOWNLOAD_STALL_SECONDS);
    // What a transfer of the update source may wait without a byte: the
    // constant, unless a test shortened it.
    static int defaultStallSeconds();
    // The error text for a source that accepted the connection and then sent
    // nothing for stallSeconds, from the point it had reached; base is the
    // source as it may be shown.
    static std::string silentSourceText(const std::string& base, int stallSeconds,
                                        StallPoint point = StallPoint::beforeHeaders);
    // Set once a run has said that its download times come from the test
    // setting.
    static std::atomic<bool> testTimesNoted;
    // The error text for a failed transfer of the file at url.
    static std::string failureText(SourceFile kind, const std::string& url, const std::string& reason);

    void addSource(const std::string& base);
    void setAuth(const std::string& user, const std::string& password);
    void enableProgress();
    static int showProgress(uint64_t total, uint64_t transferred);

    static void setProxy(const std::string& host, int port);
    static void setProxyAuth(const std::string& user, const std::string& password);

    // Process-wide settings of every transfer.
    static Proxy proxy;
    static int lastShownPercent;
    // Whether the console line that "File downloading" began is still
    // open: the progress and the retry lines end it, and a failed transfer
    // has it ended. The log file's own line state cannot tell, since debug
    // records end lines there that the console never sees.
    static std::atomic<bool> consoleLineOpen;
    // Retries of a failed transfer (the run's download-retry-count).
    static int retryCount;
    // Waits between two attempts; tests replace it, scenarios shorten it.
    static void (*retryPause)(int seconds);

    std::string target;
    std::string path;
    std::vector<std::string> sources;
    ProgressCallback progress;
    std::string user;
    std::string password;
    SourceFile kind = SourceFile::file;
    // A file the run does without when it fails: one stalled attempt is all
    // it is worth, and that stall costs the other files nothing.
    bool optional = false;
    // Stalled attempts in a row at this source, of files the run needs:
    // before this file (given), and at the end of its transfer (learnt). Two
    // in a row, on one file or on two, give the source up.
    int stallsBefore = 0;
    int stallsAfter = 0;
    // How far the last stalled attempt came.
    StallPoint stallPoint = StallPoint::beforeHeaders;
};

bool operator==(const Downloader::Proxy& a, const Downloader::Proxy& b);
inline bool operator!=(const Downloader::Proxy& a, const Downloader::Proxy& b)
{
    return !(a == b);
}

#endif

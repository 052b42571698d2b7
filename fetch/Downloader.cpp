#include "fetch/Downloader.h"

#include <unistd.h>

#include <atomic>
#include <map>

#include "fetch/CurlDownloader.h"
#include "common/Environment.h"
#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"
#include "messages/Messages.h"
#include "messages/Text.h"

namespace {

// Shorter times for tests: "pause=S,stall=S" sets the seconds between two
// attempts and those a transfer may go without a byte. Returns -1 for a
// time not set. A run that takes them says so once: an operator who finds
// the variable set on a server learns why its downloads give up early.
int testTime(const char* name)
{
    std::map<std::string, long> used;
    for (const auto& [item, value] : testSettingValues(getEnv("TARVO_DOWNLOAD_TEST_TIMES")))
        if ((item == "pause" && value <= 3600) || (item == "stall" && value > 0 && value <= 3600))
            used[item] = value;
    if (!used.empty() && !Downloader::testTimesNoted.exchange(true)) {
        std::string shown;
        for (const auto& [item, value] : used)
            shown += (shown.empty() ? "" : ",") + item + "=" + std::to_string(value);
        Log::stream(0, true) << formatText("warn_download_test_times", {"TARVO_DOWNLOAD_TEST_TIMES=" + shown});
    }
    auto found = used.find(name);
    return found != used.end() ? static_cast<int>(found->second) : -1;
}

void sleepWhole(int seconds)
{
    int shortened = testTime("pause");
    unsigned left = static_cast<unsigned>(shortened >= 0 ? shortened : seconds);
    while (left > 0)
        left = ::sleep(left);
}

} // namespace

Downloader::Proxy Downloader::proxy = {"", 3128, "", ""};
int Downloader::lastShownPercent = 0;
std::atomic<bool> Downloader::consoleLineOpen{false};
int Downloader::retryCount = 3;
std::atomic<bool> Downloader::testTimesNoted{false};
void (*Downloader::retryPause)(int) = &sleepWhole;

Downloader::Downloader(const std::string& target_, const std::string& path_)
    : target(target_), path(path_), progress(nullptr)
{
    std::string dir = fileops::dirname(target);
    if (dir.empty())
        return;
    try {
        fileops::create_directory(dir);
    } catch (error& e) {
        e.classify(4, 1, 1, 2) << formatText("err_download_mkdir", {dir});
        throw;
    }
}

Downloader::~Downloader() {}

Downloader* Downloader::create(const std::string& target, const std::string& path, int stallSeconds)
{
    return new CurlDownloader(target, path, stallSeconds);
}

int Downloader::defaultStallSeconds()
{
    int shortened = testTime("stall");
    return shortened > 0 ? shortened : DOWNLOAD_STALL_SECONDS;
}

std::string Downloader::silentSourceText(const std::string& base, int stallSeconds, StallPoint point)
{
    const char* id = "err_source_silent";
    if (point == StallPoint::afterHeaders)
        id = "err_source_stalled_headers";
    else if (point == StallPoint::inBody)
        id = "err_source_stalled_body";
    return formatText(id, {base, std::to_string(stallSeconds)});
}

std::string Downloader::failureText(SourceFile kind, const std::string& url, const std::string& reason)
{
    const char* id = "err_file_dwnld";
    switch (kind) {
    case SourceFile::package:
        id = "err_pkg_dwnld";
        break;
    case SourceFile::catalog:
        id = "err_catalog_dwnld";
        break;
    case SourceFile::buildFile:
        id = "err_build_file_dwnld";
        break;
    case SourceFile::patchList:
        id = "err_patch_list_dwnld";
        break;
    case SourceFile::file:
        break;
    }
    return formatText(id, {url, reason});
}

void Downloader::addSource(const std::string& base)
{
    if (!base.empty() && base[base.size() - 1] == '/')
        sources.push_back(base);
    else
        sources.push_back(base + "/");
}

void Downloader::setAuth(const std::string& user_, const std::string& password_)
{
    user = user_;
    password = password_;
}

void Downloader::enableProgress()
{
    lastShownPercent = 0;
    progress = &Downloader::showProgress;
}

int Downloader::showProgress(uint64_t total, uint64_t transferred)
{
    if (total == 0 || transferred == 0)
        return 0;
    uint64_t wide = transferred / total * 100 + (transferred % total) * 100 / total;
    int percent = wide > 1000000 ? 1000000 : static_cast<int>(wide);
    if (percent / 10 <= lastShownPercent / 10)
        return 0;
    Messages msg;
    if (percent == 100)
        Log::stream(0, true) << "100% " << msg.getMessage("download_done");
    else
        Log::stream(0, false) << percent << "%..";
    consoleLineOpen = percent != 100;
    lastShownPercent = percent;
    return 0;
}

void Downloader::setProxy(const std::string& host, int port)
{
    proxy.host = host;
    proxy.port = port;
}

void Downloader::setProxyAuth(const std::string& user, const std::string& password)
{
    proxy.user = user;
    proxy.password = password;
}

bool operator==(const Downloader::Proxy& a, const Downloader::Proxy& b)
{
    return a.host == b.host && a.port == b.port && a.user == b.user && a.password == b.password;
}

#include "fetch/FileFetcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <memory>

#include "fetch/Downloader.h"
#include "fetch/http_error.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "common/md5rep.h"
#include "messages/Messages.h"
#include "messages/Text.h"

bool newBuildAvailable = false;

void checkSourceRelativeName(const std::string& name)
{
    bool bad = !name.empty() && name[0] == '/';
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F)
            bad = true;
    size_t start = 0;
    while (!bad && start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2)
            bad = true;
        start = end + 1;
    }
    if (bad) {
        std::string shown;
        for (unsigned char c : name)
            shown += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
        throw error(1, 1, 1, 2) << formatText("err_unsafe_source_path", {shown});
    }
}

bool FileFetcher::unauthenticatedSourceWarned = false;

namespace {

// A pipe or a device in the source would hold the run at its first read.
bool regularFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool plainTransport(const std::string& url)
{
    std::string lower = lowered(url.substr(0, 6));
    return lower.compare(0, 5, "http:") == 0 || lower.compare(0, 4, "ftp:") == 0;
}

}  // namespace

bool FileFetcher::isAuthenticated() const
{
    if (isAbsolutePath(main_source_url))
        return true;
    for (const std::string& url : urls)
        if (plainTransport(url))
            return false;
    return !plainTransport(main_source_url);
}

void FileFetcher::warnIfUnauthenticated() const
{
    if (unauthenticatedSourceWarned || isAuthenticated())
        return;
    unauthenticatedSourceWarned = true;
    std::string shown;
    for (const std::string& url : urls)
        if (plainTransport(url))
            shown = url;
    if (shown.empty())
        shown = main_source_url;
    // What the source sends runs as root; nothing on the way is checked.
    Log::stream(0, true) << formatText("warn_unauthenticated_source", {maskUrlPassword(shown)});
}

FileFetcher::FileFetcher(const SourceUrl& main_source, const std::string& target)
    : main_source_url(main_source.str()), target_dir(target), quiet(false),
      stallSeconds(Downloader::defaultStallSeconds()),
      stalls(std::make_shared<SourceStalls>())
{
    urls.push_back(getDirName(main_source_url));
    if (target_dir.empty() || target_dir[target_dir.size() - 1] != '/')
        target_dir += "/";
    Log::stream(2, true) << "FileFetcher new object: "
                         << "target_dir=" << target_dir << ", "
                         << "main_source_url=" << maskUrlPassword(urls.front());
}

FileFetcher::~FileFetcher() {}

void FileFetcher::pushSubdir(const std::string& subdir)
{
    if (subdir.empty())
        return;
    subdirs_offset += subdir;
    if (subdirs_offset[subdirs_offset.size() - 1] != '/')
        subdirs_offset += "/";
    Log::stream(3, true) << "FileFetcher: current subdirs offset is " << subdirs_offset;
}

bool FileFetcher::sourceGivenUp() const
{
    return stalls->inARow > 1 && stalls->source == urls.front();
}

namespace {

// Ends the console line that "File downloading" began, when nothing else
// did (a failed transfer, a server that sent no size): the next text gets
// a line of its own.
class DownloadLine {
public:
    explicit DownloadLine(bool shown) : shown(shown)
    {
        if (shown)
            Downloader::consoleLineOpen = true;
    }
    ~DownloadLine()
    {
        if (!shown)
            return;
        try {
            if (Downloader::consoleLineOpen.exchange(false))
                Log::stream(0, true);
        } catch (...) {
            // The line stays open; what goes wrong is the log's own.
        }
    }
    DownloadLine(const DownloadLine&) = delete;
    DownloadLine& operator=(const DownloadLine&) = delete;

private:
    bool shown;
};

}  // namespace

std::string FileFetcher::getFile(const std::string& name, const std::string& expected_md5, SourceFile kind)
{
    return fetch(name, expected_md5, kind, false);
}

std::string FileFetcher::getOptionalFile(const std::string& name, const std::string& expected_md5,
                                         SourceFile kind)
{
    return fetch(name, expected_md5, kind, true);
}

std::string FileFetcher::fetch(const std::string& name, const std::string& expected_md5, SourceFile kind,
                               bool optional)
{
    Log::stream(2, true) << "FileFetcher: get file (" + subdirs_offset + ")/" + name;
    const std::string relative = subdirs_offset + name;
    checkSourceRelativeName(relative);

    std::string local = target_dir + relative;
    for (size_t i = target_dir.size(); i < local.size(); ++i) {
        char& c = local[i];
        if (c == ':' || c == '*' || c == '?' || c == '<' || c == '>' || c == '|')
            c = '_';
    }

    std::string fetched;
    if (isAbsolutePath(main_source_url)) {
        fetched = urls.front() + relative;
    } else {
        warnIfUnauthenticated();
        if (!quiet)
            Log::stream(0, false) << Messages().getMessage("download_file") << relative << ": ";
        DownloadLine line(!quiet);
        refuseLinksBelow(target_dir, local);
        if (!expected_md5.empty()) {
            Log::stream(3, true) << "FileFetcher: calculate md5sum of " << local;
            if (regularFile(local) && md5FileHex(local) == expected_md5) {
                Log::stream(0, true) << Messages().getMessage("download_completed");
                Downloader::consoleLineOpen = false;
                return local;
            }
        }
        if (sourceGivenUp()) {
            Log::stream(2, true) << "FileFetcher: not trying " << relative << ": its source stalled before";
            http_error failure(1, 2, 1, 2, urls.front() + relative, 0);
            failure << Downloader::silentSourceText(maskUrlPassword(urls.front()), stallSeconds, stalls->point);
            throw failure;
        }
        fetched = local + ".tmp";
        // A partial file of an earlier run, or anything planted in its place.
        ::unlink(fetched.c_str());
        std::unique_ptr<Downloader> downloader;
        try {
            downloader.reset(Downloader::create(fetched, relative, stallSeconds));
            downloader->kind = kind;
            downloader->optional = optional;
            downloader->stallsBefore = stalls->source == urls.front() ? stalls->inARow : 0;
            for (const std::string& url : urls)
                downloader->addSource(url);
            if (!user.empty()) {
                Log::stream(3, true) << "FileFetcher: set auth for downloader: user=" << user;
                downloader->setAuth(user, password);
            }
            if (!quiet)
                downloader->enableProgress();
            try {
                downloader->download();
            } catch (...) {
                learnStalls(*downloader);
                throw;
            }
            learnStalls(*downloader);
            checkFetched(fetched, expected_md5, local);
        } catch (...) {
            ::unlink(fetched.c_str());
            throw;
        }
        fileops::rename(fetched, local);
        return local;
    }
    checkFetched(fetched, expected_md5, fetched);
    return fetched;
}

void FileFetcher::learnStalls(const Downloader& downloader)
{
    // The point is that of the stall which gives the source up.
    if (downloader.stallsAfter > downloader.stallsBefore)
        stalls->point = downloader.stallPoint;
    stalls->source = urls.front();
    stalls->inARow = downloader.stallsAfter;
}

void FileFetcher::checkFetched(const std::string& fetched, const std::string& expected_md5,
                               const std::string& shown)
{
    if (!fileops::is_file(fetched))
        throw error(4, 2, 1, 1) << formatText("err_misfile", {shown});
    if (!regularFile(fetched))
        throw error(4, 1, 1, 1) << formatText("err_not_regular_file", {shown});
    if (expected_md5.empty())
        return;
    std::string digest = md5FileHex(fetched);
    if (digest != expected_md5) {
        Log::stream(2, true) << "MD5 mismatch: " << digest;
        throw error(4, 1, 1, 2) << formatText("err_mk5check", {shown});
    }
}

void FileFetcher::refuseLinksBelow(const std::string& top, const std::string& path)
{
    // The directories below the target come from the source's names: a link
    // among them would carry the download elsewhere.
    size_t at = top.size();
    while (at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string prefix = path.substr(0, end);
        struct stat st;
        if (::lstat(prefix.c_str(), &st) != 0)
            return;
        if (S_ISLNK(st.st_mode))
            throw error(4, 1, 1, 2) << "Refusing to write " << path << ": " << prefix
                                    << " is a symbolic link.";
        at = end + 1;
    }
}

ProductInf3FileGuard::ProductInf3FileGuard(const FileFetcher& parent, const std::string& name)
    : FileFetcher(parent), file_name(name), uncaught_at_birth(std::uncaught_exceptions())
{
    local_path = getFile(file_name, std::string(), SourceFile::buildFile);
    md5 = md5FileHex(local_path);
    if (md5.empty())
        throw error(4, 1, 1, 2) << formatText("err_md5_pre", {local_path});
}

bool ProductInf3FileGuard::orderlyExit = false;

ProductInf3FileGuard::~ProductInf3FileGuard()
{
    if (std::uncaught_exceptions() <= uncaught_at_birth || isTerminated() || orderlyExit)
        return;
    try {
        quiet = true;
        std::string path = getFile(file_name, std::string(), SourceFile::buildFile);
        std::string now = md5FileHex(path);
        if (now.empty()) {
            Log::stream(0, true) << Messages().getMessage("err_chk_md5") << path;
        } else if (now != md5) {
            Log::stream(0, true) << Messages().getMessage("new_build_avail");
            newBuildAvailable = true;
        }
    } catch (...) {
        // The error already propagating is the one to report.
    }
}

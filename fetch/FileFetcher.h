#ifndef CATALOG_FILEFETCHER_H
#define CATALOG_FILEFETCHER_H

#include <list>
#include <memory>
#include <string>

#include "fetch/Downloader.h"
#include "fetch/SourceUrl.h"

// The one road to a file of the update source: a local source's file is used
// where it lies; a network source's file is downloaded into the target
// directory through a temporary file renamed into place after the transfer
// and the optional MD5 check.
class FileFetcher {
public:
    FileFetcher(const SourceUrl& main_source, const std::string& target_dir);
    virtual ~FileFetcher();
    FileFetcher(const FileFetcher&) = default;
    FileFetcher& operator=(const FileFetcher&) = default;

    void pushSubdir(const std::string& subdir);
    // Local path of the file, ready to read. expected_md5: lower-case hex or
    // empty for no check; kind names the file in the download errors.
    std::string getFile(const std::string& name, const std::string& expected_md5,
                        SourceFile kind = SourceFile::file);
    // The same for a file whose failure the caller tolerates: a stall costs
    // it its one attempt and leaves the source as it was.
    std::string getOptionalFile(const std::string& name, const std::string& expected_md5,
                                SourceFile kind = SourceFile::file);
    // The first address stalled twice in a row on files fetched with
    // getFile, on one file or on two: its further files fail at once.
    bool sourceGivenUp() const;

    // A local directory or HTTPS for every address of the source.
    bool isAuthenticated() const;
    // Once a run, before the first file of an unauthenticated source: the
    // operator learns that nothing on the way is checked.
    void warnIfUnauthenticated() const;
    static bool unauthenticatedSourceWarned;

    // Refuses a path below `top` whose existing components include a
    // symbolic link (the link itself included).
    static void refuseLinksBelow(const std::string& top, const std::string& path);

    std::list<std::string> urls;
    std::string main_source_url;
    std::string target_dir;
    std::string subdirs_offset;
    bool quiet;
    std::string user;
    std::string password;
    // What a transfer may wait without a byte before it fails.
    int stallSeconds;

private:
    // What the fetcher and its copies learnt of the first address: how many
    // of its last attempts in a row at required files took the connection
    // and then stalled, and how far the last of them came. Once two have,
    // the next files fail at once instead of waiting through the stall again.
    struct SourceStalls {
        std::string source;
        int inARow = 0;
        StallPoint point = StallPoint::beforeHeaders;
    };
    std::shared_ptr<SourceStalls> stalls;

    std::string fetch(const std::string& name, const std::string& expected_md5, SourceFile kind, bool optional);
    void learnStalls(const Downloader& downloader);

    // `shown` names the file in the errors.
    static void checkFetched(const std::string& fetched, const std::string& expected_md5, const std::string& shown);
};

// Remembers the digest of a build's information file; destroyed while an
// error propagates, it fetches the file again and warns when it changed.
class ProductInf3FileGuard : public FileFetcher {
public:
    ProductInf3FileGuard(const FileFetcher& parent, const std::string& file_name);
    ~ProductInf3FileGuard() override;

    std::string file_name;
    std::string local_path;
    std::string md5;

    // Set by the exit routines: the run ends in order (a listing printed, a
    // refusal explained), not by a failure worth checking the files for.
    static bool orderlyExit;

private:
    int uncaught_at_birth;
};

// Set by a guard that found its file changed on the server.
extern bool newBuildAvailable;

// Refuses a file name from the update source that could leave the directory
// it is joined to: absolute, with a ".." component, or with NUL or control
// characters. Throws a repository-class error.
void checkSourceRelativeName(const std::string& name);

#endif

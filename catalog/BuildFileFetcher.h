#ifndef CATALOG_BUILDFILEFETCHER_H
#define CATALOG_BUILDFILEFETCHER_H

#include <string>

#include "fetch/FileFetcher.h"

// The fetcher through which a build information file is loaded: it fetches
// the file at once and keeps its MD5; destroyed while an error propagates
// (and the user did not interrupt the run), it fetches the file again and
// warns, setting newBuildAvailable, when the server has a changed build.
class BuildFileFetcher : public ProductInf3FileGuard {
public:
    BuildFileFetcher(const FileFetcher& parent, const std::string& buildFilePath);
    ~BuildFileFetcher() override;

    const std::string& getBuildFilePath() const { return file_name; }
    const std::string& getLocalPath() const { return local_path; }
    const std::string& getMd5AtStart() const { return md5; }
};

#endif

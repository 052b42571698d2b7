#ifndef PACKAGES_SOURCETARVO_H
#define PACKAGES_SOURCETARVO_H

#include <memory>
#include <ostream>
#include <string>

#include "fetch/FileFetcher.h"
#include "packages/Package.h"
#include "packages/Source.h"

class Build;

// One build directory of a product build: 'b' the build itself, 'u' its
// updates, 't' its thirdparty packages. The full read takes the complete
// package records of the directory's gzip-compressed headers file; package
// files are fetched, with their MD5 checked, before installation.
class SourceTarvo : public Source {
public:
    // The build and its information file must be there; kind is 'b', 'u' or 't'.
    SourceTarvo(Repository* repository, const FileFetcher& fetcher, const std::shared_ptr<Build>& build,
                int kind);
    ~SourceTarvo() override;

    void download(const Package* package) override;
    bool needsDownload() const override;
    void printName(std::ostream& out) const override;
    void readBrief() override;
    void readFull() override;

    std::weak_ptr<Build> getBuild() const { return build; }
    int getKind() const { return type; }
    const std::string& getReleaseId() const { return releaseId; }
    int getGpgCheck() const { return gpgCheck; }
    const std::string& getGpgKey() const { return gpgKey; }
    const FileFetcher& getFetcher() const { return fetcher; }

protected:
    FileFetcher fetcher;
    std::weak_ptr<Build> build;
    std::string headersFile;
    int type;
    std::string releaseId;
    int gpgCheck;
    std::string gpgKey;
};

#endif

#ifndef PACKAGES_SOURCEREPODATA_H
#define PACKAGES_SOURCEREPODATA_H

#include <map>
#include <string>
#include <unordered_map>

#include "catalog/FileFetcher.h"
#include "common/Opsys.h"
#include "packages/Source.h"

class Package;
class TiXmlElement;
class XmlElementStream;

// An additional package repository in yum "repodata" form: the brief read
// takes the packages of the primary list, the full read adds their files
// from the file list; package files are fetched, and checked against the
// list's checksum, before installation.
class SourceRepodata : public Source {
public:
    // Reads the repository index at once. system: decides the CentOS
    // epoch exceptions.
    SourceRepodata(Repository* repository, const std::string& url, const std::string& user,
                   const std::string& password, const std::string& targetDir,
                   const Opsys& system = Opsys::current());
    ~SourceRepodata() override;

    void download(const Package* package) override;
    bool needsDownload() const override;
    void readBrief() override;
    void readFull() override;

    const std::string& getPrimaryHref() const { return primaryHref; }
    const std::string& getFilelistsHref() const { return filelistsHref; }
    // The dependency text of one rpm:entry element.
    std::string dependencyText(const TiXmlElement* entry) const;
    void appendDependencyText(const TiXmlElement* entry, std::string& text) const;

private:
    struct Checksum {
        const std::string* hex; // a key of packagesByChecksum
        std::string type;
    };

    FileFetcher fetcher;
    std::string primaryHref;
    std::string filelistsHref;
    std::map<std::string, Package*> packagesByChecksum;
    std::unordered_map<const Package*, Checksum> checksums;
    Opsys system;
    std::string dependency; // reused for every dependency text

    // Fetches a list and opens it for reading; a ".gz" list is decompressed
    // while it is read.
    std::string fetchList(const std::string& href);
    void readPrimaryPackage(const TiXmlElement* package, const std::string& path);
    void readFilelistPackage(const TiXmlElement* package);
    bool keepsZeroEpoch(const std::string& name) const;
    void verify(const Package* package, const std::string& path) const;
};

#endif

#ifndef PACKAGES_SOURCEREPODATA_H
#define PACKAGES_SOURCEREPODATA_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "fetch/FileFetcher.h"
#include "common/Opsys.h"
#include "packages/Source.h"

class Package;
class RequirementTable;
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
    // A package's checksum from the primary list: one for each package of a
    // large list, so its key is a place in checksumBlocks and the type, one
    // of very few, its place in checksumTypes.
    struct Checksum {
        const Package* package;
        uint32_t at; // block << 16 | offset
        uint16_t length; // LONG_KEY: a 32-bit length stands before the key
        uint16_t type;
    };
    static const uint16_t LONG_KEY = UINT16_MAX;
    FileFetcher fetcher;
    std::string primaryHref;
    std::string filelistsHref;
    std::deque<Checksum> checksums; // in the primary list's order
    std::vector<const char*> checksumTypes; // interned, lower case
    std::vector<std::unique_ptr<char[]> > checksumBlocks;
    char* checksumNext = nullptr;
    size_t checksumRoom = 0;
    // The primary list's requirements while it is read.
    RequirementTable* requirements = nullptr;
    std::string key; // reused for every checksum key
    std::vector<uint32_t> checksumIndex;         // by text, for the file list
    mutable std::vector<uint32_t> packageOrder;  // by package, for downloads
    Opsys system;
    std::string dependency; // reused for every dependency text

    // Fetches a list and opens it for reading; a ".gz" list is decompressed
    // while it is read.
    std::string fetchList(const std::string& href);
    template <class View>
    void readPrimaryPackage(const View& view, typename View::Node package, const std::string& path);
    template <class View>
    void readFilelistPackage(const View& view, typename View::Node package);
    void appendDependencyText(const char* name, const char* flags, const char* epoch, const char* ver,
                              const char* rel, std::string& text) const;
    void addChecksum(const Package* package, const char* hex, const char* type);
    static void checksumKey(const char* text, std::string& key);
    const char* keyOf(const Checksum& sum, uint32_t& length) const;
    std::string checksumHex(const Checksum& sum) const;
    void indexChecksums();
    const Package* findByChecksum(const char* hex);
    bool keepsZeroEpoch(const std::string& name) const;
    void verify(const Package* package, const std::string& path) const;
};

#endif

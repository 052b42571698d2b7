#ifndef CATALOG_CATALOGFILES_H
#define CATALOG_CATALOGFILES_H

#include <string>

// Where the catalog reader gets the files of the update source: a local
// directory, or the network fetcher (which downloads into a target
// directory first).
class CatalogFiles {
public:
    virtual ~CatalogFiles() {}
    // The local path of a file named relative to the source; an empty
    // expected_md5 means no check. Failures raise `error`.
    virtual std::string getFile(const std::string& name, const std::string& expected_md5) = 0;
    // The source stalled on an earlier file and is not asked again.
    virtual bool sourceGivenUp() const { return false; }
};

// A catalog directory on this machine: files are read where they lie.
class LocalCatalogFiles : public CatalogFiles {
public:
    explicit LocalCatalogFiles(const std::string& directory);
    std::string getFile(const std::string& name, const std::string& expected_md5) override;

private:
    std::string directory;
};

// Names from the update source are server data: an absolute name or one
// with a ".." component could reach outside the directory it is joined to.
// Throws the fetcher's repository-class error with a line naming the
// catalog file the name was read from.
void checkCatalogPath(const std::string& name, const std::string& readFrom);

#endif

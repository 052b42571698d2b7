#ifndef PACKAGES_SOURCE_H
#define PACKAGES_SOURCE_H

#include <cstdint>
#include <ostream>

class Package;
class Repository;

// Anything that contributes packages to a Repository: the installed system,
// build directories, repodata, directories of package files, configuration.
// A source registers with its repository when it is made and withdraws its
// packages when it is destroyed; the repository never owns a source.
class Source {
public:
    // Registers the source with the repository; nothing is read yet.
    explicit Source(Repository* repository);
    // Unregisters the source, then drops its packages (type 'z').
    virtual ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Fetches the package's file so that it can be installed; the base does
    // nothing.
    virtual void download(const Package* package);
    // Whether packages of this source must be fetched before installation.
    virtual bool needsDownload() const;
    // The display name; the base writes "Package_source_" and the address.
    virtual void printName(std::ostream& out) const;
    // Finds the packages the source offers and adds them to the repository.
    virtual void readBrief() = 0;
    // Reads the details (dependency lists and the like) of its packages.
    virtual void readFull() = 0;

    // Every package of the repository's list from this source gets type 'z'
    // and leaves the list (the objects stay alive).
    void dropPackages();
    void ensureBriefRead();
    // A brief read first, when it has not run yet.
    void ensureFullRead();
    // Drops the packages and reads brief again; the next ensureFullRead
    // reads full again.
    void reread();

    Repository* getRepository() const { return repository; }
    bool isBriefRead() const { return briefRead; }
    bool isFullRead() const { return fullRead; }
    // Rises with every source made in the process: the order in which a
    // repository walks its sources, the same on every run.
    uint64_t getSequence() const { return sequence; }

protected:
    // Null once the repository is gone.
    Repository* repository;
    bool briefRead;
    bool fullRead;

private:
    const uint64_t sequence;

    friend class Repository;
};

std::ostream& operator<<(std::ostream& out, const Source& source);

#endif

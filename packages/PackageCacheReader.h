#ifndef PACKAGES_PACKAGECACHEREADER_H
#define PACKAGES_PACKAGECACHEREADER_H

#include <cstddef>
#include <cstdio>
#include <exception>
#include <memory>

class Package;
class RequirementTable;

// Reads a whole package cache text, record after record, as
// Package::createFromCache reads one: the same packages, errors and line
// numbers. The stream is read ahead in blocks, so nothing else reads it
// while the reader lives.
class PackageCacheReader {
public:
    static const size_t BLOCK_SIZE = 128 * 1024;

    // With a table, requirements of a text it holds are taken from it.
    explicit PackageCacheReader(FILE* file, RequirementTable* requirements = nullptr,
                                size_t blockSize = BLOCK_SIZE);
    ~PackageCacheReader();
    PackageCacheReader(const PackageCacheReader&) = delete;
    PackageCacheReader& operator=(const PackageCacheReader&) = delete;

    // The next record's package, the caller's; null at the end of the text.
    // Blank lines between records are skipped and not counted. An error
    // ends the list: it is thrown again at every call after.
    Package* next();
    // The lines of the records read so far.
    int lines() const { return counter; }

private:
    class ListLines;

    std::unique_ptr<ListLines> input;
    RequirementTable* requirements;
    int counter = 0;
    std::exception_ptr failure;
};

#endif

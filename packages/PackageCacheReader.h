#ifndef PACKAGES_PACKAGECACHEREADER_H
#define PACKAGES_PACKAGECACHEREADER_H

#include <cstddef>
#include <cstdio>
#include <memory>

class Package;
class RequirementTable;

// Reads a whole package cache text, record after record, as
// Package::createFromCache reads one: the same packages, errors and line
// numbers. The stream is read ahead in blocks, which two worker threads read
// and cut into lines, looking up the names and versions known already; a third
// thread, the namer, makes each record's package and the names and versions
// of its dependencies, in the list's order, while the caller's thread makes
// the dependencies of the records before. The stream is read to its end, so
// nothing else reads it while the reader lives; the caller holds no hold of
// the tables of names (StringPool::hold) across next(), which the namer
// needs to go on.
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
    // Blank lines between records are skipped and not counted.
    Package* next();
    // The lines of the records read so far.
    int lines() const { return counter; }

    struct Pipeline;

private:
    std::unique_ptr<Pipeline> pipeline;
    RequirementTable* requirements;
    int counter = 0;
};

#endif

#ifndef PACKAGES_VERSION_H
#define PACKAGES_VERSION_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "common/StringPool.h"

// A package or product version: optional epoch, upstream version, optional
// release, ordered by RPM's segment rules. Held by pointer by its owners;
// DebVersion overrides the comparisons.
class Version {
public:
    uint32_t epoch;
    bool hasEpoch;
    // Interned: versions repeat across a repository's packages.
    PooledText version;
    PooledText release;

    // Parses "[epoch:]version[-release]"; an empty text (or one starting
    // with "-"), or an empty version behind the epoch, throws `error`
    // err_empty_version, an epoch of anything but digits err_bad_version_epoch.
    explicit Version(const std::string& text);
    // The same for the length bytes at text, which hold no NUL.
    Version(const char* text, std::size_t length);
    Version(const Version& other);
    Version& operator=(const Version&) = delete;
    virtual ~Version();

    // Packages and dependencies hold hundreds of thousands of versions:
    // they come from the object pool.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}

    // 0 on success, -1 for a trailing "-" without release.
    int parse(const char* text);
    int parseEpochVersion(const char* text);
    // -1 and no change for a NULL or empty text.
    int setRelease(const char* text);

    // Negative: this is older, 0: equal, positive: this is newer.
    virtual int compareEpoch(const Version& other) const;
    virtual int compareVersion(const Version& other) const;
    virtual int compareRelease(const Version& other) const;
    virtual int compare(const Version& other) const;
    virtual int compareSegments(const char* a, const char* b) const;

    bool operator==(const Version& other) const { return compare(other) == 0; }
    bool operator<(const Version& other) const { return compare(other) < 0; }
    bool operator>(const Version& other) const { return compare(other) > 0; }

    // "[epoch:]version", "no_versioning_data" standing for an empty version.
    std::string getVersionString() const;
    // getVersionString() plus "-release" when there is one.
    std::string toString() const;

private:
    int parse(const char* text, std::size_t length);
    void parseEpochVersion(const char* text, std::size_t length);
};

std::ostream& operator<<(std::ostream& out, const Version& v);

#endif

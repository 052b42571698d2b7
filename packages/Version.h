#ifndef PACKAGES_VERSION_H
#define PACKAGES_VERSION_H

#include <cstdint>
#include <ostream>
#include <string>

// A package or product version: optional epoch, upstream version, optional
// release, ordered by RPM's segment rules. Held by pointer by its owners;
// DebVersion overrides the comparisons.
class Version {
public:
    uint32_t epoch;
    bool hasEpoch;
    std::string version;
    std::string release;

    // Parses "[epoch:]version[-release]"; an empty text (or one starting
    // with "-"), or an empty version behind the epoch, throws `error`
    // err_empty_version, an epoch of anything but digits err_bad_version_epoch.
    explicit Version(const std::string& text);
    Version(const Version& other);
    Version& operator=(const Version&) = delete;
    virtual ~Version();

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
};

std::ostream& operator<<(std::ostream& out, const Version& v);

#endif

#ifndef PACKAGES_DEBVERSION_H
#define PACKAGES_DEBVERSION_H

#include <string>

#include "packages/Version.h"

// A version ordered by the Debian rules: epoch, upstream version, revision;
// "~" sorts before everything, letters before other characters, digit runs
// by their value.
class DebVersion : public Version {
public:
    // The result of compare when one side cannot be compared.
    static constexpr int INCOMPARABLE = -255;

    explicit DebVersion(const char* text);
    explicit DebVersion(const std::string& text);
    DebVersion(const DebVersion& other);
    ~DebVersion() override;

    // Only the full comparison is meaningful for a Debian version; the
    // part comparisons throw.
    int compareEpoch(const Version& other) const override;
    int compareVersion(const Version& other) const override;
    int compareRelease(const Version& other) const override;
    int compare(const Version& other) const override;
    int compareSegments(const char* a, const char* b) const override;

    // The Debian ordering of two upstream versions or revisions.
    static int compareStrings(const char* a, const char* b);
};

#endif

/*
 * Splits version text into an optional epoch, a version and an optional release, and orders two
 * versions by those parts in that sequence. The constructors hand the text to parse, which cuts at
 * the first dash and leaves the front part to parseEpochVersion. compare asks compareEpoch,
 * compareVersion and compareRelease in turn and stops at the first difference; the last two share
 * compareSegments. These comparisons are virtual, so a derived class can replace one step and keep
 * the rest. Objects made with plain new take their memory from ObjectPool.
 */
#include "messages/Text.h"
#include "packages/Version.h"

#include <climits>
#include <cstring>

#include "common/error.h"
#include "messages/Messages.h"
#include "packages/ObjectPool.h"

namespace {

error emptyVersion()
{
    return error(ERR_REPOSITORY, 1, 1, 3) << Messages().getMessage("err_empty_version");
}

error badEpoch(const char* text)
{
    return error(ERR_REPOSITORY, 1, 1, 3)
           << formatText("err_bad_version_epoch", {text});
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSeparator(char c) { return c != '\0' && !isDigit(c) && !isLetter(c); }

// std::string::compare may return a value of any size; this brings it down to -1, 0 or 1.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

} // namespace

Version::Version(const std::string& text) : epoch(0), hasEpoch(false)
{
    // The -1 that parse returns for a trailing dash is dropped: "1.0-" builds a version 1.0
    // without release.
    parse(text.c_str());
}

Version::Version(const char* text, std::size_t length) : epoch(0), hasEpoch(false)
{
    parse(text, length);
}

Version::Version(const Version& other)
    : epoch(other.epoch), hasEpoch(other.hasEpoch), version(other.version), release(other.release)
{
}

Version::~Version() {}

void* Version::operator new(std::size_t size)
{
    static_assert(alignof(Version) <= ObjectPool::ALIGNMENT, "versions must fit the pool's alignment");
    return ObjectPool::take(size);
}

void Version::operator delete(void* p, std::size_t size) noexcept
{
    // The destructor is virtual, so size is that of the object's real type, the same number that
    // operator new passed to take.
    ObjectPool::give(p, size);
}

int Version::parse(const char* text)
{
    // A null text goes on with length 0, so the other overload raises the empty-version error for
    // it too.
    return parse(text, text ? std::strlen(text) : 0);
}

int Version::parse(const char* text, std::size_t length)
{
    if (!text || length == 0)
        throw emptyVersion();
    // The first dash separates, so "1.0-2-3" gives version "1.0" and release "2-3".
    const char* dash = static_cast<const char*>(std::memchr(text, '-', length));
    if (!dash) {
        parseEpochVersion(text, length);
        return 0;
    }
    parseEpochVersion(text, static_cast<std::size_t>(dash - text));
    const std::size_t rest = length - static_cast<std::size_t>(dash - text) - 1;
    // Epoch and version are already set here and the release keeps its former value.
    if (rest == 0)
        return -1;
    release.assign(dash + 1, rest);
    return 0;
}

// Unlike parse, this does not look for a dash: "1.0-2" becomes the version as a whole and the
// release is untouched.
int Version::parseEpochVersion(const char* text)
{
    if (!text || !*text)
        throw emptyVersion();
    parseEpochVersion(text, std::strlen(text));
    return 0;
}

void Version::parseEpochVersion(const char* text, std::size_t length)
{
    if (length == 0)
        throw emptyVersion();
    const char* colon = static_cast<const char*>(std::memchr(text, ':', length));
    if (!colon) {
        // epoch itself keeps its old number; hasEpoch alone tells whether it counts.
        hasEpoch = false;
        version.assign(text, length);
        return;
    }
    // A colon with nothing before it is an error, not epoch 0.
    if (colon == text)
        throw badEpoch(std::string(text, length).c_str());
    long long value = 0;
    bool overflow = false;
    for (const char* p = text; p != colon; ++p) {
        if (!isDigit(*p))
            throw badEpoch(std::string(text, length).c_str());
        value = value * 10 + (*p - '0');
        // Holding value at INT_MAX keeps the next multiplication within long long, while the loop
        // goes on to check the remaining characters for digits. "2147483647:1" has an epoch;
        // "2147483648:1" becomes a version of that whole text.
        if (value > INT_MAX) {
            overflow = true;
            value = INT_MAX;
        }
    }
    // An epoch too wide for 32 bits is no epoch: the text is the version.
    if (overflow) {
        hasEpoch = false;
        version.assign(text, length);
        return;
    }
    const char* end = text + length;
    if (colon + 1 == end)
        throw emptyVersion();
    epoch = static_cast<uint32_t>(value);
    hasEpoch = true;
    version.assign(colon + 1, static_cast<std::size_t>(end - colon - 1));
}

int Version::setRelease(const char* text)
{
    if (!text || !*text)
        return -1;
    release = text;
    return 0;
}

int Version::compareEpoch(const Version& other) const
{
    // A missing epoch is older than any given one, even zero: "1.0" sorts before "0:1.0".
    if (!hasEpoch && !other.hasEpoch)
        return 0;
    if (!hasEpoch)
        return -1;
    if (!other.hasEpoch)
        return 1;
    return epoch < other.epoch ? -1 : (epoch > other.epoch ? 1 : 0);
}

int Version::compareVersion(const Version& other) const
{
    return compareSegments(version.c_str(), other.version.c_str());
}

int Version::compareRelease(const Version& other) const
{
    return compareSegments(release.c_str(), other.release.c_str());
}

int Version::compare(const Version& other) const
{
    int r = compareEpoch(other);
    if (r == 0)
        r = compareVersion(other);
    if (r == 0)
        r = compareRelease(other);
    return r;
}

// Walks both texts in step, one run of digits or letters at a time, skipping separators, so "1.0"
// and "1_0" are equal.
int Version::compareSegments(const char* a, const char* b) const
{
    if (std::strcmp(a, b) == 0)
        return 0;
    if (!*a)
        return -1;
    if (!*b)
        return 1;
    const char* p = a;
    const char* q = b;
    for (;;) {
        while (isSeparator(*p))
            ++p;
        while (isSeparator(*q))
            ++q;
        // Separators only, to the end: the side with a segment left is newer,
        // and two sides that both ran out are equal.
        if (!*p || !*q)
            return *p ? 1 : (*q ? -1 : 0);
        const char* s1 = p;
        const char* s2 = q;
        // The left side sets the kind of this segment. If the right side has the other kind, its
        // pointer does not move and the digits win: "1.5" is newer than "1.a".
        bool numeric = isDigit(*p);
        if (numeric) {
            while (isDigit(*p))
                ++p;
            while (isDigit(*q))
                ++q;
        } else {
            while (isLetter(*p))
                ++p;
            if (!*q)
                return -1;
            while (isLetter(*q))
                ++q;
        }
        if (p == s1)
            return -1;
        if (q == s2)
            return numeric ? 1 : -1;
        std::string seg1(s1, p);
        std::string seg2(s2, q);
        if (numeric) {
            // Without leading zeros the longer number is the larger one, and equal lengths compare
            // as text, so numbers of any width work without conversion. "10" beats "9" by length,
            // "007" equals "7", and a run of zeros becomes empty.
            seg1.erase(0, seg1.find_first_not_of('0') == std::string::npos ? seg1.size()
                                                                            : seg1.find_first_not_of('0'));
            seg2.erase(0, seg2.find_first_not_of('0') == std::string::npos ? seg2.size()
                                                                            : seg2.find_first_not_of('0'));
            if (seg1.size() != seg2.size())
                return seg1.size() > seg2.size() ? 1 : -1;
        }
        int r = sign(seg1.compare(seg2));
        if (r != 0)
            return r;
        // All segments so far were equal, so the side with text left is newer: "1.0" is older than
        // "1.0.1".
        if (!*p)
            return *q ? -1 : 0;
        if (!*q)
            return 1;
    }
}

std::string Version::getVersionString() const
{
    std::string s;
    if (hasEpoch)
        s = std::to_string(epoch) + ":";
    s += version.empty() ? std::string("no_versioning_data") : version;
    return s;
}

std::string Version::toString() const
{
    std::string s = getVersionString();
    if (!release.empty())
        s += "-" + release;
    return s;
}

std::ostream& operator<<(std::ostream& out, const Version& v)
{
    return out << v.toString();
}

/*
 * Orders Debian version strings. compare parses both into epoch, upstream version and revision,
 * and the first part that differs decides, the last two by compareStrings. A version that cannot
 * be parsed or says nothing gives INCOMPARABLE and a line on stderr, not an exception; the
 * comparisons of single parts throw instead.
 */
#include "packages/DebVersion.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/error.h"
#include "messages/Messages.h"

namespace {

// "1:2.0-3" becomes epoch 1, upstream "2.0" and revision "3".
struct ParsedVersion {
    unsigned long epoch = 0;
    std::string upstream;
    std::string revision;

    bool informative() const { return epoch != 0 || !upstream.empty() || !revision.empty(); }
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Gives the failure reason, or null on success.
const char* parseDebian(const std::string& whole, ParsedVersion& out)
{
    // Parses successfully but leaves all parts empty; compare then turns it away through
    // informative().
    if (whole == "<unknown>") {
        out = ParsedVersion();
        return nullptr;
    }
    if (whole.empty())
        return "version string is empty";
    const char* text = whole.c_str();
    // Blanks around the version are accepted, blanks inside it are not. A string of blanks alone
    // gets through to the empty version number check below.
    while (isBlank(*text))
        ++text;
    const char* end = text;
    while (*end && !isBlank(*end))
        ++end;
    for (const char* p = end; *p; ++p)
        if (!isBlank(*p))
            return "version string has embedded spaces";

    const char* rest = text;
    const char* colon = std::strchr(text, ':');
    if (colon) {
        // Read as the Debian package tool reads it, with its refusals.
        char* numberEnd = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
        // be taken for a too big epoch.
        errno = 0;
        long epoch = std::strtol(text, &numberEnd, 10);
        // Needs its own test: for ":1" strtol stops at the colon, so the number test below would
        // let it pass as epoch 0.
        if (colon == text)
            return "epoch in version is empty";
        if (numberEnd != colon)
            return "epoch in version is not number";
        if (epoch < 0)
            return "epoch in version is negative";
        if (epoch > INT_MAX || errno == ERANGE)
            return "epoch in version is too big";
        if (colon[1] == '\0')
            return "nothing after colon in version number";
        out.epoch = static_cast<unsigned long>(epoch);
        rest = colon + 1;
    } else {
        out.epoch = 0;
    }
    // The last hyphen separates the revision, so "1.0-rc1-2" has upstream "1.0-rc1" and revision
    // "2".
    const char* hyphen = std::strrchr(rest, '-');
    if (hyphen) {
        out.upstream.assign(rest, hyphen);
        out.revision.assign(hyphen + 1);
        if (out.revision.empty())
            return "revision number is empty";
    } else {
        out.upstream.assign(rest);
        out.revision.clear();
    }
    if (out.upstream.empty())
        return "version number is empty";
    return nullptr;
}

// Rank of a character in a non-digit run: "~" sorts before the end of the string, letters after it
// and other characters after the letters. Hence "1.0~rc1" < "1.0" < "1.0a" < "1.0+".
int order(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\0' || isDigit(c))
        return 0;
    if (c == '~')
        return -1;
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'))
        return u;
    // The signed value plus 256 is at least 128, above each letter's code, even for bytes outside
    // ASCII.
    return static_cast<signed char>(c) + 256;
}

int sign(int v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

error partComparison()
{
    return error(3, 1, 1, 3) << Messages().getMessage("err_no_debpartver");
}

} // namespace

DebVersion::DebVersion(const char* text) : Version(text, text ? std::strlen(text) : 0) {}

DebVersion::DebVersion(const std::string& text) : Version(text) {}

DebVersion::DebVersion(const DebVersion& other) : Version(other) {}

DebVersion::~DebVersion() {}

// This and the three overrides below refuse to compare parts; Debian versions are ordered only as
// a whole, through compare.
int DebVersion::compareEpoch(const Version&) const
{
    throw partComparison();
}

int DebVersion::compareVersion(const Version&) const
{
    throw partComparison();
}

int DebVersion::compareRelease(const Version&) const
{
    throw partComparison();
}

int DebVersion::compareSegments(const char*, const char*) const
{
    throw partComparison();
}

// Compares non-digit runs by order() and digit runs by numeric value, in turn, until one differs.
// Null counts as empty.
int DebVersion::compareStrings(const char* a, const char* b)
{
    if (!a)
        a = "";
    if (!b)
        b = "";
    while (*a || *b) {
        while ((*a && !isDigit(*a)) || (*b && !isDigit(*b))) {
            int ac = order(*a);
            int bc = order(*b);
            // A digit or the end ranks 0 and no other character does, so a string that has run out
            // differs here and neither pointer moves past its end.
            if (ac != bc)
                return sign(ac - bc);
            ++a;
            ++b;
        }
        // Leading zeros carry no value, so "1.01" equals "1.1".
        while (*a == '0')
            ++a;
        while (*b == '0')
            ++b;
        int firstDiff = 0;
        while (isDigit(*a) && isDigit(*b)) {
            // The first differing digit counts only if both runs are equally long; otherwise the
            // longer number wins. For "10" and "9" it is -8, yet the digit left over makes the
            // result 1.
            if (!firstDiff)
                firstDiff = *a - *b;
            ++a;
            ++b;
        }
        if (isDigit(*a))
            return 1;
        if (isDigit(*b))
            return -1;
        if (firstDiff)
            return sign(firstDiff);
    }
    return 0;
}

int DebVersion::compare(const Version& other) const
{
    ParsedVersion a;
    ParsedVersion b;
    if (const char* reason = parseDebian(toString(), a)) {
        std::fprintf(stderr, "version a has bad syntax: %s\n", reason);
        return INCOMPARABLE;
    }
    if (const char* reason = parseDebian(other.toString(), b)) {
        std::fprintf(stderr, "version b has bad syntax: %s\n", reason);
        return INCOMPARABLE;
    }
    if (!a.informative()) {
        std::fprintf(stderr, "version a is noninformative\n");
        return INCOMPARABLE;
    }
    if (!b.informative()) {
        std::fprintf(stderr, "version b is noninformative\n");
        return INCOMPARABLE;
    }
    // A higher epoch outweighs everything after it: "1:1.0" is newer than "2.0", whose epoch is 0.
    if (a.epoch != b.epoch)
        return a.epoch > b.epoch ? 1 : -1;
    int r = compareStrings(a.upstream.c_str(), b.upstream.c_str());
    if (r)
        return r;
    // A missing revision is the empty string, which equals "0", so "1.0" and "1.0-0" compare
    // equal.
    return compareStrings(a.revision.c_str(), b.revision.c_str());
}

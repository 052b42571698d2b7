#include "packages/DependencyLogical.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "common/Log.h"
#include "common/StringPool.h"
#include "common/error.h"
#include "packages/Package.h"
#include "packages/SharedVersions.h"
#include "packages/Version.h"

namespace {

bool isRelationChar(char c)
{
    return c == '<' || c == '=' || c == '>';
}

// Relations as sets of senses, for the overlap rule.
bool hasLess(int32_t r)
{
    return r == DependencyLogical::REL_LT || r == DependencyLogical::REL_LE;
}

bool hasGreater(int32_t r)
{
    return r == DependencyLogical::REL_GE || r == DependencyLogical::REL_GT;
}

bool hasEqual(int32_t r)
{
    return r == DependencyLogical::REL_EQ || r == DependencyLogical::REL_LE ||
           r == DependencyLogical::REL_GE;
}

uint32_t rotateRight(const void* p, unsigned bits)
{
    uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    return (v >> bits) | (v << (32 - bits));
}

// Interns a piece of a longer text; a NUL in it ends it.
uint32_t internPiece(const char* text, size_t length, bool mayHoldNul)
{
    return StringPool::internRef(text, mayHoldNul ? strnlen(text, length) : length);
}

// What recent dependency texts parsed to. Half of a package list's
// dependencies repeat a text seen shortly before ("libc6 >= 2.34"), and one
// look into this small table costs less than the two lookups in the large
// name and version tables, which miss the processor's caches.
class RecentTexts {
public:
    static const size_t LONGEST = 48;

    struct Entry {
        uint32_t hash;
        uint8_t length; // 0 for an empty entry
        uint8_t relation;
        uint16_t unused;
        uint32_t nameRef;
        uint32_t versionRef;
        char text[LONGEST];
    };

    // Each thread has its own: the refs name process-wide tables.
    static Entry& slotFor(uint32_t hash)
    {
        thread_local std::unique_ptr<Entry[]> entries(new Entry[SLOTS]());
        return entries[hash & (SLOTS - 1)];
    }

private:
    static const size_t SLOTS = 4096;
};

static_assert(sizeof(RecentTexts::Entry) == 64, "an entry fills one cache line");

// Where a dependency's text splits: "name", or "name relation version".
struct Pieces {
    size_t nameLength;
    size_t versionAt; // 0 for a text that is all name
    int32_t relation;
};

Pieces split(const char* text, size_t n)
{
    const Pieces whole{n, 0, DependencyLogical::REL_NONE};
    // The last blank, never at position 0.
    size_t blank = 0;
    if (n > 1) {
        const void* last = memrchr(text + 1, ' ', n - 1);
        if (last)
            blank = static_cast<size_t>(static_cast<const char*>(last) - text);
    }
    if (blank == 0)
        return whole;
    size_t relEnd = blank - 1;
    while (relEnd > 0 && text[relEnd] == ' ')
        --relEnd;
    if (relEnd == 0 || !isRelationChar(text[relEnd]))
        return whole;

    size_t relStart;
    size_t nameEnd; // one past the name's last character
    size_t before = 0;
    for (size_t i = relEnd; i-- > 1;) {
        if (text[i] == ' ') {
            before = i;
            break;
        }
    }
    if (before != 0) {
        relStart = before + 1;
        size_t last = before - 1;
        while (last > 0 && text[last] == ' ')
            --last;
        nameEnd = last + 1;
    } else {
        // No blank between name and relation ("abc>= 1"): the relation is the
        // run of relation characters, so the name is not cut to its first letter.
        relStart = relEnd;
        while (relStart > 1 && isRelationChar(text[relStart - 1]))
            --relStart;
        nameEnd = relStart;
    }

    const size_t relLength = relEnd - relStart + 1;
    const char first = text[relStart];
    int32_t relation;
    if (relLength == 1)
        relation = first == '>' ? DependencyLogical::REL_GT : first == '<' ? DependencyLogical::REL_LT : DependencyLogical::REL_EQ;
    else
        relation = first == '<' ? DependencyLogical::REL_LE : first == '>' ? DependencyLogical::REL_GE : DependencyLogical::REL_EQ;
    return Pieces{nameEnd, blank + 1, relation};
}

} // namespace

// Large repositories hold one of these for almost every dependency: the
// relation takes the base's spare byte, and the object fills a 32-byte pool
// block.
static_assert(sizeof(void*) != 8 || sizeof(DependencyLogical) <= 32, "DependencyLogical outgrew its pool block");

DependencyLogical::DependencyLogical(const std::string& text, Package* owner_)
    : Dependency(owner_, KIND_LOGICAL), relation(REL_NONE), nameRef(StringPool::emptyRef()), versionRef(0)
{
    construct(text.data(), text.size(), owner_, true);
}

DependencyLogical::DependencyLogical(const char* text, size_t length, Package* owner_, const uint32_t* textHash)
    : Dependency(owner_, KIND_LOGICAL), relation(REL_NONE), nameRef(StringPool::emptyRef()), versionRef(0)
{
    construct(text, length, owner_, false, textHash);
}

DependencyLogical::DependencyLogical(const char* text, size_t length, Package* owner_, const uint32_t* textHash, Once)
    : Dependency(owner_, KIND_LOGICAL), relation(REL_NONE), nameRef(StringPool::emptyRef()), versionRef(0)
{
    construct(text, length, owner_, false, textHash, false);
}

DependencyLogical::DependencyLogical(const char* name, size_t nameLength, const char* versionText,
                                     size_t versionLength, uint32_t versionHash, const Version& version,
                                     Package* owner_)
    : Dependency(owner_, KIND_LOGICAL), relation(REL_NONE), nameRef(StringPool::emptyRef()), versionRef(0)
{
    const uint32_t pieceRef = StringPool::instance().insertRef(name, nameLength);
    versionRef = SharedVersions::instance().get(versionText, versionLength, versionHash, &version);
    nameRef = pieceRef;
    relation = REL_EQ;
}

DependencyLogical::DependencyLogical(const DependencyLogical& from)
    : Dependency(from.owner, KIND_LOGICAL),
      relation(from.relation),
      nameRef(from.nameRef),
      versionRef(from.versionRef)
{
}

const Version* DependencyLogical::version() const
{
    return versionRef ? SharedVersions::instance().at(versionRef) : nullptr;
}

void DependencyLogical::construct(const char* text, size_t length, const Package* given, bool mayHoldNul,
                                  const uint32_t* textHash, bool useRecent)
{
    if (length == 0) {
        {
            Log::stream record(0, true);
            record << "Error: empty data for dependency of package " << static_cast<const void*>(given)
                   << ' ';
            if (given)
                record << *given;
        }
        throw internalError("DependencyLogical.cpp", 30);
    }
    parse(text, length, mayHoldNul && std::memchr(text, '\0', length), textHash, useRecent);
}

DependencyLogical::~DependencyLogical() = default;

void DependencyLogical::parse(const char* text, size_t n)
{
    parse(text, n, std::memchr(text, '\0', n) != nullptr);
}

// Texts from std::string may hold a NUL, which ends each piece.
void DependencyLogical::parse(const char* text, size_t n, bool mayHoldNul, const uint32_t* textHash, bool useRecent)
{
    RecentTexts::Entry* recent = nullptr;
    if (useRecent && !mayHoldNul && n != 0 && n <= RecentTexts::LONGEST) {
        const uint32_t h = textHash ? *textHash : StringPool::hash(text, n);
        recent = &RecentTexts::slotFor(h);
        if (recent->length == n && recent->hash == h && std::memcmp(recent->text, text, n) == 0) {
            nameRef = recent->nameRef;
            versionRef = recent->versionRef;
            relation = recent->relation;
            return;
        }
        recent->length = 0;
        recent->hash = h;
    }
    // Only a text that parsed is kept.
    auto remember = [&] {
        if (!recent)
            return;
        recent->relation = static_cast<uint8_t>(relation);
        recent->nameRef = nameRef;
        recent->versionRef = versionRef;
        std::memcpy(recent->text, text, n);
        recent->length = static_cast<uint8_t>(n);
    };
    const Pieces pieces = split(text, n);
    if (!pieces.versionAt) {
        nameRef = internPiece(text, n, mayHoldNul);
        versionRef = 0;
        relation = REL_NONE;
        remember();
        return;
    }
    const size_t nameLength = mayHoldNul ? strnlen(text, pieces.nameLength) : pieces.nameLength;
    const char* versionText = text + pieces.versionAt;
    size_t versionLength = n - pieces.versionAt;
    if (mayHoldNul)
        versionLength = strnlen(versionText, versionLength);
    // Both tables are asked for their slots before either is read, so that
    // the two reads from memory overlap: a package list's tables are larger
    // than the processor's caches.
    StringPool& names = StringPool::instance();
    SharedVersions& versions = SharedVersions::instance();
    const uint32_t nameHash = StringPool::hash(text, nameLength);
    names.prefetch(nameHash);
    const uint32_t versionHash = StringPool::hash(versionText, versionLength);
    versions.prefetch(versionHash);
    const uint32_t pieceRef = names.insertRef(text, nameLength, nameHash);
    // Set together once both are known: a version that fails to parse
    // leaves the dependency as it was.
    versionRef = versions.get(versionText, versionLength, versionHash);
    nameRef = pieceRef;
    relation = static_cast<uint8_t>(pieces.relation);
    remember();
}

void DependencyLogical::prefetchRecent(uint32_t textHash)
{
    __builtin_prefetch(&RecentTexts::slotFor(textHash));
}

void DependencyLogical::reserveTables(size_t names, size_t versions)
{
    StringPool::instance().reserve(names);
    SharedVersions::instance().reserve(versions);
}

Version* DependencyLogical::makeVersion(const std::string& text) const
{
    return new Version(text.c_str());
}

std::string DependencyLogical::getName() const
{
    return name();
}

bool DependencyLogical::matches(const Dependency* other) const
{
    const DependencyLogical* b = other ? other->asLogical() : nullptr;
    if (!b || b->nameRef != nameRef)
        return false;
    if (relation == REL_NONE && b->relation == REL_NONE)
        return true;
    if (!versionRef || !b->versionRef)
        return true;

    const Version& va = *version();
    const Version& vb = *b->version();
    int sense = 0;
    if (va.hasEpoch && vb.hasEpoch)
        sense = va.compareEpoch(vb);
    else if (va.hasEpoch && va.epoch != 0)
        sense = 1;
    else if (vb.hasEpoch && vb.epoch != 0)
        sense = -1;
    if (sense == 0) {
        sense = va.compareVersion(vb);
        if (sense == 0 && !va.release.empty() && !vb.release.empty())
            sense = va.compareRelease(vb);
    }

    if (sense < 0)
        return hasGreater(relation) || hasLess(b->relation);
    if (sense > 0)
        return hasLess(relation) || hasGreater(b->relation);
    return (hasEqual(relation) && hasEqual(b->relation)) ||
           (hasLess(relation) && hasLess(b->relation)) ||
           (hasGreater(relation) && hasGreater(b->relation));
}

uint32_t DependencyLogical::hash() const
{
    return rotateRight(name(), 11) * 5u;
}

bool DependencyLogical::sameName(const Dependency* other) const
{
    const DependencyLogical* b = other ? other->asLogical() : nullptr;
    return b && b->nameRef == nameRef;
}

bool DependencyLogical::equals(const dependency_ptr& other) const
{
    const DependencyLogical* b = other ? other->asLogical() : nullptr;
    if (!b || b->nameRef != nameRef || b->relation != relation)
        return false;
    if (!versionRef && !b->versionRef)
        return true;
    if (!versionRef || !b->versionRef)
        return false;
    return versionRef == b->versionRef || *version() == *b->version();
}

dependency_ptr DependencyLogical::clone() const
{
    return makeInPool<DependencyLogical>(true, [this](void* where) { return ::new (where) DependencyLogical(*this); });
}

void DependencyLogical::print(std::ostream& out) const
{
    out << name();
    if (!versionRef)
        return;
    static const char* const texts[] = {nullptr, " = ", " < ", " <= ", " >= ", " > "};
    if (relation < REL_EQ || relation > REL_GT)
        throw internalError("DependencyLogical.cpp", 288);
    out << texts[relation] << version()->toString();
}

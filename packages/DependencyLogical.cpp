#include "packages/DependencyLogical.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "common/Log.h"
#include "common/MappedMemory.h"
#include "common/SingleThreadGuard.h"
#include "common/StringPool.h"
#include "common/error.h"
#include "packages/ObjectPool.h"
#include "packages/Package.h"
#include "packages/Version.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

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

// One parsed version per distinct version text of the dependencies: a
// package list names a few ten thousand versions in some hundred thousand
// dependencies, which hold the version as a four-byte ref.
class SharedVersions {
public:
    static SharedVersions& instance()
    {
        // Never destroyed: dependencies refer to its versions until exit.
        static SharedVersions* table = new SharedVersions;
        return *table;
    }

    // The ref of the version of this text, made on first use.
    uint32_t get(const char* text, size_t length) { return get(text, length, StringPool::hash(text, length)); }

    // With the text's StringPool::hash taken already, after prefetch(); made
    // as a copy of like where given, which is that text parsed already.
    uint32_t get(const char* text, size_t length, uint32_t h, const Version* like = nullptr)
    {
        SingleThreadGuard guard(lock);
        const uint32_t shortLength = static_cast<uint32_t>(length);
        size_t mask = slotCount - 1;
        size_t at = h & mask;
        for (; slots[at].ref; at = (at + 1) & mask) {
            const Slot& slot = slots[at];
            if (slot.hash == h && slot.length == shortLength && std::memcmp(keyOf(slot.ref), text, length) == 0)
                return slot.ref;
        }
        // Everything that can fail comes before anything is kept: a bad
        // version is not remembered.
        if (count + 1 >= CHUNKS * CHUNK_VERSIONS)
            throw std::bad_alloc();
        Version**& chunk = byRef[count / CHUNK_VERSIONS];
        if (!chunk) {
            chunk = static_cast<Version**>(std::calloc(CHUNK_VERSIONS, sizeof(Version*)));
            if (!chunk)
                throw std::bad_alloc();
        }
        if (5 * (count + 1) > 4 * slotCount) {
            grow(slotCount * 2);
            mask = slotCount - 1;
            for (at = h & mask; slots[at].ref; at = (at + 1) & mask)
                ;
        }
        const size_t bytes = sizeof(Version) + length;
        char* where = static_cast<char*>(ObjectPool::take(bytes));
        Version* made;
        try {
            made = like ? new (where) Version(*like) : new (where) Version(text, length);
        } catch (...) {
            ObjectPool::give(where, bytes);
            throw;
        }
        std::memcpy(where + sizeof(Version), text, length);
        chunk[count % CHUNK_VERSIONS] = made;
        const uint32_t ref = static_cast<uint32_t>(++count);
        slots[at] = Slot{h, shortLength, ref};
        return ref;
    }

    // Room for versions more, made at once (as StringPool::reserve).
    void reserve(size_t versions)
    {
        SingleThreadGuard guard(lock);
        size_t wanted = slotCount;
        while (5 * (count + versions) > 4 * wanted && wanted < CHUNKS * CHUNK_VERSIONS)
            wanted *= 2;
        if (wanted != slotCount)
            grow(wanted);
    }

    void prefetch(uint32_t h)
    {
        SingleThreadGuard guard(lock);
        __builtin_prefetch(&slots[h & (slotCount - 1)]);
    }

    // Any thread may ask: a ref's entry is written before the ref is given
    // out, and the table never moves.
    const Version* at(uint32_t ref) const
    {
        --ref;
        return byRef[ref / CHUNK_VERSIONS][ref % CHUNK_VERSIONS];
    }

private:
    // The key text follows its version in one pool block; neither is
    // ever given back.
    struct Slot {
        uint32_t hash;
        uint32_t length;
        uint32_t ref; // 0 for a free slot
    };
    static const size_t CHUNK_VERSIONS = 16384;
    static const size_t CHUNKS = 16384;

    SharedVersions()
        : slots(newSlots(4096)),
          slotCount(4096),
          byRef(static_cast<Version***>(std::calloc(CHUNKS, sizeof(Version**))))
    {
        if (!byRef)
            throw std::bad_alloc();
    }

    const char* keyOf(uint32_t ref) const { return reinterpret_cast<const char*>(at(ref) + 1); }

    // Zeroed; a table of a huge page or more comes as huge pages where the
    // system has them, as a fault for each 4 KiB page costs more than
    // filling it. A smaller one is not rounded up to one.
    static Slot* newSlots(size_t count)
    {
        return static_cast<Slot*>(MappedMemory::takeZeroed(count * sizeof(Slot), MappedMemory::HUGE_PAGE));
    }

    void grow(size_t grownCount)
    {
        Slot* grown = newSlots(grownCount);
        size_t mask = grownCount - 1;
        for (size_t i = 0; i < slotCount; ++i) {
            const Slot& slot = slots[i];
            if (!slot.ref)
                continue;
            size_t at = slot.hash & mask;
            while (grown[at].ref)
                at = (at + 1) & mask;
            grown[at] = slot;
        }
        std::free(slots);
        slots = grown;
        slotCount = grownCount;
    }

    // Taken before the name pool's lock (a version interns its pieces),
    // never after it.
    std::mutex lock;
    Slot* slots;
    size_t slotCount;
    size_t count = 0;
    Version*** byRef; // CHUNKS chunks of CHUNK_VERSIONS, made as needed
};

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

DependencyLogical::DependencyLogical(const Parsed& parsed, Package* owner_)
    : Dependency(owner_, KIND_LOGICAL),
      relation(parsed.relation),
      nameRef(parsed.nameRef),
      versionRef(parsed.versionRef)
{
}

DependencyLogical::DependencyLogical(const char* name, size_t nameLength, const char* versionText,
                                     size_t versionLength, const Version& version, Package* owner_)
    : Dependency(owner_, KIND_LOGICAL), relation(REL_NONE), nameRef(StringPool::emptyRef()), versionRef(0)
{
    const uint32_t pieceRef = StringPool::instance().insertRef(name, nameLength);
    versionRef = SharedVersions::instance().get(versionText, versionLength, StringPool::hash(versionText, versionLength),
                                                &version);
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

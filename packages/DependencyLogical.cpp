#include "packages/DependencyLogical.h"

#include <cstring>

#include "common/Log.h"
#include "common/StringPool.h"
#include "common/error.h"
#include "packages/Package.h"
#include "packages/Version.h"

namespace {

// The interned empty text, looked up once: constructors need it for every
// dependency and package.
const char* emptyName()
{
    static const char* const empty = StringPool::intern("");
    return empty;
}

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

// Interns a piece of a longer text without a heap allocation for short names.
const char* internPiece(const char* text, size_t length)
{
    char small[256];
    if (length < sizeof(small)) {
        std::memcpy(small, text, length);
        small[length] = '\0';
        return StringPool::intern(small);
    }
    std::string copy(text, length);
    return StringPool::intern(copy.c_str());
}

} // namespace

DependencyLogical::DependencyLogical(const std::string& text, Package* owner_)
    : Dependency(owner_), version(nullptr), name(emptyName()), relation(REL_NONE)
{
    construct(text.data(), text.size(), owner_);
}

DependencyLogical::DependencyLogical(const DependencyLogical& from)
    : Dependency(from.owner),
      version(from.version ? new Version(*from.version) : nullptr),
      name(from.name),
      relation(from.relation)
{
}

void DependencyLogical::construct(const char* text, size_t length, const Package* given)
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
    // The version is owned by this object only once the constructor is done.
    try {
        parse(text, length);
    } catch (...) {
        delete version;
        version = nullptr;
        throw;
    }
}

DependencyLogical::~DependencyLogical()
{
    delete version;
}

void DependencyLogical::parse(const char* text, size_t n)
{
    auto wholeName = [&] {
        name = internPiece(text, n);
        delete version;
        version = nullptr;
        relation = REL_NONE;
    };

    // The last blank, never at position 0.
    size_t blank = 0;
    for (size_t i = n; i-- > 1;) {
        if (text[i] == ' ') {
            blank = i;
            break;
        }
    }
    if (blank == 0) {
        wholeName();
        return;
    }
    size_t relEnd = blank - 1;
    while (relEnd > 0 && text[relEnd] == ' ')
        --relEnd;
    if (relEnd == 0 || !isRelationChar(text[relEnd])) {
        wholeName();
        return;
    }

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

    name = internPiece(text, nameEnd);
    Version* made = makeVersion(std::string(text + blank + 1, n - blank - 1));
    delete version;
    version = made;

    size_t relLength = relEnd - relStart + 1;
    char first = text[relStart];
    if (relLength == 1)
        relation = first == '>' ? REL_GT : first == '<' ? REL_LT : REL_EQ;
    else
        relation = first == '<' ? REL_LE : first == '>' ? REL_GE : REL_EQ;
}

Version* DependencyLogical::makeVersion(const std::string& text) const
{
    return new Version(text.c_str());
}

std::string DependencyLogical::getName() const
{
    return name;
}

bool DependencyLogical::matches(const Dependency* other) const
{
    const DependencyLogical* b = dynamic_cast<const DependencyLogical*>(other);
    if (!b || b->name != name)
        return false;
    if (relation == REL_NONE && b->relation == REL_NONE)
        return true;
    if (!version || !b->version)
        return true;

    const Version& va = *version;
    const Version& vb = *b->version;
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
    return rotateRight(name, 11) * 5u;
}

bool DependencyLogical::sameName(const Dependency* other) const
{
    const DependencyLogical* b = dynamic_cast<const DependencyLogical*>(other);
    return b && b->name == name;
}

bool DependencyLogical::equals(const dependency_ptr& other) const
{
    const DependencyLogical* b = dynamic_cast<const DependencyLogical*>(other.get());
    if (!b || b->name != name || b->relation != relation)
        return false;
    if (!version && !b->version)
        return true;
    if (!version || !b->version)
        return false;
    return *version == *b->version;
}

dependency_ptr DependencyLogical::clone() const
{
    return dependency_ptr(new DependencyLogical(*this));
}

void DependencyLogical::print(std::ostream& out) const
{
    out << name;
    if (!version)
        return;
    static const char* const texts[] = {nullptr, " = ", " < ", " <= ", " >= ", " > "};
    if (relation < REL_EQ || relation > REL_GT)
        throw internalError("DependencyLogical.cpp", 288);
    out << texts[relation] << version->toString();
}

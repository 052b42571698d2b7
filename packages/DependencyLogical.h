#ifndef PACKAGES_DEPENDENCYLOGICAL_H
#define PACKAGES_DEPENDENCYLOGICAL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/StringPool.h"
#include "packages/Dependency.h"

class Version;

// A capability name with an optional relation and version, in the text
// form rpm writes: "name" or "name <relation> version".
class DependencyLogical : public Dependency {
public:
    static const Kind KIND = KIND_LOGICAL;

    enum relation_t { REL_NONE = 0, REL_EQ = 1, REL_LT = 2, REL_LE = 3, REL_GE = 4, REL_GT = 5 };

    // A relation_t. First, to fill the byte the base leaves free behind its
    // kind tag.
    uint8_t relation : 3;

    // Interned.
    const char* name() const { return StringPool::textOf(nameRef); }
    // Null without a relation. Shared by all dependencies of the same
    // version text, copies included, and kept until the process ends.
    const Version* version() const;

    DependencyLogical(const std::string& text, Package* owner = nullptr);
    // The same for the length bytes at text, which hold no NUL; with the
    // text's StringPool::hash where it is taken already.
    DependencyLogical(const char* text, size_t length, Package* owner, const uint32_t* textHash = nullptr);
    // The same for a text seldom seen twice (a package's provide of itself),
    // which would only push others out of the table of recent texts.
    enum Once { ONCE };
    DependencyLogical(const char* text, size_t length, Package* owner, const uint32_t* textHash, Once);
    ~DependencyLogical();

    using Dependency::matches;
    using Dependency::sameName;

    std::string getName() const;
    bool matches(const Dependency* other) const;
    uint32_t hash() const;
    bool sameName(const Dependency* other) const;
    bool equals(const dependency_ptr& other) const;
    dependency_ptr clone() const;
    void print(std::ostream& out) const;
    Version* makeVersion(const std::string& text) const;

    void parse(const char* text, size_t length);

    // "name = version" (a package's provide of itself), where version is
    // versionText parsed already: a version made for it is a copy. With
    // versionText's StringPool::hash, taken already.
    DependencyLogical(const char* name, size_t nameLength, const char* versionText, size_t versionLength,
                      uint32_t versionHash, const Version& version, Package* owner);

    // Room in the tables of names and versions for this many more, made at
    // once for a large list.
    static void reserveTables(size_t names, size_t versions);
    // Asks for the entry of recent texts that a text of this
    // StringPool::hash is parsed through.
    static void prefetchRecent(uint32_t textHash);

    // Made from the same text: the same name, relation and version text.
    bool sameText(const DependencyLogical& other) const
    {
        return nameRef == other.nameRef && relation == other.relation && versionRef == other.versionRef;
    }

private:
    DependencyLogical(const DependencyLogical& from);
    void construct(const char* text, size_t length, const Package* given, bool mayHoldNul,
                   const uint32_t* textHash = nullptr, bool useRecent = true);
    void parse(const char* text, size_t length, bool mayHoldNul, const uint32_t* textHash = nullptr,
               bool useRecent = true);

    // Four bytes each, so that the object fills a 24-byte pool block, 32
    // with a resolver list.
    uint32_t nameRef;
    uint32_t versionRef; // 0 for none
};

inline DependencyLogical* Dependency::asLogical()
{
    return kind() == KIND_LOGICAL ? static_cast<DependencyLogical*>(this) : nullptr;
}

inline const DependencyLogical* Dependency::asLogical() const
{
    return kind() == KIND_LOGICAL ? static_cast<const DependencyLogical*>(this) : nullptr;
}

#endif

#ifndef PACKAGES_DEPENDENCYLOGICAL_H
#define PACKAGES_DEPENDENCYLOGICAL_H

#include <cstddef>
#include <string>

#include "packages/Dependency.h"

class Version;

// A capability name with an optional relation and version, in the text
// form rpm writes: "name" or "name <relation> version".
class DependencyLogical : public Dependency {
public:
    enum relation_t { REL_NONE = 0, REL_EQ = 1, REL_LT = 2, REL_LE = 3, REL_GE = 4, REL_GT = 5 };

    int8_t relation; // a relation_t; first, to share the base's last word

private:
    bool ownsVersion;

public:
    // Null without a relation. Versions read from dependency texts are
    // shared by all dependencies of the same version text and live until the
    // process ends: never change one. A copy owns its own.
    Version* version;
    const char* name; // interned

    DependencyLogical(const std::string& text, Package* owner = nullptr);
    // The same for the length bytes at text, which hold no NUL.
    DependencyLogical(const char* text, size_t length, Package* owner);
    ~DependencyLogical() override;

    using Dependency::matches;
    using Dependency::sameName;

    std::string getName() const override;
    bool matches(const Dependency* other) const override;
    uint32_t hash() const override;
    bool sameName(const Dependency* other) const override;
    bool equals(const dependency_ptr& other) const override;
    dependency_ptr clone() const override;
    void print(std::ostream& out) const override;
    virtual Version* makeVersion(const std::string& text) const;

    void parse(const char* text, size_t length);

private:
    DependencyLogical(const DependencyLogical& from);
    void construct(const char* text, size_t length, const Package* given, bool mayHoldNul);
    void parse(const char* text, size_t length, bool mayHoldNul);
    void setVersion(Version* made, bool owned);
};

#endif

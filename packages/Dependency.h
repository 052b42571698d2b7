#ifndef PACKAGES_DEPENDENCY_H
#define PACKAGES_DEPENDENCY_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class Package;
class Dependency;

typedef std::shared_ptr<Dependency> dependency_ptr;

// One entry of a package's requires, provides, conflicts or obsoletes list.
class Dependency {
public:
    // The provides of other packages found to satisfy this dependency.
    std::vector<std::weak_ptr<Dependency> > resolvers;
    // The package whose list holds this dependency; never null.
    Package* owner;

    explicit Dependency(Package* owner);
    virtual ~Dependency();
    Dependency(const Dependency&) = delete;
    Dependency& operator=(const Dependency&) = delete;

    virtual std::string getName() const = 0;
    virtual bool matches(const dependency_ptr& other) const;
    virtual bool matches(const Dependency* other) const = 0;
    virtual uint32_t hash() const = 0;
    virtual bool sameName(const dependency_ptr& other) const;
    virtual bool sameName(const Dependency* other) const = 0;
    virtual bool equals(const dependency_ptr& other) const = 0;
    virtual dependency_ptr clone() const = 0;
    virtual void print(std::ostream& out) const = 0;

    // Empty past the end of the list or when the target is gone.
    dependency_ptr getResolver(size_t index) const;
    void addResolver(const dependency_ptr& resolver);
    // The package's provides in order, then its self-provide.
    bool isSatisfiedBy(const Package* package) const;

    // The owner of dependencies made without one: a type 'd' package
    // that lives until the process ends.
    static Package* placeholderOwner();
};

std::ostream& operator<<(std::ostream& out, const Dependency& dependency);

// Requirements on rpm's own features ("rpmlib(...)"), which no package provides.
bool isRpmlibName(const char* text);
bool isIgnoredDependencyText(const std::string& printed);

#endif

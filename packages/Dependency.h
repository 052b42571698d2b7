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

// The provides found to satisfy one dependency, used as a vector of them.
// One pointer wide while empty, which most dependencies of a large package
// list stay; the entries come from the object pool.
class ResolverList {
public:
    typedef std::weak_ptr<Dependency> value_type;
    typedef value_type* iterator;
    typedef const value_type* const_iterator;

    ResolverList() noexcept : block(nullptr) {}
    ~ResolverList();
    ResolverList(const ResolverList&) = delete;
    ResolverList& operator=(const ResolverList&) = delete;

    std::size_t size() const { return block ? block->size : 0; }
    bool empty() const { return size() == 0; }
    value_type& operator[](std::size_t index) { return items()[index]; }
    const value_type& operator[](std::size_t index) const { return items()[index]; }
    iterator begin() { return items(); }
    iterator end() { return items() + size(); }
    const_iterator begin() const { return items(); }
    const_iterator end() const { return items() + size(); }

    void push_back(const value_type& resolver);
    void reserve(std::size_t count);
    // Keeps the room, as a vector does.
    void clear() noexcept;

private:
    // The entries follow the block.
    struct alignas(16) Block {
        uint32_t size;
        uint32_t capacity;
    };
    value_type* items() const
    {
        return block ? reinterpret_cast<value_type*>(block + 1) : nullptr;
    }
    static std::size_t bytesFor(std::size_t capacity) { return sizeof(Block) + capacity * sizeof(value_type); }

    Block* block;
};

// One entry of a package's requires, provides, conflicts or obsoletes list.
class Dependency {
public:
    // The provides of other packages found to satisfy this dependency.
    ResolverList resolvers;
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

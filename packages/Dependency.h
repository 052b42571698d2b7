#ifndef PACKAGES_DEPENDENCY_H
#define PACKAGES_DEPENDENCY_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "packages/InlineWord.h"

class Package;
class Dependency;
class DependencyFile;
class DependencyLogical;

// Shared ownership of a dependency. The counts live in the dependency itself,
// so that a reference is one pointer wide: the lists of a large repository
// hold hundreds of thousands of them.
template <typename T>
class DependencyPtr {
public:
    typedef T element_type;

    DependencyPtr() noexcept : target(nullptr) {}
    DependencyPtr(std::nullptr_t) noexcept : target(nullptr) {}
    // Takes a dependency made with new, or one already shared.
    explicit DependencyPtr(T* made) noexcept : target(made) { retain(); }
    DependencyPtr(const DependencyPtr& other) noexcept : target(other.target) { retain(); }
    DependencyPtr(DependencyPtr&& other) noexcept : target(other.target) { other.target = nullptr; }
    template <typename U, typename = typename std::enable_if<std::is_convertible<U*, T*>::value>::type>
    DependencyPtr(const DependencyPtr<U>& other) noexcept : target(other.get())
    {
        retain();
    }
    template <typename U, typename = typename std::enable_if<std::is_convertible<U*, T*>::value>::type>
    DependencyPtr(DependencyPtr<U>&& other) noexcept : target(other.target)
    {
        other.target = nullptr;
    }
    ~DependencyPtr() { release(); }

    DependencyPtr& operator=(DependencyPtr other) noexcept
    {
        swap(other);
        return *this;
    }
    DependencyPtr& operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }

    T* get() const noexcept { return target; }
    T& operator*() const noexcept { return *target; }
    T* operator->() const noexcept { return target; }
    explicit operator bool() const noexcept { return target != nullptr; }
    void reset() noexcept
    {
        release();
        target = nullptr;
    }
    void swap(DependencyPtr& other) noexcept { std::swap(target, other.target); }
    long use_count() const noexcept;

private:
    template <typename>
    friend class DependencyPtr;
    friend class DependencyWeakPtr;
    struct Counted {};
    // For a reference already counted.
    DependencyPtr(T* counted, Counted) noexcept : target(counted) {}

    void retain() const noexcept;
    void release() noexcept;

    T* target;
};

typedef DependencyPtr<Dependency> dependency_ptr;

template <typename T, typename U>
bool operator==(const DependencyPtr<T>& a, const DependencyPtr<U>& b) noexcept
{
    return a.get() == b.get();
}
template <typename T, typename U>
bool operator!=(const DependencyPtr<T>& a, const DependencyPtr<U>& b) noexcept
{
    return a.get() != b.get();
}
template <typename T>
bool operator==(const DependencyPtr<T>& a, std::nullptr_t) noexcept
{
    return !a;
}
template <typename T>
bool operator==(std::nullptr_t, const DependencyPtr<T>& a) noexcept
{
    return !a;
}
template <typename T>
bool operator!=(const DependencyPtr<T>& a, std::nullptr_t) noexcept
{
    return static_cast<bool>(a);
}
template <typename T>
bool operator!=(std::nullptr_t, const DependencyPtr<T>& a) noexcept
{
    return static_cast<bool>(a);
}
template <typename T, typename U>
bool operator<(const DependencyPtr<T>& a, const DependencyPtr<U>& b) noexcept
{
    return std::less<const Dependency*>()(a.get(), b.get());
}

// A dependency with a list of resolvers, shared from the start: a
// requirement, which the repository resolves against provides.
template <typename T, typename... Args>
DependencyPtr<T> newDependency(Args&&... args);
// One without the list, which reads as empty: the provides, conflicts and
// obsoletes of large package lists, which nothing resolves.
template <typename T, typename... Args>
DependencyPtr<T> newBareDependency(Args&&... args);
// Either, as asked.
template <typename T, typename... Args>
DependencyPtr<T> newDependencyOf(bool withResolvers, Args&&... args);

// A reference that does not keep the dependency: lock() gives it while
// someone else does.
class DependencyWeakPtr {
public:
    DependencyWeakPtr() noexcept : target(nullptr) {}
    template <typename T, typename = typename std::enable_if<std::is_convertible<T*, Dependency*>::value>::type>
    DependencyWeakPtr(const DependencyPtr<T>& from) noexcept;
    DependencyWeakPtr(const DependencyWeakPtr& other) noexcept;
    DependencyWeakPtr(DependencyWeakPtr&& other) noexcept : target(other.target) { other.target = nullptr; }
    ~DependencyWeakPtr() { reset(); }
    DependencyWeakPtr& operator=(DependencyWeakPtr other) noexcept
    {
        std::swap(target, other.target);
        return *this;
    }

    dependency_ptr lock() const noexcept;
    bool expired() const noexcept;
    void reset() noexcept;

private:
    Dependency* target;
};

// The provides found to satisfy one dependency, used as a vector of them.
// One pointer wide: most dependencies of a large package list have no
// resolver or exactly one, which is kept in the list itself; more entries
// move to a block from the object pool.
class ResolverList : private InlineWord<DependencyWeakPtr> {
public:
    typedef DependencyWeakPtr value_type;
    typedef value_type* iterator;
    typedef const value_type* const_iterator;

    ResolverList() noexcept {}
    ~ResolverList() { release(); }
    ResolverList(const ResolverList&) = delete;
    ResolverList& operator=(const ResolverList&) = delete;

    std::size_t size() const
    {
        const uintptr_t w = word();
        return w & BLOCK_TAG ? blockOf(w)->size : w != 0;
    }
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
    // Gives the room back as well.
    void release() noexcept;

private:
    // The entries follow the block. Eight bytes: with two entries, the
    // fewest a block holds, it fills three 8-byte grains of the pool.
    struct alignas(8) Block {
        uint32_t size;
        uint32_t capacity;
    };
    static Block* blockOf(uintptr_t w) noexcept { return reinterpret_cast<Block*>(w & ~BLOCK_TAG); }
    value_type* items() const noexcept
    {
        const uintptr_t w = word();
        return w & BLOCK_TAG ? reinterpret_cast<value_type*>(blockOf(w) + 1) : inlineEntry();
    }
    std::size_t capacity() const noexcept
    {
        const uintptr_t w = word();
        return w & BLOCK_TAG ? blockOf(w)->capacity : 1;
    }
    static std::size_t bytesFor(std::size_t capacity) { return sizeof(Block) + capacity * sizeof(value_type); }
};

// One entry of a package's requires, provides, conflicts or obsoletes list.
// There are two kinds, DependencyLogical and DependencyFile; the calls that
// differ by kind switch on a tag instead of a table, which would cost every
// dependency a pointer. Neither kind is to be derived from: a dependency is
// destroyed as its kind.
class Dependency {
public:
    enum Kind : uint8_t { KIND_LOGICAL, KIND_FILE };

    // The package whose list holds this dependency; never null.
    Package* owner;

    Dependency(const Dependency&) = delete;
    Dependency& operator=(const Dependency&) = delete;

    // From the object pool, beside the packages that own them, through
    // newDependency or newBareDependency: the memory of one holds its resolver
    // list in front of it.
    static void* operator new(size_t size) = delete;
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}

    // Makes a T at memory of the pool, with the resolver list or without;
    // construct(void* where) returns the T made there.
    template <typename T, typename Construct>
    static DependencyPtr<T> makeInPool(bool withResolvers, Construct&& construct);

    Kind kind() const { return static_cast<Kind>(kindTag); }

    // The provides of other packages found to satisfy this dependency;
    // always empty for one made without the list.
    const ResolverList& resolvers() const { return listed ? *listAhead() : noResolvers(); }
    // The same to change; refused (internalError) for one without the list.
    ResolverList& resolversToFill();
    // Null for the other kind; defined beside each kind.
    DependencyLogical* asLogical();
    const DependencyLogical* asLogical() const;
    DependencyFile* asFile();
    const DependencyFile* asFile() const;

    std::string getName() const;
    bool matches(const dependency_ptr& other) const;
    bool matches(const Dependency* other) const;
    uint32_t hash() const;
    bool sameName(const dependency_ptr& other) const;
    bool sameName(const Dependency* other) const;
    bool equals(const dependency_ptr& other) const;
    dependency_ptr clone() const;
    void print(std::ostream& out) const;

    // Empty past the end of the list or when the target is gone.
    dependency_ptr getResolver(size_t index) const;
    void addResolver(const dependency_ptr& resolver);
    // The package's provides in order, then its self-provide.
    bool isSatisfiedBy(const Package* package) const;

    // The owner of dependencies made without one: a type 'd' package
    // that lives until the process ends.
    static Package* placeholderOwner();

protected:
    Dependency(Package* owner, Kind kind);
    ~Dependency() = default;

private:
    template <typename>
    friend class DependencyPtr;
    friend class DependencyWeakPtr;

    // The weak count stays at its highest value once reached, and the
    // dependency's memory is then kept until the process ends.
    static const uint16_t WEAK_STUCK = UINT16_MAX;

    void retainStrong() const noexcept { strongCount.fetch_add(1, std::memory_order_relaxed); }
    void releaseStrong() const noexcept;
    bool retainIfAlive() const noexcept;
    void retainWeak() const noexcept;
    void releaseWeak() const noexcept;
    // Runs the destructor of the kind and gives its memory back.
    void destroy() const noexcept;

    // Logical dependencies go back to the pool; files stay in theirs.
    static void* takeRoom(Kind kind, bool withResolvers);
    static void giveRoom(void* room, Kind kind, bool withResolvers) noexcept;
    ResolverList* listAhead() const noexcept
    {
        return reinterpret_cast<ResolverList*>(reinterpret_cast<char*>(const_cast<Dependency*>(this)) -
                                               sizeof(ResolverList));
    }
    static const ResolverList& noResolvers() noexcept;

    mutable std::atomic<uint32_t> strongCount;
    // The weak references and one for all strong ones together: a
    // dependency's memory lasts until no weak reference can look at it.
    mutable std::atomic<uint16_t> weakCount;
    const uint8_t kindTag : 1;
    // Whether a resolver list stands in front of the dependency; never for
    // one that lives outside the pool (a probe, a test's frame).
    uint8_t listed : 1;
    // The byte after the tag is free for the kinds' flags.
};

template <typename T, typename Construct>
DependencyPtr<T> Dependency::makeInPool(bool withResolvers, Construct&& construct)
{
    void* room = takeRoom(T::KIND, withResolvers);
    T* made;
    try {
        made = construct(room);
    } catch (...) {
        giveRoom(room, T::KIND, withResolvers);
        throw;
    }
    made->Dependency::listed = withResolvers;
    return DependencyPtr<T>(made);
}

template <typename T, typename... Args>
DependencyPtr<T> newDependencyOf(bool withResolvers, Args&&... args)
{
    return Dependency::makeInPool<T>(withResolvers,
                                     [&](void* where) { return ::new (where) T(std::forward<Args>(args)...); });
}

template <typename T, typename... Args>
DependencyPtr<T> newDependency(Args&&... args)
{
    return newDependencyOf<T>(true, std::forward<Args>(args)...);
}

template <typename T, typename... Args>
DependencyPtr<T> newBareDependency(Args&&... args)
{
    return newDependencyOf<T>(false, std::forward<Args>(args)...);
}

template <typename T>
void DependencyPtr<T>::retain() const noexcept
{
    if (target)
        static_cast<const Dependency*>(target)->retainStrong();
}

template <typename T>
void DependencyPtr<T>::release() noexcept
{
    if (target)
        static_cast<const Dependency*>(target)->releaseStrong();
}

template <typename T>
long DependencyPtr<T>::use_count() const noexcept
{
    return target ? static_cast<long>(static_cast<const Dependency*>(target)->strongCount.load(std::memory_order_relaxed))
                  : 0;
}

template <typename T, typename>
DependencyWeakPtr::DependencyWeakPtr(const DependencyPtr<T>& from) noexcept : target(from.get())
{
    if (target)
        target->retainWeak();
}

namespace std {
template <typename T>
struct hash<DependencyPtr<T> > {
    size_t operator()(const DependencyPtr<T>& p) const noexcept { return hash<const Dependency*>()(p.get()); }
};
} // namespace std

std::ostream& operator<<(std::ostream& out, const Dependency& dependency);

// The dependency in its printed form, which makeDependency reads back.
std::string dependencyToString(const dependency_ptr& dependency);

// Requirements on rpm's own features ("rpmlib(...)"), which no package provides.
bool isRpmlibName(const char* text);
bool isIgnoredDependencyText(const std::string& printed);

#endif

/*
 * Keeps dependencies alive by reference counts, stores the weak references to their resolvers in a
 * one-word list, and sends calls that differ by kind to DependencyLogical or DependencyFile.
 * takeRoom lays out the memory, with a ResolverList directly in front of the dependency if asked,
 * and giveRoom has to undo exactly that layout. Strong references share a single weak count, so
 * the memory outlasts the last of them while weak ones remain. Resolver lists hold weak references
 * only, so a reader has to lock an entry before using it.
 */
#include "packages/Dependency.h"

#include <cstring>
#include <new>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "common/checked_pointer.h"
#include "common/error.h"
#include "packages/DependencyFile.h"
#include "packages/DependencyLogical.h"
#include "packages/ObjectPool.h"
#include "packages/Package.h"

// Dependencies come from the pool or the heap, or live in a test's frame:
// all aligned so that the tag bit of a block stays clear in an entry.
static_assert(alignof(Dependency) >= 2, "an entry held in a resolver list would look like a block");

// The word is zero for an empty list, an untagged reference for one entry, or a tagged block
// address. Capacity grows 1, 2, 4, 8 as entries are added, and growing moves the entries, so
// pointers and iterators into the list do not survive it.
void ResolverList::push_back(const value_type& resolver)
{
    uintptr_t w = word();
    if (w == 0) {
        new (storage) value_type(resolver);
        if (word() != 0)
            return;
        // An empty reference cannot stand for itself: it needs a block.
        inlineEntry()->~value_type();
        setWord(0);
        // Two exceeds the inline capacity of 1, so this makes a block with size 0; the code then
        // falls through to the append at the end.
        reserve(2);
    }
    if (size() == capacity()) {
        // The entry may be one of ours, which growing moves.
        value_type kept(resolver);
        reserve(2 * capacity());
        Block* block = blockOf(word());
        new (items() + block->size) value_type(std::move(kept));
        ++block->size;
        return;
    }
    Block* block = blockOf(word());
    new (items() + block->size) value_type(resolver);
    ++block->size;
}

void ResolverList::release() noexcept
{
    // Entries go first, while the block can still be read; afterwards the word is either zero or a
    // block of size 0.
    clear();
    const uintptr_t w = word();
    if (w & BLOCK_TAG)
        ObjectPool::give(blockOf(w), bytesFor(blockOf(w)->capacity));
    setWord(0);
}

void ResolverList::reserve(std::size_t count)
{
    if (count <= capacity())
        return;
    // A block keeps its capacity in 32 bits, so a larger count would be cut short.
    if (count > UINT32_MAX)
        throw std::length_error("ResolverList::reserve");
    static_assert(alignof(Block) <= ObjectPool::ALIGNMENT && alignof(value_type) <= ObjectPool::ALIGNMENT,
                  "a block must fit the pool's alignment");
    // Room is taken before any entry moves, so a failure here leaves the list as it was.
    Block* grown = static_cast<Block*>(ObjectPool::take(bytesFor(count)));
    grown->size = 0;
    grown->capacity = static_cast<uint32_t>(count);
    value_type* to = reinterpret_cast<value_type*>(grown + 1);
    const uintptr_t w = word();
    value_type* from = items();
    const std::size_t n = size();
    for (std::size_t i = 0; i < n; ++i) {
        new (to + i) value_type(std::move(from[i]));
        from[i].~value_type();
    }
    grown->size = static_cast<uint32_t>(n);
    // The old block goes back with the byte count it was taken with, computed from its own
    // capacity: with 8-byte pointers, capacity 2 gives 8 + 2 * 8 = 24.
    if (w & BLOCK_TAG)
        ObjectPool::give(blockOf(w), bytesFor(blockOf(w)->capacity));
    setBlock(grown);
}

void ResolverList::clear() noexcept
{
    const uintptr_t w = word();
    if (w == 0)
        return;
    if (!(w & BLOCK_TAG)) {
        // One inline entry has no block to keep, so the list returns to the zero word.
        inlineEntry()->~value_type();
        setWord(0);
        return;
    }
    Block* block = blockOf(w);
    value_type* entries = items();
    for (uint32_t i = 0; i < block->size; ++i)
        entries[i].~value_type();
    block->size = 0;
}

// The copied reference already holds the memory, so counting another works even after the last
// strong reference has gone.
DependencyWeakPtr::DependencyWeakPtr(const DependencyWeakPtr& other) noexcept : target(other.target)
{
    if (target)
        target->retainWeak();
}

dependency_ptr DependencyWeakPtr::lock() const noexcept
{
    // retainIfAlive has already added the strong count; the Counted constructor takes it over
    // without adding a second.
    if (target && target->retainIfAlive())
        return dependency_ptr(target, dependency_ptr::Counted());
    return dependency_ptr();
}

bool DependencyWeakPtr::expired() const noexcept
{
    // A false result may be outdated at once if another thread drops the last strong reference;
    // lock() is the way to use the target.
    return !target || target->strongCount.load(std::memory_order_acquire) == 0;
}

void DependencyWeakPtr::reset() noexcept
{
    if (target)
        target->releaseWeak();
    target = nullptr;
}

// The strong count starts at 0 because the first DependencyPtr adds its own. The weak count starts
// at 1, the share held by all strong references together.
Dependency::Dependency(Package* owner_, Kind kind)
    : owner(owner_ ? owner_ : placeholderOwner()), strongCount(0), weakCount(1), kindTag(kind), listed(0)
{
}

void Dependency::destroy() const noexcept
{
    Dependency* self = const_cast<Dependency*>(this);
    // Kind and list flag are read before the destructor ends the object's life, since giveRoom
    // needs both.
    const Kind kind = this->kind();
    const bool withResolvers = listed;
    if (kind == KIND_LOGICAL)
        static_cast<DependencyLogical*>(self)->~DependencyLogical();
    else
        static_cast<DependencyFile*>(self)->~DependencyFile();
    giveRoom(self, kind, withResolvers);
}

// The dependency starts sizeof(ResolverList) bytes into its block, so that size must be a multiple
// of the alignment.
static_assert(alignof(DependencyLogical) <= ObjectPool::ALIGNMENT && alignof(DependencyFile) <= ObjectPool::ALIGNMENT &&
                  alignof(ResolverList) <= ObjectPool::ALIGNMENT && sizeof(ResolverList) % ObjectPool::ALIGNMENT == 0,
              "pooled dependencies must fit the pool's alignment");
// The provides of a distribution's list are most of its dependencies.
static_assert(sizeof(void*) != 8 || sizeof(DependencyLogical) <= 24, "DependencyLogical grew");

void* Dependency::takeRoom(Kind kind, bool withResolvers)
{
    if (!withResolvers)
        return kind == KIND_LOGICAL ? ObjectPool::take(sizeof(DependencyLogical))
                                    : DependencyFile::operator new(sizeof(DependencyFile));
    char* block = static_cast<char*>(kind == KIND_LOGICAL
                                         ? ObjectPool::take(sizeof(ResolverList) + sizeof(DependencyLogical))
                                         : DependencyFile::takeListed());
    new (block) ResolverList();
    return block + sizeof(ResolverList);
}

// The flag is passed in because makeInPool also calls this when a constructor throws, before
// listed is set. A file's slot is not reused; only its list is destroyed.
void Dependency::giveRoom(void* room, Kind kind, bool withResolvers) noexcept
{
    char* block = static_cast<char*>(room);
    if (withResolvers) {
        block -= sizeof(ResolverList);
        reinterpret_cast<ResolverList*>(block)->~ResolverList();
    }
    if (kind == KIND_LOGICAL)
        ObjectPool::give(block, (withResolvers ? sizeof(ResolverList) : 0) + sizeof(DependencyLogical));
}

const ResolverList& Dependency::noResolvers() noexcept
{
    static const ResolverList none;
    return none;
}

ResolverList& Dependency::resolversToFill()
{
    // Without the list, the bytes in front belong to something else.
    if (!listed)
        throw INTERNAL_ERROR();
    return *listAhead();
}

// The strong side's weak count is given up last, so the dependency survives emptying its own list.
// One that resolves itself has weak count 2: release() lowers it to 1, and releaseWeak() then
// destroys it.
void Dependency::releaseStrong() const noexcept
{
    if (strongCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    Dependency* self = const_cast<Dependency*>(this);
    // Nobody can make a new weak reference now: with none left the
    // dependency goes at once.
    if (weakCount.load(std::memory_order_acquire) == 1) {
        destroy();
        return;
    }
    // What a gone dependency points at must not wait for its weak
    // references: two dependencies resolving each other would keep both.
    if (listed)
        self->listAhead()->release();
    releaseWeak();
}

bool Dependency::retainIfAlive() const noexcept
{
    // A plain increment could raise 0 to 1 after destruction has begun, so the exchange succeeds
    // only from a nonzero count; a failed one reloads count.
    uint32_t count = strongCount.load(std::memory_order_relaxed);
    while (count != 0)
        if (strongCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel,
                                              std::memory_order_relaxed))
            return true;
    return false;
}

void Dependency::retainWeak() const noexcept
{
    // The count stops at 65535, since one more would wrap to 0 and free memory still in use.
    uint16_t count = weakCount.load(std::memory_order_relaxed);
    while (count != WEAK_STUCK)
        if (weakCount.compare_exchange_weak(count, static_cast<uint16_t>(count + 1),
                                            std::memory_order_relaxed))
            return;
}

void Dependency::releaseWeak() const noexcept
{
    uint16_t count = weakCount.load(std::memory_order_relaxed);
    // A stuck count no longer tells how many references exist, so it is not lowered either.
    while (count != WEAK_STUCK) {
        if (weakCount.compare_exchange_weak(count, static_cast<uint16_t>(count - 1),
                                            std::memory_order_acq_rel, std::memory_order_relaxed)) {
            if (count == 1)
                destroy();
            return;
        }
    }
}

// The calls that differ by kind.
namespace {

// The cast is unchecked: callers test kindTag first.
const DependencyLogical& logical(const Dependency& d)
{
    return static_cast<const DependencyLogical&>(d);
}

const DependencyFile& file(const Dependency& d)
{
    return static_cast<const DependencyFile&>(d);
}

} // namespace

// These calls are not virtual. Each kind must declare its own method of the same name, or the call
// would find this one again and recurse without end.
std::string Dependency::getName() const
{
    return kindTag == KIND_LOGICAL ? logical(*this).getName() : file(*this).getName();
}

bool Dependency::matches(const dependency_ptr& other) const
{
    return matches(other.get());
}

bool Dependency::matches(const Dependency* other) const
{
    return kindTag == KIND_LOGICAL ? logical(*this).matches(other) : file(*this).matches(other);
}

uint32_t Dependency::hash() const
{
    return kindTag == KIND_LOGICAL ? logical(*this).hash() : file(*this).hash();
}

bool Dependency::sameName(const dependency_ptr& other) const
{
    return sameName(other.get());
}

bool Dependency::sameName(const Dependency* other) const
{
    return kindTag == KIND_LOGICAL ? logical(*this).sameName(other) : file(*this).sameName(other);
}

bool Dependency::equals(const dependency_ptr& other) const
{
    return kindTag == KIND_LOGICAL ? logical(*this).equals(other) : file(*this).equals(other);
}

// A file's clone gets an empty resolver list of its own, even if the source was made without one.
dependency_ptr Dependency::clone() const
{
    return kindTag == KIND_LOGICAL ? logical(*this).clone() : file(*this).clone();
}

void Dependency::print(std::ostream& out) const
{
    if (kindTag == KIND_LOGICAL)
        logical(*this).print(out);
    else
        file(*this).print(out);
}

dependency_ptr Dependency::getResolver(size_t index) const
{
    const ResolverList& list = resolvers();
    if (index >= list.size())
        return dependency_ptr();
    return list[index].lock();
}

// Duplicates are kept, and a null resolver takes an entry too, which getResolver returns as null.
void Dependency::addResolver(const dependency_ptr& resolver)
{
    resolversToFill().push_back(resolver);
}

bool Dependency::isSatisfiedBy(const Package* package) const
{
    for (const dependency_ptr& provide : package->provides)
        if (matches(provide.get()))
            return true;
    return matches(package->getSelfProvide().get());
}

Package* Dependency::placeholderOwner()
{
    // Never destroyed: dependencies anywhere may point at it until exit.
    static Package* const placeholder = [] {
        // The type is set before the static is initialized, so no caller sees the package half
        // made.
        Package* p = new Package("dummy_masterpackage_for_dependency", "1.2.3");
        p->setType(Package::DUMMY);
        return p;
    }();
    return placeholder;
}

std::ostream& operator<<(std::ostream& out, const Dependency& dependency)
{
    dependency.print(out);
    return out;
}

std::string dependencyToString(const dependency_ptr& dependency)
{
    std::ostringstream out;
    checked_pointer<const Dependency>(dependency.get())->print(out);
    return out.str();
}

bool isRpmlibName(const char* text)
{
    // The prefix has 7 characters; shorter text such as "rpmlib" ends early and does not match.
    return text && std::strncmp(text, "rpmlib(", 7) == 0;
}

bool isIgnoredDependencyText(const std::string& printed)
{
    return printed.compare(0, 7, "rpmlib(") == 0;
}

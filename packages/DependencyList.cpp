/*
 * Manages the storage behind a vector of dependencies: copying, growing, erasing and giving back
 * room. The list's one word tells its state: 0 for empty, a non-null entry held in place, or a
 * tagged pointer to a pool block that carries count and capacity. A null entry would look like the
 * empty word, so the copy constructor and emplace_back put a lone one in a block. Growth runs
 * through allocate, then settle, which moves the entries over. Entries must be destroyed before
 * deallocate, which gives back only the memory.
 */
#include "packages/DependencyList.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "packages/ObjectPool.h"

namespace {

// The pool hands out blocks in steps of this size; room up to the next
// step costs nothing.
const std::size_t POOL_STEP = ObjectPool::ALIGNMENT;

} // namespace

DependencyList::DependencyList(const DependencyList& other)
{
    setWord(0);
    if (other.empty())
        return;
    if (other.size() == 1 && other.front()) {
        new (storage) value_type(other.front());
        return;
    }
    Block* made = allocate(other.size());
    value_type* to = entries(made);
    for (const value_type& entry : other)
        new (to++) value_type(entry);
    made->size = static_cast<uint32_t>(other.size());
    setBlock(made);
}

DependencyList::~DependencyList()
{
    clear();
    deallocate(block());
}

DependencyList& DependencyList::operator=(const DependencyList& other)
{
    if (&other == this)
        return *this;
    if (other.size() > capacity()) {
        // The copy is complete before the swap, so a failed allocation leaves this list as it was;
        // the old entries go with the copy.
        DependencyList copy(other);
        swap(copy);
        return *this;
    }
    // The room suffices: nothing below can throw.
    const size_type common = std::min(size(), other.size());
    std::copy(other.begin(), other.begin() + common, begin());
    erase(begin() + common, end());
    insert(end(), other.begin() + common, other.end());
    return *this;
}

DependencyList& DependencyList::operator=(DependencyList&& other) noexcept
{
    if (&other != this) {
        clear();
        deallocate(block());
        // Taking over the word moves ownership whole, and zeroing the other's keeps its destructor
        // from releasing the same entries.
        setWord(other.word());
        other.setWord(0);
    }
    return *this;
}

DependencyList::size_type DependencyList::max_size() noexcept
{
    // Leaving out the header and one step keeps the rounding up in allocate() from overflowing.
    const size_type byBytes = (SIZE_MAX - sizeof(Block) - POOL_STEP) / sizeof(value_type);
    return std::min<size_type>(UINT32_MAX, byBytes);
}

DependencyList::reference DependencyList::at(size_type index)
{
    if (index >= size())
        throw std::out_of_range("DependencyList::at");
    return data()[index];
}

DependencyList::const_reference DependencyList::at(size_type index) const
{
    if (index >= size())
        throw std::out_of_range("DependencyList::at");
    return data()[index];
}

// The list must hold an entry, or the block's count would wrap below zero. An emptied block stays
// as room.
void DependencyList::pop_back() noexcept
{
    if (Block* b = block()) {
        data()[--b->size].~value_type();
        return;
    }
    inlineEntry()->~value_type();
    setWord(0);
}

DependencyList::iterator DependencyList::erase(const_iterator first, const_iterator last) noexcept
{
    value_type* from = begin() + (first - cbegin());
    if (first == last)
        return from;
    // Erasing entries 1 and 2 of five moves two down, leaves kept at index 3 and destroys the last
    // two slots; the count changes only afterwards, since end() depends on it.
    value_type* kept = std::move(begin() + (last - cbegin()), end(), from);
    for (value_type* gone = kept; gone != end(); ++gone)
        gone->~value_type();
    if (Block* b = block()) {
        b->size = static_cast<uint32_t>(kept - begin());
        return from;
    }
    // The single entry went.
    setWord(0);
    return nullptr;
}

void DependencyList::reserve(size_type count)
{
    // A single entry needs no room: it goes into the list's own word.
    if (count <= capacity() || (count == 1 && word() == 0))
        return;
    settle(allocate(count), size(), 0);
}

void DependencyList::clear() noexcept
{
    Block* b = block();
    if (!b) {
        if (word() != 0)
            inlineEntry()->~value_type();
        setWord(0);
        return;
    }
    value_type* entries = data();
    for (uint32_t i = 0; i < b->size; ++i)
        entries[i].~value_type();
    b->size = 0;
}

DependencyList::Block* DependencyList::allocate(size_type count)
{
    if (count > max_size())
        throw std::length_error("DependencyList");
    // With a step of 8, three 4-byte entries need 8 + 12 = 20 bytes, rounded up to 24, which gives
    // room for four.
    const size_type bytes = (sizeof(Block) + count * sizeof(value_type) + POOL_STEP - 1) / POOL_STEP * POOL_STEP;
    const size_type room = std::min(max_size(), (bytes - sizeof(Block)) / sizeof(value_type));
    // The size is worked out from the room, so that deallocate() can name the same size from the
    // capacity alone.
    Block* made = static_cast<Block*>(ObjectPool::take(sizeof(Block) + room * sizeof(value_type)));
    made->size = 0;
    made->capacity = static_cast<uint32_t>(room);
    return made;
}

void DependencyList::deallocate(Block* of) noexcept
{
    if (of)
        ObjectPool::give(of, sizeof(Block) + of->capacity * sizeof(value_type));
}

DependencyList::size_type DependencyList::grownCapacity(size_type added) const
{
    const size_type count = size();
    if (added > max_size() - count)
        throw std::length_error("DependencyList");
    // Doubling stops at max_size() instead of overflowing. A full list of four that adds one gets
    // max(5, 8) = 8.
    const size_type doubled = capacity() > max_size() / 2 ? max_size() : 2 * capacity();
    return std::max(count + added, doubled);
}

void DependencyList::settle(Block* grown, size_type gap, size_type gapSize) noexcept
{
    // Read before the moves: a single entry moved out of the list's own word leaves it looking
    // empty.
    const size_type count = size();
    value_type* from = data();
    value_type* to = entries(grown);
    // A moved entry holds nothing: the old ones go without a count touched.
    for (size_type i = 0; i < gap; ++i) {
        new (to + i) value_type(std::move(from[i]));
        from[i].~value_type();
    }
    // With four entries, gap 1 and gapSize 2, entries 1 to 3 land at 3 to 5 and the size becomes
    // 6. The caller has already filled the gap.
    for (size_type i = gap; i < count; ++i) {
        new (to + i + gapSize) value_type(std::move(from[i]));
        from[i].~value_type();
    }
    grown->size = static_cast<uint32_t>(count + gapSize);
    deallocate(block());
    setBlock(grown);
}

bool operator==(const DependencyList& a, const DependencyList& b) noexcept
{
    // The sizes are compared first because std::equal reads as many entries from b as a holds.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

#ifndef PACKAGES_DEPENDENCYLIST_H
#define PACKAGES_DEPENDENCYLIST_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

#include "packages/Dependency.h"
#include "packages/InlineWord.h"

// A package's requires, provides, conflicts or obsoletes, used as a vector
// of them. One pointer wide and null while empty: a repository keeps four
// lists for each of tens of thousands of packages. A single entry, the most
// common count, sits in the list's own word; more follow a small header in
// one block of the object pool. Unlike a vector's, iterators into a list of
// one entry do not survive a swap or a move of the list.
class DependencyList : private InlineWord<dependency_ptr> {
public:
    typedef dependency_ptr value_type;
    typedef std::size_t size_type;
    typedef std::ptrdiff_t difference_type;
    typedef value_type& reference;
    typedef const value_type& const_reference;
    typedef value_type* pointer;
    typedef const value_type* const_pointer;
    typedef value_type* iterator;
    typedef const value_type* const_iterator;

    DependencyList() noexcept {}
    DependencyList(const DependencyList& other);
    DependencyList(DependencyList&& other) noexcept
    {
        setWord(other.word());
        other.setWord(0);
    }
    ~DependencyList();
    DependencyList& operator=(const DependencyList& other);
    DependencyList& operator=(DependencyList&& other) noexcept;

    size_type size() const noexcept
    {
        const uintptr_t w = word();
        return w & BLOCK_TAG ? blockOf(w)->size : w != 0;
    }
    size_type capacity() const noexcept
    {
        const uintptr_t w = word();
        return w & BLOCK_TAG ? blockOf(w)->capacity : w != 0;
    }
    bool empty() const noexcept { return size() == 0; }
    // The header counts in 32 bits.
    static size_type max_size() noexcept;

    pointer data() noexcept { return items(); }
    const_pointer data() const noexcept { return items(); }
    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + size(); }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size(); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    reference operator[](size_type index) noexcept { return data()[index]; }
    const_reference operator[](size_type index) const noexcept { return data()[index]; }
    reference at(size_type index);
    const_reference at(size_type index) const;
    reference front() noexcept { return *begin(); }
    const_reference front() const noexcept { return *begin(); }
    reference back() noexcept { return end()[-1]; }
    const_reference back() const noexcept { return end()[-1]; }

    void push_back(const value_type& entry) { emplace_back(entry); }
    void push_back(value_type&& entry) { emplace_back(std::move(entry)); }
    template <typename... Args>
    reference emplace_back(Args&&... args);
    void pop_back() noexcept;
    iterator insert(const_iterator at, const value_type& entry) { return emplace(at, entry); }
    iterator insert(const_iterator at, value_type&& entry) { return emplace(at, std::move(entry)); }
    // The range must not lie in this list, as for a vector.
    template <typename ForwardIt>
    iterator insert(const_iterator at, ForwardIt first, ForwardIt last);
    template <typename... Args>
    iterator emplace(const_iterator at, Args&&... args);
    iterator erase(const_iterator at) noexcept { return erase(at, at + 1); }
    iterator erase(const_iterator first, const_iterator last) noexcept;
    // The range must not lie in this list, as for a vector.
    template <typename ForwardIt>
    void assign(ForwardIt first, ForwardIt last);

    void reserve(size_type count);
    // Keeps the room, as a vector does.
    void clear() noexcept;
    void swap(DependencyList& other) noexcept
    {
        const uintptr_t mine = word();
        setWord(other.word());
        other.setWord(mine);
    }

private:
    // Eight bytes: a block of two entries, the fewest one usually holds,
    // takes twenty-four.
    struct alignas(8) Block {
        uint32_t size;
        uint32_t capacity;
    };

    static Block* blockOf(uintptr_t w) noexcept { return w & BLOCK_TAG ? reinterpret_cast<Block*>(w & ~BLOCK_TAG) : nullptr; }
    Block* block() const noexcept { return blockOf(word()); }
    value_type* items() const noexcept
    {
        const uintptr_t w = word();
        return w & BLOCK_TAG ? entries(blockOf(w)) : w ? inlineEntry() : nullptr;
    }
    static value_type* entries(Block* of) noexcept
    {
        return of ? reinterpret_cast<value_type*>(of + 1) : nullptr;
    }
    // An empty list takes a non-null entry into its own word.
    bool placeAlone(value_type& made) noexcept
    {
        if (word() != 0 || !made)
            return false;
        new (storage) value_type(std::move(made));
        return true;
    }
    // Room for at least count entries, the block's grain filled up.
    static Block* allocate(size_type count);
    static void deallocate(Block* of) noexcept;
    // At least twice the room, as a vector grows; past max_size it throws.
    size_type grownCapacity(size_type added) const;
    // The entries move into grown, which then replaces the block; the
    // entries from gap on move up by gapSize, past the ones made there.
    void settle(Block* grown, size_type gap, size_type gapSize) noexcept;

};

bool operator==(const DependencyList& a, const DependencyList& b) noexcept;
inline bool operator!=(const DependencyList& a, const DependencyList& b) noexcept
{
    return !(a == b);
}
inline void swap(DependencyList& a, DependencyList& b) noexcept
{
    a.swap(b);
}

// Taking room from the pool is the only step that may throw: an entry is
// made before anything moves and the list stays as it was when that fails.
template <typename... Args>
DependencyList::reference DependencyList::emplace_back(Args&&... args)
{
    static_assert(std::is_nothrow_constructible<value_type, Args&&...>::value, "entries are made without throwing");
    const size_type count = size();
    if (count == 0 && word() == 0) {
        value_type made(std::forward<Args>(args)...);
        if (placeAlone(made))
            return *inlineEntry();
        Block* grown = allocate(1);
        new (entries(grown)) value_type(std::move(made));
        settle(grown, 0, 1);
        return *entries(grown);
    }
    if (count < capacity()) {
        value_type* slot = data() + count;
        new (slot) value_type(std::forward<Args>(args)...);
        ++block()->size;
        return *slot;
    }
    Block* grown = allocate(grownCapacity(1));
    // Made before the entries move: the argument may be one of them.
    value_type* slot = entries(grown) + count;
    new (slot) value_type(std::forward<Args>(args)...);
    settle(grown, count, 1);
    return *slot;
}

template <typename... Args>
DependencyList::iterator DependencyList::emplace(const_iterator at, Args&&... args)
{
    static_assert(std::is_nothrow_constructible<value_type, Args&&...>::value, "entries are made without throwing");
    const size_type index = static_cast<size_type>(at - begin());
    const size_type count = size();
    if (count == 0 && word() == 0)
        return &emplace_back(std::forward<Args>(args)...);
    if (count < capacity()) {
        value_type* first = data();
        new (first + count) value_type(std::forward<Args>(args)...);
        ++block()->size;
        std::rotate(first + index, first + count, first + count + 1);
        return first + index;
    }
    Block* grown = allocate(grownCapacity(1));
    value_type* slot = entries(grown) + index;
    new (slot) value_type(std::forward<Args>(args)...);
    settle(grown, index, 1);
    return slot;
}

template <typename ForwardIt>
DependencyList::iterator DependencyList::insert(const_iterator at, ForwardIt first, ForwardIt last)
{
    static_assert(std::is_base_of<std::forward_iterator_tag,
                                  typename std::iterator_traits<ForwardIt>::iterator_category>::value,
                  "the range is counted before it is copied");
    static_assert(std::is_nothrow_constructible<value_type, typename std::iterator_traits<ForwardIt>::reference>::value,
                  "entries are made without throwing");
    const size_type index = static_cast<size_type>(at - begin());
    const size_type added = static_cast<size_type>(std::distance(first, last));
    if (added == 0)
        return begin() + index;
    const size_type count = size();
    if (added == 1 && count == 0 && word() == 0)
        return &emplace_back(*first);
    if (added <= capacity() - count && block()) {
        value_type* to = data();
        for (value_type* slot = to + count; first != last; ++first, ++slot)
            new (slot) value_type(*first);
        block()->size = static_cast<uint32_t>(count + added);
        std::rotate(to + index, to + count, to + count + added);
        return to + index;
    }
    Block* grown = allocate(grownCapacity(added));
    value_type* to = entries(grown) + index;
    for (value_type* slot = to; first != last; ++first, ++slot)
        new (slot) value_type(*first);
    settle(grown, index, added);
    return to;
}

template <typename ForwardIt>
void DependencyList::assign(ForwardIt first, ForwardIt last)
{
    static_assert(std::is_base_of<std::forward_iterator_tag,
                                  typename std::iterator_traits<ForwardIt>::iterator_category>::value,
                  "the range is counted before it is copied");
    const size_type count = static_cast<size_type>(std::distance(first, last));
    if (count > capacity()) {
        DependencyList made;
        made.insert(made.end(), first, last);
        swap(made);
        return;
    }
    clear();
    insert(end(), first, last);
}

#endif

#ifndef PACKAGES_REPOSITORYINDEX_H
#define PACKAGES_REPOSITORYINDEX_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class Package;

// The bucket counts of the repository's hash tables: the classic series of
// primes that roughly doubles. The first one at least n (the last for more).
size_t nextHashPrime(size_t n);

// A chained hash multiset in which the entries of one key stay adjacent: a
// new entry is linked directly after the first entry of its key, so the
// entries of a key come as the first inserted, then the others from the
// newest back. Traits give `static uint32_t hash(const Value&)` and
// `static bool equal(const Value&, const Value&)`. Entries live in one
// vector and their links in another, by index, so the table costs no
// allocation per entry, no padding beside a pointer-sized value, and copies
// as a whole.
template <class Value, class Traits>
class ChainedHash {
public:
    static constexpr uint32_t NONE = 0xffffffffu;

    class const_iterator {
    public:
        const_iterator() : table(nullptr), at(NONE) {}
        const_iterator(const ChainedHash* table, uint32_t at) : table(table), at(at) {}
        const Value& operator*() const { return table->values[at]; }
        const Value* operator->() const { return &table->values[at]; }
        const_iterator& operator++()
        {
            at = table->links[at];
            return *this;
        }
        bool operator==(const const_iterator& other) const { return at == other.at; }
        bool operator!=(const const_iterator& other) const { return at != other.at; }

    private:
        const ChainedHash* table;
        uint32_t at;
    };

    explicit ChainedHash(size_t hint) : buckets(nextHashPrime(hint), NONE) {}

    size_t size() const { return values.size(); }
    size_t bucketCount() const { return buckets.size(); }

    // Empties the table; the bucket count stays.
    void clear()
    {
        values.clear();
        links.clear();
        std::fill(buckets.begin(), buckets.end(), NONE);
    }

    void reserve(size_t entries)
    {
        values.reserve(entries);
        links.reserve(entries);
    }

    void insert(const Value& value)
    {
        grow(values.size() + 1);
        uint32_t index = static_cast<uint32_t>(values.size());
        values.push_back(value);
        links.push_back(NONE);
        uint32_t& head = buckets[Traits::hash(value) % buckets.size()];
        for (uint32_t at = head; at != NONE; at = links[at])
            if (Traits::equal(values[at], value)) {
                links[index] = links[at];
                links[at] = index;
                return;
            }
        links[index] = head;
        head = index;
    }

    // The run of entries whose key equals that of probe.
    template <class Probe>
    std::pair<const_iterator, const_iterator> equalRange(const Probe& probe) const
    {
        uint32_t at = buckets[Traits::hash(probe) % buckets.size()];
        while (at != NONE && !Traits::equal(values[at], probe))
            at = links[at];
        uint32_t last = at;
        while (last != NONE && Traits::equal(values[last], probe))
            last = links[last];
        return std::make_pair(const_iterator(this, at), const_iterator(this, last));
    }

private:
    std::vector<uint32_t> buckets;
    std::vector<Value> values;
    std::vector<uint32_t> links;

    // Rehashes into the first prime bucket count that holds n entries,
    // keeping the order of every chain.
    void grow(size_t n)
    {
        if (n <= buckets.size())
            return;
        size_t count = nextHashPrime(n);
        if (count <= buckets.size())
            return;
        std::vector<uint32_t> fresh(count, NONE);
        std::vector<uint32_t> tails(count, NONE);
        for (uint32_t head : buckets)
            for (uint32_t at = head; at != NONE;) {
                uint32_t next = links[at];
                size_t b = Traits::hash(values[at]) % count;
                links[at] = NONE;
                if (tails[b] == NONE)
                    fresh[b] = at;
                else
                    links[tails[b]] = at;
                tails[b] = at;
                at = next;
            }
        buckets.swap(fresh);
    }
};

// A set of packages by address, for membership tests over a whole
// repository: open addressing in one array of pointers, at most 80 % full,
// eight bytes a slot instead of a node of its own for each package.
class PackageSet {
public:
    size_t size() const { return count; }

    bool contains(const Package* package) const
    {
        if (slots.empty())
            return false;
        for (size_t at = slotOf(package);; at = (at + 1) & (slots.size() - 1)) {
            if (slots[at] == package)
                return true;
            if (!slots[at])
                return false;
        }
    }

    // False when the package was there already. The slots are at most 80 %
    // used: a large list's set is a megabyte or more.
    bool insert(const Package* package)
    {
        if (5 * (count + 1) > 4 * slots.size())
            rehash(slots.empty() ? 64 : 2 * slots.size());
        size_t at = slotOf(package);
        for (; slots[at]; at = (at + 1) & (slots.size() - 1))
            if (slots[at] == package)
                return false;
        slots[at] = package;
        ++count;
        return true;
    }

    void reserve(size_t n)
    {
        size_t wanted = 64;
        while (4 * wanted < 5 * n)
            wanted *= 2;
        if (wanted > slots.size())
            rehash(wanted);
    }

private:
    std::vector<const Package*> slots;
    size_t count = 0;

    size_t slotOf(const Package* package) const
    {
        uint64_t h = reinterpret_cast<uintptr_t>(package) * 0x9e3779b97f4a7c15ull;
        return static_cast<size_t>(h >> 32) & (slots.size() - 1);
    }

    void rehash(size_t size)
    {
        std::vector<const Package*> old(size, nullptr);
        old.swap(slots);
        for (const Package* package : old)
            if (package) {
                size_t at = slotOf(package);
                while (slots[at])
                    at = (at + 1) & (slots.size() - 1);
                slots[at] = package;
            }
    }
};

// Pairs of packages (key, value), looked up by key, the pairs of one key in
// the order they came. Kept compact: each key once, with the start of its
// run in one array of values. Pairs are either appended in key order, or
// appended in any order and then sealed (sorted); later insertions keep the
// order. An index made whole at once (by Repository) may instead hold each
// value as its four-byte place in a table of the packages.
class PackagePairIndex {
public:
    typedef std::pair<const Package*, Package*> value_type;

    class const_iterator {
    public:
        struct Arrow {
            value_type pair;
            const value_type* operator->() const { return &pair; }
        };
        const_iterator() : key(nullptr), index(nullptr), at(0) {}
        const_iterator(const Package* key, const PackagePairIndex* index, size_t at) : key(key), index(index), at(at) {}
        value_type operator*() const { return value_type(key, index->valueAt(at)); }
        Arrow operator->() const { return Arrow{**this}; }
        const_iterator& operator++()
        {
            ++at;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return at == other.at && index == other.index; }
        bool operator!=(const const_iterator& other) const { return !(*this == other); }

    private:
        const Package* key;
        const PackagePairIndex* index;
        size_t at;
    };

    void clear()
    {
        runs.clear();
        values.clear();
        pending.clear();
        table.clear();
        places.clear();
    }
    void reserve(size_t n) { values.reserve(n); }
    // Keys in ascending order (by address), or sealed afterwards.
    void append(const Package* key, Package* value)
    {
        expand();
        if (!pending.empty() || (!runs.empty() && key < runs.back().key)) {
            pending.emplace_back(key, value);
            return;
        }
        if (runs.empty() || runs.back().key != key)
            runs.push_back(Run{key, values.size()});
        values.push_back(value);
    }
    // Pairs appended out of key order join the index, in a stable order.
    void seal();
    // After sealing: keeps the order.
    void insert(const Package* key, Package* value);
    std::pair<const_iterator, const_iterator> equalRange(const Package* key) const;
    size_t size() const { return valueCount() + pending.size(); }

private:
    struct Run {
        const Package* key;
        size_t begin;
    };
    std::vector<Run> runs;
    std::vector<Package*> values;
    std::vector<value_type> pending;
    // The compact form: values empty, each value a place in table.
    std::vector<Package*> table;
    std::vector<uint32_t> places;

    size_t valueCount() const { return table.empty() ? values.size() : places.size(); }
    Package* valueAt(size_t at) const { return table.empty() ? values[at] : table[places[at]]; }
    // Back to one pointer a value, before a change.
    void expand();
    size_t runEnd(size_t run) const { return run + 1 < runs.size() ? runs[run + 1].begin : valueCount(); }
    friend class Repository;
};

// What a lookup of the repository answers: an iterable run of index
// entries. It keeps the index it points into alive, so a rebuild of the
// repository's index while the range is in use cannot pull it away.
template <class Iterator>
class IndexRange {
public:
    IndexRange() {}
    IndexRange(std::shared_ptr<const void> keep, std::pair<Iterator, Iterator> run)
        : keep(std::move(keep)), first(run.first), last(run.second)
    {
    }
    Iterator begin() const { return first; }
    Iterator end() const { return last; }
    bool empty() const { return first == last; }
    size_t size() const
    {
        size_t n = 0;
        for (Iterator it = first; it != last; ++it)
            ++n;
        return n;
    }

private:
    std::shared_ptr<const void> keep;
    Iterator first;
    Iterator last;
};

#endif

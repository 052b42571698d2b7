#ifndef COMMON_PUBLISHEDTABLE_H
#define COMMON_PUBLISHEDTABLE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

// The current version of a table that its owner replaces as it grows, for
// threads that read it without the owner's lock. A replaced version is
// deleted once no reader holds it. Publish and reclaim are the owner's,
// under its lock; a reader pins one version (Pin) and reads it as it stood
// then, or as it stands: the owner may go on filling it, so a reader that
// misses must not take that for an answer.
template <typename Table>
class PublishedTable {
public:
    // At most this many threads read at once; a further one gets no table.
    static const std::size_t READERS = 4;

    PublishedTable() = default;
    PublishedTable(const PublishedTable&) = delete;
    PublishedTable& operator=(const PublishedTable&) = delete;
    // No reader may be left.
    ~PublishedTable()
    {
        reclaim();
        delete current.load();
        for (Table* table : retired)
            delete table;
    }

    // The owner's: room to retire the current version, so that publish()
    // cannot fail.
    void reserve() { retired.reserve(retired.size() + 1); }

    // The owner's: table replaces the current version, after reserve().
    void publish(Table* table) noexcept
    {
        Table* old = current.exchange(table);
        if (old)
            retired.push_back(old);
        reclaim();
    }

    // The owner's: deletes the replaced versions no reader holds.
    void reclaim()
    {
        for (std::size_t i = 0; i < retired.size();) {
            if (held(retired[i])) {
                ++i;
                continue;
            }
            delete retired[i];
            retired[i] = retired.back();
            retired.pop_back();
        }
    }

    // A reader's hold on the current version, or on none when READERS
    // threads read already.
    class Pin {
    public:
        explicit Pin(PublishedTable& published) : slot(nullptr), table(nullptr)
        {
            for (std::atomic<const Table*>& hazard : published.hazards) {
                const Table* none = nullptr;
                const Table* seen = published.current.load();
                if (!seen)
                    return;
                if (!hazard.compare_exchange_strong(none, seen))
                    continue;
                // Held before the owner could have let it go, or tried again.
                for (const Table* now; (now = published.current.load()) != seen; seen = now)
                    hazard.store(now);
                slot = &hazard;
                table = seen;
                return;
            }
        }
        ~Pin()
        {
            if (slot)
                slot->store(nullptr);
        }
        Pin(const Pin&) = delete;
        Pin& operator=(const Pin&) = delete;

        const Table* get() const { return table; }

    private:
        std::atomic<const Table*>* slot;
        const Table* table;
    };

private:
    bool held(const Table* table) const
    {
        for (const std::atomic<const Table*>& hazard : hazards)
            if (hazard.load() == table)
                return true;
        return false;
    }

    std::atomic<Table*> current{nullptr};
    std::atomic<const Table*> hazards[READERS] = {};
    std::vector<Table*> retired;
};

// The slots of an open-addressing index, as threads without its lock read
// them: a slot has a hash and a ref, 0 while free, and the owner writes the
// ref last (release). The slots are given back with std::free.
template <typename Slot>
struct SlotIndex {
    Slot* slots = nullptr;
    std::size_t mask = 0;

    SlotIndex() = default;
    SlotIndex(Slot* slots, std::size_t mask) : slots(slots), mask(mask) {}
    ~SlotIndex() { std::free(slots); }
    SlotIndex(const SlotIndex&) = delete;
    SlotIndex& operator=(const SlotIndex&) = delete;

    // The ref of the first taken slot of hash h, from h's own on, whose key
    // matches(slot, ref) takes; 0 where a free slot comes first.
    template <typename Matches>
    uint32_t find(uint32_t h, Matches matches) const
    {
        for (std::size_t at = h & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots[at];
            const uint32_t ref = __atomic_load_n(&slot.ref, __ATOMIC_ACQUIRE);
            if (!ref)
                return 0;
            if (slot.hash == h && matches(slot, ref))
                return ref;
        }
    }
};

#endif

#ifndef COMMON_MAPPEDMEMORY_H
#define COMMON_MAPPEDMEMORY_H

#include <cstddef>

// Memory that the pools of a package list use up from its start to its end.
// It is mapped in with one call: here a fault for each 4 KiB page costs more
// than the work done in it. All of it is advice the system may ignore, and
// sanitizer builds take none, so that their checks see every first touch.
namespace MappedMemory {

const std::size_t HUGE_PAGE = 2u << 20;

// Maps in the whole pages between start and start + bytes.
void mapInAtOnce(void* start, std::size_t bytes);

// A block of bytes aligned to and rounded up to HUGE_PAGE, as huge pages
// where the system has them, its first bytes mapped in; given back with
// std::free. Throws std::bad_alloc.
void* takeHuge(std::size_t bytes);

// Zeroed bytes for a table, given back with std::free: from calloc below
// hugeFrom bytes, else from takeHuge. Throws std::bad_alloc.
void* takeZeroed(std::size_t bytes, std::size_t hugeFrom);

} // namespace MappedMemory

#endif

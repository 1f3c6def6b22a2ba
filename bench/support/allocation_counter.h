#pragma once
// Heap allocations of the whole benchmark process, counted by the replaced global operator new
// that every benchmark executable links. Hot paths report them per frame or datagram.

#include <cstdint>

namespace quantorium::bench {

std::uint64_t heapAllocationCount();

}  // namespace quantorium::bench

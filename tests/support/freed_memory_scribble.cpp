#include "freed_memory_scribble.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Scopes may nest and other threads free memory meanwhile: a count, not a flag.
std::atomic<int> scribbling{0};

void release(void* block) noexcept {
  if (block == nullptr) return;
  // Not a valid address on any 64-bit machine: a pointer read from a freed object faults.
  if (scribbling.load(std::memory_order_relaxed) > 0) std::memset(block, 0xA5, malloc_usable_size(block));
  std::free(block);
}

}  // namespace

// The default operator new takes its blocks from malloc, so free() is their way back.
void operator delete(void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }

namespace quantorium::testing {

FreedMemoryScribble::FreedMemoryScribble() { scribbling.fetch_add(1); }
FreedMemoryScribble::~FreedMemoryScribble() { scribbling.fetch_sub(1); }

}  // namespace quantorium::testing

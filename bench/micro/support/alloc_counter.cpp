// Replacement global allocation functions that count calls. Compiled into
// each benchmark executable that links vez::bench_alloc_counter (an interface
// library carrying this source), never into a library or a test.
#include "alloc_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Constant-initialised, so allocations made by other static initialisers before main find it
// ready.
std::atomic<std::uint64_t> gAllocations{0};

void* countedAlloc(std::size_t size) {
  // malloc(0) may return null, which the next line would take for exhaustion; hence at least one
  // byte.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  // Counted after the null check, so failed calls are left out. Relaxed order is enough because
  // the count publishes no other data.
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void* countedAlignedAlloc(std::size_t size, std::align_val_t align) {
  auto alignment = static_cast<std::size_t>(align);
  // Rounds up to a multiple of the alignment, as aligned_alloc traditionally requires: 100 bytes
  // at alignment 64 become 163 / 64 * 64 = 128. Size 0 stays 0 and is raised to one alignment unit
  // below.
  std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
  if (p == nullptr) throw std::bad_alloc();
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return p;
}
}  // namespace

namespace vez::bench {
std::uint64_t allocationCount() { return gAllocations.load(std::memory_order_relaxed); }
}  // namespace vez::bench

// Replacements must be in the global namespace. The standard nothrow forms call these, so they are
// counted too.
void* operator new(std::size_t size) { return countedAlloc(size); }
void* operator new[](std::size_t size) { return countedAlloc(size); }
void* operator new(std::size_t size, std::align_val_t align) { return countedAlignedAlloc(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return countedAlignedAlloc(size, align); }
// malloc and aligned_alloc memory are both released by free, so all delete forms are alike. Frees
// are not counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

/*
 * Replaces the global operator new and delete so that heap memory taken through them is tallied.
 * The new forms go through Allocate or AllocateAligned to Counted, which raises the live total and
 * the peak; the delete forms go through Free, which lowers the live total. Both totals are atomics
 * shared by all threads.
 */
#include "bench/allocation_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace korvex::bench {
namespace {

std::atomic<int64_t> live_bytes{0};
std::atomic<int64_t> peak_bytes{0};

void* Counted(void* pointer) {
  if (pointer == nullptr) return nullptr;
  // fetch_add returns the total before the addition, so the size is added again to get the new
  // one. Usable size, not requested size, is counted because Free can ask for the same figure
  // later.
  const int64_t live =
      live_bytes.fetch_add(static_cast<int64_t>(malloc_usable_size(pointer))) +
      static_cast<int64_t>(malloc_usable_size(pointer));
  int64_t peak = peak_bytes.load();
  // A failed exchange reloads peak, so the loop ends once another thread has stored a peak at
  // least as high.
  while (live > peak && !peak_bytes.compare_exchange_weak(peak, live)) {
  }
  return pointer;
}

void* Allocate(std::size_t size) {
  // malloc(0) may return null, which would be mistaken for exhaustion below.
  void* pointer = Counted(std::malloc(size == 0 ? 1 : size));
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size + align - 1) / align * align;
  // Size 20 at alignment 16 becomes 32; size 0 rounds to 0 and takes one alignment unit.
  void* pointer =
      Counted(std::aligned_alloc(align, rounded == 0 ? align : rounded));
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}

void Free(void* pointer) {
  if (pointer == nullptr) return;
  // The size must be read before free gives the block up.
  live_bytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(pointer)));
  std::free(pointer);
}

}  // namespace

int64_t LiveAllocatedBytes() { return live_bytes.load(); }
int64_t PeakAllocatedBytes() { return peak_bytes.load(); }
void ResetPeakAllocatedBytes() { peak_bytes.store(live_bytes.load()); }

}  // namespace korvex::bench

using korvex::bench::Allocate;
using korvex::bench::AllocateAligned;
using korvex::bench::Free;

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void operator delete(void* pointer) noexcept { Free(pointer); }
void operator delete[](void* pointer) noexcept { Free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Free(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept {
  Free(pointer);
}
void operator delete[](void* pointer, std::align_val_t) noexcept {
  Free(pointer);
}
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept {
  Free(pointer);
}
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept {
  Free(pointer);
}

#include "debug/decoded_program_arena.h"

#include <algorithm>
#include <cstdint>

#include "absl/strings/str_cat.h"
#include "support/check.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace korvex::debug {
namespace {

// Message bytes of a decoded instruction per encoded byte, rounded up: a
// one-piece scalar bundle of 16 bytes becomes about 280 bytes of messages.
constexpr int64_t kMessageBytesPerEncodedByte = 20;
// The size of a transparent huge page on the hosts we build for.
constexpr size_t kHugeBlockBytes = size_t{2} << 20;
// Heap blocks of a small program.
constexpr size_t kSmallestBlockBytes = size_t{4} << 10;
constexpr size_t kLargestHeapBlockBytes = size_t{1} << 20;

#if defined(__linux__)
constexpr bool kCanMapBlocks = true;

void* MapBlock(size_t size) {
  // Mapped with a huge page of slack and trimmed to start on a huge-page
  // boundary: only aligned ranges can be backed by huge pages.
  const size_t padded = size + kHugeBlockBytes;
  void* mapping = mmap(nullptr, padded, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    Fatal(absl::StrCat("Out of memory: cannot map ", padded,
                       " bytes for decoded instructions"));
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapping);
  const uintptr_t aligned =
      (start + kHugeBlockBytes - 1) & ~uintptr_t{kHugeBlockBytes - 1};
  const size_t head = aligned - start;
  if (head > 0) munmap(mapping, head);
  if (padded - head > size) {
    munmap(reinterpret_cast<void*>(aligned + size), padded - head - size);
  }
  void* block = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
  // Only advice: without huge pages the block is ordinary memory.
  madvise(block, size, MADV_HUGEPAGE);
#endif
  return block;
}

void UnmapBlock(void* block, size_t size) { munmap(block, size); }
#else
constexpr bool kCanMapBlocks = false;
#endif

bool MapsBlocks(int64_t encoded_bytes) {
  return kCanMapBlocks && encoded_bytes * kMessageBytesPerEncodedByte >=
                              static_cast<int64_t>(kHugeBlockBytes);
}

}  // namespace

std::unique_ptr<google::protobuf::Arena> MakeDecodedProgramArena(
    int64_t encoded_bytes) {
  google::protobuf::ArenaOptions options;
  if (MapsBlocks(encoded_bytes)) {
#if defined(__linux__)
    options.start_block_size = kHugeBlockBytes;
    options.max_block_size = kHugeBlockBytes;
    options.block_alloc = MapBlock;
    options.block_dealloc = UnmapBlock;
#endif
  } else {
    const int64_t estimate =
        std::max<int64_t>(encoded_bytes, 0) * kMessageBytesPerEncodedByte;
    options.start_block_size =
        std::clamp<size_t>(static_cast<size_t>(estimate), kSmallestBlockBytes,
                           kLargestHeapBlockBytes);
    options.max_block_size = kLargestHeapBlockBytes;
  }
  return std::make_unique<google::protobuf::Arena>(options);
}

}  // namespace korvex::debug

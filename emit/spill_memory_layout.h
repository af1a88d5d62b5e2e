#ifndef KORVEX_EMIT_SPILL_MEMORY_LAYOUT_H_
#define KORVEX_EMIT_SPILL_MEMORY_LAYOUT_H_

// The memory region that holds tensors leaving on-chip memory: tensors a
// SPILL writes and FETCHes read back, and tensors that dynamic slices and
// updates keep in the region. Before code generation Allocate gives each
// block a lifetime (the positions of its writer and last reader), a size
// and an offset; generators then ask ForLayer for their block.

#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "emit/split_factor.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::emit {

// One tile's buffer of a layer's output, with further buffers of the tile
// (the tensor a dynamic slice reads from first).
struct TileBufferEntry {
  model::MemoryBuffer buffer;
  std::vector<model::MemoryBuffer> further;
};

// A layer of the model in generation order, with its tiles' entries.
struct SpillLayoutLayer {
  const Layer* layer = nullptr;
  std::vector<TileBufferEntry> entries;
};

struct SpillMemoryEntry {
  // 1 when every tile moves the same number of bytes.
  int32_t uniform = 0;
  int32_t offset = 0;  // bytes from the start of the region
  int32_t bytes = 0;
};

// Whether a layer keeps data in the region: a DYNAMIC_SLICE reading or a
// DYNAMIC_UPDATE_SLICE writing the secondary location, a SPILL or FETCH to
// DRAM.
bool TakesPartInSpillLayout(const Layer& layer);

class SpillMemoryLayout {
 public:
  // Both are required (fatal when null).
  SpillMemoryLayout(const ChipConfig* config, const CompilerOptions* options);

  // Sizes and places every block. The block allocator's failures are
  // returned unchanged.
  absl::Status Allocate(const std::vector<SpillLayoutLayer>& layers);
  // The entry of the block a SPILL, FETCH, DYNAMIC_SLICE or
  // DYNAMIC_UPDATE_SLICE layer uses; other kinds, and owners without an
  // entry, are fatal.
  const SpillMemoryEntry& ForLayer(const Layer& layer) const;

  // Bytes a FETCH moves: uniform blocks on a chip with virtual channels
  // when no tile's transfer reaches the split maximum, else the sum.
  SpillMemoryEntry FetchBytes(
      const std::vector<TileBufferEntry>& entries) const;
  // The aligned bytes of the first further buffer of every entry (fatal
  // for an entry without one).
  int32_t RegionBytes(const std::vector<TileBufferEntry>& entries) const;
  // The slice's bytes rounded up to the alignment.
  int32_t AlignedBytes(const model::MemoryBuffer& buffer) const;

  int32_t alignment() const { return alignment_; }
  const SplitFactor& split_factor() const { return split_factor_; }
  int32_t total() const { return total_; }

 private:
  const ChipConfig* config_;
  int32_t alignment_;
  SplitFactor split_factor_;
  int32_t total_ = 0;
  absl::flat_hash_map<const Layer*, SpillMemoryEntry> entries_;
};

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_SPILL_MEMORY_LAYOUT_H_

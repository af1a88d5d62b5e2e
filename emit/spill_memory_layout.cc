/*
 * Sizes and places the memory blocks that spilled data occupies, then answers which block a layer
 * uses. Allocate walks the layers in order, finds the owner whose block each participating layer
 * shares, and records a lifetime that starts at the writer and reaches to the last reader. Readers
 * supply the byte size, and the block allocator turns sizes and lifetimes into offsets. Results
 * are kept per owner, so ForLayer finds the same entry from the writer or from a reader, but only
 * after Allocate has succeeded.
 */
#include "emit/spill_memory_layout.h"

#include <algorithm>
#include <limits>
#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "memory/buffer_lifetime.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "model/schema/layer_type.h"
#include "model/shapes/memory_buffer.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/wide_memory/block_allocator.h"

namespace korvex::emit {
namespace {

namespace k = layer_kind;

// Sets no limit of its own beyond what a 32-bit offset can express.
constexpr int32_t kSpillCapacity = std::numeric_limits<int32_t>::max();

int32_t ExactQuotient(int32_t a, int32_t b) {
  KORVEX_CHECK(b > 0 && a % b == 0);
  return a / b;
}

bool ReadsSecondaryLocation(const Layer& layer) {
  return layer.kind() == k::kDynamicSlice &&
         layer.layer_proto().dynamic_slice().read_location() ==
             model::SECONDARY_LOCATION;
}

bool WritesSecondaryLocation(const Layer& layer) {
  return layer.kind() == k::kDynamicUpdateSlice &&
         layer.layer_proto().dynamic_update_slice().write_location() ==
             model::SECONDARY_LOCATION;
}

const Layer& Input0(const Layer& layer) {
  KORVEX_CHECK(!layer.inputs().empty());
  return *layer.inputs()[0];
}

// The layer whose block a spill-region layer uses.
const Layer& OwnerOf(const Layer& layer) {
  // Follows input 0 through any chain of region slices and updates, then steps over one fetch. A
  // slice of an update of a spill therefore leads to the spill, while a spill leads to itself.
  const Layer* owner = &layer;
  while (ReadsSecondaryLocation(*owner) || WritesSecondaryLocation(*owner)) {
    owner = &Input0(*owner);
  }
  if (owner->kind() == k::kFetch) owner = &Input0(*owner);
  return *owner;
}

// One block to place: alive from its writer's position to its last
// reader's.
struct BlockRequest {
  const Layer* owner = nullptr;
  std::string name;
  // The extreme start values let a reader take the maximum with its own position, and leave a
  // block that has no writer recognizable by its untouched first.
  int32_t first = std::numeric_limits<int32_t>::max();
  int32_t last = std::numeric_limits<int32_t>::min();
  int32_t bytes = 0;
};

// Requests by owner name, kept in the order they were first made so that
// offsets do not depend on hashing.
class BlockRequests {
 public:
  // Makes an empty request on first use. The reference is good only until another new name is
  // added, since the vector may then move its elements.
  BlockRequest& Get(const std::string& name) {
    auto [it, inserted] = index_.try_emplace(name, requests_.size());
    if (inserted) requests_.emplace_back();
    return requests_[it->second];
  }
  bool Has(const std::string& name) const { return index_.contains(name); }
  const std::vector<BlockRequest>& requests() const { return requests_; }

 private:
  // Holds positions and not pointers, which would dangle when the vector grows.
  absl::flat_hash_map<std::string, size_t> index_;
  std::vector<BlockRequest> requests_;
};

}  // namespace

// Slices and updates take part by their secondary location, spills and fetches by DRAM. Allocate
// skips whatever is refused here.
bool TakesPartInSpillLayout(const Layer& layer) {
  switch (layer.kind()) {
    case k::kDynamicSlice:
      return ReadsSecondaryLocation(layer);
    case k::kDynamicUpdateSlice:
      return WritesSecondaryLocation(layer);
    case k::kSpill:
      return layer.layer_proto().spill().spill_location() == model::DRAM;
    case k::kFetch:
      return layer.layer_proto().fetch().spill_location() == model::DRAM;
    default:
      return false;
  }
}

SpillMemoryLayout::SpillMemoryLayout(const ChipConfig* config,
                                     const CompilerOptions* options)
    : config_(CheckNotNull(config, "config")) {
  CheckNotNull(options, "options");
  const ScalarCoreConfig& core = config_->scalar_core();
  // The widest of the three accesses decides, converted from bits to bytes: widths of 256, 128 and
  // 512 bits give 64.
  alignment_ = std::max({core.activation_memory_row_bits(),
                         core.activation_transfer_bits(),
                         core.streamed_parameter_transfer_bits()}) /
               8;
  const TileArrayConfig& tiles = config_->tile_config();
  // Both factors count narrow memory rows: those in one narrow transfer, and those in the
  // interconnect's width. With 16-byte rows and a 512-bit interconnect the maximum is 4.
  split_factor_.minimum = ExactQuotient(tiles.narrow_transfer_bytes(),
                                        tiles.narrow_memory_row_bytes());
  split_factor_.maximum =
      ExactQuotient(config_->interconnect().data_width_bits(),
                    tiles.narrow_memory_row_bytes() * 8);
  split_factor_.exact = true;
}

int32_t SpillMemoryLayout::AlignedBytes(
    const model::MemoryBuffer& buffer) const {
  KORVEX_CHECK(model::IsPowerOfTwo(alignment_));
  const int64_t bytes =
      model::Volume(buffer.slice().box) * int64_t{buffer.element_bytes};
  // With an alignment of 64, 100 bytes become 128 and an empty buffer stays at 0. The 64-bit
  // arithmetic lets the check below see a size that would not fit 32 bits.
  const int64_t aligned = (bytes + alignment_ - 1) / alignment_ * alignment_;
  KORVEX_CHECK(aligned <= std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(aligned);
}

SpillMemoryEntry SpillMemoryLayout::FetchBytes(
    const std::vector<TileBufferEntry>& entries) const {
  SpillMemoryEntry result;
  const bool reaches_maximum =
      std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
        return split_factor_.ReachesMaximum(entry.buffer);
      });
  // On a mesh where no buffer reaches the maximum split, each non-empty tile gets a slot of the
  // largest size. Aligned sizes of 128, 64 and 0 then take 2 x 128 = 256 bytes, against 192 when
  // they are simply added up.
  if (config_->interconnect().mesh_enabled() && !reaches_maximum) {
    int32_t largest = 0;
    int32_t non_empty = 0;
    for (const TileBufferEntry& entry : entries) {
      const int32_t bytes = AlignedBytes(entry.buffer);
      if (bytes > 0) ++non_empty;
      largest = std::max(largest, bytes);
    }
    result.uniform = 1;
    result.bytes = non_empty * largest;
    return result;
  }
  int64_t sum = 0;
  for (const TileBufferEntry& entry : entries)
    sum += AlignedBytes(entry.buffer);
  KORVEX_CHECK(sum <= std::numeric_limits<int32_t>::max());
  result.bytes = static_cast<int32_t>(sum);
  return result;
}

// Sizes a region by the first of each entry's further buffers, not by its main buffer, so each
// entry must have one.
int32_t SpillMemoryLayout::RegionBytes(
    const std::vector<TileBufferEntry>& entries) const {
  int64_t sum = 0;
  for (const TileBufferEntry& entry : entries) {
    KORVEX_CHECK(!entry.further.empty());
    sum += AlignedBytes(entry.further.front());
  }
  KORVEX_CHECK(sum <= std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(sum);
}

absl::Status SpillMemoryLayout::Allocate(
    const std::vector<SpillLayoutLayer>& layers) {
  BlockRequests requests;
  // Positions in the list serve as time steps for the lifetimes, so the layers must come in the
  // order they run.
  for (int32_t i = 0; i < static_cast<int32_t>(layers.size()); ++i) {
    const Layer& layer = *layers[i].layer;
    if (!TakesPartInSpillLayout(layer)) continue;
    switch (layer.kind()) {
      case k::kDynamicSlice: {
        const Layer& owner = OwnerOf(layer);
        SpillMemoryEntry entry;
        entry.bytes = RegionBytes(layers[i].entries);
        entries_[&owner] = entry;
        BlockRequest& request = requests.Get(owner.name());
        // A reader only extends the end of the lifetime. The size is replaced, so with several
        // readers the last one's stays, in the request and in the entry alike.
        request.last = std::max(request.last, i);
        request.bytes = entry.bytes;
        break;
      }
      case k::kDynamicUpdateSlice: {
        const Layer& owner = OwnerOf(layer);
        // An update opens the block only if nothing has yet, which keeps the earlier start when
        // several layers write to one region.
        if (!requests.Has(owner.name())) {
          requests.Get(owner.name()) = {&owner, owner.name(), i, i, 0};
        }
        break;
      }
      case k::kSpill:
        // The size stays 0 until a reader supplies it.
        requests.Get(layer.name()) = {&layer, layer.name(), i, i, 0};
        break;
      case k::kFetch: {
        // Gives the same owner as OwnerOf does for a fetch, so ForLayer later finds this entry.
        const Layer& owner = Input0(layer);
        const SpillMemoryEntry entry = FetchBytes(layers[i].entries);
        entries_[&owner] = entry;
        BlockRequest& request = requests.Get(owner.name());
        request.last = std::max(request.last, i);
        request.bytes = entry.bytes;
        break;
      }
      default:
        break;
    }
  }

  tiles::BlockAllocator allocator(kSpillCapacity);
  for (const BlockRequest& request : requests.requests()) {
    // A block read before anything wrote it.
    KORVEX_CHECK(request.first != std::numeric_limits<int32_t>::max());
    memory::BufferLifetime block;
    block.layer = request.owner;
    block.id = request.name;
    block.first_step = request.first;
    block.last_step = request.last;
    // The allocator's rows stand for bytes here. Each size is already a multiple of alignment_, so
    // no further alignment is requested.
    block.rows = request.bytes;
    block.alignment = 1;
    allocator.AddBlock(block);
  }
  memory::AllocationMap offsets;
  absl::StatusOr<int32_t> total = allocator.Allocate(&offsets);
  // On failure the entries keep the sizes set above, but no offsets have been assigned.
  if (!total.ok()) return total.status();
  total_ = *total;
  for (const BlockRequest& request : requests.requests()) {
    KORVEX_VLOG(10) << absl::StrFormat("Allocate %d bytes to %s.",
                                       request.bytes, request.name);
    // Adds the offset to the size stored by a reader, and creates the entry if the block had only
    // writers.
    entries_[request.owner].offset = offsets.at(request.name);
  }
  return absl::OkStatus();
}

const SpillMemoryEntry& SpillMemoryLayout::ForLayer(const Layer& layer) const {
  const LayerType kind = layer.kind();
  if (kind != k::kSpill && kind != k::kFetch && kind != k::kDynamicSlice &&
      kind != k::kDynamicUpdateSlice) {
    Fatal(absl::StrCat("no spill block for a ", model::LayerTypeName(kind),
                       " layer"));
  }
  // Entries are keyed by the layer's address, so this needs the same layer objects that Allocate
  // was given. An owner that was not laid out stops at the check.
  auto it = entries_.find(&OwnerOf(layer));
  KORVEX_CHECK(it != entries_.end());
  return it->second;
}

}  // namespace korvex::emit

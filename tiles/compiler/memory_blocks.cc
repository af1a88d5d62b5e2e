/*
 * Fits the planner's narrow-memory blocks to what the layers' tensor graphs use.
 * UpdateMemoryBlocks goes over the graphs in the compile state twice: first to merge alignments
 * and, with the flexible partitioner, to derive row counts from the byte ranges AccessBound finds,
 * then to start blocks earlier where a graph fills them while its inputs are still alive.
 * AllocationBlockName links an object's id to its block. At high verbosity the blocks are logged
 * before and after.
 */
#include "tiles/compiler/memory_blocks.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/compiler/layer_graphs.h"
#include "tiles/tensor_graph/object_queries.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::tiles {
namespace {

// [0, N - 1] with N the bytes from the object's base to the end of the
// farthest corner of its box.
model::Interval AccessBound(const TensorGraphObject& object) {
  // The corner takes the last index where the stride is positive and the first where it is
  // negative. A corner offset of 3 with 2-byte elements at address 16 gives (3 + 1) * 2 + 16 = 24
  // bytes, so {0, 23}. The address is included because the result sizes a block from its start.
  const model::StridedBox& box = object.region.box;
  model::RegionPoint corner;
  for (int p = 0; p < 4; ++p) {
    KORVEX_CHECK(box.intervals[p].first <= box.intervals[p].last &&
                 box.strides[p] != 0);
    corner[p] =
        box.strides[p] >= 0 ? box.intervals[p].last : box.intervals[p].first;
  }
  const int64_t extent =
      (model::StridedBoxOffsetOf(box, corner) + 1) * object.element_size +
      object.location.address;
  KORVEX_CHECK(extent >= 1);
  return {0, static_cast<int32_t>(extent - 1)};
}

}  // namespace

void DumpMemoryBlocks(const ModelCompileState& state,
                      const NarrowMemoryPlan& planner) {
  if (!VerboseEnabled(10)) return;
  // Keyed by block name, since several ids may resolve to one block. A block without ids is
  // printed with an empty list.
  std::map<std::string, std::set<int32_t>> ids;
  for (const auto& [id, entry] : state.narrow_allocation_ids()) {
    ids[AllocationBlockName(state, planner.memory_ownership_map(), id)].insert(
        id);
  }
  for (const memory::BufferLifetime& block : planner.buffers()) {
    const auto it = ids.find(block.id);
    KORVEX_VLOG(10) << absl::StrFormat(
        "  %s, [%s]", MemoryBlockToString(block),
        it == ids.end() ? "" : absl::StrJoin(it->second, " "));
  }
}

void UpdateMemoryBlocks(const ModelCompileState& state,
                        NarrowMemoryPlan& planner) {
  DumpMemoryBlocks(state, planner);
  const InterconnectConfig& interconnect = state.config().interconnect();
  // In bytes: a 128-bit mesh gives 16, no mesh gives 1.
  const int32_t alignment =
      interconnect.mesh_enabled() ? interconnect.data_width_bits() / 8 : 1;
  const bool resize = state.options().use_flexible_partitioner();
  const int32_t granule =
      state.config().tile_config().narrow_memory_row_bytes();
  const MemoryOwnership& ownership = planner.memory_ownership_map();

  for (const Layer* layer : state.layers()) {
    absl::flat_hash_set<int32_t> sized;
    for (const auto& graph : state.Record(*layer).graphs) {
      std::map<int32_t, model::Interval> bounds;
      for (const auto& object : graph->objects()) {
        if (!object->allocation_id.has_value() ||
            object->location.memory_type != kNarrowMemoryType) {
          continue;
        }
        const model::Interval bound = AccessBound(*object);
        const int32_t id = *object->allocation_id;
        // Objects of a graph can share an id, and the block must hold them all: {0, 23} and {0,
        // 63} merge to {0, 63}.
        auto [it, added] = bounds.emplace(id, bound);
        if (!added) it->second = model::IntervalHull(it->second, bound);
        KORVEX_VLOG(5) << absl::StrFormat(
            "  %s: allocation_id %d, access_bound %s, alignment %d",
            object->ToString(), id, model::IntervalToString(bound), alignment);
      }
      const std::set<int32_t> live_in = UnwrittenNarrowAllocationIds(*graph);
      const std::set<int32_t> live_out = UnreadNarrowAllocationIds(*graph);
      for (const auto& [id, bound] : bounds) {
        const std::string name = AllocationBlockName(state, ownership, id);
        planner.MergeBufferAlignment(name, alignment);
        // The alignment above is merged even when the planned sizes stay.
        if (!resize) continue;
        const int32_t length = static_cast<int32_t>(bound.size());
        // Rounds up to whole rows: 100 bytes in rows of 32 give 131 / 32 = 4.
        const int32_t rows = (length + granule - 1) / granule;
        // A block is set outright, possibly to fewer rows, only if this graph both writes and
        // reads it and no earlier graph of the layer sized it. Otherwise another user may need
        // more rows than this graph shows.
        if ((live_in.count(id) > 0) || (live_out.count(id) > 0) ||
            sized.contains(id)) {
          planner.RaiseBufferRows(name, rows);
        } else {
          planner.SetBufferRows(name, rows);
        }
        sized.insert(id);
      }
    }
  }

  for (const Layer* layer : state.layers()) {
    for (const auto& graph : state.Record(*layer).graphs) {
      const std::set<int32_t> ids = NarrowAllocationIds(*graph);
      if (ids.empty()) continue;
      const std::set<int32_t> live_in = UnwrittenNarrowAllocationIds(*graph);
      const std::set<int32_t> live_out = UnreadNarrowAllocationIds(*graph);
      int32_t lo = std::numeric_limits<int32_t>::max();
      int32_t hi = std::numeric_limits<int32_t>::min();
      for (int32_t id : ids) {
        const memory::BufferLifetime& block =
            planner.FindBuffer(AllocationBlockName(state, ownership, id));
        KORVEX_VLOG(5) << absl::StrFormat(
            "  Memory block: %s, live-in %d, live-out %d",
            MemoryBlockToString(block), (live_in.count(id) > 0),
            (live_out.count(id) > 0));
        // A live-in block counts with its last step, a live-out block with its first. Live-in A at
        // steps 1 to 4, inner B at 5 and live-out C at 5 to 8 give lo 4 and hi 5.
        lo = std::min(
            lo, (live_in.count(id) > 0) ? block.last_step : block.first_step);
        hi = std::max(
            hi, (live_out.count(id) > 0) ? block.first_step : block.last_step);
      }
      // As long as blocks end no earlier than they start, this takes ids that are all both live-in
      // and live-out: one such block at steps 3 to 6 gives lo 6 and hi 3.
      if (lo > hi) continue;
      for (int32_t id : ids) {
        // Live-in blocks are not filled by this graph and keep their start. In the example, B and
        // C now start at step 4 and count as alive together with A.
        if ((live_in.count(id) > 0)) continue;
        planner.LowerBufferStart(AllocationBlockName(state, ownership, id), lo);
      }
    }
  }
  DumpMemoryBlocks(state, planner);
}

}  // namespace korvex::tiles

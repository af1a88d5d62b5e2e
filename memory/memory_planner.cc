/*
 * Holds the frame of a planning run and the lookups over its results. The constructor turns chip
 * and option sizes into narrow-memory rows. Run then resets everything, divides outputs over the
 * tiles, plans buffers, settles ownership, and counts rows per step, each stage reading what the
 * earlier ones stored. Slices are keyed by layer address and buffer records by string id, and a
 * failed lookup is fatal. The adjusters at the end edit only the lifetime records, so boxes in the
 * caller's pools keep their planned size.
 */
#include "memory/memory_planner.h"

#include <numeric>

#include "absl/strings/str_format.h"
#include "memory/planner_support.h"
#include "model/graph/vector_like_queries.h"
#include "support/check.h"
#include "support/error_context.h"

namespace korvex {

namespace k = layer_kind;
using model::TensorBox;

// A record without a layer prints an empty name, so a default one reads ": total = 0 (...".
std::string MemoryTotalsToString(const MemoryTotals& totals) {
  return absl::StrFormat(
      "%s: total = %d (in.freed: %d, in.non_freed: %d, out: %d, temp: %d, "
      "others: %d)",
      totals.layer == nullptr ? "" : totals.layer->name(), totals.Total(),
      totals.in_freed, totals.in_non_freed, totals.out, totals.temp,
      totals.others);
}

bool OutputLayerIsRemapped(const Layer& layer) {
  const model::Region& output = layer.output_region();
  const int64_t z = model::RangeSize(output.z);
  if (model::RangeSize(layer.MapSourceToOutputLayout().z) == z) return false;
  // The region is as large as its depth alone when batch, y and x are all 1: a single pixel has no
  // other layout to be written in.
  if (model::RegionSize(output) == z) return false;
  const int64_t y = model::RangeSize(output.y);
  const int64_t x = model::RangeSize(output.x);
  // These checks never alter the answer; they only stop on a graph that breaks the assumption.
  // With batch 1, an output of y = 1 and x = 8 skips them, while y = 8 must have exactly one
  // input, and not a vector-like one.
  if (model::RangeSize(output.batch) == 1 && (y != 1 || x == 1)) {
    KORVEX_CHECK(layer.inputs().size() == 1);
    KORVEX_CHECK(!HasVectorLikeResult(*layer.inputs().front()));
  }
  return true;
}

// Members initialise in their declaration order, not in the order written here. The header's order
// is what makes the null checks fire in argument order and lets config_view_ take a pointer
// already checked.
MemoryPlanner::MemoryPlanner(const ChipConfig* config,
                             const CompilerOptions* options,
                             const Parallelism* parallelism,
                             NarrowMemoryBufferPool* narrow_memory_buffer_pool,
                             NarrowMemorySlicePool* narrow_memory_slice_pool)
    : config_(CheckNotNull(config, "config")),
      options_(CheckNotNull(options, "options")),
      config_view_(config),
      parallelism_(CheckNotNull(parallelism, "parallelism")),
      narrow_memory_buffer_pool_(
          CheckNotNull(narrow_memory_buffer_pool, "narrow_memory_buffer_pool")),
      narrow_memory_slice_pool_(
          CheckNotNull(narrow_memory_slice_pool, "narrow_memory_slice_pool")) {
  const TileArrayConfig& tiles = config_view_->tile_config();
  const int32_t row_width = tiles.narrow_memory_row_bytes();
  // Zero and negative options both select the chip's own size.
  narrow_memory_bytes_ = options->narrow_memory_bytes() >= 1
                             ? options->narrow_memory_bytes()
                             : tiles.narrow_memory_bytes();
  // The width test comes first so that the modulo never divides by zero. With 4-byte rows, 4096
  // bytes give 1024 rows, while 4098 bytes are fatal.
  KORVEX_CHECK(row_width > 0 && narrow_memory_bytes_ % row_width == 0);
  narrow_memory_rows_ = narrow_memory_bytes_ / row_width;
  wide_memory_row_bytes_ =
      tiles.wide_memory_bytes_per_cell() * tiles.cells_per_tile();
  // Bits to bytes to rows: a 2048-bit interconnect with 4-byte rows moves 256 bytes, or 64 rows,
  // per transfer.
  transfer_rows_ = config->interconnect().data_width_bits() / 8 / row_width;
  vector_alignment_rows_ = tiles.narrow_wide_parallelism();
  rows_ = parallelism->group_tile_rows();
  columns_ = parallelism->group_tile_columns();
}

int32_t MemoryPlanner::RowWidth() const {
  return config_view_->tile_config().narrow_memory_row_bytes();
}

std::vector<MemoryTotals> MemoryPlanner::Run(
    const LayerGraph& graph, const MemoryFitterPolicy& memory_fitter_policy,
    const FitterPolicies& fitter_policies) {
  Reset();
  if (options_->use_flexible_partitioner()) {
    PartitionOutputsByDistribution(graph);
  } else {
    const absl::Status partitioned =
        PartitionOutputs(graph, memory_fitter_policy, fitter_policies);
    if (!partitioned.ok()) FatalStatus(partitioned);
  }
  PlanTileMemory(fitter_policies);
  // Null with the flexible partitioner, which skips the owner search; ComputeLifetimes must accept
  // that.
  const std::unique_ptr<LivenessAnalysis> liveness =
      PrepareMemoryOwnership(graph);
  ComputeLifetimes(liveness.get());
  LogMemoryTotals();
  std::vector<MemoryTotals> over;
  for (const MemoryTotals& totals : memory_totals_) {
    // Strictly greater: a step of 2273 rows fits a capacity of 2273 and is reported at 2272.
    if (totals.Total() > narrow_memory_rows_) over.push_back(totals);
  }
  return over;
}

void MemoryPlanner::Reset() {
  input_slices_.clear();
  output_slices_.clear();
  layers_.clear();
  buffers_.clear();
  // Ids of an earlier run must not find records of this one.
  buffer_index_.clear();
  memory_totals_.clear();
  slicing_refusal_ = absl::OkStatus();
  z_out_dims_.clear();
  z_split_layers_.clear();
  // The pools belong to the caller but hold this planner's boxes, so a new run also discards what
  // the caller could read there from the last one.
  narrow_memory_buffer_pool_->Clear();
  narrow_memory_slice_pool_->Clear();
}

const TileBoxGrid& MemoryPlanner::OutputSlices(const Layer& layer) const {
  auto it = output_slices_.find(&layer);
  if (it == output_slices_.end()) {
    Fatal("no output slices for layer " + layer.name());
  }
  return it->second;
}

// The map may move its values when it grows, so don't keep this reference across an insertion into
// output_slices_.
TileBoxGrid& MemoryPlanner::MutableOutputSlices(const Layer& layer) {
  auto it = output_slices_.find(&layer);
  if (it == output_slices_.end()) {
    Fatal("no output slices for layer " + layer.name());
  }
  return it->second;
}

TileInputBoxGrid& MemoryPlanner::MutableInputSlices(const Layer& layer) {
  auto it = input_slices_.find(&layer);
  if (it == input_slices_.end()) {
    Fatal("no input slices for layer " + layer.name());
  }
  return it->second;
}

bool MemoryPlanner::HasSlices(const Layer& layer) const {
  return output_slices_.contains(&layer);
}

const TensorBox& MemoryPlanner::OutputSlice(int32_t row, int32_t column,
                                            const Layer& layer) const {
  KORVEX_CHECK(row < rows_ && column < columns_);
  return OutputSlices(layer)[row][column];
}

const TensorBox& MemoryPlanner::InputSlice(int32_t row, int32_t column,
                                           const Layer& layer,
                                           int32_t input) const {
  auto it = input_slices_.find(&layer);
  if (it == input_slices_.end()) {
    Fatal("no input slices for layer " + layer.name());
  }
  return TileInput(it->second, row, column, input);
}

const TensorBox& MemoryPlanner::OwnBufferBox(const Layer& layer, int32_t row,
                                             int32_t column) const {
  // The output buffer's pool id is the plain layer name. Its box can be wider than the slice: a
  // slice of rows [4:7] read by a 3-row window lies in a box of rows [3:8].
  return narrow_memory_buffer_pool_->TileBox(layer.name(), row, column);
}

TileBoxGrid MemoryPlanner::OutputLayerEntries(const Layer& layer) const {
  KORVEX_CHECK(layer.kind() == k::kOutput || layer.kind() == k::kOutputShard);
  // A copy, so the cut below leaves the planned slices intact.
  TileBoxGrid entries = OutputSlices(layer);
  const int32_t own_z = ZSize(layer.output_region());
  if (own_z < ZSize(layer.InputShape(0))) {
    for (auto& row : entries) {
      // For an own depth of 10, a box ending at channel 11 now ends at 9. A box starting at 12
      // ends before it starts, which makes it empty.
      for (TensorBox& box : row) box.z.last = std::min(box.z.last, own_z - 1);
    }
  }
  return entries;
}

// True only if tile (0, 0) differs from its plan and each other tile either agrees with its plan
// or has an empty united box. A union identical to the plan everywhere is therefore no match.
bool MemoryPlanner::UnionOutputSliceMatches(const Layer& layer) const {
  const TileBoxGrid& united = narrow_memory_slice_pool_->Slice(
      LayerSliceName(layer.name(), NarrowMemorySliceKind::kUnionOutputSlice));
  const TileBoxGrid& planned = OutputSlices(layer);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      const bool same = SameIntervals(united[r][c], planned[r][c]);
      if (r == 0 && c == 0) {
        if (same) return false;
      } else if (!AnyIntervalEmpty(united[r][c]) && !same) {
        return false;
      }
    }
  }
  return true;
}

bool MemoryPlanner::UnionOutputSliceStandsApart(const Layer& layer) const {
  const TileBoxGrid& united = narrow_memory_slice_pool_->Slice(
      LayerSliceName(layer.name(), NarrowMemorySliceKind::kUnionOutputSlice));
  const TileBoxGrid& planned = OutputSlices(layer);
  // Apart along one axis: a gap of one row or more between the intervals.
  auto apart = [](const model::Interval& a, const model::Interval& b) {
    // [0:1] and [2:3] touch and are not apart; [0:1] and [3:4] leave row 2 between them and are.
    return a.first > b.last + 1 || b.first > a.last + 1;
  };
  // A tile of the layer holds its output or must hold a box.
  auto holds = [&](int32_t r, int32_t c) {
    // The bounds come first because callers pass r - 1 or c + 1 off the grid's edge.
    return r >= 0 && r < rows_ && c >= 0 && c < columns_ &&
           (!AnyIntervalEmpty(united[r][c]) ||
            !AnyIntervalEmpty(planned[r][c]));
  };
  auto computed_elsewhere = [&](const TensorBox& required) {
    for (const auto& row : planned) {
      for (const TensorBox& own : row) {
        // Overlap must hold in all four dimensions. The asking tile is scanned too, but its own
        // slice is empty and drops out here.
        if (!AnyIntervalEmpty(own) &&
            model::IntervalOverlaps(required.z, own.z) &&
            model::IntervalOverlaps(required.x, own.x) &&
            model::IntervalOverlaps(required.y, own.y) &&
            model::IntervalOverlaps(required.batch, own.batch)) {
          return true;
        }
      }
    }
    return false;
  };
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      const TensorBox& required = united[r][c];
      const TensorBox& own = planned[r][c];
      if (AnyIntervalEmpty(required)) continue;
      if (AnyIntervalEmpty(own)) {
        // A tile that computed nothing takes what others computed from a
        // neighbour; with no neighbour holding any of the layer, nothing
        // reaches it tile by tile.
        if (!holds(r - 1, c) && !holds(r + 1, c) && !holds(r, c - 1) &&
            !holds(r, c + 1) && computed_elsewhere(required)) {
          return true;
        }
        // Either a neighbour can supply the box or no tile computed any part of it.
        continue;
      }
      // Only y and x count here; a gap in z or batch alone does not set a tile apart.
      if (apart(required.y, own.y) || apart(required.x, own.x)) return true;
    }
  }
  return false;
}

memory::BufferLifetime& MemoryPlanner::MutableBuffer(const std::string& id) {
  auto it = buffer_index_.find(id);
  if (it == buffer_index_.end()) Fatal("no planned buffer " + id);
  KORVEX_CHECK(it->second >= 0 &&
               it->second < static_cast<int32_t>(buffers_.size()));
  // Points into a vector: adding a buffer may invalidate the reference.
  return buffers_[it->second];
}

const memory::BufferLifetime& MemoryPlanner::FindBuffer(
    const std::string& id) const {
  // The cast only shares the lookup, which modifies nothing itself.
  return const_cast<MemoryPlanner*>(this)->MutableBuffer(id);
}

void MemoryPlanner::SetBufferRows(const std::string& id, int32_t rows) {
  // Overwrites, so it can also shrink the record, unlike GrowBufferRows: after setting 7, growing
  // to 5 leaves 7.
  MutableBuffer(id).rows = rows;
}

void MemoryPlanner::GrowBufferRows(const std::string& id, int32_t rows) {
  memory::BufferLifetime& buffer = MutableBuffer(id);
  buffer.rows = std::max(buffer.rows, rows);
}

void MemoryPlanner::ExtendBufferStart(const std::string& id, int32_t step) {
  memory::BufferLifetime& buffer = MutableBuffer(id);
  // The start only moves earlier: after -1, a request for step 3 changes nothing.
  buffer.first_step = std::min(buffer.first_step, step);
}

void MemoryPlanner::MergeBufferAlignment(const std::string& id,
                                         int32_t alignment) {
  memory::BufferLifetime& buffer = MutableBuffer(id);
  // The least common multiple satisfies every earlier request as well: 6 then 4 gives 12, where
  // the larger of the two, 6, would break the alignment to 4.
  buffer.alignment = std::lcm(buffer.alignment, alignment);
}

}  // namespace korvex

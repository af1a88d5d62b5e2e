// The staging buffers of OUTPUT and OUTPUT_SHARD layers, the even split of
// an output over the tiles that the merge buffer uses, and the scratch of a
// tensor movement's redistribution.

#include <algorithm>
#include <numeric>
#include <vector>

#include "absl/strings/str_format.h"
#include "memory/memory_planner.h"
#include "memory/planner_support.h"
#include "model/layers/argument_resolution.h"
#include "model/numeric/integer_helpers.h"
#include "redistribution/redistribution_plan.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex {

namespace k = layer_kind;
using model::Interval;
using model::TensorBox;

namespace {

// How one dimension of an output is handed out to tiles.
struct SplitRecord {
  int32_t size = 0;
  // The unit of cutting: piece lengths are multiples of it, except that the last piece may be cut
  // short at the end of the dimension.
  int32_t granule = 0;
  // Elements left over once each tile has its `chunks` granules.
  int32_t remainder = 0;
  // Zero means there are too few elements to give each tile a full granule, so the remainder alone
  // forms the pieces.
  int32_t chunks = 1;
  // The tile budget when this dimension was reached. It also serves as the index stride of the
  // next outer dimension.
  int32_t tiles = 1;
  int32_t count = 1;
};

// Consecutive pieces from 0: `chunks` granules each, one granule more while
// the remainder lasts; the last piece ends at size - 1.
std::vector<Interval> SplitIntervals(const SplitRecord& record) {
  std::vector<Interval> pieces;
  int32_t remainder = record.remainder;
  int32_t first = 0;
  for (int32_t j = 0; j < record.count; ++j) {
    int32_t length = record.chunks * record.granule;
    // With size 100, granule 8, chunks 3, remainder 4 and count 4, the first piece gets 32
    // elements and the others 24: [0:31], [32:55], [56:79], and [80:103] clipped to [80:99].
    if (remainder > 0) {
      length += record.granule;
      remainder -= record.granule;
    }
    const int32_t last = std::min(first + length - 1, record.size - 1);
    pieces.push_back(Interval{first, last});
    first = last + 1;
  }
  return pieces;
}

}  // namespace

TileBoxGrid MemoryPlanner::SplitOutputEvenly(const Layer& layer) const {
  const model::DenseRegion written = layer.WrittenRegion();
  const TensorBox box = model::RegionBoundingBox(written);
  const int32_t per_row =
      ExactDivide(RowWidth(), DataTypeByteWidth(DataTypeOf(layer)));
  // The host interface's split limit lowers the budget only for OUTPUT layers that meet the
  // condition below; otherwise the split may use the whole grid.
  int32_t budget = rows_ * columns_;
  if (!IsFedByControlOrScalarLayer(layer) && layer.kind() == k::kOutput &&
      (options_->use_flexible_partitioner() ||
       BatchSize(layer.output_region()) > 1)) {
    budget = std::min(budget, config_->host_interface().tile_split_limit());
  }
  // Indexed 0 z, 1 x, 2 y, 3 batch; visited batch first.
  SplitRecord records[4];
  const Interval intervals[4] = {box.z, box.x, box.y, box.batch};
  for (int d = 0; d < 4; ++d) {
    records[d].size = static_cast<int32_t>(model::RangeSize(written.range(d)));
    // With chunks at 1, a granule equal to the size yields one piece, so a dimension the loop does
    // not cut stays whole.
    records[d].granule = records[d].size;
  }
  bool first = true;
  bool contiguous = true;
  // Going from the outermost dimension inwards lets each cut use the tiles the outer cuts left
  // over.
  for (int d = 3; d >= 0; --d) {
    SplitRecord& record = records[d];
    record.tiles = budget;
    if (record.size > 1) {
      if (budget > 1 && contiguous) {
        int64_t inner = 1;
        for (int i = 0; i < d; ++i) inner *= Extent(intervals[i]);
        // Halve the row's elements once per trailing zero bit of the inner
        // extents' product, at most floor(log2(per_row)) times.
        int32_t most = 0;
        while ((2 << most) <= per_row) ++most;
        // The aim is a granule that, times the inner extents, fills whole rows. With 16 elements
        // per row and an inner product of 24, three halvings give a granule of 2, and 2 * 24 = 48
        // elements are exactly three rows. The cap keeps the granule at 1 or more when per_row is
        // a power of two.
        int32_t halvings = 0;
        while (halvings < most && inner % 2 == 0) {
          ++halvings;
          inner /= 2;
          if (inner == 0) inner = 2;
        }
        const int32_t granule = per_row >> halvings;
        // The outermost dimension larger than 1 may end in a short piece. Further in, a short
        // piece would recur for each outer piece, so the size must divide evenly: 20 elements with
        // a granule of 8 are cut only in the outermost case.
        if (first || record.size % granule == 0) {
          record.granule = granule;
          record.chunks = record.size / (granule * budget);
          record.remainder = record.size - granule * budget * record.chunks;
        }
        // A dimension that cannot be cut into its granules stays whole.
      }
      first = false;
    }
    // With a budget of 4 and a granule of 8, size 20 gives chunks 0 and remainder 20, hence 3
    // pieces. Size 100 gives chunks 3 and remainder 4, hence 96 / 24 = 4 pieces. The first branch
    // also avoids dividing by zero chunks.
    record.count = record.chunks == 0
                       ? CeilDivide(record.remainder, record.granule)
                       : ExactDivide(record.size - record.remainder,
                                     record.chunks * record.granule);
    // A cut makes at most `budget` pieces, so at least one tile remains for the inner dimensions.
    // Rounding down can leave tiles idle: 16 tiles over 3 pieces leave 5 each.
    budget /= record.count;
    // Once a dimension has a granule above 1, further inner cuts would break a tile's share into
    // separate runs, so the inner dimensions stay whole.
    if (record.granule != 1) contiguous = false;
  }
  TileBoxGrid result = EmptyBoxGrid(rows_, columns_);
  const std::vector<Interval> z = SplitIntervals(records[0]);
  const std::vector<Interval> x = SplitIntervals(records[1]);
  const std::vector<Interval> y = SplitIntervals(records[2]);
  const std::vector<Interval> batch = SplitIntervals(records[3]);
  for (size_t u = 0; u < batch.size(); ++u) {
    for (size_t a = 0; a < y.size(); ++a) {
      for (size_t c = 0; c < x.size(); ++c) {
        for (size_t i = 0; i < z.size(); ++i) {
          // Strides are budgets, not piece counts, so gaps can occur. With 16 tiles, 16 elements
          // per row, y of 4, z of 48 and the rest 1, y makes 4 pieces and z makes 3. The index is
          // i + 4 * a, and tiles 3, 7, 11 and 15 keep their empty boxes.
          const int32_t index = static_cast<int32_t>(i) + records[0].tiles * c +
                                records[1].tiles * a + records[2].tiles * u;
          KORVEX_CHECK(index < rows_ * columns_);
          result[index / columns_][index % columns_] =
              TensorBox{z[i], x[c], y[a], batch[u], Interval{0, 0}};
        }
      }
    }
  }
  return result;
}

void MemoryPlanner::PlanOutputLayerBuffers(const Layer& layer,
                                           const FitterPolicies& policies) {
  bool use_layer_bytes = false;
  if (policies.third->ModeFor(layer) == 2) {
    // The two outcomes exclude each other: acceptance changes the transfer size of the double
    // buffer, while refusal plans a merge buffer. In any mode other than 2 neither happens.
    if (policies.third->DecideForLayer(layer, OutputLayerEntries(layer))) {
      use_layer_bytes = true;
    } else {
      PlanMergeOutputBuffer(layer);
    }
  }
  // This depends on a different policy from the step above, so a merge buffer may already be
  // planned when the method returns here.
  if (policies.first->ModeFor(layer) != 2 || !OutputLayerIsRemapped(layer)) {
    return;
  }
  if (layer.kind() == k::kOutput) {
    PlanOutputDoubleBuffer(layer, use_layer_bytes);
  } else {
    // An output shard stages nothing here; its rows must start on whole
    // narrow-memory rows.
    KORVEX_CHECK(DataTypeByteWidth(DataTypeOf(layer)) % RowWidth() == 0);
  }
}

void MemoryPlanner::PlanOutputDoubleBuffer(const Layer& layer,
                                           bool use_layer_bytes) {
  const std::string id =
      Declare(layer, NarrowMemoryBufferKind::kOutputDoubleBuffer, 1);
  // The unpadded slice must have been declared before this point, since looking up an absent name
  // is fatal.
  const TileBoxGrid& unpadded = narrow_memory_slice_pool_->Slice(LayerSliceName(
      layer.name(), NarrowMemorySliceKind::kOutputNoPaddingSlice));
  const int32_t bytes = DataTypeByteWidth(DataTypeOf(layer));
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      const TensorBox& p = unpadded[r][c];
      if (AnyIntervalEmpty(p)) {
        narrow_memory_buffer_pool_->SetTileBuffer(id, r, c, EmptyBox(), 0);
        continue;
      }
      // Both alternatives are in bytes: one x-by-z plane of the tile's output, or a fixed number
      // of narrow-memory rows.
      const int32_t transfer = use_layer_bytes
                                   ? Extent(p.x) * Extent(p.z) * bytes
                                   : RowWidth() * transfer_rows_;
      // The box is laid out in bytes, with z dividing both the tile's data and one transfer. For
      // 192 bytes of data and a 128-byte transfer, z is 64 and x is 2. When the transfer divides
      // the data evenly, x is 1.
      const int32_t common = static_cast<int32_t>(
          std::gcd(BoxElementCount(p) * bytes, int64_t{transfer}));
      TensorBox box = ZeroBox();
      box.z = Whole(common);
      box.x = Whole(ExactDivide(transfer, common));
      // Two positions in y hold two transfers, which makes this a double buffer.
      box.y = Interval{0, 1};
      narrow_memory_buffer_pool_->SetTileBuffer(id, r, c, box, 0);
    }
  }
}

void MemoryPlanner::PlanMergeOutputBuffer(const Layer& layer) {
  const std::string id =
      Declare(layer, NarrowMemoryBufferKind::kMergeOutputBuffer, 1);
  const TileBoxGrid boxes = SplitOutputEvenly(layer);
  const int32_t per_row =
      ExactDivide(RowWidth(), DataTypeByteWidth(DataTypeOf(layer)));
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      TensorBox box = boxes[r][c];
      if (AnyIntervalEmpty(box)) {
        narrow_memory_buffer_pool_->SetTileBuffer(id, r, c, EmptyBox(), 0);
        continue;
      }
      // Rows are not shared between z runs, so a partial row is widened to full ones. With 16
      // elements per row, [32:41] becomes [32:47]. The buffer can therefore extend past the
      // output's own end.
      if (Extent(box.z) % per_row != 0) {
        KORVEX_CHECK(model::IsPowerOfTwo(per_row));
        box.z = Interval{box.z.first - box.z.first % per_row,
                         RoundUp(box.z.last + 1, per_row) - 1};
      }
      narrow_memory_buffer_pool_->SetTileBuffer(id, r, c, box,
                                                DataTypeOf(layer));
    }
  }
}

void MemoryPlanner::PlanTensorMovementScratch(const Layer& layer) {
  KORVEX_CHECK(layer.inputs().size() == 1);
  const model::TensorDistribution target = ComputeOutputDistribution(layer);
  // A consumer whose windows all fall in its padding reads nothing of the
  // movement: there is nothing to move, and no scratch to plan.
  if (model::AllTilesEmpty(target)) return;
  // The source is the distribution of the sole input, which is why the input count is checked
  // first.
  PlanRedistributionScratch(
      layer, ComputeOutputDistribution(*layer.inputs().front()), target);
}

tiles::RedistributionMemoryRequirements
MemoryPlanner::PlanRedistributionScratch(
    const Layer& layer, const model::TensorDistribution& source,
    const model::TensorDistribution& target) {
  // The scratch the redistribution from the input's distribution to the
  // movement's own needs, planned as code generation will plan it.
  const tiles::RedistributionMemoryRequirements needs =
      tiles::BuildRedistribution(layer, *config_, narrow_memory_bytes_, source,
                                 target);
  RedistributionScratch plan;
  // The planner's even, odd and ring grids take the first, second and scatter sizes. The full
  // requirements are still returned, so the caller can use them without building the
  // redistribution again.
  plan.even = needs.first_buffer_sizes;
  plan.odd = needs.second_buffer_sizes;
  plan.ring = needs.scatter_buffer_sizes;
  plan.even_aligned = needs.first_buffer_broadcast;
  plan.odd_aligned = needs.second_buffer_broadcast;
  plan.internal_padding = needs.has_unaligned_pad;
  DeclareRedistributionBuffers(layer, plan);
  return needs;
}

void MemoryPlanner::DeclareRedistributionBuffers(
    const Layer& layer, const RedistributionScratch& plan) {
  const int32_t element_kind = DataTypeOf(layer);
  // A buffer is declared only if at least one tile needs it, so an unused kind takes no entry in
  // the pool.
  auto any_positive = [this](const model::TileGrid<int32_t>& grid) {
    for (int32_t r = 0; r < rows_; ++r) {
      for (int32_t c = 0; c < columns_; ++c) {
        if (grid.At(r, c) > 0) return true;
      }
    }
    return false;
  };
  auto set_from = [&](const std::string& id,
                      const model::TileGrid<int32_t>& grid) {
    for (int32_t r = 0; r < rows_; ++r) {
      for (int32_t c = 0; c < columns_; ++c) {
        // Once declared, the buffer is set on each tile, with at least one element where the tile
        // itself needs none, so no box has zero elements.
        const int32_t elements = std::max(grid.At(r, c), 1);
        narrow_memory_buffer_pool_->SetTileBuffer(
            id, r, c,
            model::RegionBoundingBox(model::DenseRegion(1, 1, 1, elements)),
            element_kind);
      }
    }
  };
  if (any_positive(plan.even)) {
    // The sizes that need broadcast alignment start on a transfer boundary; the others may start
    // on any row.
    set_from(Declare(layer, NarrowMemoryBufferKind::kTensorMovementScratchEven,
                     plan.even_aligned ? transfer_rows_ : 1),
             plan.even);
  }
  if (any_positive(plan.odd)) {
    set_from(Declare(layer, NarrowMemoryBufferKind::kTensorMovementScratchOdd,
                     plan.odd_aligned ? transfer_rows_ : 1),
             plan.odd);
  }
  // One size grid serves both ring buffers, so they are declared together with equal boxes and the
  // same transfer alignment.
  if (any_positive(plan.ring)) {
    set_from(
        Declare(layer, NarrowMemoryBufferKind::kRingScatterIntermediateEven,
                transfer_rows_),
        plan.ring);
    set_from(Declare(layer, NarrowMemoryBufferKind::kRingScatterIntermediateOdd,
                     transfer_rows_),
             plan.ring);
  }
  // Internal padding is signalled by a flag rather than sizes, so each tile gets the same scratch
  // of exactly one narrow-memory row.
  if (plan.internal_padding) {
    const int32_t per_row =
        ExactDivide(RowWidth(), DataTypeByteWidth(element_kind));
    TensorBox box = ZeroBox();
    box.z = Whole(per_row);
    SetAllTiles(
        Declare(layer, NarrowMemoryBufferKind::kInternalPaddingScratch, 1), box,
        element_kind);
  }
}

}  // namespace korvex

/*
 * Grows a layer's per-tile buffer boxes in place, in steps that build on one another.
 * AdjustBufferBoxes covers the union output slice, evens out the y and x margins, carries
 * overhanging ends to neighbouring tiles, and last pads z if the layer qualifies and a bank period
 * applies. The row and column work goes through two line helpers that see one dimension at a time,
 * so y and x share the same logic. The grids passed together must have the same shape, because the
 * output and union grids are indexed by the positions of the boxes.
 */
#include "memory/buffer_box_adjustment.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "memory/memory_planner.h"
#include "memory/planner_support.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex {

namespace k = layer_kind;
using model::Interval;
using model::TensorBox;

namespace {

// A kind missing from this list vetoes the padding for the whole group in
// TakesBankConflictPadding, so a newly added kind turns padding off until it is listed.
bool InBankPaddingKinds(const Layer& layer) {
  switch (layer.kind()) {
    case k::kConvolution:
    case k::kDepthwiseConvolution:
    case k::kFullyConnected:
    case k::kInput:
    case k::kPooling:
    case k::kVector:
    case k::kOutput:
    case k::kRescaling:
    case k::kBroadcast:
    case k::kIdentity:
    case k::kInternalPadding:
    case k::kTensorMovement:
      return true;
    default:
      return false;
  }
}

bool ReadsWeights(const Layer& layer) {
  return layer.kind() == k::kConvolution ||
         layer.kind() == k::kDepthwiseConvolution ||
         layer.kind() == k::kFullyConnected;
}

bool BoxContains(const TensorBox& outer, const TensorBox& inner) {
  return model::IntervalContains(outer.z, inner.z) &&
         model::IntervalContains(outer.x, inner.x) &&
         model::IntervalContains(outer.y, inner.y) &&
         model::IntervalContains(outer.batch, inner.batch) &&
         model::IntervalContains(outer.thread, inner.thread);
}

// The layer followed by the inputs of its VECTOR consumers, and, for each
// of those inputs, the inputs of their other VECTOR consumers, and so on.
std::vector<const Layer*> CollectVectorGroup(const Layer& layer) {
  std::vector<const Layer*> group = {&layer};
  absl::flat_hash_set<const Layer*> listed = {&layer};
  absl::flat_hash_set<const Layer*> expanded;
  std::vector<const Layer*> vectors;
  for (const Layer* consumer : layer.outputs()) {
    if (consumer->kind() == k::kVector) vectors.push_back(consumer);
  }
  // Walks by index because the body appends to `vectors`, which could invalidate iterators.
  for (size_t i = 0; i < vectors.size(); ++i) {
    const Layer* vector = vectors[i];
    // A consumer can be queued twice before its turn: if inputs B and C both feed W, each of them
    // queues W. The second visit stops here.
    if (!expanded.insert(vector).second) continue;
    for (const Layer* input : vector->inputs()) {
      if (!listed.insert(input).second) continue;
      group.push_back(input);
      for (const Layer* other : input->outputs()) {
        if (other->kind() == k::kVector && !expanded.contains(other)) {
          vectors.push_back(other);
        }
      }
    }
  }
  return group;
}

}  // namespace

// The order matters. EqualizeHalos rebuilds y and x from the output slices and the margins it
// finds, so the union slice must already be in the boxes to count. The z padding comes last
// because it tests the final z extent.
void MemoryPlanner::AdjustBufferBoxes(const Layer& layer,
                                      TileBoxGrid& boxes) const {
  CoverUnionOutputSlice(
      narrow_memory_slice_pool_->Slice(LayerSliceName(
          layer.name(), NarrowMemorySliceKind::kUnionOutputSlice)),
      boxes);
  const TileBoxGrid& out = OutputSlices(layer);
  EqualizeHalos(out, boxes);
  MakeBufferExtentsMonotonic(out, boxes);
  if (!TakesBankConflictPadding(layer)) return;
  const int32_t element = DataTypeByteWidth(DataTypeOf(layer));
  const int32_t period = BankPeriod(*config_, *options_, element);
  if (period == 0) return;
  // The padding is one narrow transfer, converted from bytes to elements.
  PadZAgainstBankConflict(
      layer, period,
      ExactDivide(config_->tile_config().narrow_transfer_bytes(), element),
      boxes);
}

void MemoryPlanner::CoverGatheredInputs(const Layer& layer,
                                        TileBoxGrid& boxes) const {
  for (const Layer* consumer : layer.outputs()) {
    // The slice is named after the consumer, not after `layer`, and consumers without one are
    // skipped.
    const std::string gathered = LayerSliceName(
        consumer->name(), NarrowMemorySliceKind::kIntermediateInputZConcat);
    if (!narrow_memory_slice_pool_->HasSlice(gathered)) continue;
    CoverUnionOutputSlice(narrow_memory_slice_pool_->Slice(gathered), boxes);
  }
}

void CoverUnionOutputSlice(const TileBoxGrid& union_slice, TileBoxGrid& boxes) {
  for (size_t r = 0; r < boxes.size(); ++r) {
    for (size_t c = 0; c < boxes[r].size(); ++c) {
      const TensorBox& u = union_slice[r][c];
      // An empty slice is skipped so that its placeholder bounds cannot stretch the box. Otherwise
      // a box of [2:5] with a slice of [0:3] becomes [0:5].
      if (AnyIntervalEmpty(u) || BoxContains(boxes[r][c], u)) continue;
      boxes[r][c] = BoxHull(boxes[r][c], u);
    }
  }
}

// One row or column of a tile grid, read along the line's own dimension:
// `at(i)` gives the output and buffer intervals of the line's i-th tile.
using LineIntervals = std::pair<const Interval&, Interval&>;

// Widens every buffer of one line to the widest halo the line holds around
// its outputs.
template <typename Line>
void EqualizeLineHalo(size_t n, const Line& at) {
  // Starting from 0 means a box smaller than its output is widened to at least the output.
  int32_t before = 0;
  int32_t after = 0;
  for (size_t i = 0; i < n; ++i) {
    auto [out, box] = at(i);
    before = std::max(before, out.first - box.first);
    after = std::max(after, box.last - out.last);
  }
  // A second pass is needed because the margins are known only after the whole line is read. With
  // outputs [4:7] and boxes [3:7], [2:8] and [4:7], the margins are 2 and 1 and all three boxes
  // become [2:8].
  for (size_t i = 0; i < n; ++i) {
    auto [out, box] = at(i);
    box = Interval{out.first - before, out.last + after};
  }
}

// A buffer that reaches past its output's end carries that end on to the
// next tile of the line, and one that starts before its output carries that
// start back to the previous tile.
template <typename Line>
void MakeLineMonotonic(int32_t n, const Line& at) {
  // Going forward lets an end travel several tiles, since a raised `next.last` is tested again on
  // the next step. It stops at a tile whose own output reaches at least as far.
  for (int32_t i = 0; i + 1 < n; ++i) {
    auto [out, box] = at(i);
    Interval& next = at(i + 1).second;
    if (box.last > out.last && next.last < box.last) next.last = box.last;
  }
  // Starts travel the other way, so this pass runs backwards: outputs [2:3] and [4:7] with boxes
  // [2:3] and [1:7] turn the first box into [1:3].
  for (int32_t i = n - 1; i >= 1; --i) {
    auto [out, box] = at(i);
    Interval& previous = at(i - 1).second;
    if (box.first < out.first && box.first < previous.first) {
      previous.first = box.first;
    }
  }
}

void EqualizeHalos(const TileBoxGrid& out, TileBoxGrid& boxes) {
  const size_t rows = boxes.size();
  const size_t columns = rows == 0 ? 0 : boxes[0].size();
  for (size_t r = 0; r < rows; ++r) {
    EqualizeLineHalo(columns, [&](size_t c) {
      return LineIntervals(out[r][c].y, boxes[r][c].y);
    });
  }
  for (size_t c = 0; c < columns; ++c) {
    EqualizeLineHalo(rows, [&](size_t r) {
      return LineIntervals(out[r][c].x, boxes[r][c].x);
    });
  }
}

// The directions are the reverse of those in EqualizeHalos: here y is followed down a column and x
// along a row, because those are the neighbours that continue each other in that dimension.
void MakeBufferExtentsMonotonic(const TileBoxGrid& o, TileBoxGrid& b) {
  const int32_t rows = static_cast<int32_t>(b.size());
  const int32_t columns = rows == 0 ? 0 : static_cast<int32_t>(b[0].size());
  for (int32_t j = 0; j < columns; ++j) {
    MakeLineMonotonic(
        rows, [&](int32_t i) { return LineIntervals(o[i][j].y, b[i][j].y); });
  }
  for (int32_t i = 0; i < rows; ++i) {
    MakeLineMonotonic(columns, [&](int32_t k) {
      return LineIntervals(o[i][k].x, b[i][k].x);
    });
  }
}

// One unsuitable reader is enough to refuse: an input feeding both a convolution and a reshape
// gets no padding. A group with no consumers gets none either, as nothing in it feeds weights.
bool TakesBankConflictPadding(const Layer& layer) {
  bool all_in_kinds = true;
  bool feeds_weights = false;
  for (const Layer* member : CollectVectorGroup(layer)) {
    all_in_kinds = all_in_kinds && InBankPaddingKinds(*member);
    for (const Layer* consumer : member->outputs()) {
      all_in_kinds = all_in_kinds && InBankPaddingKinds(*consumer);
      feeds_weights = feeds_weights || ReadsWeights(*consumer);
    }
  }
  return feeds_weights && all_in_kinds;
}

int32_t BankPeriod(const ChipConfig& config, const CompilerOptions& options,
                   int32_t element_bytes) {
  const int32_t mode = options.bank_padding_mode();
  if (!config.features().flag_46() || mode == 1) return 0;
  const TileArrayConfig& tiles = config.tile_config();
  // With a granule of 4, rows of 32 bytes and 1-byte elements this is 128; mode 3 halves it to 64
  // and mode 4 quarters it to 32. A granule of 0 gives 0, which callers take as no padding.
  int32_t period = ExactDivide(
      tiles.narrow_allocation_granule() * tiles.narrow_memory_row_bytes(),
      element_bytes);
  if (mode == 3) period = ExactDivide(period, 2);
  if (mode == 4) period = ExactDivide(period, 4);
  return period;
}

void PadZAgainstBankConflict(const Layer& layer, int32_t period, int32_t extra,
                             TileBoxGrid& boxes) {
  // A period of 0 leaves no bank to conflict on.
  if (period == 0) return;
  for (size_t r = 0; r < boxes.size(); ++r) {
    for (size_t c = 0; c < boxes[r].size(); ++c) {
      TensorBox& box = boxes[r][c];
      // For a period of 64 and an extra of 4, z [0:127] has extent 128 and grows to [0:131], while
      // [0:95] has extent 96 and stays. An empty z has extent 0, also a multiple, so it grows too.
      if (Extent(box.z) % period != 0) continue;
      KORVEX_VLOG(4) << absl::StrFormat(
          "Adding extra z elemeents to avoid bank conflict in %s: y %d, x "
          "%d, alloc %s, extra element %d",
          layer.name(), r, c, model::TensorBoxToString(box), extra);
      box.z.last += extra;
    }
  }
}

}  // namespace korvex

// Finishing touches on the buffer boxes of general and layout-sensitive
// layers before they are stored: cover the union output slice, give the
// tiles of a row (column) the same y (x) margins, make buffer ends
// monotonic across neighbours, and pad z where its extent would make
// accesses fall on the same memory bank.

#include <algorithm>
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
  for (size_t i = 0; i < vectors.size(); ++i) {
    const Layer* vector = vectors[i];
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

void MemoryPlanner::AdjustBufferBoxes(const Layer& layer,
                                      TileBoxGrid& boxes) const {
  CoverUnionOutputSlice(layer, boxes);
  EqualizeHalos(layer, boxes);
  MakeBufferExtentsMonotonic(layer, boxes);
  PadZAgainstBankConflict(layer, boxes);
}

void MemoryPlanner::CoverUnionOutputSlice(const Layer& layer,
                                          TileBoxGrid& boxes) const {
  const TileBoxGrid& united = narrow_memory_slice_pool_->Slice(
      LayerSliceName(layer.name(), NarrowMemorySliceKind::kUnionOutputSlice));
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      const TensorBox& u = united[r][c];
      if (AnyIntervalEmpty(u) || BoxContains(boxes[r][c], u)) continue;
      boxes[r][c] = BoxHull(boxes[r][c], u);
    }
  }
}

void MemoryPlanner::EqualizeHalos(const Layer& layer,
                                  TileBoxGrid& boxes) const {
  const TileBoxGrid& out = OutputSlices(layer);
  for (int32_t r = 0; r < rows_; ++r) {
    int32_t before = 0;
    int32_t after = 0;
    for (int32_t c = 0; c < columns_; ++c) {
      before = std::max(before, out[r][c].y.first - boxes[r][c].y.first);
      after = std::max(after, boxes[r][c].y.last - out[r][c].y.last);
    }
    for (int32_t c = 0; c < columns_; ++c) {
      boxes[r][c].y =
          Interval{out[r][c].y.first - before, out[r][c].y.last + after};
    }
  }
  for (int32_t c = 0; c < columns_; ++c) {
    int32_t before = 0;
    int32_t after = 0;
    for (int32_t r = 0; r < rows_; ++r) {
      before = std::max(before, out[r][c].x.first - boxes[r][c].x.first);
      after = std::max(after, boxes[r][c].x.last - out[r][c].x.last);
    }
    for (int32_t r = 0; r < rows_; ++r) {
      boxes[r][c].x =
          Interval{out[r][c].x.first - before, out[r][c].x.last + after};
    }
  }
}

void MemoryPlanner::MakeBufferExtentsMonotonic(const Layer& layer,
                                               TileBoxGrid& b) const {
  const TileBoxGrid& o = OutputSlices(layer);
  if (rows_ >= 2) {
    for (int32_t j = 0; j < columns_; ++j) {
      for (int32_t i = 0; i + 1 < rows_; ++i) {
        if (b[i][j].y.last > o[i][j].y.last &&
            b[i + 1][j].y.last < b[i][j].y.last) {
          b[i + 1][j].y.last = b[i][j].y.last;
        }
      }
      for (int32_t i = rows_ - 1; i >= 1; --i) {
        if (b[i][j].y.first < o[i][j].y.first &&
            b[i][j].y.first < b[i - 1][j].y.first) {
          b[i - 1][j].y.first = b[i][j].y.first;
        }
      }
    }
  }
  for (int32_t i = 0; i < rows_; ++i) {
    for (int32_t k = 0; k + 1 < columns_; ++k) {
      if (b[i][k].x.last > o[i][k].x.last &&
          b[i][k + 1].x.last < b[i][k].x.last) {
        b[i][k + 1].x.last = b[i][k].x.last;
      }
    }
    for (int32_t k = columns_ - 1; k >= 1; --k) {
      if (b[i][k].x.first < o[i][k].x.first &&
          b[i][k].x.first < b[i][k - 1].x.first) {
        b[i][k - 1].x.first = b[i][k].x.first;
      }
    }
  }
}

void MemoryPlanner::PadZAgainstBankConflict(const Layer& layer,
                                            TileBoxGrid& boxes) const {
  const int32_t mode = options_->bank_padding_mode();
  if (!config_->features().flag_46() || mode == 1) return;
  const std::vector<const Layer*> group = CollectVectorGroup(layer);
  bool all_in_kinds = true;
  bool feeds_weights = false;
  for (const Layer* member : group) {
    all_in_kinds = all_in_kinds && InBankPaddingKinds(*member);
    for (const Layer* consumer : member->outputs()) {
      all_in_kinds = all_in_kinds && InBankPaddingKinds(*consumer);
      feeds_weights = feeds_weights || ReadsWeights(*consumer);
    }
  }
  if (!feeds_weights || !all_in_kinds) return;
  const TileArrayConfig& tiles = config_->tile_config();
  const int32_t element = ElementBytes(DataTypeOf(layer));
  int32_t period = ExactDivide(
      tiles.narrow_allocation_granule() * tiles.narrow_memory_row_bytes(),
      element);
  if (mode == 3) period = ExactDivide(period, 2);
  if (mode == 4) period = ExactDivide(period, 4);
  // A period of 0 leaves no bank to conflict on.
  if (period == 0) return;
  const int32_t extra = ExactDivide(tiles.narrow_transfer_bytes(), element);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      TensorBox& box = boxes[r][c];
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

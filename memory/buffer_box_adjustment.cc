#include "memory/buffer_box_adjustment.h"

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
  PadZAgainstBankConflict(
      layer, period,
      ExactDivide(config_->tile_config().narrow_transfer_bytes(), element),
      boxes);
}

void CoverUnionOutputSlice(const TileBoxGrid& union_slice, TileBoxGrid& boxes) {
  for (size_t r = 0; r < boxes.size(); ++r) {
    for (size_t c = 0; c < boxes[r].size(); ++c) {
      const TensorBox& u = union_slice[r][c];
      if (AnyIntervalEmpty(u) || BoxContains(boxes[r][c], u)) continue;
      boxes[r][c] = BoxHull(boxes[r][c], u);
    }
  }
}

void EqualizeHalos(const TileBoxGrid& out, TileBoxGrid& boxes) {
  const size_t rows = boxes.size();
  const size_t columns = rows == 0 ? 0 : boxes[0].size();
  for (size_t r = 0; r < rows; ++r) {
    int32_t before = 0;
    int32_t after = 0;
    for (size_t c = 0; c < columns; ++c) {
      before = std::max(before, out[r][c].y.first - boxes[r][c].y.first);
      after = std::max(after, boxes[r][c].y.last - out[r][c].y.last);
    }
    for (size_t c = 0; c < columns; ++c) {
      boxes[r][c].y =
          Interval{out[r][c].y.first - before, out[r][c].y.last + after};
    }
  }
  for (size_t c = 0; c < columns; ++c) {
    int32_t before = 0;
    int32_t after = 0;
    for (size_t r = 0; r < rows; ++r) {
      before = std::max(before, out[r][c].x.first - boxes[r][c].x.first);
      after = std::max(after, boxes[r][c].x.last - out[r][c].x.last);
    }
    for (size_t r = 0; r < rows; ++r) {
      boxes[r][c].x =
          Interval{out[r][c].x.first - before, out[r][c].x.last + after};
    }
  }
}

void MakeBufferExtentsMonotonic(const TileBoxGrid& o, TileBoxGrid& b) {
  const int32_t rows = static_cast<int32_t>(b.size());
  const int32_t columns = rows == 0 ? 0 : static_cast<int32_t>(b[0].size());
  if (rows >= 2) {
    for (int32_t j = 0; j < columns; ++j) {
      for (int32_t i = 0; i + 1 < rows; ++i) {
        if (b[i][j].y.last > o[i][j].y.last &&
            b[i + 1][j].y.last < b[i][j].y.last) {
          b[i + 1][j].y.last = b[i][j].y.last;
        }
      }
      for (int32_t i = rows - 1; i >= 1; --i) {
        if (b[i][j].y.first < o[i][j].y.first &&
            b[i][j].y.first < b[i - 1][j].y.first) {
          b[i - 1][j].y.first = b[i][j].y.first;
        }
      }
    }
  }
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t k = 0; k + 1 < columns; ++k) {
      if (b[i][k].x.last > o[i][k].x.last &&
          b[i][k + 1].x.last < b[i][k].x.last) {
        b[i][k + 1].x.last = b[i][k].x.last;
      }
    }
    for (int32_t k = columns - 1; k >= 1; --k) {
      if (b[i][k].x.first < o[i][k].x.first &&
          b[i][k].x.first < b[i][k - 1].x.first) {
        b[i][k - 1].x.first = b[i][k].x.first;
      }
    }
  }
}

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

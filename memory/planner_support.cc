/*
 * Supplies arithmetic on intervals and five-interval boxes, plus small queries on layers and their
 * consumers. Intervals include both ends, so a start of 0 and an end of -1 means empty, and
 * results that select nothing come back in such a form rather than as an error. Nothing here keeps
 * state between calls, and the layers returned by reference or pointer are the graph's own
 * objects, not copies.
 */
#include "memory/planner_support.h"

#include <algorithm>

#include "model/numeric/integer_helpers.h"
#include "model/shapes/region_proto.h"
#include "support/check.h"

namespace korvex {

namespace k = layer_kind;
using model::Interval;
using model::TensorBox;

// This box holds one element, so it would widen a running BoxHull; start such a hull from EmptyBox
// instead.
TensorBox ZeroBox() {
  const Interval zero{0, 0};
  return TensorBox{zero, zero, zero, zero, zero};
}

TensorBox EmptyBox() { return TensorBox(); }

bool AnyIntervalEmpty(const TensorBox& box) { return box.empty(); }

bool SameIntervals(const TensorBox& a, const TensorBox& b) {
  return a.z == b.z && a.x == b.x && a.y == b.y && a.batch == b.batch &&
         a.thread == b.thread;
}

TensorBox BoxHull(const TensorBox& a, const TensorBox& b) {
  TensorBox hull = a;
  hull.z = model::IntervalHull(a.z, b.z);
  hull.x = model::IntervalHull(a.x, b.x);
  hull.y = model::IntervalHull(a.y, b.y);
  hull.batch = model::IntervalHull(a.batch, b.batch);
  hull.thread = model::IntervalHull(a.thread, b.thread);
  return hull;
}

int64_t BoxElementCount(const TensorBox& box) {
  // The first extent is widened to 64 bits before multiplying, so the whole product is computed in
  // 64 bits.
  return int64_t{Extent(box.z)} * Extent(box.x) * Extent(box.y) *
         Extent(box.batch) * Extent(box.thread);
}

int32_t ZSize(const model::Region& region) {
  return static_cast<int32_t>(model::RangeSize(region.z));
}
int32_t XSize(const model::Region& region) {
  return static_cast<int32_t>(model::RangeSize(region.x));
}
int32_t YSize(const model::Region& region) {
  return static_cast<int32_t>(model::RangeSize(region.y));
}
int32_t BatchSize(const model::Region& region) {
  return static_cast<int32_t>(model::RangeSize(region.batch));
}

// For n = 0 this yields {0, -1}, the empty interval.
Interval Whole(int32_t n) { return Interval{0, n - 1}; }

int32_t DataTypeOf(const Layer& layer) { return CheckedOutputDataType(layer); }

const Layer& SourceOf(const Layer& layer) {
  if (layer.IsSourceKind()) return layer;
  KORVEX_CHECK(!layer.inputs().empty());
  return *layer.inputs().front();
}

int32_t RoundUp(int32_t value, int32_t step) {
  KORVEX_CHECK(step > 0);
  return CeilDivide(value, step) * step;
}

// With offset 2, stride 3 and size 4 the anchors are 2, 5, 8 and 11. For s = [4:9], first is
// ceil(2 / 3) = 1 and last is 7 / 3 = 2, so outputs [1:2] are returned. An s that falls between
// anchors, such as [3:4], gives [1:0], which is empty.
Interval WindowOutputs(const Interval& s, int32_t offset, int32_t stride,
                       int32_t size) {
  // Capping at the final anchor keeps the resulting index at or below size - 1.
  const int32_t last = std::min(s.last, offset + stride * (size - 1));
  const int32_t first =
      s.first < offset ? 0 : CeilDivide(s.first - offset, stride);
  // Integer division truncates toward zero, so an end just before the first anchor would otherwise
  // give index 0 instead of -1.
  return Interval{first, last < offset ? -1 : (last - offset) / stride};
}

Interval WindowInputs(const Interval& s, int32_t offset, int32_t stride) {
  return Interval{offset + stride * CeilDivide(s.first - offset, stride),
                  s.last};
}

bool ReducesDimension(const Layer& layer, int32_t dimension) {
  if (layer.kind() != k::kReduction) return false;
  const auto& dimensions = layer.layer_proto().reduction().dimensions();
  return std::find(dimensions.begin(), dimensions.end(), dimension) !=
         dimensions.end();
}

bool BroadcastsAlong(const Layer& layer, int32_t dimension) {
  if (layer.kind() != k::kBroadcast) return false;
  const auto& dimensions = layer.layer_proto().broadcast().dimensions();
  return std::find(dimensions.begin(), dimensions.end(), dimension) !=
         dimensions.end();
}

// Each kind stores its axis in its own parameter message, and padding under a different field
// name. A further kind with an axis needs a case here, or it reports 0.
int32_t AxisOf(const Layer& layer) {
  const model::LayerProto& proto = layer.layer_proto();
  switch (layer.kind()) {
    case k::kConcatenation:
      return proto.concatenation().mode();
    case k::kSlice:
      return proto.slice().mode();
    case k::kDynamicSlice:
      return proto.dynamic_slice().mode();
    case k::kInterleave:
      return proto.interleave().mode();
    case k::kIndexedSlice:
      return proto.indexed_slice().mode();
    case k::kDynamicUpdateSlice:
      return proto.dynamic_update_slice().mode();
    case k::kZeroPadding:
      return proto.zero_padding().padding_dimension();
    default:
      return 0;
  }
}

int32_t IndexIn(const std::vector<Layer*>& layers, const Layer* layer) {
  auto it = std::find(layers.begin(), layers.end(), layer);
  if (it == layers.end()) Fatal("layer not in the list: " + layer->name());
  return static_cast<int32_t>(it - layers.begin());
}

// The order of the consumers decides the result. Concatenations of modes other than 1 and 4 are
// passed over, while one of mode 4 ends the search with null even if a padding follows it.
const Layer* SharedBufferConsumer(const Layer& layer) {
  for (const Layer* consumer : layer.outputs()) {
    if (consumer->kind() == k::kZeroPadding) return consumer;
    if (consumer->kind() == k::kConcatenation) {
      const int32_t mode = consumer->layer_proto().concatenation().mode();
      if (mode == 1) return consumer;
      if (mode == 4) return nullptr;
    }
  }
  return nullptr;
}

const Layer& ConcatChainEntry(const Layer& layer) {
  const Layer* entry = &layer;
  // Only paddings are stepped through. For a layer feeding padding A, then padding B, then a mode
  // 1 concatenation, the walk stops at B.
  while (const Layer* consumer = SharedBufferConsumer(*entry)) {
    if (consumer->kind() != k::kZeroPadding) break;
    entry = consumer;
  }
  return *entry;
}

}  // namespace korvex

/*
 * Builds traversal loops from regions, one loop per dimension in a caller-given order, or in bytes
 * for a byte-addressed buffer. FromRegion and FromRegion10D share the order check and the helper
 * that adds a loop and tags it with the dimension it walks. ForByteAddressing instead computes
 * begin, end and step from the box's strides, then folds the loop over an element's bytes into the
 * z loop and, if asked, reduces that to whole tiles.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "loops/nests/tensor_traversal_loops.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

// `order` must be a permutation of 0..k-1 with k at most `rank`.
void CheckOrder(const std::vector<int>& order,
                const std::vector<std::string>& names, int rank) {
  KORVEX_CHECK(static_cast<int>(order.size()) <= rank);
  KORVEX_CHECK(static_cast<int>(names.size()) <= rank);
  std::vector<bool> seen(rank, false);
  for (int e : order) {
    KORVEX_CHECK(e >= 0 && e < rank);
    KORVEX_CHECK(!seen[e]);
    seen[e] = true;
  }
  // min_element and max_element return end() for an empty list, which must not be dereferenced.
  if (order.empty()) return;
  // The entries are distinct by now, so a smallest of 0 and a largest of k-1 leave no gap: {1, 0}
  // passes, {0, 2} does not.
  KORVEX_CHECK(*std::min_element(order.begin(), order.end()) == 0);
  KORVEX_CHECK(*std::max_element(order.begin(), order.end()) ==
               static_cast<int>(order.size()) - 1);
}

model::Interval HullOrEmpty(const model::IndexRange& range) {
  // A range of no index (no segment, or only empty ones) walks nothing.
  if (model::RangeSize(range) <= 0) return model::kEmptyInterval;
  // The result is a single interval, so indices lying between two segments are walked as well.
  return model::Interval{model::RangeFirst(range), model::RangeLast(range)};
}

void AddDimensionLoop(TensorTraversalLoops& loops, const std::string& name,
                      const model::IndexRange& range, int dimension, int slot) {
  loops.AddLoopForInterval(name, HullOrEmpty(range));
  loops.loops.back().SetTensorAttribute(slot, Walks(dimension));
}

bool IsUnitRange(const model::IndexRange& range) {
  return range.multiplier == 1 && range.segments.size() == 1 &&
         !range.segments[0].padding && range.segments[0].first == 0 &&
         range.segments[0].last == 0;
}

}  // namespace

TensorTraversalLoops TensorTraversalLoops::FromRegion(
    const model::Region& region, const std::vector<int>& order,
    const std::vector<std::string>& names, int slot) {
  CheckOrder(order, names, 4);
  TensorTraversalLoops loops;
  // The first entry of `order` becomes the innermost loop. Dimensions missing from `order` get no
  // loop.
  for (int e : order) {
    KORVEX_CHECK(e < static_cast<int>(names.size()));
    AddDimensionLoop(loops, names[e], region.range(e), e, slot);
  }
  return loops;
}

TensorTraversalLoops TensorTraversalLoops::FromRegion10D(
    const model::RelayoutRecord& region, const std::vector<int>& order,
    const std::vector<std::string>& names, int slot) {
  CheckOrder(order, names, model::kRelayoutRank);
  TensorTraversalLoops loops;
  for (int e : order) {
    KORVEX_CHECK(e < static_cast<int>(names.size()));
    // The record stores dimension 9 first.
    const model::IndexRange& range =
        region.ranges[model::kRelayoutRank - 1 - e];
    // Dimensions 0 to 3 keep their loop even when it makes one trip; higher ones are left out when
    // they hold just index 0. The result can therefore have fewer loops than `order` has entries,
    // so a loop's position does not tell its dimension.
    if (e >= 4 && IsUnitRange(range)) continue;
    AddDimensionLoop(loops, names[e], range, e, slot);
  }
  return loops;
}

TensorTraversalLoops MakeDefaultTraversalLoops(const model::Region& region,
                                               int slot) {
  return TensorTraversalLoops::FromRegion(region, {0, 1, 2, 3},
                                          DimensionNames(), slot);
}

TensorTraversalLoops ForByteAddressing(const ByteAddressedRegion& buffer) {
  KORVEX_CHECK(buffer.element_bytes > 0 && buffer.tile_bytes > 0);
  const model::StridedBox& box = buffer.region.box;
  // Each stride becomes a loop step below, so it must not be zero, and each interval must have a
  // first index to measure from.
  for (int p = 0; p < 4; ++p) {
    KORVEX_CHECK(!box.intervals[p].empty() && box.strides[p] != 0);
  }
  const std::vector<std::string>& names =
      buffer.names.has_value() ? *buffer.names : DimensionNames();
  KORVEX_CHECK(names.size() == 4);

  TensorTraversalLoops loops;
  loops.base = buffer.element_bytes * box.offset + buffer.byte_address;
  loops.AddLoop(names[0] + ".byte", 0, buffer.element_bytes, 1, true);
  for (int d = 0; d < 4; ++d) {
    // The box lists batch first.
    const int p = 3 - d;
    // Strides count elements and loops count bytes. With 2-byte elements, stride 1, a box starting
    // at 4 and a region over 4 to 7, the loop runs from 0 to (7 - 4 + 1) * 2 = 8 by 2.
    const int32_t s = buffer.element_bytes * box.strides[p];
    const int32_t f = box.intervals[p].first;
    const model::IndexRange& range = buffer.region.range(d);
    loops.AddLoop(names[d], (model::RangeFirst(range) - f) * s,
                  (model::RangeLast(range) - f + 1) * s, s, true);
  }
  // Contiguous z elements: the byte loop joins the z loop.
  const bool merged = loops.CanMergeLoops(0, 1);
  if (merged) {
    loops.MergeLoops(0, 1);
    loops.loops[0].name = names[0];
  }
  if (buffer.tile_bytes > 1) {
    // Tiling renames loop 0 after the z dimension; a byte loop left apart
    // would give two loops of one name.
    KORVEX_CHECK(merged);
    PadAndSplitLoop(loops, 0, buffer.tile_bytes, ".tiled");
    // Loop 0 now walks the bytes within one tile. Erasing it leaves one iteration per tile: 8
    // bytes in tiles of 4 become two steps of 4.
    loops.loops.erase(loops.loops.begin());
    loops.loops[0].name = names[0];
  }
  return loops;
}

}  // namespace korvex::tiles

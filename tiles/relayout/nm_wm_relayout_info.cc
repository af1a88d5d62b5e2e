/*
 * Describes a narrow-memory to wide-memory relayout as one common shape of ten slots, with a
 * stride per slot for each memory. FindNmToWmRelayoutInfo works on a truncated copy of the compute
 * loops, returns nullopt where alignment rules are broken, then splits and reorders the loops so
 * that elements and cells run innermost. BuildNmWmRelayoutInfo relies on that order: loop 0 walks
 * elements, loop 1 cells, and `row_loop` starts rows. It fills strides from the innermost slot
 * outward, since a slot may derive its stride from the one inside it.
 */
#include "tiles/relayout/nm_wm_relayout_info.h"

#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "loops/nests/loop.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {
namespace {

using model::Interval;
using model::kRelayoutRank;

constexpr int kZ = 0;

// The layout stride of dimension d (0 z .. 3 batch); the box lists batch
// first.
int32_t LayoutStride(const model::Region& region, int d) {
  KORVEX_CHECK(region.box.is_set());
  KORVEX_CHECK(d >= 0 && d <= 3);
  return region.box.strides[3 - d];
}

bool IsMultiple(int64_t value, int64_t unit) { return value % unit == 0; }

// Takes the first match, which is the innermost loop of the dimension because nests list their
// loops innermost first. A dimension that no loop walks fails the check.
int FirstLoopOfDimension(const TensorTraversalLoops& loops, int attribute,
                         int dimension) {
  const std::vector<int> found =
      loops.LoopsWithAttributeValue(attribute, dimension);
  KORVEX_CHECK(!found.empty());
  return found.front();
}

}  // namespace

std::string NmWmRelayoutInfoToString(const NmWmRelayoutInfo& info) {
  return absl::StrFormat("Relayout info: shape %s, nm layout %s, wm layout %s",
                         model::Region10DToString(info.shape),
                         model::StridedBoxNDToString(info.nm_layout),
                         model::StridedBoxNDToString(info.wm_layout));
}

// Keeps only the unbroken run of innermost loops that carry `slot`. The first loop without it ends
// the run, even if loops further out carry it again. An empty run gives a copy with no loops and a
// discard of 0.
TensorTraversalLoops TruncateFlattened(const TensorTraversalLoops& loops,
                                       int slot) {
  int kept = 0;
  while (kept < loops.size() && loops.At(kept).Has(slot)) ++kept;
  if (kept == 0) {
    TensorTraversalLoops none = loops;
    none.loops.clear();
    none.discard = 0;
    return none;
  }
  TensorTraversalLoops result = loops.SubRange(0, kept - 1);
  result.DropDanglingAlternateEnds();
  return result;
}

// Changes `loops` in place and returns it; the other loops keep their relative order.
TensorTraversalLoops& MoveLoopToInnermost(TensorTraversalLoops& loops,
                                          absl::string_view name) {
  std::vector<std::string> names = {std::string(name)};
  for (const Loop& loop : loops.loops) {
    if (loop.name != name) names.push_back(loop.name);
  }
  return loops.ReorderLoops(names);
}

std::optional<NmWmRelayoutInfo> FindNmToWmRelayoutInfo(
    const model::Region& nm_region, const TensorTraversalLoops& compute_loops,
    int attribute, int cell_dimension, int32_t total_cells, int32_t valid_cells,
    int32_t elements_per_cell) {
  KORVEX_CHECK(nm_region.box.is_set());
  KORVEX_VLOG(5) << absl::StrFormat(
      "Find NM to WM relayout info: nm shape %s, nm layout %s, cell "
      "dimension %d, total cells %d, valid cells %d, elements per cell %d",
      model::RegionToString(nm_region),
      model::StridedBoxToString(nm_region.box), cell_dimension, total_cells,
      valid_cells, elements_per_cell);
  KORVEX_VLOG(5) << "  compute loops: " << compute_loops.ToString();

  TensorTraversalLoops flat = TruncateFlattened(compute_loops, attribute);
  // Elements along z must be adjacent in narrow memory, since a cell is filled from consecutive z
  // elements.
  KORVEX_CHECK(LayoutStride(nm_region, kZ) == 1);
  KORVEX_CHECK(elements_per_cell >= 1);

  // Every line of the tensor outside z must start on a cell, except along
  // the cell dimension, whose blocks the relayout spreads over cells.
  for (int d = 1; d <= 3; ++d) {
    if (d == cell_dimension) continue;
    // With 4 elements per cell a stride of 8 passes, while a stride of 6 would start the second
    // line in the middle of a cell.
    if (!IsMultiple(LayoutStride(nm_region, d), elements_per_cell)) {
      KORVEX_VLOG(5) << absl::StrFormat(
          "Cannot build NM-WM relayout info due to unaligned dimension "
          "stride: layout: %s, dim: %d",
          model::StridedBoxToString(nm_region.box), d);
      return std::nullopt;
    }
  }

  // An addressed innermost z loop that another z loop continues must walk
  // whole cells.
  const std::vector<int> z_loops = flat.LoopsWithAttributeValue(attribute, kZ);
  if (z_loops.size() >= 2 && flat.At(z_loops[0]).addressed) {
    const Loop& z = flat.At(z_loops[0]);
    // With 4 elements per cell, a loop from 0 to 10 by 4 is refused: its end falls inside a cell,
    // where the outer z loop would have to carry on.
    bool aligned = IsMultiple(z.begin, elements_per_cell) &&
                   IsMultiple(z.end, elements_per_cell) &&
                   IsMultiple(z.step, elements_per_cell);
    if (z.alternate_end.has_value()) {
      aligned = aligned && IsMultiple(z.alternate_end->end, elements_per_cell);
    }
    if (!aligned) {
      KORVEX_VLOG(5) << absl::StrFormat(
          "Cannot build NM-WM relayout info due to unaligned innermost "
          "dimension loop. innermost dim: %d, loops: %s",
          kZ, flat.ToString());
      return std::nullopt;
    }
  }

  // Loops are looked up afresh before each split, because splitting changes the nest and earlier
  // indices may no longer hold.
  flat.SplitLoop(FirstLoopOfDimension(flat, attribute, cell_dimension),
                 valid_cells, ".block", /*keep_single=*/false);
  flat.SplitLoop(FirstLoopOfDimension(flat, attribute, kZ), elements_per_cell,
                 ".row", /*keep_single=*/false);
  KORVEX_VLOG(5) << "  After tiling: " << flat.ToString();

  // Innermost the elements of one cell, then the cells of one row.
  const std::string cell_loop =
      flat.At(FirstLoopOfDimension(flat, attribute, cell_dimension)).name;
  const std::string element_loop =
      flat.At(FirstLoopOfDimension(flat, attribute, kZ)).name;
  // If `cell_dimension` were z, both lookups would return the same loop and this check would fail.
  KORVEX_CHECK(cell_loop != element_loop);
  // The loop moved last ends up innermost, so this order gives elements loop 0 and cells loop 1,
  // which leaves loop 2 as the row loop passed below. Names are used because the first move shifts
  // the indices.
  MoveLoopToInnermost(flat, cell_loop);
  MoveLoopToInnermost(flat, element_loop);
  KORVEX_VLOG(5) << "  After reordering: " << flat.ToString();

  return BuildNmWmRelayoutInfo(nm_region, flat, attribute, /*row_loop=*/2,
                               total_cells, elements_per_cell);
}

NmWmRelayoutInfo BuildNmWmRelayoutInfo(const model::Region& nm_region,
                                       const TensorTraversalLoops& loops,
                                       int attribute, int row_loop,
                                       int32_t total_cells,
                                       int32_t elements_per_cell) {
  const int n = loops.size();
  // Slots outside the nest take their strides from the slot inside them,
  // so the innermost slot needs a loop.
  KORVEX_CHECK(n >= 1 && n <= kRelayoutRank);
  KORVEX_CHECK(attribute >= kFirstTensorSlot && attribute < kLoopSlots);
  NmWmRelayoutInfo info;

  // Loop i fills slot 9 - i.
  for (int i = 0; i < kRelayoutRank; ++i) {
    const int s = kRelayoutRank - 1 - i;
    Interval interval{0, 0};
    if (i < n) {
      // Works on a copy, so the bounds become step counts while the nest keeps its steps for the
      // strides below. A loop from 0 to 72 by 8 becomes the interval 0 to 8.
      NestLoop loop = loops.At(i);
      loop.DivideBy(loop.step);
      interval = Interval{loop.begin, loop.end - 1};
    }
    model::IndexRange& range = info.shape.ranges[s];
    range.segments = {
        model::IndexSegment{false, interval.first, interval.last}};
    range.multiplier = 1;
    info.nm_layout.intervals[s] = interval;
    info.wm_layout.intervals[s] = interval;
  }

  for (int i = 0; i < kRelayoutRank; ++i) {
    const int s = kRelayoutRank - 1 - i;
    int64_t stride = 0;
    if (i < n) {
      const Loop& loop = loops.At(i);
      if (loop.Has(attribute)) {
        // One step of 8 along a dimension with layout stride 16 moves 128 in narrow memory. A loop
        // without the attribute keeps stride 0 and reads the same place again.
        stride = int64_t{loop.step} *
                 LayoutStride(nm_region,
                              loop.GetTensorAttribute(attribute).dimension);
      }
    } else {
      // Slot s + 1 is already filled, as the walk goes outward. If the outermost loop has 3 steps
      // of stride 128, the slots beyond it all get 384, because their own size is 1.
      stride = info.nm_layout.intervals[s + 1].size() *
               int64_t{info.nm_layout.strides[s + 1]};
    }
    info.nm_layout.strides[s] = static_cast<int32_t>(stride);
  }

  const int64_t row = int64_t{total_cells} * elements_per_cell;
  // The parameter sync loop takes precedence over the general one; with neither, no stride is
  // rounded.
  std::optional<int> sync = loops.FindLoopWithAttribute(kParamSyncSlot);
  if (!sync.has_value()) sync = loops.FindLoopWithAttribute(kSyncSlot);
  // Slots 0 and 1 have fixed strides, so a smaller `row_loop` would never reach its branch.
  KORVEX_CHECK(row_loop > 1);
  for (int k = 0; k < kRelayoutRank; ++k) {
    const int s = kRelayoutRank - 1 - k;
    int64_t value;
    if (k == 0) {
      value = 1;
    } else if (k == 1) {
      value = elements_per_cell;
    } else if (k == row_loop) {
      // Uses the full row width, not the cells actually filled. With 64 total cells, 60 valid ones
      // and 4 elements each, the cells span 240 but the next row starts at 256.
      value = row;
    } else {
      value = info.wm_layout.intervals[s + 1].size() *
              int64_t{info.wm_layout.strides[s + 1]};
    }
    if (sync.has_value() && *sync <= k) {
      // From the synchronising loop outward every step starts a new row.
      KORVEX_CHECK(row >= 1);
      // Rounds up to whole rows: with a row of 256, a stride of 300 becomes 512 and one of 256
      // stays.
      value = (value + row - 1) / row * row;
    }
    info.wm_layout.strides[s] = static_cast<int32_t>(value);
  }

  KORVEX_VLOG(10) << absl::StrFormat(
      "  Common shape %s, nm layout %s, wm layout %s",
      model::Region10DToString(info.shape),
      model::StridedBoxNDToString(info.nm_layout),
      model::StridedBoxNDToString(info.wm_layout));
  return info;
}

}  // namespace korvex::tiles

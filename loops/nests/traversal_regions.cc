/*
 * Turns a loop nest into the region of a tensor that it touches, and rewrites nests for double
 * buffering, frozen tensors and folded output z. A view reduces the nest to one tensor dimension;
 * the extents of the four dimensions form a region, from which TensorRows derives a strided box
 * and a row count. Functions that take the nest by const reference return a new one or a number,
 * while those with a mutable reference edit it in place. Triggers are offsets relative to their
 * own loop, so removing a loop means adjusting the triggers that cross it. Size queries fold the
 * output z loop before they measure.
 */
#include "loops/nests/traversal_regions.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "loops/nests/dimension_extents.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {
namespace {

using model::Interval;

void CheckWithText(bool condition, const TensorTraversalLoops& loops) {
  if (!condition) Fatal(loops.ToString());
}

bool WalksDimension(const Loop& loop, int slot, int dimension) {
  return loop.Has(slot) && loop.GetTensorAttribute(slot).dimension == dimension;
}

// Sets the loop's index range [first, last] in its own step.
void SetIndexRange(Loop& loop, const Interval& range) {
  // With step 4, the range [1, 2] gives begin 4 and end 12, as the end is exclusive.
  loop.begin = range.first * loop.step;
  loop.end = (range.last + 1) * loop.step;
}

void Shift(Loop& loop, int32_t offset) {
  loop.begin += offset;
  loop.end += offset;
  // The alternate end has to move with the regular one, or the last block would change its length.
  if (loop.alternate_end.has_value()) loop.alternate_end->end += offset;
}

// Maps a loop from its own index to the tensor index it walks.
void ApplyAttribute(Loop& loop, const TensorAttribute& a) {
  // The order matters: the offset is in units after the multiplier and before the divisor.
  loop.ScaleBy(a.multiplier);
  Shift(loop, a.offset);
  if (loop.step % a.divisor != 0) {
    KORVEX_CHECK(a.divisor % loop.step == 0);
    // Several iterations fall on the same tensor index, so the step is raised until the division
    // is exact: step 2 with divisor 8 becomes 8, and then 1.
    loop.step = a.divisor;
  }
  loop.DivideBy(a.divisor);
}

void MarkNoIncrement(Loop& loop, bool increment) {
  if (increment) return;
  // Views hold either tensor attributes or this mark, so callers must clear the attributes before
  // they call.
  KORVEX_CHECK(!loop.HasTensorAttributes() && !loop.Has(kNoIncrementSlot));
  loop.SetIntAttribute(kNoIncrementSlot);
}

// Only the parameter view treats this loop as a double buffer; views of other tensors just lose
// the mark.
void ParamDoubleToDouble(Loop& loop, int slot) {
  if (!loop.Has(kParamDoubleSlot)) return;
  if (slot == kParamSlot) {
    KORVEX_CHECK(!loop.Has(kDoubleSlot));
    loop.SetIntAttribute(kDoubleSlot);
  }
  loop.ClearSlot(kParamDoubleSlot);
}

// An alternate end triggered by a double-buffer loop of several iterations
// would end a half early.
void DropAlternateEndsOfDoubleTriggers(TensorTraversalLoops& view) {
  for (int i = 0; i < view.size(); ++i) {
    Loop& loop = view.loops[i];
    if (!loop.alternate_end.has_value()) continue;
    for (int32_t t : loop.alternate_end->trigger_loops) {
      const int j = i + t;
      if (j >= 0 && j < view.size() && view.loops[j].Has(kDoubleSlot) &&
          view.loops[j].Trip() > 1) {
        loop.alternate_end.reset();
        // The reset destroyed the trigger list this loop iterates over, so it must not continue.
        break;
      }
    }
  }
}

model::Region RegionFromExtents(const std::array<Interval, 4>& extents) {
  model::Region region;
  for (int d = 0; d < 4; ++d) region.SetDimension(d, extents[d]);
  return region;
}

std::optional<int> OutputZLoop(const TensorTraversalLoops& loops) {
  // Searches from the inside, so the innermost loop that walks output z wins.
  for (int i = 0; i < loops.size(); ++i) {
    if (WalksDimension(loops.loops[i], kOutputSlot, 0)) return i;
  }
  return std::nullopt;
}

// Fatal when no loop has the slot, so the result is a valid index.
int OutermostWith(const TensorTraversalLoops& loops, int slot) {
  const std::vector<int> found = loops.LoopsWithAttribute(slot);
  CheckWithText(!found.empty(), loops);
  return found.back();
}

int ParamSyncLoop(const TensorTraversalLoops& loops) {
  const std::optional<int> p = loops.FindLoopWithAttribute(kParamSyncSlot);
  KORVEX_CHECK(p.has_value());
  return *p;
}

// Gives the block step in tensor z units where the loop walks z, else in the loop's own units.
// Step 16 with multiplier 1 and divisor 2 gives 8.
int32_t BlockStep(const TensorTraversalLoops& loops, int block_slot,
                  int tensor_slot) {
  // This is a copy, so the scaling below leaves the nest as it was.
  Loop loop = loops.At(OutermostWith(loops, block_slot));
  if (WalksDimension(loop, tensor_slot, 0)) {
    const TensorAttribute a = loop.GetTensorAttribute(tensor_slot);
    loop.ScaleBy(a.multiplier);
    loop.DivideBy(a.divisor);
  }
  return loop.step;
}

// The region and its box as BuildWindowRegion builds them.
std::pair<model::Region, model::StridedBox> WindowRegion(
    const model::Region& source, int32_t element_bytes, bool cell_group,
    const ChipConfig& config) {
  KORVEX_CHECK(element_bytes >= 1);
  // The region is returned along with the box because offsets must be taken from the same shifted
  // and padded ranges that the box was built from.
  model::Region region = source;
  model::RegionShiftToOrigin(&region);
  const TileArrayConfig& tiles = config.tile_config();
  const int32_t k = (cell_group ? tiles.cells_per_group() : 1) *
                    (tiles.element_group_bits() / 8);
  KORVEX_CHECK(k % element_bytes == 0);
  // Elements per memory row.
  const int32_t e = k / element_bytes;
  KORVEX_CHECK(e >= 1);
  // Padding has to precede MakeStridedBox so that the box sees whole rows in z.
  if (cell_group) model::RangePadToMultiple(&region.z, e);
  KORVEX_CHECK(model::RegionIsValid(region));
  for (int d = 0; d < 4; ++d) {
    model::IndexRange& range = region.range(d);
    // Moves each dimension to start at index 0, so that box offsets do not depend on where the
    // window lies.
    model::RangeShift(&range, -model::RangeFirst(range));
  }
  model::StridedBox box = model::MakeStridedBox(region);
  // Each batch starts on a new row.
  if (!cell_group)
    box.strides[0] = static_cast<int32_t>(RoundUp(box.strides[0], e));
  return {region, box};
}

// A copy without loop a, as RemoveLoop leaves it: the triggers of the inner
// loops that point past a move in by one. Copying the loops that stay costs
// less than copying all of them and moving the outer ones in.
TensorTraversalLoops WithoutLoop(const TensorTraversalLoops& loops, int a) {
  // Passing this check also means there is at least one loop, so size() - 1 below cannot be
  // negative.
  loops.At(a);  // Fatal outside the nest, as in RemoveLoop.
  TensorTraversalLoops copy;
  copy.base = loops.base;
  copy.discard = loops.discard;
  copy.loops.reserve(loops.size() - 1);
  for (int i = 0; i < loops.size(); ++i) {
    if (i == a) continue;
    Loop& loop = copy.loops.emplace_back(loops.loops[i]);
    // Loops outside a keep their triggers, since the removal does not change the distance to loops
    // further out.
    if (i > a || !loop.alternate_end.has_value()) continue;
    std::vector<int32_t> rebuilt;
    for (int32_t t : loop.alternate_end->trigger_loops) {
      // An alternate end that depends on the removed loop cannot survive.
      if (i + t == a) Fatal(loops.loops[i].ToString());
      // With loop 2 removed, triggers 1 and 3 of loop 0 become 1 and 2.
      AddTrigger(rebuilt, i + t > a ? t - 1 : t);
    }
    loop.alternate_end->trigger_loops = std::move(rebuilt);
  }
  return copy;
}

}  // namespace

// Builds the nest as one tensor dimension sees it. Loops that do not walk the dimension stay in
// place but lose their address, so triggers still point at the right loops. Double-buffer ranges
// are cut after the attribute is applied, in tensor units; PerDimensionView cuts before.
TensorTraversalLoops DimensionView(const TensorTraversalLoops& loops, int slot,
                                   int dimension) {
  KORVEX_CHECK(slot >= kFirstTensorSlot && slot < kLoopSlots);
  TensorTraversalLoops view = loops;
  for (Loop& loop : view.loops) {
    if (!WalksDimension(loop, slot, dimension)) {
      loop.ClearTensorAttributes();
      loop.addressed = false;
    } else {
      // Copied because the attributes are cleared before a.increment is read.
      const TensorAttribute a = loop.GetTensorAttribute(slot);
      ApplyAttribute(loop, a);
      loop.ClearTensorAttributes();
      MarkNoIncrement(loop, a.increment);
    }
    ParamDoubleToDouble(loop, slot);
    if (loop.Has(kDoubleSlot)) {
      loop.alternate_end.reset();
      const Interval r = loop.NormalizedRange();
      const int32_t o =
          loop.Has(kFifoEntrySlot) ? loop.IntAttribute(kFifoEntrySlot) : 0;
      if (r.first == r.last) {
        // Subtracts the even part of o, so the index keeps its parity and thus its half of the
        // double buffer: index 5 with entry 3 becomes 3, index 4 becomes 2.
        const int32_t at = r.first - o + o % 2;
        SetIndexRange(loop, Interval{at, at});
      } else {
        // Several indices shrink to the two halves: range 3..8 with entry 3 becomes 0..1.
        SetIndexRange(loop, Interval{r.first - o, r.first - o + 1});
      }
    } else if (loop.Has(kNoIncrementSlot)) {
      loop.alternate_end.reset();
      // A frozen loop stays at its begin, so one iteration describes it.
      loop.end = loop.begin + loop.step;
    }
  }
  // Runs once all loops are converted, because it needs the final double slots and trips of the
  // trigger loops.
  DropAlternateEndsOfDoubleTriggers(view);
  return view;
}

// Differs from DimensionView in cutting double-buffer and frozen loops in their own index, before
// the attribute maps them to the tensor. It also ignores the fifo entry and keeps the alternate
// ends of loops triggered by a double buffer.
TensorTraversalLoops PerDimensionView(const TensorTraversalLoops& loops,
                                      int slot, int dimension) {
  KORVEX_CHECK(slot >= kFirstTensorSlot && slot < kLoopSlots);
  TensorTraversalLoops view = loops;
  for (Loop& loop : view.loops) {
    if (!WalksDimension(loop, slot, dimension)) {
      loop.ClearTensorAttributes();
      loop.addressed = false;
      continue;
    }
    KORVEX_CHECK(loop.addressed);
    const TensorAttribute a = loop.GetTensorAttribute(slot);
    loop.ClearTensorAttributes();
    MarkNoIncrement(loop, a.increment);
    ParamDoubleToDouble(loop, slot);
    // Loops of one or two iterations already fit the two halves and keep their range.
    if (loop.Has(kDoubleSlot) && loop.Trip() > 2) {
      // Two halves of the double buffer.
      const Interval r = loop.NormalizedRange();
      loop.alternate_end.reset();
      SetIndexRange(
          loop, model::IntervalIntersect(r, Interval{r.first, r.first + 1}));
    } else if (loop.Has(kNoIncrementSlot)) {
      loop.alternate_end.reset();
      loop.end = loop.begin + loop.step;
    }
    // Comes last so that the cut counts loop iterations: after a cut to indices 0 and 1, a
    // multiplier of 16 puts the halves at 0 and 16.
    ApplyAttribute(loop, a);
  }
  view.ClearTensorAttributes();
  return view;
}

model::Region RegionOf(const TensorTraversalLoops& loops, int slot) {
  KORVEX_CHECK(loops.AddressedLoopsHaveTensorAttributes());
  KORVEX_VLOG(3) << "Region of " << AttributeName(slot);
  // The views are built only for the log; the extents read the loops.
  if (!VerboseEnabled(4)) {
    // The log level must not alter the result, so a change to DimensionView needs the same change
    // in DimensionViewExtents.
    model::Region region = RegionFromExtents(DimensionViewExtents(loops, slot));
    KORVEX_CHECK(model::RegionIsValid(region));
    return region;
  }
  std::array<Interval, 4> extents;
  for (int d = 0; d < 4; ++d) {
    const TensorTraversalLoops view = DimensionView(loops, slot, d);
    KORVEX_VLOG(4) << view.ToString();
    extents[d] = OuterExtent(view);
  }
  model::Region region = RegionFromExtents(extents);
  KORVEX_CHECK(model::RegionIsValid(region));
  return region;
}

model::Region PerDimensionLoops(const TensorTraversalLoops& loops, int slot) {
  KORVEX_CHECK(slot >= kFirstTensorSlot && slot < kLoopSlots);
  if (!VerboseEnabled(3)) {
    // The region is returned without a validity check, unlike in RegionOf; TensorRows tests it and
    // treats an invalid one as no rows.
    return RegionFromExtents(PerDimensionViewExtents(loops, slot));
  }
  std::array<Interval, 4> extents;
  for (int d = 0; d < 4; ++d) {
    const TensorTraversalLoops view = PerDimensionView(loops, slot, d);
    extents[d] = OuterExtent(view);
    KORVEX_VLOG(3) << absl::StrFormat(
        "  per_dimension_loops for %d: %s\n  offset bound %s", d,
        view.ToString(), model::IntervalToString(extents[d]));
  }
  return RegionFromExtents(extents);
}

// Narrows the loops with the generic slot to the part of their range inside region. Bounds are
// compared directly, which requires the loop index to equal the tensor index: step 1, multiplier
// 1, offset 0 and divisor 1.
void ClipToRegion(const model::Region& region, TensorTraversalLoops& loops) {
  for (Loop& loop : loops.loops) {
    if (!loop.Has(kGenericSlot)) continue;
    const TensorAttribute& a = loop.GetTensorAttribute(kGenericSlot);
    CheckWithText(a.multiplier == 1 && a.offset == 0 && a.divisor == 1 &&
                      loop.step == 1 && a.dimension >= 0 && a.dimension < 4,
                  loops);
    KORVEX_CHECK(!loop.alternate_end.has_value());
    const model::IndexRange& range = region.range(a.dimension);
    const Interval r =
        range.segments.empty()
            ? model::kEmptyInterval
            : Interval{model::RangeFirst(range), model::RangeLast(range)};
    const Interval own = loop.NormalizedRange();
    loop.begin = std::max(own.first, r.first);
    // Both lasts are inclusive, hence the added one: own range 0..9 against 4..20 gives begin 4
    // and end 10.
    loop.end = std::min(own.last, r.last) + 1;
  }
}

model::StridedBox BuildWindowRegion(const model::Region& region,
                                    int32_t element_bytes, bool cell_group,
                                    const ChipConfig& config) {
  return WindowRegion(region, element_bytes, cell_group, config).second;
}

int32_t TensorRows(const TensorTraversalLoops& loops, const ChipConfig& config,
                   bool cell_group, int32_t element_bytes, int slot) {
  // Folding first makes the parameter extents count whole output blocks instead of single output
  // channels.
  const model::Region r = PerDimensionLoops(FoldOutputZLoop(loops), slot);
  if (!model::RegionIsValid(r)) return 0;
  const auto [shifted, box] =
      WindowRegion(r, element_bytes, cell_group, config);
  const Interval offsets = model::StridedBoxOffsetRange(box, shifted);
  const int64_t n = offsets.size();
  const TileArrayConfig& tiles = config.tile_config();
  const int64_t row_bytes = int64_t{cell_group ? tiles.cells_per_group() : 1} *
                            tiles.wide_memory_bytes_per_cell();
  // A partly filled row counts as a full one: 100 elements of 2 bytes in rows of 64 bytes take 4
  // rows. The product is formed in 64 bits.
  return static_cast<int32_t>(CeilDivide(element_bytes * n, row_bytes));
}

int32_t ParameterRows(const TensorTraversalLoops& loops,
                      const ChipConfig& config, bool cell_group,
                      int32_t element_bytes) {
  return TensorRows(loops, config, cell_group, element_bytes, kParamSlot);
}

int64_t ParameterElementsPerSync(const TensorTraversalLoops& loops) {
  TensorTraversalLoops folded = FoldOutputZLoop(loops);
  // The sync loop is looked up in the folded nest, as folding may remove a loop and shift the
  // indices. Freezing from there outward leaves the elements of a single sync.
  FreezeTensorFrom(ParamSyncLoop(folded), kParamSlot, folded);
  const model::Region r = PerDimensionLoops(folded, kParamSlot);
  KORVEX_CHECK(model::RangeSize(r.batch) == 1);
  return model::RegionSize(r);
}

TensorTraversalLoops KeepLoopsWithAttribute(const TensorTraversalLoops& loops,
                                            int slot) {
  // Copies only the kept loops: copying the whole nest and removing loops
  // one by one moved every outer loop once per removal.
  const int n = loops.size();
  // dropped_below[j]: loops without the slot among 0..j-1.
  std::vector<int> dropped_below(n + 1, 0);
  for (int j = 0; j < n; ++j) {
    // The running count gives the number of dropped loops between two positions by one
    // subtraction.
    dropped_below[j + 1] =
        dropped_below[j] + (loops.loops[j].Has(slot) ? 0 : 1);
  }
  TensorTraversalLoops kept;
  kept.base = loops.base;
  kept.discard = loops.discard;
  kept.loops.reserve(n - dropped_below[n]);
  for (int i = 0; i < n; ++i) {
    const Loop& loop = loops.loops[i];
    if (!loop.Has(slot)) continue;
    Loop& copy = kept.loops.emplace_back(loop);
    // Triggers only move when a loop outside this one goes.
    if (!copy.alternate_end.has_value() ||
        dropped_below[n] == dropped_below[i + 1]) {
      // No loop outside this one is dropped, so its triggers are already right.
      continue;
    }
    std::vector<int32_t> rebuilt;
    for (int32_t t : loop.alternate_end->trigger_loops) {
      const int64_t target = int64_t{i} + t;
      if (target <= i) {
        AddTrigger(rebuilt, t);
        continue;
      }
      // An alternate end that depends on a dropped loop cannot survive.
      if (target < n && !loops.loops[target].Has(slot)) Fatal(loop.ToString());
      // A trigger beyond the nest is treated as sitting at n, so it moves in by the number of
      // dropped loops outside this one.
      const int below = target < n ? static_cast<int>(target) : n;
      // With loops 1 and 2 dropped, trigger 3 of loop 0 becomes 3 - (2 - 0) = 1, which is where
      // old loop 3 now lies.
      AddTrigger(rebuilt, t - (dropped_below[below] - dropped_below[i + 1]));
    }
    copy.alternate_end->trigger_loops = std::move(rebuilt);
  }
  return kept;
}

void CreateDoubleBufferLoop(int index, int slot, TensorTraversalLoops& loops) {
  KORVEX_CHECK(slot == kParamSlot);
  KORVEX_VLOG(3) << absl::StrFormat(
      "Create double buffer loop for address %s at loop index %d",
      AttributeName(slot), index);
  Loop& loop = loops.At(index);
  KORVEX_CHECK(loop.Has(kParamSlot) && !loop.Has(kParamDoubleSlot));
  loop.SetIntAttribute(kParamDoubleSlot);
  for (int i = index + 1; i < loops.size(); ++i) {
    if (loops.loops[i].Has(kParamSlot)) {
      // Loops outside the double buffer must not advance the parameter address, since their data
      // reuses the same two halves.
      loops.loops[i].MutableTensorAttribute(kParamSlot).increment = false;
    }
  }
  const int block = OutermostWith(loops, kZOutBlockSlot);
  // The double-buffer loop may be the outermost block loop or lie inside it, but not outside.
  KORVEX_CHECK(block >= index);
  if (block != index) {
    TensorAttribute param;
    // The halves are laid out along the batch dimension. Dividing by the loop's step leaves the
    // multiplier as the distance: step 8 with block size 32 gives 8 * 32 / 8 = 32 per iteration.
    param.dimension = 3;
    param.multiplier = loops.loops[block].IntAttribute(kZOutBlockSlot);
    param.divisor = loop.step;
    KORVEX_CHECK(param.multiplier >= 1 && param.divisor >= 1);
    loop.MutableTensorAttribute(kParamSlot) = param;
  }
}

void DoubleBufferByName(absl::string_view name, int slot,
                        TensorTraversalLoops& loops) {
  CreateDoubleBufferLoop(loops.FindLoop(name), slot, loops);
}

void AddDoubleBufferLoop(TensorTraversalLoops& loops) {
  CreateDoubleBufferLoop(ParamSyncLoop(loops), kParamSlot, loops);
}

// Stops the tensor's address from advancing in loop start and the loops outside it; the views
// later reduce these to one iteration. A negative start means the whole nest, and one past the end
// changes nothing.
void FreezeTensorFrom(int start, int slot, TensorTraversalLoops& loops) {
  KORVEX_CHECK(slot >= kFirstTensorSlot);
  for (int i = std::max(start, 0); i < loops.size(); ++i) {
    if (loops.loops[i].Has(slot)) {
      loops.loops[i].MutableTensorAttribute(slot).increment = false;
    }
  }
}

void FreezeTensorFromLoop(absl::string_view name, int slot,
                          TensorTraversalLoops& loops) {
  FreezeTensorFrom(loops.FindLoop(name), slot, loops);
}

void FreezeParamFromSyncLoop(TensorTraversalLoops& loops) {
  FreezeTensorFrom(ParamSyncLoop(loops), kParamSlot, loops);
}

void FreezePartialLoops(TensorTraversalLoops& loops) {
  const std::optional<int> z = OutputZLoop(loops);
  KORVEX_CHECK(z.has_value());
  Loop& output_z = loops.loops[*z];
  KORVEX_CHECK(output_z.step == 1 && output_z.Has(kPartialSlot));
  output_z.MutableTensorAttribute(kPartialSlot).increment = false;
  int from = 0;
  for (int i = loops.size() - 1; i >= 0; --i) {
    const Loop& loop = loops.loops[i];
    if (loop.HasTensorAttributes() && !loop.Has(kPartialSlot)) {
      // Partial sums stay in place in the loops outside the outermost one that serves only other
      // tensors. If that is loop 2 of five, loops 3 and 4 are frozen; if there is none, the whole
      // nest is.
      from = i + 1;
      break;
    }
  }
  FreezeTensorFrom(from, kPartialSlot, loops);
}

// Takes the innermost output z loop out of the nest, so that one index of the affected tensors
// stands for a block of c channels. The input nest stays unchanged, and folded keeps referring to
// it while copy is edited.
TensorTraversalLoops FoldOutputZLoop(const TensorTraversalLoops& loops) {
  const std::optional<int> found = OutputZLoop(loops);
  CheckWithText(found.has_value(), loops);
  const int a = *found;
  const Loop& folded = loops.loops[a];
  const bool has_block =
      std::any_of(loops.loops.begin(), loops.loops.end(),
                  [](const Loop& loop) { return loop.Has(kZOutBlockSlot); });
  const int32_t c = has_block ? ZOutBlockSize(loops) : folded.step;
  KORVEX_CHECK(c >= 1);

  const bool reads_z = WalksDimension(folded, kInputSlot, 0);
  TensorTraversalLoops copy;
  if (reads_z) {
    copy = loops;
    // The loop still walks input z, so it stays and gives up only its output role.
    copy.loops[a].ClearSlot(kOutputSlot);
  } else {
    copy = WithoutLoop(loops, a);
  }
  // The addressed loops that walk the output z take whole blocks of c. Once
  // is enough: a second pass would find them whole or of one block already.
  for (Loop& loop : copy.loops) {
    if (!WalksDimension(loop, kOutputSlot, 0) || !loop.addressed) continue;
    const int32_t h = loop.begin;
    CheckWithText(h % c == 0, loops);
    const bool whole =
        loop.end % c == 0 && loop.step % c == 0 &&
        (!loop.alternate_end.has_value() || loop.alternate_end->end % c == 0);
    if (!whole) {
      CheckWithText(loop.Trip() == 1, loops);
      if (loop.alternate_end.has_value()) {
        // Must run before loop.end changes, as it moves the alternate end by the same growth.
        loop.alternate_end->end += h + c - loop.end;
      }
      // A single short block is widened to a full one: with c = 32, begin 64, end 80 and step 16
      // become 64, 96 and 32.
      loop.end = h + c;
      loop.step = c;
    }
  }
  for (int t = kFirstTensorSlot; t < kLoopSlots; ++t) {
    if (!folded.Has(t)) continue;
    // The kept loop still walks the inputs in single channels, so their divisors stay.
    if (reads_z && (t == kInputSlot || t == kSecondInputSlot)) continue;
    const int32_t dimension = folded.GetTensorAttribute(t).dimension;
    for (Loop& loop : copy.loops) {
      if (loop.Has(t) && loop.GetTensorAttribute(t).dimension == dimension) {
        // The remaining loops step in channels, so a block loop of step 32 now advances the tensor
        // by one index.
        loop.MultiplyDivisor(t, c);
      }
    }
  }
  return copy;
}

// The size is the value stored in the slot of the outermost block loop, not that loop's step;
// ZOutBlockStep reads the step.
int32_t ZOutBlockSize(const TensorTraversalLoops& loops) {
  return loops.At(OutermostWith(loops, kZOutBlockSlot))
      .IntAttribute(kZOutBlockSlot);
}

int32_t ZOutBlockCount(const TensorTraversalLoops& loops) {
  return loops.At(OutermostWith(loops, kZOutBlockSlot)).Trip();
}

int32_t ZOutBlockStep(const TensorTraversalLoops& loops) {
  return BlockStep(loops, kZOutBlockSlot, kOutputSlot);
}

int32_t ZInBlockStep(const TensorTraversalLoops& loops) {
  return BlockStep(loops, kZInBlockSlot, kInputSlot);
}

// Splits input and output z into matching blocks and lets the output block loop drive both. With
// 32 inputs, 64 outputs and a block of 8, m is 2, the splits are 8 and 16, and both sides have 4
// blocks.
void OptimizeOneHotParameterLoops(const ChipConfig& config, bool parameters,
                                  int32_t divisor, int32_t multiplier,
                                  std::optional<int32_t> block,
                                  TensorTraversalLoops& loops) {
  const std::vector<int> inputs = loops.LoopsWithAttributeValue(kInputSlot, 0);
  const std::vector<int> outputs =
      loops.LoopsWithAttributeValue(kOutputSlot, 0);
  CheckWithText(inputs.size() == 1 && outputs.size() == 1, loops);
  // Names are kept because the splits and the removal below shift the indices; in_loop and
  // out_loop are read only before that.
  const std::string z_in = loops.loops[inputs[0]].name;
  const std::string z_out = loops.loops[outputs[0]].name;
  const Loop& in_loop = loops.loops[inputs[0]];
  const Loop& out_loop = loops.loops[outputs[0]];
  CheckWithText(in_loop.step == 1 && out_loop.step == 1, loops);
  const int32_t zin = in_loop.end - in_loop.begin;
  const int32_t zout = out_loop.end - out_loop.begin;
  KORVEX_VLOG(3) << absl::StrFormat(
      "Optimize for one hot parameters: z in dim %d, z out dim %d, loops %s",
      zin, zout, loops.ToString());
  KORVEX_CHECK(zin >= 1 && zout % zin == 0);
  const int32_t m = zout / zin;

  const TileArrayConfig& tiles = config.tile_config();
  const int32_t t = tiles.cells_per_tile() / m;
  int32_t u = tiles.narrow_memory_row_bytes();
  const int32_t v = tiles.narrow_memory_row_bytes();
  if (parameters) {
    KORVEX_CHECK(divisor >= 1 && tiles.narrow_transfer_bytes() % divisor == 0);
    u = tiles.narrow_transfer_bytes() / divisor;
  }
  int32_t a = std::min({zin, t, u});
  // An output block shorter than a narrow row takes as many input channels
  // as fill the row, rounded up where a channel's outputs do not divide it
  // (a depth multiplier of 3 on a 4-byte row).
  const int32_t w = m * multiplier;
  KORVEX_CHECK(w >= 1);
  // Rounds up: w = 3 and v = 4 give (4 + 2) / 3 = 2 input channels.
  if (w < v) a = std::max(a, (v + w - 1) / w);
  const int32_t b = block.value_or(a);
  // The split uses c, which a given block can only lower, while the recorded block size further
  // down uses b.
  const int32_t c = block.has_value() ? std::min(a, *block) : a;

  if (parameters) {
    Loop& in = loops.At(loops.FindLoop(z_in));
    KORVEX_CHECK(in.Has(kParamSlot));
    in.MutableTensorAttribute(kParamSlot).increment = false;
    loops.SplitLoop(loops.FindLoop(z_in), c, ".block", false);
  } else {
    PadAndSplitLoop(loops, loops.FindLoop(z_in), c, ".block");
  }
  loops.SplitLoop(loops.FindLoop(z_out), m * c, ".block", false);
  const int in_block = loops.FindLoop(z_in + ".block");
  const int out_block = loops.FindLoop(z_out + ".block");
  CheckWithText(loops.loops[in_block].Trip() == loops.loops[out_block].Trip(),
                loops);
  const int in_index = loops.FindLoop(z_in);
  Loop& in = loops.loops[in_index];
  if (in.alternate_end.has_value()) {
    KORVEX_CHECK(in.alternate_end->trigger_loops.size() == 1);
    // The input block loop is about to go, so the trigger moves to the output block loop, which
    // has the same trip. The offset is taken before the removal, which then adjusts it.
    in.alternate_end->trigger_loops = {out_block - in_index};
  }
  loops.RemoveLoop(in_block);
  // Looked up again, since the removal may have shifted the index.
  Loop& walks_blocks = loops.At(loops.FindLoop(z_out + ".block"));
  TensorAttribute input;
  // Output channels divided by m give input channels: an output step of 16 with m = 2 moves the
  // input by 8.
  input.divisor = m;
  walks_blocks.SetTensorAttribute(kInputSlot, input);
  KORVEX_CHECK(!walks_blocks.Has(kZInBlockSlot) &&
               !walks_blocks.Has(kZOutBlockSlot));
  walks_blocks.SetIntAttribute(kZInBlockSlot);
  // Stored in output channels, the unit that ZOutBlockSize and FoldOutputZLoop expect.
  walks_blocks.SetIntAttribute(kZOutBlockSlot, m * b);
  KORVEX_VLOG(3) << absl::StrFormat(
      "  optimized loops for one hot parameters: %s", loops.ToString());
}

}  // namespace korvex::tiles

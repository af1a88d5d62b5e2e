/*
 * Reshapes the loop nests on both sides of graph moves so that they suit the widths in which
 * memories are read and written. Loops are indexed innermost first, so loop 0 holds the bytes of
 * an access and loop 1 repeats it. The graph-wide methods walk the moves and pass each side's nest
 * to the helpers, which change it in place. Marks on loops link the steps: ApplyAccessWidth sets
 * kInnermostTtuSlot, and ConvertPartialRowToFullRow refuses a shorter row without it, so the width
 * cut has to come before the row conversion.
 */
#include <algorithm>
#include <climits>

#include "absl/strings/str_format.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/region.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/lowering/tensor_graph_lowering.h"

// Shaping move traversals to the hardware's access widths: throughput
// tiling, alignment of the first access, the cut of the innermost loop to
// the chosen width, the width checks and full wide rows.

namespace korvex::tiles {
namespace {

void CheckBoxValid(const TensorGraphObject& object) {
  KORVEX_CHECK(object.region.box.is_set());
}

// Takes the first loop that walks generic dimension 0. A traversal without one stops the lowering,
// because throughput tiling would have no loop to cut.
int FirstGenericZeroLoop(const TensorTraversalLoops& loops) {
  const std::vector<int> found =
      loops.LoopsWithAttributeValue(kGenericSlot, /*dimension=*/0);
  KORVEX_CHECK(!found.empty());
  return found.front();
}

// The extent is taken from the outermost loop, so it spans the whole nest and its first value is
// where the traversal starts.
int32_t FirstByte(const TensorTraversalLoops& loops) {
  KORVEX_CHECK(!loops.loops.empty());
  return loops.ExtentFromLoop(loops.size() - 1).first;
}

// A mark may be set only once per loop, so running a marking step twice over the same loop fails
// here.
void SetNewMark(Loop& loop, int slot) {
  KORVEX_CHECK(!loop.Has(slot));
  loop.SetIntAttribute(slot);
}

// Only the first input counts as the source, here and in the steps below.
const TensorGraphObject& SourceOf(const TensorGraphMove& move) {
  KORVEX_CHECK(!move.inputs.empty() && move.inputs[0].object != nullptr);
  return *move.inputs[0].object;
}

const TensorGraphObject& DestinationOf(const TensorGraphMove& move) {
  KORVEX_CHECK(!move.outputs.empty() && move.outputs[0].object != nullptr);
  return *move.outputs[0].object;
}

}  // namespace

bool CanTileForThroughput(int32_t factor, const TensorGraphObject& object,
                          const TensorTraversalLoops& loops) {
  CheckBoxValid(object);
  // Stepping x must land on a whole tile: a stride of 48 elements rejects 32 (remainder 16) and
  // accepts 16.
  if (object.region.box.strides[2] % factor != 0) return false;
  const int i = FirstGenericZeroLoop(loops);
  // Callers must rule out a z loop that is already innermost, as well as loops that end early;
  // both are errors here rather than a reason to answer false.
  KORVEX_CHECK(i > 0);
  for (const Loop& loop : loops.loops) {
    KORVEX_CHECK(!loop.alternate_end.has_value());
  }
  return loops.At(i).begin % factor == 0;
}

// Cuts the z loop into tiles of `factor` and moves the tile innermost. With x of 4 and z of 48, a
// factor of 16 gives z of 16, x of 4 and z.throughput stepping by 16.
void ApplyThroughputTiling(int32_t factor, TensorTraversalLoops& loops) {
  const int i = FirstGenericZeroLoop(loops);
  PadAndSplitLoop(loops, i, factor, ".throughput");
  // Copied, since the loop is removed from the nest before it is added again at index 0.
  const Loop tile = loops.At(i);
  loops.RemoveLoop(i);
  loops.AddInnermostLoop(tile);
}

// Finds one tile size that suits both sides of all moves, then applies it. The search changes
// nothing, so a size that fails on a later move leaves no earlier move tiled.
void TensorGraphLowering::TileForThroughput() {
  const std::vector<TensorGraphMove*> moves = Moves();
  if (moves.empty()) return;
  for (const auto& object : graph_->objects()) {
    CheckBoxValid(*object);
    // Tiles must stay whole elements of contiguous z.
    if (object->region.box.strides[3] != 1) return;
  }
  // The first move's source decides for the whole graph: if its z loop is already innermost, no
  // move is tiled.
  const TensorTraversalLoops& first = moves.front()->inputs.at(0).loops;
  if (FirstGenericZeroLoop(first) == 0) return;

  KORVEX_CHECK(!graph_->objects().empty());
  int32_t u = 0;
  int32_t lower = INT_MAX;
  for (const auto& object : graph_->objects()) {
    const MemoryAccessWidths& entry = widths_.For(object->location.memory_type);
    const int32_t e = object->element_size;
    KORVEX_CHECK(e > 0 && entry.largest() % e == 0);
    // The search starts at the largest access of any object, counted in elements, and may not go
    // below the smallest one, rounded up. For 2-byte elements and widths from 4 to 64 bytes, that
    // is from 32 down to 2.
    u = std::max(u, entry.largest() / e);
    lower = std::min(lower, (entry.smallest() + e - 1) / e);
  }
  KORVEX_CHECK(u >= 1);
  KORVEX_CHECK(lower <= u);
  while (true) {
    const TensorGraphMove* failed = nullptr;
    for (const TensorGraphMove* move : moves) {
      if (!CanTileForThroughput(u, SourceOf(*move), move->inputs[0].loops) ||
          !CanTileForThroughput(u, DestinationOf(*move),
                                move->outputs[0].loops)) {
        failed = move;
        break;
      }
    }
    if (failed == nullptr) break;
    KORVEX_VLOG(9) << "Cannot tile for throughput by " << u << ": "
                   << failed->DebugString();
    // Halving tries 32, 16, 8 and so on; running past the lower bound is an error, not a reason to
    // skip tiling.
    u /= 2;
    KORVEX_CHECK(u >= lower);
  }
  for (TensorGraphMove* move : moves) {
    ApplyThroughputTiling(u, move->inputs[0].loops);
    ApplyThroughputTiling(u, move->outputs[0].loops);
  }
}

// Moves a misaligned source start back to the previous access boundary and has the extra leading
// bytes discarded. The destination gets no such correction: a misaligned one is fatal.
void TensorGraphLowering::AlignMemoryAccesses() {
  for (TensorGraphMove* move : Moves()) {
    if (IsIntraTileNarrowMove(*move)) continue;
    TensorTraversalLoops& source = move->inputs[0].loops;
    const int32_t w =
        widths_.For(SourceOf(*move).location.memory_type).smallest();
    const int32_t a = FirstByte(source);
    // Rounding down, unlike the % operator, keeps the remainder at zero or above for a negative
    // start as well. A start of 37 with width 16 gives 37 - 32 = 5.
    const int32_t r = a - model::FloorDivide(a, w) * w;
    if (r > 0) {
      source.base -= r;
      DiscardLeadingBytes(r, *move);
    }
    const int32_t w2 =
        widths_.For(DestinationOf(*move).location.memory_type).smallest();
    // Tested after the discard, so that the destination is judged in its final shape.
    if (FirstByte(move->outputs[0].loops) % w2 != 0) {
      Fatal(absl::StrFormat("alignment %d, move %s", w2, move->ToString()));
    }
  }
}

// Cuts the innermost loop to the width and marks the level the traversal unit starts from. Copies
// inside one tile's narrow memory mark the access loop itself or, in the variant, the loop just
// outside a chunk; other moves mark loop 1 and turn the access into a counting loop.
void TensorGraphLowering::ApplyAccessWidth(const TensorGraphMove& move,
                                           int32_t width,
                                           TensorTraversalLoops& loops) const {
  KORVEX_CHECK(!loops.loops.empty());
  KORVEX_CHECK(!loops.At(0).Has(kSyncSlot));
  KORVEX_VLOG(5) << absl::StrFormat("    Applying access width %d to %s", width,
                                    move.ToString());
  // Moves between memories need a loop 1 to mark below, so a lone loop is split with keep_single
  // off, while a longer nest already has one outside.
  loops.SplitLoop(0, width, ".row", /*keep_single=*/loops.size() >= 2);
  const bool variant = config_.tile_config().narrow_to_narrow_variant();
  if (IsIntraTileNarrowMove(move)) {
    if (!variant) {
      SetNewMark(loops.At(0), kInnermostTtuSlot);
      return;
    }
    // A short last access is folded back into one loop, so that the chunk is chosen from the full
    // byte count.
    if (loops.At(0).alternate_end.has_value()) {
      KORVEX_CHECK(loops.CanMergeLoops(0, 1));
      loops.MergeLoops(0, 1);
    }
    const TensorGraphObject& source = SourceOf(move);
    const int64_t n = std::min(model::RangeSize(source.region.z),
                               model::RangeSize(DestinationOf(move).region.z));
    KORVEX_CHECK(n >= 1);
    const int32_t e = source.element_size;
    const int32_t trip = loops.At(0).Trip();
    int32_t chunk = 0;
    // Looks for the longest run of whole elements, no longer than the shorter z range, that
    // divides the loop. With 12 bytes, 2-byte elements and n = 4, k = 4 fails (8 bytes) and k = 3
    // gives a chunk of 6.
    for (int64_t k = n; k >= 1; --k) {
      if (trip % (k * e) == 0) {
        chunk = static_cast<int32_t>(k * e);
        break;
      }
    }
    KORVEX_CHECK(chunk > 0);
    SplitLoopExactly(loops, 0, chunk, ".tiled");
    KORVEX_CHECK(loops.size() >= 2);
    SetNewMark(loops.At(1), kInnermostTtuSlot);
    Loop& inner = loops.At(0);
    const int32_t b = inner.begin;
    // Shifting the begin into the base keeps the addressed bytes the same; the alternate end is on
    // the same scale and has to shift too.
    if (b != 0) {
      loops.base += b;
      inner.begin -= b;
      inner.end -= b;
      if (inner.alternate_end.has_value()) inner.alternate_end->end -= b;
    }
    return;
  }
  // A short last access is accepted only if the loops outside it amount to a single loop.
  if (loops.At(0).alternate_end.has_value()) {
    TensorTraversalLoops outer = loops;
    outer.RemoveLoop(0);
    if (!outer.ReducesToSingleLoop()) {
      Fatal(absl::StrFormat("%s: %s", move.Name(), loops.ToCompactString()));
    }
  }
  KORVEX_CHECK(loops.At(0).step == 1);
  KORVEX_CHECK(loops.size() > 1);
  SetNewMark(loops.At(1), kInnermostTtuSlot);
  // Read before MakeCounting, which restarts the loop at 0; the base then takes over the offset. A
  // range from 4 to 20 becomes 0 to 16 with 4 added to the base.
  const int32_t b = loops.At(0).begin;
  loops.At(0).MakeCounting();
  loops.base += b;
}

// Groups narrow-side passes into one wide access and marks the loop that repeats it. For 16-byte
// rows, 4 rows and width 32, the factor is 2: the row loop becomes 2 passes inside a marked loop
// of 2. Without a fitting loop the nest stays as it is.
void SplitWideRow(int32_t width, TensorTraversalLoops& loops) {
  const TensorTraversalLoops::AccessWidthLoop found =
      loops.FindAccessWidthLoop(width);
  if (!found.found) return;
  const int i = found.loop;
  const bool whole = loops.At(i).Trip() == found.factor;
  // A loop that already has the right count is still split when it is outermost, because the mark
  // needs a loop at i + 1.
  if (!whole || i == loops.size() - 1) {
    KORVEX_CHECK(found.factor >= 2);
    loops.SplitLoop(i, found.factor, ".wide_row", /*keep_single=*/false);
  }
  SetNewMark(loops.At(i + 1), kWideMemoryLoadStoreSlot);
}

// Splits loops whose count exceeds `most` into two that both fit. Those that cannot be split
// evenly stay whole.
void SplitLoopsPastCounter(int64_t most, TensorTraversalLoops& loops) {
  for (int i = 0; i < loops.size(); ++i) {
    const Loop& loop = loops.At(i);
    const int64_t trip = loop.Trip();
    if (trip <= most || loop.alternate_end.has_value() ||
        loop.begin % loop.step != 0 || loop.Has(kMergedSlot)) {
      continue;
    }
    // The largest inner count whose repeats fit too.
    for (int64_t inner = std::min(most, trip / 2); inner >= 2; --inner) {
      if (trip % inner != 0) continue;
      // Smaller inner counts only raise the repeats, so the search can end: 300 passes with a
      // limit of 15 give 15 times 20, and 20 is already too many.
      if (trip / inner > most) break;
      SplitLoopExactly(loops, i, static_cast<int32_t>(inner), ".counter");
      // Steps over the new outer loop, which is known to fit.
      ++i;
      break;
    }
  }
}

// Applies the selected widths to both sides of the moves. Wide rows are grouped and data-path ends
// rounded before ApplyAccessWidth, which cuts loop 0 and may make it a counting loop; counter
// splits come last, as they act on the loops the cut leaves.
void TensorGraphLowering::TileAccessWidths() {
  const absl::flat_hash_map<int32_t, AccessWidths> chosen =
      SelectAccessWidths(config_, widths_, *graph_, dependencies_);
  bool has_relay = false;
  // All objects count, even one that no move uses.
  for (const auto& object : graph_->objects()) {
    if (object->location.memory_type == kRelayMemoryType) has_relay = true;
  }
  const bool variant = config_.tile_config().narrow_to_narrow_variant();
  for (TensorGraphMove* move : Moves()) {
    const auto found = chosen.find(move->id());
    KORVEX_CHECK(found != chosen.end());
    const int32_t rw = found->second.read_width;
    const int32_t ww = found->second.write_width;
    const int32_t ti = SourceOf(*move).location.memory_type;
    const int32_t to = DestinationOf(*move).location.memory_type;
    TensorTraversalLoops& source = move->inputs[0].loops;
    TensorTraversalLoops& destination = move->outputs[0].loops;
    if (!(IsIntraTileNarrowMove(*move) && variant)) {
      // A ring on either side sets the alignment; otherwise the destination's own memory does.
      const int32_t type =
          ti == kRingMemoryType || to == kRingMemoryType ? kRingMemoryType : to;
      KORVEX_CHECK(destination.base % widths_.For(type).smallest() == 0);
    }
    if (!has_relay) {
      // The narrow side is regrouped, but by the width of the wide side.
      if (ti == kNarrowMemoryType && to == kWideMoveMemoryType) {
        SplitWideRow(ww, source);
      } else if (ti == kWideMoveMemoryType && to == kNarrowMemoryType) {
        SplitWideRow(rw, destination);
      }
    }
    // Both ends are rounded to the write width, so the sides stay equally long and the last write
    // is whole: 10 bytes at width 4 become 12.
    if (ti == 3 && to == 6) {
      for (TensorTraversalLoops* side : {&source, &destination}) {
        KORVEX_CHECK(side->size() == 1);
        side->At(0).end = static_cast<int32_t>(RoundUp(side->At(0).end, ww));
      }
    }
    ApplyAccessWidth(*move, rw, source);
    ApplyAccessWidth(*move, ww, destination);
    // The tensor unit counts a copy within a tile's narrow memory step by
    // step in its main operation's loop counters.
    if (IsIntraTileNarrowMove(*move)) {
      // An n-bit counter reaches 2^n - 1, so 3 bits count at most 7 passes.
      const int64_t most = (int64_t{1} << Counters().main_operation) - 1;
      SplitLoopsPastCounter(most, source);
      SplitLoopsPastCounter(most, destination);
    }
  }
}

// Passes as soon as one width divides the addressed begins and steps. The base is stricter: it
// must be a multiple of each width tried up to that point, so the order of the candidates matters.
// Loop 0 is exempt from the step rule, as its steps stay inside an access.
void TensorGraphLowering::CheckAccessWidth(const TensorTraversalLoops& loops,
                                           int32_t memory_type) const {
  const std::vector<int32_t>& candidates = widths_.For(memory_type).widths;
  KORVEX_CHECK(!candidates.empty());
  for (int32_t w : candidates) {
    KORVEX_CHECK(loops.base % w == 0);
    bool accepted = true;
    for (int i = 0; i < loops.size(); ++i) {
      const Loop& loop = loops.At(i);
      if (!loop.addressed) continue;
      // A loop of one pass adds its begin only: its step moves nothing.
      const bool steps = i != 0 && loop.Trip() > 1;
      if (loop.begin % w != 0 || (steps && loop.step % w != 0)) {
        accepted = false;
        break;
      }
    }
    if (accepted) return;
  }
  Fatal(absl::StrCat(MemoryTypeLabel(memory_type), " ", loops.ToString()));
}

void TensorGraphLowering::CheckAccessWidths() {
  for (const TensorGraphMove* move : Moves()) {
    CheckAccessWidth(move->inputs.at(0).loops,
                     SourceOf(*move).location.memory_type);
    CheckAccessWidth(move->outputs.at(0).loops,
                     DestinationOf(*move).location.memory_type);
  }
}

// Spreads packed partial rows so that each starts on a full wide row. With 48-byte rows and
// row_bytes of 64, a row loop of step 48 and end 192 is divided to count 0 to 4, then scaled to
// step 64 and end 256.
TensorTraversalLoops ConvertPartialRowToFullRow(
    int32_t row_bytes, const TensorTraversalLoops& loops) {
  KORVEX_CHECK(!loops.loops.empty());
  // Full rows return before the mark is required.
  if (loops.At(0).Trip() == row_bytes) return loops;
  KORVEX_CHECK(loops.size() >= 2);
  KORVEX_CHECK(loops.At(1).Has(kInnermostTtuSlot));
  const Loop partial = loops.At(0);
  KORVEX_CHECK(partial.step == 1);
  // A traversal shorter than a row in a width that does not divide it ends
  // in a shorter access (the access-width cut leaves it as an alternate end
  // on the last pass of the row loop). Each access gets a row of its own,
  // so the short one is simply the last row's.
  if (partial.alternate_end.has_value()) {
    KORVEX_CHECK(partial.alternate_end->trigger_loops ==
                 std::vector<int32_t>{1});
  }
  TensorTraversalLoops rows = loops;
  // The access loop is taken out so that scaling leaves its bytes alone. Once it is back at index
  // 0, loop 1 is again the loop its alternate end refers to.
  rows.RemoveLoop(0);
  rows = rows.DividedBy(loops.At(1).step).ScaledBy(row_bytes);
  rows.AddInnermostLoop(partial);
  return rows;
}

// Only the wide side of a narrow-wide move is spread; the narrow side stays packed.
void TensorGraphLowering::ConvertPartialRowsToFullRows() {
  const int32_t row_bytes = MaxAccessWidth(widths_, kWideMoveMemoryType);
  for (TensorGraphMove* move : Moves()) {
    const int32_t ti = SourceOf(*move).location.memory_type;
    const int32_t to = DestinationOf(*move).location.memory_type;
    if (ti == kNarrowMemoryType && to == kWideMoveMemoryType) {
      move->outputs[0].loops =
          ConvertPartialRowToFullRow(row_bytes, move->outputs[0].loops);
    } else if (ti == kWideMoveMemoryType && to == kNarrowMemoryType) {
      move->inputs[0].loops =
          ConvertPartialRowToFullRow(row_bytes, move->inputs[0].loops);
    }
  }
}

}  // namespace korvex::tiles

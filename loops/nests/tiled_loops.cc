/*
 * Edits and measures traversal loops, which are indexed from the innermost at 0. FlattenTiledLoops
 * does its merge and split on a copy and writes two loops back at the end, while
 * TripCountFromKind5Level works on a sub-range and leaves its input alone. Unsupported shapes end
 * the process instead of returning an error.
 */
#include "loops/nests/tiled_loops.h"

#include <optional>

#include "absl/strings/str_cat.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {

void FlattenTiledLoops(int32_t count, TensorTraversalLoops& loops) {
  const int c = loops.FindLoopWithAttribute(kInnermostTtuSlot).value_or(0);
  const int32_t step = loops.At(c).step;
  int k = loops.size() - 1;
  while (k >= c && loops.At(k).Trip() == 1) --k;
  // Every loop from c outward makes one trip, so the nest stays as it is whatever `count` is.
  if (k < c) return;
  KORVEX_VLOG(5) << "Flattening " << count << " iterations of loop " << c
                 << ", outermost iterating loop " << k;
  if (k == c) {
    Loop& loop = loops.At(c);
    KORVEX_CHECK(!loop.alternate_end.has_value());
    KORVEX_CHECK(count < loop.Trip());
    loop.end -= count * step;
    return;
  }
  if (k != c + 1) Fatal(loops.ToString());
  KORVEX_CHECK(!loops.At(k).alternate_end.has_value());
  TensorTraversalLoops copy = loops;
  for (Loop& loop : copy.loops) loop.ClearSlot(kInnermostTtuSlot);
  copy.MergeLoops(c, k);
  KORVEX_CHECK(copy.size() == loops.size() - 1);
  Loop& merged = copy.At(c);
  KORVEX_CHECK(!merged.Has(kInnermostTtuSlot));
  merged.SetIntAttribute(kInnermostTtuSlot);
  KORVEX_CHECK(count < merged.Trip() && merged.step == step);
  merged.end -= count * step;
  // With inner trip 4 and outer trip 3 the merged loop has 12 steps; dropping one leaves 11, split
  // into runs of 4, 4 and 3.
  copy.SplitLoop(c, loops.At(c).Trip(), ".tiled", /*keep_single=*/false);
  KORVEX_CHECK(copy.size() == loops.size());
  KORVEX_CHECK(copy.At(c).step == loops.At(c).step &&
               copy.At(k).step == loops.At(k).step);
  loops.At(c) = copy.At(c);
  loops.At(k) = copy.At(k);
}

int32_t TripCountFromKind5Level(const TensorTraversalLoops& loops, int index) {
  const std::optional<int> produce = loops.FindLoopWithAttribute(kProduceSlot);
  if (!produce.has_value()) Fatal("no produce loop");
  if (index < *produce) {
    Fatal(absl::StrCat("loop ", index, " inside the produce loop ", *produce));
  }
  if (index == *produce) return 1;
  // `index` may equal the nest's size, which takes in all loops from "produce" outward.
  TensorTraversalLoops range = loops.SubRange(*produce, index - 1);
  range.DropDanglingAlternateEnds();
  range = range.RemoveTrivialLoops(/*allow_attributed=*/false);
  return static_cast<int32_t>(range.TotalIterations(0));
}

}  // namespace korvex::tiles

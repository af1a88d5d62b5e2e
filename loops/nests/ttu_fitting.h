#ifndef KORVEX_LOOPS_NESTS_TTU_FITTING_H_
#define KORVEX_LOOPS_NESTS_TTU_FITTING_H_

#include <array>
#include <cstdint>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "loops/nests/loop_nest.h"

// Fitting a loop nest to a hardware traversal unit: loops that run once are
// folded into the base, loops whose counter range is too large are split
// (with an alternate end on the innermost levels, or by exact factors
// further out), and the prologue limit is checked.

namespace korvex::tiles {

// The limits of one traversal-unit kind.
struct TtuLimits {
  // The largest span (trip x step) a loop counter may cover.
  int32_t max_counter_value = 0;
  // The unit's loop levels; carried for the emitter, not read by fitting.
  int32_t loop_levels = 0;
  // How many innermost levels may carry an alternate end.
  int32_t alternate_end_levels = 1;
};

inline constexpr int kTtuLimitRecords = 11;
using TtuLimitTable = std::array<TtuLimits, kTtuLimitRecords>;

// The eleven records the instruction emitter's primitives use, derived once
// from the chip configuration; an inexact division in it is fatal.
TtuLimitTable BuildTtuLimitTable(const ChipConfig& config);

// A loop that runs once and carries only foldable kinds.
bool FoldableLoop(const NestLoop& loop);
// The loop's kinds among {2, 4..12}.
AttributeSet MarkersOf(const NestLoop& loop);
// The loop's kinds among {13..16}.
AttributeSet SplitOuterAttributesOf(const NestLoop& loop);

// An unaddressed loop counted in steps of 1; addressed loops are returned
// unchanged.
NestLoop NormalizeUnaddressedLoop(const NestLoop& loop);
// False when one of the loop's kinds 0, 17, 19 has a value pair whose two
// values differ; a missing pair is fatal.
bool CanSplitLoop(const LoopNest& nest, const NestLoop& loop);
// Appends the loop, or its pieces, to `result`.
absl::Status MatchTtuConfiguration(const LoopNest& nest,
                                   const TtuLimits& limits,
                                   const NestLoop& loop, LoopNest& result);
// The nest fitted to the unit.
absl::StatusOr<LoopNest> BuildPrologue(const LoopNest& nest,
                                       const TtuLimits& limits);
// Whether BuildPrologue would give back the nest as it is: no loop folds
// or splits, every unaddressed loop counts in steps of 1 already, and a
// prologue stays below the counter limit. Callers then read the nest
// itself instead of a fitted copy.
bool FitsUnchanged(const LoopNest& nest, const TtuLimits& limits);

// The nest with neighbouring addressed loops that walk one run (the outer
// loop steps over exactly the span of the inner one) merged into one, from
// the innermost outward, until it holds at most `levels` loops. Loops that
// carry a kind or an alternate end, and merges whose span passes the
// counter limit, are kept apart. A batch walked below a row loop this way
// leaves the unit a level for its z chunks.
LoopNest MergeContiguousLoops(const LoopNest& nest, const TtuLimits& limits,
                              int levels);

// A copy whose alternate end that can only trigger once has been made the
// loop's plain end.
LoopNest ResolveTrivialAlternateEnd(const LoopNest& nest);
// Resolves trivial alternate ends, then puts a "dummy" innermost loop in
// front of a loop carrying kind 17 on chips that cannot take it there.
absl::StatusOr<LoopNest> InsertDummyLoop(const LoopNest& nest,
                                         const ChipConfig& config);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_NESTS_TTU_FITTING_H_

/*
 * Derives counter limits for traversal units from a chip configuration and reshapes loop nests to
 * meet them. BuildPrologue walks a nest from the innermost loop outwards, folds loops that run
 * once and hands the others to MatchTtuConfiguration, which appends to the result and chooses how
 * to split by how many loops that result already holds. FitsUnchanged tests the same conditions
 * without building a nest, so the two have to change together. Merging loops and inserting a dummy
 * loop are separate steps that return changed copies.
 */
#include "loops/nests/ttu_fitting.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "isa/log2_ceiling.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {
namespace {

// A zero divisor or a remainder is fatal, so a configuration whose sizes do not divide evenly
// stops here instead of giving a rounded limit.
int64_t ExactDivide(int64_t a, int64_t b) {
  KORVEX_CHECK(b != 0 && a % b == 0);
  return a / b;
}

// Exact powers stay as they are (65536 gives 65536) and other sizes round up (5 gives 8).
int32_t PowerOfTwoAtLeast(int64_t x) {
  return static_cast<int32_t>(int64_t{1}
                              << isa::Log2Ceiling(static_cast<uint64_t>(x)));
}

int32_t PowerOfTwo(int32_t bits) {
  // 30 is the largest shift whose result still fits in a signed 32-bit integer.
  KORVEX_CHECK(bits >= 0 && bits < 31);
  return int32_t{1} << bits;
}

}  // namespace

// The position of a record is part of the contract, because callers pick their limits by index.
// Only records 1 and 2 can have two alternate-end levels; the others are fixed at one.
TtuLimitTable BuildTtuLimitTable(const ChipConfig& config) {
  const TileArrayConfig& tiles = config.tile_config();
  const TraversalLoopConfig& counts = config.isa_field_widths();
  const ScalarCoreConfig& core = config.scalar_core();
  const UnifiedMemoryConfig& unified = config.scalar_memory();
  const bool from_unified = core.unified_memory();
  const int32_t levels = tiles.tensor_op_option_112() ? 2 : 1;

  const int64_t narrow_bytes = tiles.narrow_memory_bytes();
  const int64_t r = ExactDivide(narrow_bytes, tiles.narrow_memory_row_bytes());
  // Widening the first factor makes the whole product 64-bit, so a large memory does not overflow
  // before the division by the access width.
  const int64_t unified_bits = int64_t{unified.bank_count()} *
                               unified.words_per_row() * unified.word_bits() *
                               unified.rows_per_bank();
  // With byte addressing the counter has to reach each byte of the narrow memory, otherwise just
  // each row.
  const int32_t e =
      PowerOfTwoAtLeast(tiles.byte_narrow_addressing() ? narrow_bytes : r);

  // With unified memory the limit is the number of primary-width accesses, rounded up to a power
  // of two; otherwise the address field width sets it.
  int32_t scalar_limit =
      from_unified
          ? PowerOfTwo(isa::Log2Ceiling(static_cast<uint64_t>(
                ExactDivide(unified_bits, unified.primary_access_bits()))))
          : PowerOfTwo(counts.scalar_side_address_bits());
  // Unlike the scalar limit, this one is not rounded to a power of two. Without unified memory,
  // the largest of the three memories decides.
  int64_t outfeed_limit =
      from_unified
          ? ExactDivide(unified_bits, unified.secondary_access_bits())
          : std::max({core.activation_memory_rows(),
                      core.parameter_memory_rows(), core.scalar_memory_rows()});
  if (config.interconnect().mesh_enabled()) {
    outfeed_limit = std::max(outfeed_limit, r);
  }

  TtuLimitTable table;
  table[0] = {PowerOfTwoAtLeast(r), counts.mesh_dma_loop_count(), 1};
  table[1] = {PowerOfTwo(tiles.operand_address_bits_a()),
              counts.tensor_operand_loop_count(), levels};
  table[2] = {tiles.tensor_op_narrow_operand()
                  ? PowerOfTwoAtLeast(narrow_bytes)
                  : PowerOfTwo(tiles.operand_address_bits_b()),
              counts.tensor_operand_loop_count(), levels};
  table[3] = {PowerOfTwo(tiles.operand_address_bits_b()),
              counts.tensor_operand_loop_count(), 1};
  table[4] = {PowerOfTwoAtLeast(r), counts.tile_dma_loop_count(), 1};
  table[5] = {scalar_limit, counts.scalar_loop_count(), 1};
  table[6] = {static_cast<int32_t>(outfeed_limit), counts.scalar_loop_count(),
              1};
  table[7] = {PowerOfTwoAtLeast(r), counts.tile_dma_loop_count(), 1};
  table[8] = {PowerOfTwoAtLeast(narrow_bytes), counts.tile_dma_loop_count(), 1};
  table[9] = {e, counts.narrow_memory_dma_loop_count(), 1};
  table[10] = {e, counts.tile_dma_loop_count(), 1};
  return table;
}

bool FoldableLoop(const NestLoop& loop) {
  if (loop.Trip() != 1) return false;
  AttributeSet allowed = CarriedOnFoldKinds();
  allowed.Add(SplitOuterKinds());
  // Restricting to the allowed kinds changes nothing only if the loop has no other kind. A folded
  // loop disappears, so a kind that cannot move on must keep it in the nest. Split-outer kinds are
  // accepted too, but BuildPrologue passes on only what MarkersOf returns.
  return loop.attributes.Restricted(allowed) == loop.attributes;
}

AttributeSet MarkersOf(const NestLoop& loop) {
  return loop.attributes.Restricted(CarriedOnFoldKinds());
}

AttributeSet SplitOuterAttributesOf(const NestLoop& loop) {
  return loop.attributes.Restricted(SplitOuterKinds());
}

NestLoop NormalizeUnaddressedLoop(const NestLoop& loop) {
  if (loop.addressed) return loop;
  const int32_t s = loop.step;
  // A begin between two steps has no whole counter value, so it is fatal.
  KORVEX_CHECK(loop.begin % s == 0);
  NestLoop result = loop;
  result.begin = loop.begin / s;
  // Rounding up keeps a last partial step. From 8 to 38 by 4 is eight passes and becomes 2 to 10;
  // rounding down would end at 9 and lose one.
  result.end = static_cast<int32_t>(CeilDivide(loop.end, s));
  result.step = 1;
  if (loop.alternate_end.has_value()) {
    result.alternate_end->end =
        static_cast<int32_t>(CeilDivide(loop.alternate_end->end, s));
  }
  return result;
}

bool CanSplitLoop(const LoopNest& nest, const NestLoop& loop) {
  for (int kind : {kAlternateTriggerKind, kTensorOperationPositionKind,
                   kNarrowToNarrowKind}) {
    if (!loop.attributes.Has(kind)) continue;
    const std::optional<AttributeValuePair> pair = nest.AttributeValue(kind);
    KORVEX_CHECK(pair.has_value());
    // With equal values it makes no difference which pass is the last one, so splitting the loop
    // is harmless to the attribute.
    if (pair->value != pair->alternate_value) {
      KORVEX_VLOG(1) << absl::StrFormat(
          "Loop %s (%s) cannot split due to attribute %d", loop.name,
          nest.ToString(), kind);
      return false;
    }
  }
  return true;
}

// The value pairs are looked up in `nest`, while `result` supplies the level the loop will occupy.
// On failure `result` may already hold some pieces, so the caller has to discard it.
absl::Status MatchTtuConfiguration(const LoopNest& nest,
                                   const TtuLimits& limits,
                                   const NestLoop& loop, LoopNest& result) {
  // Normalizing comes first because it shrinks the span of an unaddressed loop, which may then fit
  // unsplit. It also means that the splitting code below sees only steps of 1.
  NestLoop l = NormalizeUnaddressedLoop(loop);
  const int32_t m = limits.max_counter_value;
  const int32_t t = l.Trip();
  // The product is taken in 64 bits so that a long loop cannot wrap around and appear to fit.
  if (int64_t{t} * l.step <= m) {
    result.loops.push_back(std::move(l));
    return absl::OkStatus();
  }
  if (!CanSplitLoop(nest, l)) {
    return absl::InternalError(absl::StrCat(
        "Cannot match HW TTU configuration: loop ", l.name, " can't split."));
  }
  // The pieces count from 0 in steps of 1 and are unaddressed, so they cannot reproduce the
  // addresses of an addressed loop.
  if (l.addressed) {
    return absl::InternalError(
        "Cannot match HW TTU configuration: loop is used for computing "
        "address.");
  }
  auto outer_piece = [&l](std::string name, int32_t end) {
    NestLoop piece(std::move(name), 0, end, 1, /*addressed=*/false);
    piece.attributes = SplitOuterAttributesOf(l);
    return piece;
  };
  // The current size is the level this loop would take. With a limit of 256, 1000 passes become an
  // inner loop of 256 under an outer loop of 4, and the last outer pass stops the inner one at
  // 1000 % 256 = 232.
  if (result.size() < limits.alternate_end_levels) {
    l.end = m;
    // Pushed as a copy, because the outer piece still reads the name and attributes of `l`.
    result.loops.push_back(l);
    const int i = result.size() - 1;
    result.loops.push_back(
        outer_piece(l.name + "_outer", static_cast<int32_t>(CeilDivide(t, m))));
    result.SetAlternateEnd(t % m, i, result.size() - 1);
    return absl::OkStatus();
  }
  // Exact factorisation: the pieces' trips multiply to t.
  int64_t product = 1;
  int k = 0;
  bool first = true;
  auto append = [&](int32_t end) {
    NestLoop piece = outer_piece(absl::StrCat(l.name, "_outer", k), end);
    // The first piece is the innermost and takes the loop's full set of kinds; later pieces keep
    // only the split-outer kinds from outer_piece.
    if (first) piece.attributes = l.attributes;
    first = false;
    result.loops.push_back(std::move(piece));
    ++k;
  };
  for (const model::PrimeFactor& factor :
       model::PrimeFactorize(static_cast<int32_t>(int64_t{t} * l.step))) {
    // A prime above the limit cannot be divided further, so no exact split exists. 257 passes fail
    // this way with a limit of 256.
    if (factor.prime > m) {
      return absl::InternalError(
          "Cannot match HW TTU configuration: max counter value exceeded.");
    }
    for (int c = 0; c < factor.count; ++c) {
      // Factors are gathered greedily while the product stays within the limit. For 1000 and 256
      // the product grows 2, 4, 8, 40, 200; another 5 would make 1000, so 200 is emitted and the
      // next piece starts at 5.
      if (factor.prime * product > m) {
        append(static_cast<int32_t>(product));
        product = factor.prime;
      } else {
        product *= factor.prime;
      }
    }
  }
  // The last product is still held back when the factors run out, so it needs its own piece.
  append(static_cast<int32_t>(product));
  return absl::OkStatus();
}

absl::StatusOr<LoopNest> BuildPrologue(const LoopNest& nest,
                                       const TtuLimits& limits) {
  // Copying the nest keeps its base, value pairs and prologue; only the loops are rebuilt.
  LoopNest result = nest;
  result.loops.clear();
  std::optional<AttributeSet> pending;
  for (const NestLoop& loop : nest.loops) {
    if (FoldableLoop(loop)) {
      // The one value a folded loop takes is its begin, so a loop from 8 to 9 leaves 8 in the
      // base.
      result.base += loop.begin;
      if (!pending.has_value()) pending = AttributeSet();
      pending->Add(MarkersOf(loop));
      continue;
    }
    NestLoop copy = loop;
    // Markers of folded loops go to the next kept loop outwards, once; the reset stops later loops
    // from receiving them too.
    if (pending.has_value()) {
      copy.attributes.Add(*pending);
      pending.reset();
    }
    absl::Status status = MatchTtuConfiguration(nest, limits, copy, result);
    if (!status.ok()) return status;
  }
  // No kept loop followed the last folded ones, so their markers go to the nest itself.
  if (pending.has_value()) result.nest_attributes.Add(*pending);
  // A nest whose loops have all folded still gets one loop; a nest that was empty stays empty.
  if (nest.size() > 0 && result.size() == 0) {
    result.loops.push_back(NestLoop("dummy", 0, 1, 1, /*addressed=*/false));
  }
  if (nest.prologue.has_value()) {
    const int32_t o = nest.prologue->outer_limit_row_address;
    if (o > limits.max_counter_value) {
      return absl::InternalError(
          "outer_limit_row_address of PrologueInfo is too large");
    }
    // A limit equal to the counter maximum is lowered by one, for example 256 to 255, while a
    // larger one has already failed above.
    if (o == limits.max_counter_value) {
      result.prologue->outer_limit_row_address = o - 1;
    }
  }
  return result;
}

bool FitsUnchanged(const LoopNest& nest, const TtuLimits& limits) {
  for (const NestLoop& loop : nest.loops) {
    if (FoldableLoop(loop)) return false;
    if (!loop.addressed && loop.step != 1) return false;
    if (int64_t{loop.Trip()} * loop.step > limits.max_counter_value) {
      return false;
    }
  }
  // The comparison is strict because BuildPrologue changes a prologue limit that equals the
  // maximum.
  return !nest.prologue.has_value() ||
         nest.prologue->outer_limit_row_address < limits.max_counter_value;
}

LoopNest MergeContiguousLoops(const LoopNest& nest, const TtuLimits& limits,
                              int levels) {
  LoopNest result = nest;
  // The inner range must be a whole number of steps and the outer step must equal that span, or
  // the joined walk would skip or repeat addresses. Rows of 9 x 72 = 648 under a batch step of 648
  // qualify.
  auto mergeable = [&](const NestLoop& inner, const NestLoop& outer) {
    const int64_t span = int64_t{inner.step} * inner.Trip();
    return inner.addressed && outer.addressed && inner.attributes.empty() &&
           outer.attributes.empty() && !inner.alternate_end.has_value() &&
           !outer.alternate_end.has_value() && inner.step > 0 &&
           inner.end - inner.begin == span && outer.step == span &&
           int64_t{outer.Trip()} * span <= limits.max_counter_value;
  };
  int i = 0;
  // Merging stops as soon as the nest fits the levels. After a merge `i` stays put, so the widened
  // loop is tried against its next neighbour.
  while (result.size() > levels && i + 1 < result.size()) {
    NestLoop& inner = result.loops[i];
    const NestLoop& outer = result.loops[i + 1];
    if (!mergeable(inner, outer)) {
      ++i;
      continue;
    }
    // Both trips are read before the erase, which invalidates `outer`. The trip fits in 32 bits
    // because the merged span was checked against the counter limit.
    const int32_t trip = inner.Trip() * outer.Trip();
    inner.begin += outer.begin;
    inner.end = inner.begin + trip * inner.step;
    result.loops.erase(result.loops.begin() + i + 1);
    // Alternate ends name their triggers by loop index.
    for (NestLoop& loop : result.loops) {
      if (!loop.alternate_end.has_value()) continue;
      for (int32_t& trigger : loop.alternate_end->trigger_loops) {
        // Loops beyond the erased one moved down by one: erasing loop 3 turns trigger 4 into 3.
        if (trigger > i + 1) --trigger;
      }
    }
  }
  return result;
}

LoopNest ResolveTrivialAlternateEnd(const LoopNest& nest) {
  LoopNest copy = nest;
  const std::optional<int> trigger =
      copy.FindAttributeLoop(kAlternateTriggerKind);
  if (!trigger.has_value()) return copy;
  const std::optional<int> shortened =
      copy.FindAttributeLoop(kAlternateEndKind);
  KORVEX_CHECK(shortened.has_value() && *shortened < copy.size());
  NestLoop& a = copy.loops[*shortened];
  KORVEX_CHECK(a.alternate_end.has_value());
  // With a trigger that runs once, its only pass is also its last, so the alternate end applies
  // throughout.
  if (copy.TripCount(*trigger) != 1) return copy;
  if (a.Trip() == 1 || a.AlternateTrip() == 1) {
    a.end = a.alternate_end->end;
    // The end and both kinds go together; a trigger kind left alone would fail the check above on
    // a later call.
    a.alternate_end.reset();
    a.attributes.Clear(kAlternateEndKind);
    // An index equal to the loop count means that the nest itself carries the trigger kind.
    if (*trigger == copy.size()) {
      copy.nest_attributes.Clear(kAlternateTriggerKind);
    } else {
      copy.loops[*trigger].attributes.Clear(kAlternateTriggerKind);
    }
  }
  return copy;
}

absl::StatusOr<LoopNest> InsertDummyLoop(const LoopNest& nest,
                                         const ChipConfig& config) {
  // Resolving first can remove an alternate end that would otherwise make the insertion fail
  // below. It happens even on chips that need no dummy loop.
  LoopNest q = ResolveTrivialAlternateEnd(nest);
  if (!config.features().insert_dummy_loops()) return q;
  KORVEX_CHECK(q.size() > 0);
  if (!q.loops[0].attributes.Has(kTensorOperationPositionKind)) return q;
  const bool two_levels = config.tile_config().tensor_op_option_112();
  const int shortened_level = two_levels ? 1 : 0;
  // The dummy pushes each loop one level out, so an alternate end on the outermost level that
  // supports one would land beyond it: level 0 moves to 1, or level 1 to 2 on two-level chips.
  if (q.size() > shortened_level &&
      q.loops[shortened_level].attributes.Has(kAlternateEndKind)) {
    return absl::InternalError("Cannot insert dummy");
  }
  // Former loops move one position outward; stored positions are kept.
  q.loops.insert(q.loops.begin(),
                 NestLoop("dummy", 0, 1, 1, /*addressed=*/false));
  return q;
}

}  // namespace korvex::tiles

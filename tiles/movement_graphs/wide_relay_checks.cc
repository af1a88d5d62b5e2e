/*
 * Decides whether a copied region can move in whole wide-memory words by building its byte-level
 * loop nest and testing the steps. ByteWalk turns a region and its layout into loops, SideFits
 * merges them and splits them by the word size, and WideRelayCopyFits asks this of the source and
 * then of the target. WideRelayCopyApplicable repeats the question for the overlapping pieces on
 * the target's tiles and stops at the first that fails.
 */
#include "tiles/movement_graphs/wide_relay_checks.h"

#include <optional>

#include "loops/nests/tensor_traversal_loops.h"
#include "redistribution/step_support.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {
namespace {

// The byte walk of `region` laid out by `box` from element `offset`.
TensorTraversalLoops ByteWalk(const model::Region& region,
                              int32_t element_bytes, int32_t offset,
                              const model::StridedBox& box) {
  // Points and strides count dimensions in the reverse order of range(d), hence the 3 - d:
  // range(0) pairs with strides[3].
  model::RegionPoint first;
  for (int d = 0; d < 4; ++d) {
    first[3 - d] = model::RangeHullInterval(region.range(d)).first;
  }
  TensorTraversalLoops loops;
  loops.base = static_cast<int32_t>(
      (int64_t{offset} + model::StridedBoxOffsetOf(box, first)) *
      element_bytes);
  loops.AppendLoop(Loop("byte", 0, element_bytes, 1, true));
  for (int d = 0; d < 4; ++d) {
    const int32_t stride = box.strides[3 - d] * element_bytes;
    const auto extent =
        static_cast<int32_t>(model::RangeHullInterval(region.range(d)).size());
    loops.AppendLoop(
        Loop(DimensionNames()[d], 0, extent * stride, stride, true));
  }
  return loops;
}

bool SideFits(const model::Region& region, int32_t element_bytes,
              int32_t word_bytes, int32_t offset,
              const model::StridedBox& box) {
  TensorTraversalLoops loops = ByteWalk(region, element_bytes, offset, box);
  loops.MergeOuterLoops(0);
  // A run shorter than a word fails before the split: four 4-byte elements give 16 bytes, too few
  // for a 32-byte word.
  bool fits = loops.At(0).end - loops.At(0).begin >= word_bytes;
  if (fits) {
    loops.SplitLoop(0, word_bytes, ".tiled", /*keep_single=*/false);
    // Loop 0 now stays inside one word, so the base and the step of each loop outside it must be
    // multiples of the word: with 32-byte words a base of 48 fails.
    fits = loops.base % word_bytes == 0;
    for (int i = 1; i < loops.size() && fits; ++i) {
      fits = loops.At(i).step % word_bytes == 0;
    }
  }
  if (!fits) KORVEX_VLOG(10) << loops.ToString();
  return fits;
}

}  // namespace

bool WideRelayCopyFits(const model::Region& region, int32_t element_bytes,
                       int32_t word_bytes, int32_t source_offset,
                       const model::StridedBox& source_box,
                       int32_t target_offset,
                       const model::StridedBox& target_box) {
  KORVEX_CHECK(word_bytes > 0);
  return SideFits(region, element_bytes, word_bytes, source_offset,
                  source_box) &&
         SideFits(region, element_bytes, word_bytes, target_offset, target_box);
}

bool WideRelayCopyApplicable(const model::TensorDistribution& source,
                             const model::TensorDistribution& target,
                             int32_t word_bytes, int32_t element_bytes) {
  // The tile regions must match first, because both distributions are read at the target's
  // positions.
  CheckSameTileRegions(source, target);
  for (const model::TilePosition& p : target.NonEmptyPositions()) {
    for (const model::Region& s : source.pieces.At(p)) {
      for (const model::Region& t : target.pieces.At(p)) {
        const std::optional<model::Region> overlap = PieceOverlap(s, t);
        if (!overlap) continue;
        if (!WideRelayCopyFits(*overlap, element_bytes, word_bytes,
                               source.memory_offsets.At(p), s.box,
                               target.memory_offsets.At(p), t.box)) {
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace korvex::tiles

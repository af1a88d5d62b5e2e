#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_TILE_MULTIPLES_H_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_TILE_MULTIPLES_H_

// The rule on a tile's multiples that the tile rewrite applies and that node
// selection applies before it, so that a tile the rewrite would leave
// stays on the CPU alone instead of failing its whole partition.

#include <cstdint>

#include "llvm/ADT/ArrayRef.h"

namespace mlir::veltran_layer {

enum class TileMultiplesFit {
  kFits,
  // A multiple of at least 2 outside the innermost three axes: the
  // concatenations a tile becomes repeat only those.
  kRepeatsAnOuterAxis,
  // No 0 and no multiple of at least 2: nothing to build.
  kRepeatsNothing,
};

// Judges the multiples, one per axis as 32-bit values (wider ones keep
// their low 32 bits, as the rewrite reads them).
TileMultiplesFit JudgeTileMultiples(llvm::ArrayRef<int32_t> multiples);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_TILE_MULTIPLES_H_

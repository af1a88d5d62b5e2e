#include "mlir/layer/legalize_tfl/tile_multiples.h"

#include <cstddef>
#include <cstdint>

namespace mlir::veltran_layer {

TileMultiplesFit JudgeTileMultiples(llvm::ArrayRef<int32_t> multiples) {
  const size_t rank = multiples.size();
  bool builds = false;
  for (size_t axis = 0; axis < rank; ++axis) {
    const int32_t multiple = multiples[axis];
    if (multiple >= 2 && axis + 3 < rank)
      return TileMultiplesFit::kRepeatsAnOuterAxis;
    builds |= multiple == 0 || multiple >= 2;
  }
  return builds ? TileMultiplesFit::kFits : TileMultiplesFit::kRepeatsNothing;
}

}  // namespace mlir::veltran_layer

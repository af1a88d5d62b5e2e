#ifndef KORVEX_TILES_COMPUTE_GRAPH_TESTING_SPREAD_OVER_TILES_H_
#define KORVEX_TILES_COMPUTE_GRAPH_TESTING_SPREAD_OVER_TILES_H_

#include <cstdint>

#include "model/shapes/region.h"
#include "model/shapes/region_2d.h"
#include "model/shapes/tensor_distribution.h"

namespace korvex::tiles::testing {

// A layer output spread over the 4x4 tile array for tests and benchmarks:
// tile (r, c) holds the r-th quarter of the rows and the c-th quarter of
// the columns, or, for a single pixel, the tiles of the first row hold a
// quarter of the channels each. The pieces keep the output's box.
inline model::TensorDistribution SpreadOverTiles(const model::Region& output) {
  model::TensorDistribution d(model::Region2DFromIntervals({0, 3}, {0, 3}));
  const int32_t ys = static_cast<int32_t>(model::RangeSize(output.y));
  const int32_t xs = static_cast<int32_t>(model::RangeSize(output.x));
  const int32_t zs = static_cast<int32_t>(model::RangeSize(output.z));
  for (int32_t r = 0; r < 4; ++r) {
    for (int32_t c = 0; c < 4; ++c) {
      model::Region piece = output;
      if (ys == 1 && xs == 1) {
        if (r > 0) continue;
        piece.SetDimension(0, {c * zs / 4, (c + 1) * zs / 4 - 1});
      } else {
        piece.SetDimension(2, {r * ys / 4, (r + 1) * ys / 4 - 1});
        piece.SetDimension(1, {c * xs / 4, (c + 1) * xs / 4 - 1});
      }
      d.pieces.At(r, c) = {piece};
    }
  }
  return d;
}

}  // namespace korvex::tiles::testing

#endif  // KORVEX_TILES_COMPUTE_GRAPH_TESTING_SPREAD_OVER_TILES_H_

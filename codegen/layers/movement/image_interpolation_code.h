#ifndef KORVEX_CODEGEN_LAYERS_MOVEMENT_IMAGE_INTERPOLATION_CODE_H_
#define KORVEX_CODEGEN_LAYERS_MOVEMENT_IMAGE_INTERPOLATION_CODE_H_

// IMAGE_INTERPOLATION: every work item of every tile resized by one to four
// neighbour exchanges, each starting at the source coordinates of its first
// output row and column. Four-tap layers over 16-bit or float sources cut
// the item's last row and column off into pieces of their own when they
// fall on integral source coordinates at the tile's edge.

#include <cstdint>
#include <vector>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// The pieces of one work item's output, in emission order; each keeps the
// instruction group it is emitted into (0 main, 1 right, 2 bottom, 3
// corner). When both the last row and the last column split off, the main
// piece leaves out both, so no two pieces write the same element.
struct InterpolationPiece {
  int32_t group = 0;
  model::MemoryBuffer output;
  bool last_row = false;     // Starts at the item's last source row.
  bool last_column = false;  // Starts at the item's last source column.
};
std::vector<InterpolationPiece> InterpolationPieces(
    const model::MemoryBuffer& output, bool split_rows, bool split_columns);

// Copies the input's last column, then its last row, into the padding that
// follows them on every tile, then a full fence.
absl::Status EmitInterpolationEdgeReplication(ModelCodeGenerator& context,
                                              const Layer& layer,
                                              const LayerTileInfo& tiles);

// Single-batch layers on a chip whose interpolation coordinates have 7 or
// 16 fraction bits.
bool CoversImageInterpolation(const ModelCodeGenerator& context,
                              const Layer& layer);

absl::Status GenerateImageInterpolationCode(ModelCodeGenerator& context,
                                            const Layer& layer,
                                            const LayerTileInfo& tiles);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_MOVEMENT_IMAGE_INTERPOLATION_CODE_H_

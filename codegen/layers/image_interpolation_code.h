#ifndef KORVEX_CODEGEN_LAYERS_IMAGE_INTERPOLATION_CODE_H_
#define KORVEX_CODEGEN_LAYERS_IMAGE_INTERPOLATION_CODE_H_

// The code of an IMAGE_INTERPOLATION layer. When the image grows, each
// tile's input first gets its last column and last row copied into the
// padding after them. Every non-empty work item then becomes one to four
// neighbour-exchange operations: bilinear interpolation of 16-bit floats
// splits off the item's last row and column when it ends on the tile's
// last ones at integral source positions, so that no read leaves the
// image. Work items keep their list position as bank and group key.

#include <vector>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// One output piece of a work item, with the instruction group it goes
// into: 0 main, 1 right column, 2 bottom row, 3 corner.
struct InterpolationPiece {
  model::TensorBox box;
  int32_t group = 0;
};

// The pieces of a work item whose output covers `item`, on a tile whose
// output covers `tile`: the last row (column) goes apart when
// `split_rows` (`split_columns`) and the item ends on the tile's last row
// (column) and spans more than one. The main piece leaves out every split
// row and column, so no position is written twice.
std::vector<InterpolationPiece> InterpolationPieces(
    const model::TensorBox& item, const model::TensorBox& tile, bool split_rows,
    bool split_columns);

// Whether the generator builds the layer on the context's chip: one batch,
// and source coordinates of 7 or 16 fraction bits.
bool CoversImageInterpolation(const ModelCodeGenerator& context,
                              const Layer& layer);

// Layers of more than one batch and failed fences, copies or relocation
// are INTERNAL "Compiler internal error."; a chip whose coordinates have
// other than 7 or 16 fraction bits INVALID_ARGUMENT "Unsupported number of
// fractional bits". A tile holding output without a work-item list is
// fatal.
absl::Status GenerateImageInterpolationCode(ModelCodeGenerator& context,
                                            const Layer& layer,
                                            const LayerTileInfo& tiles);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_IMAGE_INTERPOLATION_CODE_H_

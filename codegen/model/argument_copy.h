#ifndef KORVEX_CODEGEN_MODEL_ARGUMENT_COPY_H_
#define KORVEX_CODEGEN_MODEL_ARGUMENT_COPY_H_

// Control-flow and scalar layers read their operands from scalar memory,
// while layers compute on the tiles: a layer that feeds one gets its
// output copied from the tiles into the scalar-memory buffer named after
// it, where its consumers find it.

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The copy, after a fence that drains every pipeline: a batched output, or
// one a SCALAR_OP reads, through the tile-to-scalar tensor graphs in a
// program of its own (a single tile group only); any other output group by
// group, one program per tile group, from narrow memory when a tensor
// consumer needs it there, else from wide memory. Each copy ends with a
// global sync token over pipeline 7, the whole with a layer barrier.
// Scalar-memory exhaustion and the group copies' failures are returned
// unchanged, the others are INTERNAL "Compiler internal error.". The
// graph copy needs a tensor output and one tile group (fatal otherwise).
absl::Status GenerateArgumentCopyCode(ModelCodeGenerator& context,
                                      const Layer& layer,
                                      const LayerTileInfo& tiles);

// ceil(batch x y x x x z x element bytes / row bytes) of the layer's output.
int32_t ArgumentCopyRows(const Layer& layer, int32_t row_bytes);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_MODEL_ARGUMENT_COPY_H_

#ifndef KORVEX_CODEGEN_LAYERS_SCALAR_CORE_LAYERS_H_
#define KORVEX_CODEGEN_LAYERS_SCALAR_CORE_LAYERS_H_

// Layers the scalar core computes. TOP_K and MULTINOMIAL write one
// scalar-core program per tile group (each group's tile data moved into
// scalar memory first when the tensor domain reads the result), folded
// back into the programs before them; SCALAR_OP writes one program, and a
// second with the tile code that brings the result to the tiles.

#include <cstdint>
#include <functional>
#include <vector>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The count model code generation recorded for the layer (its loop's), 1
// when none.
int32_t LayerIntByNameOrGraph(ModelCodeGenerator& context, const Layer& layer);

// The three ways a MULTINOMIAL's scalar program runs: one row of 16-bit
// logits four at a time, single-precision logits four positions at a time,
// or one position at a time.
enum class MultinomialMode { kScalarProgram, kBatchLoop, kSampling };
MultinomialMode ChooseMultinomialMode(const Layer& layer);

// An output of more than one position in y or x is INTERNAL "Compiler
// internal error." before anything is reserved; a failed reservation is
// returned unchanged; any later failure is INTERNAL.
absl::Status GenerateTopKCode(ModelCodeGenerator& context, const Layer& layer,
                              const LayerTileInfo& tiles);
// Any failure, reservations included, is INTERNAL "Compiler internal
// error.".
absl::Status GenerateMultinomialCode(ModelCodeGenerator& context,
                                     const Layer& layer,
                                     const LayerTileInfo& tiles);

// The tile code of a SCALAR_OP whose value the tensor domain reads: the
// programs that bring the layer's scalar buffer (at `row`) to the tiles.
using ScalarToTilePrograms = std::function<absl::Status(
    ModelCodeGenerator&, const Layer&, const LayerTileInfo&, int32_t row)>;

// UNIMPLEMENTED "Batch support for scalar op layer is not ready." and
// "Data parallelism for scalar op layer is not ready." before anything is
// emitted; a failed reservation is returned unchanged; the scalar-core
// program's and the tile code's failures are INTERNAL "Compiler internal
// error.".
absl::Status GenerateScalarOpCode(ModelCodeGenerator& context,
                                  const Layer& layer,
                                  const LayerTileInfo& tiles,
                                  const ScalarToTilePrograms& to_tiles);
// What the table registers: the scalar-to-tile programs refuse with
// UNIMPLEMENTED until the tile-to-scalar graphs can be built; it covers
// the SCALAR_OP layers no tensor-domain layer reads.
absl::Status GenerateInLoopScalarOpCode(ModelCodeGenerator& context,
                                        const Layer& layer,
                                        const LayerTileInfo& tiles);

// The bytes of the layer's output: its four extents times its element
// size.
int32_t RegionSizeInBytes(const Layer& layer);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_SCALAR_CORE_LAYERS_H_

#ifndef KORVEX_CODEGEN_LAYERS_SCALAR_SCALAR_CORE_LAYERS_H_
#define KORVEX_CODEGEN_LAYERS_SCALAR_SCALAR_CORE_LAYERS_H_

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
#include "model/shapes/memory_buffer.h"
#include "model/shapes/region.h"

namespace korvex::codegen {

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

// The bias (and scale factors) of a CLASSIFIER of 32-bit accumulators,
// staged in scalar memory for its program.
using ClassifierBiasStaging = std::function<absl::Status(
    ModelCodeGenerator&, const Layer&, const model::ScalarMemoryBuffer& input)>;

// One input (fatal otherwise). Refused with UNIMPLEMENTED before any
// instruction: "With batching, we require each tile slice to have a max
// size of 1 along y or require x to be 1", "Slices of the input tensor to
// classifier must not have gaps within" and "Bounding shape of adjacent
// slices in classifier input must be the union of the inputs". The bias
// staging's failure is returned unchanged; an accumulator or float input
// with an output that is not float, and failures of the programs, the
// tile data's move, the fences and the relocation, are INTERNAL "Compiler
// internal error.".
absl::Status GenerateClassifierCode(ModelCodeGenerator& context,
                                    const Layer& layer,
                                    const LayerTileInfo& tiles,
                                    const ClassifierBiasStaging& stage_bias);
// Merges the piece into `merged` (a copy of it when `merged` is invalid):
// UNIMPLEMENTED "Bounding shape of adjacent slices in classifier input must
// be the union of the inputs" unless the box covers the result without
// gaps and the result holds exactly the elements of both.
absl::Status MergeClassifierInputSlice(const model::StridedBox& box,
                                       const model::Region& piece,
                                       model::Region& merged);
// What the table registers: GenerateClassifierCode with the bias staged
// by StageClassifierBias.
absl::Status GenerateClassifierLayerCode(ModelCodeGenerator& context,
                                         const Layer& layer,
                                         const LayerTileInfo& tiles);
// False for a batched classifier of 32-bit accumulators, whose program
// takes one position.
bool ClassifierCodeCovers(const Layer& layer);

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
// The program that brings the layer's scalar buffer (at word `row`) to
// the tiles holding its output: the scalar-to-tile graphs, lowered,
// scheduled and completed. Any failure is INTERNAL "Compiler internal
// error.".
absl::Status EmitScalarToTilePrograms(ModelCodeGenerator& context,
                                      const Layer& layer,
                                      const LayerTileInfo& tiles, int32_t row);
// What the table registers: GenerateScalarOpCode with those programs, for
// the layers it does not refuse (no batch, one tile group) whose result,
// when tiles read it, comes back through ring buffers every tile holding
// part of it has.
absl::Status GenerateScalarOpLayerCode(ModelCodeGenerator& context,
                                       const Layer& layer,
                                       const LayerTileInfo& tiles);
bool ScalarOpCodeCovers(const ModelCodeGenerator& context, const Layer& layer);

// The bytes of the layer's output: its four extents times its element
// size.
int32_t RegionSizeInBytes(const Layer& layer);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_SCALAR_SCALAR_CORE_LAYERS_H_

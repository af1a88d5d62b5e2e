#ifndef KORVEX_CODEGEN_LAYERS_MOVEMENT_DYNAMIC_SLICE_CODE_H_
#define KORVEX_CODEGEN_LAYERS_MOVEMENT_DYNAMIC_SLICE_CODE_H_

// Slices whose start along one axis is known only at run time. The index
// tensor lies in scalar memory; the scalar core loads it into a register,
// clamps it to the starts that keep the window inside the tensor, and the
// register then drives either an address (the tensor lies in the scratch
// area) or the choice of the source tile and the base address of
// predicated copies (the tensor lies in the tiles). DYNAMIC_SLICE and
// INDEXED_SLICE (whose index is the enclosing loop's iteration) read such
// a window; DYNAMIC_UPDATE_SLICE writes one.

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "codegen/core/model_code_generator.h"
#include "emit/scalar_assembler.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The index in input `input` loaded into the register named "input<i>"
// (its byte address in "input<i>_byte_address"): the scalar-memory row
// holding it, shifted and masked to its 1 to 3 bytes, or the whole word.
// INTERNAL "Compiler internal error." when a step fails.
absl::StatusOr<int32_t> LoadInputIndex(ModelCodeGenerator& context,
                                       const Layer& layer, int32_t input,
                                       emit::ScalarAssembler& assembler);

// Clamps the named register to [0, last_start], so that an index from
// model data never moves the window outside the tensor's block.
absl::Status ClampSliceIndex(emit::ScalarAssembler& assembler,
                             const std::string& index, int32_t last_start);

// The largest start of a `size`-wide window along the layer's slice axis
// (1 z, 2 x, 3 y) of a tensor of `region`.
int32_t LastSliceStart(const model::Region& region, int32_t mode, int64_t size);

// Bytes one index unit moves a scratch read or write: `bytes` (the
// aligned bytes of every tile) over `rows`, which must divide it (fatal).
int32_t ScratchRowStride(int64_t bytes, int64_t rows);

// The DYNAMIC_SLICE and INDEXED_SLICE layers the compile hands to these
// generators, on chips without direct host transfers: a window one wide
// along x or z of a tensor in the tiles, sent over the ring to threads of
// several tiles, or one y row of a scratch copy read back into the tiles
// of one thread.
bool DynamicSliceCodeCovers(const ModelCodeGenerator& context,
                            const Layer& layer);

// The DYNAMIC_UPDATE_SLICE layers the compile hands to this generator,
// updates of y rows by one thread: on chips without direct host transfers
// written into the scratch copy (the form the model transformer gives
// every update on chips without the tiles' update DMA), on chips with them
// written in the tiles' memories.
bool DynamicUpdateSliceCodeCovers(const ModelCodeGenerator& context,
                                  const Layer& layer);

// DYNAMIC_SLICE; the statuses of its failure table.
absl::Status GenerateDynamicSliceCode(ModelCodeGenerator& context,
                                      const Layer& layer,
                                      const LayerTileInfo& tile_info);
// INDEXED_SLICE: INTERNAL "Loop iteration count is uninitialized." outside
// a loop.
absl::Status GenerateIndexedSliceCode(ModelCodeGenerator& context,
                                      const Layer& layer,
                                      const LayerTileInfo& tile_info);
// DYNAMIC_UPDATE_SLICE; the statuses of its failure table.
absl::Status GenerateDynamicUpdateSliceCode(ModelCodeGenerator& context,
                                            const Layer& layer,
                                            const LayerTileInfo& tile_info);

// The refusals of a DYNAMIC_UPDATE_SLICE in the tiles that need no code to
// find: y updates whose inputs disagree in x or z, irregular distributions
// along x and threads of one tile. OK otherwise.
absl::Status CheckTileUpdateShapes(const ModelCodeGenerator& context,
                                   const Layer& layer);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_MOVEMENT_DYNAMIC_SLICE_CODE_H_

#ifndef KORVEX_CODEGEN_LAYERS_IO_DIRECT_INPUT_CODE_H_
#define KORVEX_CODEGEN_LAYERS_IO_DIRECT_INPUT_CODE_H_

// Model inputs on chips whose movement generator reaches narrow memory
// from the host itself (interconnect option 70): no scalar-memory staging
// of the layer's own, no sync tokens; each thread's piece of the input is
// handed to the movement generator's host-to-narrow road in a program of
// its own. Batched inputs whose rows miss the host word take the
// multi-infeed road instead.

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/tensor_layout.h"

namespace korvex::codegen {

// The tile's output buffer with the x extent of its slice moved into the
// batch: slice batch [0 : x.last - x.first] (never below -1), x [0:0], the
// same box as allocation, at the same address. A box that needs more bytes
// than the buffer holds is fatal.
model::MemoryBuffer FoldedOutputBuffer(const TileInfo& tile);

// Whether the input's pieces along z follow each other over the tiles so
// that a row of x positions can be moved as batches of z runs: flexible
// partitioning off, one batch, one row, several x positions, and the
// tiles' output slices consecutive z ranges over two tiles or more.
bool IsZContiguousInput(const ModelCodeGenerator& context, const Layer& layer,
                        const LayerTileInfo& tile_info);

// The host box of the layer's input: batch [0 : B - 1] with one thread
// ([0:0] with several, which needs B = 1), y, x and z over the INPUT's
// shape; an INPUT_SHARD's own rows and z, its x counted from the shard's
// first column. INTERNAL "Compiler internal error." for several threads
// with batches, and for another layer kind.
absl::StatusOr<model::TensorBox> DirectInputBox(
    const ModelCodeGenerator& context, const Layer& layer);

// One program per thread: the thread's host address (its input-register
// pair plus the named offset of `dma_name`, and with a loop-iteration
// register the pass's rows), then the movement generator's host-to-narrow
// road into the tiles' output buffers (folded when `z_contiguous`). With
// several threads thread t moves batch [t:t]. The summed deltas are
// applied at the end. Failures are returned unchanged.
absl::Status EmitThreadTileDma(
    ModelCodeGenerator& context, const std::string& dma_name,
    const model::TensorBox& box, const std::string& table_name,
    int32_t element_bytes, int32_t shard_offset, uint32_t fill_value,
    int32_t fill_bytes, const LayerTileInfo& tile_info, bool z_contiguous);

// The whole input layer on the direct road: a clearing fence, the
// multi-infeed road when the batched rows miss the host word, else the
// threads' moves, a full fence and the relocation into the consumers'
// boxes.
absl::Status EmitDirectInputCode(ModelCodeGenerator& context,
                                 const Layer& layer,
                                 const LayerTileInfo& tile_info);

// Whether the direct road takes the layer: an INPUT or INPUT_SHARD whose
// tiles the movement generator's host-to-narrow road serves for every
// thread (or, misaligned, which the multi-infeed road serves).
bool DirectInputCodeCovers(const ModelCodeGenerator& context,
                           const Layer& layer, const LayerTileInfo& tile_info);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_IO_DIRECT_INPUT_CODE_H_

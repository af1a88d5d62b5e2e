#ifndef KORVEX_CODEGEN_LAYERS_IO_BATCHED_INPUT_CODE_H_
#define KORVEX_CODEGEN_LAYERS_IO_BATCHED_INPUT_CODE_H_

// A source layer of two or more batches on chips without direct host
// transfers: the whole tensor comes in by one host DMA (a parameter DMA for
// a CONSTANT), and the input redistribution graph carries it over the ring
// into each tile's stream buffer, its input buffer and, copied through the
// compute array, its output buffer, in a program of its own.

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Whether the road takes the layer: pixels packed into the host's words
// fill whole narrow words, each tile's zero-pad block is in reach and its
// input buffer holds its tile row's piece; some tile holds part of the
// output, in any number of tile rows, each taking its own rows of every
// batch; every tile holding part of it has the stream buffer, an input
// buffer and an output buffer with addresses, and every tile the
// one-hot table its copies read when it has one.
bool BatchedInputCodeCovers(const ModelCodeGenerator& context,
                            const Layer& layer, const LayerTileInfo& tile_info);

// The road, after the caller's fences and zero-pad parameter: the graph
// scheduled, the DMA into a new program, the scheduled instructions grouped
// by kind, a full fence and the relocation into the consumers' boxes.
// Failures of the lowering and scheduling, the DMA and the fence are
// INTERNAL "Compiler internal error."; the relocation's are returned
// unchanged.
absl::Status EmitBatchedInputCode(ModelCodeGenerator& context,
                                  const Layer& layer,
                                  const LayerTileInfo& tile_info);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_IO_BATCHED_INPUT_CODE_H_

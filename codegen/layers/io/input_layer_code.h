#ifndef KORVEX_CODEGEN_LAYERS_IO_INPUT_LAYER_CODE_H_
#define KORVEX_CODEGEN_LAYERS_IO_INPUT_LAYER_CODE_H_

// The code that brings a model input (INPUT, INPUT_SHARD) from host memory
// into the tiles: the zero-pad parameter, per thread two global sync
// tokens and a host DMA into scalar memory, then the infeed over the ring
// into each tile's wide stream buffer and from there into narrow memory,
// and the relocation of the result into the boxes the consumers read.
// Two or more batches come in whole by one DMA instead (the batched road).
// A CONSTANT that the constant generator hands over takes the same road
// with a parameter DMA in place of the host DMA.

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "emit/parameter_stream_info.h"
#include "loops/sync/sync_flags.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The per-thread road through scalar memory: one batch, no direct host
// transfers (chips with them take the direct road, direct_input_code.h).
bool BuildsInputRoad(const ModelCodeGenerator& context, const Layer& layer);

// The inputs the compile hands to this generator: on chips with direct
// host transfers those the direct road takes; otherwise those of two or
// more batches that the batched road takes (batched_input_code.h), and the
// others when the per-thread road's tiles hold the buffers it reads. Memory
// planning gives an image source's tiles the stream buffer and, for z bytes
// packed into words, the zero-pad parameter, or, for whole words, the one-hot
// table of the activation slicing, which the source writes itself.
bool InputCodeCovers(const ModelCodeGenerator& context, const Layer& layer);

// The whole input layer: the direct road on chips with direct host
// transfers, else the batched road for two or more batches and the
// per-thread road for one. Failures after the first fence are INTERNAL
// "Compiler internal error." unless noted in the source.
absl::Status GenerateInputCode(ModelCodeGenerator& context, const Layer& layer,
                               const LayerTileInfo& tile_info);

// Two global sync tokens opening a thread's input: counter 2 gets
// `count` - 1, then counter 0 gets 0.
absl::Status EmitInputSyncTokens(ModelCodeGenerator& context, int32_t count);

// The number of rows the scalar core may run ahead of the tiles: the
// token limit less the tile rows, plus one, capped at the global limit.
int32_t InputTokenCount(const ModelCodeGenerator& context);

// The host DMA of thread `thread`'s input into scalar memory. The rows'
// arrivals are added to `arrivals`, for the caller to apply once the
// sends that wait for them are emitted.
absl::Status EmitThreadInputTransfer(ModelCodeGenerator& context,
                                     const Layer& layer, int32_t thread,
                                     tiles::SyncFlagDelta& arrivals);

// Whether the cached-parameter road already emitted `name`'s DMA.
bool IsParameterDmaEmitted(const emit::ParameterStreamInfo& names,
                           const std::string& name);

// Bytes of an INPUT_SHARD's rows before its own, less the base recorded
// under the layer's name; 0 for every other kind.
int32_t InputShardOffset(ModelCodeGenerator& context, const Layer& layer);

// A source layer whose tiles slice their window out of the stream buffer.
bool SourceHoldsZWords(const ModelCodeGenerator& context, const Layer& layer);

// A fence on every pipeline of every tile, the mode switches cleared when
// `clearing` is set (the tile code generator's wait on the instruction).
absl::Status AppendPipelineFence(ModelCodeGenerator& context, bool clearing);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_IO_INPUT_LAYER_CODE_H_

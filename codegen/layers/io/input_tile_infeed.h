#ifndef KORVEX_CODEGEN_LAYERS_IO_INPUT_TILE_INFEED_H_
#define KORVEX_CODEGEN_LAYERS_IO_INPUT_TILE_INFEED_H_

// A source layer's data, once in scalar memory, travels one tile row at a
// time over the ring into each tile's double-buffered wide stream buffer
// ("input_stream_double_buffered"); each tile then slices its own window
// out of it into narrow memory. Per tile, counter 14 counts the rows the
// ring delivered and counter 0 the windows its consumers released; the
// ring receive waits on counter 11 for room in the stream buffer, and the
// scalar core's send waits on global counter 0 for the rows the host
// delivered.

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Each thread's infeed is built in a temporary program of its own and
// folded back into the programs before it at the end. Slicing, ring
// receive and send failures come back unchanged; a source that needs
// image slicing is UNIMPLEMENTED. A tile without a stream buffer and
// counts beyond the sync limits are fatal.
absl::Status EmitInputTileInfeed(ModelCodeGenerator& context,
                                 const Layer& layer,
                                 const LayerTileInfo& tile_info);

// Whether the scalar core can wait for every row its sends start from: a
// wait on global counter 0 reaches at most half the counter's range past
// its value, so an input whose later tile rows start further into scalar
// memory cannot be sent this way. `shard_offset` is the source's byte
// offset into the host's transfer. Constants, sent from parameter memory,
// always fit.
bool InfeedWaitsFit(const ModelCodeGenerator& context, const Layer& layer,
                    const LayerTileInfo& tile_info, int32_t shard_offset);

// Whether every tile's block of rows starts close enough to a narrow word
// for its slicing into a packed row ring to fit the double buffer. Tiles of
// a larger image, split into fewer columns per tile group, slice wider
// windows of it. A source that is no spatial one fits when each tile's
// one-dimensional slice reads no more wide rows than its stream brings.
// `shard_offset` as for InfeedWaitsFit.
bool InfeedSlicesFit(const ModelCodeGenerator& context, const Layer& layer,
                     const LayerTileInfo& tile_info, int32_t shard_offset);

// The bytes of scalar-memory rows a tile's first y line starts into:
// ((y0 x line bytes + shard offset) mod row width).
int32_t InfeedLeadInBytes(int32_t y0, int32_t line_bytes, int32_t shard_offset,
                          int32_t row_width);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_IO_INPUT_TILE_INFEED_H_

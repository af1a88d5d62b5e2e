#ifndef KORVEX_CODEGEN_TRANSFERS_INTERLEAVE_MOVES_H_
#define KORVEX_CODEGEN_TRANSFERS_INTERLEAVE_MOVES_H_

// An INTERLEAVE layer merges its inputs into one output, alternating them
// along one dimension: either narrow-to-narrow moves whose write nests
// place each input's elements in every n-th position, or the tiles'
// activation-slicing operation, which reads a one-hot table from wide
// memory. The one-hot table and the wait for a sub-generator's own flags
// serve other generators too.

#include <cstdint>
#include <functional>
#include <string>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "emit/code_generator.h"
#include "loops/nests/loop_nest.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// The dimension an INTERLEAVE layer alternates: 2 (y) for mode Y, 1 (x)
// for mode X, 0 (z) otherwise and for every other kind.
int32_t InterleaveDimension(const Layer& layer);

// Each input's moves into the output of every chip tile holding both, one
// block of the program per input. Emitter failures are returned (the
// input's moves collected so far are not flushed).
absl::Status EmitInterleaveMoves(ModelCodeGenerator& context,
                                 const Layer& layer,
                                 const LayerTileInfo& tile_info);

using TileBufferProvider = std::function<model::MemoryBuffer(const TileInfo&)>;

// Input `input` of `inputs` placed into the output by activation slicing:
// on every tile whose source and destination slices are non-empty one
// slicing operation. Input 0 first writes the one-hot table and waits for
// it; the later inputs, emitted after it, read that same table. Failures
// are returned unchanged.
absl::Status EmitActivationSlicing(ModelCodeGenerator& context,
                                   const Layer& layer,
                                   const LayerTileInfo& tile_info,
                                   const TileBufferProvider& source,
                                   const TileBufferProvider& destination,
                                   int32_t dimension, int32_t input);

// The write nest of one slicing operation: the destination buffer (placed;
// fatal otherwise) walked in blocks of `inputs` along `dimension`, from
// phase `input`.
tiles::LoopNest InitBlockLoopNest(const model::MemoryBuffer& destination,
                                  int32_t dimension, int32_t inputs,
                                  int32_t input);

// When the first tile has a narrow "one_hot" buffer, the lane_count x
// lane_count one-hot table into every tile's "one_hot" buffers; else
// nothing.
absl::Status EmitOneHotRows(ModelCodeGenerator& context,
                            const std::string& name,
                            const LayerTileInfo& tile_info);

// A sub-generator's tiles settle the pipelines of `pipeline_mask`.
absl::Status WaitCodeGeneratorSyncFlags(emit::CodeGenerator& generator,
                                        const std::string& name,
                                        uint32_t pipeline_mask,
                                        Program& program);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_TRANSFERS_INTERLEAVE_MOVES_H_

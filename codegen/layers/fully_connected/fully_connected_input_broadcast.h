#ifndef KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_FULLY_CONNECTED_INPUT_BROADCAST_H_
#define KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_FULLY_CONNECTED_INPUT_BROADCAST_H_

// On a chip whose ring has no virtual channels, a fully connected layer's
// input vector sits on one tile of each tile group while every tile that
// computes part of the output needs all of it. The source tile copies it
// from narrow memory into one half of its ring double buffer and sends it
// on the ring; each receiving tile takes it into the other half of its own
// double buffer and copies it into the same narrow input buffer.

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "emit/instruction_emitter.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Broadcasts the input from `source` (a position inside the first tile
// group, repeated in every group) to the group's other tiles holding
// output; a group where only the source holds output gets nothing. Ends
// with a full fence and a fence on the tiles' sync flags. Failures of the
// receivers' copies and of the ring receive are returned unchanged, those
// of the source's movements and of the closing fences are INTERNAL
// "Compiler internal error.". Fatal: a negative source column, a source
// without an input buffer or a ring double buffer, and a wide row that is
// no whole number of narrow words.
absl::Status BroadcastFullyConnectedInput(ModelCodeGenerator& context,
                                          const Layer& layer,
                                          const LayerTileInfo& tiles,
                                          const emit::TileCoord& source);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_FULLY_CONNECTED_INPUT_BROADCAST_H_

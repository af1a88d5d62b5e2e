#ifndef KORVEX_CODEGEN_LAYERS_MOVEMENT_MOVEMENT_LAYERS_H_
#define KORVEX_CODEGEN_LAYERS_MOVEMENT_MOVEMENT_LAYERS_H_

// Layers whose code is one data movement between the tiles' narrow-memory
// buffers, framed by fences: IDENTITY, INTERLEAVE, GATHER and the
// inter-die pair, which sends a tensor to another die over the virtual
// network (or receives one) under the layer's virtual traffic id.
//
// The closing sequence of these generators (a fence over no pipeline, the
// relocation of the output into its consumers' boxes, a full fence) is
// theirs unless said otherwise. A failed fence or relocation is INTERNAL
// "Compiler internal error.", as is a failed movement where said.

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The tile-by-tile copy of the first input into the output; the copy's
// own failure is returned unchanged (and nothing closes the layer).
absl::Status GenerateIdentityCode(ModelCodeGenerator& context,
                                  const Layer& layer,
                                  const LayerTileInfo& tiles);

// Batch 1 only. Chips with the narrow-to-narrow DMA interleave with
// moves; the others slice each input into place in turn.
absl::Status GenerateInterleaveCode(ModelCodeGenerator& context,
                                    const Layer& layer,
                                    const LayerTileInfo& tiles);

// The rows of the data (the second input) that the indices (the first
// input, as the layer reads them) choose, along the gather axis. Closes
// with the fence and the relocation only (no full fence).
absl::Status GenerateGatherCode(ModelCodeGenerator& context, const Layer& layer,
                                const LayerTileInfo& tiles);

// The gathers the narrow-to-narrow copies can do: along axis 0, on chips
// with the narrow-to-narrow DMA and its indexed form (tile options 156 or
// 157; the indexed load encodes on no other chip).
bool CoversGather(const ModelCodeGenerator& context, const Layer& layer);

// A full fence, then the tensor received from the virtual network into the
// output.
absl::Status GenerateInterDieInputCode(ModelCodeGenerator& context,
                                       const Layer& layer,
                                       const LayerTileInfo& tiles);
// A full fence, then the first input sent over the virtual network;
// nothing follows.
absl::Status GenerateInterDieOutputCode(ModelCodeGenerator& context,
                                        const Layer& layer,
                                        const LayerTileInfo& tiles);

// A fence over no pipeline (INTERNAL "Compiler internal error." when it
// fails).
absl::Status EmitEmptyMaskFence(ModelCodeGenerator& context);

// The closing sequence (exposed for the other movement generators).
absl::Status CloseMovementLayer(ModelCodeGenerator& context, const Layer& layer,
                                const LayerTileInfo& tiles);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_MOVEMENT_MOVEMENT_LAYERS_H_

#ifndef KORVEX_CODEGEN_LAYERS_MOVEMENT_TENSOR_MOVEMENT_LAYERS_H_
#define KORVEX_CODEGEN_LAYERS_MOVEMENT_TENSOR_MOVEMENT_LAYERS_H_

// Layers whose work the tensor-graph compiler turned into tensor graphs of
// data movements: TENSOR_MOVEMENT, INTERNAL_PADDING, and VECTOR layers
// with graphs. Each graph's program is emitted in turn, a full fence
// before a graph that reads what an earlier one wrote.

#include <functional>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "codegen/core/model_code_generator.h"
#include "loops/sync/sync_flags.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "program/move_lowering.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::codegen {

// A VECTOR ADD or SUBTRACT combines its operands (with their rescaling
// constants) before its graphs run.
using VectorOperandCombine = std::function<absl::Status(
    ModelCodeGenerator&, const Layer&, const LayerTileInfo&)>;

// One graph's program (EmitTensorOperationProgram, the ring's two
// consumers); `moves_only` leaves compute nodes out; `bases` are the
// per-tile bases of its local copies (empty when it has none).
using TensorGraphProgram = std::function<absl::Status(
    ModelCodeGenerator&, const Layer&, const tiles::TensorGraph&,
    bool moves_only, const program::TileBaseGrid& bases)>;
absl::Status EmitTensorGraphProgram(ModelCodeGenerator& context,
                                    const Layer& layer,
                                    const tiles::TensorGraph& graph,
                                    bool moves_only,
                                    const program::TileBaseGrid& bases);

// The per-tile bases of a TENSOR_MOVEMENT layer's local copies on chips
// without the narrow-to-narrow DMA: each tile's one-hot table (the copy's
// parameters through the compute array), over the first tile group. Empty
// for other layers and chips.
program::TileBaseGrid LocalCopyBases(const ModelCodeGenerator& context,
                                     const Layer& layer,
                                     const LayerTileInfo& tiles);

// A full fence (and the one-hot rows, when the first tile keeps them);
// then, for a layer with graphs, a program of its own: the spline of its
// activation, the operand combine of a VECTOR ADD or SUBTRACT, every
// graph's program, a full fence, and a fence and token over every tile
// when a graph passes data through the ring's local memory. Failed fences
// and spline loads are INTERNAL "Compiler internal error."; the other
// steps' failures are returned unchanged. A graph of dummy moves only is
// fatal.
absl::Status GenerateTensorMovementCode(
    ModelCodeGenerator& context, const Layer& layer, const LayerTileInfo& tiles,
    const VectorOperandCombine& combine,
    const TensorGraphProgram& graph_program = EmitTensorGraphProgram);

// Whether the layer's graphs can be emitted: chips without the
// narrow-to-narrow DMA copy a tile's local tensor (narrow to narrow memory
// on one tile) through the compute array, reading per-tile bases that
// only a TENSOR_MOVEMENT layer's one-hot tables supply (LocalCopyBases).
bool TensorMovementHasItsBases(const ModelCodeGenerator& context,
                               const Layer& layer);

// The transfers of an ADD's or SUBTRACT's rescaling constants to the tiles
// (mode 2 with the extra constant), its two operand scales swapped when
// `swap_scales`; returns the transfers' arrivals.
using RescalingConstantTransfers =
    std::function<absl::StatusOr<tiles::SyncFlagDelta>(
        ModelCodeGenerator&, const Layer&, const LayerTileInfo&,
        bool swap_scales)>;

// The operand combine of a VECTOR ADD or SUBTRACT: the constants to the
// tiles (the scales swapped when the first tile's first operand lies
// above its second), then each tile's "vector_rescaling" rows into its
// wide "vector" buffer after the constants' arrivals, then a full fence.
// Fewer than two operands on the first tile is fatal; the transfers' and
// the move's failures are returned unchanged, a failed fence is INTERNAL
// "Compiler internal error.".
absl::Status VectorMovementCombine(ModelCodeGenerator& context,
                                   const Layer& layer,
                                   const LayerTileInfo& tiles,
                                   const RescalingConstantTransfers& constants);

// The operand combine of the table's generator: the element-wise
// constants (two of them, filled with the layer's constant) to the tiles.
absl::Status CombineWithRescalingConstants(ModelCodeGenerator& context,
                                           const Layer& layer,
                                           const LayerTileInfo& tiles);

// What the table registers for TENSOR_MOVEMENT and INTERNAL_PADDING (and so
// for VECTOR layers with graphs): the generator with that combine, and the
// layers it covers: those whose local copies have their bases.
absl::Status GenerateTensorGraphLayerCode(ModelCodeGenerator& context,
                                          const Layer& layer,
                                          const LayerTileInfo& tiles);
bool CoversTensorGraphLayer(const ModelCodeGenerator& context,
                            const Layer& layer);

// Whether the layer is a VECTOR ADD or SUBTRACT.
bool IsAddOrSubtract(const Layer& layer);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_MOVEMENT_TENSOR_MOVEMENT_LAYERS_H_

#ifndef KORVEX_CODEGEN_LAYERS_ELEMENTWISE_RESCALING_CODE_H_
#define KORVEX_CODEGEN_LAYERS_ELEMENTWISE_RESCALING_CODE_H_

// The code of a RESCALING layer: a per-channel scale and bias applied to
// its input, with an optional preprocessing function, one tensor
// operation per work item holding data. Integer inputs first get the
// constant rows their operations read (the identity row on chips with the
// per-thread switch, else the one-hot rows). The layer's output is then
// relocated for its consumers between fences.

#include <cstdint>
#include <optional>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "codegen/core/model_code_generator.h"
#include "loops/sync/sync_flags.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The cell operation of a preprocessing function (0 to 5): none for 0;
// 1 stays 1, and 2 and 3, 4 and 5 swap.
std::optional<int32_t> RescalingCellOperation(int32_t preprocessing);

// Whether, with two or more threads per tile, some tile holding output
// computes a first work item whose z extent differs from the tile's; every
// such tile must have its work-item list (fatal otherwise). False with one
// thread per tile.
bool HasRaggedWorkItems(const ModelCodeGenerator& context,
                        const LayerTileInfo& tiles);

// One tensor operation per non-empty work item of every tile holding
// output, waiting on the item's scale and bias (counter 12, one past its
// value) when the tile has a "scale_bias_zero_point" buffer and, for
// integer inputs, on its constant rows (counter 13 as it stands). Items
// keep their list position as counter bank and group tag. The result is
// the advance of the progress counter (0), for the caller to apply. A
// tile holding output without its work-item list or its constant buffer
// is fatal; a failed operation is returned unchanged.
absl::StatusOr<tiles::SyncFlagDelta> EmitRescalingOperations(
    ModelCodeGenerator& context, const Layer& layer,
    const LayerTileInfo& tiles);

// Whether the generator covers the layer: RESCALING without parameter
// operands, or with scale and bias rows streamed or cached in place
// (CoversRescalingParameters). Other caches wait for their roads.
bool CoversRescaling(const ModelCodeGenerator& context, const Layer& layer);

// With parameter operands, the scale and bias rows are loaded into the
// non-linear unit ahead of the operations: streamed rows are received
// first and sent after the operations; rows cached in place are read where
// they lie.
// Failures of the fences, the constant rows, the spline coefficients, the
// sending and the relocation are INTERNAL "Compiler internal error.";
// those of the receives, the loads and the operations are returned
// unchanged. Layers with parameter operands the streamed road does not
// serve are UNIMPLEMENTED before anything is emitted.
absl::Status GenerateRescalingCode(ModelCodeGenerator& context,
                                   const Layer& layer,
                                   const LayerTileInfo& tiles);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_ELEMENTWISE_RESCALING_CODE_H_

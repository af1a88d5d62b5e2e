#ifndef KORVEX_CODEGEN_LAYERS_ELEMENTWISE_HIGH_BANDWIDTH_MULTIPLY_CODE_H_
#define KORVEX_CODEGEN_LAYERS_ELEMENTWISE_HIGH_BANDWIDTH_MULTIPLY_CODE_H_

// The element-wise MULTIPLY of a chip whose tensor operations read their
// second operand from narrow memory (the high-bandwidth vector multiply):
// both operands stream through the wide-memory ports, one operation per
// work item holding data, with nothing moved first. Two 32-bit float
// tensors multiply one by the other loaded into the non-linear unit: the
// operand at the higher address is copied into the halves of the wide
// "vector" buffer and from there into the unit, one operation per tile.

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "codegen/core/model_code_generator.h"
#include "config/chip_config.pb.h"
#include "loops/sync/sync_flags.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Whether the chip multiplies two operands streamed from narrow memory
// (tile field 113), and whether it does so for 32-bit floats too (the
// chip's float support, tile field 118).
bool HasHighBandwidthMultiply(const ChipConfig& config);
bool HasFloatHighBandwidthMultiply(const ChipConfig& config);

// OK when GenerateHighBandwidthMultiplyCode builds the layer; UNIMPLEMENTED
// with the reason otherwise (nothing emitted): a chip without the
// high-bandwidth operation fields (tile field 112), 32-bit integer inputs,
// which the operation has no form for, floats of any width on a chip whose
// operations cannot name their kind, 32-bit floats on a chip without the
// float multiply or whose narrow transfer is not one row of the non-linear
// unit (4 wide-memory units), 32-bit float operands broadcast or moved to
// the other's shape, and operands whose walks the operation cannot take.
absl::Status HighBandwidthMultiplyCovers(const ModelCodeGenerator& context,
                                         const Layer& layer);

// The layer's operations. Integer operands: per non-empty work item one
// operation, indexed and grouped by the item's place in the tile's list.
// Floats: the operand into the non-linear units (see below), then per
// tile one operation waiting for the unit's load and advancing the tile's
// progress counter. Emitter failures come back unchanged.
absl::Status GenerateHighBandwidthMultiplyCode(ModelCodeGenerator& context,
                                               const Layer& layer,
                                               const LayerTileInfo& tiles);

// The float multiply's second operand (input 1, or input 0 when it lies
// lower) copied per tile into the halves of the wide "vector" buffer, each
// half waiting until the unit has taken the one before (counter 12) and
// signalling counter 13, then loaded from there into the tile's non-linear
// unit one row of the halves at a time. Returns the arrivals, for the
// caller to apply; a failure comes back unchanged.
absl::StatusOr<tiles::SyncFlagDelta> EmitMultiplyOperandToNlu(
    ModelCodeGenerator& context, const Layer& layer,
    const LayerTileInfo& tiles);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_ELEMENTWISE_HIGH_BANDWIDTH_MULTIPLY_CODE_H_

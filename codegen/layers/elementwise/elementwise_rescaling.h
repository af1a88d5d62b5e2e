#ifndef KORVEX_CODEGEN_LAYERS_ELEMENTWISE_ELEMENTWISE_RESCALING_H_
#define KORVEX_CODEGEN_LAYERS_ELEMENTWISE_ELEMENTWISE_RESCALING_H_

// The constants with which an element-wise ADD or SUBTRACT scales its two
// operands, and their transfer into every tile's narrow
// "vector_rescaling" buffer by forwarded immediates (no host data). On
// chips that switch per work item a single word per tile holds both
// scales; otherwise the high-bandwidth layout of single and filled rows is
// written, the transfers taking the four mesh directions in turn.

#include <array>
#include <cstdint>

#include "absl/status/statusor.h"
#include "codegen/core/model_code_generator.h"
#include "loops/sync/sync_flags.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

struct ElementWiseConstants {
  // One per operand, in input order.
  std::array<uint16_t, 2> scales = {0, 0};
  uint16_t constant = 0;
};

// By the data type of the layer's first input: the layer's integer
// multipliers and output constant for 8- and 16-bit integers; 1.0 and
// +1.0 (ADD) or -1.0 and a zero constant in bfloat16 or half. 32-bit data
// (types 2 and 5) is fatal.
ElementWiseConstants ElementWiseRescalingConstants(const Layer& layer);

// Whether the constants are built for the layer's data type on this chip:
// 8- and 16-bit integers everywhere, bfloat16 and half only where one word
// per tile holds both scales (chips that switch per work item) and the
// tensor operations take the kind. 32-bit data has no constants, and the
// high-bandwidth layout no two-byte float.
bool BuildsElementWiseRescaling(const ModelCodeGenerator& context,
                                const Layer& layer);

// Writes the constants to every tile; `count` constants of the 8-bit
// high-bandwidth layout, `fill` the 16-bit value its filled rows repeat.
// Returns the transfers' arrivals, for the caller to apply. A transfer's
// failure comes back unchanged (those before it stay); the high-bandwidth
// layout refuses data types other than 0 and 1 with INTERNAL.
absl::StatusOr<tiles::SyncFlagDelta> EmitRescalingConstantTransfers(
    ModelCodeGenerator& context, const Layer& layer, int32_t count,
    uint16_t fill, const LayerTileInfo& tiles,
    const ElementWiseConstants& constants);

// One 32-bit `payload` into every tile's whole "vector_rescaling" buffer,
// over the first mesh direction. Returns the arrivals, for the caller to
// apply; a failure comes back unchanged.
absl::StatusOr<tiles::SyncFlagDelta> EmitRescalingWordTransfer(
    ModelCodeGenerator& context, const LayerTileInfo& tiles, uint32_t payload);

// Applies the constants' transfers' arrivals (`arrived`), then copies each
// holding tile's "vector_rescaling" rows into its wide "vector" buffer once
// they have landed; the copy's signals are applied. Its failure comes back
// unchanged.
absl::Status CopyRescalingConstantsToWide(ModelCodeGenerator& context,
                                          const Layer& layer,
                                          const LayerTileInfo& tiles,
                                          const tiles::SyncFlagDelta& arrived);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_ELEMENTWISE_ELEMENTWISE_RESCALING_H_

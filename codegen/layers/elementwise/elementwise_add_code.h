#ifndef KORVEX_CODEGEN_LAYERS_ELEMENTWISE_ELEMENTWISE_ADD_CODE_H_
#define KORVEX_CODEGEN_LAYERS_ELEMENTWISE_ELEMENTWISE_ADD_CODE_H_

// The tile code of an element-wise ADD or SUBTRACT (a VECTOR layer): the
// two operand scales written to every tile and copied into its wide
// "vector" buffer, then one tensor operation per tile (or per work item on
// chips that switch per work item) reading both operands as one
// alternating stream.

#include <cstdint>
#include <optional>

#include "absl/status/statusor.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Emits the layer's code. Returns the z step a relocation of a feeding
// concatenation may take without a fence: the lane count for a layer
// computed per tile, the transfer width in first-operand elements for one
// computed per work item on a chip with one thread per tile, none
// otherwise. A layer with an operand broadcast along the batch goes to
// the batch-broadcast generator; one broadcast otherwise reads the other
// operand through its reshaping, emitted ahead of the operations (a
// failure there is INTERNAL "Compiler internal error."), and gives no
// step. The constants' transfers, copies and operations return their
// failures unchanged; differing operand distributions are INTERNAL
// "Compiler internal error.".
absl::StatusOr<std::optional<uint32_t>> EmitElementWiseAddCode(
    ModelCodeGenerator& context, const Layer& layer,
    const LayerTileInfo& tiles);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_ELEMENTWISE_ELEMENTWISE_ADD_CODE_H_

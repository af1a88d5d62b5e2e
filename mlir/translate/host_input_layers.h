#ifndef KORVEX_MLIR_TRANSLATE_HOST_INPUT_LAYERS_H_
#define KORVEX_MLIR_TRANSLATE_HOST_INPUT_LAYERS_H_

// The layers that bring a function argument in, and the entrance of a
// block.

#include "absl/status/statusor.h"
#include "mlir/IR/Block.h"
#include "mlir/IR/Operation.h"
#include "mlir/translate/translation_context.h"
#include "model/schema/layer_model.pb.h"

namespace mlir::veltran_layer {

absl::StatusOr<korvex::model::LayerProto> ConvertInputOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertInputShardOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertInterDieInputOp(
    TranslationContext& context, Operation* op);

// The BLOCK_ENTRANCE layer of a named non-entry block: the terminators that
// lead to it as inputs, its arguments' names as parameters.
korvex::model::LayerProto MakeBlockEntranceLayer(TranslationContext& context,
                                                 Block* block);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_TRANSLATE_HOST_INPUT_LAYERS_H_

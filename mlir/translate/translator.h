#ifndef KORVEX_MLIR_TRANSLATE_TRANSLATOR_H_
#define KORVEX_MLIR_TRANSLATE_TRANSLATOR_H_

// From one lowered vtl device function to the layer model the back end
// compiles. Bad input gives a status (and, mostly, an error on the
// operation concerned); nothing of a failed translation's model survives.

#include <memory>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/translate/layer_name_mapper.h"
#include "mlir/translate/translation_context.h"
#include "model/graph/layer_graph.h"
#include "model/schema/layer_model.pb.h"

namespace mlir::veltran_layer {

// The layer graph of the function, its layers bound to their constants.
// The mapper keeps every name it hands out.
absl::StatusOr<std::unique_ptr<korvex::LayerGraph>> TranslateVtlToLayerModel(
    func::FuncOp function, absl::string_view model_name,
    LayerNameMapper& mapper);

// The layer model of the function: one layer per computing operation and
// block entrance, the constant tensors, the input and output names.
absl::StatusOr<korvex::model::ModelProto> TranslateFunctionToModelProto(
    func::FuncOp function, absl::string_view model_name,
    LayerNameMapper& mapper);

// Adds what one operation contributes to the model.
absl::Status TranslateOperation(TranslationContext& context, Operation* op,
                                korvex::model::ModelProto& model);

// Appends the layer, or returns its error and appends nothing.
absl::Status AppendLayer(korvex::model::ModelProto& model,
                         absl::StatusOr<korvex::model::LayerProto> layer);

// Appends the constant tensor of a vtl.const, vtl.parameter,
// vtl.bias_parameter or vtl.sparse_parameter and records it for the
// layers that read it.
absl::Status RecordConstant(TranslationContext& context,
                            korvex::model::ModelProto& model, Operation* op);

// The CONSTANT layer of a recorded vtl.const.
absl::StatusOr<korvex::model::LayerProto> ConvertConstOp(
    TranslationContext& context, Operation* op);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_TRANSLATE_TRANSLATOR_H_

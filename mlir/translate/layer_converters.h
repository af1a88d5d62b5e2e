#ifndef KORVEX_MLIR_TRANSLATE_LAYER_CONVERTERS_H_
#define KORVEX_MLIR_TRANSLATE_LAYER_CONVERTERS_H_

#include "absl/status/statusor.h"
#include "llvm/ADT/StringRef.h"
#include "mlir/IR/Operation.h"
#include "mlir/translate/translation_context.h"
#include "model/schema/layer_model.pb.h"

namespace mlir::veltran_layer {

// Turns one operation into its layer; never touches the model.
using LayerConverter = absl::StatusOr<korvex::model::LayerProto> (*)(
    TranslationContext& context, Operation* op);

// The converter of an operation name such as "vtl.convolution"; null for
// kinds without one.
LayerConverter FindLayerConverter(llvm::StringRef op_name);

// The converters, by family.
absl::StatusOr<korvex::model::LayerProto> ConvertOutputOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertOutputShardOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertInterDieOutputOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertArgumentCopyOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertBranchOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertJumpOp(
    TranslationContext& context, Operation* op);

absl::StatusOr<korvex::model::LayerProto> ConvertConvolutionOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertDepthwiseConvolutionOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertTransposedConvolutionOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertPoolingOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertFullyConnectedOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertSparseFullyConnectedOp(
    TranslationContext& context, Operation* op);

absl::StatusOr<korvex::model::LayerProto> ConvertClassifierOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertCwiseOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertScalarOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertReductionOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertSelectOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertRescalingOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertMultinomialOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertOneHotXeloOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertNormalizationOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertTopKOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertMatrixMultiplyOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertIdentityOp(
    TranslationContext& context, Operation* op);

absl::StatusOr<korvex::model::LayerProto> ConvertReshapeOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertIndexUnpoolOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertConcatenationOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertSliceOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertDynamicSliceOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertDynamicUpdateSliceOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertIndexedSliceOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertSpaceToBatchOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertBatchToSpaceOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertSpaceToDepthOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertDepthToSpaceOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertZeroPaddingOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertImageInterpolationOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertInterleaveOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertTransposeOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertInternalPaddingOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertFetchOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertSpillOp(
    TranslationContext& context, Operation* op);
absl::StatusOr<korvex::model::LayerProto> ConvertReverseOp(
    TranslationContext& context, Operation* op);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_TRANSLATE_LAYER_CONVERTERS_H_

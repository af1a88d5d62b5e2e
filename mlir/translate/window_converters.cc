// The kinds with weights: convolutions, fully connected layers, and the
// pooling window.

#include <cstdint>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "mlir/translate/attribute_encodings.h"
#include "mlir/translate/contract_errors.h"
#include "mlir/translate/converter_support.h"
#include "mlir/translate/layer_converters.h"

namespace mlir::veltran_layer {
namespace {

using korvex::model::LayerProto;

// Operand positions that the weighted kinds share; pooling uses just the first. The helpers index
// operands by these numbers, so a new kind can go through them only if it lists its operands in
// this order.
constexpr unsigned kInput = 0;
constexpr unsigned kWeight = 1;
constexpr unsigned kBias = 2;

// Dimension `index` of the weight operand's shape.
absl::StatusOr<int32_t> WeightDimension(Operation* op, size_t index) {
  llvm::ArrayRef<int64_t> shape = ShapeOf(op->getOperand(kWeight));
  // A weight of rank 2 has dimensions 0 and 1, so asking for index 2 ends here. The converters
  // rely on this check and do not test the rank themselves.
  if (index >= shape.size())
    return ContractError(op, absl::StrCat("weight of rank ", shape.size(),
                                          " has no dimension ", index));
  return static_cast<int32_t>(shape[index]);
}

// Name, output type, the input and the constants of a weighted kind.
absl::StatusOr<LayerProto> StartWeightedLayer(TranslationContext& context,
                                              Operation* op) {
  // An error from any step below drops the half-filled layer, so a caller gets either the name,
  // input, weight and bias together or just a status.
  absl::StatusOr<LayerProto> layer = StartLayer(context, op, op->getResult(0));
  if (!layer.ok()) return layer.status();
  AddInputName(*layer, ProducerName(context, op->getOperand(kInput)));
  if (absl::Status status = SetWeight(context, op, kWeight, *layer);
      !status.ok())
    return status;
  if (absl::Status status = SetBias(context, op, kBias, *layer); !status.ok())
    return status;
  return layer;
}

// Kernel sizes from weight dimensions 1 and 2, and the strides.
absl::Status SetKernelAndStrides(Operation* op, LayerProto& layer) {
  // Both sizes are read before the first setter runs, so a weight of too low a rank leaves the
  // kernel fields untouched. A weight of shape [64, 3, 5, 32] gives kernel y 3 and kernel x 5.
  absl::StatusOr<int32_t> kernel_y = WeightDimension(op, 1);
  if (!kernel_y.ok()) return kernel_y.status();
  absl::StatusOr<int32_t> kernel_x = WeightDimension(op, 2);
  if (!kernel_x.ok()) return kernel_x.status();
  layer.set_kernel_y_dim(*kernel_y);
  layer.set_kernel_x_dim(*kernel_x);
  // The weight's shape says nothing about strides, so these come from attributes.
  layer.set_y_stride(IntAttr(op, "y_stride"));
  layer.set_x_stride(IntAttr(op, "x_stride"));
  return absl::OkStatus();
}

}  // namespace

// The steps that can fail come first and the convolution submessage is created after them, so no
// return in between leaves it partly filled. The depthwise and transposed converters keep the same
// order.
absl::StatusOr<LayerProto> ConvertConvolutionOp(TranslationContext& context,
                                                Operation* op) {
  absl::StatusOr<LayerProto> layer = StartWeightedLayer(context, op);
  if (!layer.ok()) return layer.status();
  absl::StatusOr<korvex::model::FlexibleActivationFunctionProto> activation =
      FlexibleActivation(op);
  if (!activation.ok()) return activation.status();
  // Dimension 0 of the weight is the output depth: the shape [64, 3, 5, 32] gives 64, while 3 and
  // 5 go to the kernel sizes.
  absl::StatusOr<int32_t> depth = WeightDimension(op, 0);
  if (!depth.ok()) return depth.status();
  if (absl::Status status = SetKernelAndStrides(op, *layer); !status.ok())
    return status;
  korvex::model::ConvolutionLayerParameters* parameters =
      layer->mutable_convolution();
  *parameters->mutable_window() = Window(op, /*with_dilation=*/true);
  *parameters->mutable_flexible_activation_function() = *std::move(activation);
  parameters->set_cell_operation(CellOperation(op));
  parameters->set_z_out_dim(*depth);
  // Called last in each converter here, once the layer's other fields are set.
  AddLoopInfo(context, op, *layer);
  return layer;
}

// Follows the plain convolution except for the depth: no output depth is written, and the
// depth_multiplier attribute is passed on in its place.
absl::StatusOr<LayerProto> ConvertDepthwiseConvolutionOp(
    TranslationContext& context, Operation* op) {
  absl::StatusOr<LayerProto> layer = StartWeightedLayer(context, op);
  if (!layer.ok()) return layer.status();
  absl::StatusOr<korvex::model::FlexibleActivationFunctionProto> activation =
      FlexibleActivation(op);
  if (!activation.ok()) return activation.status();
  if (absl::Status status = SetKernelAndStrides(op, *layer); !status.ok())
    return status;
  korvex::model::DepthwiseConvolutionLayerParameters* parameters =
      layer->mutable_depthwise_convolution();
  *parameters->mutable_window() = Window(op, /*with_dilation=*/true);
  *parameters->mutable_flexible_activation_function() = *std::move(activation);
  parameters->set_cell_operation(CellOperation(op));
  parameters->set_depth_multiplier(IntAttr(op, "depth_multiplier"));
  AddLoopInfo(context, op, *layer);
  return layer;
}

// Unlike the other two convolutions, this one writes the full output extent, y, x and z, and takes
// all three from the result type instead of from the weight.
absl::StatusOr<LayerProto> ConvertTransposedConvolutionOp(
    TranslationContext& context, Operation* op) {
  absl::StatusOr<LayerProto> layer = StartWeightedLayer(context, op);
  if (!layer.ok()) return layer.status();
  absl::StatusOr<korvex::model::FlexibleActivationFunctionProto> activation =
      FlexibleActivation(op);
  if (!activation.ok()) return activation.status();
  if (absl::Status status = SetKernelAndStrides(op, *layer); !status.ok())
    return status;
  // Input size and stride alone do not fix the output size: under stride 2 with same padding,
  // extents 5 and 6 both shrink to 3, so 3 could grow back to either. The result type settles it.
  llvm::ArrayRef<int64_t> shape = ShapeOf(op->getResult(0));
  korvex::model::TransposedConvolutionLayerParameters* parameters =
      layer->mutable_transposed_convolution();
  parameters->set_y_out_dim(YSize(shape));
  parameters->set_x_out_dim(XSize(shape));
  parameters->set_z_out_dim(ZSize(shape));
  parameters->set_cell_operation(CellOperation(op));
  *parameters->mutable_window() = Window(op, /*with_dilation=*/true);
  *parameters->mutable_flexible_activation_function() = *std::move(activation);
  AddLoopInfo(context, op, *layer);
  return layer;
}

// Pooling has no weight or bias, so it starts from StartLayer and adds its input name itself
// instead of going through StartWeightedLayer.
absl::StatusOr<LayerProto> ConvertPoolingOp(TranslationContext& context,
                                            Operation* op) {
  // The numbers are cast straight to PoolingMode below, so each must equal the enum value of its
  // mode. They are not consecutive: ARGMAX is 4, not 3.
  static constexpr NamedCode kPools[] = {
      {"MAX", 1}, {"AVERAGE", 2}, {"ARGMAX", 4}};
  absl::StatusOr<LayerProto> layer = StartLayer(context, op, op->getResult(0));
  if (!layer.ok()) return layer.status();
  AddInputName(*layer, ProducerName(context, op->getOperand(kInput)));
  // Looked up before the pooling submessage exists, so a failed lookup returns before the cast to
  // a mode.
  absl::StatusOr<int> pool = RequiredCodeOf(op, "pool", kPools);
  if (!pool.ok()) return pool.status();
  if (absl::Status status = SetFusedActivation(op, *layer); !status.ok())
    return status;
  // With no weight to measure, the kernel sizes are attributes of the operation.
  layer->set_kernel_y_dim(IntAttr(op, "kernel_y_dim"));
  layer->set_kernel_x_dim(IntAttr(op, "kernel_x_dim"));
  layer->set_y_stride(IntAttr(op, "y_stride"));
  layer->set_x_stride(IntAttr(op, "x_stride"));
  // The pooling window is built with dilation switched off, where the convolutions switch it on.
  korvex::model::PoolingLayerParameters* parameters = layer->mutable_pooling();
  *parameters->mutable_window() = Window(op, /*with_dilation=*/false);
  parameters->set_mode(
      static_cast<korvex::model::PoolingLayerParameters::PoolingMode>(*pool));
  AddLoopInfo(context, op, *layer);
  return layer;
}

// Has no window, kernel or strides to set, and its activation goes through SetFusedActivation, as
// for pooling, not through the flexible activation of the convolutions.
absl::StatusOr<LayerProto> ConvertFullyConnectedOp(TranslationContext& context,
                                                   Operation* op) {
  absl::StatusOr<LayerProto> layer = StartWeightedLayer(context, op);
  if (!layer.ok()) return layer.status();
  if (absl::Status status = SetFusedActivation(op, *layer); !status.ok())
    return status;
  // The output depth leads the weight's shape: [10, 256] gives 10.
  absl::StatusOr<int32_t> depth = WeightDimension(op, 0);
  if (!depth.ok()) return depth.status();
  korvex::model::FullyConnectedLayerParameters* parameters =
      layer->mutable_fully_connected();
  parameters->set_z_out_dim(*depth);
  parameters->set_cell_operation(CellOperation(op));
  AddLoopInfo(context, op, *layer);
  return layer;
}

absl::StatusOr<LayerProto> ConvertSparseFullyConnectedOp(
    TranslationContext& context, Operation* op) {
  absl::StatusOr<LayerProto> layer = StartWeightedLayer(context, op);
  if (!layer.ok()) return layer.status();
  if (absl::Status status = SetFusedActivation(op, *layer); !status.ok())
    return status;
  // Here the depth is the last of four dimensions, not the first: a weight of shape [1, 1, 16,
  // 128] gives 128. A dense weight of rank 2 has no dimension 3 and ends in the contract error.
  absl::StatusOr<int32_t> depth = WeightDimension(op, 3);
  if (!depth.ok()) return depth.status();
  korvex::model::SfcLayerParameters* parameters = layer->mutable_sfc();
  parameters->set_z_out_dim(*depth);
  parameters->set_cell_operation(CellOperation(op));
  AddLoopInfo(context, op, *layer);
  return layer;
}

}  // namespace mlir::veltran_layer

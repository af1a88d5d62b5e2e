#include "transform/optimizer_predicates.h"

#include "model/builders/activation_function.h"
#include "model/graph/consumer_pattern_queries.h"
#include "model/graph/layer_query_support.h"
#include "model/graph/vector_like_queries.h"
#include "model/layers/kind_support.h"
#include "model/schema/data_type_width.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::RangeSize;

bool IsOneByOneWithUnitStrides(const model::LayerProto& layer) {
  return layer.kernel_y_dim() == 1 && layer.kernel_x_dim() == 1 &&
         layer.y_stride() == 1 && layer.x_stride() == 1;
}

bool IsPassThroughPooling(const Layer& layer) {
  const model::LayerProto& proto = layer.layer_proto();
  if (!IsOneByOneWithUnitStrides(proto)) return false;
  if (DataTypeByteWidth(InputDataType(layer)) != OutputElementSize(layer)) {
    return false;
  }
  const int activation = proto.actv_function();
  if (activation != model::NONE && activation != model::LINEAR) return false;
  if (!KeepsInputShape(layer)) return false;
  return !layer.input_quantization().empty() &&
         (layer.input_quantization().front() == layer.output_quantization());
}

bool IsPassThroughIdentity(const Layer& layer, const CompilerOptions& options) {
  const LoopLink* forward = FirstLoopLink(layer, 1);
  if (forward != nullptr && forward->first == &layer) return false;
  if (layer.inputs().size() != 1) {
    Fatal("IDENTITY without exactly one input");
  }
  const Layer& producer = *layer.inputs().front();
  const LoopLink* backward = FirstLoopLink(producer, 2);
  if (backward != nullptr && backward->second == &producer) return false;
  if (producer.outputs().size() != 1) {
    for (const Layer* consumer : layer.outputs()) {
      if (consumer->kind() != k::kSpill) return false;
    }
    return true;
  }
  if (producer.kind() == k::kVector) return false;
  if (IsPaddedConcatIdentity(layer) || IsPaddedLayoutIdentity(layer)) {
    return false;
  }
  if (options.use_flexible_partitioner()) return true;
  return producer.kind() != k::kTensorMovement;
}

// A convolution meeting every single-pixel, 1 x 1 condition of the
// rewrite but the last.
bool IsSinglePixelPointwiseConvolution(const Layer& layer) {
  return layer.kind() == k::kConvolution &&
         AllInputsHaveUnitSpatialSize(layer) && IsSinglePixel(layer) &&
         IsOneByOneWithUnitStrides(layer.layer_proto());
}

}  // namespace

bool KeepsInputShape(const Layer& layer) {
  const model::Region& input = layer.InputShape(0);
  const model::Region& output = layer.output_region();
  return RangeSize(input.z) == RangeSize(output.z) &&
         RangeSize(input.y) == RangeSize(output.y) &&
         RangeSize(input.x) == RangeSize(output.x);
}

bool FeedsOnlyShapeChangingReshapes(const Layer& layer) {
  for (const Layer* consumer : layer.outputs()) {
    if (consumer->kind() != k::kReshape || KeepsInputShape(*consumer)) {
      return false;
    }
  }
  return true;
}

bool IsPassThrough(const Layer& layer, const CompilerOptions& options) {
  if (layer.outputs().empty()) return false;
  switch (layer.kind()) {
    case k::kConcatenation:
    case k::kInterleave:
      return layer.inputs().size() == 1;
    case k::kImageInterpolation:
    case k::kSlice:
    case k::kZeroPadding:
      return KeepsInputShape(layer);
    case k::kPooling:
      return IsPassThroughPooling(layer);
    case k::kReshape:
      return KeepsInputShape(layer) || FeedsOnlyShapeChangingReshapes(layer);
    case k::kIdentity:
      return IsPassThroughIdentity(layer, options);
    default:
      return false;
  }
}

bool KeepAsConvolution(const Layer& layer, const CompilerOptions& options,
                       const ChipConfig& config) {
  const LayerType kind = layer.kind();
  if (kind != k::kConvolution && kind != k::kFullyConnected) return false;
  if (options.model_transformer().accept_all_layers()) return true;
  if (!options.use_flexible_partitioner()) return false;
  const model::Region& output = layer.output_region();
  if (kind == k::kFullyConnected &&
      RangeSize(output.y) * RangeSize(output.x) > 1) {
    return false;
  }
  const int32_t granularity = config.tile_config().threads_per_tile();
  if (granularity < 2) return true;
  return RangeSize(output.batch) % granularity == 0;
}

bool CanBecomeFullyConnected(const Layer& layer, const GraphLoopAnalysis* loops,
                             const CompilerOptions& options,
                             const ChipConfig& config) {
  if (loops != nullptr && layer.kind() == k::kConvolution) {
    const std::optional<int32_t> node = loops->NodeOf(&layer);
    if (!node.has_value()) Fatal("layer outside the loop analysis");
    if (loops->LoopOf(*node) != nullptr) return true;
  }
  if (!IsSinglePixelPointwiseConvolution(layer) ||
      KeepAsConvolution(layer, options, config)) {
    return false;
  }
  const model::FlexibleActivationFunctionProto& function =
      layer.layer_proto().convolution().flexible_activation_function();
  if (function.function_case() ==
          model::FlexibleActivationFunctionProto::FUNCTION_NOT_SET ||
      !model::ActivationKindOf(function).has_value()) {
    return false;
  }
  for (const Layer* consumer : layer.outputs()) {
    switch (consumer->kind()) {
      case k::kVector:
        for (const Layer* input : consumer->inputs()) {
          if (!IsSinglePixelPointwiseConvolution(*input) &&
              !FirstNonPassThroughResult(*input)) {
            return false;
          }
        }
        break;
      case k::kConvolution:
      case k::kDepthwiseConvolution:
      case k::kPooling:
      case k::kZeroPadding:
        return false;
      default:
        break;
    }
  }
  return true;
}

bool IsSpaceToBatchConvolution(const Layer& layer) {
  if (layer.kind() != k::kSpaceToBatch || layer.outputs().size() != 1) {
    return false;
  }
  const Layer& convolution = *layer.outputs().front();
  if (convolution.kind() != k::kConvolution ||
      convolution.outputs().size() != 1) {
    return false;
  }
  const Layer& batch_to_space = *convolution.outputs().front();
  if (batch_to_space.kind() != k::kBatchToSpace) return false;
  const model::BlockShapeProto& a =
      layer.layer_proto().space_to_batch().block_size();
  const model::BlockShapeProto& b =
      batch_to_space.layer_proto().batch_to_space().block_size();
  return a.y_dim() == b.y_dim() && a.x_dim() == b.x_dim() &&
         convolution.layer_proto().y_stride() == 1 &&
         convolution.layer_proto().x_stride() == 1;
}

}  // namespace korvex

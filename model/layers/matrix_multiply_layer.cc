/*
 * Derives the multiply count and the output stage of a layer that multiplies two activation
 * tensors. With no parameters or channel scales, the stage rests on the output record alone:
 * values are multiplied by the inverse output scale and shifted by the zero point. A spline
 * activation selects a function evaluator, any other a clamped rescale.
 */
#include "model/layers/matrix_multiply_layer.h"

#include <optional>

#include "absl/strings/str_format.h"
#include "model/layers/kind_support.h"
#include "model/layers/output_stage_builders.h"
#include "model/schema/enum_name.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex {

MatrixMultiplyLayer::MatrixMultiplyLayer(const model::LayerProto& layer,
                                         std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)), parameters_(layer.matrix_multiply()) {
  CheckKindAndInputCount(*this, layer_kind::kMatrixMultiply, 2);
}

void MatrixMultiplyLayer::OnOutputShapeUpdated() {
  const model::Region& out = output_region();
  // Each output value sums over the z extent of input 0: an output of 1 x 2 x 3 x 4 with an input
  // z of 5 costs 24 x 5 = 120.
  set_mac_count(RangeSize(out.batch) * RangeSize(out.y) * RangeSize(out.x) *
                RangeSize(out.z) * RangeSize(InputShape(0).z));
}

std::string MatrixMultiplyLayer::ParametersToString() const {
  return absl::StrFormat(
      "output_type: %s, %s",
      model::EnumName(layer_proto().output_type().data_type(),
                      model::DataType_IsValid),
      ShapesToString());
}

LayerEvaluator MatrixMultiplyLayer::MakeEvaluator() const {
  const bool float_source = SourceTypeIn3To5(*this);
  const int32_t type = OutputDataType(*this);
  if (type == 2) Fatal("MATRIX_MULTIPLY cannot output 32-bit integers");
  const QuantizationParams& out = output_quantization();
  CheckOutputScale(out.scale);
  // The scale is checked first because it is the divisor here; 0.5 gives a multiplier of 2.
  const float inverse_output_scale = 1.0f / out.scale;
  const OutputOffset offset = ZeroPointOffset(type, out.zero_point);
  const int32_t activation = layer_proto().actv_function();
  if (HasSplineActivation()) {
    return LayerEvaluator(
        float_source, type,
        MakeFunctionEvaluator(
            BiasSource(), 0, {}, {}, std::nullopt, 1.0f, inverse_output_scale,
            std::nullopt, FunctionCaseTableValue(activation),
            ReadSplineOrDie(ActivationSplineReader(activation)), offset));
  }
  if (!parameter_quantization().empty()) {
    Fatal("MATRIX_MULTIPLY with parameter records");
  }
  const auto [low, high] = OutputRange();
  return LayerEvaluator(
      float_source, type,
      MakeRescaleEvaluator(BiasSource(), 0, {}, {}, low, 1.0f,
                           inverse_output_scale, high, std::nullopt, offset));
}

}  // namespace korvex

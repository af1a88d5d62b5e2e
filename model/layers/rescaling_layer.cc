#include "model/layers/rescaling_layer.h"

#include <limits>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "model/layers/kind_support.h"
#include "model/layers/layer_predicates.h"
#include "model/layers/rescaling_output_stage.h"
#include "model/schema/enum_name.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex {
namespace {

constexpr int32_t kLoadExponent = 3;

}  // namespace

RescalingLayer::RescalingLayer(const model::LayerProto& layer,
                               std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKindAndInputCount(*this, layer_kind::kRescaling, 1);
  if (!parameters().has_activation_function()) {
    Fatal(absl::StrFormat("RESCALING layer \"%s\" has no activation", name()));
  }
}

const std::vector<int32_t>& RescalingLayer::Biases() const {
  CheckNotNull(parameter_store().get(), "parameter_store");
  const std::vector<int32_t>* biases =
      parameter_store()->FindValueList(int_values_key());
  return *CheckNotNull(biases, "biases");
}

int32_t RescalingLayer::PreprocessingFunction() const {
  return parameters().has_preprocessing_function()
             ? parameters().preprocessing_function()
             : 0;
}

absl::StatusOr<float> RescalingLayer::PaddingScale(int32_t index) const {
  const auto& scales = parameters().output_activation_per_z_out_scales();
  if (index < scales.size()) return scales[index];
  const absl::Status missing = absl::NotFoundError(
      "Cannot find scale definition for padding in a rescaling layer.");
  if (!parameters().has_per_z_out_scales_padding()) return missing;
  switch (parameters().per_z_out_scales_padding()) {
    case model::RescalingLayerParameters::FLOAT_MAX:
      return std::numeric_limits<float>::max();
    case model::RescalingLayerParameters::FLOAT_MIN:
      return -std::numeric_limits<float>::max();
    case model::RescalingLayerParameters::FLOAT_ZERO:
      return 0.0f;
    default:
      if (scales.size() == 1) return scales[0];
      return missing;
  }
}

bool RescalingLayer::IsIdentityScaling() const {
  if (!Biases().empty()) return false;
  if (input_quantization().empty()) Fatal("rescaling without input record");
  const QuantizationParams& in = input_quantization()[0];
  const QuantizationParams& out = output_quantization();
  if (!(in.zero_point == out.zero_point && in.scale == out.scale &&
        in.num_fxp_values == out.num_fxp_values)) {
    return false;
  }
  if (PreprocessingFunction() != 0) return false;
  const auto& scales = parameters().output_activation_per_z_out_scales();
  for (int i = 0; i < scales.size(); ++i) {
    const float reference = i < 2 ? 1.0f : scales[i - 1];
    if (!(scales[i] == reference)) return false;
  }
  return true;
}

bool RescalingLayer::IsNoOp() const {
  return IsIdentityScaling() &&
         parameters().activation_function().function_case() == 1;
}

std::string RescalingLayer::ParametersToString() const {
  return absl::StrFormat(
      "%s, #biases: %d, preprocessing_function: %s, #per-z-out-scales: %d, "
      "flexible_activation_function: %s",
      ShapesToString(), Biases().size(),
      model::EnumName(
          PreprocessingFunction(),
          model::RescalingLayerParameters_PreprocessingFunction_IsValid),
      parameters().output_activation_per_z_out_scales_size(),
      FlexibleActivationToString(parameters().activation_function()));
}

LayerEvaluator RescalingLayer::MakeEvaluator() const {
  const model::FlexibleActivationFunctionProto& activation =
      parameters().activation_function();
  RescalingOutputStageInputs in;
  in.listed_scales.assign(
      parameters().output_activation_per_z_out_scales().begin(),
      parameters().output_activation_per_z_out_scales().end());
  in.scales_padding = parameters().per_z_out_scales_padding();
  in.load_exponent = parameters().has_preprocessing_function() &&
                     parameters().preprocessing_function() == kLoadExponent;
  in.output_z_size = static_cast<int32_t>(RangeSize(output_region().z));
  in.float_source = SourceTypeIn3To5(*this);
  in.output_data_type = OutputDataType(*this);
  in.activation_function = FunctionCaseNeedsPolynomial(activation);
  if (in.activation_function) in.function_mode = FunctionCaseMode(activation);
  in.input_records = StageRecords(input_quantization());
  in.output_record = StageRecord(output_quantization());
  in.parameter_record_count = parameter_quantization().size();
  in.bias = LayerValueListReader(*this);
  in.combine_scales = ScaleCombinerFor(activation);
  in.output_range = [this] { return OutputRange(); };
  in.spline = ActivationCaseSplineReader(activation);
  return MakeRescalingOutputStage(in);
}

}  // namespace korvex

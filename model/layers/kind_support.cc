#include "model/layers/kind_support.h"

#include "absl/strings/str_format.h"
#include "model/builders/activation_function.h"
#include "model/layers/layer_predicates.h"
#include "model/schema/data_type_width.h"
#include "model/shapes/window_padding.h"
#include "model/splines/spline_table.h"
#include "support/check.h"

namespace korvex {

void CheckKindAndInputCount(const Layer& layer, LayerType kind,
                            int input_count) {
  if (layer.kind() != kind) {
    Fatal(absl::StrFormat("\"%s\" is not a %s layer", layer.name(),
                          LayerTypeToString(kind)));
  }
  if (layer.layer_proto().input_layers_size() != input_count) {
    Fatal(absl::StrFormat("%s layer \"%s\" takes %d inputs, not %d",
                          LayerTypeToString(kind), layer.name(), input_count,
                          layer.layer_proto().input_layers_size()));
  }
}

StageQuantization StageRecord(const QuantizationParams& record) {
  return {record.zero_point, record.scale};
}

std::vector<StageQuantization> StageRecords(
    const std::vector<QuantizationParams>& records) {
  std::vector<StageQuantization> result;
  result.reserve(records.size());
  for (const QuantizationParams& record : records) {
    result.push_back(StageRecord(record));
  }
  return result;
}

int32_t InputDataType(const Layer& layer) {
  if (layer.inputs().empty()) return 0;
  return layer.inputs()[0]->layer_proto().output_type().data_type();
}

int32_t InputDataType(const Layer& layer, int index) {
  const Layer* producer = &layer;
  if (!layer.IsSourceKind()) {
    KORVEX_CHECK(index >= 0 && index < static_cast<int>(layer.inputs().size()));
    producer = layer.inputs()[index];
  }
  const int32_t type = producer->layer_proto().output_type().data_type();
  KORVEX_CHECK(type >= 0 && type < 6);
  return type;
}

int32_t OutputDataType(const Layer& layer) {
  const int32_t type = layer.layer_proto().output_type().data_type();
  if (type < 0 || type >= 6) Fatal("Output data type out of range");
  return type;
}

std::string OutputByteWidthText(const Layer& layer) {
  return absl::StrFormat(
      "output_byte_width: %d, %s",
      DataTypeByteWidth(layer.layer_proto().output_type().data_type()),
      layer.ShapesToString());
}

BiasSource LayerValueListReader(const Layer& layer) {
  const Layer* owner = &layer;
  return BiasSource::FromReader([owner] {
    const std::vector<int32_t>* values =
        owner->parameter_store()->FindValueList(owner->int_values_key());
    return values == nullptr ? std::vector<int32_t>() : *values;
  });
}

int32_t FunctionCaseTableValue(int32_t activation) {
  return static_cast<int32_t>(
      model::SplineReductionOfActivationKind(activation));
}

int32_t FunctionCaseMode(const model::FlexibleActivationFunctionProto& f) {
  return static_cast<int32_t>(model::ActivationCaseMode(f.function_case()));
}

bool FunctionCaseNeedsPolynomial(
    const model::FlexibleActivationFunctionProto& f) {
  if (f.function_case() == 0) Fatal("Activation function without a case");
  return model::IsSplineFunctionCase(f.function_case());
}

SplineReader ActivationCaseSplineReader(
    const model::FlexibleActivationFunctionProto& f) {
  const int function_case = f.function_case();
  const std::optional<model::SplineKind> kind =
      model::SplineKindOfActivationCase(function_case);
  if (kind.has_value()) {
    const model::SplineKind table_kind = *kind;
    return [table_kind]() -> absl::StatusOr<model::PiecewisePolynomial> {
      return model::SplineForKind(model::SplineTable(), table_kind);
    };
  }
  const model::SplineProto* spline = &f.piecewise_polynomial();
  return [spline]() { return model::SplineToPiecewisePolynomial(5, *spline); };
}

ScaleCombiner ScaleCombinerFor(
    const model::FlexibleActivationFunctionProto& f) {
  return [&f](const std::vector<float>& extra) {
    model::ActivationScales scales = model::CombineScales(f, extra);
    return CombinedScaleLists{scales.scale_pred, std::move(scales.scales),
                              std::move(scales.extra_scales)};
  };
}

SplineReader ActivationSplineReader(int32_t activation) {
  return [activation]() -> absl::StatusOr<model::PiecewisePolynomial> {
    absl::StatusOr<const model::PiecewisePolynomial*> spline =
        model::GetSpline(activation);
    if (!spline.ok()) return spline.status();
    return **spline;
  };
}

}  // namespace korvex

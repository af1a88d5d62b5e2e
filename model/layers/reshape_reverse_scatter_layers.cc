#include "model/layers/reshape_reverse_scatter_layers.h"

#include "absl/strings/str_format.h"
#include "model/layers/convolution_output_stage.h"
#include "model/layers/elementwise_output_stage.h"
#include "model/layers/kind_support.h"
#include "model/shapes/dimension_kind.h"
#include "model/shapes/region_proto.h"
#include "model/shapes/window_padding.h"
#include "support/check.h"

namespace korvex {

ReshapeLayer::ReshapeLayer(const model::LayerProto& layer,
                           std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKindAndInputCount(*this, layer_kind::kReshape, 1);
}

ReverseLayer::ReverseLayer(const model::LayerProto& layer,
                           std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKindAndInputCount(*this, layer_kind::kReverse, 1);
}

std::set<int> ReverseLayer::ReversedPositions() const {
  std::set<int> positions;
  for (int dimension : layer_proto().reverse().dimensions()) {
    positions.insert(model::DimensionIndex(dimension));
  }
  return positions;
}

std::string ReverseLayer::ParametersToString() const {
  static constexpr const char* kLetters[] = {"b", "y", "x", "z"};
  std::string reversed = "reverse: ";
  for (int position : ReversedPositions()) reversed += kLetters[position];
  return absl::StrFormat("%s padded_shape: %s", reversed,
                         model::RegionToString(model::RegionFromProto(
                             layer_proto().reverse().padded_shape())));
}

ScatterNdLayer::ScatterNdLayer(const model::LayerProto& layer,
                               std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKindAndInputCount(*this, layer_kind::kScatterNd, 2);
  if (!layer_proto().scatter_nd().has_flexible_activation_function()) {
    Fatal(absl::StrFormat("SCATTER_ND layer \"%s\" has no activation", name()));
  }
}

bool ScatterNdLayer::HasSplineActivation() const {
  return FunctionCaseNeedsPolynomial(activation());
}

std::pair<float, float> ScatterNdLayer::OutputRange() const {
  const model::ValueRange range = model::ClampRangeByActivation(
      RealRangeOfType(layer_proto().output_type()), activation());
  if (!(range.max > range.min)) Fatal("empty output range");
  return {range.min, range.max};
}

int32_t ScatterNdLayer::InputType(int index) const {
  if (static_cast<int>(inputs().size()) <= index) Fatal("missing input");
  return inputs()[index]->layer_proto().output_type().data_type();
}

void ScatterNdLayer::Prepare() {
  if (InputType(0) != 2) {
    Fatal(absl::StrFormat("SCATTER_ND layer \"%s\" needs 32-bit indices",
                          name()));
  }
  if (InputType(1) != layer_proto().output_type().data_type()) {
    Fatal(absl::StrFormat(
        "SCATTER_ND layer \"%s\": updates and output differ in type", name()));
  }
}

LayerEvaluator ScatterNdLayer::MakeEvaluator() const {
  return MakeScatterNdLayerEvaluator(*this);
}

}  // namespace korvex

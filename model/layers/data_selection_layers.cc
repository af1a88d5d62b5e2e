/*
 * Builds the layers that pick, cut or rearrange data and formats their parameters as text. Each
 * constructor sets up the Layer base first and then reads its own sub-message through
 * layer_proto(). All but TopKLayer check the kind and the input count, so an unsuitable message
 * ends the process at construction. TopKLayer instead writes its output channel range at once. The
 * text methods put a kind's own fields next to ShapesToString(), except that SpillLayer leaves its
 * text to OutputByteWidthText.
 */
#include "model/layers/data_selection_layers.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "absl/strings/str_format.h"
#include "model/layers/kind_support.h"
#include "model/layers/layer_kinds.h"
#include "model/schema/data_type_width.h"
#include "model/schema/enum_name.h"
#include "model/schema/layer_model.pb.h"
#include "model/schema/spline.pb.h"
#include "model/schema/tensor_schema.pb.h"
#include "model/schema/tensor_type.pb.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;

// The kind-class contract: the message is of `kind` and names `inputs`
// inputs.
void CheckKindAndInputs(const Layer& layer, LayerType kind, int inputs) {
  // Both checks read through the Layer base, so this may be called only from a constructor body or
  // later, when the base exists.
  KORVEX_CHECK(layer.kind() == kind);
  KORVEX_CHECK(layer.layer_proto().input_layers_size() == inputs);
}

// The result of EnumName is passed on by reference and not copied. The tests expect a number as
// the text, such as 0 for UFIXED_INT8.
const std::string& OutputDataTypeName(const Layer& layer) {
  return model::EnumName(layer.layer_proto().output_type().data_type(),
                         model::DataType_IsValid);
}

}  // namespace

SelectLayer::SelectLayer(const model::LayerProto& layer,
                         std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKindAndInputs(*this, k::kSelect, 3);
}

std::string SelectLayer::ParametersToString() const {
  return absl::StrFormat("output_type: %s, %s", OutputDataTypeName(*this),
                         ShapesToString());
}

SliceLayer::SliceLayer(const model::LayerProto& layer,
                       std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  const auto& parameters = layer_proto().slice();
  // At most one start takes in_start and the others keep 0: mode X with in_start 5 gives y 0, x 5,
  // z 0.
  switch (parameters.mode()) {
    case model::DIMENSION_MODE_Y:
      y_start_ = parameters.in_start();
      break;
    case model::DIMENSION_MODE_X:
      x_start_ = parameters.in_start();
      break;
    case model::DIMENSION_MODE_Z:
      z_start_ = parameters.in_start();
      break;
    // An invalid mode is accepted and leaves the three starts at 0.
    default:
      break;
  }
  // This can come after the switch because protobuf returns a default slice() when another kind is
  // set, so the reads above do not fail first.
  CheckKindAndInputs(*this, k::kSlice, 1);
}

std::string SliceLayer::ParametersToString() const {
  const auto& parameters = layer_proto().slice();
  return absl::StrFormat(
      "%s, mode: %s in_start: %d, in_size: %d", ShapesToString(),
      model::EnumName(parameters.mode(), model::DimensionMode_IsValid),
      parameters.in_start(), parameters.in_size());
}

SpaceToBatchLayer::SpaceToBatchLayer(const model::LayerProto& layer,
                                     std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKindAndInputs(*this, k::kSpaceToBatch, 1);
  // A 1 x 2 block gives 2 and passes, while a zero in either dimension gives 0 and is refused like
  // 1 x 1.
  const auto& block = layer_proto().space_to_batch().block_size();
  // A 1 x 1 block moves nothing (the product is taken in 32 unsigned bits).
  KORVEX_CHECK(static_cast<uint32_t>(block.y_dim() * block.x_dim()) >= 2);
}

// The initializer list can already call layer_proto() because C++ constructs the base before the
// members.
SpaceToDepthLayer::SpaceToDepthLayer(const model::LayerProto& layer,
                                     std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)),
      block_size_(
          static_cast<int32_t>(layer_proto().space_to_depth().block_size())) {
  CheckKindAndInputs(*this, k::kSpaceToDepth, 1);
}

std::string SpaceToDepthLayer::ParametersToString() const {
  return absl::StrFormat("block size %d, %s", block_size_, ShapesToString());
}

TopKLayer::TopKLayer(const model::LayerProto& layer,
                     std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)), parameters_(layer_proto().top_k()) {
  // Works on a copy and writes it back, so batch, y and x keep what the base gave them and only z
  // changes.
  model::Region region = output_region();
  // RangeAppend adds to what the range holds, so z is emptied first; otherwise k would come on top
  // of earlier indices. With z_out_dim 5 the range becomes 0 to 4, and with 0 it stays empty.
  region.z = model::IndexRange();
  model::RangeAppend(&region.z, /*padding=*/false, parameters_.z_out_dim());
  set_output_region(region);
}

std::string TopKLayer::ParametersToString() const {
  return absl::StrFormat("output_type: %s, %s", OutputDataTypeName(*this),
                         ShapesToString());
}

TransposeLayer::TransposeLayer(const model::LayerProto& layer,
                               std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)), parameters_(layer_proto().transpose()) {
  CheckKindAndInputs(*this, k::kTranspose, 1);
}

std::string TransposeLayer::ParametersToString() const {
  // Checked when printing and not at construction, so a transpose with another number of entries
  // can be built and ends the process only here. The check also guards the fixed indices 0 to 3
  // below.
  KORVEX_CHECK(parameters_.permutation_size() == 4);
  // The return type is spelled out because a deduced one would drop the reference and copy each
  // name.
  auto name = [this](int i) -> const std::string& {
    return model::EnumName(parameters_.permutation(i),
                           model::DimensionKind_IsValid);
  };
  return absl::StrFormat("permutation: [%s, %s, %s, %s], %s", name(0), name(1),
                         name(2), name(3), ShapesToString());
}

ZeroPaddingLayer::ZeroPaddingLayer(const model::LayerProto& layer,
                                   std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)),
      parameters_(layer_proto().zero_padding()) {
  CheckKindAndInputs(*this, k::kZeroPadding, 1);
}

std::string ZeroPaddingLayer::ParametersToString() const {
  return absl::StrFormat(
      "padding_dimension: %s, pre-padding: %d, post-padding: %d, %s",
      model::EnumName(
          parameters_.padding_dimension(),
          model::ZeroPaddingLayerParameters_PaddingDimension_IsValid),
      static_cast<int32_t>(parameters_.pre_padding()),
      static_cast<int32_t>(parameters_.post_padding()), ShapesToString());
}

SpillLayer::SpillLayer(const model::LayerProto& layer,
                       std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKindAndInputs(*this, k::kSpill, 1);
}

std::string SpillLayer::ParametersToString() const {
  return OutputByteWidthText(*this);
}

}  // namespace korvex

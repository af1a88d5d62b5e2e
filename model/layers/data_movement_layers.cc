/*
 * Implements layers that mostly move or select data: each constructor checks the layer kind and
 * the number of inputs, and the slicing layers also require a dimension to slice along. The text
 * methods combine the shapes with the parameters of the layer. Checks that depend on a connected
 * input, such as the index type of GATHER, wait for the shape update.
 */
#include "model/layers/data_movement_layers.h"

#include "absl/strings/str_format.h"
#include "model/layers/kind_support.h"
#include "model/schema/enum_name.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;

// Mode 0 selects no dimension. Called from the constructors, so such a layer is rejected before
// shapes are worked out.
void CheckMode(const Layer& layer, int32_t mode) {
  if (mode == 0) {
    Fatal(absl::StrFormat("\"%s\" slices along no dimension", layer.name()));
  }
}

std::string LocationName(int32_t location) {
  return model::EnumName(location, model::DynamicSliceLocation_IsValid);
}

std::string ModeName(int32_t mode) {
  return model::EnumName(mode, model::DimensionMode_IsValid);
}

}  // namespace

// The block size is read in the initializer list, before the kind is checked. That works for a
// layer of another kind as well, because protobuf then returns a default message, and the check in
// the body follows.
DepthToSpaceLayer::DepthToSpaceLayer(const model::LayerProto& layer,
                                     std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)),
      block_size_(layer.depth_to_space().block_size()) {
  CheckKindAndInputCount(*this, k::kDepthToSpace, 1);
}

DistanceLayer::DistanceLayer(const model::LayerProto& layer,
                             std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKindAndInputCount(*this, k::kDistance, 2);
}

std::string DistanceLayer::ParametersToString() const {
  return absl::StrFormat(
      "distance measure: %s %s",
      model::EnumName(layer_proto().distance().distance_measure(),
                      model::DistanceMeasure_IsValid),
      ShapesToString());
}

DynamicSliceLayer::DynamicSliceLayer(const model::LayerProto& layer,
                                     std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  // The kind check comes first, so that the mode is read from parameters that belong to this kind.
  // For another kind the default mode 0 would give a misleading message about dimensions.
  CheckKindAndInputCount(*this, k::kDynamicSlice, 2);
  CheckMode(*this, layer_proto().dynamic_slice().mode());
}

std::string DynamicSliceLayer::ParametersToString() const {
  const model::DynamicSliceLayerParameters& p = layer_proto().dynamic_slice();
  return absl::StrFormat("%s, mode: %s slice_size: %d, read_location: %s",
                         ShapesToString(), ModeName(p.mode()), p.slice_size(),
                         LocationName(p.read_location()));
}

DynamicUpdateSliceLayer::DynamicUpdateSliceLayer(
    const model::LayerProto& layer, std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  // Takes one input more than the plain slice.
  CheckKindAndInputCount(*this, k::kDynamicUpdateSlice, 3);
  CheckMode(*this, layer_proto().dynamic_update_slice().mode());
}

std::string DynamicUpdateSliceLayer::ParametersToString() const {
  const model::DynamicUpdateSliceLayerParameters& p =
      layer_proto().dynamic_update_slice();
  return absl::StrFormat("%s, mode: %s, write_location: %s", ShapesToString(),
                         ModeName(p.mode()), LocationName(p.write_location()));
}

FetchLayer::FetchLayer(const model::LayerProto& layer,
                       std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKindAndInputCount(*this, k::kFetch, 1);
}

GatherLayer::GatherLayer(const model::LayerProto& layer,
                         std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKindAndInputCount(*this, k::kGather, 2);
}

// Runs when shapes are updated because it looks at the producer's output type, which needs
// connected inputs. The first input holds the indices. The checks come before the base class
// update, so no shape is computed from indices of a wrong type.
void GatherLayer::UpdateOutputShape() {
  // Guards the front() call below, which is undefined on an empty list.
  if (inputs().empty()) Fatal("GATHER without its indices");
  const int32_t index_type =
      inputs().front()->layer_proto().output_type().data_type();
  if (index_type != model::SFIXED_INT32) {
    Fatal(absl::StrFormat(
        "GATHER %s reads indices of data type %d; they must be 32-bit "
        "integers",
        name(), index_type));
  }
  Layer::UpdateOutputShape();
}

IdentityLayer::IdentityLayer(const model::LayerProto& layer,
                             std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKindAndInputCount(*this, k::kIdentity, 1);
}

}  // namespace korvex

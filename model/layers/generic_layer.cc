/*
 * Gives data sources and block arguments a region worked out once, in the constructor, from the
 * layer's message. SourceShape and ArgumentShape return that stored region for those kinds and
 * pass other layers on to Layer.
 */
#include "model/layers/generic_layer.h"

#include <utility>

#include "absl/strings/str_format.h"
#include "model/shapes/region_proto.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;

model::Region SourceRegionOf(const model::LayerProto& layer) {
  switch (KindOf(layer)) {
    case k::kInput:
      // A shape without exactly four ranges leaves the switch and gets the single-element region
      // below.
      if (layer.input().shape().ranges_size() == 4) {
        return model::RegionFromProto(layer.input().shape());
      }
      break;
    case k::kConstant: {
      const model::ConstantLayerParameters& constant = layer.constant();
      return model::DenseRegion(constant.batch_dim(), constant.y_dim(),
                                constant.x_dim(), constant.z_dim());
    }
    default:
      break;
  }
  return model::DenseRegion(1, 1, 1, 1);
}

}  // namespace

GenericLayer::GenericLayer(const model::LayerProto& layer,
                           std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)), source_region_(SourceRegionOf(layer)) {}

const model::Region& GenericLayer::SourceShape() const {
  if (IsSourceKind()) return source_region_;
  return Layer::SourceShape();
}

const model::Region& GenericLayer::ArgumentShape(
    const std::string& name) const {
  // A block entrance has no case in SourceRegionOf, so its arguments share one 1 x 1 x 1 x 1
  // region; the name is only checked for membership.
  if (kind() != k::kBlockEntrance) return Layer::ArgumentShape(name);
  for (const std::string& argument :
       layer_proto().block_entrance().arguments()) {
    if (argument == name) return source_region_;
  }
  Fatal(absl::StrFormat("\"%s\" is no argument of \"%s\"", name, this->name()));
}

}  // namespace korvex

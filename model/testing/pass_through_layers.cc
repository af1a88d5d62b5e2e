// Graph tests are about linking, keys and walks, not about each kind's
// shape rule: in the test binary every kind is created as a generic layer
// whose output region is the region of its input 0 (a source's own
// region, a single element for a layer without inputs).

#include <memory>
#include <string>

#include "model/graph/layer_factory.h"
#include "model/layers/generic_layer.h"

namespace korvex::testing {
namespace {

class PassThroughLayer : public GenericLayer {
 public:
  using GenericLayer::GenericLayer;

  void UpdateOutputShape() override {
    const std::vector<model::Region> inputs = InputShapes();
    set_output_region(inputs.empty() ? model::DenseRegion(1, 1, 1, 1)
                                     : inputs.front());
    OnOutputShapeUpdated();
  }

  // Shards report the whole tensor they are part of.
  const std::string& InputTensorName() const override {
    if (kind() == layer_kind::kInputShard) {
      return layer_proto().input_shard().input_layer_name();
    }
    return GenericLayer::InputTensorName();
  }
  const std::string& OutputTensorName() const override {
    if (kind() == layer_kind::kOutputShard) {
      return layer_proto().output_shard().output_layer_name();
    }
    return GenericLayer::OutputTensorName();
  }
};

std::unique_ptr<Layer> CreatePassThrough(
    const model::LayerProto& layer, std::shared_ptr<ParameterStore> store) {
  return std::make_unique<PassThroughLayer>(layer, std::move(store));
}

const bool installed = [] {
  for (LayerType kind = 1; kind < 222; ++kind) {
    if (IsKnownLayerKind(kind)) SetLayerCreator(kind, &CreatePassThrough);
  }
  return true;
}();

}  // namespace
}  // namespace korvex::testing

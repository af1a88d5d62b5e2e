#ifndef KORVEX_MODEL_TESTING_LAYER_NET_H_
#define KORVEX_MODEL_TESTING_LAYER_NET_H_

// A hand-wired set of layers for tests of graph walks: layers are created
// through the installed layer creators and linked by name, but not shaped
// or evaluated, so a test sets exactly the regions it needs.

#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "model/graph/layer_factory.h"
#include "model/graph/parameter_store.h"
#include "model/layers/layer.h"
#include "model/schema/layer_model.pb.h"
#include "model/shapes/region.h"
#include "support/check.h"

namespace korvex::testing {

class LayerNet {
 public:
  LayerNet() : store_(std::make_shared<ParameterStore>()) {}

  // Creates the layer of `proto`'s kind; Link() connects it later.
  Layer& Add(const model::LayerProto& proto) {
    LayerCreator creator = GetLayerCreator(KindOf(proto));
    KORVEX_CHECK(creator != nullptr);
    layers_.push_back(creator(proto, store_));
    Layer* layer = layers_.back().get();
    KORVEX_CHECK(by_name_.emplace(layer->name(), layer).second);
    return *layer;
  }

  // Links every layer's named inputs in layer order, so that consumers are
  // listed in layer order as in a layer graph. As there, a name that is no
  // layer is an argument of the block entered last.
  void Link() {
    Layer* entrance = nullptr;
    for (const auto& layer : layers_) {
      for (const std::string& name : layer->layer_proto().input_layers()) {
        auto it = by_name_.find(name);
        Layer* input = it != by_name_.end() ? it->second : entrance;
        KORVEX_CHECK(input != nullptr);
        layer->AddInput(input);
        input->AddOutput(layer.get());
      }
      const LayerType kind = layer->kind();
      if (kind == layer_kind::kBranchOp || kind == layer_kind::kJumpOp) {
        entrance = nullptr;
      } else if (kind == layer_kind::kBlockEntrance) {
        entrance = layer.get();
      }
    }
  }

  Layer& operator[](const std::string& name) const {
    auto it = by_name_.find(name);
    KORVEX_CHECK(it != by_name_.end());
    return *it->second;
  }

  // Gives the layer a dense output region of these extents.
  void SetShape(const std::string& name, int batch, int y, int x, int z) {
    (*this)[name].set_output_region(model::DenseRegion(batch, y, x, z));
  }

  // The same for every layer.
  void SetShapeOfAll(int batch, int y, int x, int z) {
    for (const auto& layer : layers_) {
      layer->set_output_region(model::DenseRegion(batch, y, x, z));
    }
  }

  std::vector<Layer*> layers() const {
    std::vector<Layer*> result;
    for (const auto& layer : layers_) result.push_back(layer.get());
    return result;
  }

 private:
  std::shared_ptr<ParameterStore> store_;
  std::vector<std::unique_ptr<Layer>> layers_;
  absl::flat_hash_map<std::string, Layer*> by_name_;
};

}  // namespace korvex::testing

#endif  // KORVEX_MODEL_TESTING_LAYER_NET_H_

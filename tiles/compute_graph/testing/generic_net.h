#ifndef KORVEX_TILES_COMPUTE_GRAPH_TESTING_GENERIC_NET_H_
#define KORVEX_TILES_COMPUTE_GRAPH_TESTING_GENERIC_NET_H_

#include <memory>
#include <string>
#include <vector>

#include "model/layers/generic_layer.h"
#include "model/layers/layer.h"
#include "model/schema/layer_model.pb.h"
#include "support/check.h"

namespace korvex::tiles::testing {

// Layers of any kind linked by input name, without shape inference: the
// rules under test read only messages, links and the output regions set
// here. A message becomes a GenericLayer; a layer whose class matters is
// added as built.
class GenericNet {
 public:
  // Output 1x1x1x4 unless `output` is given.
  Layer& Add(const model::LayerProto& proto,
             const model::Region& output = model::DenseRegion(1, 1, 1, 4)) {
    auto layer = std::make_unique<GenericLayer>(proto, store_);
    layer->set_output_region(output);
    return Add(std::move(layer));
  }
  Layer& Add(std::unique_ptr<Layer> layer) {
    for (const std::string& input : layer->layer_proto().input_layers()) {
      layer->AddInput(&(*this)[input]);
      (*this)[input].AddOutput(layer.get());
    }
    layers_.push_back(std::move(layer));
    return *layers_.back();
  }

  Layer& operator[](const std::string& name) {
    for (const auto& layer : layers_) {
      if (layer->name() == name) return *layer;
    }
    Fatal("no layer " + name);
  }

  const std::shared_ptr<ParameterStore>& store() const { return store_; }

 private:
  std::shared_ptr<ParameterStore> store_ = std::make_shared<ParameterStore>();
  std::vector<std::unique_ptr<Layer>> layers_;
};

}  // namespace korvex::tiles::testing

#endif  // KORVEX_TILES_COMPUTE_GRAPH_TESTING_GENERIC_NET_H_

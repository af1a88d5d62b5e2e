#ifndef KORVEX_MODEL_TESTING_GRAPH_OF_H_
#define KORVEX_MODEL_TESTING_GRAPH_OF_H_

// The layer graph of hand-built messages, for tests that need the real
// linking and shaping of the model builder.

#include <memory>
#include <string>
#include <vector>

#include "model/build/model_builder.h"
#include "model/graph/layer_graph.h"
#include "model/layers/layer.h"
#include "model/schema/layer_model.pb.h"

namespace korvex::testing {

// The graph of `layers` in order, every input given by name.
inline std::unique_ptr<LayerGraph> GraphOf(
    const std::vector<model::LayerProto>& layers) {
  ModelBuilder builder;
  for (const model::LayerProto& layer : layers) builder.AddLayer(layer);
  return BuildLayerGraph(builder);
}

// The names of the layers, in order.
inline std::vector<std::string> NamesOf(const std::vector<Layer*>& layers) {
  std::vector<std::string> names;
  for (const Layer* layer : layers) names.push_back(layer->name());
  return names;
}

}  // namespace korvex::testing

#endif  // KORVEX_MODEL_TESTING_GRAPH_OF_H_

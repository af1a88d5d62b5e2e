#ifndef KORVEX_MODEL_TESTING_GRAPH_OF_H_
#define KORVEX_MODEL_TESTING_GRAPH_OF_H_

// The layer graph of hand-built messages, for tests that need the real
// linking and shaping of the model builder.

#include <memory>
#include <vector>

#include "model/build/model_builder.h"
#include "model/graph/layer_graph.h"
#include "model/schema/layer_model.pb.h"

namespace korvex::testing {

// The graph of `layers` in order, every input given by name.
inline std::unique_ptr<LayerGraph> GraphOf(
    const std::vector<model::LayerProto>& layers) {
  ModelBuilder builder;
  for (const model::LayerProto& layer : layers) builder.AddLayer(layer);
  return BuildLayerGraph(builder);
}

}  // namespace korvex::testing

#endif  // KORVEX_MODEL_TESTING_GRAPH_OF_H_

#include "transform/recipes/identity_insertion.h"

#include <string>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "model/build/layer_builder.h"
#include "model/builders/compute_layer_builders.h"

namespace korvex {

std::unique_ptr<LayerGraph> InsertIdentityBetween(const LayerGraph& graph,
                                                  const Layer& producer,
                                                  const Layer& consumer) {
  LayerBuilder builder(&graph, graph.model().name());
  for (const Layer* layer : graph.layers()) {
    if (layer != &consumer) {
      builder.AddLayerCopy(*layer, layer->layer_proto());
      continue;
    }
    const std::string identity = builder.MakeUniqueNameJoined(
        producer.name(), absl::StrCat("identity_for_", consumer.name()));
    builder.AddNewLayer(model::MakeIdentityLayer(identity, producer.name()));
    std::vector<std::string> inputs;
    for (const std::string& input : consumer.layer_proto().input_layers()) {
      inputs.push_back(input == producer.name() ? identity : input);
    }
    builder.AddLayerRenamed(consumer, consumer.name(), inputs);
  }
  return builder.Build();
}

std::unique_ptr<LayerGraph> InsertIdentitiesAfter(
    const LayerGraph& graph, const std::vector<const Layer*>& layers) {
  const absl::flat_hash_set<const Layer*> listed(layers.begin(), layers.end());
  LayerBuilder builder(&graph, graph.model().name());
  for (const Layer* layer : graph.layers()) {
    if (!listed.contains(layer)) {
      builder.AddLayerCopy(*layer, layer->layer_proto());
      continue;
    }
    const std::string renamed =
        builder.MakeUniqueNameJoined(layer->name(), "before_identity");
    builder.AddLayerRenamedOnly(*layer, renamed);
    builder.AddNewLayer(model::MakeIdentityLayer(layer->name(), renamed));
  }
  return builder.Build();
}

}  // namespace korvex

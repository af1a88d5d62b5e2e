/*
 * Adds IDENTITY layers to a graph in two ways. The "between" form places a copy in front of a
 * chosen consumer and redirects that consumer's inputs, while the "after" form renames a layer and
 * gives its old name to a copy, so that its readers need no edit. Both run as one rebuild whose
 * callback returns false for layers it does not handle.
 */
#include "transform/recipes/identity_insertion.h"

#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "model/builders/compute_layer_builders.h"
#include "support/check.h"
#include "transform/recipe.h"

namespace korvex {

std::unique_ptr<LayerGraph> InsertIdentityBetween(const LayerGraph& graph,
                                                  const Layer& producer,
                                                  const Layer& consumer) {
  return InsertIdentitiesBetween(graph, {{&producer, &consumer}});
}

std::unique_ptr<LayerGraph> InsertIdentitiesBetween(
    const LayerGraph& graph,
    const std::vector<std::pair<const Layer*, const Layer*>>& pairs) {
  // Keyed by consumer, so one consumer can have only one producer copied per rebuild, whereas one
  // producer may appear with several consumers and gets a separate identity for each.
  absl::flat_hash_map<const Layer*, const Layer*> producer_of;
  for (const auto& [producer, consumer] : pairs) {
    if (!producer_of.emplace(consumer, producer).second) {
      Fatal(absl::StrCat(consumer->name(), " is listed twice for a copy"));
    }
  }
  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& consumer) {
        const auto found = producer_of.find(&consumer);
        if (found == producer_of.end()) return false;
        const Layer& producer = *found->second;
        const std::string identity =
            UniqueNameInRebuild(builder, graph, producer.name(),
                                absl::StrCat("identity_for_", consumer.name()));
        builder.AddNewLayer(
            model::MakeIdentityLayer(identity, producer.name()));
        std::vector<std::string> inputs;
        for (const std::string& input : consumer.layer_proto().input_layers()) {
          // Every occurrence is replaced, so a consumer reading the producer twice reads the one
          // identity twice. The producer has to be among the consumer's inputs, or nothing is
          // redirected.
          inputs.push_back(input == producer.name() ? identity : input);
        }
        builder.AddLayerRenamed(consumer, consumer.name(), inputs);
        return true;
      });
}

std::unique_ptr<LayerGraph> InsertIdentitiesAfter(
    const LayerGraph& graph, const std::vector<const Layer*>& layers) {
  // A layer listed twice collapses to one entry here and is not an error, unlike a repeated
  // consumer above.
  const absl::flat_hash_set<const Layer*> listed(layers.begin(), layers.end());
  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& layer) {
        if (!listed.contains(&layer)) return false;
        const std::string renamed = UniqueNameInRebuild(
            builder, graph, layer.name(), "before_identity");
        // The original goes in first under its new name, because the identity added next reads it
        // and takes the name it gave up.
        builder.AddLayerRenamedOnly(layer, renamed);
        builder.AddNewLayer(model::MakeIdentityLayer(layer.name(), renamed));
        return true;
      });
}

}  // namespace korvex

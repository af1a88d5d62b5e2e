/*
 * Fuses the loop information of a graph into its first carrier while taking out identities that
 * only carry a value around a loop. The run validates the loops, gathers the edges to keep, marks
 * the layers that need new inputs or loop data, and then rebuilds. The map `identities` links the
 * last two steps: it is filled where an identity is dropped and read when one of its consumers is
 * added later.
 */
#include "transform/recipes/loop_fusion.h"

#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "model/build/layer_builder.h"
#include "model/build/layer_loops.h"
#include "model/builders/compute_layer_builders.h"
#include "model/graph/layer_query_support.h"
#include "support/check.h"
#include "support/logging.h"
#include "transform/recipe.h"

namespace korvex {
namespace {

// The kind 1 link is compared by its first end here, while the kind 2 check below compares the
// second end. A layer without such a link gives null and does not count.
bool IsLoopCarriedIdentity(const Layer& layer) {
  if (layer.kind() != layer_kind::kIdentity) return false;
  const LoopLink* link = FirstLoopLink(layer, 1);
  return link != nullptr && link->first == &layer;
}

// Whether the producer's value is carried back by its own backward link.
bool ClosesBackwardLink(const Layer& producer) {
  const LoopLink* link = FirstLoopLink(producer, 2);
  return link != nullptr && link->second == &producer;
}

// An edge may leave an end empty or name a layer that is not in the graph; neither counts as a
// loop-carried identity.
bool NamesLoopCarriedIdentity(const LayerGraph& graph,
                              const std::string& name) {
  const Layer* layer = name.empty() ? nullptr : graph.FindLayer(name);
  return layer != nullptr && IsLoopCarriedIdentity(*layer);
}

}  // namespace

std::unique_ptr<LayerGraph> LoopFusion::Run(const LayerGraph& graph) const {
  KORVEX_CHECK(graph.loop_layer_count() >= 2);
  const LayerLoops loops(graph.layers());
  const absl::Status valid = ValidateLoops(graph.layers(), loops);
  if (!valid.ok()) Fatal(std::string(valid.message()));
  KORVEX_VLOG(10) << loops.ToString();

  model::LoopInfoProto merged;
  for (const Layer* layer : graph.layers()) {
    if (!layer->layer_proto().has_loop_info()) continue;
    if (!merged.has_layer_name()) {
      // The first carrier receives all merged edges, so it must not be an identity that the
      // rebuild drops, or the edges would vanish with it.
      KORVEX_CHECK(!IsLoopCarriedIdentity(*layer));
      merged.set_layer_name(layer->name());
    }
    for (const model::LoopEdgeProto& edge :
         layer->layer_proto().loop_info().edges()) {
      // An edge naming a dropped identity at either end would point at a layer the result does not
      // contain.
      if (NamesLoopCarriedIdentity(graph, edge.target_layer()) ||
          NamesLoopCarriedIdentity(graph, edge.source_layer())) {
        continue;
      }
      *merged.add_edges() = edge;
    }
  }

  absl::flat_hash_set<const Layer*> reemitted;
  for (const Layer* layer : graph.layers()) {
    if (!loops.InLoop(layer)) continue;
    if (IsLoopCarriedIdentity(*layer)) {
      reemitted.insert(layer);
      // Consumers are marked even if they lie outside the loop, because their inputs name a layer
      // that is about to go.
      for (const Layer* consumer : layer->outputs()) reemitted.insert(consumer);
    }
    if (layer->layer_proto().has_loop_info()) reemitted.insert(layer);
  }

  absl::flat_hash_map<std::string, std::string> identities;
  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& visited) {
        const Layer* layer = &visited;
        model::LayerProto proto = layer->layer_proto();
        // Only the first carrier is overwritten; later carriers go through with the loop
        // information they had.
        if (layer->name() == merged.layer_name())
          *proto.mutable_loop_info() = merged;
        if (!reemitted.contains(layer)) {
          builder.AddLayerCopy(*layer, proto);
          return true;
        }
        // Returning true without adding the layer is what removes it. If its producer closes a
        // backward link, a fresh identity takes its place.
        if (IsLoopCarriedIdentity(*layer)) {
          KORVEX_CHECK(!layer->inputs().empty());
          const Layer& producer = *layer->inputs().front();
          if (ClosesBackwardLink(producer)) {
            const std::string identity = UniqueNameInRebuild(
                builder, graph, producer.name(), "identity");
            builder.AddNewLayer(
                model::MakeIdentityLayer(identity, producer.name()));
            // Keyed by the producer, because a consumer finds its way back through the dropped
            // identity to that name.
            identities[producer.name()] = identity;
          }
          return true;
        }
        proto.clear_input_layers();
        for (const std::string& input : layer->layer_proto().input_layers()) {
          const Layer* carried = graph.FindLayer(input);
          if (carried == nullptr || !IsLoopCarriedIdentity(*carried)) {
            proto.add_input_layers(input);
            continue;
          }
          KORVEX_CHECK(!carried->inputs().empty());
          const Layer& producer = *carried->inputs().front();
          // A producer with no backward link of its own can be read directly, so no copy was made
          // for it.
          if (!ClosesBackwardLink(producer)) {
            proto.add_input_layers(producer.name());
            continue;
          }
          auto it = identities.find(producer.name());
          // Holds because layers are visited with producers before consumers, so the dropped
          // identity has already filled the map.
          KORVEX_CHECK(it != identities.end());
          proto.add_input_layers(it->second);
        }
        builder.AddLayer(*layer, proto);
        return true;
      });
}

}  // namespace korvex

#ifndef KORVEX_TRANSFORM_RECIPE_H_
#define KORVEX_TRANSFORM_RECIPE_H_

// The frame every layer rewrite recipe shares: a LayerBuilder on the input
// graph (the new model keeps its name, inputs and outputs) walks the
// graph's layers in order; the recipe emits what stands in for the layers
// it rewrites and every other layer is copied unchanged with its output
// region. Recipes never edit their input graph, return no status and treat
// broken preconditions as fatal checks.

#include <functional>
#include <memory>
#include <string>

#include "absl/strings/string_view.h"
#include "model/build/layer_builder.h"
#include "model/graph/layer_graph.h"

namespace korvex {

// Called for each layer in graph order: adds the layer's replacement to the
// builder and returns true, or returns false to have it copied unchanged.
using LayerEmitter = std::function<bool(LayerBuilder&, const Layer&)>;

// Walks `graph` with `emit` and builds the new graph.
std::unique_ptr<LayerGraph> RebuildGraph(const LayerGraph& graph,
                                         absl::string_view model_name,
                                         const LayerEmitter& emit);

// prefix.suffix, with ".0" appended while a layer of the input graph or one
// already added to the builder has the name. Recipes name new layers with
// it, so a name kept by a layer emitted later cannot clash.
std::string UniqueNameInRebuild(LayerBuilder& builder, const LayerGraph& graph,
                                absl::string_view prefix,
                                absl::string_view suffix);

// The one input of `layer`; fatal unless it has exactly one.
const Layer& SingleInputOf(const Layer& layer);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_RECIPE_H_

#include "transform/recipe.h"

#include "absl/strings/str_cat.h"
#include "support/check.h"

namespace korvex {

std::unique_ptr<LayerGraph> RebuildGraph(const LayerGraph& graph,
                                         absl::string_view model_name,
                                         const LayerEmitter& emit) {
  LayerBuilder builder(&graph, model_name);
  for (const Layer* layer : graph.layers()) {
    if (!emit(builder, *layer))
      builder.AddLayerCopy(*layer, layer->layer_proto());
  }
  return builder.Build();
}

std::string UniqueNameInRebuild(LayerBuilder& builder, const LayerGraph& graph,
                                absl::string_view prefix,
                                absl::string_view suffix) {
  std::string name = absl::StrCat(prefix, ".", suffix);
  while (graph.FindLayer(name) != nullptr ||
         builder.MakeUniqueName(name) != name) {
    name += ".0";
  }
  return name;
}

const Layer& SingleInputOf(const Layer& layer) {
  if (layer.inputs().size() != 1) {
    Fatal(absl::StrCat(layer.name(), " has not exactly one input"));
  }
  return *layer.inputs().front();
}

}  // namespace korvex

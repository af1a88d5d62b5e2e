#ifndef KORVEX_TRANSFORM_RECIPES_REBUILD_H_
#define KORVEX_TRANSFORM_RECIPES_REBUILD_H_

// The walk most rewrites share: a new graph of the same model name with
// every layer copied in order, except one, in whose place the rewrite adds
// its own layers through the builder.

#include <memory>

#include "model/build/layer_builder.h"
#include "model/graph/layer_graph.h"

namespace korvex {

template <typename Emit>
std::unique_ptr<LayerGraph> RebuildReplacing(const LayerGraph& graph,
                                             const Layer& replaced,
                                             Emit emit) {
  LayerBuilder builder(&graph, graph.model().name());
  for (const Layer* layer : graph.layers()) {
    if (layer == &replaced) {
      emit(builder);
    } else {
      builder.AddLayerCopy(*layer, layer->layer_proto());
    }
  }
  return builder.Build();
}

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_RECIPES_REBUILD_H_

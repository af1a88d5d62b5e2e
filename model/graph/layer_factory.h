#ifndef KORVEX_MODEL_GRAPH_LAYER_FACTORY_H_
#define KORVEX_MODEL_GRAPH_LAYER_FACTORY_H_

// Turns one layer message into the object of its kind's class and hands it
// to the graph. The factory is a table of creators, one per kind: each kind
// class installs its creator; a kind without one gets the GenericLayer.

#include <memory>

#include "model/graph/parameter_store.h"
#include "model/layers/layer.h"
#include "model/schema/layer_model.pb.h"

namespace korvex {

class LayerGraph;

using LayerCreator = std::unique_ptr<Layer> (*)(
    const model::LayerProto& layer, std::shared_ptr<ParameterStore> store);

// Installs the creator of a kind (one of the 55), replacing the one before.
void SetLayerCreator(LayerType kind, LayerCreator creator);
// The creator installed for a kind (null for numbers that are no kind).
LayerCreator GetLayerCreator(LayerType kind);

// Creates the layer of `layer`'s kind with the graph's store and adds it.
// Kind 0 is fatal; a number that is no kind creates nothing.
void CreateLayer(LayerGraph& graph, const model::LayerProto& layer);

}  // namespace korvex

#endif  // KORVEX_MODEL_GRAPH_LAYER_FACTORY_H_

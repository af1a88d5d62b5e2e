#ifndef KORVEX_MODEL_LAYERS_LAYER_KIND_CLASSES_H_
#define KORVEX_MODEL_LAYERS_LAYER_KIND_CLASSES_H_

// The kinds that have a class of their own, with the creator the layer
// factory installs for each.

#include <memory>
#include <utility>
#include <vector>

#include "model/graph/parameter_store.h"
#include "model/layers/layer.h"

namespace korvex {

using KindClassCreator = std::unique_ptr<Layer> (*)(
    const model::LayerProto& layer, std::shared_ptr<ParameterStore> store);

std::vector<std::pair<LayerType, KindClassCreator>> LayerKindClassCreators();

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_LAYER_KIND_CLASSES_H_

/*
 * Keeps one table from layer kind to creator function and uses it to build layers and add them to
 * a graph. The table is filled on first use, and SetLayerCreator can replace an entry for later
 * CreateLayer calls.
 */
#include "model/graph/layer_factory.h"

#include <array>

#include "model/graph/layer_graph.h"
#include "model/layers/generic_layer.h"
#include "model/layers/layer_kind_classes.h"
#include "support/check.h"

namespace korvex {
namespace {

constexpr int kKindSlots = 222;

template <typename LayerClass>
std::unique_ptr<Layer> Create(const model::LayerProto& layer,
                              std::shared_ptr<ParameterStore> store) {
  return std::make_unique<LayerClass>(layer, std::move(store));
}

std::array<LayerCreator, kKindSlots>& Creators() {
  // Built once on first use and never deleted, so it stays usable during program exit.
  static std::array<LayerCreator, kKindSlots>* creators = [] {
    auto* table = new std::array<LayerCreator, kKindSlots>();
    for (int kind = 0; kind < kKindSlots; ++kind) {
      // Known kinds start as generic; the specific classes below overwrite them, so this loop must
      // come first. Other slots stay null.
      if (IsKnownLayerKind(kind)) (*table)[kind] = &Create<GenericLayer>;
    }
    (*table)[layer_kind::kArgumentCopy] = &Create<ArgumentCopyLayer>;
    for (const auto& [kind, creator] : LayerKindClassCreators()) {
      (*table)[kind] = creator;
    }
    return table;
  }();
  return *creators;
}

}  // namespace

void SetLayerCreator(LayerType kind, LayerCreator creator) {
  if (!IsKnownLayerKind(kind)) Fatal("SetLayerCreator: not a layer kind");
  Creators()[kind] = creator;
}

LayerCreator GetLayerCreator(LayerType kind) {
  if (kind < 0 || kind >= kKindSlots) return nullptr;
  return Creators()[kind];
}

void CreateLayer(LayerGraph& graph, const model::LayerProto& layer) {
  const LayerType kind = KindOf(layer);
  if (kind == layer_kind::kUnset) Fatal("layer without a kind");
  const LayerCreator creator = GetLayerCreator(kind);
  // A kind without a creator adds nothing to the graph and is no error, unlike an unset kind.
  if (creator == nullptr) return;
  graph.AddLayer(creator(layer, graph.store()));
}

}  // namespace korvex

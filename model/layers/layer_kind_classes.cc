#include "model/layers/layer_kind_classes.h"

#include "model/layers/pooling_layer.h"
#include "model/layers/reduction_layer.h"

namespace korvex {
namespace {

template <typename LayerClass>
std::unique_ptr<Layer> Create(const model::LayerProto& layer,
                              std::shared_ptr<ParameterStore> store) {
  return std::make_unique<LayerClass>(layer, std::move(store));
}

}  // namespace

std::vector<std::pair<LayerType, KindClassCreator>> LayerKindClassCreators() {
  namespace k = layer_kind;
  return {
      {k::kPooling, &Create<PoolingLayer>},
      {k::kRanking, &Create<RankingLayer>},
      {k::kReduction, &Create<ReductionLayer>},
  };
}

}  // namespace korvex

#ifndef KORVEX_MODEL_LAYERS_MULTINOMIAL_AND_ONE_HOT_LAYERS_H_
#define KORVEX_MODEL_LAYERS_MULTINOMIAL_AND_ONE_HOT_LAYERS_H_

#include <memory>
#include <string>

#include "model/layers/layer.h"

namespace korvex {

// MULTINOMIAL: draws class indices from the probabilities of input 0 with
// the random numbers of input 1.
class MultinomialLayer : public Layer {
 public:
  MultinomialLayer(const model::LayerProto& layer,
                   std::shared_ptr<ParameterStore> store);
  void UpdateOutputShape() override;
  void OnOutputShapeUpdated() override { set_mac_count(0); }
  std::string ParametersToString() const override { return ShapesToString(); }
  void Prepare() override;
};

// ONE_HOT: turns indices into one-hot vectors of a given depth.
class OneHotLayer : public Layer {
 public:
  using Layer::Layer;
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override;
  void Prepare() override;
};

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_MULTINOMIAL_AND_ONE_HOT_LAYERS_H_

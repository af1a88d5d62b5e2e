#ifndef KORVEX_MODEL_LAYERS_NORMALIZATION_LAYER_H_
#define KORVEX_MODEL_LAYERS_NORMALIZATION_LAYER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "model/layers/layer.h"

namespace korvex {

// Which normalization a layer computes; `alpha` only for the biased one.
struct NormalizationKind {
  enum Type { kBiased = 0, kL2 = 1, kLayer = 2 };
  Type type = kBiased;
  float alpha = 0;
};

// NORMALIZATION: scales each input vector by the reciprocal square root of
// its sum of squares, with a bias (alpha) or an epsilon under the root.
class NormalizationLayer : public Layer {
 public:
  NormalizationLayer(const model::LayerProto& layer,
                     std::shared_ptr<ParameterStore> store);

  void OnOutputShapeUpdated() override;
  std::string ParametersToString() const override;
  LayerEvaluator MakeEvaluator() const override;

  const NormalizationKind& normalization_kind() const { return kind_; }

 private:
  model::NormalizationLayerParameters parameters_;
  NormalizationKind kind_;
};

// The term added under the root, in the representation of `data_type`,
// for inputs scaled by 1 / `factor`.
uint32_t NormalizationBiasTermBits(int32_t data_type,
                                   const NormalizationKind& kind, float factor);

// The output scale factor of `data_type` for an input scale.
float NormalizationScaleForKind(int32_t data_type,
                                const NormalizationKind& kind,
                                float input_scale);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_NORMALIZATION_LAYER_H_

#ifndef KORVEX_MODEL_LAYERS_CONVOLUTION_LAYER_H_
#define KORVEX_MODEL_LAYERS_CONVOLUTION_LAYER_H_

#include <memory>
#include <string>

#include "model/layers/layer.h"
#include "model/shapes/window_padding.h"

namespace korvex {

// CONVOLUTION: a 2-D convolution of its one input with a parameter tensor.
class ConvolutionLayer : public Layer {
 public:
  ConvolutionLayer(const model::LayerProto& layer,
                   std::shared_ptr<ParameterStore> store);

  void UpdateOutputShape() override;
  void OnOutputShapeUpdated() override;
  std::string ParametersToString() const override;
  LayerEvaluator MakeEvaluator() const override;
};

// CONVOLUTION_3D: the same over batch (as depth), y and x.
class Convolution3dLayer : public Layer {
 public:
  Convolution3dLayer(const model::LayerProto& layer,
                     std::shared_ptr<ParameterStore> store);

  void UpdateOutputShape() override;
  void OnOutputShapeUpdated() override;
  std::string ParametersToString() const override;
};

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_CONVOLUTION_LAYER_H_

#ifndef KORVEX_MODEL_LAYERS_DEPTHWISE_AND_FULLY_CONNECTED_LAYERS_H_
#define KORVEX_MODEL_LAYERS_DEPTHWISE_AND_FULLY_CONNECTED_LAYERS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "model/layers/layer.h"

namespace korvex {

// DEPTHWISE_CONVOLUTION: each input channel convolved with its own
// `depth_multiplier` filters.
class DepthwiseConvolutionLayer : public Layer {
 public:
  DepthwiseConvolutionLayer(const model::LayerProto& layer,
                            std::shared_ptr<ParameterStore> store);
  void UpdateOutputShape() override;
  void OnOutputShapeUpdated() override;
  std::string ParametersToString() const override;

  int32_t depth_multiplier() const { return depth_multiplier_; }

 private:
  int32_t depth_multiplier_ = 0;
};

// FULLY_CONNECTED: every output channel from every input channel; the
// sub-parameters name the LSTM segments of the output.
class FullyConnectedLayer : public Layer {
 public:
  FullyConnectedLayer(const model::LayerProto& layer,
                      std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override;
  std::string ParametersToString() const override;

  const model::FullyConnectedLayerParameters& parameters() const {
    return parameters_;
  }

 private:
  model::FullyConnectedLayerParameters parameters_;
};

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_DEPTHWISE_AND_FULLY_CONNECTED_LAYERS_H_

#ifndef KORVEX_MODEL_LAYERS_DEPTHWISE_AND_FULLY_CONNECTED_LAYERS_H_
#define KORVEX_MODEL_LAYERS_DEPTHWISE_AND_FULLY_CONNECTED_LAYERS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "config/chip_config.pb.h"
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

  // A depth multiplier of 1 on a chip with high-bandwidth tensor
  // operations.
  bool UsesHighBandwidth(const ChipConfig& config) const;
  // The y and x unroll of the layer's variant (always 1 and 1) and whether
  // it runs high-bandwidth.
  struct Unroll {
    int32_t y = 1;
    int32_t x = 1;
    bool high_bandwidth = false;
  };
  Unroll UnrollFactors(const ChipConfig& config) const;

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

// The input window that uy x ux adjacent outputs of a ky x kx window with
// strides sy, sx cover: (ky + sy (uy - 1)) x (kx + sx (ux - 1)).
int32_t WindowSpan(int32_t kernel_y, int32_t stride_y, int32_t unroll_y,
                   int32_t kernel_x, int32_t stride_x, int32_t unroll_x);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_DEPTHWISE_AND_FULLY_CONNECTED_LAYERS_H_

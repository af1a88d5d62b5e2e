#ifndef KORVEX_MODEL_LAYERS_TRANSPOSED_CONVOLUTION_LAYER_H_
#define KORVEX_MODEL_LAYERS_TRANSPOSED_CONVOLUTION_LAYER_H_

// The up-sampling convolution. Its window (kernel, strides and padding type)
// describes the forward convolution that would take its output back to its
// input; after its output shape is set the layer checks that this holds and
// keeps the padding of that equivalent forward convolution as its padding.

#include <cstdint>
#include <memory>
#include <string>

#include "model/graph/parameter_store.h"
#include "model/layers/layer.h"
#include "model/schema/layer_model.pb.h"
#include "model/shapes/window_padding.h"

namespace korvex {

class TransposedConvolutionLayer : public Layer {
 public:
  TransposedConvolutionLayer(const model::LayerProto& layer,
                             std::shared_ptr<ParameterStore> store);

  // Shape inference, then the window check and the padding.
  void UpdateOutputShape() override;
  void OnOutputShapeUpdated() override { set_mac_count(0); }
  std::string ParametersToString() const override;
};

// The padding of the forward convolution equivalent to a transposed
// convolution `layer` from an input of in_y x in_x to an output of
// out_y x out_x. Fatal when the forward window over the output does not
// give back the input, for explicit padding, and when the SAME split fails.
model::WindowPadding TransposedConvolutionPadding(
    const model::LayerProto& layer, int32_t in_y, int32_t in_x, int32_t out_y,
    int32_t out_x);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_TRANSPOSED_CONVOLUTION_LAYER_H_

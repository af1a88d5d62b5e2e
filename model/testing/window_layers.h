#ifndef KORVEX_MODEL_TESTING_WINDOW_LAYERS_H_
#define KORVEX_MODEL_TESTING_WINDOW_LAYERS_H_

// Bare windowed layer messages for the shape tests: only the fields the
// window arithmetic reads, no types and no inputs.

#include "model/schema/layer_model.pb.h"

namespace korvex::testing {

// A 3x3 CONVOLUTION "conv" of 16 outputs, the stride the same in y and x.
inline model::LayerProto BareConvolution(int padding, int stride) {
  model::LayerProto layer;
  layer.set_name("conv");
  layer.set_kernel_y_dim(3);
  layer.set_kernel_x_dim(3);
  layer.set_y_stride(stride);
  layer.set_x_stride(stride);
  layer.mutable_convolution()->set_z_out_dim(16);
  layer.mutable_convolution()->mutable_window()->set_padding(
      static_cast<model::PaddingType>(padding));
  return layer;
}

}  // namespace korvex::testing

#endif  // KORVEX_MODEL_TESTING_WINDOW_LAYERS_H_

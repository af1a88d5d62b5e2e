#ifndef KORVEX_MODEL_BUILDERS_LAYER_BUILDER_ARGUMENTS_H_
#define KORVEX_MODEL_BUILDERS_LAYER_BUILDER_ARGUMENTS_H_

#include <cstdint>

// Argument groups shared by the layer-message builders.

namespace korvex::model {

// Stored in the LayerProto fields of the same names.
struct KernelAndStrides {
  int32_t kernel_y_dim = 1;
  int32_t kernel_x_dim = 1;
  int32_t y_stride = 1;
  int32_t x_stride = 1;
};

// Stored in the window's y and x dilation rates.
struct Dilations {
  int32_t y = 1;
  int32_t x = 1;
};

}  // namespace korvex::model

#endif  // KORVEX_MODEL_BUILDERS_LAYER_BUILDER_ARGUMENTS_H_

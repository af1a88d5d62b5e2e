#ifndef KORVEX_TFLITE_TESTING_RESIZE_MODELS_H_
#define KORVEX_TFLITE_TESTING_RESIZE_MODELS_H_

// Small int8 models that resize an image.

#include <string>

namespace korvex::tflite::testing {

struct ResizeShape {
  int y, x, z, out_y, out_x;
  bool bilinear;  // RESIZE_BILINEAR, else RESIZE_NEAREST_NEIGHBOR.
};

// in [1, y, x, z] -> RESIZE (size [out_y, out_x]) -> [1, out_y, out_x, z];
// a grown image is pooled back by AVERAGE_POOL_2D 2x2 of stride 2 (VALID),
// as a model output may not be larger than its input. Activations are
// quantized with scale 0.05 and zero point -3.
std::string ResizeModel(const ResizeShape& shape);

}  // namespace korvex::tflite::testing

#endif  // KORVEX_TFLITE_TESTING_RESIZE_MODELS_H_

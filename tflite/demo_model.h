#ifndef KORVEX_TFLITE_DEMO_MODEL_H_
#define KORVEX_TFLITE_DEMO_MODEL_H_

#include <string>

namespace korvex::tflite {

// The bundled demo model: a small int8 image classifier, 32x32x3 image in,
// 10 class scores out: CONV_2D (3x3, stride 2), DEPTHWISE_CONV_2D (3x3),
// CONV_2D (1x1), AVERAGE_POOL_2D, RESHAPE, FULLY_CONNECTED, SOFTMAX, with
// per-axis quantized filters and fixed pseudo-random weights. The bytes are
// the same on every call.
std::string BuildDemoImageClassifier();

}  // namespace korvex::tflite

#endif  // KORVEX_TFLITE_DEMO_MODEL_H_

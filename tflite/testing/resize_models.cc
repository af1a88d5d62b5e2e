/*
 * Chains the resize and an optional pooling through one ModelBuilder, passing tensors between
 * operators by index.
 */
#include "tflite/testing/resize_models.h"

#include <utility>

#include "tflite/model_builder.h"
#include "tflite/schema_generated.h"

namespace korvex::tflite::testing {

std::string ResizeModel(const ResizeShape& s) {
  using schema::BuiltinOperator;
  using schema::TensorType;
  ModelBuilder b;
  const Quantization q = Quantization::PerTensor(0.05f, -3);
  const int in = b.AddInput(TensorType::INT8, {1, s.y, s.x, s.z}, "in", q);
  const int size = b.AddInt32Constant({2}, {s.out_y, s.out_x}, "size");
  int out =
      b.AddTensor(TensorType::INT8, {1, s.out_y, s.out_x, s.z}, "resized", q);
  schema::BuiltinOptionsUnion options;
  if (s.bilinear) {
    options.Set(schema::ResizeBilinearOptionsT());
    b.AddOperator(BuiltinOperator::RESIZE_BILINEAR, {in, size}, {out},
                  std::move(options));
  } else {
    options.Set(schema::ResizeNearestNeighborOptionsT());
    b.AddOperator(BuiltinOperator::RESIZE_NEAREST_NEIGHBOR, {in, size}, {out},
                  std::move(options));
  }
  if (s.out_y > s.y) {
    // VALID 2 x 2 windows of stride 2 drop an odd last row or column, as the integer divisions do:
    // 17 rows pool to 8.
    const int pooled = b.AddTensor(
        TensorType::INT8, {1, s.out_y / 2, s.out_x / 2, s.z}, "pooled", q);
    b.AddPool2D(BuiltinOperator::AVERAGE_POOL_2D, out, pooled, 2, 2,
                schema::Padding::VALID);
    // The pooled tensor takes over as the end of the chain; otherwise `resized` would stay the
    // model output.
    out = pooled;
  }
  b.AddOutput(out);
  return b.Build();
}

}  // namespace korvex::tflite::testing

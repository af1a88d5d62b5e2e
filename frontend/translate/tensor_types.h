#ifndef KORVEX_FRONTEND_TRANSLATE_TENSOR_TYPES_H_
#define KORVEX_FRONTEND_TRANSLATE_TENSOR_TYPES_H_

// TensorFlow Lite tensor types and shapes as the layer model holds them.
// The layer model stores quantized data unsigned: an int8 tensor becomes
// 8-bit unsigned data in offset form (every byte plus 128, zero point
// (z AND 255) XOR 128), and an int16 zero point of 0 is stored as 32768.

#include <array>
#include <cstdint>
#include <vector>

#include "absl/types/span.h"
#include "model/schema/layer_model.pb.h"
#include "model/schema/tensor_type.pb.h"
#include "model/shapes/region.h"
#include "tflite/tensor.h"

namespace korvex::frontend {

// float32: FLOAT32 without quantization. uint8, int8 and int16 with one
// scale: one entry of UFIXED_INT8 or UFIXED_INT16 in the stored form; with
// more scales: one UFIXED_INT8 entry per channel. Fatal for other types,
// for quantization that is not affine and for zero points the stored form
// cannot hold.
model::TensorTypeProto MakeTensorTypeFromTfLiteTensor(
    const tflite::Tensor& tensor);

// UFIXED_INT8 with one entry of 256 values per (scale, zero point) pair;
// the lists must have equal lengths and the zero points lie in 0 .. 255.
model::TensorTypeProto MakePerChannelTensorType(
    absl::Span<const double> scales, absl::Span<const int64_t> zero_points);

// The data type an input or output layer records of its host tensor:
// UFIXED_INT8 for uint8, SFIXED_INT8 for int8, SFIXED_INT16 for int16;
// fatal for any other type.
model::DataType InputLayerDataType(tflite::schema::TensorType type);

// Rounds to the nearest integer, ties to even; NaN gives 0. Mode 0
// saturates at the int32 range; mode 2 requires the value inside it. Other
// modes are fatal.
int32_t RoundHalfToEvenToInt32(int mode, double x);

// The three innermost extents (y, x, z) of a shape, leading extents
// dropped and missing ones 1.
std::array<int32_t, 3> InnermostThree(absl::Span<const int32_t> dims);

// The last four extents as (batch, y, x, z), missing ones 1.
model::DenseRegion RightAlignedRegion(absl::Span<const int32_t> extents);

// Whether a tensor holds one value: rank 0, or rank 1 of extent 1.
bool IsScalarTensor(const tflite::Tensor& tensor);

// The real value of byte `i` of a constant uint8 or int8 tensor: (b - z)
// times the scale, the signed byte for int8. Fatal for other types.
double RealValueOfByte(const tflite::Tensor& tensor, size_t i);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_TRANSLATE_TENSOR_TYPES_H_

/*
 * Maps TensorFlow Lite tensor types, shapes and constant bytes to the values the layer model works
 * with. MakeTensorTypeFromTfLiteTensor is the main path: it returns early for float32, sends a
 * tensor of at most one scale through InputLayerDataType, and hands several scales to
 * MakePerChannelTensorType. The rounding, shape and byte helpers stand alone, and no function
 * keeps state between calls.
 */
#include "frontend/translate/tensor_types.h"

#include <cmath>

#include "absl/strings/str_format.h"
#include "model/builders/tensor_type_builders.h"
#include "support/check.h"
#include "tflite/schema_generated.h"

namespace korvex::frontend {

using TfLiteType = tflite::schema::TensorType;

model::TensorTypeProto MakeTensorTypeFromTfLiteTensor(
    const tflite::Tensor& tensor) {
  if (tensor.type == TfLiteType::FLOAT32) {
    return model::MakeDefaultTensorType(model::FLOAT32);
  }
  if (tensor.quantization_type != tflite::QuantizationType::kAffine) {
    Fatal(
        absl::StrFormat("Tensor \"%s\" is not affine-quantized.", tensor.name));
  }
  const std::vector<float>& scales = tensor.quantization.scale;
  // An empty scale list comes here too, because the single pair is read from params and not from
  // the lists. InputLayerDataType supplies the signed host type for int8 and int16, and is fatal
  // for types outside its list.
  if (scales.size() < 2) {
    const model::DataType kind = InputLayerDataType(tensor.type);
    return model::MakeTensorTypeFromScalesChecked(
        kind, {static_cast<double>(tensor.params.scale)},
        {tensor.params.zero_point});
  }
  std::vector<int64_t> zero_points = tensor.quantization.zero_point;
  if (tensor.type == TfLiteType::INT8) {
    // Masking first brings a negative value into 0 .. 255, the range MakePerChannelTensorType
    // demands: -128 becomes 128 and then 0, 0 becomes 128, and 127 becomes 255.
    for (int64_t& z : zero_points) z = (z & 255) ^ 128;
  }
  return MakePerChannelTensorType(
      std::vector<double>(scales.begin(), scales.end()), zero_points);
}

model::TensorTypeProto MakePerChannelTensorType(
    absl::Span<const double> scales, absl::Span<const int64_t> zero_points) {
  // The loop indexes both lists with one counter, so a shorter zero point list would be read past
  // its end.
  KORVEX_CHECK(scales.size() == zero_points.size());
  model::TensorTypeProto type;
  type.set_data_type(model::UFIXED_INT8);
  for (size_t i = 0; i < scales.size(); ++i) {
    KORVEX_CHECK(zero_points[i] >= 0 && zero_points[i] <= 255);
    *type.add_quantization() =
        model::MakeQuantizedTensorType(model::UFIXED_INT8,
                                       static_cast<int32_t>(zero_points[i]),
                                       256, scales[i])
            .quantization(0);
  }
  return type;
}

model::DataType InputLayerDataType(TfLiteType type) {
  switch (type) {
    case TfLiteType::UINT8:
      return model::UFIXED_INT8;
    case TfLiteType::INT8:
      return model::SFIXED_INT8;
    case TfLiteType::INT16:
      return model::SFIXED_INT16;
    default:
      Fatal(absl::StrFormat("Tensor type %d has no layer data type.",
                            static_cast<int>(type)));
  }
}

int32_t RoundHalfToEvenToInt32(int mode, double x) {
  if (mode != 0 && mode != 2) Fatal("Unknown rounding mode.");
  // NaN is answered before the range check, so mode 2 also returns 0 for it instead of failing.
  if (std::isnan(x)) return 0;
  constexpr double kMax = 2147483647.0;
  constexpr double kMin = -2147483648.0;
  if (mode == 2) KORVEX_CHECK(x >= kMin && x <= kMax);
  // Both bounds are tested before the cast, because converting a double outside the int32 range is
  // undefined behaviour. In mode 0 the infinities end here as well.
  if (x >= kMax) return 2147483647;
  if (x <= kMin) return -2147483647 - 1;
  // The default floating-point rounding mode rounds ties to even.
  return static_cast<int32_t>(std::nearbyint(x));
}

std::array<int32_t, 3> InnermostThree(absl::Span<const int32_t> dims) {
  const size_t n = dims.size();
  return {n >= 3 ? dims[n - 3] : 1, n >= 2 ? dims[n - 2] : 1,
          n >= 1 ? dims[n - 1] : 1};
}

model::DenseRegion RightAlignedRegion(absl::Span<const int32_t> extents) {
  const size_t k = extents.size();
  // Counts from the innermost extent: for {2, 3, 4, 5, 6}, at(0) is 6 and at(3) is 3, so the
  // leading 2 is dropped.
  auto at = [&](size_t from_end) -> int64_t {
    return from_end < k ? extents[k - 1 - from_end] : 1;
  };
  return model::DenseRegion(at(3), at(2), at(1), at(0));
}

bool IsScalarTensor(const tflite::Tensor& tensor) {
  return tensor.rank() == 0 || (tensor.rank() == 1 && tensor.dims[0] == 1);
}

double RealValueOfByte(const tflite::Tensor& tensor, size_t i) {
  KORVEX_CHECK(i < tensor.data.size());
  const uint8_t byte = tensor.data[i];
  const double scale = tensor.params.scale;
  switch (tensor.type) {
    case TfLiteType::UINT8: {
      const int64_t z =
          tensor.params.zero_point > 0 ? tensor.params.zero_point : 0;
      return (int64_t{byte} - z) * scale;
    }
    case TfLiteType::INT8:
      // The byte is reinterpreted as signed before it is widened: byte 200 reads as -56, and with
      // zero point -128 and scale 0.5 the result is 72 * 0.5 = 36.
      return (int64_t{static_cast<int8_t>(byte)} - tensor.params.zero_point) *
             scale;
    default:
      Fatal("Only uint8 and int8 constants have real values here.");
  }
}

}  // namespace korvex::frontend

/*
 * Builds tensor-type messages with their quantization entries, ending the process when an argument
 * breaks a check. Callers can start from scales and zero points, from a data type alone, or from a
 * real-valued range. Paths that attach quantization finish in MakeTensorTypeWithQuantization,
 * while a range for any type but the two unsigned ones yields a bare type. Signed 8- and 16-bit
 * sources can be stored in unsigned form, with the zero point shifted to match.
 */
#include "model/builders/tensor_type_builders.h"

#include <cstdint>
#include <vector>

#include "absl/types/span.h"
#include "model/numeric/fixed_point_range.h"
#include "model/numeric/scaling_factors.h"
#include "support/check.h"

namespace korvex::model {
namespace {

constexpr int64_t kValues8 = 256;
constexpr int64_t kValues16 = 65536;
// The count 4294967296 does not fit in 32 bits, so the shift must be done on a 64-bit value.
constexpr int64_t kValues32 = int64_t{1} << 32;

}  // namespace

// Zero points are given in the source type's own terms and stored in unsigned form for the signed
// 8- and 16-bit types. The unsigned types keep theirs unchanged after a range check.
QuantizationProto MakeQuantizationEntry(int data_type, int32_t zero_point,
                                        double scale) {
  QuantizationProto entry;
  entry.set_scale(scale);
  switch (data_type) {
    case UFIXED_INT8:
      KORVEX_CHECK(zero_point >= 0 && zero_point < 256);
      entry.set_zero_point(zero_point);
      entry.set_num_fxp_values(kValues8);
      break;
    case UFIXED_INT16:
      KORVEX_CHECK(zero_point >= 0 && zero_point < 65536);
      entry.set_zero_point(zero_point);
      entry.set_num_fxp_values(kValues16);
      break;
    case SFIXED_INT32:
      KORVEX_CHECK(zero_point == 0);
      entry.set_zero_point(0);
      entry.set_num_fxp_values(kValues32);
      break;
    case SFIXED_INT8:
      // Flipping the top bit of the low byte adds 128 to a signed 8-bit value: -128 becomes 0, -1
      // (0xff) becomes 127 (0x7f), and 0 becomes 128.
      entry.set_zero_point((static_cast<uint32_t>(zero_point) & 0xff) ^ 0x80);
      entry.set_num_fxp_values(kValues8);
      break;
    case SFIXED_INT16:
      KORVEX_CHECK(zero_point == 0);
      // Only a zero point of 0 is accepted, and the same kind of shift puts it at the middle of
      // the 65536 values.
      entry.set_zero_point(32768);
      entry.set_num_fxp_values(kValues16);
      break;
    default:
      Fatal("no quantization entry for this data type");
  }
  return entry;
}

// An empty list is allowed and gives a type without quantization; several entries keep their
// order.
TensorTypeProto MakeTensorTypeWithQuantization(
    int data_type, absl::Span<const QuantizationProto> entries) {
  KORVEX_CHECK(data_type >= 0 && data_type <= SFIXED_INT32);
  TensorTypeProto type;
  type.set_data_type(static_cast<DataType>(data_type));
  for (const QuantizationProto& entry : entries) {
    *type.add_quantization() = entry;
  }
  return type;
}

// Expects zero points already in stored form and does not shift them. The value count is the
// caller's and applies to every entry.
TensorTypeProto MakeTensorTypeFromScales(int data_type,
                                         absl::Span<const double> scales,
                                         absl::Span<const int64_t> zero_points,
                                         int64_t value_count) {
  KORVEX_CHECK(data_type >= 0 && data_type < 3);
  KORVEX_CHECK(scales.size() == zero_points.size());
  std::vector<QuantizationProto> entries;
  entries.reserve(scales.size());
  for (size_t i = 0; i < scales.size(); ++i) {
    const int64_t zero_point = zero_points[i];
    KORVEX_CHECK(zero_point >= 0);
    if (data_type == UFIXED_INT8) KORVEX_CHECK(zero_point <= 255);
    if (data_type == UFIXED_INT16) KORVEX_CHECK(zero_point <= 65535);
    if (data_type == SFIXED_INT32) KORVEX_CHECK(zero_point == 0);
    QuantizationProto& entry = entries.emplace_back();
    entry.set_scale(scales[i]);
    entry.set_zero_point(static_cast<int32_t>(zero_point));
    entry.set_num_fxp_values(value_count);
  }
  return MakeTensorTypeWithQuantization(data_type, entries);
}

// Accepts signed sources but stores the unsigned type of the same width. Entries are built with
// the source type, not the stored one, because that choice selects the zero-point shift.
TensorTypeProto MakeTensorTypeFromScalesChecked(
    int data_type, absl::Span<const double> scales,
    absl::Span<const int64_t> zero_points) {
  KORVEX_CHECK(scales.size() == zero_points.size());
  int stored_type = 0;
  switch (data_type) {
    case UFIXED_INT8:
    case SFIXED_INT8:
      stored_type = UFIXED_INT8;
      break;
    case UFIXED_INT16:
    case SFIXED_INT16:
      stored_type = UFIXED_INT16;
      break;
    case SFIXED_INT32:
      stored_type = SFIXED_INT32;
      break;
    default:
      Fatal("not a fixed-point source type");
  }
  std::vector<QuantizationProto> entries;
  entries.reserve(scales.size());
  for (size_t i = 0; i < scales.size(); ++i) {
    entries.push_back(MakeQuantizationEntry(
        data_type, static_cast<int32_t>(zero_points[i]), scales[i]));
  }
  return MakeTensorTypeWithQuantization(stored_type, entries);
}

TensorTypeProto MakeQuantizedTensorType(int data_type, int32_t zero_point,
                                        int64_t value_count, double scale) {
  const double scales[] = {scale};
  const int64_t zero_points[] = {zero_point};
  return MakeTensorTypeFromScales(data_type, scales, zero_points, value_count);
}

TensorTypeProto MakeTensorTypeForDataType(int data_type, int32_t zero_point,
                                          double scale) {
  const FixedPointLimits limits = FixedPointRange(data_type);
  // Apart from SFIXED_INT32, a type is accepted only if its range starts at 0, since the zero
  // point is passed on without a shift.
  if (data_type != SFIXED_INT32) KORVEX_CHECK(limits.min == 0);
  return MakeQuantizedTensorType(data_type, zero_point,
                                 limits.max - limits.min + 1, scale);
}

TensorTypeProto MakeTensorTypeForRange(int data_type, double real_min,
                                       double real_max) {
  // Only the two unsigned types get a scale from the range. For other types the range is ignored
  // and the result has no quantization entry.
  if (data_type != UFIXED_INT8 && data_type != UFIXED_INT16) {
    // A value outside DataType cannot be stored in the closed enum field.
    KORVEX_CHECK(DataType_IsValid(data_type));
    TensorTypeProto type;
    type.set_data_type(static_cast<DataType>(data_type));
    return type;
  }
  const QuantizationParams params = ComputeScalingFactorsForType(
      data_type, static_cast<float>(real_min), static_cast<float>(real_max));
  return MakeQuantizedTensorType(data_type, params.zero_point,
                                 params.num_fxp_values,
                                 static_cast<double>(params.scale));
}

TensorTypeProto MakeDefaultTensorType(int data_type) {
  // Signed 8- and 16-bit types are refused here, as the range builder would return them without
  // quantization.
  KORVEX_CHECK(data_type != SFIXED_INT8 && data_type != SFIXED_INT16);
  if (data_type == UFIXED_INT8 || data_type == UFIXED_INT16) {
    return MakeTensorTypeForRange(data_type, 0.0, 1.0);
  }
  // The zeros are placeholders, since the types that reach this call ignore the range.
  return MakeTensorTypeForRange(data_type, 0.0, 0.0);
}

}  // namespace korvex::model

#ifndef KORVEX_MODEL_BUILDERS_TENSOR_TYPE_BUILDERS_H_
#define KORVEX_MODEL_BUILDERS_TENSOR_TYPE_BUILDERS_H_

#include <cstdint>

#include "absl/types/span.h"
#include "model/schema/tensor_type.pb.h"

// Builders of tensor types and quantization entries. They range-check every
// zero point that goes into a type and turn the signed 8- and 16-bit source
// types into the unsigned representation (stored value = signed value + 128,
// or + 32768). None sets the tensor's name or shape. A broken rule is a
// fatal check. The data type is a DataType value passed as an integer.

namespace korvex::model {

// One entry with all three fields set:
//   UFIXED_INT8   0 <= zero point < 256, 256 values;
//   UFIXED_INT16  0 <= zero point < 65536, 65536 values;
//   SFIXED_INT32  zero point 0, 2^32 values;
//   SFIXED_INT8   the low byte of the zero point with bit 7 flipped, 256
//                 values (no range check);
//   SFIXED_INT16  zero point 0, stored as 32768, 65536 values.
// Any other type is fatal.
QuantizationProto MakeQuantizationEntry(int data_type, int32_t zero_point,
                                        double scale);

// A type of UFIXED_INT8, UFIXED_INT16 or SFIXED_INT32 with copies of the
// entries, in order.
TensorTypeProto MakeTensorTypeWithQuantization(
    int data_type, absl::Span<const QuantizationProto> entries);

// One entry per scale, each with the given value count; zero points are
// checked against the type (at most 255, 65535, or exactly 0 for
// SFIXED_INT32; never negative), not against the value count.
TensorTypeProto MakeTensorTypeFromScales(int data_type,
                                         absl::Span<const double> scales,
                                         absl::Span<const int64_t> zero_points,
                                         int64_t value_count);

// As MakeQuantizationEntry for each index; a signed source type becomes the
// unsigned type of the same width.
TensorTypeProto MakeTensorTypeFromScalesChecked(
    int data_type, absl::Span<const double> scales,
    absl::Span<const int64_t> zero_points);

// One entry with the given value count.
TensorTypeProto MakeQuantizedTensorType(int data_type, int32_t zero_point,
                                        int64_t value_count, double scale);

// One entry whose value count comes from the type's fixed-point range:
// 256, 32768 (not 65536) or 2^32.
TensorTypeProto MakeTensorTypeForDataType(int data_type, int32_t zero_point,
                                          double scale);

// The quantization that covers [real_min, real_max] (in single precision)
// for UFIXED_INT8 and UFIXED_INT16; any other type gets its data type alone.
TensorTypeProto MakeTensorTypeForRange(int data_type, double real_min,
                                       double real_max);

// The range [0, 1] for UFIXED_INT8 and UFIXED_INT16, the data type alone for
// the others; the signed source types are fatal.
TensorTypeProto MakeDefaultTensorType(int data_type);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_BUILDERS_TENSOR_TYPE_BUILDERS_H_

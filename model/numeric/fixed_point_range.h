#ifndef KORVEX_MODEL_NUMERIC_FIXED_POINT_RANGE_H_
#define KORVEX_MODEL_NUMERIC_FIXED_POINT_RANGE_H_

#include <cstdint>

#include "model/schema/tensor_type.pb.h"

namespace korvex::model {

struct FixedPointLimits {
  int64_t min = 0;
  int64_t max = 0;
};

// The smallest and largest stored integer of a fixed-point data type:
// UFIXED_INT8 [0, 255], UFIXED_INT16 [0, 32767] (not 65535: 16-bit data
// keeps its top bit clear), SFIXED_INT32 [-2^31, 2^31 - 1]. Any other type
// is a fatal check.
FixedPointLimits FixedPointRange(int data_type);

// The number of values of a fixed-point type: max - min + 1 of its range
// (256, 32768, 4294967296). Any other type is a fatal check.
int64_t FixedPointValueCount(int data_type);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_NUMERIC_FIXED_POINT_RANGE_H_

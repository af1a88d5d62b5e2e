/*
 * Maps a fixed-point data type to its range of stored integers and counts the values in it,
 * stopping the process for other types.
 */
#include "model/numeric/fixed_point_range.h"

#include <cstdint>
#include <limits>

#include "support/check.h"

namespace korvex::model {

FixedPointLimits FixedPointRange(int data_type) {
  KORVEX_CHECK(data_type >= 0 && data_type < 6);
  switch (data_type) {
    case UFIXED_INT8:
      return {0, 255};
    case UFIXED_INT16:
      return {0, 32767};
    case SFIXED_INT32:
      return {std::numeric_limits<int32_t>::min(),
              std::numeric_limits<int32_t>::max()};
  }
  Fatal("not a fixed-point data type");
}

int64_t FixedPointValueCount(int data_type) {
  const FixedPointLimits limits = FixedPointRange(data_type);
  // The 64-bit limits keep the 32-bit type's count, 2^32, from overflowing.
  return limits.max - limits.min + 1;
}

}  // namespace korvex::model

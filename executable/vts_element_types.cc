#include "executable/vts_element_types.h"

#include <array>

namespace korvex::executable {

int32_t DataTypeSizeBytes(int32_t code) {
  // BOOL, INT8, UINT8, INT16, INT32, FLOAT16, BFLOAT16, FLOAT32, UINT16,
  // UINT32.
  static constexpr std::array<int32_t, 10> kSizes = {1, 1, 1, 2, 4,
                                                     2, 2, 4, 2, 4};
  if (code < 0 || code >= static_cast<int32_t>(kSizes.size())) return 0;
  return kSizes[code];
}

}  // namespace korvex::executable

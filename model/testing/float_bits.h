#ifndef KORVEX_MODEL_TESTING_FLOAT_BITS_H_
#define KORVEX_MODEL_TESTING_FLOAT_BITS_H_

#include <cstdint>
#include <cstring>

namespace korvex::testing {

// The bit pattern of `x`, for comparing values exactly, NaN and -0 included.
inline uint32_t BitsOf(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof(bits));
  return bits;
}

}  // namespace korvex::testing

#endif  // KORVEX_MODEL_TESTING_FLOAT_BITS_H_

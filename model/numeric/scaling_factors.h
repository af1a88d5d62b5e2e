#ifndef KORVEX_MODEL_NUMERIC_SCALING_FACTORS_H_
#define KORVEX_MODEL_NUMERIC_SCALING_FACTORS_H_

#include <cstdint>

namespace korvex::model {

// The quantization of one tensor or one channel: a stored integer q stands
// for scale * (q - zero_point).
struct QuantizationParams {
  uint16_t zero_point = 0;
  float scale = 1.0f;
  int64_t num_fxp_values = 0;
};

bool operator==(const QuantizationParams& a, const QuantizationParams& b);

// The quantization that maps the real interval [real_min, real_max] onto
// num_fxp_values stored values. The zero point comes from whichever bound
// rounds with the smaller error (a tie takes the maximum), rounded to the
// nearest integer with ties to even. Fatal checks: num_fxp_values > 1,
// real_min <= 0 <= real_max, real_min < real_max.
QuantizationParams ComputeScalingFactors(int64_t num_fxp_values,
                                         double real_min, double real_max);

// The same with the value count of a fixed-point type (UFIXED_INT8 256,
// UFIXED_INT16 32768, SFIXED_INT32 4294967296); other types are fatal.
QuantizationParams ComputeScalingFactorsForType(int data_type, double real_min,
                                                double real_max);
// The same with the type given as an index 0 .. 2.
QuantizationParams ComputeScalingFactorsForIndex(int index, double real_min,
                                                 double real_max);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_NUMERIC_SCALING_FACTORS_H_

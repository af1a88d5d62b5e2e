#include "model/numeric/scaling_factors.h"

#include <cmath>
#include <cstdint>

#include "model/numeric/fixed_point_range.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::model {
namespace {

// Nearest integer, ties to even; the value must lie in [0, 65535].
uint16_t RoundToUint16Checked(double value) {
  if (std::isnan(value)) return 0;
  KORVEX_CHECK(value >= 0 && value <= 65535);
  return static_cast<uint16_t>(std::nearbyint(value));
}

}  // namespace

bool operator==(const QuantizationParams& a, const QuantizationParams& b) {
  return a.zero_point == b.zero_point && a.scale == b.scale &&
         a.num_fxp_values == b.num_fxp_values;
}

QuantizationParams ComputeScalingFactors(int64_t num_fxp_values,
                                         double real_min, double real_max) {
  KORVEX_VLOG(10) << "ComputeScalingFactors: num_fxp_values: " << num_fxp_values
                  << ", real_min: " << real_min << ", real_max: " << real_max;
  KORVEX_CHECK(num_fxp_values > 1);
  KORVEX_CHECK(real_min <= 0);
  KORVEX_CHECK(real_max >= 0);
  KORVEX_CHECK(real_max > real_min);
  const double steps = static_cast<double>(num_fxp_values - 1);
  const double range = real_max - real_min;
  const double quantization = steps / range;
  const double zero_point_from_min = 0 - real_min * quantization;
  const double zero_point_from_max = steps - real_max * quantization;
  const double min_error = std::fabs(real_min * quantization);
  const double max_error =
      std::fabs(steps) + std::fabs(real_max * quantization);
  const double zero_point =
      min_error < max_error ? zero_point_from_min : zero_point_from_max;

  QuantizationParams params;
  if (zero_point < 0) {
    params.zero_point = 0;
  } else if (zero_point > steps) {
    params.zero_point = static_cast<uint16_t>(num_fxp_values - 1);
  } else {
    params.zero_point = RoundToUint16Checked(zero_point);
  }
  params.scale = static_cast<float>(range / steps);
  params.num_fxp_values = num_fxp_values;
  return params;
}

QuantizationParams ComputeScalingFactorsForType(int data_type, double real_min,
                                                double real_max) {
  KORVEX_CHECK(data_type >= 0 && data_type < 6);
  KORVEX_CHECK(data_type < 3);
  return ComputeScalingFactors(FixedPointValueCount(data_type), real_min,
                               real_max);
}

QuantizationParams ComputeScalingFactorsForIndex(int index, double real_min,
                                                 double real_max) {
  KORVEX_CHECK(index >= 0 && index < 3);
  return ComputeScalingFactorsForType(index, real_min, real_max);
}

}  // namespace korvex::model

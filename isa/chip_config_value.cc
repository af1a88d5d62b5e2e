/*
 * Scales the transfer width in unsigned 64-bit arithmetic; the product stays below 2^40, so
 * multiplying by 65536 still fits the signed result.
 */
#include "isa/chip_config_value.h"

#include <cmath>

namespace korvex::isa {

int64_t ChipConfigValue(const ChipConfig& config) {
  // -1 becomes 4294967295, which makes the power infinite and the quotient 0.
  const uint32_t shift =
      static_cast<uint32_t>(config.host_interface().size_shift());
  const uint64_t m = static_cast<uint64_t>(
      static_cast<uint32_t>(config.host_interface().transfer_width_bits()));
  // 256 / 2^n in double precision, truncated: 0 once the shift passes 8.
  const uint64_t q =
      static_cast<uint64_t>(256.0 / std::pow(2.0, static_cast<double>(shift)));
  const uint64_t low = (m * q) & ((uint64_t{1} << 45) - 1);
  return static_cast<int64_t>(low * 65536);
}

}  // namespace korvex::isa

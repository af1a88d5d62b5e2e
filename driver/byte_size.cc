/*
 * Scales a byte count by a power of 1024 taken from its logarithm and formats the quotient with
 * the matching prefix.
 */
#include "driver/byte_size.h"

#include <cmath>

#include "absl/strings/str_format.h"

namespace korvex::driver {

std::string FormatByteSize(uint64_t bytes) {
  static constexpr const char* kPrefixes[] = {"",   "Ki", "Mi", "Gi", "Ti",
                                              "Pi", "Ei", "Zi", "Yi"};
  const double value = static_cast<double>(bytes);
  int exponent = 0;
  // Zero keeps exponent 0, as its logarithm is not finite.
  if (bytes > 0) {
    // The factor lifts counts just below a unit into it: 1048575 becomes about 1048576.05, so the
    // exponent is 2, not 1.
    exponent = static_cast<int>(std::log(value * 1.000001) / std::log(1024.0));
    if (exponent < 0) exponent = 0;
    if (exponent > 8) exponent = 8;
  }
  return absl::StrFormat("%.2f%s", value / std::pow(1024.0, exponent),
                         kPrefixes[exponent]);
}

}  // namespace korvex::driver

#include "model/numeric/round_to_uint16.h"

#include <cmath>

#include "support/check.h"

namespace korvex::model {

uint16_t RoundToUint16(int mode, double value) {
  KORVEX_CHECK(mode == 0 || mode == 2);
  if (std::isnan(value)) return 0;
  if (mode == 2) {
    KORVEX_CHECK(value >= 0 && value <= 65535);
  } else if (value <= 0) {
    return 0;
  } else if (value >= 65535) {
    return 65535;
  }
  return static_cast<uint16_t>(std::nearbyint(value));
}

}  // namespace korvex::model

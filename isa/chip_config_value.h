#ifndef KORVEX_ISA_CHIP_CONFIG_VALUE_H_
#define KORVEX_ISA_CHIP_CONFIG_VALUE_H_

#include <cstdint>

#include "config/chip_config.pb.h"

namespace korvex::isa {

// The default of the two transfer limits of the chip features (fields 3
// and 5) when the configuration leaves them unset: the data path's
// transfer width m and size shift n give (m x 2^(8 - n), low 45 bits kept)
// x 65536; a shift above 8 (or negative) gives 0.
int64_t ChipConfigValue(const ChipConfig& config);

}  // namespace korvex::isa

#endif  // KORVEX_ISA_CHIP_CONFIG_VALUE_H_

#ifndef KORVEX_CONFIG_FIRST_GENERATION_CHIP_CONFIG_H_
#define KORVEX_CONFIG_FIRST_GENERATION_CHIP_CONFIG_H_

#include "config/chip_config.pb.h"

namespace korvex {

// The readable source of the chip configuration that the program embeds for
// chip kind 0 (chip type 1). The build serialises it into
// "v1_config.binarypb"; the compiler itself reads only those bytes.
ChipConfig FirstGenerationChipConfig();

}  // namespace korvex

#endif  // KORVEX_CONFIG_FIRST_GENERATION_CHIP_CONFIG_H_

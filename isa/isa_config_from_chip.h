#ifndef KORVEX_ISA_ISA_CONFIG_FROM_CHIP_H_
#define KORVEX_ISA_ISA_CONFIG_FROM_CHIP_H_

#include "config/chip_config.pb.h"
#include "isa/isa_config.h"

namespace korvex::isa {

// Reads the instruction-layout values out of a chip configuration (unset
// fields read their schema defaults).
IsaConfig IsaConfigFromChipConfig(const ChipConfig& chip);

}  // namespace korvex::isa

#endif  // KORVEX_ISA_ISA_CONFIG_FROM_CHIP_H_

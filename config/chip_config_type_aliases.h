#ifndef KORVEX_CONFIG_CHIP_CONFIG_TYPE_ALIASES_H_
#define KORVEX_CONFIG_CHIP_CONFIG_TYPE_ALIASES_H_

// Some code knows the chip-configuration sub-messages by the names of the
// ChipConfig fields that carry them; these aliases let it use those names.

#include "config/chip_config.pb.h"

namespace korvex {

using TileConfig = TileArrayConfig;                // ChipConfig field 3
using IsaFieldWidthConfig = TraversalLoopConfig;   // ChipConfig field 4
using SyncFlagUnitConfig = SyncAndDmaFieldConfig;  // ChipConfig field 5
using LoadStoreConfig = OpcodeFieldConfig;         // ChipConfig field 6
using HostInterfaceConfig = DataPathConfig;        // ChipConfig field 7
using FixedPointConfig = FixedPointFormatConfig;   // ChipConfig field 11
using ChipField14Config = FeedConfig;              // ChipConfig field 14
using ChipField15Config = ChipConfigField15;       // ChipConfig field 15
using ChipField15Field73Config = ChipConfigField15Entry;
using ChipField18Config = ChipConfigField18;  // ChipConfig field 18
using ChipField19Field3Config = ChipConfigField19Entry3;
using ChipField19Field4Config = ChipConfigField19Entry4;
using ChipField19Field5Config = ChipConfigField19Entry5;
using ChipField23Config = ChipConfigField23;     // ChipConfig field 23
using ScalarMemoryConfig = UnifiedMemoryConfig;  // ChipConfig field 108
using ScalarMemoryRegionConfig = NamedValueEntry;
using TileField47Config = TileArrayOptionConfig;

}  // namespace korvex

#endif  // KORVEX_CONFIG_CHIP_CONFIG_TYPE_ALIASES_H_

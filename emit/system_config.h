#ifndef KORVEX_EMIT_SYSTEM_CONFIG_H_
#define KORVEX_EMIT_SYSTEM_CONFIG_H_

#include <cstdint>

#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"

namespace korvex::emit {

// The view of the chip that instruction completion works over: the chip
// configuration and the narrow-memory size the compile plans with.
struct SystemConfig {
  const ChipConfig* config = nullptr;
  // Compiler option 107 when at least 1, else the tile's narrow memory.
  int32_t configured_size = 0;
};

SystemConfig MakeSystemConfig(const ChipConfig& config,
                              const CompilerOptions& options);

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_SYSTEM_CONFIG_H_

/*
 * Chooses the narrow-memory size, letting an option of at least 1 override the chip's, and keeps a
 * pointer to config, which must outlive the result.
 */
#include "emit/system_config.h"

namespace korvex::emit {

SystemConfig MakeSystemConfig(const ChipConfig& config,
                              const CompilerOptions& options) {
  SystemConfig system;
  system.config = &config;
  system.configured_size = options.narrow_memory_bytes() >= 1
                               ? options.narrow_memory_bytes()
                               : config.tile_config().narrow_memory_bytes();
  return system;
}

}  // namespace korvex::emit

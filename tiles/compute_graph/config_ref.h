#ifndef KORVEX_TILES_COMPUTE_GRAPH_CONFIG_REF_H_
#define KORVEX_TILES_COMPUTE_GRAPH_CONFIG_REF_H_

#include <cstdint>

#include "config/chip_config.pb.h"

namespace korvex::tiles {

// The chip configuration as the per-tile computations read it: a borrowed
// configuration and the hardware threads of one tile, read once.
struct ConfigRef {
  // A null configuration is fatal.
  explicit ConfigRef(const ChipConfig* config);

  const TileArrayConfig& tiles() const { return config->tile_config(); }
  // The narrow-memory word: the unit in which z is split among threads.
  int32_t narrow_word_bytes() const {
    return tiles().narrow_memory_row_bytes();
  }

  const ChipConfig* config;
  int32_t thread_count;
};

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPUTE_GRAPH_CONFIG_REF_H_
